/*
 * Tests the logger from outside: log lines go in through Qt's logging macros or doLog(), and the
 * results are read back from the logWindowLog signal, from files in temporary folders and from
 * archives unpacked with the gzip program. Most of the cases share a single Logger instance, which
 * cleanup() puts back to a quiet state between them. Rotation after many messages and the fatal
 * ending run in a second process: main() sees a switch on the command line and calls runChild()
 * instead of the test runner, and the parent then examines the files the child left behind.
 */
#include "logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstring>
#include <memory>
#include <vector>

using namespace Quarn;
using namespace Qt::StringLiterals;

// No severity is given, so debug lines of this category are on by default. The probe category
// below starts at info, which lets debugSwitchLeavesOtherRules() see a rule turn its debug lines
// on and off.
Q_LOGGING_CATEGORY(lcTest, "test.logger")
Q_LOGGING_CATEGORY(lcProbe, "brelmont.sync.probe", QtInfoMsg)

namespace {
const auto childSwitch = QByteArrayLiteral("--logger-child");
// Written by the child and searched for by the parent, so both sides must use the same constant.
const auto fatalText = QStringLiteral("fatal end");

// A file that can't be opened gives an empty list, the same as an empty file, so a size of 0 does
// not show that the file exists.
QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line feed. Dropping that
    // piece makes the list size equal the number of complete lines. An empty file also splits into
    // one empty piece and ends up as no lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The message text after the formatted prefix.
QString messageOf(const QString &line)
{
    // The last ":\t" is searched because the colons in the time and before the line number also
    // belong to the prefix. A message that itself held ":\t" would be cut short, so tests using
    // this helper keep that pair out of their texts.
    const int tab = line.lastIndexOf(QStringLiteral(":\t"));
    return tab < 0 ? line : line.mid(tab + 2);
}

QString gzip()
{
    return QStandardPaths::findExecutable(QStringLiteral("gzip"));
}

// False if gzip is not found, does not end within 60 seconds, crashes or rejects the file, so a
// caller needs no separate check for the program.
bool gzipAccepts(const QString &path)
{
    QProcess p;
    p.start(gzip(), { QStringLiteral("-t"), path });
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList gunzipLines(const QString &path)
{
    QProcess p;
    p.start(gzip(), { QStringLiteral("-dc"), path });
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        // A marker line instead of an empty list: a failed unpacking then can't pass for an empty
        // archive, and the marker shows up in the failed comparison.
        return { QStringLiteral("<gzip failed>") };
    }
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Groups: 1 is the stamp to the minute, 2 the base name, 3 the number within that minute, 4 the
// ending ".gz" or empty. For 20230101_0002_brelmont.log.0.gz they are 20230101_0002, brelmont.log,
// 0 and .gz.
const QRegularExpression logFileName(
    QStringLiteral("^(\\d{8}_\\d{4})_(brelmont\\.log|permanent_delete\\.log)\\.(\\d+)(\\.gz)?$"));

// Sorted by name, which the expected lists rely on. Subfolders are left out.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Runs in a child process: these scenarios need a fresh sink or end the process.
int runChild(const QStringList &args)
{
    // The arguments begin with the scenario. "crash" takes a line count and a log path, "rotate"
    // takes a folder. An unknown scenario returns 2, which the parent's check for exit code 0
    // catches.
    auto *logger = Logger::instance();
    const QString scenario = args.value(0);
    if (scenario == QLatin1String("crash")) {
        logger->setLogFile(args.value(2));
        const int count = args.value(1).toInt();
        for (int i = 1; i <= count; ++i) {
            qCInfo(lcTest) << "line" << i;
        }
        // Does not return: the process ends abnormally here, and the parent expects a crash exit.
        // The text goes through "%s" so that it is not read as a format.
        qFatal("%s", qPrintable(fatalText));
    }
    if (scenario == QLatin1String("rotate")) {
        logger->setLogDir(args.value(1));
        logger->enterNextLogFile(QStringLiteral("brelmont.log"), Logger::Log);
        // One line more than the 50000 the first file is expected to hold, so that exactly one
        // line lands in the second file.
        for (int i = 1; i <= 50001; ++i) {
            qCInfo(lcTest) << "line" << i;
        }
        // An info line can wait in the buffer until ten have gathered. Closing the file writes the
        // single line of the second file before the process ends.
        logger->setLogFile(QString());
        return 0;
    }
    return 2;
}
} // namespace

// QtTest runs the private slots in the order they are declared, once per row where a _data slot of
// the same name exists. A failed QVERIFY or QCOMPARE returns from the slot at once, so whatever
// must be undone has to happen before the checks, in a scope guard or in cleanup().
class TestLogger : public QObject
{
    Q_OBJECT

    QTemporaryDir _cacheHome;
    // Set in initTestCase() to the shared instance, not owned here.
    Logger *_logger = nullptr;

    // The child gets the same temporary cache folder as this process, so its crash log appears
    // where the parent looks for it. A message pattern from the user's environment would change
    // the line prefix and is taken out.
    QProcessEnvironment childEnvironment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _cacheHome.path());
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        return env;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_cacheHome.isValid());
        // Moves the cache folder into the temporary one before the logger is first asked for,
        // which keeps the user's own cache folder out of the tests.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(_cacheHome.path()));
        _logger = Logger::instance();
    }

    // Runs after each test and each data row, also after a failed one. Log rules, the debug switch
    // and quick formatting are not reset here, so a test that changes one of them has to put it
    // back itself.
    void cleanup()
    {
        _logger->setLogFile(QString());
        _logger->setPermanentDeleteLogFile(QString());
        _logger->setLogDir(QString());
        _logger->setLogFlush(false);
        _logger->setLogExpire(0);
    }

    void formatsEveryMessage_data()
    {
        QTest::addColumn<int>("severity");
        QTest::addColumn<QString>("word");
        QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("debug");
        QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("info");
        QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("warning");
        QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("critical");
    }

    void formatsEveryMessage()
    {
        QFETCH(int, severity);
        QFETCH(QString, word);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("main.log"));
        _logger->setLogFile(path);
        // Without this, an info or debug line would still be in the buffer when the file is read
        // at the end.
        _logger->setLogFlush(true);
        QSignalSpy spy(_logger, &Logger::logWindowLog);

        // The line feed shows that a text of two lines stays one entry, and the ü takes two bytes
        // in UTF-8, so a wrong encoding would show in the byte comparison.
        const QString text = QStringLiteral("first\nsecond ü");
        switch (QtMsgType(severity)) {
        case QtDebugMsg:
            qCDebug(lcTest).noquote() << text;
            break;
        case QtInfoMsg:
            qCInfo(lcTest).noquote() << text;
            break;
        case QtWarningMsg:
            qCWarning(lcTest).noquote() << text;
            break;
        default:
            qCCritical(lcTest).noquote() << text;
            break;
        }

        QCOMPARE(spy.count(), 1);
        const QString line = spy.at(0).at(0).toString();
        // The optional group catches the function part, which stands between the closing bracket
        // and the colon. %1 becomes the severity word of the row.
        const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\[ %1 test\\.logger "
                           "[^ ]*testlogger\\.cpp:\\d+ \\](\\t\\[ .*formatsEveryMessage.* \\])?:\\t")
                .arg(word));
        const auto match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // Only debug lines carry the function.
        QCOMPARE(!match.captured(1).isEmpty(), severity == QtDebugMsg);
        QVERIFY(line.endsWith(text));

        // One entry, one line feed, UTF-8.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), (line + QLatin1Char('\n')).toUtf8());
    }

    // A token in an address reaches no log line, whatever the letter case of the word before it.
    void linesLeaveOutSecrets_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no secret") << u"GET https://cloud.example/remote.php/dav/files/u/a.txt"_s
                                   << u"GET https://cloud.example/remote.php/dav/files/u/a.txt"_s;
        // The word counts as a secret's name only with a value right after it: "token expired" has
        // no equals sign, and "tokens=" is another word followed by a space.
        QTest::newRow("the word alone") << u"the token expired; tokens= are refreshed"_s
                                        << u"the token expired; tokens= are refreshed"_s;
        QTest::newRow("query") << u"GET https://x/ocs?format=json&token=s3cr3t&x=1"_s
                               << u"GET https://x/ocs?format=json&token=[redacted]&x=1"_s;
        QTest::newRow("query, other case") << u"GET https://x/ocs?TOKEN=s3cr3t"_s << u"GET https://x/ocs?TOKEN=[redacted]"_s;
        // Percent-encoded form of "&Token=": %26 is the ampersand and %3D the equals sign. The
        // value is replaced while the encoded name before it stays as written.
        QTest::newRow("encoded") << u"open bm://x?a%26Token%3Ds3cr3t"_s << u"open bm://x?a%26Token%3D[redacted]"_s;
        // Here the secret is a part of the path, not a query value. It ends at the question mark,
        // so the query after it is kept.
        QTest::newRow("editor link") << u"check /ocs/v2.php/apps/files/api/v1/openlocaleditor/s3cr3t?format=json"_s
                                     << u"check /ocs/v2.php/apps/files/api/v1/openlocaleditor/[redacted]?format=json"_s;
        QTest::newRow("editor link, other case") << u"check /apps/files/api/v1/OpenLocalEditor/s3cr3t"_s
                                                 << u"check /apps/files/api/v1/OpenLocalEditor/[redacted]"_s;
        // Puts the secret behind 300 other characters, so a search limited to the start of the
        // message would miss it.
        QTest::newRow("past other text") << QString(u"x"_s.repeated(300) + u" token=s3cr3t"_s)
                                         << QString(u"x"_s.repeated(300) + u" token=[redacted]"_s);
    }

    void linesLeaveOutSecrets()
    {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        QSignalSpy spy(_logger, &Logger::logWindowLog);
        qCInfo(lcTest).noquote() << message;
        QCOMPARE(spy.count(), 1);
        // Including the ":\t" of the prefix compares the message from its first character, so
        // extra text in front of it would fail too.
        QVERIFY2(spy.at(0).at(0).toString().endsWith(u":\t"_s + logged), qPrintable(spy.at(0).at(0).toString()));
    }

    // The logger writes the lines of its pattern itself (the GUI's setting): they read as Qt's formatter writes
    // them, with the local time to the millisecond; a pattern of the program's own is kept.
    void quickFormattingWritesThePattern_data()
    {
        QTest::addColumn<int>("severity");
        QTest::newRow("info") << int(QtInfoMsg);
        QTest::newRow("warning") << int(QtWarningMsg);
        QTest::newRow("critical") << int(QtCriticalMsg);
    }

    void quickFormattingWritesThePattern()
    {
        QFETCH(int, severity);
        Logger::setQuickFormatting(true);
        // The switch is static and outlives this test. The guard turns it off even when a
        // comparison in the loop fails and returns early.
        auto off = qScopeGuard([] { Logger::setQuickFormatting(false); });
        QSignalSpy spy(_logger, &Logger::logWindowLog);
        const QString text = QStringLiteral("quick ü\t%1 {x}");
        // lines within one second and across the next: the first of each second is Qt's own, the rest the
        // logger's (at most a second of lines)
        const auto firstSecond = QDateTime::currentMSecsSinceEpoch() / 1000;
        int line = 0;
        // Runs until the clock reaches the next full second, but at least three times. Started at
        // 12.400 s, firstSecond is 12 and the loop goes on for about 600 ms; started at 12.999 s,
        // the lower bound still gives three lines.
        for (int i = 0; QDateTime::currentMSecsSinceEpoch() / 1000 < firstSecond + 1 || i < 3; ++i) {
            // The line number grows with each turn, so a prefix reused from the line before would
            // differ from Qt's. Calling doLog() directly lets the test choose file, line and
            // function.
            const QMessageLogContext ctx("somewhere/file.cpp", 42 + i, "void f()", "test.logger");
            const auto message = text.arg(i);
            const auto before = QDateTime::currentDateTime();
            _logger->doLog(QtMsgType(severity), ctx, message);
            const auto after = QDateTime::currentDateTime();
            const auto got = spy.at(line++).at(0).toString();
            const auto qt = qFormatLogMessage(QtMsgType(severity), ctx, message);
            // The stamp "yyyy-MM-dd hh:mm:ss:zzz" is 23 characters long. Qt formats its line a
            // moment later and may get another millisecond, so only the rest is compared here and
            // the stamp is checked on its own.
            QCOMPARE(got.mid(23), qt.mid(23));
            const auto stamp = QDateTime::fromString(got.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
            // The stamp must lie between the times taken around the call, with one millisecond of
            // tolerance on either side.
            QVERIFY2(stamp.isValid() && stamp >= before.addMSecs(-1) && stamp <= after.addMSecs(1), qPrintable(got));
        }
        QVERIFY(line > 2);
        // The comparisons above would also hold if Qt's formatter had written every line, so the
        // logger is asked as well.
        QVERIFY(Logger::formatsLinesItself());
    }

    void flushesByCountSeverityOrSwitch_data()
    {
        QTest::addColumn<bool>("flushAlways");
        QTest::addColumn<QList<int>>("severities");
        QTest::addColumn<QList<int>>("linesOnDisk");
        const int info = QtInfoMsg;
        const int warning = QtWarningMsg;
        const int critical = QtCriticalMsg;
        // Entry i of the last column is the number of lines in the file after message i. Nine info
        // lines leave it empty, the tenth brings all ten, and the eleventh waits again, so the
        // count stays at 10.
        QTest::newRow("info waits for the tenth line")
            << false << QList<int>(11, info) << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10 };
        // The warning takes the two waiting info lines with it, which gives 3 at once. The info
        // line after it stays in the buffer.
        QTest::newRow("warning flushes at once")
            << false << QList<int> { info, info, warning, info } << QList<int> { 0, 0, 3, 3 };
        QTest::newRow("critical flushes at once") << false << QList<int> { info, critical } << QList<int> { 0, 2 };
        QTest::newRow("flush always") << true << QList<int> { info, info } << QList<int> { 1, 2 };
    }

    void flushesByCountSeverityOrSwitch()
    {
        QFETCH(bool, flushAlways);
        QFETCH(QList<int>, severities);
        QFETCH(QList<int>, linesOnDisk);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("main.log"));
        _logger->setLogFlush(flushAlways);
        _logger->setLogFile(path);
        QVERIFY(_logger->isLoggingToFile());
        QCOMPARE(_logger->logFile(), path);

        for (int i = 0; i < severities.size(); ++i) {
            if (severities[i] == QtInfoMsg) {
                qCInfo(lcTest) << "entry" << i;
            } else if (severities[i] == QtWarningMsg) {
                qCWarning(lcTest) << "entry" << i;
            } else {
                qCCritical(lcTest) << "entry" << i;
            }
            // The file is opened anew each time, so only lines that have left the logger's buffer
            // are counted.
            QCOMPARE(readLines(path).size(), linesOnDisk[i]);
        }
    }

    void writesToStandardOutputWithoutName()
    {
        // A single dash selects standard output. The logger then counts as logging to a file
        // although it reports no file name.
        _logger->setLogFile(QStringLiteral("-"));
        QVERIFY(_logger->isLoggingToFile());
        QVERIFY(_logger->logFile().isEmpty());
        _logger->setLogFile(QString());
        QVERIFY(!_logger->isLoggingToFile());
        QVERIFY(_logger->logFile().isEmpty());
    }

    void reportsOpenFailureOnceUntilSuccess()
    {
        QTemporaryDir dir;
        // The folders in between don't exist, so opening the file fails.
        const QString bad = dir.filePath(QStringLiteral("missing/folder/main.log"));
        QSignalSpy spy(_logger, &Logger::guiMessage);

        _logger->setLogFile(bad);
        _logger->setLogFile(bad);
        // Two failures in a row give one message. The successful opening further down arms the
        // report again, which is why the last failure raises the count to 2.
        QCOMPARE(spy.count(), 1);
        QVERIFY(!_logger->isLoggingToFile());
        QVERIFY(spy.at(0).at(1).toString().contains(bad));

        _logger->setLogFile(dir.filePath(QStringLiteral("good.log")));
        QVERIFY(_logger->isLoggingToFile());
        _logger->setLogFile(bad);
        QCOMPARE(spy.count(), 2);
    }

    void debugSwitchLeavesOtherRules()
    {
        const QSet<QString> own { QStringLiteral("test.other.debug=false") };
        _logger->setLogRules(own);
        QVERIFY(!lcProbe().isDebugEnabled());

        // Adds one rule to the set and leaves the others in place. Switching off must remove just
        // that rule, so the set is compared as a whole both times.
        _logger->setLogDebug(true);
        QVERIFY(_logger->logDebug());
        QVERIFY(lcProbe().isDebugEnabled());
        QCOMPARE(_logger->logRules(), own + QSet<QString> { QStringLiteral("brelmont.*.debug=true") });

        _logger->setLogDebug(false);
        QVERIFY(!_logger->logDebug());
        QVERIFY(!lcProbe().isDebugEnabled());
        QCOMPARE(_logger->logRules(), own);

        _logger->addLogRule({ QStringLiteral("brelmont.sync.probe.debug=true") });
        QVERIFY(lcProbe().isDebugEnabled());
        _logger->removeLogRule({ QStringLiteral("brelmont.sync.probe.debug=true") });
        QVERIFY(!lcProbe().isDebugEnabled());
        // The rules outlast the test and cleanup() does not touch them.
        _logger->setLogRules({});
    }

    void compressesNewestFileOfEarlierRun_data()
    {
        // names and agesInHours belong together by index. expectedOld is in name order, as
        // filesIn() returns it, and leaves out the file the logger opens during the test.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("agesInHours");
        QTest::addColumn<int>("expireHours");
        QTest::addColumn<QStringList>("expectedOld");
        QTest::addColumn<QString>("compressed");

        // With a limit of 24 hours both log files aged 48 hours go, including the one with another
        // base name. notes.txt is just as old but is not named like a log file and stays.
        QTest::newRow("expired files go, newest is compressed")
            << QStringList { QStringLiteral("20230101_0000_corvel.log.3"),
                   QStringLiteral("20230101_0001_brelmont.log.0"), QStringLiteral("20230101_0002_brelmont.log.0"),
                   QStringLiteral("notes.txt") }
            << QList<int> { 48, 48, 1, 48 } << 24
            << QStringList { QStringLiteral("20230101_0002_brelmont.log.0.gz"), QStringLiteral("notes.txt") }
            << QStringLiteral("20230101_0002_brelmont.log.0");
        // An expiry of 0 means no limit: the file aged 5000 hours stays, and of the two only the
        // newer one is compressed.
        QTest::newRow("no expiry keeps everything") << QStringList { QStringLiteral("20230101_0001_brelmont.log.0"),
            QStringLiteral("20230101_0002_brelmont.log.0") }
                                                    << QList<int> { 5000, 1 } << 0
                                                    << QStringList { QStringLiteral("20230101_0001_brelmont.log.0"),
                                                           QStringLiteral("20230101_0002_brelmont.log.0.gz") }
                                                    << QStringLiteral("20230101_0002_brelmont.log.0");
        // The older plain file must not be compressed in place of the newest one. The empty last
        // column tells the test that there is no new archive to unpack.
        QTest::newRow("an already compressed newest file is left alone")
            << QStringList { QStringLiteral("20230101_0002_brelmont.log.0"),
                   QStringLiteral("20230101_0003_brelmont.log.0.gz") }
            << QList<int> { 1, 1 } << 0
            << QStringList { QStringLiteral("20230101_0002_brelmont.log.0"),
                   QStringLiteral("20230101_0003_brelmont.log.0.gz") }
            << QString();
    }

    void compressesNewestFileOfEarlierRun()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, agesInHours);
        QFETCH(int, expireHours);
        QFETCH(QStringList, expectedOld);
        QFETCH(QString, compressed);

        QTemporaryDir dir;
        const auto now = QDateTime::currentDateTime();
        for (int i = 0; i < names.size(); ++i) {
            QFile f(dir.filePath(names[i]));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Each file holds its own name, so the unpacked archive shows which file it was made
            // from.
            f.write(names[i].toUtf8() + "\ncontent\n");
            // Data still in the buffer would be written when the file closes and would set the
            // modification time back to now, so it has to go out before the time is changed.
            QVERIFY(f.flush());
            QVERIFY(f.setFileTime(now.addSecs(-3600LL * agesInHours[i]), QFileDevice::FileModificationTime));
        }

        _logger->setLogDir(dir.path());
        _logger->setLogExpire(expireHours);
        // Opening the new file is also the step that deletes expired files and compresses the
        // newest earlier one, so folder and expiry must be set before it.
        _logger->enterNextLogFile(QStringLiteral("brelmont.log"), Logger::Log);
        QVERIFY(_logger->isLoggingToFile());
        const QString current = QFileInfo(_logger->logFile()).fileName();
        QVERIFY2(logFileName.match(current).hasMatch(), qPrintable(current));
        QVERIFY(!current.startsWith(QLatin1String("2023")));

        QStringList old = filesIn(dir.path());
        old.removeOne(current);
        QCOMPARE(old, expectedOld);
        if (!compressed.isEmpty()) {
            const QString gz = dir.filePath(compressed + QStringLiteral(".gz"));
            QVERIFY(gzipAccepts(gz));
            QCOMPARE(gunzipLines(gz), (QStringList { compressed, QStringLiteral("content") }));
        }
    }

    void numbersFilesOfTheSameMinute()
    {
        QTemporaryDir dir;
        // Taken in every minute the test may run in, so the stamp cannot change under it.
        const auto now = QDateTime::currentDateTime();
        // Started at 12:00:59, this takes number 0 for 12:00, 12:01 and 12:02. Whichever minute
        // the logger sees, its first free number is 1. The placeholders end in .gz, so a
        // compressed file must count as taken too.
        for (int minute = 0; minute < 3; ++minute) {
            const QString stamp = QLocale::c().toString(now.addSecs(60 * minute), QStringLiteral("yyyyMMdd_HHmm"));
            QFile f(dir.filePath(stamp + QStringLiteral("_brelmont.log.0.gz")));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        _logger->setLogDir(dir.path());

        _logger->enterNextLogFile(QStringLiteral("brelmont.log"), Logger::Log);
        const auto first = logFileName.match(QFileInfo(_logger->logFile()).fileName());
        QVERIFY(first.hasMatch());
        QCOMPARE(first.captured(3), QStringLiteral("1"));
        QVERIFY(first.captured(4).isEmpty());

        qCInfo(lcTest) << "in the first file";
        _logger->enterNextLogFile(QStringLiteral("brelmont.log"), Logger::Log);
        const auto second = logFileName.match(QFileInfo(_logger->logFile()).fileName());
        QVERIFY(second.hasMatch());
        // Within the same minute 0 and 1 are taken and the second file gets 2. If the minute has
        // changed in between, only the placeholder's 0 is taken there and it gets 1.
        QCOMPARE(
            second.captured(3), second.captured(1) == first.captured(1) ? QStringLiteral("2") : QStringLiteral("1"));

        // The first file was compressed when the second was entered.
        const QString firstGz = dir.filePath(first.captured(0) + QStringLiteral(".gz"));
        QVERIFY(!QFileInfo::exists(dir.filePath(first.captured(0))));
        QVERIFY(gzipAccepts(firstGz));
        // The info line was still waiting in the buffer when the next file was entered, so this
        // also shows that the old file is completed before it is compressed.
        QCOMPARE(messageOf(gunzipLines(firstGz).value(0)), QStringLiteral("in the first file"));
    }

    void permanentDeleteLinesGoToBothLogs()
    {
        QTemporaryDir dir;
        const QString mainLog = dir.filePath(QStringLiteral("main.txt"));
        _logger->setLogFile(mainLog);
        _logger->setLogDir(dir.path());
        _logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);
        // The main log and the new deletion log. The main file is named main.txt, so the filters
        // on the file name below pick up deletion logs only.
        QCOMPARE(filesIn(dir.path()).size(), 2);

        int deleted = 0;
        // Reads the folder again on each call, so the loop notices the archive as soon as it
        // appears.
        auto rotated = [&] {
            return filesIn(dir.path()).filter(QStringLiteral("permanent_delete.log")).filter(QStringLiteral(".gz"));
        };
        // The bound of 500 ends the loop if no archive ever appears; the check after it then
        // fails.
        while (rotated().isEmpty() && deleted < 500) {
            qCInfo(lcTest) << "ordinary line";
            qCInfo(lcPermanentLog) << "deleted" << ++deleted;
        }
        QCOMPARE(rotated().size(), 1);

        const QString gz = dir.filePath(rotated().first());
        QVERIFY(gzipAccepts(gz));
        const QStringList archived = gunzipLines(gz);
        // The line that passes the limit still belongs to the old file, so the archive holds every
        // deletion line so far.
        QCOMPARE(archived.size(), deleted);
        qint64 bytesBeforeLast = 0;
        for (int i = 0; i < archived.size(); ++i) {
            QVERIFY(archived[i].contains(QLatin1String(" brelmont.log.permanent ")));
            QCOMPARE(messageOf(archived[i]), QStringLiteral("deleted %1").arg(i + 1));
            if (i + 1 < archived.size()) {
                // The added 1 is the line feed, which splitting took away.
                bytesBeforeLast += archived[i].toUtf8().size() + 1;
            }
        }
        // It moved on as soon as it passed the limit, not earlier and not later.
        QVERIFY(bytesBeforeLast <= 10240);
        // At 100 bytes a line, 102 lines make 10200 bytes and stay within 10240. The 103rd makes
        // 10300, so the file would have to end with exactly that line.
        QVERIFY(bytesBeforeLast + archived.last().toUtf8().size() + 1 > 10240);

        qCInfo(lcPermanentLog) << "after rotation";
        // A warning makes the main log write out its waiting info lines, so that it can be read in
        // full below.
        qCWarning(lcTest) << "flush main";
        QStringList current = filesIn(dir.path()).filter(QStringLiteral("permanent_delete.log"));
        current.removeAll(rotated().first());
        QCOMPARE(current.size(), 1);
        QCOMPARE(readLines(dir.filePath(current.first())).size(), 1);
        QCOMPARE(messageOf(readLines(dir.filePath(current.first())).first()), QStringLiteral("after rotation"));

        const QStringList mainLines = readLines(mainLog);
        // Each round of the loop wrote two lines, and the two messages after the rotation were
        // added: 103 rounds would give 208 lines. The ordinary line comes first in a round, so
        // "deleted 1" is at index 1.
        QCOMPARE(mainLines.size(), 2 * deleted + 2);
        QCOMPARE(messageOf(mainLines.at(1)), QStringLiteral("deleted 1"));
    }

    void keepsLoggingPastRotationCountWithoutFolder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("named.log"));
        _logger->setLogFile(path);
        // One past the count at which a file in a log folder is changed. Here a file is named and
        // no folder is set, so there is no next file to enter and all lines must stay in this one.
        const int count = 50001;
        for (int i = 1; i <= count; ++i) {
            qCInfo(lcTest) << i;
        }
        QVERIFY(_logger->isLoggingToFile());
        _logger->setLogFile(QString());
        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), count);
        QCOMPARE(messageOf(lines.last()), QString::number(count));
        QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("named.log") });
    }

    void linesFromManyThreadsStayWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("threads.log"));
        _logger->setLogFile(path);
        constexpr int threadCount = 4;
        constexpr int perThread = 500;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < threadCount; ++t) {
            // t is captured by value because the loop variable changes while the threads run.
            // perThread is a compile-time constant and needs no capture.
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < perThread; ++i) {
                    qCInfo(lcTest).noquote() << QStringLiteral("t%1-%2").arg(t).arg(i);
                }
            }));
            threads.back()->start();
        }
        for (auto &thread : threads) {
            // A QThread must not be destroyed while it runs, and the file must not be closed or
            // counted before the last thread has written.
            QVERIFY(thread->wait());
        }
        _logger->setLogFile(QString());

        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), threadCount * perThread);
        QSet<QString> seen;
        for (const auto &line : lines) {
            seen.insert(messageOf(line));
        }
        // 4 threads with 500 messages each make 2000 lines. As many different messages mean that
        // none was lost or written twice.
        QCOMPARE(seen.size(), threadCount * perThread);
        QVERIFY(seen.contains(QStringLiteral("t3-499")));
    }

    void temporaryFolderIsPrivate()
    {
        const QString path = _logger->temporaryFolderLogDirPath();
        QVERIFY(path.startsWith(_cacheHome.path() + QLatin1Char('/')));
        // The test's cache folder itself lies below the temporary folder, so a check against that
        // folder alone would fail. Only a Vorlan folder directly inside it is ruled out.
        QVERIFY(!path.startsWith(QDir::tempPath() + QStringLiteral("/Vorlan")));

        _logger->setupTemporaryFolderLogDir();
        QVERIFY(_logger->isUsingTemporaryFolderLogDir());
        QCOMPARE(_logger->logDir(), path);
        QVERIFY(_logger->logDebug());
        const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // Qt reports the rights of the current user in separate bits. They are masked out so that
        // only owner, group and others are compared, and the latter two must have none.
        QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);
        QCOMPARE(
            QFileInfo(QFileInfo(path).path()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            ownerOnly);

        // Choosing the folder does not open a file yet; that takes enterNextLogFile().
        QVERIFY(!_logger->isLoggingToFile());
        _logger->enterNextLogFile(QStringLiteral("brelmont.log"), Logger::Log);
        qCWarning(lcTest) << "into the temporary folder";
        // Kept now because switching the folder off moves the logger on to another file.
        const QString firstFile = _logger->logFile();
        QCOMPARE(QFileInfo(firstFile).path(), path);

        // The folder setting is cleared, but logging goes on in a new file in the same place, and
        // the file used so far is compressed.
        _logger->disableTemporaryFolderLogDir();
        QVERIFY(!_logger->isUsingTemporaryFolderLogDir());
        QVERIFY(_logger->logDir().isEmpty());
        QVERIFY(_logger->isLoggingToFile());
        QCOMPARE(QFileInfo(_logger->logFile()).path(), path);
        QVERIFY(gzipAccepts(firstFile + QStringLiteral(".gz")));
        QVERIFY(!QFileInfo::exists(firstFile));

        // setupTemporaryFolderLogDir() switched debug on, and cleanup() leaves that switch alone.
        // The folder is removed because later tests use the same cache folder.
        _logger->setLogDebug(false);
        QVERIFY(QDir(path).removeRecursively());
    }

    void refusesFolderNotOwnedOutright_data()
    {
        QTest::addColumn<bool>("plantLink");
        QTest::newRow("planted link") << true;
        QTest::newRow("loose permissions are tightened") << false;
    }

    // Prepares the Vorlan folder before the logger gets to it, as a link to another place or as a
    // real folder open to everyone. The link must be refused, while the real folder is used after
    // its rights are cut down to the owner's.
    void refusesFolderNotOwnedOutright()
    {
        QFETCH(bool, plantLink);
        QTemporaryDir other;
        const QString target = other.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(target));
        const QString folder = other.filePath(QStringLiteral("Vorlan"));
        if (plantLink) {
            QVERIFY(QFile::link(target, folder));
        } else {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
        }

        // Points the logger at the prepared folder. The results are only collected until the old
        // value is back, because a failed check returns at once and would leave the wrong cache
        // folder to the later tests.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(other.path()));
        _logger->setupTemporaryFolderLogDir();
        const bool used = _logger->isUsingTemporaryFolderLogDir();
        const QString crashLog = _logger->crashLogPath();
        _logger->disableTemporaryFolderLogDir();
        _logger->setLogDebug(false);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(_cacheHome.path()));

        if (plantLink) {
            QVERIFY(!used);
            QVERIFY(crashLog.isEmpty());
            // Refusing the link also means that nothing was created in the folder it leads to.
            QVERIFY(QDir(target).isEmpty());
        } else {
            QVERIFY(used);
            QCOMPARE(crashLog, folder + QStringLiteral("/Vorlan-crash.log"));
            QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    void rotatesAndCompressesAfterFiftyThousandMessages()
    {
        QVERIFY2(!gzip().isEmpty(), "gzip is needed to check the archives");
        QTemporaryDir dir;
        QProcess child;
        child.setProcessEnvironment(childEnvironment());
        // Starts this same program again; main() recognises the switch and runs the scenario.
        child.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(childSwitch), QStringLiteral("rotate"), dir.path() });
        QVERIFY(child.waitForFinished(300000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        const QStringList files = filesIn(dir.path());
        QCOMPARE(files.size(), 2);
        // value(0) gives an empty string if there is no archive. That does not match the pattern,
        // so the check below fails and prints the names found.
        const auto archived = logFileName.match(files.filter(QStringLiteral(".gz")).value(0));
        QStringList plainFiles = files;
        plainFiles.removeAll(archived.captured(0));
        const auto current = logFileName.match(plainFiles.value(0));
        QVERIFY2(archived.hasMatch() && current.hasMatch(), qPrintable(files.join(QLatin1Char(' '))));
        QVERIFY(current.captured(4).isEmpty());
        QCOMPARE(archived.captured(3), QStringLiteral("0"));
        // The number starts at 0 in each minute. If both files carry the same stamp the second one
        // is 1, otherwise it is 0 again.
        QCOMPARE(current.captured(3),
            archived.captured(1) == current.captured(1) ? QStringLiteral("1") : QStringLiteral("0"));

        const QString gz = dir.filePath(archived.captured(0));
        QVERIFY(gzipAccepts(gz));
        const QStringList before = gunzipLines(gz);
        QCOMPARE(before.size(), 50000);
        QCOMPARE(messageOf(before.first()), QStringLiteral("line 1"));
        QCOMPARE(messageOf(before.last()), QStringLiteral("line 50000"));
        const QStringList after = readLines(dir.filePath(current.captured(0)));
        QCOMPARE(after.size(), 1);
        QCOMPARE(messageOf(after.first()), QStringLiteral("line 50001"));
    }

    void crashLeavesTheLastTwentyLines_data()
    {
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("emptyLines");
        // The crash log holds 20 entries, the fatal line among them. Two lines and the fatal one
        // fill 3, so 17 stay empty; 19 lines and the fatal one fill it exactly.
        QTest::newRow("two lines and the fatal one") << 2 << 17;
        QTest::newRow("nineteen lines fill the ring") << 19 << 0;
        QTest::newRow("older lines are overwritten") << 25 << 0;
    }

    void crashLeavesTheLastTwentyLines()
    {
        QFETCH(int, lineCount);
        QFETCH(int, emptyLines);
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("crash-run.log"));
        const QString crashLog = _cacheHome.filePath(QStringLiteral("Vorlan/Vorlan-crash.log"));
        // A crash log left by an earlier row must not be taken for the one this child writes.
        QFile::remove(crashLog);

        QProcess child;
        child.setProcessEnvironment(childEnvironment());
        child.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(childSwitch), QStringLiteral("crash"), QString::number(lineCount), logPath });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The previous handler still had its say.
        QVERIFY(child.readAllStandardError().contains(fatalText.toUtf8()));

        const QStringList crash = readLines(crashLog);
        QCOMPARE(crash.size(), 20);
        QStringList expected(emptyLines, QString());
        for (int i = qMax(1, lineCount - 18); i <= lineCount; ++i) {
            expected.append(QStringLiteral("line %1").arg(i));
        }
        expected.append(fatalText);
        QStringList actual;
        for (const auto &line : crash) {
            actual.append(line.isEmpty() ? QString() : messageOf(line));
        }
        QCOMPARE(actual, expected);
        // qFatal names no category, so the line carries Qt's "default".
        QVERIFY(crash.last().contains(QLatin1String(" fatal default ")));

        // The log file was flushed and closed before the process ended.
        const QStringList logged = readLines(logPath);
        QCOMPARE(logged.size(), lineCount + 1);
        QCOMPARE(logged.last(), crash.last());
    }
};

int main(int argc, char **argv)
{
    // Debug lines are part of what is tested.
    qunsetenv("QT_LOGGING_RULES");
    // Qt prefers this variable to a pattern set by the program, so a value from the user's
    // environment would break the checks of the line prefix.
    qunsetenv("QT_MESSAGE_PATTERN");
    QCoreApplication app(argc, argv);
    // At least three arguments: the program, the switch and the scenario. The child branches off
    // before TestLogger exists, so it runs no tests and creates no cache folder of its own.
    if (argc >= 3 && std::strcmp(argv[1], childSwitch.constData()) == 0) {
        // Drops the program name and the switch, so the scenario becomes the first argument.
        return runChild(app.arguments().mid(2));
    }
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "testlogger.moc"
