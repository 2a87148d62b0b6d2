// The cookie jar: its file, what it keeps, and how the account keeps one jar across managers.

#include "account.h"
#include "configfile.h"
#include "cookiejar.h"
#include "networkjobs.h"

#include "brelmonttestserver.h"
#include "davjobtestutils.h"

#include <QDataStream>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {

QNetworkCookie cookie(const QByteArray &name, const QDateTime &expiry = {})
{
    QNetworkCookie result(name, "value-of-" + name);
    result.setDomain(QStringLiteral("cloud.example.com"));
    result.setPath(QStringLiteral("/"));
    if (expiry.isValid()) {
        result.setExpirationDate(expiry);
    }
    return result;
}

void fill(CookieJar &jar, const QList<QNetworkCookie> &cookies)
{
    for (const auto &c : cookies) {
        jar.insertCookie(c);
    }
}

QStringList names(const QList<QNetworkCookie> &cookies)
{
    QStringList result;
    for (const auto &c : cookies) {
        result << QString::fromUtf8(c.name());
    }
    return result;
}

QByteArray streamed(const std::function<void(QDataStream &)> &write)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    write(stream);
    return data;
}

} // namespace

class TestCookieJar : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    const QDateTime _future = QDateTime::currentDateTimeUtc().addDays(30);
    const QDateTime _past = QDateTime::currentDateTimeUtc().addDays(-1);

private Q_SLOTS:
    void initTestCase() { QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("custom config")))); }

    void saveWritesOnlyPersistentUnexpiredCookies()
    {
        CookieJar jar;
        fill(jar, { cookie("session"), cookie("keep", _future), cookie("old", _past) });
        const auto fileName = _dir.filePath(QStringLiteral("new/sub/cookies.db"));
        QVERIFY(jar.save(fileName));

        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
        QDataStream stream(&file);
        qint32 version = 0;
        quint32 count = 0;
        QByteArray raw;
        stream >> version >> count >> raw;
        QCOMPARE(version, 23);
        QCOMPARE(count, 1u);
        QCOMPARE(raw, cookie("keep", _future).toRawForm(QNetworkCookie::Full));
        QVERIFY(stream.atEnd());

        CookieJar restored;
        QVERIFY(restored.restore(fileName));
        QCOMPARE(restored.allCookies().size(), 1);
        QVERIFY(restored.allCookies().first().hasSameIdentifier(cookie("keep")));
        QCOMPARE(restored.allCookies().first().value(), QByteArray("value-of-keep"));
    }

    void restore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        const auto keep = cookie("keep", _future).toRawForm(QNetworkCookie::Full);
        const auto other = cookie("other", _future).toRawForm(QNetworkCookie::Full);
        QTest::newRow("round trip") << streamed([&](QDataStream &s) { s << qint32(23) << qint32(2) << keep << other; })
                                    << QStringList { QStringLiteral("keep"), QStringLiteral("other") };
        QTest::newRow("other version empties the jar")
            << streamed([&](QDataStream &s) { s << qint32(22) << qint32(1) << keep; }) << QStringList();
        QTest::newRow("count beyond the entries")
            << streamed([&](QDataStream &s) { s << qint32(23) << qint32(5) << keep; })
            << QStringList { QStringLiteral("keep") };
        QTest::newRow("expired entry dropped") << streamed([&](QDataStream &s) {
            s << qint32(23) << qint32(2) << cookie("old", _past).toRawForm(QNetworkCookie::Full) << keep;
        }) << QStringList { QStringLiteral("keep") };
        QTest::newRow("empty file") << QByteArray() << QStringList();
    }

    void restore()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        const auto fileName = _dir.filePath(QStringLiteral("restore.db"));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();

        CookieJar jar;
        fill(jar, { cookie("before", _future) });
        QVERIFY(jar.restore(fileName));
        QCOMPARE(names(jar.allCookies()), expected);
    }

    void missingFileKeepsTheJar()
    {
        CookieJar jar;
        fill(jar, { cookie("before", _future) });
        QVERIFY(!jar.restore(_dir.filePath(QStringLiteral("none.db"))));
        QCOMPARE(names(jar.allCookies()), QStringList { QStringLiteral("before") });
    }

    void unwritableFileFails()
    {
        CookieJar jar;
        QVERIFY(!jar.save(_dir.path()));
    }

    void clearSessionCookiesDropsSessionAndExpired()
    {
        CookieJar jar;
        fill(jar, { cookie("session"), cookie("keep", _future), cookie("old", _past) });
        jar.clearSessionCookies();
        QCOMPARE(names(jar.allCookies()), QStringList { QStringLiteral("keep") });
    }

    void acceptedCookiesAreAnnounced()
    {
        CookieJar jar;
        QSignalSpy announced(&jar, &CookieJar::newCookiesForUrl);
        const QUrl url(QStringLiteral("https://cloud.example.com/index.php"));
        QVERIFY(jar.setCookiesFromUrl({ cookie("keep", _future) }, url));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().at(1).toUrl(), url);

        // A cookie for another domain is refused and not announced.
        auto foreign = cookie("foreign", _future);
        foreign.setDomain(QStringLiteral("elsewhere.example.org"));
        QVERIFY(!jar.setCookiesFromUrl({ foreign }, url));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(jar.cookiesForUrl(url).size(), 1);
    }

    void cookieFileLivesInTheConfigurationInUse()
    {
        const auto account = Account::create();
        account->setProperty("id", QStringLiteral("0"));
        QCOMPARE(account->cookieJarPath(), ConfigFile().configPath() + QStringLiteral("cookies0.db"));
        QVERIFY(account->cookieJarPath().startsWith(_dir.filePath(QStringLiteral("custom config"))));
    }

    void clearingWithoutManagerIsReported()
    {
        const auto account = Account::create();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"jar\"")));
        account->clearCookieJar();
    }

    void lentJarIsSharedButStaysOwned()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("https://cloud.example.com")));
        const auto jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        auto guest = std::make_unique<QNetworkAccessManager>();
        account->lendCookieJarTo(guest.get());
        QCOMPARE(guest->cookieJar(), jar);
        QCOMPARE(jar->parent(), account->networkAccessManager());

        const QUrl url(QStringLiteral("https://cloud.example.com/"));
        QVERIFY(guest->cookieJar()->setCookiesFromUrl({ cookie("shared", _future) }, url));
        guest.reset();
        QCOMPARE(names(account->networkAccessManager()->cookieJar()->cookiesForUrl(url)),
            QStringList { QStringLiteral("shared") });
    }

    // The server's cookies are sent back after the credentials (and with them the manager) changed.
    void serverCookiesSurviveNewCredentials()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.setConfig({ { QStringLiteral("set_cookies"),
            QJsonArray { QStringLiteral("lb=node1; Path=/; Max-Age=3600"), QStringLiteral("sid=abc; Path=/") } } }));
        const auto account = makeAccount(server.url());
        const auto cookieUrl = server.url(QStringLiteral("index.php/testing/cookies"));
        const auto fetch = [&account, &cookieUrl] {
            const auto job = account->sendRequest("GET", cookieUrl);
            QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
            return finished.wait(20000);
        };

        QVERIFY(fetch());
        const auto jar = account->networkAccessManager()->cookieJar();
        QCOMPARE(jar->cookiesForUrl(cookieUrl).size(), 2);

        account->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QVERIFY(fetch());
        const auto requests = requestsTo(server, QStringLiteral("testing/cookies"));
        QCOMPARE(requests.size(), 2);
        QVERIFY(header(requests.first(), QStringLiteral("Cookie")).isNull());
        const auto sent = header(requests.last(), QStringLiteral("Cookie"));
        QVERIFY2(sent.contains("lb=node1") && sent.contains("sid=abc"), sent.constData());

        // Saved and restored through the account's file, only the persistent one is left.
        const auto cookieJar = qobject_cast<CookieJar *>(jar);
        QVERIFY(cookieJar->save(account->cookieJarPath()));
        CookieJar restored;
        QVERIFY(restored.restore(account->cookieJarPath()));
        QCOMPARE(names(restored.allCookies()), QStringList { QStringLiteral("lb") });
    }
};

QTEST_GUILESS_MAIN(TestCookieJar)
#include "testcookiejar.moc"
