// What the GUI program has before main() runs: its compiled-in resources and its process-wide constants.

#include "staticconstants.h"
#include "wavfile.h"

#include <QFile>
#include <QTest>

#include <algorithm>

using namespace Quarn;

namespace {
// Taken at the start of main(), before any application object or other code of the program runs.
struct AtStart
{
    // Results are only recorded at this point, because the check macros need a running test. The
    // slots compare them later.
    QStringList resources;
    QStringList constants;
};
AtStart atStart;

// Compiled-in files are registered by static initialisers, so these paths have to exist as soon as
// main() begins.
const QStringList resourcePaths { QStringLiteral(":/client/theme/call-notification.wav"),
    QStringLiteral(":/qml/theme/Style/qmldir") };

struct Constant
{
    const char *name;
    // A pointer and not a copy: taking the address of a string in another source file does not
    // read it, so this table does not depend on which file is initialised first.
    const QString *value;
};

// The order matters, since main() stores the values at start in the same order and constants()
// finds them by index.
const Constant constants[] = {
    { "notificationsPath", &NotificationsApi::notificationsPath },
    { "placeholderLinkShareId", &SharesApi::placeholderLinkShareId },
    { "internalLinkShareId", &SharesApi::internalLinkShareId },
    { "secureFileDropPlaceholderLinkShareId", &SharesApi::secureFileDropPlaceholderLinkShareId },
    { "sharesPath", &SharesApi::sharesPath },
    { "updateAvailableKey", &UpdaterSettings::updateAvailableKey },
    { "updateTargetVersionKey", &UpdaterSettings::updateTargetVersionKey },
    { "updateTargetVersionStringKey", &UpdaterSettings::updateTargetVersionStringKey },
    { "autoUpdateAttemptedKey", &UpdaterSettings::autoUpdateAttemptedKey },
};

const QString &constant(const QString &name)
{
    for (const auto &c : constants) {
        if (name == QLatin1String(c.name))
            return *c.value;
    }
    // The function returns a reference, so the result for an unknown name needs static lifetime
    // too.
    static const QString none;
    return none;
}
} // namespace

class TestStaticConstants : public QObject
{
    Q_OBJECT

private slots:
    void resourcesBeforeMain()
    {
        for (const auto &path : resourcePaths)
            QVERIFY2(atStart.resources.contains(path), qPrintable(path));
    }

    // The ringtone is a sound the player's back end reads: stereo 16-bit PCM, its samples after a LIST chunk.
    void ringtoneParses()
    {
        QFile file(QStringLiteral(":/client/theme/call-notification.wav"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        PcmFormat format;
        quint32 dataOffset = 0;
        quint32 dataSize = 0;
        QVERIFY(parseWavFile(bytes, &format, &dataOffset, &dataSize));
        // The figures hang together: 2 channels of 16 bits make 4 bytes a frame, and 44100 frames
        // a second make 176400 bytes a second.
        QCOMPARE(format, (PcmFormat { 1, 2, 44100, 176400, 4, 16, 0 }));
        // A RIFF header of 12 bytes and a format chunk of 8 + 16 bytes put the next chunk at 36.
        // Code that took the samples to begin at 44 would play part of the LIST chunk.
        QCOMPARE(bytes.mid(36, 4), QByteArray("LIST"));
        QCOMPARE(dataOffset, 78u);
        // The samples reach exactly to the end of the file. The sum is made in 64 bits so that it
        // cannot wrap around.
        QCOMPARE(qint64(dataOffset) + dataSize, bytes.size());
        QVERIFY(dataSize >= 176400); // a second at least
    }

    void constants_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("inPlace"); // refers to its literal: no allocation, no reference count
        // The one row that is not in place: its string owns allocated, counted data.
        QTest::newRow("notifications") << "notificationsPath"
                                       << "ocs/v2.php/apps/notifications/api/v2/notifications" << 50 << false;
        QTest::newRow("placeholder link share") << "placeholderLinkShareId"
                                                << "__placeholderLinkShareId__" << 26 << true;
        QTest::newRow("internal link share") << "internalLinkShareId"
                                             << "__internalLinkShareId__" << 23 << true;
        QTest::newRow("secure file drop") << "secureFileDropPlaceholderLinkShareId"
                                          << "__secureFileDropPlaceholderLinkShareId__" << 40 << true;
        QTest::newRow("shares") << "sharesPath"
                                << "ocs/v2.php/apps/files_sharing/api/v1/shares" << 43 << true;
        QTest::newRow("update available") << "updateAvailableKey"
                                          << "Updater/updateAvailable" << 23 << true;
        QTest::newRow("target version") << "updateTargetVersionKey"
                                        << "Updater/updateTargetVersion" << 27 << true;
        QTest::newRow("target version string") << "updateTargetVersionStringKey"
                                               << "Updater/updateTargetVersionString" << 33 << true;
        QTest::newRow("auto update attempted") << "autoUpdateAttemptedKey"
                                               << "Updater/autoUpdateAttempted" << 27 << true;
    }

    void constants()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(bool, inPlace);
        // The qualifier is needed because this slot has the name of the table and hides it. An
        // unknown name gives the index past the end, for which value() returns an empty string, so
        // the comparison fails without reading out of range.
        const qsizetype index = std::find_if(std::begin(::constants), std::end(::constants), [&](const Constant &c) {
            return name == QLatin1String(c.name);
        }) - std::begin(::constants);
        QCOMPARE(atStart.constants.value(index), text);
        const QString &value = constant(name);
        QCOMPARE(value, text);
        QCOMPARE(value.size(), length);
        QVERIFY(!value.endsWith(QLatin1Char('/')));
        // In Qt 6 a string made from QStringLiteral has no header for a reference count, and
        // isMutable() is false for it.
        QCOMPARE(!value.data_ptr().isMutable(), inPlace);
        const QString copy = value;
        // Compares addresses, not text: a copy has to share the characters in both kinds of
        // string.
        QCOMPARE(copy.constData(), value.constData());
    }

    void relations()
    {
        // One key is the beginning of the other, so looking keys up by prefix would mix them up.
        // Only the whole key tells them apart.
        QVERIFY(UpdaterSettings::updateTargetVersionStringKey.startsWith(UpdaterSettings::updateTargetVersionKey));
        QVERIFY(UpdaterSettings::updateTargetVersionStringKey != UpdaterSettings::updateTargetVersionKey);
        for (const auto *id : { &SharesApi::placeholderLinkShareId, &SharesApi::internalLinkShareId,
                 &SharesApi::secureFileDropPlaceholderLinkShareId }) {
            QVERIFY(id->startsWith(QLatin1String("__")) && id->endsWith(QLatin1String("__")));
        }
    }
};

int main(int argc, char *argv[])
{
    // Has to stay ahead of the application object and the test object, or the record would no
    // longer show the state at the start.
    for (const auto &path : resourcePaths) {
        if (QFile::exists(path))
            atStart.resources.append(path);
    }
    for (const auto &c : constants)
        atStart.constants.append(*c.value);

    QCoreApplication app(argc, argv);
    TestStaticConstants test;
    // Needed with a main() written by hand: it tells Qt Test where the source lies, as QTEST_MAIN
    // would.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "teststaticconstants.moc"
