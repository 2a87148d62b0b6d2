// The global proxy: from the settings file to the application proxy, moving and removing its keys,
// and the system proxy lookup off the caller's thread.

#include "clientproxy.h"
#include "configfile.h"

#include <QFile>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {

// Takes the looked-up proxy through the string-named slot that callers use.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    // Keeps every answer in order of arrival, so a test can check both how many came and the
    // latest one.
    QList<QNetworkProxy> received;

public Q_SLOTS:
    void slotProxy(const QNetworkProxy &proxy)
    {
        // Stored before got() is emitted, so whoever waits for the signal finds the value already
        // in the list.
        received << proxy;
        Q_EMIT got();
    }

Q_SIGNALS:
    void got();
};

// Host and port must match the proxy URLs that initTestCase puts into the environment; change them
// together.
const QString systemHost = QStringLiteral("sysproxy.example");
constexpr quint16 systemPort = 3128;

} // namespace

// Most tests write a settings file, let ClientProxy act on it and read the result back from Qt's
// application proxy or from the file. Settings directory, environment variables and application
// proxy belong to the whole process, so they are set up once or reset before each test.
class TestClientProxy : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Asks ConfigFile on every call, so the path follows the directory chosen in initTestCase.
    static QString settingsFile() { return ConfigFile().configFile(); }

    static void writeSettings(const QVariantMap &values)
    {
        // Starts from an empty file; otherwise keys of an earlier data row would remain beside the
        // new ones.
        QFile::remove(settingsFile());
        QSettings settings(settingsFile(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        // Puts the values on disk before the code under test opens the file through its own
        // object.
        settings.sync();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before any use of settingsFile(), as the tests delete and rewrite that file;
        // from here on it lies in the temporary directory.
        QVERIFY(ConfigFile::setConfDir(_dir.path()));
        // The system's answer, made known through the environment the platform query reads.
        qputenv("http_proxy", QByteArrayLiteral("http://sysproxy.example:3128"));
        // Both spellings are set, so the answer does not depend on which one is read.
        qputenv("HTTP_PROXY", QByteArrayLiteral("http://sysproxy.example:3128"));
        // An exception list inherited from the caller's environment could exempt the tested host
        // and turn the answer into "no proxy".
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
    }

    // Runs before each data row too, so a row that leaves the proxy untouched cannot pass on the
    // result of the row before.
    void init() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }

    void applicationProxyFromSettings_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");

        // Each entry stores the user "pu", even with needsAuth false, so the rows can show that
        // the name is applied only when authentication is on.
        const auto entries = [](int type, const QString &host, int port, bool needsAuth) {
            return QVariantMap { { QStringLiteral("Proxy/type"), type }, { QStringLiteral("Proxy/host"), host },
                { QStringLiteral("Proxy/port"), port }, { QStringLiteral("Proxy/needsAuth"), needsAuth },
                { QStringLiteral("Proxy/user"), QStringLiteral("pu") } };
        };
        // Type 0 takes host and port from the system: ignored.example and 1 are stored,
        // sysproxy.example and 3128 are expected.
        QTest::newRow("system, own host ignored")
            << entries(0, QStringLiteral("ignored.example"), 1, false) << int(QNetworkProxy::HttpProxy) << systemHost
            << int(systemPort) << QString();
        QTest::newRow("socks5") << entries(1, QStringLiteral("socks.example"), 1080, false)
                                << int(QNetworkProxy::Socks5Proxy) << QStringLiteral("socks.example") << 1080
                                << QString();
        QTest::newRow("no proxy") << entries(2, QStringLiteral("ignored.example"), 1, false)
                                  << int(QNetworkProxy::NoProxy) << QString() << 0 << QString();
        QTest::newRow("http without auth keeps the user out")
            << entries(3, QStringLiteral("http.example"), 8080, false) << int(QNetworkProxy::HttpProxy)
            << QStringLiteral("http.example") << 8080 << QString();
        QTest::newRow("http with auth") << entries(3, QStringLiteral("http.example"), 8080, true)
                                        << int(QNetworkProxy::HttpProxy) << QStringLiteral("http.example") << 8080
                                        << QStringLiteral("pu");
        // The type is still applied, but without a host the stored port 8080 is not: the result is
        // an HTTP proxy with an empty host and port 0.
        QTest::newRow("http without host")
            << entries(3, QString(), 8080, false) << int(QNetworkProxy::HttpProxy) << QString() << 0 << QString();
        // An empty map stands for a missing file. The type then defaults to 0, so the result
        // equals that of the system row.
        QTest::newRow("no settings file")
            << QVariantMap() << int(QNetworkProxy::HttpProxy) << systemHost << int(systemPort) << QString();
    }

    void applicationProxyFromSettings()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        if (settings.isEmpty()) {
            QFile::remove(settingsFile());
            QVERIFY(!ConfigFile().exists());
        } else {
            writeSettings(settings);
        }

        ClientProxy().setupQtProxyFromConfig();
        const auto proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(int(proxy.type()), type);
        QCOMPARE(proxy.hostName(), host);
        QCOMPARE(int(proxy.port()), port);
        QCOMPARE(proxy.user(), user);
        // The system's proxy is looked up and set as a fixed application proxy; Qt's own switch
        // for following the system configuration stays off.
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        // A missing type counts as 0 here, which makes the row without a file a system default as
        // well.
        QCOMPARE(ClientProxy::isUsingSystemDefault(), settings.value(QStringLiteral("Proxy/type"), 0).toInt() == 0);
    }

    void unusedTypeChangesNothing()
    {
        writeSettings({ { QStringLiteral("Proxy/type"), 4 }, { QStringLiteral("Proxy/host"), QStringLiteral("h") } });
        // Differs from the NoProxy that init() sets, so both a reset and a newly applied proxy
        // would show. The stored type 4 lies outside the 0 to 3 used in the table above.
        const QNetworkProxy before(QNetworkProxy::HttpProxy, QStringLiteral("before.example"), 1);
        QNetworkProxy::setApplicationProxy(before);
        ClientProxy().setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy(), before);
    }

    void legacySettingsAreCopiedAndCleanedUp()
    {
        QFile::remove(settingsFile());
        const auto legacyFile = _dir.filePath(QStringLiteral("legacy.cfg"));
        {
            // The inner scope ends this object and so writes the file before a second one opens
            // it.
            QSettings legacy(legacyFile, QSettings::IniFormat);
            legacy.setValue(QStringLiteral("Proxy/host"), QStringLiteral("old.example"));
        }
        QSettings withoutType(legacyFile, QSettings::IniFormat);
        // The old file holds a host but no type yet. A missing type means there is nothing to take
        // over, so the host must not be copied either.
        ClientProxy().saveProxyConfigurationFromSettings(withoutType);
        QCOMPARE(ConfigFile().proxyHostName(), QString());

        withoutType.setValue(QStringLiteral("Proxy/type"), 3);
        withoutType.setValue(QStringLiteral("Proxy/port"), 8080);
        withoutType.setValue(QStringLiteral("Proxy/user"), QStringLiteral("pu"));
        // With a type present the same call copies everything, including the host that was skipped
        // the first time.
        ClientProxy().saveProxyConfigurationFromSettings(withoutType);
        ConfigFile cfg;
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("old.example"));
        QCOMPARE(cfg.proxyPort(), 8080);
        QCOMPARE(cfg.proxyUser(), QStringLiteral("pu"));

        ClientProxy().cleanupGlobalNetworkConfiguration();
        QSettings after(settingsFile(), QSettings::IniFormat);
        // Also covers the password and authentication keys, which this test never set: after the
        // clean-up none of the six may exist.
        for (const auto key : { ClientProxy::proxyTypeC, ClientProxy::proxyHostC, ClientProxy::proxyPortC,
                 ClientProxy::proxyUserC, ClientProxy::proxyPassC, ClientProxy::proxyNeedsAuthC }) {
            // The key serves as the failure message, so a failing run names the one that was left
            // behind.
            QVERIFY2(!after.contains(QLatin1String(key)), key);
        }
    }

    void printableProxy_data()
    {
        QTest::addColumn<QNetworkProxy>("proxy");
        QTest::addColumn<QString>("expected");
        // Host and port are printed even when unset, which leaves an empty host and a 0 behind the
        // scheme.
        QTest::newRow("none") << QNetworkProxy(QNetworkProxy::NoProxy) << QStringLiteral("NoProxy://:0");
        QTest::newRow("http") << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 8080)
                              << QStringLiteral("HttpProxy://h:8080");
        QTest::newRow("default") << QNetworkProxy(QNetworkProxy::DefaultProxy, QStringLiteral("d"), 1)
                                 << QStringLiteral("DefaultProxy://d:1");
        QTest::newRow("ftp caching") << QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("f"), 21)
                                     << QStringLiteral("FtpCachingProxy://f:21");
    }

    void printableProxy()
    {
        QFETCH(QNetworkProxy, proxy);
        QFETCH(QString, expected);
        QCOMPARE(ClientProxy::printQNetworkProxy(proxy), expected);
    }

    void systemProxyLookupAnswersOnTheReceiversThread()
    {
        ProxyReceiver receiver;
        QSignalSpy got(&receiver, &ProxyReceiver::got);
        // The slot is found by its text at run time, so a mismatch would not stop the build.
        // SLOT() takes the normalised form, without the const reference of the declaration.
        ClientProxy::lookupSystemProxyAsync(
            QUrl(QStringLiteral("http://cloud.example.com/")), &receiver, SLOT(slotProxy(QNetworkProxy)));
        // wait() counts only signals that arrive after it begins, so it would fail if the answer
        // came within the lookup call itself; the answer has to come through this thread's event
        // loop.
        QVERIFY(got.wait(20000));
        QCOMPARE(receiver.received.size(), 1);
        QCOMPARE(receiver.received.first().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(receiver.received.first().hostName(), systemHost);

        // Without any configuration the answer is "no proxy".
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        ClientProxy::lookupSystemProxyAsync(
            QUrl(QStringLiteral("http://cloud.example.com/")), &receiver, SLOT(slotProxy(QNetworkProxy)));
        QVERIFY(got.wait(20000));
        // The list still holds the first answer, so the second one is read from the end.
        QCOMPARE(receiver.received.last().type(), QNetworkProxy::NoProxy);
        // Restores what initTestCase set, since the variables apply to the whole process.
        qputenv("http_proxy", QByteArrayLiteral("http://sysproxy.example:3128"));
        qputenv("HTTP_PROXY", QByteArrayLiteral("http://sysproxy.example:3128"));
    }
};

QTEST_GUILESS_MAIN(TestClientProxy)
#include "testclientproxy.moc"
