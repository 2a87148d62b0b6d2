// The journal as other processes see it: killed in the middle of a write, held open by a
// process whose environment chose the SQLite modes.
//
// The test binary is its own child: "--journal-writer" and "--journal-holder" run the child parts.

#include "journaltestutils.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace Quarn;
using namespace JournalTest;

namespace {

// A batch prints ten progress lines, at records 0, 20 and so on up to 180. The kill points are
// counted in these lines and the stored rows are checked against the batch size, so parent and
// child must share both constants.
constexpr int recordsPerBatch = 200;
constexpr int progressEvery = 20;

// Batch 3, index 7 gives the path "b3/file7" and the file id 300007. The crash test reads the
// batch number back out of the path with SQL, so the "b<batch>/" prefix has to stay in step with
// that query.
SyncJournalFileRecord batchRecord(int batch, int index)
{
    SyncJournalFileRecord rec;
    rec._path = "b" + QByteArray::number(batch) + "/file" + QByteArray::number(index);
    rec._type = ROdidEnums::ItemTypeFile;
    rec._modtime = 1700000000 + index;
    rec._etag = "etag";
    rec._fileId = QByteArray::number(batch * 100000 + index);
    rec._checksumHeader = "SHA1:" + QByteArray::number(index);
    rec._fileSize = index;
    return rec;
}

void say(const char *line)
{
    // Standard output is a pipe here and would be fully buffered. Without the flush the parent
    // would wait for lines that are still in the child, and a kill would lose them.
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Writes batches of records, one transaction each, until it is killed.
int runWriter(const QString &dbPath)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    SyncJournalDb db(dbPath);
    if (!db.open())
        return 2;
    for (int batch = 0; batch < 100000; ++batch) {
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("batch"));
        for (int i = 0; i < recordsPerBatch; ++i) {
            if (!db.setFileRecord(batchRecord(batch, i)))
                return 3;
            if (i % progressEvery == 0)
                say("progress");
        }
        // The batch is announced only after its commit has returned, so the parent may count on
        // every announced batch being in the file.
        db.commit(QStringLiteral("batch"), false);
        say(QByteArray("committed " + QByteArray::number(batch)).constData());
    }
    return 0;
}

// Opens the journal with the modes the environment asks for and keeps it open until told to stop.
int runHolder(const QString &dbPath)
{
    {
        // The inner scope destroys the journal object before the function returns, so exit code 0
        // is reached only after the database has been let go.
        SyncJournalDb db(dbPath);
        auto rec = batchRecord(0, 0);
        if (!db.setFileRecord(rec))
            return 2;
        say("ready");
        // Blocks until the parent writes a line, whose content is not looked at. End of input
        // without a line gives exit code 3.
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
    }
    return 0;
}

} // namespace

// Each test starts this same binary again as a child, follows it through the lines it prints, and
// then looks at the journal file through separate connections. The child's stdout lines are
// therefore a protocol: "progress" and "committed N" from the writer, "ready" from the holder.
class TestJournalProcesses : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // A child killed at random points of its write transactions leaves a journal that opens, is
    // sound and holds every batch either whole or not at all.
    void testKilledWriterLeavesConsistentJournal()
    {
        // The logged seed lets the same series of kill counts be replayed, though not the exact
        // moment at which each kill lands.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo() << "seed" << seed;
        QRandomGenerator rng(seed);

        // All runs share one file, so every later writer opens a journal that a killed process
        // left behind.
        const QString path = _dir.filePath(QStringLiteral(".sync_crash.db"));
        int killedInsideBatch = 0;
        for (int run = 0; run < 20; ++run) {
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--journal-writer"), path });
            QVERIFY(writer.waitForStarted());

            // Kill after a random number of progress lines: mostly inside a batch, sometimes
            // around its commit.
            const int killAfter = 1 + int(rng.bounded(3 * recordsPerBatch / progressEvery));
            // The limit lies between 1 and 30 lines, up to three batches. With 25, two batches are
            // complete and the third has reached at least its fifth line, at record 80.
            int progressSeen = 0;
            QByteArray output;
            while (progressSeen < killAfter) {
                QVERIFY2(writer.waitForReadyRead(30000), "the writer stopped before it was killed");
                const QByteArray chunk = writer.readAllStandardOutput();
                output += chunk;
                progressSeen += int(chunk.count("progress\n"));
            }
            writer.kill();
            QVERIFY(writer.waitForFinished(30000));
            // A writer that gave up by itself with code 2 or 3 would show a normal exit and fail
            // here.
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
            // Lines written just before the kill may still be in the pipe. Missing a "committed"
            // among them would make the stored count look too high below.
            output += writer.readAllStandardOutput();

            int lastAnnounced = -1;
            bool insideBatch = false;
            for (const auto &line : output.split('\n')) {
                if (line.startsWith("committed "))
                    lastAnnounced = line.mid(10).toInt();
                // The last non-empty line decides: "progress" means that the batch's commit was
                // not yet announced. The tally is only logged, because it depends on timing.
                if (!line.isEmpty())
                    insideBatch = line == "progress";
            }
            killedInsideBatch += insideBatch ? 1 : 0;

            // Opening keeps the file: a killed writer is no damage.
            {
                // The scope closes this connection before the queries below, since a journal
                // opened with the default modes keeps other connections out.
                SyncJournalDb db(path);
                QVERIFY(db.open());
            }
            QCOMPARE(sqlColumn(path, "PRAGMA integrity_check"), texts({ "ok" }));

            // For "b12/file7" the slash is at position 4, so two characters are taken from
            // position 2, giving 12. The cast makes batch 10 sort after batch 9.
            const auto batches = sqlRows(path,
                "SELECT CAST(substr(path, 2, instr(path, '/') - 2) AS INTEGER) AS b, count(*) FROM metadata GROUP BY b "
                "ORDER BY b");
            QVERIFY(!batches.isEmpty() || lastAnnounced < 0);
            int expectedBatch = 0;
            for (const auto &row : batches) {
                // Batches must run from 0 without a gap, each with all 200 rows. A partly kept
                // transaction would show as a smaller count.
                QCOMPARE(row[0].toInt(), expectedBatch++);
                QCOMPARE(row[1].toInt(), recordsPerBatch);
            }
            // Every announced commit is kept; at most the batch in flight may have landed too.
            const int stored = int(batches.size());
            // If batch 4 was announced last, five batches are stored, or six when the kill fell
            // between the commit of batch 5 and its announcement.
            QVERIFY2(stored == lastAnnounced + 1 || stored == lastAnnounced + 2,
                qPrintable(QStringLiteral("run %1: %2 batches stored, last announced %3")
                               .arg(run)
                               .arg(stored)
                               .arg(lastAnnounced)));

            // The next run starts from an empty journal.
            QVERIFY(sqlExec(path, "DELETE FROM metadata;"));
        }
        qInfo() << "runs killed inside a batch:" << killedInsideBatch << "of 20";
    }

    // The SQLite modes taken from the environment: SQLite's own words work, anything else is
    // reported and ignored, so the defaults apply.
    void testModesFromEnvironment_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("journalMode"); // of the file once closed
        QTest::addColumn<bool>("othersCanRead"); // while the holder has it open
        QTest::addColumn<bool>("ignored");

        QTest::newRow("defaults") << QString() << QString() << QStringLiteral("wal") << false << false;
        QTest::newRow("journal mode delete") << QStringLiteral("CORVEL_SQLITE_JOURNAL_MODE") << QStringLiteral("delete")
                                             << QStringLiteral("delete") << false << false;
        QTest::newRow("journal mode with more SQL")
            << QStringLiteral("CORVEL_SQLITE_JOURNAL_MODE") << QStringLiteral("delete; x") << QStringLiteral("wal")
            << false << true;
        QTest::newRow("locking mode normal") << QStringLiteral("CORVEL_SQLITE_LOCKING_MODE") << QStringLiteral("NORMAL")
                                             << QStringLiteral("wal") << true << false;
        QTest::newRow("locking mode with comment")
            << QStringLiteral("CORVEL_SQLITE_LOCKING_MODE") << QStringLiteral("normal --") << QStringLiteral("wal")
            << false << true;
        // The temporary store changes neither the file nor its locking, so for these two rows only
        // the log shows whether the value was taken.
        QTest::newRow("temp store memory") << QStringLiteral("CORVEL_SQLITE_TEMP_STORE") << QStringLiteral("MEMORY")
                                           << QStringLiteral("wal") << false << false;
        QTest::newRow("temp store with more SQL")
            << QStringLiteral("CORVEL_SQLITE_TEMP_STORE") << QStringLiteral("2; PRAGMA x") << QStringLiteral("wal")
            << false << true;
    }

    void testModesFromEnvironment()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, journalMode);
        QFETCH(bool, othersCanRead);
        QFETCH(bool, ignored);

        // Each row gets its own file, because SQLite stores WAL mode in the database and it would
        // carry over to the next row.
        const QString path = _dir.filePath(QStringLiteral(".sync_env_%1.db")
                                               .arg(QString::fromUtf8(QTest::currentDataTag()))
                                               .replace(QLatin1Char(' '), QLatin1Char('_')));
        QProcess holder;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        if (!variable.isEmpty())
            env.insert(variable, value);
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--journal-holder"), path });
        QByteArray out;
        QByteArray err;
        while (!out.contains("ready\n")) {
            const bool more = holder.waitForReadyRead(30000);
            // Errors are collected on every pass, so that a holder which stops or hangs before
            // "ready" fails with its own messages.
            err += holder.readAllStandardError();
            QVERIFY2(more, err.constData());
            out += holder.readAllStandardOutput();
        }

        QString error;
        const auto rows = sqlRows(path, "SELECT count(*) FROM metadata", &error);
        QCOMPARE(rows.size() == 1 && error.isEmpty(), othersCanRead);
        // The read has to fail because of the lock; a missing table or file would not prove
        // anything about the locking mode.
        if (!othersCanRead)
            QVERIFY2(error.contains(QLatin1String("locked")), qPrintable(error));

        holder.write("stop\n");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
        QCOMPARE(holder.exitCode(), 0);

        const QString log = QString::fromUtf8(err + holder.readAllStandardError());
        // Checked in both directions: a rejected value must be reported and an accepted one must
        // not be. In the defaults row the variable is empty, so no "Ignoring " may appear at all.
        QVERIFY2(log.contains(QLatin1String("Ignoring ") + variable) == ignored, qPrintable(log));
        QVERIFY2(!log.contains(QLatin1String("SQL Error")), qPrintable(log));
        QCOMPARE(sqlColumn(path, "PRAGMA journal_mode"), QStringList { journalMode });
    }
};

int main(int argc, char *argv[])
{
    // The child parts are chosen before QTest sees the arguments, so its own output never mixes
    // with the lines the parent reads.
    if (argc == 3 && qstrcmp(argv[1], "--journal-writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--journal-holder") == 0)
        return runHolder(QString::fromLocal8Bit(argv[2]));

    // The application object must exist before the tests run, as they ask it for the path of the
    // binary to start.
    QCoreApplication app(argc, argv);
    TestJournalProcesses test;
    return QTest::qExec(&test, argc, argv);
}

#include "testjournalprocesses.moc"
