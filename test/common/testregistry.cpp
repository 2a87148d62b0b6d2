// The registry store and functions, launch on start-up and the panel's theme.

#include "desktopshell.h"
#include "messagelogtestutils.h"
#include "registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <QtEndian>

using namespace Quarn;
using namespace Quarn::Utility;

namespace {

QByteArray utf16(const char16_t *text, bool terminated)
{
    QByteArray data;
    for (; *text; ++text) {
        data.append(char(*text & 0xff));
        data.append(char(*text >> 8));
    }
    if (terminated)
        data.append(2, '\0');
    return data;
}

const QString testKey = QStringLiteral("Software\\VorlanTest");

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;

    QString storeFile() const { return _config.filePath(QStringLiteral("store/registry.ini")); }

    void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        qputenv("XDG_CONFIG_HOME", _config.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", _config.filePath(QStringLiteral("system")).toUtf8());
        RegistryStore::setFileName(storeFile());
    }

    void init()
    {
        QFile::remove(storeFile());
        QDir(_config.filePath(QStringLiteral("home"))).removeRecursively();
        QDir(_config.filePath(QStringLiteral("system"))).removeRecursively();
    }

    void storeKeepsEveryValueType_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("string") << REG_SZ << utf16(u"Grüße", true);
        QTest::newRow("expandable string") << REG_EXPAND_SZ << utf16(u"%HOME%\\x", true);
        QTest::newRow("binary with line break") << REG_BINARY << QByteArray("\x00\n[x]=\xff\r", 8);
        QTest::newRow("32-bit number") << REG_DWORD << QByteArray("\xff\xff\xff\xff", 4);
        QTest::newRow("64-bit number") << REG_QWORD << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        QTest::newRow("multi-string") << REG_MULTI_SZ << utf16(u"a", true) + utf16(u"bc", true) + QByteArray(2, '\0');
        QTest::newRow("no type, empty") << REG_NONE << QByteArray();
    }

    void storeKeepsEveryValueType()
    {
        QFETCH(quint32, type);
        QFETCH(QByteArray, data);
        // Names that the file's own syntax uses must survive as well.
        const QStringList names = { QString(), QStringLiteral("a=b; [c]"), QStringLiteral("€ %41\n") };
        const QString key = QStringLiteral("Software\\Odd ]Key[\\Sub");
        for (const auto &name : names)
            QCOMPARE(RegistryStore::setValue(HKEY_CURRENT_USER, key, name, type, data), 0L);

        QStringList stored;
        QCOMPARE(RegistryStore::valueNames(HKEY_CURRENT_USER, key, &stored), 0L);
        QCOMPARE(stored, names);
        for (const auto &name : names) {
            DWORD readType = 99;
            QByteArray readData = "x";
            QCOMPARE(RegistryStore::queryValue(HKEY_CURRENT_USER, key, name, &readType, &readData), 0L);
            QCOMPARE(readType, type);
            QCOMPARE(readData, data);
        }
        // The other root is a store of its own.
        QCOMPARE(RegistryStore::queryValue(HKEY_LOCAL_MACHINE, key, QString(), nullptr, nullptr), 2L);
    }

    void keyAndValueNamesIgnoreCase()
    {
        QCOMPARE(RegistryStore::setValue(HKEY_CURRENT_USER, QStringLiteral("Software\\MixedCase"),
                     QStringLiteral("Value"), REG_DWORD, QByteArray(4, '\1')),
            0L);
        QCOMPARE(RegistryStore::setValue(HKEY_CURRENT_USER, QStringLiteral("SOFTWARE\\mixedcase"),
                     QStringLiteral("VALUE"), REG_DWORD, QByteArray(4, '\2')),
            0L);

        QStringList keys;
        QCOMPARE(RegistryStore::subKeyNames(HKEY_CURRENT_USER, QStringLiteral("software"), &keys), 0L);
        QCOMPARE(keys, QStringList { QStringLiteral("MixedCase") });
        QStringList values;
        QCOMPARE(RegistryStore::valueNames(HKEY_CURRENT_USER, QStringLiteral("software\\MIXEDCASE"), &values), 0L);
        QCOMPARE(values, QStringList { QStringLiteral("Value") });
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\MixedCase"), QStringLiteral("value")),
            QVariant(0x02020202));
    }

    void unreadableLinesAreSkipped()
    {
        writeFile(storeFile(),
            "; comment\n"
            "orphan=4:01000000\n"
            "[HKEY_CURRENT_USER\\Software\\Hand]\r\n"
            "good=4:2a000000\r\n"
            "badhex=3:zz\n"
            "notype=:00\n"
            "[HKEY_CURRENT_USER\\\\Empty]\n");
        MessageLog log;
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Hand"), QStringLiteral("good")),
            QVariant(42));
        QStringList values;
        QCOMPARE(RegistryStore::valueNames(HKEY_CURRENT_USER, QStringLiteral("Software\\Hand"), &values), 0L);
        QCOMPARE(values, QStringList { QStringLiteral("good") });
        // Four lines are bad; each parse of the file reports them.
        QStringList skipped = log.messages().filter(QStringLiteral("Skipping bad"));
        skipped.removeDuplicates();
        QCOMPARE(skipped.size(), 4);
    }

    // The file is parsed again only when its content changed; a change by anyone else is seen at the next call.
    void fileIsParsedOncePerChange()
    {
        const QString key = QStringLiteral("Software\\Hand");
        writeFile(storeFile(), "[HKEY_CURRENT_USER\\Software\\Hand]\ngood=4:2a000000\nbad=3:zz\n");
        MessageLog log;
        // Each parse reports the bad line once.
        const auto parses = [&log] { return log.messages().filter(QStringLiteral("Skipping bad value")).size(); };
        for (int i = 0; i < 3; ++i)
            QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("good")), QVariant(42));
        QCOMPARE(parses(), 1);

        // Rewritten in place by someone else: same size, same modification time.
        {
            const QDateTime modified = QFileInfo(storeFile()).lastModified();
            QFile file(storeFile());
            QVERIFY(file.open(QIODevice::ReadWrite));
            const auto at = file.readAll().indexOf("2a000000");
            QVERIFY(at > 0);
            QVERIFY(file.seek(at));
            QCOMPARE(file.write("2b"), 2);
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("good")), QVariant(43));
        QCOMPARE(parses(), 2);

        // A change of our own is known without parsing what we wrote.
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("more"), REG_DWORD, 1));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("more")), QVariant(1));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("good")), QVariant(43));
        QCOMPARE(parses(), 2);

        // Replaced and removed by someone else.
        writeFile(storeFile(), "[HKEY_CURRENT_USER\\Software\\Other]\nx=4:05000000\nbad=3:zz\n");
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, key));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Other"), QStringLiteral("x")),
            QVariant(5));
        QCOMPARE(parses(), 3);
        QVERIFY(QFile::remove(storeFile()));
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Other")));
    }

    // Work and memory of every call stay linear in the file: a key thousands of levels deep (32 KB) or with
    // thousands of values once cost seconds and gigabytes per call.
    void largeFilesCostLinearTime()
    {
        constexpr int depth = 16000;
        QString deepKey = QStringLiteral("Software");
        for (int i = 0; i < depth; ++i)
            deepKey += QStringLiteral("\\a");
        QByteArray content = "[HKEY_CURRENT_USER\\" + deepKey.toUtf8() + "]\nv=4:2a000000\n";
        content += "[HKEY_CURRENT_USER\\Software\\Wide]\n";
        constexpr int width = 5000;
        for (int i = 0; i < width; ++i) {
            QByteArray number(4, '\0');
            qToLittleEndian<quint32>(quint32(i), number.data());
            content += "v" + QByteArray::number(i) + "=4:" + number.toHex() + '\n';
        }
        writeFile(storeFile(), content);

        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, deepKey, QStringLiteral("v")), QVariant(42));
        QStringList names;
        QCOMPARE(RegistryStore::subKeyNames(HKEY_CURRENT_USER, deepKey.chopped(2), &names), 0L);
        QCOMPARE(names, QStringList { QStringLiteral("a") });
        QCOMPARE(RegistryStore::valueNames(HKEY_CURRENT_USER, QStringLiteral("Software\\Wide"), &names), 0L);
        QCOMPARE(names.size(), width);
        QCOMPARE(names.last(), QStringLiteral("v%1").arg(width - 1));

        // A change writes the deep key once, not a section for every key above it.
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("w"), REG_DWORD, 7));
        QVERIFY(QFileInfo(storeFile()).size() < content.size() + 200);
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, deepKey, QStringLiteral("v")), QVariant(42));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Wide"), QStringLiteral("V4999")),
            QVariant(4999));
        QVERIFY(registryDeleteKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Wide"), QStringLiteral("v0")));
        QVERIFY(registryDeleteKeyTree(HKEY_CURRENT_USER, QStringLiteral("Software\\a")));
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, deepKey));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("w")), QVariant(7));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Wide"), QStringLiteral("v1")),
            QVariant(1));
        // Generous for sanitized builds: the quadratic store needed many seconds for each call.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }

    void concurrentWritersLoseNothing()
    {
        constexpr int writers = 6;
        constexpr int valuesEach = 15;
        QList<int> ids;
        for (int i = 0; i < writers; ++i)
            ids.append(i);
        QtConcurrent::blockingMap(ids, [](int id) {
            for (int v = 0; v < valuesEach; ++v) {
                registrySetKeyValue(
                    HKEY_CURRENT_USER, testKey, QStringLiteral("w%1v%2").arg(id).arg(v), REG_DWORD, id * 100 + v);
            }
        });
        QStringList values;
        QCOMPARE(RegistryStore::valueNames(HKEY_CURRENT_USER, testKey, &values), 0L);
        QCOMPARE(values.size(), writers * valuesEach);
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("w5v14")), QVariant(514));
    }

    void getKeyValueReadsByType_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("string with terminating 0")
            << REG_SZ << utf16(u"Vorlan", true) << QVariant(QStringLiteral("Vorlan"));
        QTest::newRow("string without terminating 0")
            << REG_SZ << utf16(u"Vorlan", false) << QVariant(QStringLiteral("Vorlan"));
        QTest::newRow("string with two 0")
            << REG_SZ << utf16(u"ab", true) + QByteArray(2, '\0') << QVariant(QStringLiteral("ab") + QChar(0));
        QTest::newRow("empty string") << REG_SZ << QByteArray(2, '\0') << QVariant(QString());
        QTest::newRow("string of odd size") << REG_SZ << utf16(u"ab", false) + 'c' << QVariant(QStringLiteral("ab"));
        QTest::newRow("expandable string stays unexpanded")
            << REG_EXPAND_SZ << utf16(u"%APPDATA%", true) << QVariant(QStringLiteral("%APPDATA%"));
        QTest::newRow("all bits set") << REG_DWORD << QByteArray(4, '\xff') << QVariant(-1);
        QTest::newRow("little-endian number") << REG_DWORD << QByteArray("\x01\x02\x00\x00", 4) << QVariant(0x201);
        QTest::newRow("short number") << REG_DWORD << QByteArray("\x07", 1) << QVariant(7);
        QTest::newRow("64-bit number does not fit") << REG_QWORD << QByteArray(8, '\1') << QVariant();
        QTest::newRow("multi-string does not fit") << REG_MULTI_SZ << utf16(u"abc", true) << QVariant();
        QByteArray stuckRects(48, '\0');
        stuckRects[12] = '\xfe';
        QTest::newRow("binary gives signed byte 12") << REG_BINARY << stuckRects << QVariant(-2);
        QTest::newRow("binary of 13 bytes") << REG_BINARY << QByteArray(12, '\0') + '\3' << QVariant(3);
        QTest::newRow("binary too short") << REG_BINARY << QByteArray(12, '\5') << QVariant();
    }

    void getKeyValueReadsByType()
    {
        QFETCH(quint32, type);
        QFETCH(QByteArray, data);
        QFETCH(QVariant, expected);
        QCOMPARE(RegistryStore::setValue(HKEY_CURRENT_USER, testKey, QStringLiteral("v"), type, data), 0L);
        MessageLog log;
        const QVariant value = registryGetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("v"));
        QCOMPARE(value, expected);
        QCOMPARE(value.isValid(), expected.isValid());
        QVERIFY(log.messages().isEmpty());
    }

    void missingKeysAndValuesAreQuiet()
    {
        registrySetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("present"), REG_DWORD, 1);
        MessageLog log;
        QVERIFY(!registryGetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("absent")).isValid());
        QVERIFY(!registryGetKeyValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Nowhere"), QString()).isValid());
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Nowhere")));
        QVERIFY(!registryDeleteKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("absent")));
        QVERIFY(!registryDeleteKeyTree(HKEY_CURRENT_USER, QStringLiteral("Software\\Nowhere")));
        QVERIFY(
            !registryWalkSubKeys(HKEY_CURRENT_USER, QStringLiteral("Software\\Nowhere"), [](HKEY, const QString &) {}));
        QVERIFY(!registryWalkValues(
            HKEY_CURRENT_USER, QStringLiteral("Software\\Nowhere"), [](const QString &, bool *) {}));
        QCOMPARE(log.messages(), QStringList());
    }

    void setKeyValueStoresStringsAndNumbers_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<quint32>("storedType");
        QTest::addColumn<QByteArray>("storedData");
        QTest::addColumn<QVariant>("readBack");
        QTest::newRow("string") << REG_SZ << QVariant(QStringLiteral("Hi")) << REG_SZ << utf16(u"Hi", true)
                                << QVariant(QStringLiteral("Hi"));
        QTest::newRow("empty string") << REG_SZ << QVariant(QString()) << REG_SZ << QByteArray(2, '\0')
                                      << QVariant(QString());
        QTest::newRow("number as expandable string")
            << REG_EXPAND_SZ << QVariant(12) << REG_EXPAND_SZ << utf16(u"12", true) << QVariant(QStringLiteral("12"));
        QTest::newRow("number") << REG_DWORD << QVariant(-1) << REG_DWORD << QByteArray(4, '\xff') << QVariant(-1);
        QTest::newRow("binary is written as number")
            << REG_BINARY << QVariant(258) << REG_DWORD << QByteArray("\x02\x01\x00\x00", 4) << QVariant(258);
        QTest::newRow("64-bit is written as number") << REG_QWORD << QVariant(QStringLiteral("7")) << REG_DWORD
                                                     << QByteArray("\x07\x00\x00\x00", 4) << QVariant(7);
    }

    void setKeyValueStoresStringsAndNumbers()
    {
        QFETCH(quint32, type);
        QFETCH(QVariant, value);
        QFETCH(quint32, storedType);
        QFETCH(QByteArray, storedData);
        QFETCH(QVariant, readBack);

        const QString key = testKey + QStringLiteral("\\Deep\\Er");
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, testKey));
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("v"), type, value));
        QVERIFY(registryKeyExists(HKEY_CURRENT_USER, testKey));
        DWORD readType = 0;
        QByteArray readData;
        QCOMPARE(RegistryStore::queryValue(HKEY_CURRENT_USER, key, QStringLiteral("v"), &readType, &readData), 0L);
        QCOMPARE(readType, storedType);
        QCOMPARE(readData, storedData);
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("v")), readBack);
    }

    void deleteValueAndTree()
    {
        const QString doomed = testKey + QStringLiteral("\\Doomed");
        registrySetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("keep"), REG_DWORD, 1);
        registrySetKeyValue(HKEY_CURRENT_USER, doomed, QStringLiteral("a"), REG_DWORD, 1);
        registrySetKeyValue(HKEY_CURRENT_USER, doomed + QStringLiteral("\\Child\\Grandchild"), QStringLiteral("b"),
            REG_SZ, QStringLiteral("x"));
        registrySetKeyValue(
            HKEY_CURRENT_USER, testKey + QStringLiteral("\\DoomedSibling"), QStringLiteral("c"), REG_DWORD, 3);

        QVERIFY(registryDeleteKeyValue(HKEY_CURRENT_USER, doomed, QStringLiteral("A")));
        QVERIFY(!registryGetKeyValue(HKEY_CURRENT_USER, doomed, QStringLiteral("a")).isValid());
        QVERIFY(registryKeyExists(HKEY_CURRENT_USER, doomed));

        QVERIFY(registryDeleteKeyTree(HKEY_CURRENT_USER, doomed));
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, doomed));
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, doomed + QStringLiteral("\\Child")));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("keep")), QVariant(1));
        QCOMPARE(
            registryGetKeyValue(HKEY_CURRENT_USER, testKey + QStringLiteral("\\DoomedSibling"), QStringLiteral("c")),
            QVariant(3));
    }

    void rootKeysCannotBeDeleted()
    {
        registrySetKeyValue(HKEY_CURRENT_USER, testKey, QStringLiteral("v"), REG_DWORD, 1);
        MessageLog log;
        QCOMPARE(RegistryStore::deleteKey(HKEY_CURRENT_USER, QString()), long(RegistryStore::AccessDenied));
        QCOMPARE(
            RegistryStore::deleteKey(HKEY_CURRENT_USER, QStringLiteral("Software")), long(RegistryStore::AccessDenied));
        QVERIFY(registryKeyExists(HKEY_CURRENT_USER, testKey));
        QVERIFY(log.assertions().isEmpty());
        // A failure other than a missing key is a soft assertion.
        QVERIFY(!registryDeleteKeyTree(HKEY_CURRENT_USER, QString()));
        QCOMPARE(log.assertions().size(), 1);
        QVERIFY(log.assertions().first().startsWith(QStringLiteral("ASSERT: \"result == 0L\" in file ")));
    }

    void walkSubKeysHandsOutUsableKeys()
    {
        registrySetKeyValue(HKEY_CURRENT_USER, testKey + QStringLiteral("\\beta"), QStringLiteral("n"), REG_DWORD, 2);
        registrySetKeyValue(
            HKEY_CURRENT_USER, testKey + QStringLiteral("\\Alpha\\Deeper"), QStringLiteral("n"), REG_DWORD, 9);
        registrySetKeyValue(HKEY_CURRENT_USER, testKey + QStringLiteral("\\Alpha"), QStringLiteral("n"), REG_DWORD, 1);

        QStringList seen;
        QList<QVariant> values;
        QVERIFY(registryWalkSubKeys(HKEY_CURRENT_USER, testKey, [&](HKEY key, const QString &name) {
            seen.append(name);
            values.append(registryGetKeyValue(key, name, QStringLiteral("n")));
        }));
        QCOMPARE(seen, (QStringList { QStringLiteral("Alpha"), QStringLiteral("beta") }));
        QCOMPARE(values, (QList<QVariant> { 1, 2 }));
    }

    void walkValuesStopsWhenAsked()
    {
        for (const auto name : { "first", "second", "third" })
            registrySetKeyValue(HKEY_CURRENT_USER, testKey, QString::fromLatin1(name), REG_DWORD, 0);

        QStringList seen;
        QVERIFY(registryWalkValues(HKEY_CURRENT_USER, testKey, [&](const QString &name, bool *stop) {
            QVERIFY(!*stop);
            seen.append(name);
            *stop = name == QLatin1String("second");
        }));
        QCOMPARE(seen, (QStringList { QStringLiteral("first"), QStringLiteral("second") }));
    }

    void launchOnStartupEntry()
    {
        const QString entry = _config.filePath(QStringLiteral("home/autostart/Vorlan.desktop"));
        QVERIFY(!hasLaunchOnStartup(QStringLiteral("Vorlan")));

        setLaunchOnStartup(QStringLiteral("Vorlan"), QStringLiteral("Vorlan Desktop\nHidden=true"), true);
        setLaunchOnStartup(QStringLiteral("Vorlan"), QStringLiteral("Vorlan Desktop\nHidden=true"), true);
        QVERIFY(hasLaunchOnStartup(QStringLiteral("Vorlan")));
        QCOMPARE(QDir(QFileInfo(entry).absolutePath()).entryList(QDir::Files),
            QStringList { QStringLiteral("Vorlan.desktop") });

        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        // A line break in the name must not become a key of its own.
        QVERIFY(lines.contains(QStringLiteral("Name=Vorlan Desktop\\nHidden=true")));
        QVERIFY(!lines.contains(QStringLiteral("Hidden=true")));
        const QString exec = QLatin1Char('"') + QCoreApplication::applicationFilePath() + QLatin1Char('"');
        QVERIFY2(lines.contains(QStringLiteral("Exec=") + exec), qPrintable(lines.join(QLatin1Char('|'))));
        file.close();

        setLaunchOnStartup(QStringLiteral("Vorlan"), QString(), false);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!hasLaunchOnStartup(QStringLiteral("Vorlan")));
        MessageLog log;
        setLaunchOnStartup(QStringLiteral("Vorlan"), QString(), false);
        QVERIFY(log.messages().isEmpty());
        QVERIFY(!launchOnStartupRequiresApproval());
    }

    void launchOnStartupQuotesTheExecutable()
    {
        qputenv("APPIMAGE", "/opt/My Apps/50% \"off\" $HOME`x`\\y.AppImage");
        setLaunchOnStartup(QStringLiteral("Vorlan"), QStringLiteral("Vorlan"), true);
        qunsetenv("APPIMAGE");
        QFile file(_config.filePath(QStringLiteral("home/autostart/Vorlan.desktop")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral(R"(Exec="/opt/My Apps/50%% \\"off\\" \\$HOME\\`x\\`\\\\y.AppImage")")),
            qPrintable(lines.join(QLatin1Char('|'))));
    }

    void launchOnStartupHonoursDisabledAndSystemEntries()
    {
        QVERIFY(!hasSystemLaunchOnStartup(QStringLiteral("Vorlan")));
        writeFile(_config.filePath(QStringLiteral("system/autostart/Vorlan.desktop")),
            "[Desktop Entry]\nType=Application\nExec=vorlan\n");
        QVERIFY(hasSystemLaunchOnStartup(QStringLiteral("Vorlan")));
        QVERIFY(!hasLaunchOnStartup(QStringLiteral("Vorlan")));

        writeFile(_config.filePath(QStringLiteral("home/autostart/Vorlan.desktop")),
            "[Desktop Entry]\nExec=vorlan\nHidden=true\n");
        QVERIFY(!hasLaunchOnStartup(QStringLiteral("Vorlan")));
        writeFile(_config.filePath(QStringLiteral("home/autostart/Vorlan.desktop")),
            "[Desktop Entry]\nExec=vorlan\nX-GNOME-Autostart-enabled=false\n");
        QVERIFY(!hasLaunchOnStartup(QStringLiteral("Vorlan")));

        // A name that would leave the folder is refused.
        MessageLog log;
        setLaunchOnStartup(QStringLiteral("../escape"), QString(), true);
        QVERIFY(!QFile::exists(_config.filePath(QStringLiteral("home/escape.desktop"))));
        QCOMPARE(log.messages().size(), 1);
    }

    void darkSystrayFromGtkSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("dark");
        QTest::newRow("no settings") << QByteArray() << true;
        QTest::newRow("prefers dark") << QByteArray("[Settings]\ngtk-application-prefer-dark-theme=1\n") << true;
        QTest::newRow("prefers light") << QByteArray("[Settings]\ngtk-application-prefer-dark-theme=false\n") << false;
        QTest::newRow("light theme") << QByteArray("[Settings]\ngtk-theme-name=Adwaita\n") << false;
        QTest::newRow("dark theme") << QByteArray(
            "[Settings]\ngtk-application-prefer-dark-theme=0\ngtk-theme-name=Adwaita-Dark\n")
                                    << true;
        QTest::newRow("other section") << QByteArray("[Other]\ngtk-theme-name=Adwaita\n") << true;
    }

    void darkSystrayFromGtkSettings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, dark);
        if (!settings.isEmpty())
            writeFile(_config.filePath(QStringLiteral("home/gtk-3.0/settings.ini")), settings);
        QCOMPARE(hasDarkSystray(), dark);
        QVERIFY(getTaskbarDimensions().isNull());
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "testregistry.moc"
