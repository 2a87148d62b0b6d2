/*
 * Checks a settings class against real ini files, by writing them, reading values through its
 * accessors and comparing results, log messages and the raw text left on disk. Everything happens
 * below one temporary folder: initTestCase() points the class's system, user and custom locations
 * there before anything else runs, and cleanup() removes ini files and process-wide overrides
 * after each row. Table tests get their rows from the matching _data slot, and many rows name an
 * accessor by string, which getters() maps to a callable whose result is compared as text. Slots
 * run in declaration order within one process, so static state outlives a single test; the
 * migration phase in particular stays raised for the tests that follow it.
 */
#include "configfile.h"
#include "excludedfiles.h"
#include "theme.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace Quarn;
using namespace std::chrono_literals;

namespace {
using Getter = std::function<QString(const ConfigFile &)>;

// Turns a flag into the text used in the "expected" columns. A plain integer would also convert to
// bool and end up here, giving "true" for 300, so accessors that return numbers go through
// QString::number instead.
QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Durations in coarser units convert implicitly to milliseconds, so the expected text is in
// milliseconds whatever unit the accessor returns: two hours read as "7200000".
QString text(std::chrono::milliseconds value)
{
    return QString::number(value.count());
}

// Every accessor a row of a table may name.
const QHash<QString, Getter> &getters()
{
    // Built on the first call and shared by reference afterwards. Looking up a name that has no
    // entry with value() gives an empty std::function, and calling that throws
    // std::bad_function_call, so a new accessor needs its entry here before a row can use it.
    static const QHash<QString, Getter> table {
        { QStringLiteral("chunkSize"), [](const ConfigFile &c) { return QString::number(c.chunkSize()); } },
        { QStringLiteral("maxChunkSize"), [](const ConfigFile &c) { return QString::number(c.maxChunkSize()); } },
        { QStringLiteral("minChunkSize"), [](const ConfigFile &c) { return QString::number(c.minChunkSize()); } },
        { QStringLiteral("targetChunkUploadDuration"),
            [](const ConfigFile &c) { return text(c.targetChunkUploadDuration()); } },
        { QStringLiteral("timeout"), [](const ConfigFile &c) { return QString::number(c.timeout()); } },
        { QStringLiteral("remotePollInterval"), [](const ConfigFile &c) { return text(c.remotePollInterval()); } },
        { QStringLiteral("remotePollInterval(other)"),
            [](const ConfigFile &c) { return text(c.remotePollInterval(QStringLiteral("other"))); } },
        { QStringLiteral("forceSyncInterval"), [](const ConfigFile &c) { return text(c.forceSyncInterval()); } },
        { QStringLiteral("fullLocalDiscoveryInterval"),
            [](const ConfigFile &c) { return text(c.fullLocalDiscoveryInterval()); } },
        { QStringLiteral("deleteFilesThreshold"),
            [](const ConfigFile &c) { return QString::number(c.deleteFilesThreshold()); } },
        { QStringLiteral("promptDeleteFiles"), [](const ConfigFile &c) { return text(c.promptDeleteFiles()); } },
        { QStringLiteral("moveToTrash"), [](const ConfigFile &c) { return text(c.moveToTrash()); } },
        { QStringLiteral("isVfsEnabled"), [](const ConfigFile &c) { return text(c.isVfsEnabled()); } },
        { QStringLiteral("newBigFolderSizeLimit"),
            [](const ConfigFile &c) {
                // The accessor returns a pair of switch and number. Both go into one string, so
                // {true, 500} becomes "true 500" and a row can pin the two halves together.
                const auto limit = c.newBigFolderSizeLimit();
                return text(limit.first) + QLatin1Char(' ') + QString::number(limit.second);
            } },
        { QStringLiteral("notifyExistingFoldersOverLimit"),
            [](const ConfigFile &c) { return text(c.notifyExistingFoldersOverLimit()); } },
        { QStringLiteral("stopSyncingExistingFoldersOverLimit"),
            [](const ConfigFile &c) { return text(c.stopSyncingExistingFoldersOverLimit()); } },
        { QStringLiteral("confirmExternalStorage"),
            [](const ConfigFile &c) { return text(c.confirmExternalStorage()); } },
        { QStringLiteral("overrideServerUrl"), [](const ConfigFile &c) { return c.overrideServerUrl(); } },
        { QStringLiteral("macFileProviderModeEnabledIsSet"),
            [](const ConfigFile &c) { return text(c.macFileProviderModeEnabledIsSet()); } },
        { QStringLiteral("language"), [](const ConfigFile &c) { return c.language(); } },
        { QStringLiteral("lastSelectedAccount"),
            [](const ConfigFile &c) { return QString::number(c.lastSelectedAccount()); } },
        { QStringLiteral("monoIcons"), [](const ConfigFile &c) { return text(c.monoIcons()); } },
        { QStringLiteral("launchOnSystemStartup"),
            [](const ConfigFile &c) { return text(c.launchOnSystemStartup()); } },
        { QStringLiteral("showInExplorerNavigationPane"),
            [](const ConfigFile &c) { return text(c.showInExplorerNavigationPane()); } },
        { QStringLiteral("optionalServerNotifications"),
            [](const ConfigFile &c) { return text(c.optionalServerNotifications()); } },
        { QStringLiteral("showCallNotifications"),
            [](const ConfigFile &c) { return text(c.showCallNotifications()); } },
        { QStringLiteral("showChatNotifications"),
            [](const ConfigFile &c) { return text(c.showChatNotifications()); } },
        { QStringLiteral("showQuotaWarningNotifications"),
            [](const ConfigFile &c) { return text(c.showQuotaWarningNotifications()); } },
        { QStringLiteral("notificationRefreshInterval"),
            [](const ConfigFile &c) { return text(c.notificationRefreshInterval()); } },
        { QStringLiteral("showExperimentalOptions"),
            [](const ConfigFile &c) { return text(c.showExperimentalOptions()); } },
        { QStringLiteral("showMainDialogAsNormalWindow"),
            [](const ConfigFile &c) { return text(c.showMainDialogAsNormalWindow()); } },
        { QStringLiteral("logDir"), [](const ConfigFile &c) { return c.logDir(); } },
        { QStringLiteral("logDebug"), [](const ConfigFile &c) { return text(c.logDebug()); } },
        { QStringLiteral("logExpire"), [](const ConfigFile &c) { return QString::number(c.logExpire()); } },
        { QStringLiteral("logFlush"), [](const ConfigFile &c) { return text(c.logFlush()); } },
        { QStringLiteral("automaticLogDir"), [](const ConfigFile &c) { return text(c.automaticLogDir()); } },
        { QStringLiteral("autoUpdateCheck"), [](const ConfigFile &c) { return text(c.autoUpdateCheck()); } },
        { QStringLiteral("skipUpdateCheck"), [](const ConfigFile &c) { return text(c.skipUpdateCheck()); } },
        { QStringLiteral("updateCheckInterval"), [](const ConfigFile &c) { return text(c.updateCheckInterval()); } },
        { QStringLiteral("serverHasValidSubscription"),
            [](const ConfigFile &c) { return text(c.serverHasValidSubscription()); } },
        { QStringLiteral("desktopEnterpriseChannel"),
            [](const ConfigFile &c) { return c.desktopEnterpriseChannel(); } },
    };
    return table;
}

// Replaces the file's content and makes its parent folders first, so callers can name paths in
// folders that do not exist yet. Success means that as many bytes were written as the string has
// UTF-16 units, which holds for ASCII text; keep the texts passed here to ASCII.
bool writeText(const QString &path, const QString &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content.toUtf8()) == content.size();
}

// Returns an empty string both for an empty file and for one that can't be opened. Callers that
// must tell these apart check QFile::exists() themselves, while the exclude list test relies on an
// absent list comparing equal to an empty string.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

// Fixture shared by all tests. Qt Test calls initTestCase() once, then for each row the test slot
// followed by cleanup(), so a test may count on there being no settings file, defaults or policies
// at its start, but not on process-wide state that cleanup() does not reset.
class TestConfigFile : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The custom configuration folder that is active during the tests. The tests that switch away
    // from it must switch back, because settingsFile() and cleanup() look here.
    QString _confDir;
    // Stands in for the system-wide configuration root; it holds the system defaults, the machine
    // policy and the system exclude list.
    QString _etc;
    // Stands in for the user's own configuration root; the user policy is read from here even
    // while a custom folder is set.
    QString _xdg;

    // System defaults lie in a folder per application. The tests use "vorlan" for the client
    // itself and "brelmont" for the unbranded client whose values count during a migration.
    QString systemDefaults(const QString &app = QStringLiteral("vorlan")) const
    {
        return _etc + QLatin1Char('/') + app + QStringLiteral("/defaults.ini");
    }
    // The machine policy sits next to the system defaults in a lower-case folder, while the user
    // policy below sits in a folder spelt "Vorlan". On a case-sensitive file system the spelling
    // matters, and initTestCase() compares both paths with what the settings class reports.
    QString machinePolicy() const { return _etc + QStringLiteral("/vorlan/policy.ini"); }
    QString userPolicy() const { return _xdg + QStringLiteral("/Vorlan/policy.ini"); }
    QString settingsFile() const { return _confDir + QStringLiteral("/vorlan.cfg"); }

    // A fresh file per row. The settings class caches parsed files per process and trusts size and time
    // stamp, so it is shown the empty state before the new text lands.
    void storeAll(const QString &path, const QString &iniText)
    {
        // QVERIFY returns from the function it stands in, so a failure in here ends this helper
        // but not the calling test, which carries on and is still reported as failed.
        QFile::remove(path);
        QVERIFY(!QSettings(path, QSettings::IniFormat).contains(QStringLiteral("anything")));
        // An empty text leaves the file absent instead of creating an empty one. Table rows use
        // this to say that a source does not exist at all.
        if (!iniText.isEmpty()) {
            QVERIFY(writeText(path, iniText));
        }
    }

private slots:
    // The order matters: first the environment and the system root, then a look at the default
    // location, and last the custom folder, which replaces that location for the rest of the run.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _confDir = _dir.filePath(QStringLiteral("conf"));
        _etc = _dir.filePath(QStringLiteral("etc"));
        _xdg = _dir.filePath(QStringLiteral("xdg"));
        // Set before the first ConfigFile is made, so that user paths resolve inside the temporary
        // folder and the run does not depend on, or touch, the configuration of the person running
        // it.
        qputenv("XDG_CONFIG_HOME", _xdg.toLocal8Bit());
        // Static, so it holds for all ConfigFile objects made later. The paths built by
        // systemDefaults() and machinePolicy() are correct only after this call.
        ConfigFile::setSystemConfigRoot(_etc);

        // Without a custom folder the settings live in the user's configuration folder.
        QCOMPARE(ConfigFile().configPath(), _xdg + QStringLiteral("/Vorlan/"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Vorlan"));
        // Qt starts out with NativeFormat as the default format, so this shows that code run up to
        // here has switched it. QSettings objects made without an explicit format depend on that.
        QCOMPARE(QSettings::defaultFormat(), QSettings::IniFormat);

        // Has to be announced before the call that logs it. ignoreMessage() is also a check: a
        // test fails if the announced message does not turn up.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("Using custom config dir ") + _confDir));
        // The folder does not exist yet at this point; setConfDir() makes it.
        QVERIFY(ConfigFile::setConfDir(_confDir));
        QCOMPARE(ConfigFile().configPath(), _confDir + QLatin1Char('/'));
        QCOMPARE(ConfigFile().configFile(), settingsFile());
        // The tests below write their files to the paths from the helpers above. If these
        // disagreed with the class, the files would go unread and rows expecting a default would
        // pass for the wrong reason.
        QCOMPARE(ConfigFile::systemSourcePath(ConfigFile::SystemSource::SystemDefaults), systemDefaults());
        QCOMPARE(ConfigFile::systemSourcePath(ConfigFile::SystemSource::MachinePolicy), machinePolicy());
        QCOMPARE(ConfigFile::systemSourcePath(ConfigFile::SystemSource::UserPolicy), userPolicy());
    }

    // Runs after failed rows too, so one failure doesn't leak files into the next row. Results of
    // QFile::remove() are ignored because a row usually creates just some of these files.
    void cleanup()
    {
        for (const auto &path : { settingsFile(), systemDefaults(), systemDefaults(QStringLiteral("brelmont")),
                 machinePolicy(), userPolicy() }) {
            QFile::remove(path);
        }
        // Holds the legacy and working directory lists of the exclude tests. The system exclude
        // list lies elsewhere and is not removed here; the test that writes it takes it away
        // itself.
        QDir(_dir.filePath(QStringLiteral("lists"))).removeRecursively();
        for (const auto &name : { QStringLiteral("sync-exclude.lst"), QStringLiteral("exclude.lst") }) {
            QFile::remove(_confDir + QLatin1Char('/') + name);
        }
        // Both values are static and would carry over into the next row. The "branded" rows in
        // particular set no name and depend on the override of an earlier unbranded row being
        // gone.
        Theme::setAppNameGUIOverride(QString());
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
    }

    // Paths are relative to a temporary folder that the test makes for each row, in which "file"
    // is a regular file and "existing" a folder.
    void setConfDir_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("empty") << QString() << false;
        QTest::newRow("regular file") << QStringLiteral("file") << false;
        QTest::newRow("missing folders are made") << QStringLiteral("new/deeper") << true;
        QTest::newRow("existing folder") << QStringLiteral("existing") << true;
    }

    void setConfDir()
    {
        QFETCH(QString, path);
        QFETCH(bool, accepted);

        QTemporaryDir dir;
        QVERIFY(writeText(dir.filePath(QStringLiteral("file")), QStringLiteral("x")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("existing")));
        // An empty path has to stay empty. Joined to the temporary folder it would name that
        // folder itself, which exists and would be accepted.
        const auto absolute = path.isEmpty() ? QString() : dir.filePath(path);

        QCOMPARE(ConfigFile::setConfDir(absolute), accepted);
        // Whatever happened, go back to the fixture's folder; a refused path must not have replaced it.
        const auto current = ConfigFile().configPath();
        // `current` is read before this call because the call replaces it. The reset comes ahead
        // of the checks below because a failing check returns at once and deletes `dir`, which
        // would leave the class pointing to a folder that is gone.
        QVERIFY(ConfigFile::setConfDir(_confDir));
        if (accepted) {
            QVERIFY(QFileInfo(absolute).isDir());
            // The folder was passed without a trailing slash; configPath() adds one, and callers
            // append file names on that assumption.
            QCOMPARE(current, absolute + QLatin1Char('/'));
        } else {
            QCOMPARE(current, _confDir + QLatin1Char('/'));
        }
    }

    // Pins the exact text on disk, so a renamed key or a value that moves to another section shows
    // up here even when setter and getter still agree with each other.
    void writesPlainIniText()
    {
        ConfigFile cfg;
        QVERIFY(!cfg.exists());
        cfg.setClientVersionString(QStringLiteral("3.1.0"));
        cfg.setLanguage(QStringLiteral("de"));
        cfg.setMoveToTrash(true);
        // One call writes two keys, the number and the switch useNewBigFolderSizeLimit.
        cfg.setNewBigFolderSizeLimit(true, 300);
        cfg.setRemotePollInterval(10000ms);
        cfg.setRemotePollInterval(15000ms, QStringLiteral("other"));
        // An empty group stands for the default connection, so the value lands in the section
        // [Vorlan] beside the poll interval that was set without naming a connection.
        cfg.storeData(QString(), QStringLiteral("http_user"), QStringLiteral("anna"));
        cfg.setLogExpire(48);
        // Channel names are compared with their case. "Enterprise" is not a known channel, and the
        // text "invalid" is stored in its place, as the expected file shows.
        cfg.setDesktopEnterpriseChannel(QStringLiteral("Enterprise"));
        QVERIFY(cfg.exists());

        // The file is read directly and not through QSettings, so the setters must have brought
        // their values to disk by now. Top-level keys appear under [General], which is how the ini
        // format of QSettings spells keys without a group.
        QCOMPARE(readText(settingsFile()),
            QStringLiteral("[General]\n"
                           "clientVersion=3.1.0\n"
                           "desktopEnterpriseChannel=invalid\n"
                           "language=de\n"
                           "logExpire=48\n"
                           "moveToTrash=true\n"
                           "newBigFolderSizeLimit=300\n"
                           "useNewBigFolderSizeLimit=true\n"
                           "\n"
                           "[Vorlan]\n"
                           "http_user=anna\n"
                           "remotePollInterval=10000\n"
                           "\n"
                           "[other]\n"
                           "remotePollInterval=15000\n"));

        // The generic group operations read the same sections back.
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("http_user")).toString(), QStringLiteral("anna"));
        QVERIFY(cfg.dataExists(QStringLiteral("Vorlan"), QStringLiteral("remotePollInterval")));
        // "language" is stored at the top level, while an empty group means [Vorlan]; the two are
        // different places, so the key is not found.
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("language")));
        // http_user exists in [Vorlan] but not in [other]. There is no fallback between
        // connections, and an absent key gives an invalid QVariant.
        QVERIFY(!cfg.retrieveData(QStringLiteral("other"), QStringLiteral("http_user")).isValid());
        // Takes away this one key. The poll interval in the same section must survive, which is
        // checked two lines further down.
        cfg.removeData(QString(), QStringLiteral("http_user"));
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("http_user")));
        QCOMPARE(cfg.remotePollInterval(), 10000ms);
        QCOMPARE(cfg.remotePollInterval(QStringLiteral("other")), 15000ms);

        // The settings object comes with its group already entered, so keys used on it are
        // relative to "Accounts" in the same file that ConfigFile uses.
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        QCOMPARE(settings->fileName(), settingsFile());
        QCOMPARE(settings->group(), QStringLiteral("Accounts"));
        QCOMPARE(settings->format(), QSettings::IniFormat);
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QString>("expected");

        // Durations are in milliseconds, for example 36000000 for ten hours, and 104857600 is 100
        // × 1024 × 1024. The doubled slash in the expected logDir is part of the current result:
        // configPath() ends in a slash and another one follows. Changing a default means changing
        // its row here.
        const QList<QPair<QString, QString>> rows {
            { QStringLiteral("chunkSize"), QStringLiteral("104857600") },
            { QStringLiteral("maxChunkSize"), QStringLiteral("104857600") },
            { QStringLiteral("minChunkSize"), QStringLiteral("5242880") },
            { QStringLiteral("targetChunkUploadDuration"), QStringLiteral("60000") },
            { QStringLiteral("timeout"), QStringLiteral("300") },
            { QStringLiteral("remotePollInterval"), QStringLiteral("30000") },
            { QStringLiteral("forceSyncInterval"), QStringLiteral("7200000") },
            { QStringLiteral("fullLocalDiscoveryInterval"), QStringLiteral("3600000") },
            { QStringLiteral("deleteFilesThreshold"), QStringLiteral("100") },
            { QStringLiteral("promptDeleteFiles"), QStringLiteral("false") },
            { QStringLiteral("moveToTrash"), QStringLiteral("false") },
            { QStringLiteral("isVfsEnabled"), QStringLiteral("false") },
            { QStringLiteral("newBigFolderSizeLimit"), QStringLiteral("true 500") },
            { QStringLiteral("notifyExistingFoldersOverLimit"), QStringLiteral("false") },
            { QStringLiteral("stopSyncingExistingFoldersOverLimit"), QStringLiteral("false") },
            { QStringLiteral("confirmExternalStorage"), QStringLiteral("true") },
            { QStringLiteral("overrideServerUrl"), QString() },
            { QStringLiteral("macFileProviderModeEnabledIsSet"), QStringLiteral("false") },
            { QStringLiteral("language"), QString() },
            { QStringLiteral("lastSelectedAccount"), QStringLiteral("0") },
            { QStringLiteral("monoIcons"), QStringLiteral("false") },
            { QStringLiteral("launchOnSystemStartup"), QStringLiteral("true") },
            // Only Windows 10 and later have the navigation pane.
            { QStringLiteral("showInExplorerNavigationPane"), QStringLiteral("false") },
            { QStringLiteral("optionalServerNotifications"), QStringLiteral("true") },
            { QStringLiteral("showCallNotifications"), QStringLiteral("true") },
            { QStringLiteral("showChatNotifications"), QStringLiteral("true") },
            { QStringLiteral("showQuotaWarningNotifications"), QStringLiteral("true") },
            { QStringLiteral("notificationRefreshInterval"), QStringLiteral("60000") },
            { QStringLiteral("showExperimentalOptions"), QStringLiteral("false") },
            { QStringLiteral("showMainDialogAsNormalWindow"), QStringLiteral("false") },
            { QStringLiteral("logDir"), _confDir + QStringLiteral("//logs") },
            { QStringLiteral("logDebug"), QStringLiteral("false") },
            { QStringLiteral("logExpire"), QStringLiteral("24") },
            { QStringLiteral("logFlush"), QStringLiteral("false") },
            { QStringLiteral("automaticLogDir"), QStringLiteral("false") },
            { QStringLiteral("autoUpdateCheck"), QStringLiteral("true") },
            { QStringLiteral("skipUpdateCheck"), QStringLiteral("false") },
            { QStringLiteral("updateCheckInterval"), QStringLiteral("36000000") },
            { QStringLiteral("serverHasValidSubscription"), QStringLiteral("false") },
            { QStringLiteral("desktopEnterpriseChannel"), QStringLiteral("stable") },
        };
        // The accessor's name doubles as the row name, so a failing default is named in the test
        // output. newRow() copies the tag, so the temporary from qPrintable() may go away
        // afterwards.
        for (const auto &[getter, expected] : rows) {
            QTest::newRow(qPrintable(getter)) << getter << expected;
        }
    }

    void defaults()
    {
        QFETCH(QString, getter);
        QFETCH(QString, expected);

        // The pattern matches any warning with text in it. Reading a setting that was never stored
        // must be silent, so a default that breaks its own lower bound would fail here.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QVERIFY(getters().contains(getter));
        QCOMPARE(getters().value(getter)(ConfigFile()), expected);
        // Reading must not write. updateSegment() is left out of the accessor table for good
        // reason: its first read stores a value.
        QVERIFY(!QFile::exists(settingsFile()));
    }

    // `warnings` lists the complete set of warnings a read may give; an empty list means the read
    // must be silent.
    void correctsOutOfRangeIntervals_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("warnings");

        const auto pollWarning = QStringLiteral("Remote Interval is less than 5 seconds, reverting to 30000");
        // The bound of 5000 is inclusive: 4999 is too low and 5000 passes. A value below it falls
        // back to the default of 30000, not to the bound itself.
        QTest::newRow("poll 4999") << QStringLiteral("[Vorlan]\nremotePollInterval=4999\n")
                                   << QStringLiteral("remotePollInterval") << QStringLiteral("30000")
                                   << QStringList { pollWarning };
        QTest::newRow("poll 5000") << QStringLiteral("[Vorlan]\nremotePollInterval=5000\n")
                                   << QStringLiteral("remotePollInterval") << QStringLiteral("5000") << QStringList();
        // Qt converts text that is not a number to 0, which is below the bound, so this gives the
        // same warning and the same result as a value that is too small.
        QTest::newRow("poll not a number")
            << QStringLiteral("[Vorlan]\nremotePollInterval=soon\n") << QStringLiteral("remotePollInterval")
            << QStringLiteral("30000") << QStringList { pollWarning };
        // Each connection is read from its own section. The 4000 in [Vorlan] would draw a warning
        // if it were looked at, and the empty list shows that it isn't.
        QTest::newRow("poll of another connection")
            << QStringLiteral("[Vorlan]\nremotePollInterval=4000\n[other]\nremotePollInterval=6000\n")
            << QStringLiteral("remotePollInterval(other)") << QStringLiteral("6000") << QStringList();
        // The lower bound for the forced sync is the poll interval and not a fixed number: 20000
        // is less than 30000, so it is raised to 30000.
        QTest::newRow("force below poll")
            << QStringLiteral("[Vorlan]\nforceSyncInterval=20000\nremotePollInterval=30000\n")
            << QStringLiteral("forceSyncInterval") << QStringLiteral("30000")
            << QStringList { QStringLiteral(
                   "Force sync interval is less than the remote poll interval, reverting to 30000") };
        // The poll interval is corrected before it serves as a bound. 4000 becomes 30000, and then
        // 20000 is below 30000 and is raised. Compared with the stored 4000 it would have passed
        // unchanged.
        QTest::newRow("force below corrected poll")
            << QStringLiteral("[Vorlan]\nforceSyncInterval=20000\nremotePollInterval=4000\n")
            << QStringLiteral("forceSyncInterval") << QStringLiteral("30000")
            << QStringList { pollWarning,
                   QStringLiteral("Force sync interval is less than the remote poll interval, reverting to 30000") };
        // Equal values are allowed, since the check is "less than". Both are above the poll
        // default, so 40000 can't be the result of a fallback.
        QTest::newRow("force equal to poll")
            << QStringLiteral("[Vorlan]\nforceSyncInterval=40000\nremotePollInterval=40000\n")
            << QStringLiteral("forceSyncInterval") << QStringLiteral("40000") << QStringList();
        // Here a low value is raised to the bound itself: 59999 becomes 60000. This differs from
        // the poll interval, which goes back to its default.
        QTest::newRow("notifications 59999")
            << QStringLiteral("[Vorlan]\nnotificationRefreshInterval=59999\n")
            << QStringLiteral("notificationRefreshInterval") << QStringLiteral("60000")
            << QStringList { QStringLiteral("Notification refresh interval smaller than one minute, "
                                            "setting to one minute") };
        QTest::newRow("notifications 60000")
            << QStringLiteral("[Vorlan]\nnotificationRefreshInterval=60000\n")
            << QStringLiteral("notificationRefreshInterval") << QStringLiteral("60000") << QStringList();
        // Also raised to its bound, 300000, and not to the default of 36000000.
        QTest::newRow("update check 299999")
            << QStringLiteral("[Vorlan]\nupdateCheckInterval=299999\n") << QStringLiteral("updateCheckInterval")
            << QStringLiteral("300000")
            << QStringList { QStringLiteral("Update check interval less than five minutes, resetting to 5 minutes") };
        QTest::newRow("discovery has no bound")
            << QStringLiteral("[Vorlan]\nfullLocalDiscoveryInterval=10\n")
            << QStringLiteral("fullLocalDiscoveryInterval") << QStringLiteral("10") << QStringList();
        // A chunk size of 1 is far below the default minChunkSize of 5242880 and is still returned
        // unchanged. Code that uses these accessors can't assume that the three sizes are in
        // order.
        QTest::newRow("chunk size as stored") << QStringLiteral("[General]\nchunkSize=1\n")
                                              << QStringLiteral("chunkSize") << QStringLiteral("1") << QStringList();
        // 0 keeps the chunk size fixed; a long target is not cut to 32 bits
        QTest::newRow("target 0 as stored")
            << QStringLiteral("[General]\ntargetChunkUploadDuration=0\n") << QStringLiteral("targetChunkUploadDuration")
            << QStringLiteral("0") << QStringList();
        // 4294967296 is 2 to the power of 32, so a cut to 32 bits would turn it into 0, which the
        // row above shows to be a valid setting with a different meaning.
        QTest::newRow("target beyond 32 bits as stored")
            << QStringLiteral("[General]\ntargetChunkUploadDuration=4294967296\n")
            << QStringLiteral("targetChunkUploadDuration") << QStringLiteral("4294967296") << QStringList();
    }

    void correctsOutOfRangeIntervals()
    {
        QFETCH(QString, stored);
        QFETCH(QString, getter);
        QFETCH(QString, expected);
        QFETCH(QStringList, warnings);

        storeAll(settingsFile(), stored);
        // Announced messages are matched before this rule applies, so the warnings listed in the
        // row pass and any other fails the test. Each announcement covers one message, so a getter
        // that gives the same warning twice would fail as well.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        for (const auto &warning : warnings) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        }
        QCOMPARE(getters().value(getter)(ConfigFile()), expected);
    }

    // The setter refuses a value that is too low and keeps the old one, whereas the getter
    // replaces a stored low value by the default.
    void refusesTooShortPollInterval()
    {
        ConfigFile cfg;
        cfg.setRemotePollInterval(20000ms);
        QTest::ignoreMessage(QtWarningMsg, "Remote Poll interval of 4999 is below five seconds.");
        cfg.setRemotePollInterval(4999ms);
        // Looks at the stored value and not at remotePollInterval(). If 4999 had been stored, the
        // getter would correct it to 30000 and hide where the number came from.
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("remotePollInterval")).toLongLong(), 20000);

        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        cfg.setRemotePollInterval(5000ms);
        QCOMPARE(cfg.remotePollInterval(), 5000ms);
    }

    // System default < file < machine policy < user policy, for the kinds of lookup that use them.
    void precedence_data()
    {
        // The columns go from the weakest source to the strongest, and an empty text means that
        // the file does not exist. "expected" is the text that the accessor table yields.
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QString>("systemDefault");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("machinePolicy");
        QTest::addColumn<QString>("userPolicy");
        QTest::addColumn<QString>("expected");

        const auto nbf = QStringLiteral("newBigFolderSizeLimit");
        // limit(100) gives a file with just the number in it. The switch is not set there, so it
        // keeps its default, which is why these rows expect "true" in front.
        const auto limit = [](int value) { return QStringLiteral("[General]\nnewBigFolderSizeLimit=%1\n").arg(value); };
        QTest::newRow("limit: system default")
            << nbf << limit(100) << QString() << QString() << QString() << QStringLiteral("true 100");
        QTest::newRow("limit: file over system default")
            << nbf << limit(100) << limit(1000) << QString() << QString() << QStringLiteral("true 1000");
        QTest::newRow("limit: machine policy over file")
            << nbf << limit(100) << limit(1000) << limit(200) << QString() << QStringLiteral("true 200");
        QTest::newRow("limit: user policy over machine policy")
            << nbf << limit(100) << limit(1000) << limit(200) << limit(300) << QStringLiteral("true 300");
        // A negative number changes both halves: the switch reads false although the file says
        // true, and the number is reported as 0.
        QTest::newRow("limit: negative disables")
            << nbf << QString()
            << QStringLiteral("[General]\nnewBigFolderSizeLimit=-1\nuseNewBigFolderSizeLimit=true\n") << QString()
            << QString() << QStringLiteral("false 0");
        // Switching off does not lose the number; 1000 is still reported, so it is there again
        // when the user switches the limit back on.
        QTest::newRow("limit: switched off in file")
            << nbf << QString()
            << QStringLiteral("[General]\nnewBigFolderSizeLimit=1000\nuseNewBigFolderSizeLimit=false\n") << QString()
            << QString() << QStringLiteral("false 1000");
        // Number and switch are looked up separately. The policy has no number, so 1000 still
        // comes from the file, while the switch comes from the policy.
        QTest::newRow("limit: switched on by policy")
            << nbf << QString()
            << QStringLiteral("[General]\nnewBigFolderSizeLimit=1000\nuseNewBigFolderSizeLimit=false\n") << QString()
            << QStringLiteral("[General]\nuseNewBigFolderSizeLimit=true\n") << QStringLiteral("true 1000");

        const auto trash = QStringLiteral("moveToTrash");
        QTest::newRow("trash: system default") << trash << QStringLiteral("[General]\nmoveToTrash=true\n") << QString()
                                               << QString() << QString() << QStringLiteral("true");
        // Qt reads the text "false" without regard to case, so FALSE counts as false and wins over
        // the system default.
        QTest::newRow("trash: file over system default")
            << trash << QStringLiteral("[General]\nmoveToTrash=true\n")
            << QStringLiteral("[General]\nmoveToTrash=FALSE\n") << QString() << QString() << QStringLiteral("false");
        // Both policies say true and the result is still the default. This accessor does not
        // consult policies, so a policy file can't force it.
        QTest::newRow("trash: no policy lookup")
            << trash << QString() << QString() << QStringLiteral("[General]\nmoveToTrash=true\n")
            << QStringLiteral("[General]\nmoveToTrash=true\n") << QStringLiteral("false");
        // In Qt's conversion to bool, text other than an empty string, "0" or "false" is true.
        // "yes" works because of that, and "no" would read as true too.
        QTest::newRow("trash: text other than false")
            << trash << QString() << QStringLiteral("[General]\nmoveToTrash=yes\n") << QString() << QString()
            << QStringLiteral("true");

        const auto stop = QStringLiteral("stopSyncingExistingFoldersOverLimit");
        // Without a value of its own, this setting takes the result of
        // notifyExistingFoldersOverLimit, and here that result comes from a policy.
        QTest::newRow("stop: follows notify policy")
            << stop << QString() << QString() << QStringLiteral("[General]\nnotifyExistingFoldersOverLimit=true\n")
            << QString() << QStringLiteral("true");
        // The fallback counts only when the setting itself has no value. An explicit false in the
        // file holds even though the other setting is forced to true.
        QTest::newRow("stop: own file value over notify policy")
            << stop << QString() << QStringLiteral("[General]\nstopSyncingExistingFoldersOverLimit=false\n")
            << QStringLiteral("[General]\nnotifyExistingFoldersOverLimit=true\n") << QString()
            << QStringLiteral("false");

        const auto confirm = QStringLiteral("confirmExternalStorage");
        QTest::newRow("confirm: user policy over file")
            << confirm << QString() << QStringLiteral("[General]\nconfirmExternalStorage=true\n") << QString()
            << QStringLiteral("[General]\nconfirmExternalStorage=false\n") << QStringLiteral("false");
        // The same key inside [Vorlan] of a policy file has no effect and the default of true
        // stays. Policies for this setting have to stand in [General].
        QTest::newRow("confirm: policies only at the top level")
            << confirm << QString() << QString() << QStringLiteral("[Vorlan]\nconfirmExternalStorage=false\n")
            << QString() << QStringLiteral("true");

        const auto autoCheck = QStringLiteral("autoUpdateCheck");
        // This setting exists at two levels, at the top and per connection. The rows that follow
        // settle which level is asked first.
        QTest::newRow("update check: connection value")
            << autoCheck << QString() << QStringLiteral("[Vorlan]\nautoUpdateCheck=false\n") << QString() << QString()
            << QStringLiteral("false");
        QTest::newRow("update check: system connection default")
            << autoCheck << QStringLiteral("[Vorlan]\nautoUpdateCheck=false\n") << QString() << QString() << QString()
            << QStringLiteral("false");
        QTest::newRow("update check: top level over connection")
            << autoCheck << QString()
            << QStringLiteral("[General]\nautoUpdateCheck=false\n[Vorlan]\nautoUpdateCheck=true\n") << QString()
            << QString() << QStringLiteral("false");
        // The whole top level, system defaults included, is searched before the connection level.
        // So a weak source at the top beats the user's own file in the connection section.
        QTest::newRow("update check: system top level over file connection")
            << autoCheck << QStringLiteral("[General]\nautoUpdateCheck=false\n")
            << QStringLiteral("[Vorlan]\nautoUpdateCheck=true\n") << QString() << QString() << QStringLiteral("false");
        // The machine policy and both levels of the file say false; the true can come only from
        // the user policy.
        QTest::newRow("update check: user policy over everything")
            << autoCheck << QString()
            << QStringLiteral("[General]\nautoUpdateCheck=false\n[Vorlan]\nautoUpdateCheck=false\n")
            << QStringLiteral("[General]\nautoUpdateCheck=false\n")
            << QStringLiteral("[General]\nautoUpdateCheck=true\n") << QStringLiteral("true");

        QTest::newRow("normal window: system default")
            << QStringLiteral("showMainDialogAsNormalWindow")
            << QStringLiteral("[General]\nshowMainDialogAsNormalWindow=true\n") << QString() << QString() << QString()
            << QStringLiteral("true");
    }

    void precedence()
    {
        QFETCH(QString, getter);
        QFETCH(QString, systemDefault);
        QFETCH(QString, file);
        QFETCH(QString, machinePolicy);
        QFETCH(QString, userPolicy);
        QFETCH(QString, expected);

        // All four sources are written for each row, including the empty ones, so no row depends
        // on what the settings cache remembers of an earlier one.
        storeAll(systemDefaults(), systemDefault);
        storeAll(settingsFile(), file);
        // QFETCH declares local variables with the names of the columns, and two of them hide the
        // path helpers of the same name, hence `this->`.
        storeAll(this->machinePolicy(), machinePolicy);
        storeAll(this->userPolicy(), userPolicy);
        QVERIFY(getters().contains(getter));
        QCOMPARE(getters().value(getter)(ConfigFile()), expected);
    }

    // Shows that the setter writes to the connection section while the getter asks the top level
    // first, so a value set through the class can be without effect.
    void setterOverriddenByTopLevelValue()
    {
        ConfigFile cfg;
        cfg.setAutoUpdateCheck(false);
        QVERIFY(!cfg.autoUpdateCheck());
        // The setter changed the default connection only; another connection still gets the
        // default of true.
        QVERIFY(cfg.autoUpdateCheck(QStringLiteral("other")));
        // The temporary QSettings writes its change when it is destroyed at the end of the
        // statement, so the same `cfg` must pick up a change made behind its back.
        QSettings(settingsFile(), QSettings::IniFormat).setValue(QStringLiteral("autoUpdateCheck"), true);
        QVERIFY(cfg.autoUpdateCheck());
        // The false that was set is still stored in [Vorlan]. It is hidden by the top-level value,
        // not overwritten.
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("autoUpdateCheck")).toBool(), false);
    }

    void backupNames_data()
    {
        QTest::addColumn<QString>("clientVersion");
        QTest::addColumn<QString>("suffix");

        // Without a stored version the backup name ends after the time stamp, with no lone
        // underscore.
        QTest::newRow("no version") << QString() << QString();
        QTest::newRow("version") << QStringLiteral("3.1.0") << QStringLiteral("_3.1.0");
    }

    void backupNames()
    {
        QFETCH(QString, clientVersion);
        QFETCH(QString, suffix);

        ConfigFile cfg;
        cfg.setClientVersionString(clientVersion);
        const auto original = readText(settingsFile());
        // Setting an empty version still creates the file, so there is something to copy in that
        // row as well.
        QVERIFY(!original.isEmpty());

        // The name holds a time, so the test takes a window around the call, widened by one second
        // at both ends.
        const auto before = QDateTime::currentDateTime().addSecs(-1);
        const auto path = cfg.backup(QStringLiteral("vorlan.cfg"));
        const auto after = QDateTime::currentDateTime().addSecs(1);
        // The path and the suffix are escaped because their dots would otherwise match any
        // character. The two-argument arg() fills both places in one pass, so a percent sign in
        // the path is not taken for a place marker.
        const QRegularExpression name(
            QStringLiteral("^%1\\.backup_(\\d{8}_\\d{6})%2$")
                .arg(QRegularExpression::escape(settingsFile()), QRegularExpression::escape(suffix)));
        const auto match = name.match(path);
        QVERIFY2(match.hasMatch(), qPrintable(path));
        const auto stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
        // The stamp has whole seconds, so the lower bound loses its milliseconds. At 12:00:05.700,
        // `before` is 12:00:04.700 and the bound becomes 12:00:04.000, which the stamp 12:00:05
        // meets.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
        QCOMPARE(readText(path), original);
        // cleanup() does not know names with a time in them, so the backup is removed here.
        QVERIFY(QFile::remove(path));
    }

    // backup() returns the path it meant to write even when the copy fails. Callers can't take a
    // non-empty result as proof that a backup exists.
    void backupOfMissingFileStillNamesThePath()
    {
        ConfigFile cfg;
        const auto missing = _confDir + QStringLiteral("/missing.cfg");
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Failed to create a backup of the config file \"%1\"").arg(missing)));
        const auto path = cfg.backup(QStringLiteral("missing.cfg"));
        QVERIFY(path.startsWith(missing + QStringLiteral(".backup_")));
        QVERIFY(!QFile::exists(path));
    }

    void versions_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("downgrade");

        // The running client is 34.0.4.
        QTest::newRow("same") << QStringLiteral("34.0.4") << QStringLiteral("34.0.4") << false << false << false;
        // The comparison uses the leading number of the text, so a note after it does not count as
        // a change.
        QTest::newRow("same with build note")
            << QStringLiteral("34.0.4 (build 1)") << QStringLiteral("34.0.4") << false << false << false;
        QTest::newRow("older") << QStringLiteral("3.1.0") << QStringLiteral("3.1.0") << true << true << false;
        QTest::newRow("newer") << QStringLiteral("40.1") << QStringLiteral("40.1") << true << false << true;
        // 34.0 sorts below 34.0.4: where the shared segments are equal, the version with fewer of
        // them is the older one.
        QTest::newRow("fewer segments") << QStringLiteral("34.0") << QStringLiteral("34.0") << true << true << false;
        QTest::newRow("nothing stored") << QString() << QString() << true << true << false;
        // Text that does not begin with a number sorts below any real version, like an absent one,
        // and so counts as an upgrade.
        QTest::newRow("not a number") << QStringLiteral("v34") << QStringLiteral("v34") << true << true << false;
        // The answers come from different keys. 33.0 as the current version makes "changed" true,
        // while upgrade and downgrade look at the previous version, which equals the running one,
        // so both are false.
        QTest::newRow("changed but previous same")
            << QStringLiteral("33.0") << QStringLiteral("34.0.4") << true << false << false;
    }

    void versions()
    {
        QFETCH(QString, current);
        QFETCH(QString, previous);
        QFETCH(bool, changed);
        QFETCH(bool, upgrade);
        QFETCH(bool, downgrade);

        ConfigFile cfg;
        cfg.setClientVersionString(current);
        cfg.setClientPreviousVersionString(previous);
        QCOMPARE(cfg.clientVersionString(), current);
        QCOMPARE(cfg.clientPreviousVersionString(), previous);
        QCOMPARE(cfg.hasVersionChanged(), changed);
        QCOMPARE(cfg.isUpgrade(), upgrade);
        QCOMPARE(cfg.isDowngrade(), downgrade);
        // Migration needs a changed version as well as a direction. In the last row this is true
        // && (false || false), so no migration is tried.
        QCOMPARE(cfg.shouldTryToMigrate(), changed && (upgrade || downgrade));
    }

    // The phase is process-wide and only rises, so this runs through it once.
    void migrationPhases()
    {
        ConfigFile cfg;
        // Holds only as long as no earlier test has raised the phase. Tests that touch it belong
        // after this one, or must cope with the phase Done.
        QCOMPARE(cfg.migrationPhase(), ConfigFile::NotStarted);
        QVERIFY(!cfg.isMigrationInProgress());
        // The value is put into the defaults of the unbranded client. The next check shows that
        // they are not consulted before a migration starts.
        storeAll(systemDefaults(QStringLiteral("brelmont")), QStringLiteral("[General]\nmoveToTrash=true\n"));
        QVERIFY(!cfg.moveToTrash());

        cfg.setMigrationPhase(ConfigFile::AccountsMigration);
        // ConfigMigration comes before AccountsMigration, so this call is ignored and the phase
        // stays where it was.
        cfg.setMigrationPhase(ConfigFile::ConfigMigration);
        QCOMPARE(cfg.migrationPhase(), ConfigFile::AccountsMigration);
        QVERIFY(cfg.isMigrationInProgress());
        QVERIFY(cfg.isUnbrandedToBrandedMigrationInProgress());
        // Meanwhile the system values of the unbranded client apply.
        QVERIFY(cfg.moveToTrash());
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());

        cfg.setMigrationPhase(ConfigFile::FoldersMigration);
        // The phase alone is not enough: with no legacy path known, there is nothing to migrate
        // from and the answer stays false.
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());
        // The folder is never created, so setting the path is what counts here, not whether it
        // exists. cleanup() resets it.
        ConfigFile::setDiscoveredLegacyConfigPath(_dir.filePath(QStringLiteral("legacy")));
        QVERIFY(cfg.shouldTryUnbrandedToBrandedMigration());
        cfg.setMigrationPhase(ConfigFile::AccountsMigration);
        QCOMPARE(cfg.migrationPhase(), ConfigFile::FoldersMigration);

        // The phase can't be lowered again, so the tests declared below run with the phase at
        // Done.
        cfg.setMigrationPhase(ConfigFile::Done);
        QVERIFY(!cfg.isMigrationInProgress());
        QVERIFY(!cfg.isUnbrandedToBrandedMigrationInProgress());
        // The legacy path is still set, so it is the phase that turns the answer to false.
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());
        // The defaults of the unbranded client still say true on disk, but they stop applying once
        // the migration is over.
        QVERIFY(!cfg.moveToTrash());
    }

    void updateChannels_data()
    {
        // `stored` holds lines for the section [General]; the test puts the header in front. `log`
        // is one info message that must appear, and an empty text means that messages are not
        // checked.
        QTest::addColumn<bool>("branded");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("valid");
        QTest::addColumn<QString>("defaultChannel");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("log");

        const QStringList userList { QStringLiteral("stable"), QStringLiteral("beta"), QStringLiteral("daily") };
        const QStringList enterpriseList { QStringLiteral("stable"), QStringLiteral("enterprise") };
        const QStringList brandedList { QStringLiteral("stable") };
        // Both fragments end in a line break, so rows can join them to each other and to further
        // lines.
        const auto subscribed = QStringLiteral("serverHasValidSubscription=true\n");
        const auto enterprise = QStringLiteral("desktopEnterpriseChannel=enterprise\n");

        QTest::newRow("branded ignores the choice")
            << true << QStringLiteral("updateChannel=daily\n") << brandedList << QStringLiteral("stable")
            << QStringLiteral("stable")
            << QStringLiteral("Default update channel is \"stable\" because branded clients only support the default "
                              "channel.");
        // A branded client is held to "stable" even when the server reports a subscription and an
        // enterprise channel.
        QTest::newRow("branded ignores the server")
            << true << subscribed + enterprise << brandedList << QStringLiteral("stable") << QStringLiteral("stable")
            << QString();
        QTest::newRow("unbranded default")
            << false << QString() << userList << QStringLiteral("stable") << QStringLiteral("stable")
            << QStringLiteral("Default update channel is \"stable\"");
        QTest::newRow("unbranded daily") << false << QStringLiteral("updateChannel=daily\n") << userList
                                         << QStringLiteral("stable") << QStringLiteral("daily") << QString();
        // A stored choice that is not in the list on offer is passed over and the default is used.
        QTest::newRow("unbranded enterprise not offered")
            << false << QStringLiteral("updateChannel=enterprise\n") << userList << QStringLiteral("stable")
            << QStringLiteral("stable") << QString();
        QTest::newRow("unbranded misspelt") << false << QStringLiteral("updateChannel=Beta\n") << userList
                                            << QStringLiteral("stable") << QStringLiteral("stable") << QString();
        // The enterprise channel from the server has no effect without a subscription: the user
        // list stays, and so does the choice of beta.
        QTest::newRow("no subscription keeps user list")
            << false << QStringLiteral("serverHasValidSubscription=false\nupdateChannel=beta\n") + enterprise
            << userList << QStringLiteral("stable") << QStringLiteral("beta") << QString();
        QTest::newRow("subscription with enterprise channel")
            << false << subscribed + enterprise << enterpriseList << QStringLiteral("enterprise")
            << QStringLiteral("enterprise")
            << QStringLiteral("Default update channel is \"enterprise\" because it was provided by the server.");
        // The stored choice is in the list, yet the server's channel wins here. The last row has
        // the two swapped and gives "enterprise" as well, so "stable" needs both sides to agree on
        // it.
        QTest::newRow("subscription: stable choice yields enterprise")
            << false << subscribed + enterprise + QStringLiteral("updateChannel=stable\n") << enterpriseList
            << QStringLiteral("enterprise") << QStringLiteral("enterprise") << QString();
        QTest::newRow("subscription: beta choice not offered")
            << false << subscribed + enterprise + QStringLiteral("updateChannel=beta\n") << enterpriseList
            << QStringLiteral("enterprise") << QStringLiteral("enterprise") << QString();
        // "beta" is not in the enterprise list, so the server's value is dropped with a message
        // and "stable" becomes the default. It is not replaced by "enterprise".
        QTest::newRow("subscription: invalid server channel")
            << false << subscribed + QStringLiteral("desktopEnterpriseChannel=beta\n") << enterpriseList
            << QStringLiteral("stable") << QStringLiteral("stable")
            << QStringLiteral("Ignoring invalid server-provided update channel \"beta\"");
        QTest::newRow("subscription: no server channel")
            << false << subscribed << enterpriseList << QStringLiteral("stable") << QStringLiteral("stable")
            << QStringLiteral("Default update channel is \"stable\"");
        QTest::newRow("subscription: choice more stable than server's")
            << false << subscribed + QStringLiteral("desktopEnterpriseChannel=stable\nupdateChannel=enterprise\n")
            << enterpriseList << QStringLiteral("stable") << QStringLiteral("enterprise") << QString();
    }

    void updateChannels()
    {
        QFETCH(bool, branded);
        QFETCH(QString, stored);
        QFETCH(QStringList, valid);
        QFETCH(QString, defaultChannel);
        QFETCH(QString, current);
        QFETCH(QString, log);

        // The client counts as branded under its own name. The override gives it the name of the
        // unbranded client, and cleanup() takes it back.
        if (!branded) {
            Theme::setAppNameGUIOverride(QStringLiteral("Brelmont"));
        }
        storeAll(settingsFile(), QStringLiteral("[General]\n") + stored);
        ConfigFile cfg;
        // Covers one message. The three calls below may log the same text again, and those copies
        // go to the test output without failing the row.
        if (!log.isEmpty()) {
            QTest::ignoreMessage(QtInfoMsg, qPrintable(log));
        }
        QCOMPARE(cfg.validUpdateChannels(), valid);
        QCOMPARE(cfg.defaultUpdateChannel(), defaultChannel);
        QCOMPARE(cfg.currentUpdateChannel(), current);
    }

    void setUpdateChannel_data()
    {
        QTest::addColumn<bool>("branded");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("warning");

        // The warnings are pinned word for word, including the list as QDebug prints it, so a
        // change in the channels on offer shows up here too.
        QTest::newRow("branded refuses beta")
            << true << QStringLiteral("beta")
            << QStringLiteral(
                   "Received invalid update channel: \"beta\" can only accept QList(\"stable\") . Ignoring.");
        QTest::newRow("unbranded takes daily") << false << QStringLiteral("daily") << QString();
        QTest::newRow("unbranded refuses enterprise without subscription")
            << false << QStringLiteral("enterprise")
            << QStringLiteral("Received invalid update channel: \"enterprise\" can only accept QList(\"stable\", "
                              "\"beta\", \"daily\") . Ignoring.");
        QTest::newRow("unbranded refuses other case")
            << false << QStringLiteral("Daily")
            << QStringLiteral("Received invalid update channel: \"Daily\" can only accept QList(\"stable\", "
                              "\"beta\", \"daily\") . Ignoring.");
    }

    void setUpdateChannel()
    {
        QFETCH(bool, branded);
        QFETCH(QString, channel);
        QFETCH(QString, warning);

        if (!branded) {
            Theme::setAppNameGUIOverride(QStringLiteral("Brelmont"));
        }
        ConfigFile cfg;
        if (warning.isEmpty()) {
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        } else {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        }
        cfg.setUpdateChannel(channel);
        // Reads the file through a separate object, so the check doesn't depend on
        // currentUpdateChannel(), which would turn a bad stored value into the default.
        const auto stored = QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("updateChannel"));
        // A refused channel must leave nothing behind: the key is absent, and an invalid QVariant
        // converts to an empty string.
        QCOMPARE(stored.toString(), warning.isEmpty() ? channel : QString());
    }

    void updateSegment_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");

        // -1 in the expected column is not a result but a marker that a random value is to be
        // drawn.
        QTest::newRow("99 is kept") << QStringLiteral("updateSegment=99\n") << 99;
        QTest::newRow("0 is kept") << QStringLiteral("updateSegment=0\n") << 0;
        QTest::newRow("100 is replaced") << QStringLiteral("updateSegment=100\n") << -1;
        QTest::newRow("negative is replaced") << QStringLiteral("updateSegment=-5\n") << -1;
        QTest::newRow("absent is drawn") << QString() << -1;
    }

    // Reading has a side effect: an absent or out-of-range segment is drawn and stored, so that
    // the same installation keeps its segment.
    void updateSegment()
    {
        QFETCH(QString, stored);
        QFETCH(int, expected);

        storeAll(settingsFile(), QStringLiteral("[General]\n") + stored);
        const auto segment = ConfigFile().updateSegment();
        if (expected >= 0) {
            QCOMPARE(segment, expected);
        } else {
            // A stored value may be 0 to 99, while a drawn one must lie between 0 and 98. 99 can
            // therefore be reached only by storing it.
            QVERIFY(segment >= 0 && segment <= 98);
        }
        // Fixed from the first read on.
        QCOMPARE(
            QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("updateSegment")).toInt(), segment);
        // A new object gives the same number, so it comes from the file and not from a member of
        // the first object.
        QCOMPARE(ConfigFile().updateSegment(), segment);
    }

    void cleanUpdaterConfiguration_data()
    {
        QTest::addColumn<bool>("leftoversExist");
        QTest::newRow("leftovers present") << true;
        QTest::newRow("leftovers already gone") << false;
    }

    void cleanUpdaterConfiguration()
    {
        QFETCH(bool, leftoversExist);

        ConfigFile cfg;
        const auto update = _dir.filePath(QStringLiteral("update-34.1.msi"));
        QCOMPARE(cfg.msiLogFilePath(), _confDir + QStringLiteral("/msi.log"));
        // With the files present, one message is expected for each of the two removed files.
        // Without them the clean-up must be silent, as having nothing to remove is a normal case.
        if (leftoversExist) {
            QVERIFY(writeText(update, QStringLiteral("installer")));
            QVERIFY(writeText(cfg.msiLogFilePath(), QStringLiteral("log")));
            QTest::ignoreMessage(
                QtInfoMsg, qPrintable(QStringLiteral("Removed leftover updater file: \"%1\"").arg(update)));
            QTest::ignoreMessage(QtInfoMsg,
                qPrintable(QStringLiteral("Removed leftover updater file: \"%1\"").arg(cfg.msiLogFilePath())));
        } else {
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        }
        {
            // The block ends the life of the QSettings object and so writes the values to disk
            // before the clean-up reads them.
            QSettings settings(settingsFile(), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Updater"));
            settings.setValue(QStringLiteral("updateAvailable"), update);
            settings.setValue(QStringLiteral("updateTargetVersion"), QStringLiteral("34.1.0.1"));
            settings.setValue(QStringLiteral("updateTargetVersionString"), QStringLiteral("Vorlan 34.1"));
            settings.setValue(QStringLiteral("autoUpdateAttempted"), true);
            // Leaves the group, so that "language" lands at the top level. It is there to show
            // that the clean-up touches nothing outside [Updater].
            settings.endGroup();
            settings.setValue(QStringLiteral("language"), QStringLiteral("fr"));
        }

        cfg.cleanUpdaterConfiguration();
        // The file to delete is known from the stored updateAvailable path, so the clean-up has to
        // read that key before dropping the group.
        QVERIFY(!QFile::exists(update));
        QVERIFY(!QFile::exists(cfg.msiLogFilePath()));
        QCOMPARE(readText(settingsFile()), QStringLiteral("[General]\nlanguage=fr\n"));
    }

    void excludeFileNames_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");

        // With no list on disk the current name is returned, so callers get a path that may not
        // exist.
        QTest::newRow("none") << QStringList() << QStringLiteral("sync-exclude.lst");
        QTest::newRow("older name only") << QStringList { QStringLiteral("exclude.lst") }
                                         << QStringLiteral("exclude.lst");
        QTest::newRow("both") << QStringList { QStringLiteral("exclude.lst"), QStringLiteral("sync-exclude.lst") }
                              << QStringLiteral("sync-exclude.lst");
    }

    void excludeFileNames()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);

        const auto legacy = _dir.filePath(QStringLiteral("lists/legacy"));
        QVERIFY(QDir().mkpath(legacy));
        // The same names are put into the user's and the legacy folder, because both scopes follow
        // the same rule and share one expected value.
        for (const auto &name : present) {
            QVERIFY(writeText(_confDir + QLatin1Char('/') + name, QStringLiteral("x\n")));
            QVERIFY(writeText(legacy + QLatin1Char('/') + name, QStringLiteral("x\n")));
        }
        ConfigFile cfg;
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), _confDir + QLatin1Char('/') + expected);
        // The system list has a fixed name; the older name is not considered there, whatever the
        // row has created elsewhere.
        QCOMPARE(cfg.excludeFile(ConfigFile::SystemScope), _etc + QStringLiteral("/vorlan/sync-exclude.lst"));
        QCOMPARE(ConfigFile::excludeFileFromSystem(), _etc + QStringLiteral("/vorlan/sync-exclude.lst"));
        // Without an older client's folder the legacy list is looked for in the working directory.
        QCOMPARE(cfg.excludeFile(ConfigFile::LegacyScope),
            QDir::current().absoluteFilePath(QStringLiteral("sync-exclude.lst")));
        ConfigFile::setDiscoveredLegacyConfigPath(legacy);
        QCOMPARE(cfg.excludeFile(ConfigFile::LegacyScope), legacy + QLatin1Char('/') + expected);
    }

    void setupDefaultExcludeFilePaths_data()
    {
        // `present` names the lists that exist beforehand, `added` the one whose path is
        // registered, and `userList` the one whose text the user's file holds afterwards. An empty
        // `userList` means that there is no user file.
        QTest::addColumn<bool>("branded");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("userList");
        QTest::addColumn<QString>("log");

        const auto system = QStringLiteral("system");
        const auto user = QStringLiteral("user");
        const auto legacy = QStringLiteral("legacy");
        const auto cwd = QStringLiteral("cwd");

        // The system list is copied to the user's place and the copy is registered, so later edits
        // by the user take effect.
        QTest::newRow("first start") << false << QStringList { system } << user << system
                                     << QStringLiteral("^Migrating system list ");
        // With both lists present the legacy one is copied, so patterns from the older client are
        // carried over.
        QTest::newRow("after an older client")
            << false << QStringList { system, legacy } << user << legacy << QStringLiteral("^Migrating legacy list ");
        // An existing user list is left as it is; neither the system nor the legacy list
        // overwrites it.
        QTest::newRow("user list kept") << false << QStringList { system, user, legacy } << user << user
                                        << QStringLiteral("^Adding user defined ignore list to rodid: ");
        QTest::newRow("no list at all") << false << QStringList() << system << QString()
                                        << QStringLiteral("^Adding system ignore list to rodid: ");
        // Without a legacy folder, excludeFile(LegacyScope) points into the working directory. A
        // list that happens to lie there must not be mistaken for one from an older client.
        QTest::newRow("working directory list is not taken")
            << false << QStringList { system, cwd } << user << system << QStringLiteral("^Migrating system list ");
        QTest::newRow("working directory list alone") << false << QStringList { cwd } << system << QString()
                                                      << QStringLiteral("^Adding system ignore list to rodid: ");
        // A branded client also copies the system list to the user's place, but registers the
        // system path in this first run. The next row shows that the user's copy takes over once
        // it exists.
        QTest::newRow("branded first start")
            << true << QStringList { system } << system << system << QStringLiteral("^Overwriting user list ");
        QTest::newRow("branded second start") << true << QStringList { system, user } << user << user
                                              << QStringLiteral("^Adding user defined ignore list to rodid: ");
        QTest::newRow("branded after an older client")
            << true << QStringList { system, legacy } << system << system << QStringLiteral("^Overwriting user list ");
    }

    void setupDefaultExcludeFilePaths()
    {
        QFETCH(bool, branded);
        QFETCH(QStringList, present);
        QFETCH(QString, added);
        QFETCH(QString, userList);
        QFETCH(QString, log);

        if (!branded) {
            Theme::setAppNameGUIOverride(QStringLiteral("Brelmont"));
        }
        const QHash<QString, QString> places {
            { QStringLiteral("system"), ConfigFile::excludeFileFromSystem() },
            { QStringLiteral("user"), _confDir + QStringLiteral("/sync-exclude.lst") },
            { QStringLiteral("legacy"), _dir.filePath(QStringLiteral("lists/legacy/sync-exclude.lst")) },
            { QStringLiteral("cwd"), _dir.filePath(QStringLiteral("lists/cwd/sync-exclude.lst")) },
        };
        // cleanup() leaves the system list alone, so one from a row that stopped early could still
        // be there.
        QFile::remove(places.value(QStringLiteral("system")));
        for (const auto &list : present) {
            // Each list holds a single pattern that names its origin, such as "from-legacy", so
            // the text shows where a copied file came from.
            QVERIFY(writeText(places.value(list), QStringLiteral("from-%1\n").arg(list)));
        }
        if (present.contains(QStringLiteral("legacy"))) {
            ConfigFile::setDiscoveredLegacyConfigPath(_dir.filePath(QStringLiteral("lists/legacy")));
        }
        // The working directory is moved for all rows, so that the fallback path for legacy lists
        // leads into the fixture and not to wherever the tests were started.
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("lists/cwd"))));
        const auto previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(_dir.filePath(QStringLiteral("lists/cwd"))));

        ExcludedFiles excludes(_dir.filePath(QStringLiteral("sync")) + QLatin1Char('/'));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(log));
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        // Put back before the checks, because a failing check returns at once and cleanup() then
        // removes the folder the process would be standing in.
        QVERIFY(QDir::setCurrent(previousDir));
        QFile::remove(places.value(QStringLiteral("system")));

        QVERIFY(excludes.reloadExcludeFiles());
        const auto patterns = excludes.activeExcludePatterns();
        if (QFile::exists(places.value(added))) {
            // The expected pattern is read from the registered file as it is now. After a
            // migration that is the user's file with the copied text: in the row "after an older
            // client" it holds "from-legacy".
            QCOMPARE(patterns.filter(QStringLiteral("from-")), QStringList { readText(places.value(added)).trimmed() });
        } else {
            QVERIFY(patterns.filter(QStringLiteral("from-")).isEmpty());
        }
        QCOMPARE(readText(places.value(QStringLiteral("user"))),
            userList.isEmpty() ? QString() : QStringLiteral("from-%1\n").arg(userList));
    }

    void geometry()
    {
        ConfigFile cfg;
        QWidget saved;
        // The object name becomes the section in the file and is what links the two widgets;
        // without the same name, nothing would be restored.
        saved.setObjectName(QStringLiteral("Settings"));
        saved.resize(321, 234);
        cfg.saveGeometry(&saved);
        QVERIFY(readText(settingsFile()).startsWith(QStringLiteral("[Settings]\ngeometry=@ByteArray(")));

        QWidget restored;
        restored.setObjectName(QStringLiteral("Settings"));
        cfg.restoreGeometry(&restored);
        QCOMPARE(restored.size(), QSize(321, 234));

        // A machine-wide value applies only while the file has none.
        QWidget other;
        other.resize(222, 111);
        {
            // The geometry of a widget of another size is stored under the name "Log", so the size
            // 222 × 111 can only come from the system defaults. The block makes sure that it is
            // written before it is read.
            QSettings system(systemDefaults(), QSettings::IniFormat);
            system.setValue(QStringLiteral("Log/geometry"), other.saveGeometry());
        }
        QWidget log;
        log.setObjectName(QStringLiteral("Log"));
        cfg.restoreGeometry(&log);
        QCOMPARE(log.size(), QSize(222, 111));
        // Once the file has a value of its own, it wins over the system one, which is still there
        // with the old size.
        log.resize(333, 199);
        cfg.saveGeometry(&log);
        QWidget logAgain;
        logAgain.setObjectName(QStringLiteral("Log"));
        cfg.restoreGeometry(&logAgain);
        QCOMPARE(logAgain.size(), QSize(333, 199));
    }

    void geometryWithoutObjectName()
    {
        ConfigFile cfg;
        QWidget unnamed;
        // The failed assertion is logged as critical and does not stop the program; saving goes
        // on, and with no name for a section the value lands at the top level.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: \".*\" in file .*configfile")));
        cfg.saveGeometry(&unnamed);
        QVERIFY(readText(settingsFile()).startsWith(QStringLiteral("[General]\ngeometry=@ByteArray(")));
    }

    void headerGeometry()
    {
        ConfigFile cfg;
        // A null header is accepted by both calls and does nothing, not even create the settings
        // file.
        cfg.saveGeometryHeader(static_cast<QHeaderView *>(nullptr));
        cfg.restoreGeometryHeader(static_cast<QHeaderView *>(nullptr));
        QVERIFY(!QFile::exists(settingsFile()));

        QStandardItemModel model(2, 3);
        QHeaderView header(Qt::Horizontal);
        header.setObjectName(QStringLiteral("folderHeader"));
        // A header has no sections without a model, so this must come before resizeSection(). The
        // model's three columns give sections 0 to 2.
        header.setModel(&model);
        header.resizeSection(1, 77);
        cfg.saveGeometryHeader(&header);
        QVERIFY(readText(settingsFile()).startsWith(QStringLiteral("[folderHeader]\ngeometry=@ByteArray(")));

        QHeaderView restored(Qt::Horizontal);
        restored.setObjectName(QStringLiteral("folderHeader"));
        restored.setModel(&model);
        // Makes sure that the last check can fail: if 77 were the default width, it would pass
        // without anything being restored.
        QVERIFY(restored.sectionSize(1) != 77);
        cfg.restoreGeometryHeader(&restored);
        QCOMPARE(restored.sectionSize(1), 77);
    }
};

// Provides main() and the application object, which must be a QApplication because the geometry
// tests create widgets. The class is declared in a source file, so moc's output is included below
// it.
QTEST_MAIN(TestConfigFile)
#include "testconfigfile.moc"
