#include "brelmonttheme.h"
#include "configfile.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// The unbranded base behaviour, for what the branded subclass overrides.
class PlainTheme : public Theme
{
};

const auto parseFailure = QStringLiteral("Parsing array of server urls from APPLICATION_SERVER_URL failed:");

// Records every message text while it lives and passes it on to the test's handler.
class MessageRecorder
{
public:
    MessageRecorder() { _previous = qInstallMessageHandler(&MessageRecorder::record); }
    ~MessageRecorder() { qInstallMessageHandler(_previous); }
    static QStringList messages;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        messages.append(message);
        _previous(type, context, message);
    }
    static inline QtMessageHandler _previous = nullptr;
};
QStringList MessageRecorder::messages;
QLoggingCategory::CategoryFilter previousFilter = nullptr;
} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("xdg")).toLocal8Bit());
        ConfigFile::setSystemConfigRoot(_dir.filePath(QStringLiteral("etc")));
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("conf"))));
        // The address parser reports in the default category at debug level, which the test
        // environment's rules switch off.
        previousFilter = QLoggingCategory::installFilter([](QLoggingCategory *category) {
            if (previousFilter) {
                previousFilter(category);
            }
            if (qstrcmp(category->categoryName(), "default") == 0) {
                category->setEnabled(QtDebugMsg, true);
            }
        });
    }

    void isOneObjectForTheProcess()
    {
        auto *theme = Theme::instance();
        QVERIFY(theme);
        QCOMPARE(theme->metaObject()->className(), "Quarn::BrelmontTheme");
        theme->setSystrayUseMonoIcons(true);
        QCOMPARE(Theme::instance(), theme);
        QVERIFY(Theme::instance()->systrayUseMonoIcons());
        theme->setSystrayUseMonoIcons(false);
    }

    void identity()
    {
        const auto *theme = Theme::instance();
        QCOMPARE(theme->appName(), QStringLiteral("Vorlan"));
        QCOMPARE(theme->appNameGUI(), QStringLiteral("Vorlan"));
        QCOMPARE(theme->defaultClientFolder(), theme->appName());
        QCOMPARE(theme->configFileName(), QStringLiteral("vorlan.cfg"));
        QCOMPARE(theme->version(), QStringLiteral("34.0.4 (build 20261005)"));
        QVERIFY(theme->versionSuffix().isEmpty());
        QVERIFY(theme->isBranded());
        QCOMPARE(theme->about(), QStringLiteral("Vorlan Desktop Client Version 34.0.4"));
        QVERIFY(!theme->wizardUrlHint().isEmpty());
        QVERIFY(PlainTheme().wizardUrlHint().isEmpty());

        // Exactly one slash before the page, whichever way the documentation address ends.
        QVERIFY(!theme->helpUrl().isEmpty());
        QVERIFY(theme->conflictHelpUrl().endsWith(QStringLiteral("conflicts.html")));
        QVERIFY(theme->conflictHelpUrl().startsWith(theme->helpUrl()));
        QVERIFY(!theme->conflictHelpUrl().contains(QStringLiteral("//conflicts")));
    }

    void brandedUnlessNamedExactlyAsTheMaker_data()
    {
        QTest::addColumn<QString>("guiName");
        QTest::addColumn<bool>("branded");

        QTest::newRow("maker's name") << QStringLiteral("Brelmont") << false;
        QTest::newRow("lower case") << QStringLiteral("brelmont") << true;
        QTest::newRow("other") << QStringLiteral("Acme Sync") << true;
    }

    void brandedUnlessNamedExactlyAsTheMaker()
    {
        QFETCH(QString, guiName);
        QFETCH(bool, branded);

        Theme::setAppNameGUIOverride(guiName);
        const auto branding = Theme::instance()->isBranded();
        const auto name = Theme::instance()->appNameGUI();
        Theme::setAppNameGUIOverride(QString());
        QCOMPARE(branding, branded);
        QCOMPARE(name, guiName);
        QVERIFY(Theme::instance()->isBranded());
    }

    void overrideServerUrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<bool>("parseMessage");

        QTest::newRow("quoted") << QStringLiteral("\"https://a.example\"") << QStringLiteral("https://a.example")
                                << false << true;
        QTest::newRow("leading quote only")
            << QStringLiteral("\"https://b.example") << QStringLiteral("https://b.example") << false << true;
        QTest::newRow("trailing quote only")
            << QStringLiteral("https://c.example\"") << QStringLiteral("https://c.example") << false << true;
        QTest::newRow("two addresses") << QStringLiteral("[\"https://a.example\",\"https://b.example\"]")
                                       << QStringLiteral("[\"https://a.example\",\"https://b.example\"]") << true
                                       << false;
        QTest::newRow("empty array") << QStringLiteral("[]") << QStringLiteral("[]") << false << false;
        QTest::newRow("json object") << QStringLiteral("{\"url\":\"https://a.example\"}")
                                     << QStringLiteral("{\"url\":\"https://a.example\"}") << false << false;
    }

    void overrideServerUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        QFETCH(bool, multiple);
        QFETCH(bool, parseMessage);

        auto *theme = Theme::instance();
        theme->setOverrideServerUrl(QStringLiteral("[\"https://reset.example\"]"));
        QSignalSpy changed(theme, &Theme::overrideServerUrlChanged);
        MessageRecorder::messages.clear();
        {
            const MessageRecorder recorder;
            theme->setOverrideServerUrl(input);
        }
        QCOMPARE(MessageRecorder::messages.filter(parseFailure).size(), parseMessage ? 1 : 0);
        QCOMPARE(theme->overrideServerUrl(), stored);
        QCOMPARE(theme->multipleOverrideServers(), multiple);
        QCOMPARE(changed.count(), 1);

        // The same address again, with or without its quotes, changes nothing.
        theme->setOverrideServerUrl(stored);
        theme->setOverrideServerUrl(input);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(theme->property("overrideServerUrl").toString(), stored);
    }

    void flagsNotifyOnlyOnChange_data()
    {
        QTest::addColumn<QString>("property");

        QTest::newRow("force override") << QStringLiteral("forceOverrideServerUrl");
        QTest::newRow("virtual files") << QStringLiteral("isVfsEnabled");
        QTest::newRow("login flow") << QStringLiteral("startLoginFlowAutomatically");
    }

    void flagsNotifyOnlyOnChange()
    {
        QFETCH(QString, property);

        auto *theme = Theme::instance();
        const auto metaProperty
            = theme->metaObject()->property(theme->metaObject()->indexOfProperty(property.toLatin1().constData()));
        QVERIFY(metaProperty.isValid());
        QVERIFY(metaProperty.hasNotifySignal());
        QSignalSpy changed(theme, metaProperty.notifySignal());
        QVERIFY(!metaProperty.read(theme).toBool());

        QVERIFY(metaProperty.write(theme, false));
        QCOMPARE(changed.count(), 0);
        QVERIFY(metaProperty.write(theme, true));
        QVERIFY(metaProperty.read(theme).toBool());
        QVERIFY(metaProperty.write(theme, true));
        QCOMPARE(changed.count(), 1);
        QVERIFY(metaProperty.write(theme, false));
        QCOMPARE(changed.count(), 2);
    }

    void monoIconsAlwaysNotify()
    {
        auto *theme = Theme::instance();
        QVERIFY(!theme->systrayUseMonoIcons());
        QSignalSpy changed(theme, &Theme::systrayUseMonoIconsChanged);
        theme->setSystrayUseMonoIcons(false);
        theme->setSystrayUseMonoIcons(true);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toBool(), false);
        QCOMPARE(changed.at(1).at(0).toBool(), true);
        theme->setSystrayUseMonoIcons(false);
    }

    void aboutTexts()
    {
        const auto *theme = Theme::instance();
        const QRegularExpression revision(QStringLiteral(
            "^<p><small>Built from Git revision <a href=\"https?://[^\"]+/([0-9a-f]{40})\">([0-9a-f]{6})</a> "
            "on [A-Z][a-z]{2} [ 0-9]\\d \\d{4}, \\d\\d:\\d\\d:\\d\\d using Qt ([^,]+), (.*)</small></p>$"));
        const auto match = revision.match(theme->gitSHA1());
        QVERIFY2(match.hasMatch(), qPrintable(theme->gitSHA1()));
        QCOMPARE(match.captured(2), match.captured(1).left(6));
        QCOMPARE(match.captured(3), QString::fromLatin1(qVersion()));

        QCOMPARE(theme->aboutDetails(),
            theme->about() + QStringLiteral("<p>This release was supplied by Vorlan.</p>") + theme->gitSHA1());
        QVERIFY(
            theme->aboutInfo().startsWith(theme->about() + QStringLiteral("<p><small>Using virtual files plugin: ")));
        QVERIFY(theme->aboutInfo().endsWith(
            QStringLiteral("<br>") + QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion()));
    }

    // The console program has no platform plug-in, so its output has five lines.
    void versionSwitchOutputWithoutPlatformPlugin()
    {
        const auto output = Theme::instance()->versionSwitchOutput();
        QVERIFY(output.endsWith(QLatin1Char('\n')));
        const auto lines = output.chopped(1).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QStringLiteral("Vorlan version 34.0.4 (build 20261005)"));
        QVERIFY(QRegularExpression(QStringLiteral("^Git revision [0-9a-f]{40}$")).match(lines[1]).hasMatch());
        QCOMPARE(lines[2],
            QStringLiteral("Using Qt %1, built against Qt %2")
                .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        QVERIFY(lines[3].startsWith(QStringLiteral("Using '")));
        QVERIFY(lines[4].startsWith(QStringLiteral("Running on ")));
        QVERIFY(lines[4].endsWith(QStringLiteral(", ") + QSysInfo::currentCpuArchitecture()));
    }

    void buildSwitchesAndLimits()
    {
        const auto *theme = Theme::instance();
        QCOMPARE(theme->newBigFolderSizeLimit(), qint64(500));
        QCOMPARE(theme->defaultServerFolder(), QStringLiteral("/"));
        QCOMPARE(theme->quotaBaseFolder(), QStringLiteral("/"));
        QVERIFY(theme->multiAccount());
        QVERIFY(!theme->singleSyncFolder());
        QVERIFY(theme->linkSharing());
        QVERIFY(theme->userGroupSharing());
        QVERIFY(!theme->enforceVirtualFilesSyncFolder());
        QVERIFY(!theme->forceSystemNetworkProxy());
        QVERIFY(theme->forceConfigAuthType().isEmpty());
        QCOMPARE(theme->userIDType(), Theme::UserIDUserName);
    }

    // No virtual-file plug-in can be loaded here, so only the experimental switch offers the option.
    void virtualFilesOptionFollowsExperimentalSwitch()
    {
        ConfigFile cfg;
        QVERIFY(!Theme::instance()->showVirtualFilesOption());
        QSettings(cfg.configFile(), QSettings::IniFormat).setValue(QStringLiteral("showExperimentalOptions"), true);
        QVERIFY(cfg.showExperimentalOptions());
        QVERIFY(Theme::instance()->showVirtualFilesOption());
    }
};

QTEST_GUILESS_MAIN(TestTheme)
#include "testtheme.moc"
