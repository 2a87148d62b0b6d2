// The update check: packed versions, the update document, states and texts, the check against the test
// server over https, and the scheduler of background checks.

#include "brelmonttestserver.h"
#include "checkonlyupdater.h"
#include "configfile.h"
#include "theme.h"
#include "updaterscheduler.h"
#include "vorlanversion.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace std::chrono_literals;

namespace {

// Counts the checks it is asked for instead of sending them.
class CountingUpdater : public KQUpdater
{
public:
    // The address is https under the reserved .invalid domain, which never resolves. It is just a
    // well-formed value for the base class, since checkForUpdate() is overridden and sends
    // nothing.
    CountingUpdater()
        : KQUpdater(QUrl(QStringLiteral("https://updates.invalid/client/")))
    {
    }
    bool handleStartup() override { return false; }
    // The download state is left untouched, so a test sees the state it set itself. Both
    // backgroundCheckForUpdate() and the scheduler end up here when they decide to check.
    void checkForUpdate() override { ++checks; }
    void versionInfoArrived(const UpdateInfo &) override { }
    // Puts an answer in place without a reply from a server, which lets the status texts be tested
    // for a chosen version string and page.
    void answer(const UpdateInfo &info) { setUpdateInfo(info); }
    // Counts since construction or since a test last set it back to 0, as scheduler() does before
    // its final tick.
    int checks = 0;
};

QString versionText(int major, int minor, int patch, qint64 build)
{
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(patch).arg(build);
}

// Raising the major number alone makes this newer than the installed version, whatever the
// installed minor, patch and build numbers are.
const QString newerVersion = versionText(VORLAN_VERSION_MAJOR + 1, 0, 0, 1);

} // namespace

// One server and one configuration directory serve the whole run. Tests stay independent because
// init() resets the server and deletes the configuration file before each test function and each
// data row, so a test may change either without restoring it.
class TestUpdater : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    // Created in initTestCase(), because starting it can fail and the failure has to be reported
    // as a test result. The helpers below dereference it and must not be called earlier.
    std::unique_ptr<BrelmontTestServer> _server;

    // Computed afresh at each call, so the query reflects the configuration of that moment. The
    // server has to run over https, as updateUrl() gives an empty address for http.
    QUrl checkUrl() const { return Updater::updateUrl(_server->url(QStringLiteral("updates/client/"))); }

    // The entry is stored under the stable channel, while the check asks for the channel that
    // ConfigFile reports. They meet because init() has removed the configuration file and the
    // default channel applies.
    void configureChannel(const QJsonObject &entry)
    {
        QVERIFY(_server->setConfig(
            QJsonObject { { QStringLiteral("updates"), QJsonObject { { QStringLiteral("stable"), entry } } } }));
    }

    // Returns the requests the server has logged since its last reset. As init() resets it, the
    // count covers the current test or data row alone.
    QList<QJsonObject> loggedRequests()
    {
        QList<QJsonObject> result;
        for (const auto &entry : _server->requests()) {
            result.append(entry.toObject());
        }
        return result;
    }

    // Writes straight into the configuration file, for keys the tests set without going through a
    // ConfigFile setter. The QSettings object is destroyed on return and flushes the value to
    // disk, so the code under test finds it at its next read.
    void writeDefaultConnectionValue(const QString &key, const QVariant &value)
    {
        ConfigFile config;
        QSettings settings(config.configFile(), QSettings::IniFormat);
        settings.beginGroup(config.defaultConnectionGroupName());
        settings.setValue(key, value);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        // Has to come before anything reads or writes the configuration, so that the tests work in
        // the temporary directory and not in the settings of whoever runs them.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        BrelmontTestServer::Options options;
        options.https = true;
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        auto ssl = QSslConfiguration::defaultConfiguration();
        // The server's certificate joins the default authorities, so a check passes certificate
        // verification without it being switched off. The default configuration is replaced before
        // the first request is made.
        ssl.addCaCertificates(QSslCertificate::fromData(_server->certificatePem()));
        QSslConfiguration::setDefaultConfiguration(ssl);
    }

    void init()
    {
        QVERIFY(_server->reset());
        // The result is ignored, because the file does not exist before the first test that writes
        // it. Without the removal, a subscription flag or check interval set by one row would
        // change the outcome of the next.
        QFile::remove(ConfigFile().configFile());
    }

    // Most expected values come from packVersion(), so those rows test the splitting of the text.
    // The last two spell out the bits, which pins the layout itself.
    void packedVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("packed");
        QTest::newRow("four parts") << "3.1.4.15" << Updater::packVersion(3, 1, 4, 15);
        QTest::newRow("three parts") << "1.2.3" << Updater::packVersion(1, 2, 3, 0);
        QTest::newRow("two parts") << "3.1" << Updater::packVersion(3, 1, 0, 0);
        QTest::newRow("empty") << "" << qint64(0);
        // Reading stops at the first part, as "v3" is no number, and nothing has been collected by
        // then. The result equals that of an empty text.
        QTest::newRow("letter first") << "v3.1" << qint64(0);
        QTest::newRow("fifth part ignored") << "1.2.3.4.5" << Updater::packVersion(1, 2, 3, 4);
        // The parts after the "x" are dropped even though they are numbers, so this equals version
        // 2.0.0.0.
        QTest::newRow("stops at a non-number") << "2.x.9.9" << Updater::packVersion(2, 0, 0, 0);
        // The major number starts at bit 56, the minor at 48 and the patch at 40, with the build
        // in the low 40 bits. Comparing two packed numbers thus compares the parts from left to
        // right.
        QTest::newRow("layout") << "1.2.3.4" << qint64((qint64(1) << 56) | (qint64(2) << 48) | (qint64(3) << 40) | 4);
        // A minor number above 255 reaches into the major field, where it is combined with the major number.
        QTest::newRow("minor spills") << "1.257.0.0" << qint64((qint64(1 | 1) << 56) | (qint64(1) << 48));
    }
    void packedVersions()
    {
        QFETCH(QString, text);
        QFETCH(qint64, packed);
        QCOMPARE(Updater::versionNumber(text), packed);
    }

    void installedVersion()
    {
        QCOMPARE(Updater::installedVersion(),
            versionText(VORLAN_VERSION_MAJOR, VORLAN_VERSION_MINOR, VORLAN_VERSION_PATCH, VORLAN_VERSION_BUILD));
        // The text and the number are obtained by separate calls, and a check compares numbers. If
        // they disagreed, the installed version could look older or newer than itself.
        QCOMPARE(Updater::versionNumber(Updater::installedVersion()), Updater::installedVersionNumber());
        QVERIFY(Updater::versionNumber(newerVersion) > Updater::installedVersionNumber());
        // the build number has 40 bits of its own
        QCOMPARE(Updater::packVersion(0, 0, 0, (qint64(1) << 40) - 1), (qint64(1) << 40) - 1);
        // Patch 1 with build 0 is exactly one above the largest build of patch 0, so no build
        // number within its 40 bits can outrank a higher patch.
        QCOMPARE(Updater::packVersion(0, 0, 1, 0), qint64(1) << 40);
    }

    // An element that is missing leaves its field empty and the document still counts as read.
    // Reading fails when the text is not well-formed XML or its root element has another name.
    void readDocument_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("fields"); // version, versionString, web, downloadUrl
        const auto fields = [](const char *a, const char *b, const char *c, const char *d) {
            return QStringList { QString::fromUtf8(a), QString::fromUtf8(b), QString::fromUtf8(c),
                QString::fromUtf8(d) };
        };
        QTest::newRow("complete")
            << "<corvelclient><version>35.0.0.2</version><versionstring>Vorlan 35</versionstring>"
               "<web>https://example.org/</web><downloadurl>https://example.org/v.AppImage</downloadurl>"
               "</corvelclient>"
            << true << fields("35.0.0.2", "Vorlan 35", "https://example.org/", "https://example.org/v.AppImage");
        QTest::newRow("version only") << "<corvelclient><version>1.2</version></corvelclient>" << true
                                      << fields("1.2", "", "", "");
        QTest::newRow("no children") << "<corvelclient/>" << true << fields("", "", "", "");
        // Only direct children of the root are considered, so the version inside another element
        // leaves the field empty, while the web element beside it is read.
        QTest::newRow("nested version not read")
            << "<corvelclient><other><version>9.9</version></other><web>w</web></corvelclient>" << true
            << fields("", "", "w", "");
        QTest::newRow("repeated element: the last wins")
            << "<corvelclient><version>1</version><version>2</version></corvelclient>" << true
            << fields("2", "", "", "");
        // The entity is decoded and the text of the nested element is joined in, which gives "a &
        // b". The loose text, the comment and the unknown element leave no trace in the four
        // fields.
        QTest::newRow("comments, text and unknown elements ignored")
            << "<corvelclient>loose<!-- c --><x>1</x><versionstring>a &amp; <b>b</b></versionstring></corvelclient>"
            << true << fields("", "a & b", "", "");
        QTest::newRow("tags are case-sensitive")
            << "<corvelclient><Version>1</Version></corvelclient>" << true << fields("", "", "", "");
        QTest::newRow("other root") << "<Corvelclient><version>1</version></Corvelclient>" << false
                                    << fields("", "", "", "");
        QTest::newRow("not XML") << "version=1" << false << fields("", "", "", "");
        QTest::newRow("empty") << "" << false << fields("", "", "", "");
        QTest::newRow("unclosed") << "<corvelclient><version>1</version>" << false << fields("", "", "", "");
    }
    void readDocument()
    {
        QFETCH(QString, xml);
        QFETCH(bool, ok);
        QFETCH(QStringList, fields);
        // Starts as the opposite of the expected result, so a parser that never wrote the flag
        // would fail in either case.
        bool readOk = !ok;
        const auto info = UpdateInfo::parseString(xml, &readOk);
        QCOMPARE(readOk, ok);
        QCOMPARE((QStringList { info.version(), info.versionString(), info.web(), info.downloadUrl() }), fields);
    }

    void parseWarningPointsAtTheError()
    {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral(" at 3,(\\d+)\\n  </x>\\n {2,}\\^\\n->")
                // the server's document in one line, its line breaks escaped
                + QRegularExpression::escape(QStringLiteral("<a>\\n<b>\\n  </x><-"))));
        // Starts as true, so the check below passes only if the parser itself reports the failure.
        bool ok = true;
        UpdateInfo::parseString(QStringLiteral("<a>\n<b>\n  </x>"), &ok);
        QVERIFY(!ok);
    }

    void updateUrl()
    {
        // The address brings a query of its own. It is replaced and not extended, which the full
        // list of keys below shows by having no "old" in it.
        const QUrl url = Updater::updateUrl(QUrl(QStringLiteral("https://updates.example.org/client/?old=1")));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/client/"));
        const QUrlQuery query(url);
        QStringList keys;
        for (const auto &item : query.queryItems()) {
            keys.append(item.first);
        }
        // Compares names and order together, so a parameter that is added, dropped or moved shows
        // up here.
        QCOMPARE(keys,
            (QStringList { QStringLiteral("version"), QStringLiteral("platform"), QStringLiteral("osRelease"),
                QStringLiteral("osVersion"), QStringLiteral("kernelVersion"), QStringLiteral("oem"),
                QStringLiteral("buildArch"), QStringLiteral("currentArch"), QStringLiteral("versionsuffix"),
                QStringLiteral("channel"), QStringLiteral("msi") }));
        QCOMPARE(query.queryItemValue(QStringLiteral("version")), Updater::installedVersion());
        QCOMPARE(query.queryItemValue(QStringLiteral("oem")), Theme::instance()->appName());
        QCOMPARE(query.queryItemValue(QStringLiteral("versionsuffix")), Theme::instance()->versionSuffix());
        QCOMPARE(query.queryItemValue(QStringLiteral("channel")), ConfigFile().currentUpdateChannel());
        QCOMPARE(query.queryItemValue(QStringLiteral("msi")), QStringLiteral("true"));

        // switched off by a host of ".", refused without https
        QVERIFY(Updater::updateUrl(QUrl(QStringLiteral("https://./client/"))).isEmpty());
        // An empty address is the sign that no check is to be made. A plain http address gives the
        // same result as one that was switched off.
        QVERIFY(Updater::updateUrl(QUrl(QStringLiteral("http://updates.example.org/client/"))).isEmpty());
        QVERIFY(Updater::updateUrl(QUrl()).isEmpty());

        // the branding's address is https: this build has an updater for it
        auto *updater = qobject_cast<KQUpdater *>(Updater::instance());
        // The cast gives null for an updater of another class, and this stops the test before the
        // pointer is used below.
        QVERIFY(updater);
        // A second call returns the same object, so the updater is shared by its users and keeps
        // its state between calls.
        QCOMPARE(Updater::instance(), updater);
        QCOMPARE(updater->checkUrl(), Updater::updateUrl());
        QCOMPARE(updater->checkUrl().host(), QUrl(Theme::instance()->updateCheckUrl()).host());
        QVERIFY(!updater->handleStartup());
    }

    // The states are stored as int so that a row can also hold 42, a value outside the
    // enumeration. The plain and HTML texts differ just where a web page is named, which HTML
    // turns into a link.
    void statusTexts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("subscription");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("html");
        const QString web = QStringLiteral("https://example.org/get");
        QTest::newRow("not checked") << int(KQUpdater::NotChecked) << false
                                     << "Update status is unknown: Did not check for new updates."
                                     << "Update status is unknown: Did not check for new updates.";
        QTest::newRow("checking") << int(KQUpdater::Checking) << false << "Checking update server …"
                                  << "Checking update server …";
        QTest::newRow("up to date") << int(KQUpdater::UpToDate) << false
                                    << "No updates available. Your installation is the latest version."
                                    << "No updates available. Your installation is the latest version.";
        // The %1 is kept as a placeholder here and is filled in by the test, because the channel
        // comes from the configuration in force when the row runs.
        QTest::newRow("up to date, subscription")
            << int(KQUpdater::UpToDate) << true
            << "You are using the %1 update channel. Your installation is the latest version."
            << "You are using the %1 update channel. Your installation is the latest version.";
        // An unknown value falls back to the up-to-date text instead of giving an empty one.
        QTest::newRow("value outside the states")
            << 42 << false << "No updates available. Your installation is the latest version."
            << "No updates available. Your installation is the latest version.";
        QTest::newRow("downloading") << int(KQUpdater::Downloading) << false << "Downloading Vorlan 35 …"
                                     << "Downloading Vorlan 35 …";
        QTest::newRow("downloaded") << int(KQUpdater::Downloaded) << false
                                    << "Vorlan 35 available. Restart application to start the update."
                                    << "Vorlan 35 available. Restart application to start the update.";
        // In the HTML text one call to arg() fills both places, as it replaces each occurrence of
        // the same marker: the link target and the visible text.
        QTest::newRow("download failed")
            << int(KQUpdater::DownloadFailed) << false
            << QStringLiteral("Could not download update. Please open %1 to download the update manually.").arg(web)
            << QStringLiteral(
                   "Could not download update. Please open <a href='%1'>%1</a> to download the update manually.")
                   .arg(web);
        QTest::newRow("check failed") << int(KQUpdater::CheckFailed) << false << "Could not check for new updates."
                                      << "Could not check for new updates.";
        QTest::newRow("manual update")
            << int(KQUpdater::ManualUpdateOnly) << false
            << QStringLiteral("New Vorlan 35 is available. Please open %1 to download the update.").arg(web)
            << QStringLiteral("New Vorlan 35 is available. Please open <a href='%1'>%1</a> to download the update.")
                   .arg(web);
    }
    void statusTexts()
    {
        QFETCH(int, state);
        QFETCH(bool, subscription);
        QFETCH(QString, plain);
        QFETCH(QString, html);
        ConfigFile config;
        // Written for both values, so the row does not depend on the default. The flag is kept in
        // the configuration file, which init() deletes before the next row.
        config.setServerHasValidSubscription(subscription);
        if (subscription) {
            // the text names the channel in force
            plain = plain.arg(config.currentUpdateChannel());
            html = html.arg(config.currentUpdateChannel());
        }

        // the texts name the version string and web page of the last answer
        CountingUpdater updater;
        UpdateInfo info;
        info.setVersionString(QStringLiteral("Vorlan 35"));
        info.setWeb(QStringLiteral("https://example.org/get"));
        updater.answer(info);

        updater.setDownloadState(static_cast<KQUpdater::DownloadState>(state));
        // Called without an argument, the function has to give the plain text, the same as in the
        // next line.
        QCOMPARE(updater.statusString(), plain);
        QCOMPARE(updater.statusString(KQUpdater::PlainText), plain);
        QCOMPARE(updater.statusString(KQUpdater::Html), html);
    }

    void statusHtmlShowsTheServersTextAsText()
    {
        CountingUpdater updater;
        UpdateInfo info;
        info.setVersionString(QStringLiteral("<img src=x>Vorlan 35"));
        // The address holds an ampersand and single quotes. The quotes matter because the link
        // puts its target between single quotes, and an unescaped one would end the attribute
        // early.
        info.setWeb(QStringLiteral("https://example.org/get?a=1&b='x'"));
        updater.answer(info);
        updater.setDownloadState(KQUpdater::ManualUpdateOnly);
        QCOMPARE(updater.statusString(KQUpdater::Html),
            QStringLiteral("New &lt;img src=x&gt;Vorlan 35 is available. Please open "
                           "<a href='https://example.org/get?a=1&amp;b=&#39;x&#39;'>https://example.org/get?a=1&amp;b=&#39;x&#39;</a> "
                           "to download the update."));
        // Plain text keeps the version string and address exactly as given. Escaping it too would
        // show the entities to the user.
        QCOMPARE(updater.statusString(KQUpdater::PlainText),
            QStringLiteral("New <img src=x>Vorlan 35 is available. Please open https://example.org/get?a=1&b='x' to "
                           "download the update."));
    }

    void announcements()
    {
        CountingUpdater updater;
        QSignalSpy spy(&updater, &KQUpdater::newUpdateAvailable);
        QSignalSpy stateSpy(&updater, &KQUpdater::downloadStateChanged);
        // Downloaded is announced at each call, even when the state was the same before, hence two
        // announcements after two calls.
        updater.setDownloadState(KQUpdater::Downloaded);
        updater.setDownloadState(KQUpdater::Downloaded);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Update Check"));
        // A manual update is announced on entering the state and not again while it lasts, so
        // these two calls raise the count by one, from 2 to 3.
        updater.setDownloadState(KQUpdater::ManualUpdateOnly);
        updater.setDownloadState(KQUpdater::ManualUpdateOnly);
        QCOMPARE(spy.count(), 3);
        // Neither a failed check nor an up-to-date result is announced, so the count stays at 3
        // while the state signal goes on counting.
        updater.setDownloadState(KQUpdater::CheckFailed);
        updater.setDownloadState(KQUpdater::UpToDate);
        QCOMPARE(spy.count(), 3);
        // every call reports the state, also an unchanged one
        QCOMPARE(stateSpy.count(), 6);
    }

    // A background check starts when nothing is under way and no update is known. It is held back
    // while a check or download runs, and after an update has been downloaded or offered, since
    // asking again would bring nothing new.
    void backgroundCheckByState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("checks");
        QTest::newRow("not checked") << int(KQUpdater::NotChecked) << 1;
        QTest::newRow("up to date") << int(KQUpdater::UpToDate) << 1;
        QTest::newRow("download failed") << int(KQUpdater::DownloadFailed) << 1;
        QTest::newRow("check failed") << int(KQUpdater::CheckFailed) << 1;
        QTest::newRow("checking") << int(KQUpdater::Checking) << 0;
        QTest::newRow("downloading") << int(KQUpdater::Downloading) << 0;
        QTest::newRow("downloaded") << int(KQUpdater::Downloaded) << 0;
        QTest::newRow("manual update") << int(KQUpdater::ManualUpdateOnly) << 0;
    }
    void backgroundCheckByState()
    {
        QFETCH(int, state);
        QFETCH(int, checks);
        CountingUpdater updater;
        updater.setDownloadState(static_cast<KQUpdater::DownloadState>(state));
        updater.backgroundCheckForUpdate();
        QCOMPARE(updater.checks, checks);
        // A direct call is counted whatever the state, so it comes on top of the expected number:
        // 2 in the rows that allow a background check and 1 in the others.
        updater.checkForUpdate();
        QCOMPARE(updater.checks, checks + 1);
    }

    // A newer version is offered as a manual update: the announcement names its page, and the installer the
    // answer names is never fetched.
    void newerVersionIsAManualUpdate()
    {
        const QString web = QStringLiteral("https://example.org/vorlan/");
        // The installer's address points at the test server itself, so an attempt to fetch it
        // would appear in the request log checked below.
        const QString download = _server->url(QStringLiteral("downloads/vorlan.AppImage")).toString();
        configureChannel({ { QStringLiteral("version"), newerVersion },
            { QStringLiteral("versionstring"), QStringLiteral("Vorlan 99") }, { QStringLiteral("web"), web },
            { QStringLiteral("downloadurl"), download } });
        CheckOnlyUpdater updater(checkUrl());
        // The spy has to exist before the check starts, as it records just the signals emitted
        // after its construction.
        QSignalSpy announced(&updater, &KQUpdater::newUpdateAvailable);
        updater.checkForUpdate();
        // The state changes within the call, before any reply can be handled. That is also why
        // waiting for a later state cannot be satisfied by a stale one.
        QCOMPARE(updater.downloadState(), int(KQUpdater::Checking));
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(KQUpdater::ManualUpdateOnly), 20000);
        QCOMPARE(announced.count(), 1);
        // The announcement carries the title, the message and the page, in this order. The message
        // is the plain status text with the version string of the answer.
        QCOMPARE(announced.at(0).at(1).toString(),
            QStringLiteral("New Vorlan 99 is available. Please open %1 to download the update.").arg(web));
        QCOMPARE(announced.at(0).at(2).toUrl(), QUrl(web));
        // The installer's address is still kept in the stored answer, although nothing downloads
        // it.
        QCOMPARE(updater.updateInfo().downloadUrl(), download);

        // later background checks in this run send nothing
        updater.backgroundCheckForUpdate();
        // Gives the event loop a turn, so a request started by the background check would get its
        // chance to go out before the log is read.
        QTest::qWait(0);
        const auto requests = loggedRequests();
        QCOMPARE(requests.size(), 1);
        const auto &check = requests.first();
        QCOMPARE(check.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(check.value(QStringLiteral("path")).toString(), QStringLiteral("/updates/client/"));
        // The query is compared in its encoded form, as the server logs what was sent. It can be
        // computed again because the configuration has not changed since the updater was made.
        QCOMPARE(check.value(QStringLiteral("query")).toString(), checkUrl().query(QUrl::FullyEncoded));
        // The check names the program and its platform, but neither a client parameter nor, as the
        // next line shows, an Authorization header goes with it.
        QVERIFY(!check.value(QStringLiteral("query")).toString().contains(QStringLiteral("client=")));
        QVERIFY(check.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Authorization")).isUndefined());
    }

    void answersThatAreNotAnUpdate_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<int>("state");
        const QString web = QStringLiteral("https://example.org/");
        // Equal is not newer: the comparison has to be strict, or the installed version would be
        // offered as an update to itself.
        QTest::newRow("same version") << QJsonObject { { QStringLiteral("version"), Updater::installedVersion() },
            { QStringLiteral("web"), web } }
                                      << int(KQUpdater::UpToDate);
        // There is no page in this answer, yet the result is up to date and not a failure. A page
        // is demanded only when the version is newer, as the last row shows.
        QTest::newRow("older version") << QJsonObject { { QStringLiteral("version"), QStringLiteral("1.0.0.0") } }
                                       << int(KQUpdater::UpToDate);
        // "latest" is packed as 0, which is below the installed version, so the text is treated as
        // an old version and not as an error.
        QTest::newRow("version that is no number")
            << QJsonObject { { QStringLiteral("version"), QStringLiteral("latest") } } << int(KQUpdater::UpToDate);
        QTest::newRow("no version") << QJsonObject { { QStringLiteral("web"), web } } << int(KQUpdater::CheckFailed);
        QTest::newRow("no entry at all") << QJsonObject() << int(KQUpdater::CheckFailed);
        QTest::newRow("web page over http") << QJsonObject { { QStringLiteral("version"), newerVersion },
            { QStringLiteral("web"), QStringLiteral("http://example.org/") } }
                                            << int(KQUpdater::CheckFailed);
        // The page is acceptable here, so it is the download address alone that makes the answer
        // fail, even though the program would not fetch it.
        QTest::newRow("download over http") << QJsonObject { { QStringLiteral("version"), newerVersion },
            { QStringLiteral("web"), web }, { QStringLiteral("downloadurl"), QStringLiteral("http://example.org/v") } }
                                            << int(KQUpdater::CheckFailed);
        QTest::newRow("page of another scheme") << QJsonObject { { QStringLiteral("version"), newerVersion },
            { QStringLiteral("web"), QStringLiteral("file:///etc/passwd") } }
                                                << int(KQUpdater::CheckFailed);
        // A manual update consists of sending the user to a page, so a newer version without one
        // cannot be offered.
        QTest::newRow("newer without a page")
            << QJsonObject { { QStringLiteral("version"), newerVersion } } << int(KQUpdater::CheckFailed);
    }
    void answersThatAreNotAnUpdate()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(int, state);
        // An empty entry stands for a server without any update configured, so it keeps the
        // configuration it has after the reset in init().
        if (!entry.isEmpty()) {
            configureChannel(entry);
        }
        CheckOnlyUpdater updater(checkUrl());
        QSignalSpy announced(&updater, &KQUpdater::newUpdateAvailable);
        updater.checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), state, 20000);
        // Failure and up to date are both silent: the user is not notified about either.
        QCOMPARE(announced.count(), 0);
        // One request is expected in each row, so an answer that was refused does not lead to
        // another attempt.
        QCOMPARE(loggedRequests().size(), 1);
    }

    void unusableReplies_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        // Builds a fault that answers requests under the updates path with the given status code
        // and body, instead of the answer configured for the channel.
        const auto status = [](int code, const QString &body) {
            return QJsonObject { { QStringLiteral("path"), QStringLiteral("^/updates/") },
                { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), code },
                { QStringLiteral("body"), body } };
        };
        QTest::newRow("not XML") << status(200, QStringLiteral("{\"version\": \"99\"}"));
        QTest::newRow("empty body") << status(200, QString());
        QTest::newRow("other root") << status(200, QStringLiteral("<update><version>99</version></update>"));
        QTest::newRow("server error") << status(500, QStringLiteral("<corvelclient/>"));
        // The redirect leads to a plain http address, and the check has to end as failed instead
        // of going there.
        QTest::newRow("redirect not followed")
            << QJsonObject { { QStringLiteral("path"), QStringLiteral("^/updates/") },
                   { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), 302 },
                   { QStringLiteral("headers"),
                       QJsonObject { { QStringLiteral("Location"), QStringLiteral("http://127.0.0.1:1/") } } } };
        QTest::newRow("connection dropped") << QJsonObject { { QStringLiteral("path"), QStringLiteral("^/updates/") },
            { QStringLiteral("action"), QStringLiteral("drop") } };
    }
    void unusableReplies()
    {
        QFETCH(QJsonObject, fault);
        // The answer behind the fault is a valid newer version. A check that got past the fault
        // would thus end as a manual update, and the second check below has something to find.
        configureChannel({ { QStringLiteral("version"), newerVersion },
            { QStringLiteral("web"), QStringLiteral("https://example.org/") } });
        // for good: the network layer sends a request again once when its connection closes unanswered
        fault.insert(QStringLiteral("count"), -1);
        QVERIFY(_server->addFault(fault));
        CheckOnlyUpdater updater(checkUrl());
        QSignalSpy announced(&updater, &KQUpdater::newUpdateAvailable);
        updater.checkForUpdate();
        // Waits for the failure itself, since the state is Checking as soon as the check has been
        // started.
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(KQUpdater::CheckFailed), 20000);
        QCOMPARE(announced.count(), 0);
        QCOMPARE(updater.statusString(), QStringLiteral("Could not check for new updates."));
        // a failed check allows the next background check
        QVERIFY(_server->clearFaults());
        // CheckFailed is among the states that permit a background check. The same updater is used
        // again, which shows that the failed attempt leaves nothing behind that blocks it.
        updater.backgroundCheckForUpdate();
        QCOMPARE(updater.downloadState(), int(KQUpdater::Checking));
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(KQUpdater::ManualUpdateOnly), 20000);
        // The single announcement belongs to the second check, as the count was still 0 after the
        // first.
        QCOMPARE(announced.count(), 1);
    }

    void timeoutThenLateReply()
    {
        configureChannel({ { QStringLiteral("version"), newerVersion },
            { QStringLiteral("web"), QStringLiteral("https://example.org/") } });
        // With this fault the request is accepted but not answered, so it stays open and the
        // updater's own timeout is what ends the waiting.
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("path"), QStringLiteral("^/updates/") },
            { QStringLiteral("action"), QStringLiteral("silent") } }));
        CheckOnlyUpdater updater(checkUrl());
        // Has to be set before the check is started. A tenth of a second keeps the test short.
        updater.setCheckTimeout(100ms);
        updater.checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(KQUpdater::CheckFailed), 20000);
        // the request is not aborted: an answer that comes after all is handled as usual
        QVERIFY(_server->clearFaults());
        // No second check is started after the failure, so the new state can come only from the
        // first request. The timeout is therefore not final: a late answer replaces CheckFailed.
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(KQUpdater::ManualUpdateOnly), 20000);
    }

    void refusesAnUnencryptedCheck()
    {
        // Starts from a complete check address, query included, so that the scheme is the one
        // thing that differs from an address that works.
        QUrl url = checkUrl();
        url.setScheme(QStringLiteral("http"));
        CheckOnlyUpdater updater(url);
        updater.checkForUpdate();
        // Compared without waiting, because the refusal happens inside checkForUpdate() and no
        // reply is involved.
        QCOMPARE(updater.downloadState(), int(KQUpdater::CheckFailed));
        // Lets pending events run first, so that the empty log below means nothing was sent and
        // not merely that nothing was sent yet.
        QTest::qWait(0);
        QCOMPARE(loggedRequests().size(), 0);
    }

    // An invalid QVariant means the setting is not written, which leaves its default in force. The
    // first row shows the defaults: checks are not skipped and automatic checks are on.
    void scheduler_data()
    {
        QTest::addColumn<QVariant>("skip");
        QTest::addColumn<QVariant>("autoCheck");
        QTest::addColumn<int>("checks");
        QTest::newRow("defaults") << QVariant() << QVariant() << 1;
        QTest::newRow("automatic checks off") << QVariant() << QVariant(false) << 0;
        QTest::newRow("skip set") << QVariant(true) << QVariant() << 0;
        QTest::newRow("both on") << QVariant(false) << QVariant(true) << 1;
    }
    void scheduler()
    {
        QFETCH(QVariant, skip);
        QFETCH(QVariant, autoCheck);
        QFETCH(int, checks);
        ConfigFile config;
        if (skip.isValid()) {
            config.setSkipUpdateCheck(skip.toBool());
        }
        if (autoCheck.isValid()) {
            config.setAutoUpdateCheck(autoCheck.toBool());
        }

        // Declared before the parent so that it is destroyed after it. The scheduler is a child of
        // the parent and gets the updater's address from its callback, so the updater has to
        // outlive it.
        CountingUpdater updater;
        QObject parent;
        auto *scheduler = new UpdaterScheduler(&parent, [&updater] { return &updater; });
        // The timers are looked up by object name, so renaming them in the scheduler breaks this
        // test although its behaviour stays the same.
        auto *first = scheduler->findChild<QTimer *>(QStringLiteral("firstCheckTimer"));
        auto *repeating = scheduler->findChild<QTimer *>(QStringLiteral("checkTimer"));
        QVERIFY(first && repeating);
        QVERIFY(first->isActive() && first->isSingleShot());
        // The first check comes three seconds after construction, from a timer that fires once.
        // Later checks belong to the repeating timer, whose interval of 36000000 ms is ten hours
        // when nothing is configured.
        QCOMPARE(first->interval(), 3000);
        QVERIFY(repeating->isActive() && !repeating->isSingleShot());
        QCOMPARE(repeating->intervalAsDuration(), 36000000ms);
        // Constructing the scheduler does not check by itself; that is left to the first tick.
        QCOMPARE(updater.checks, 0);

        // Calls the slot by name, in place of waiting for a timer. Both objects live in this
        // thread, so the slot has finished when the call returns. The QVERIFY catches a slot that
        // was renamed.
        QVERIFY(QMetaObject::invokeMethod(scheduler, "slotTimerFired"));
        QCOMPARE(updater.checks, checks);

        // the interval is read at every tick, with its floor of five minutes
        writeDefaultConnectionValue(QStringLiteral("updateCheckInterval"), 60000);
        QVERIFY(QMetaObject::invokeMethod(scheduler, "slotTimerFired"));
        // The configured minute is below the floor and is raised to 300000 ms. The running timer
        // takes the new interval at the tick, without a restart of the scheduler.
        QCOMPARE(repeating->intervalAsDuration(), 300000ms);
        // Two hours lie above the floor and are used unchanged, which shows that the value is a
        // lower limit and not a fixed interval.
        writeDefaultConnectionValue(QStringLiteral("updateCheckInterval"), 7200000);
        QVERIFY(QMetaObject::invokeMethod(scheduler, "slotTimerFired"));
        QCOMPARE(repeating->intervalAsDuration(), 7200000ms);

        // turning automatic checks on makes the next tick check
        config.setSkipUpdateCheck(false);
        // Both settings are written because a row may have blocked checks through either one:
        // "skip set" through the first and "automatic checks off" through the second.
        config.setAutoUpdateCheck(true);
        // The ticks above have counted checks in the rows that allow them, so the counter starts
        // again from 0 to make the last comparison hold for each row.
        updater.checks = 0;
        QVERIFY(QMetaObject::invokeMethod(scheduler, "slotTimerFired"));
        QCOMPARE(updater.checks, 1);
    }

    void schedulerForwardsAnnouncements()
    {
        CountingUpdater updater;
        QObject parent;
        auto *scheduler = new UpdaterScheduler(&parent, [&updater] { return &updater; });
        QSignalSpy announcements(scheduler, &UpdaterScheduler::updaterAnnouncement);
        QSignalSpy restarts(scheduler, &UpdaterScheduler::requestRestart);
        // Entering this state makes the updater announce the update. No tick has run yet, so the
        // scheduler has to be connected to the updater since its construction.
        updater.setDownloadState(KQUpdater::ManualUpdateOnly);
        emit updater.requestRestart();
        QCOMPARE(announcements.count(), 1);
        QCOMPARE(announcements.at(0).at(0).toString(), QStringLiteral("Update Check"));
        QCOMPARE(restarts.count(), 1);
    }

    void schedulerWithoutUpdater()
    {
        // Set before the scheduler is made and changed afterwards, so the 900000 ms found at the
        // end must have been read at the tick. Both values are above the floor of 300000 ms and
        // are not altered by it.
        writeDefaultConnectionValue(QStringLiteral("updateCheckInterval"), 600000);
        QObject parent;
        // The callback may return null, which means there is no updater. Construction and each
        // tick have to cope with that.
        auto *scheduler = new UpdaterScheduler(&parent, [] { return nullptr; });
        auto *repeating = scheduler->findChild<QTimer *>(QStringLiteral("checkTimer"));
        writeDefaultConnectionValue(QStringLiteral("updateCheckInterval"), 900000);
        // The tick has nothing to check, but it still takes over the new interval, so the timer
        // goes on following the configuration.
        QVERIFY(QMetaObject::invokeMethod(scheduler, "slotTimerFired"));
        QCOMPARE(repeating->intervalAsDuration(), 900000ms);
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "testupdater.moc"
