// The account object: URL forms, share links, display names, credential settings, version gates,
// proxy and limit settings, and how it builds and keeps its access manager.

#include "abstractcredentials.h"
#include "account.h"
#include "cookiejar.h"
#include "httpcredentials.h"
#include "quietaccount.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Quarn;

// Checks the account through its public interface: each test builds a fresh Account, calls setters
// on it and compares getters, recorded signals or the access manager it exposes. The class has no
// members, so no test depends on what another left behind. Qt Test finds the tests by their being
// private slots, and runs a test whose name has a "_data" twin once for each row that twin adds.
// Requests are only created and inspected, never waited for, so no server is needed.
class TestAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A share link carries its token as the last part of the path. Detection moves the token into
    // the user part of the URL and drops the path, while scheme, host and port stay, as the first
    // row shows with port 8443.
    void shareLinkDetection_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("shareLink");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("davPathRoot");
        QTest::newRow("share link") << QStringLiteral("https://cloud.example.com:8443/index.php/s/AbC123") << true
                                    << QStringLiteral("https://AbC123@cloud.example.com:8443")
                                    << QStringLiteral("/public.php/webdav");
        // The slash after the token is enough to make this an ordinary server URL: it is kept
        // unchanged, path included, and the normal WebDAV root applies.
        QTest::newRow("trailing slash") << QStringLiteral("https://cloud.example.com/s/AbC123/") << false
                                        << QStringLiteral("https://cloud.example.com/s/AbC123/")
                                        << QStringLiteral("/remote.php/dav/files/");
        QTest::newRow("plain server") << QStringLiteral("https://cloud.example.com/sub") << false
                                      << QStringLiteral("https://cloud.example.com/sub")
                                      << QStringLiteral("/remote.php/dav/files/");
    }

    void shareLinkDetection()
    {
        // QFETCH looks a column up by the variable's name and type, so both have to match the
        // addColumn calls of the data function.
        QFETCH(QString, url);
        QFETCH(bool, shareLink);
        QFETCH(QString, serverUrl);
        QFETCH(QString, davPathRoot);
        auto account = Account::create();
        // The spy has to exist before setUrl, because the request to save is emitted during that
        // call.
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->setUrl(QUrl(url));
        QCOMPARE(account->isPublicShareLink(), shareLink);
        QCOMPARE(account->url().toString(), serverUrl);
        QCOMPARE(account->davPathRoot(), davPathRoot);
        // The slash is appended without looking at the root. With no user set, the root already
        // ends in one, so the plain rows give "/remote.php/dav/files//".
        QCOMPARE(account->davPath(), davPathRoot + QLatin1Char('/'));
        // Only a detected share link asks for the account to be saved; setting a plain URL is
        // silent.
        QCOMPARE(saved.size(), shareLink ? 1 : 0);
        if (shareLink) {
            // The token doubles as the WebDAV user, and publicShareLinkUrl has to rebuild the link
            // as it was entered, although url() no longer contains its path.
            QCOMPARE(account->davUser(), QStringLiteral("AbC123"));
            QCOMPARE(account->publicShareLinkUrl(), QUrl(url));
            QCOMPARE(account->prettyName(), QStringLiteral("Public Share Link"));
            QCOMPARE(account->davUrl().toString(),
                QStringLiteral("https://AbC123@cloud.example.com:8443/public.php/webdav/"));
            // A later plain URL keeps the share-link state.
            account->setUrl(QUrl(QStringLiteral("https://other.example.com")));
            QVERIFY(account->isPublicShareLink());
        }
    }

    void urlsAndPrivateLinks()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com/sub?x=1")));
        account->setDavUser(QStringLiteral("jane"));
        // The WebDAV path goes behind the server's own subfolder "/sub", the user id follows it,
        // and the query "?x=1" is dropped.
        QCOMPARE(
            account->davUrl().toString(), QStringLiteral("https://cloud.example.com/sub/remote.php/dav/files/jane/"));
        account->setUserVisibleHost(QStringLiteral("visible.example.com"));
        // The visible host replaces the real one in private links only; url() still names the host
        // that is contacted. The file id is encoded twice: the space in "12 3" becomes "%20", and
        // its percent sign then becomes "%25", which gives "12%25203".
        QCOMPARE(account->deprecatedPrivateLinkUrl("12 3").toString(QUrl::FullyEncoded),
            QStringLiteral("https://visible.example.com/sub/index.php/f/12%25203"));
        QCOMPARE(account->url().host(), QStringLiteral("cloud.example.com"));

        // Writing the property bypasses share-link detection and leaves the user-visible URL alone.
        account->setProperty("url", QUrl(QStringLiteral("https://h/index.php/s/Tok")));
        QVERIFY(!account->isPublicShareLink());
        QCOMPARE(account->deprecatedPrivateLinkUrl("1").host(), QStringLiteral("visible.example.com"));
    }

    // The three names differ in two ways: the order of user and host, and which user they take.
    // The port appears in them only if it is not the default of the scheme.
    void displayNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("credentialsUser");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("userIdAtHost");
        QTest::addColumn<QString>("shortcut");
        QTest::newRow("443 hidden") << QStringLiteral("https://h.example:443/") << QString()
                                    << QStringLiteral("id@h.example") << QStringLiteral("id@h.example")
                                    << QStringLiteral("h.example - id");
        QTest::newRow("80 hidden") << QStringLiteral("http://h.example:80/") << QString()
                                   << QStringLiteral("id@h.example") << QStringLiteral("id@h.example")
                                   << QStringLiteral("h.example - id");
        QTest::newRow("other port shown")
            << QStringLiteral("https://h.example:8443/") << QString() << QStringLiteral("id@h.example:8443")
            << QStringLiteral("id@h.example:8443") << QStringLiteral("h.example:8443 - id");
        // The user of the credentials replaces the WebDAV id in displayName alone; the other two
        // names keep "id". The rows above leave the credentials user empty, which makes
        // displayName fall back on the WebDAV id.
        QTest::newRow("credentials user wins")
            << QStringLiteral("https://h.example/") << QStringLiteral("login") << QStringLiteral("login@h.example")
            << QStringLiteral("id@h.example") << QStringLiteral("h.example - id");
    }

    void displayNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, credentialsUser);
        QFETCH(QString, displayName);
        QFETCH(QString, userIdAtHost);
        QFETCH(QString, shortcut);
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("id"));
        if (!credentialsUser.isEmpty()) {
            // The account takes ownership of the credentials, so the test does not delete them.
            account->setCredentials(new PasswordCredentials(credentialsUser, QStringLiteral("pw")));
        }
        QCOMPARE(account->displayName(), displayName);
        QCOMPARE(account->userIdAtHostWithPort(), userIdAtHost);
        QCOMPARE(account->shortcutName(), shortcut);
    }

    void identitySignals()
    {
        auto account = Account::create();
        // One list for three signals records their order relative to each other, which a separate
        // spy for each signal could not show.
        QStringList order;
        connect(account.data(), &Account::wantsAccountSaved, this, [&order] { order << QStringLiteral("saved"); });
        connect(account.data(), &Account::prettyNameChanged, this, [&order] { order << QStringLiteral("pretty"); });
        connect(account.data(), &Account::accountChangedDisplayName, this,
            [&order] { order << QStringLiteral("display"); });
        account->setDavUser(QStringLiteral("a"));
        account->setDavUser(QStringLiteral("a"));
        // Until a display name is set, the pretty name is the WebDAV user id.
        QCOMPARE(account->prettyName(), QStringLiteral("a"));
        account->setDavDisplayName(QStringLiteral("Alice"));
        account->setDavDisplayName(QStringLiteral("Alice"));
        QCOMPARE(account->prettyName(), QStringLiteral("Alice"));
        // The list is the sum of all four setter calls above. It holds "saved" once although
        // setDavUser ran twice, so repeating the same user id does not ask for a second save. No
        // save follows from the display name either, as the entries after the first are all name
        // changes.
        QCOMPARE(order,
            (QStringList { QStringLiteral("saved"), QStringLiteral("pretty"), QStringLiteral("display"),
                QStringLiteral("pretty"), QStringLiteral("display"), QStringLiteral("pretty") }));
        // Without a user id and without credentials the WebDAV root ends in a slash.
        QCOMPARE(Account::create()->davPathRoot(), QStringLiteral("/remote.php/dav/files/"));
        // sharedFromThis has to hand out the same shared object that create returned, not a second
        // owner of the raw pointer.
        QCOMPARE(account->sharedFromThis(), account);
    }

    void colorsBeforeTheServerNamesAny()
    {
        auto account = Account::create();
        // The branding's default colour and white text.
        QCOMPARE(account->serverColor(), QColor(QStringLiteral("#576790")));
        // With nothing received from a server, the header uses the same default as the server
        // colour.
        QCOMPARE(account->headerColor(), QColor(QStringLiteral("#576790")));
        QCOMPARE(account->headerTextColor(), QColor(Qt::white));
        // Dark enough (darkness above one half) to be its own accent colour.
        QCOMPARE(account->accentColor(), QColor(QStringLiteral("#576790")));
    }

    void credentialSettings()
    {
        auto account = Account::create();
        // Without credentials there is no prefix to store the setting under, so the value is
        // dropped: reading it gives a null value and the map stays empty.
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("lost"));
        QVERIFY(account->credentialSetting(QStringLiteral("user")).isNull());
        QVERIFY(account->settingsMap().isEmpty());

        // A key without a prefix stands in for settings stored that way. It is read as a fallback
        // as long as the prefixed key is absent.
        account->setSettingsMap({ { QStringLiteral("user"), QStringLiteral("plain") } });
        account->setCredentials(new PasswordCredentials);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("plain"));
        // Writing goes to the prefixed key, here "http_user", and from then on that key wins over
        // "user". The unprefixed entry is neither changed nor removed, which the last two checks
        // confirm.
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("prefixed"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("prefixed"));
        QCOMPARE(account->settingsMap().value(QStringLiteral("http_user")).toString(), QStringLiteral("prefixed"));
        QCOMPARE(account->settingsMap().value(QStringLiteral("user")).toString(), QStringLiteral("plain"));
    }

    // The number packs major, minor and patch into one byte each from the patch up: 19.0.12 is
    // 0x13, 0x00, 0x0c, so 0x13000c. Plain integer comparison then orders versions, which is what
    // the rows on both sides of a limit rely on, such as 28.0.2 and 28.0.3.
    void versionGates_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("legacyChecksum");
        QTest::addColumn<bool>("fileDrop");
        QTest::addColumn<bool>("mountRoot");
        QTest::addColumn<bool>("recalculate");
        // An unknown version counts as 0, but the gates do not treat it as a very old server
        // throughout: it is not called unsupported and file drop stays allowed, while the mount
        // root property and the checksum recalculation are off.
        QTest::newRow("unknown") << QString() << 0 << false << true << true << false << false;
        QTest::newRow("19.0.12") << QStringLiteral("19.0.12") << 0x13000c << true << true << false << false << false;
        QTest::newRow("20.0.0") << QStringLiteral("20.0.0") << 0x140000 << false << true << false << false << false;
        // Missing parts count as zero, so "24" equals 24.0.0.
        QTest::newRow("24") << QStringLiteral("24") << 0x180000 << false << true << false << false << true;
        QTest::newRow("25.0.13") << QStringLiteral("25.0.13") << 0x19000d << false << true << false << false << true;
        QTest::newRow("26.0.0") << QStringLiteral("26.0.0") << 0x1a0000 << false << true << true << false << true;
        QTest::newRow("28.0.2") << QStringLiteral("28.0.2") << 0x1c0002 << false << true << true << false << true;
        QTest::newRow("28.0.3") << QStringLiteral("28.0.3") << 0x1c0003 << false << true << true << true << true;
        QTest::newRow("31.0.9") << QStringLiteral("31.0.9") << 0x1f0009 << false << true << true << true << true;
        // The fourth part does not enter the number. This is also the first row that no longer
        // needs the legacy checksum header; 31.0.9 still does.
        QTest::newRow("32.0.0.1") << QStringLiteral("32.0.0.1") << 0x200000 << false << false << true << true << true;
        // Text that is no version gives 0 and so the same answers as an unknown version.
        QTest::newRow("garbage") << QStringLiteral("abc") << 0 << false << true << true << false << false;
    }

    void versionGates()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        QFETCH(bool, unsupported);
        QFETCH(bool, legacyChecksum);
        QFETCH(bool, fileDrop);
        QFETCH(bool, mountRoot);
        QFETCH(bool, recalculate);
        auto account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), number);
        QCOMPARE(account->serverVersionUnsupported(), unsupported);
        QCOMPARE(account->bulkUploadNeedsLegacyChecksumHeader(), legacyChecksum);
        QCOMPARE(account->secureFileDropSupported(), fileDrop);
        QCOMPARE(account->serverHasMountRootProperty(), mountRoot);
        QCOMPARE(account->isChecksumRecalculateRequestSupported(), recalculate);
        // The username prefill has no column of its own: it is expected to agree with the checksum
        // recalculation in every row.
        QCOMPARE(account->isUsernamePrefillSupported(), recalculate);
    }

    void serverVersionSignal()
    {
        auto account = Account::create();
        QSignalSpy changed(account.data(), &Account::serverVersionChanged);
        account->setServerVersion(QStringLiteral("28.0.1"));
        account->setServerVersion(QStringLiteral("28.0.1"));
        account->setServerVersion(QStringLiteral("29.0.0"));
        // Three calls but two signals, since setting the same version again is silent. Argument 1
        // is the new version and argument 2 the one it replaces.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(1).toString(), QStringLiteral("29.0.0"));
        QCOMPARE(changed.at(1).at(2).toString(), QStringLiteral("28.0.1"));
    }

    void limitSettings_data()
    {
        QTest::addColumn<Account::AccountNetworkTransferLimitSetting>("requested");
        QTest::addColumn<Account::AccountNetworkTransferLimitSetting>("stored");
        QTest::addColumn<int>("signalCount");
        using S = Account::AccountNetworkTransferLimitSetting;
        // A new account starts with NoLimit, as the "unchanged" row without a signal implies. The
        // two rows that fall back therefore end at the value they began with and still emit one
        // signal.
        QTest::newRow("auto falls back") << S::AutoLimit << S::NoLimit << 1;
        QTest::newRow("legacy falls back") << S::LegacyGlobalLimit << S::NoLimit << 1;
        QTest::newRow("manual") << S::ManualLimit << S::ManualLimit << 1;
        QTest::newRow("unchanged") << S::NoLimit << S::NoLimit << 0;
    }

    void limitSettings()
    {
        QFETCH(Account::AccountNetworkTransferLimitSetting, requested);
        QFETCH(Account::AccountNetworkTransferLimitSetting, stored);
        QFETCH(int, signalCount);
        auto account = Account::create();
        QSignalSpy up(account.data(), &Account::uploadLimitSettingChanged);
        QSignalSpy down(account.data(), &Account::downloadLimitSettingChanged);
        // Upload and download are set separately but follow the same rules, so one row serves
        // both, each with its own spy.
        account->setUploadLimitSetting(requested);
        account->setDownloadLimitSetting(requested);
        QCOMPARE(account->uploadLimitSetting(), stored);
        QCOMPARE(account->downloadLimitSetting(), stored);
        QCOMPARE(up.size(), signalCount);
        QCOMPARE(down.size(), signalCount);
    }

    void proxySettingsWithAndWithoutAccessManager()
    {
        auto account = Account::create();
        QStringList order;
        // Takes the signal as a generic parameter because it is called with six different member
        // pointers. The inner lambda copies the name, since it runs long after the temporary
        // string passed here is gone, and refers to the list, which lives as long as the test.
        const auto record = [this, &account, &order](auto signal, const QString &name) {
            connect(account.data(), signal, this, [&order, name] { order << name; });
        };
        record(&Account::proxyTypeChanged, QStringLiteral("type"));
        record(&Account::proxyHostNameChanged, QStringLiteral("host"));
        record(&Account::proxyPortChanged, QStringLiteral("port"));
        record(&Account::proxyNeedsAuthChanged, QStringLiteral("auth"));
        record(&Account::proxyUserChanged, QStringLiteral("user"));
        record(&Account::proxyPasswordChanged, QStringLiteral("password"));
        // No access manager yet: the values are kept and nothing crashes.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.local"), 3128, true,
            QStringLiteral("pu"), QStringLiteral("pp"));
        QCOMPARE(order,
            (QStringList { QStringLiteral("type"), QStringLiteral("host"), QStringLiteral("port"),
                QStringLiteral("auth"), QStringLiteral("user"), QStringLiteral("password") }));
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.local"), 3128, true,
            QStringLiteral("pu"), QStringLiteral("pp"));
        // Still the six entries from the first call: setting identical values emits nothing, for
        // any of the six properties.
        QCOMPARE(order.size(), 6);
        QCOMPARE(account->proxyPort(), 3128);
        QVERIFY(account->proxyNeedsAuth());

        // Setting credentials is what gives the account its access manager. From here on the
        // single setters have to reach the manager's proxy as well as the stored values.
        account->setCredentials(new PasswordCredentials(QStringLiteral("u"), QStringLiteral("p")));
        account->setProxyHostName(QStringLiteral("other.local"));
        account->setProxyPort(8080);
        QCOMPARE(account->networkAccessManager()->proxy().hostName(), QStringLiteral("other.local"));
        QCOMPARE(account->networkAccessManager()->proxy().port(), 8080);
        account->setProxyType(QNetworkProxy::Socks5Proxy);
        // The user and password were given before any manager existed and have not been set since,
        // so finding them here shows that stored values are carried over and that a change of type
        // does not lose them.
        const auto proxy = account->networkAccessManager()->proxy();
        QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(proxy.user(), QStringLiteral("pu"));
        QCOMPARE(proxy.password(), QStringLiteral("pp"));
    }

    void newCredentialsKeepCookiesAndProxy()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        // An account without credentials has no access manager, so callers have to expect null
        // here.
        QVERIFY(!account->networkAccessManager());
        account->clearCookieJar(); // no manager yet: nothing to do
        account->setCredentials(new PasswordCredentials(QStringLiteral("u"), QStringLiteral("p")));
        // The raw pointer is kept to compare identity later. An access manager owns its cookie
        // jar, so the jar survives a change of manager only if it is handed over before the old
        // manager is destroyed.
        const auto jar = account->networkAccessManager()->cookieJar();
        QVERIFY(qobject_cast<CookieJar *>(jar));
        jar->insertCookie(QNetworkCookie("session", "abc"));
        // Set on the manager directly and not through the account's proxy setters, so finding host
        // "p" after the new credentials means the proxy was taken from the manager in use.
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("p"), 1));

        auto creds = new PasswordCredentials(QStringLiteral("v"), QStringLiteral("q"));
        // A QPointer turns null when its object is destroyed. No event loop runs before the check,
        // so the old credentials have to be deleted within setCredentials itself.
        QPointer<AbstractCredentials> old = account->credentials();
        account->setCredentials(creds);
        QVERIFY(old.isNull());
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(account->networkAccessManager()->proxy().hostName(), QStringLiteral("p"));

        account->resetNetworkAccessManager();
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        // The cast is needed to read the cookies: allCookies is protected in QNetworkCookieJar,
        // and CookieJar makes it accessible.
        QCOMPARE(qobject_cast<CookieJar *>(jar)->allCookies().size(), 1);
        account->clearCookieJar();
        // Read through the pointer from the start of the test, so clearing has to empty this jar
        // in place and not swap it for another.
        QVERIFY(qobject_cast<CookieJar *>(jar)->allCookies().isEmpty());
        QCOMPARE(account->credentials(), creds);
    }

    // A verb maps to a built-in operation only if it matches in exact case; anything else becomes
    // a custom operation that carries the verb as an attribute. For built-in operations that
    // attribute stays empty.
    void sendRawRequestChoosesTheOperation_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("customVerb");
        using Op = QNetworkAccessManager::Operation;
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << int(Op::GetOperation) << QByteArray();
        // The built-in GET sends no body, so a GET with one has to go out as a custom verb to keep
        // its data.
        QTest::newRow("GET with body") << QByteArray("GET") << QByteArray("x") << int(Op::CustomOperation)
                                       << QByteArray("GET");
        QTest::newRow("lower-case get") << QByteArray("get") << QByteArray() << int(Op::CustomOperation)
                                        << QByteArray("get");
        QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray() << int(Op::HeadOperation) << QByteArray();
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("x") << int(Op::PutOperation) << QByteArray();
        QTest::newRow("POST") << QByteArray("POST") << QByteArray() << int(Op::PostOperation) << QByteArray();
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray() << int(Op::DeleteOperation) << QByteArray();
        QTest::newRow("MOVE") << QByteArray("MOVE") << QByteArray() << int(Op::CustomOperation) << QByteArray("MOVE");
    }

    void sendRawRequestChoosesTheOperation()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(int, operation);
        QFETCH(QByteArray, customVerb);
        auto account = Account::create();
        account->setCredentials(new DummyCredentials);
        const QUrl url(QStringLiteral("http://127.0.0.1:1/x"));
        // The operation is fixed when the reply is created, so it can be checked at once without a
        // connection. Both replies are declared after the account and are thus destroyed before it
        // and its access manager.
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest(verb, url, QNetworkRequest(), body));
        QCOMPARE(int(reply->operation()), operation);
        QCOMPARE(reply->request().url(), url);
        QCOMPARE(reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(), customVerb);

        auto multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        std::unique_ptr<QNetworkReply> patch(account->sendRawRequest("PATCH", url, QNetworkRequest(), multipart));
        // The multipart body has to live as long as the reply that reads from it; as its child it
        // is deleted together with it.
        multipart->setParent(patch.get());
        QCOMPARE(patch->operation(), QNetworkAccessManager::CustomOperation);
    }
};

// Starts a QCoreApplication without a GUI, which is enough here: QColor is a plain value type and
// needs no GUI application.
QTEST_GUILESS_MAIN(TestAccount)
#include "testaccount.moc"
