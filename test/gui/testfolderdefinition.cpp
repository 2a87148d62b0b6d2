// Folder definitions in the settings file: their keys, the three folder groups, the legacy placeholder key,
// and the encoding of aliases into group names.
#include "aliasencoding.h"
#include "folderdefinition.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
const auto accountId = QStringLiteral("Accounts/0");

struct SettingsFile
{
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("vorlan.cfg")); }
    std::unique_ptr<QSettings> open() const
    {
        auto settings = std::make_unique<QSettings>(path(), QSettings::IniFormat);
        settings->beginGroup(accountId);
        return settings;
    }
};

FolderDefinition sample(const QString &alias, Vfs::Mode mode)
{
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = QStringLiteral("/home/alice/Sync/");
    definition.journalPath = QStringLiteral(".sync_0123456789ab.db");
    definition.targetPath = QStringLiteral("/Documents/Shared");
    definition.paused = true;
    definition.ignoreHiddenFiles = false;
    definition.virtualFilesMode = mode;
    definition.navigationPaneClsid = QUuid::createUuid();
    definition.securityScopedBookmarkData = QByteArray("\x01\x02\x00\x03", 4);
    return definition;
}

// Reads one definition back from a group, as the loader does.
FolderDefinition readBack(QSettings &settings, const QString &group, const QString &alias)
{
    FolderDefinition result;
    settings.beginGroup(group);
    const auto encoded = AliasEncoding::encode(alias);
    settings.beginGroup(encoded);
    FolderDefinition::load(settings, encoded, &result);
    settings.endGroup();
    settings.endGroup();
    return result;
}

QStringList groupsHolding(QSettings &settings, const QString &alias)
{
    QStringList result;
    for (const auto &group : FolderDefinition::settingsGroups()) {
        settings.beginGroup(group);
        if (settings.childGroups().contains(AliasEncoding::encode(alias))) {
            result << group;
        }
        settings.endGroup();
    }
    return result;
}
} // namespace

class TestFolderDefinition : public QObject
{
    Q_OBJECT

private slots:
    // Every field but the pending upgrade survives a save and a load, in every group, with the version the
    // mode asks for.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("modeName");
        for (const auto &group : FolderDefinition::settingsGroups()) {
            QTest::addRow("%s, off", qPrintable(group)) << group << int(Vfs::Off) << 2 << QStringLiteral("off");
            QTest::addRow("%s, suffix", qPrintable(group))
                << group << int(Vfs::WithSuffix) << 2 << QStringLiteral("suffix");
            QTest::addRow("%s, cloud files", qPrintable(group))
                << group << int(Vfs::WindowsCfApi) << 3 << QStringLiteral("wincfapi");
        }
    }

    void roundTrip()
    {
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(int, version);
        QFETCH(QString, modeName);

        SettingsFile file;
        const auto alias = QStringLiteral("Work [1]: a/b");
        const auto written = sample(alias, Vfs::Mode(mode));
        {
            auto settings = file.open();
            FolderDefinition::saveToSettings(*settings, group, written);
        }

        // On disk: the encoded group, the mode by name and the version.
        QSettings raw(file.path(), QSettings::IniFormat);
        const auto keyBase = accountId + QLatin1Char('/') + group + QLatin1Char('/') + AliasEncoding::encode(alias);
        QCOMPARE(raw.value(keyBase + QStringLiteral("/version")).toInt(), version);
        QCOMPARE(raw.value(keyBase + QStringLiteral("/virtualFilesMode")).toString(), modeName);
        QVERIFY(!raw.contains(keyBase + QStringLiteral("/usePlaceholders")));

        auto settings = file.open();
        const auto read = readBack(*settings, group, alias);
        QCOMPARE(read.alias, alias);
        QCOMPARE(read.localPath, written.localPath);
        QCOMPARE(read.journalPath, written.journalPath);
        QCOMPARE(read.targetPath, written.targetPath);
        QCOMPARE(read.paused, written.paused);
        QCOMPARE(read.ignoreHiddenFiles, written.ignoreHiddenFiles);
        QCOMPARE(read.virtualFilesMode, written.virtualFilesMode);
        QCOMPARE(read.navigationPaneClsid, written.navigationPaneClsid);
        QCOMPARE(read.securityScopedBookmarkData, written.securityScopedBookmarkData);
        QVERIFY(!read.vfsUpgradePending);
        QCOMPARE(groupsHolding(*settings, alias), QStringList { group });
    }

    // What a stored definition loads as when keys are missing, old or unknown.
    void loading_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("upgradePending");
        QTest::addColumn<bool>("ignoreHidden");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("targetPath");
        QTest::addColumn<bool>("warns");

        const auto base = QVariantMap { { QStringLiteral("localPath"), QStringLiteral("/data/Sync") },
            { QStringLiteral("targetPath"), QStringLiteral("docs/") } };
        auto with = [&base](const QString &key, const QVariant &value) {
            auto map = base;
            map.insert(key, value);
            return map;
        };

        QTest::newRow("nothing but paths: hidden files ignored, normalised paths")
            << base << int(Vfs::Off) << false << true << QStringLiteral("/data/Sync/") << QStringLiteral("/docs")
            << false;
        QTest::newRow("legacy placeholders on") << with(QStringLiteral("usePlaceholders"), true)
                                                << int(Vfs::WithSuffix) << true << true << QStringLiteral("/data/Sync/")
                                                << QStringLiteral("/docs") << false;
        QTest::newRow("legacy placeholders off") << with(QStringLiteral("usePlaceholders"), false) << int(Vfs::Off)
                                                 << false << true << QStringLiteral("/data/Sync/")
                                                 << QStringLiteral("/docs") << false;
        auto modeAndLegacy = with(QStringLiteral("usePlaceholders"), true);
        modeAndLegacy.insert(QStringLiteral("virtualFilesMode"), QStringLiteral("off"));
        QTest::newRow("a mode wins over the legacy key") << modeAndLegacy << int(Vfs::Off) << false << true
                                                         << QStringLiteral("/data/Sync/") << QStringLiteral("/docs")
                                                         << false;
        QTest::newRow("xattr has no backend") << with(QStringLiteral("virtualFilesMode"), QStringLiteral("xattr"))
                                              << int(Vfs::Off) << false << true << QStringLiteral("/data/Sync/")
                                              << QStringLiteral("/docs") << true;
        QTest::newRow("unknown mode") << with(QStringLiteral("virtualFilesMode"), QStringLiteral("holographic"))
                                      << int(Vfs::Off) << false << true << QStringLiteral("/data/Sync/")
                                      << QStringLiteral("/docs") << true;
        auto rootTarget = base;
        rootTarget.remove(QStringLiteral("targetPath"));
        QTest::newRow("no target path is the server root") << rootTarget << int(Vfs::Off) << false << true
                                                           << QStringLiteral("/data/Sync/") << QStringLiteral("/")
                                                           << false;
        QTest::newRow("a slash stays the root") << with(QStringLiteral("targetPath"), QStringLiteral("/"))
                                                << int(Vfs::Off) << false << true << QStringLiteral("/data/Sync/")
                                                << QStringLiteral("/") << false;
        QTest::newRow("hidden files kept") << with(QStringLiteral("ignoreHiddenFiles"), false) << int(Vfs::Off)
                                           << false << false << QStringLiteral("/data/Sync/") << QStringLiteral("/docs")
                                           << false;
    }

    void loading()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(int, mode);
        QFETCH(bool, upgradePending);
        QFETCH(bool, ignoreHidden);
        QFETCH(QString, localPath);
        QFETCH(QString, targetPath);
        QFETCH(bool, warns);

        SettingsFile file;
        {
            auto settings = file.open();
            settings->beginGroup(QStringLiteral("Folders/f1"));
            for (auto it = stored.begin(); it != stored.end(); ++it) {
                settings->setValue(it.key(), it.value());
            }
        }
        if (warns) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unknown virtualFilesMode:.*assuming 'off'")));
        }
        auto settings = file.open();
        const auto read = readBack(*settings, QStringLiteral("Folders"), QStringLiteral("f1"));
        QCOMPARE(int(read.virtualFilesMode), mode);
        QCOMPARE(read.vfsUpgradePending, upgradePending);
        QCOMPARE(read.ignoreHiddenFiles, ignoreHidden);
        QCOMPARE(read.localPath, localPath);
        QCOMPARE(read.targetPath, targetPath);
        QCOMPARE(read.journalPath, QString());
    }

    void emptyValuesRemoveTheirKeys()
    {
        SettingsFile file;
        auto definition = sample(QStringLiteral("f1"), Vfs::Off);
        {
            auto settings = file.open();
            FolderDefinition::saveToSettings(*settings, QStringLiteral("Folders"), definition);
            definition.navigationPaneClsid = QUuid();
            definition.securityScopedBookmarkData.clear();
            FolderDefinition::saveToSettings(*settings, QStringLiteral("Folders"), definition);
        }
        QSettings raw(file.path(), QSettings::IniFormat);
        raw.beginGroup(accountId + QStringLiteral("/Folders/f1"));
        QVERIFY(raw.contains(QStringLiteral("localPath")));
        QVERIFY(!raw.contains(QStringLiteral("navigationPaneClsid")));
        QVERIFY(!raw.contains(QStringLiteral("securityScopedBookmarkData")));
    }

    // The group a folder goes to, and that saving moves it there from wherever it was.
    void groupChoice_data()
    {
        QTest::addColumn<bool>("withPlaceholders");
        QTest::addColumn<bool>("backwardsCompatible");
        QTest::addColumn<bool>("pathUsedOnlyByThis");
        QTest::addColumn<QString>("group");

        QTest::newRow("placeholders win") << true << true << true << QStringLiteral("FoldersWithPlaceholders");
        QTest::newRow("backwards compatible") << false << true << false << QStringLiteral("Folders");
        QTest::newRow("own local path") << false << false << true << QStringLiteral("Folders");
        QTest::newRow("shared local path") << false << false << false << QStringLiteral("Multifolders");
    }

    void groupChoice()
    {
        QFETCH(bool, withPlaceholders);
        QFETCH(bool, backwardsCompatible);
        QFETCH(bool, pathUsedOnlyByThis);
        QFETCH(QString, group);

        const auto chosen = FolderDefinition::settingsGroupFor(withPlaceholders, backwardsCompatible, pathUsedOnlyByThis);
        QCOMPARE(chosen, group);

        SettingsFile file;
        auto settings = file.open();
        const auto definition = sample(QStringLiteral("f/1"), Vfs::Off);
        // Older copies everywhere, and another folder that must stay.
        for (const auto &other : FolderDefinition::settingsGroups()) {
            settings->beginGroup(other + QLatin1Char('/') + AliasEncoding::encode(definition.alias));
            FolderDefinition::save(*settings, definition);
            settings->endGroup();
        }
        FolderDefinition::saveToSettings(*settings, QStringLiteral("Folders"), sample(QStringLiteral("other"), Vfs::Off));

        FolderDefinition::saveToSettings(*settings, chosen, definition);
        QCOMPARE(groupsHolding(*settings, definition.alias), QStringList { group });
        QCOMPARE(groupsHolding(*settings, QStringLiteral("other")), QStringList { QStringLiteral("Folders") });

        FolderDefinition::removeFromSettings(*settings, definition.alias);
        QVERIFY(groupsHolding(*settings, definition.alias).isEmpty());
        QCOMPARE(groupsHolding(*settings, QStringLiteral("other")), QStringList { QStringLiteral("Folders") });
    }

    void journalPaths()
    {
        FolderDefinition definition;
        definition.localPath = QStringLiteral("/home/alice/Sync/");
        definition.journalPath = QStringLiteral(".sync_0123456789ab.db");
        QCOMPARE(definition.absoluteJournalPath(), QStringLiteral("/home/alice/Sync/.sync_0123456789ab.db"));
        definition.journalPath = QStringLiteral("/var/journals/j.db");
        QCOMPARE(definition.absoluteJournalPath(), QStringLiteral("/var/journals/j.db"));
    }

    void aliasEncoding_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("encoded");

        QTest::newRow("all twelve, in order")
            << QStringLiteral("/\\?%*:|\"<>[]")
            << QStringLiteral("__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE__"
                              "__LESS_THAN____GREATER_THAN____PAR_OPEN____PAR_CLOSE__");
        QTest::newRow("plain") << QStringLiteral("My Sync 2") << QStringLiteral("My Sync 2");
        QTest::newRow("parentheses stay") << QStringLiteral("a (b)") << QStringLiteral("a (b)");
        QTest::newRow("two words") << QStringLiteral("left/right") << QStringLiteral("left__SLASH__right");
        QTest::newRow("repeated") << QStringLiteral("a::b") << QStringLiteral("a__COLON____COLON__b");
        QTest::newRow("not ASCII") << QStringLiteral("Bücher/Ärger") << QStringLiteral("Bücher__SLASH__Ärger");
    }

    void aliasEncoding()
    {
        QFETCH(QString, alias);
        QFETCH(QString, encoded);
        QCOMPARE(AliasEncoding::encode(alias), encoded);
        QCOMPARE(AliasEncoding::decode(encoded), alias);
    }

    void aliasDecodingIsCaseSensitive()
    {
        QCOMPARE(AliasEncoding::decode(QStringLiteral("a__slash__b")), QStringLiteral("a__slash__b"));
    }
};

QTEST_GUILESS_MAIN(TestFolderDefinition)
#include "testfolderdefinition.moc"
