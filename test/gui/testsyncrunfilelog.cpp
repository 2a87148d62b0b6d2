// The sync-run log of a folder: where it goes, what a run writes, names for folders of the same name, rotation.
#include "configfile.h"
#include "syncrunfilelog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// Resolved anew at each call. The path depends on the test mode and the application name, so a
// call before initTestCase() has set both would name another directory, and init() deletes
// whatever this returns.
QString logDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Returns the file's text cut at line feeds. A file that can't be opened gives an empty list, so a
// missing log shows up as a wrong line count in the caller.
QStringList lines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    auto all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Text that ends in a line feed splits into one element too many: "a\nb\n" gives "a", "b" and
    // "". Dropping that last one makes size() the number of lines; an empty file comes out as an
    // empty list.
    if (!all.isEmpty() && all.last().isEmpty()) {
        all.removeLast();
    }
    return all;
}

const auto header = QStringLiteral(
    "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | "
    "http result code | other size | other modtime | X-Request-ID");

// The time differs from run to run, hence a pattern. Both ends are anchored, so extra text before
// or after the marker fails the match.
const QRegularExpression startLine(QStringLiteral("^#=#=#=# Syncrun started \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
// A lap line opens with one "=#" more than the start and finish lines, so neither of those
// patterns can match it.
const QRegularExpression lapLine(QStringLiteral(
    "^#=#=#=#=# Propagation starts \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\(last step: \\d+ msec, total: \\d+ msec\\)$"));
const QRegularExpression finishLine(QStringLiteral(
    "^#=#=#=# Syncrun finished \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\(last step: \\d+ msec, total: \\d+ msec\\)$"));

// Neighbouring fields hold different values, such as 42 and 40 for the two sizes, so two columns
// written in the wrong order change the expected line.
SyncFileItem downloadItem()
{
    SyncFileItem item;
    item._path = QStringLiteral("docs/report.txt");
    item._instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
    item._direction = SyncFileItem::Down;
    item._modtime = 1700000000;
    item._etag = "abc123";
    item._size = 42;
    item._fileId = "00000007ocid";
    item._status = SyncFileItem::Success;
    item._httpResultCode = 200;
    item._otherSize = 40;
    item._otherModtime = 1690000000;
    item._requestId = "req-1";
    item._responseTimestamp = "Tue, 05 Mar 2024 10:20:30 GMT";
    return item;
}
} // namespace

// QtTest runs the private slots as tests and pairs each *_data() slot with the slot of the same
// name. The temporary directory is a member so that the configuration folder outlives the single
// tests.
class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;

private slots:
    void initTestCase()
    {
        // The configuration folder has to be in place before a log is used, because
        // removingTheLogsOfAFolder() expects logs in it to be searched as well.
        QVERIFY(_config.isValid() && ConfigFile::setConfDir(_config.path()));
        // Test mode sends QStandardPaths to locations apart from the user's own. Without it, the
        // recursive deletes in init() and cleanupTestCase() would hit real application data.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("vorlan-test-syncrunfilelog"));
    }

    // Runs before each test and before each data row. Left-over logs would be appended to, which
    // changes the line counts, or would occupy names, which changes what the next folder's log is
    // called.
    void init()
    {
        // The directory itself goes too, so start() has to create it again. A test that writes a
        // file there before any run has to call mkpath() first, as rotation() does.
        QDir(logDirectory()).removeRecursively();
    }

    void cleanupTestCase()
    {
        QDir(logDirectory()).removeRecursively();
    }

    // Six lines after the first run: folder, header, start, lap, item, finish. The second run of
    // the same object adds a start and a finish line, which makes eight.
    void runsAppendToTheFolderFile()
    {
        SyncRunFileLog log;
        const auto folder = QStringLiteral("/home/alice/Work/");
        log.start(folder);
        // Asked for after start(), since the name is built from the folder passed there: the last
        // part of the path, "Work", followed by "_sync.log".
        const auto fileName = log.fileName();
        QCOMPARE(fileName, logDirectory() + QStringLiteral("/Work_sync.log"));
        log.logLap(QStringLiteral("Propagation starts"));
        log.logItem(downloadItem());
        log.finish();

        auto first = lines(fileName);
        QCOMPARE(first.size(), 6);
        QCOMPARE(first.at(0), folder);
        QCOMPARE(first.at(1), header);
        QVERIFY2(startLine.match(first.at(2)).hasMatch(), qPrintable(first.at(2)));
        QVERIFY2(lapLine.match(first.at(3)).hasMatch(), qPrintable(first.at(3)));
        // Each of the 15 columns is closed by a '|'. Duration and error text are empty here; 8 is
        // the instruction NEW, 2 the direction Down and 13 the status Success.
        QCOMPARE(first.at(4),
            QStringLiteral("10:20:30||docs/report.txt|8|2|1700000000|abc123|42|00000007ocid|13||200|40|1690000000|req-1|"));
        QVERIFY2(finishLine.match(first.at(5)).hasMatch(), qPrintable(first.at(5)));

        // A second run: no second head.
        log.start(folder);
        log.finish();
        const auto second = lines(fileName);
        QCOMPARE(second.size(), 8);
        // The lines of the first run have to survive unchanged, which shows that the file is
        // appended to and not written anew.
        QCOMPARE(second.mid(0, 6), first);
        QVERIFY(startLine.match(second.at(6)).hasMatch());
        QVERIFY(finishLine.match(second.at(7)).hasMatch());
    }

    // The enums travel as int and are cast back in itemLines(). A row gives the whole expected
    // line, so a change to the column order has to be made here as well as in the header.
    void itemLines_data()
    {
        QTest::addColumn<QByteArray>("timestamp");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("line"); // empty: no line at all

        // What follows the file name for a new file coming down. Rows with another instruction or
        // direction spell the rest out themselves.
        const auto tail = QStringLiteral("|8|2|1700000000|abc123|42|00000007ocid|13||200|40|1690000000|req-1|");
        QTest::newRow("HTTP date: its time of day") << QByteArray("Tue, 05 Mar 2024 10:20:30 GMT")
                                                    << int(ROdidEnums::RODID_INSTRUCTION_NEW) << int(SyncFileItem::Down)
                                                    << QStringLiteral("10:20:30||docs/report.txt") + tail;
        QTest::newRow("no time stamp") << QByteArray() << int(ROdidEnums::RODID_INSTRUCTION_NEW)
                                       << int(SyncFileItem::Down) << QStringLiteral("||docs/report.txt") + tail;
        // A time of day needs two digits in each part: "1:22:33" is passed over, "10:20:30" is
        // taken and "11:11:11" is no longer looked at.
        QTest::newRow("the first time of day")
            << QByteArray("1:22:33 10:20:30 11:11:11") << int(ROdidEnums::RODID_INSTRUCTION_NEW) << int(SyncFileItem::Down)
            << QStringLiteral("10:20:30||docs/report.txt") + tail;
        // "10:2" is an incomplete time, so nothing can be cut out and the whole stamp goes into
        // the column.
        QTest::newRow("no time of day: kept whole") << QByteArray("Tue, 05 Mar 2024 10:2")
                                                    << int(ROdidEnums::RODID_INSTRUCTION_NEW) << int(SyncFileItem::Down)
                                                    << QStringLiteral("Tue, 05 Mar 2024 10:2||docs/report.txt") + tail;
        QTest::newRow("short stamp kept") << QByteArray("12:00") << int(ROdidEnums::RODID_INSTRUCTION_NEW)
                                          << int(SyncFileItem::Down) << QStringLiteral("12:00||docs/report.txt") + tail;
        // Both names share the file column, joined by " -> ", so the number of columns stays the
        // same. Here 4 is the instruction RENAME and 1 the direction Up.
        QTest::newRow("rename shows both names")
            << QByteArray() << int(ROdidEnums::RODID_INSTRUCTION_RENAME) << int(SyncFileItem::Up)
            << QStringLiteral("||docs/report.txt -> docs/final.txt|4|1|1700000000|abc123|42|00000007ocid|13||200|40|"
                              "1690000000|req-1|");
        // What the server names or says goes as one line carries it: nothing ends the line early, moves the
        // cursor or colours a terminal that shows the log.
        QTest::newRow("server's names and texts escaped")
            << QByteArray("Tue, 05 Mar\x1b[2J 2024 GMT") << int(ROdidEnums::RODID_INSTRUCTION_RENAME)
            << int(SyncFileItem::Down)
            << QStringLiteral("Tue, 05 Mar\\u001B[2J 2024 GMT||esc\\u001B[31mred\\u0007.txt -> "
                              "line\\nforged|8|2|4|2|1700000000|ab\\rc|42|00000007ocid|13|"
                              "failed\\u0085 here|200|40|1690000000|req-1|");
        QTest::newRow("no direction: no line") << QByteArray() << int(ROdidEnums::RODID_INSTRUCTION_NEW)
                                               << int(SyncFileItem::None) << QString();
        QTest::newRow("ignored: no line") << QByteArray() << int(ROdidEnums::RODID_INSTRUCTION_IGNORE)
                                          << int(SyncFileItem::Up) << QString();
    }

    // Starts from downloadItem() and overrides what the row varies. A run with one item gives five
    // lines with the item at index 3, after folder, header and start; a skipped item leaves four.
    void itemLines()
    {
        QFETCH(QByteArray, timestamp);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, line);

        auto item = downloadItem();
        item._responseTimestamp = timestamp;
        item._instruction = ROdidEnums::SyncInstructions(instruction);
        item._direction = SyncFileItem::Direction(direction);
        if (item._instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
            item._renameTarget = QStringLiteral("docs/final.txt");
        }
        // The escape character in the time stamp marks the row with hostile texts; the rename
        // target set just above is replaced too. A '|' inside a name is written as it stands, so
        // in the expected line the first "|8|2" belongs to the name and the "|4|2" after it are
        // the columns.
        if (timestamp.contains('\x1b')) {
            item._path = QStringLiteral("esc\x1b[31mred\a.txt");
            item._renameTarget = QStringLiteral("line\nforged|8|2");
            item._etag = "ab\rc";
            // U+0085 is a control character beyond ASCII that counts as a line break in Unicode,
            // so escaping the range below 0x20 would not be enough.
            item._errorString = QStringLiteral("failed\u0085 here");
        }

        SyncRunFileLog log;
        log.start(QStringLiteral("/srv/Items/"));
        log.logItem(item);
        log.finish();
        const auto written = lines(log.fileName());
        if (line.isEmpty()) {
            QCOMPARE(written.size(), 4);
        } else {
            QCOMPARE(written.size(), 5);
            QCOMPARE(written.at(3), line);
        }
    }

    // A folder whose path holds a line break heads its log in one line, and its next run finds that log again.
    void folderPathWithLineBreak()
    {
        const auto folder = QStringLiteral("/home/a\nInjected line/Work/");
        QString fileName;
        for (int run = 0; run < 2; ++run) {
            // A new object for each run: the earlier log has to be recognised by its first line on
            // disk, not by anything the object remembers. That works if the escaped form of the
            // path is what gets compared.
            SyncRunFileLog log;
            log.start(folder);
            log.finish();
            QVERIFY(fileName.isEmpty() || log.fileName() == fileName);
            fileName = log.fileName();
        }
        const auto written = lines(fileName);
        // Two head lines, then a start and a finish line for each of the two runs. A raw line
        // break in the path would add a seventh.
        QCOMPARE(written.size(), 6);
        QCOMPARE(written.at(0), QStringLiteral("/home/a\\nInjected line/Work/"));
        QCOMPARE(written.at(1), header);
    }

    // Folders of the same name under different parents, and a folder as deep as its parents go.
    void namesOfSameNamedFolders()
    {
        // The order matters, as a name is taken once a log exists. "/data/Work/" gets the plain
        // name, "/other/Work/" has to add its parent, and "/x/other/Work/" finds both taken and
        // adds one more. The last entry repeats the second and has to get its own log back.
        const QStringList folders { QStringLiteral("/data/Work/"), QStringLiteral("/other/Work/"),
            QStringLiteral("/x/other/Work/"), QStringLiteral("/other/Work/") };
        QStringList names;
        for (const auto &folder : folders) {
            SyncRunFileLog log;
            log.start(folder);
            log.finish();
            names << QFileInfo(log.fileName()).fileName();
            // The first line names the folder a log belongs to; a name whose file starts with
            // another folder counts as taken.
            QCOMPARE(lines(log.fileName()).value(0), folder);
        }
        QCOMPARE(names,
            (QStringList { QStringLiteral("Work_sync.log"), QStringLiteral("other_Work_sync.log"),
                QStringLiteral("x_other_Work_sync.log"), QStringLiteral("other_Work_sync.log") }));

        // When the parents run out, a number is added.
        {
            // "/Work/" has just the root above it, which adds an empty parent: "_Work". The loop
            // left "Work_sync.log" to "/data/Work/" and this file occupies "_Work_sync.log", so
            // the number 1 comes in. The inner block closes the file, so its text is on disk
            // before start() looks.
            QFile clash(logDirectory() + QStringLiteral("/_Work_sync.log"));
            QVERIFY(clash.open(QIODevice::WriteOnly));
            clash.write("/elsewhere/\n");
        }
        SyncRunFileLog log;
        log.start(QStringLiteral("/Work/"));
        log.finish();
        QCOMPARE(QFileInfo(log.fileName()).fileName(), QStringLiteral("_Work_1_sync.log"));
    }

    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // The limit itself still counts as small enough: the size has to exceed it before the log
        // is moved aside.
        QTest::newRow("exactly 10 MiB is appended to") << SyncRunFileLog::rotationSize << false;
        QTest::newRow("one byte more is rotated") << SyncRunFileLog::rotationSize + 1 << true;
    }

    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);

        const auto folder = QStringLiteral("/data/Big/");
        const auto fileName = logDirectory() + QStringLiteral("/Big_sync.log");
        QVERIFY(QDir().mkpath(logDirectory()));
        {
            QFile file(fileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The first line has to be the folder's path, or the log would be taken for another
            // folder's and a different name chosen. Those 11 bytes are subtracted from the padding
            // so that the file has exactly the size of the row.
            QByteArray head = folder.toUtf8() + "\n";
            file.write(head);
            file.write(QByteArray(size - head.size(), 'x'));
        }
        {
            // An earlier rotated log is in the way, and QFile::rename() does not overwrite.
            // Rotation therefore has to clear the place first.
            QFile older(fileName + QStringLiteral(".1"));
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("an older generation");
        }

        SyncRunFileLog log;
        log.start(folder);
        log.finish();
        QCOMPARE(log.fileName(), fileName);
        if (rotated) {
            // The full size under ".1" shows that the old log moved there complete and replaced
            // the earlier one. The new file holds folder, header, start and finish.
            QCOMPARE(QFileInfo(fileName + QStringLiteral(".1")).size(), size);
            const auto fresh = lines(fileName);
            QCOMPARE(fresh.size(), 4);
            QCOMPARE(fresh.at(0), folder);
            QCOMPARE(fresh.at(1), header);
        } else {
            // 19 is the length of "an older generation": without a rotation the earlier generation
            // stays as it was.
            QCOMPARE(QFileInfo(fileName + QStringLiteral(".1")).size(), qint64(19));
            QVERIFY(QFileInfo(fileName).size() > size);
        }
    }

    // What a wipe of a folder removes: its logs, the rotated one and one an earlier start moved to the
    // configuration folder among them. The logs of a folder of the same name elsewhere, and files that only look
    // like logs, stay.
    void removingTheLogsOfAFolder()
    {
        const auto wiped = QStringLiteral("/data/Work/");
        const auto kept = QStringLiteral("/other/Work/");
        QString wipedLog;
        QString keptLog;
        // The folder to wipe comes first and gets "Work_sync.log"; the other one finds that taken
        // and becomes "other_Work_sync.log".
        for (const auto &folder : { wiped, kept }) {
            SyncRunFileLog log;
            log.start(folder);
            log.logItem(downloadItem());
            log.finish();
            (folder == wiped ? wipedLog : keptLog) = log.fileName();
        }
        QVERIFY(wipedLog != keptLog);
        const auto rotated = wipedLog + QStringLiteral(".1");
        // Same file name, but in the configuration folder set in initTestCase(). init() does not
        // empty that folder, so this copy is gone afterwards because the call under test removes
        // it.
        const auto moved = QDir(_config.path()).filePath(QFileInfo(wipedLog).fileName());
        const auto keptRotated = keptLog + QStringLiteral(".1");
        QVERIFY(QFile::copy(wipedLog, rotated) && QFile::copy(wipedLog, moved) && QFile::copy(keptLog, keptRotated));
        // The path in a line other than the first.
        const auto notALog = logDirectory() + QStringLiteral("/Notes_sync.log");
        {
            // The wiped path stands in the second line, so a search through the whole file would
            // wrongly pick this one up.
            QFile notes(notALog);
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("/elsewhere/\n" + wiped.toUtf8() + "\n");
        }

        auto removed = SyncRunFileLog::removeLogsOf(wiped);
        // Both lists are sorted because the order in which the files are found is not part of what
        // is checked.
        removed.sort();
        QStringList expected { wipedLog, rotated, moved };
        expected.sort();
        QCOMPARE(removed, expected);
        for (const auto &gone : std::as_const(expected)) {
            QVERIFY2(!QFile::exists(gone), qPrintable(gone));
        }
        for (const auto &stays : { keptLog, keptRotated, notALog }) {
            QVERIFY2(QFile::exists(stays), qPrintable(stays));
        }
        QCOMPARE(lines(keptLog).value(0), kept);
    }
};

// Runs with a QCoreApplication, so no display or platform plugin is needed.
QTEST_GUILESS_MAIN(TestSyncRunFileLog)
#include "testsyncrunfilelog.moc"
