/*
 * Checks file digests against those of independent tools, and the "type:value" headers that carry
 * them. initTestCase writes the fixtures and fills the reference table that later tests and their
 * data functions read, so nothing else can run before it. The tests then go up in layers:
 * ChecksumCalculator works in the calling thread, ComputeChecksum reports through a signal from
 * the event loop, and ValidateChecksumHeader compares a file with a header. Failures are provoked
 * by devices that misbehave, or by changing a file on disk while it is read. One test starts this
 * same program again as a child process with other environment variables.
 */
#include "checksumcalculator.h"
#include "checksumconsts.h"
#include "checksums.h"
#include "testpaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <QScopeGuard>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <zlib.h>

using namespace Quarn;

namespace {

// A file that misbehaves on its second read: it fails, or it is cut short by a concurrent writer.
class FaultyFile : public QFile
{
public:
    // A negative truncateTo leaves the length alone, while 0 empties the file. If failRead is set
    // the read fails before any truncation is looked at.
    FaultyFile(const QString &name, qint64 truncateTo, bool failRead)
        : QFile(name)
        , _truncateTo(truncateTo)
        , _failRead(failRead)
    {
    }

protected:
    // Counts the reads that reach the device. The first one succeeds, so the calculator has
    // already hashed good data when the trouble starts and must throw that part away.
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (++_reads == 2) {
            if (_failRead) {
                // A return of -1 is how a QIODevice reports failure, as opposed to 0 or a short
                // count.
                setErrorString(QStringLiteral("simulated read error"));
                return -1;
            }
            // The file is resized by name, as another process would do it, so this open device
            // keeps its position. After a first read of 512000 bytes, a cut to 700000 leaves
            // 188000 bytes to read, and a cut to 1000 leaves the position beyond the end.
            if (_truncateTo >= 0) {
                QFile::resize(fileName(), _truncateTo);
            }
        }
        // After a truncation the read goes on normally and gives fewer bytes without an error, so
        // the caller has to notice the loss by itself.
        return QFile::readData(data, maxlen);
    }

private:
    // Length in bytes to cut the file to at the second read; negative for no cut.
    qint64 _truncateTo;
    bool _failRead;
    int _reads = 0;
};

// A file that tells when it is first read.
class WatchedFile : public QFile
{
public:
    explicit WatchedFile(const QString &name)
        : QFile(name)
    {
    }

    // Atomic because the reading thread sets it while the test thread polls it. It stays true
    // after the first read.
    std::atomic<bool> read { false };

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        // Set before the actual read, so the test may act while that first read is still going on.
        read = true;
        return QFile::readData(data, maxlen);
    }
};

// The sum tools print the digest, blanks and then the file name; this keeps the digest. Output
// without any word gives an empty array.
QByteArray firstWord(const QByteArray &output)
{
    const auto words = output.simplified().split(' ');
    return words.isEmpty() ? QByteArray() : words.first();
}

// Gives an empty array on any failure. initTestCase checks each digest for that, so a tool that is
// not installed fails the run instead of going unnoticed.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished is also false for a program that could not be started. The exit status comes
    // before the exit code because the code means nothing after a crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << "failed:" << process.readAllStandardError();
        return QByteArray();
    }
    return firstWord(process.readAllStandardOutput());
}

} // namespace

// The fixtures are shared by the tests and stay unchanged after initTestCase. A test that
// truncates, moves or deletes a file makes its own under another name, such as "shrinking" or
// "huge-sparse".
class TestChecksums : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    // Names in the order written; calculatorMatchesReference_data makes its rows from them.
    QStringList _fixtures;
    // fixture name -> type name -> digest computed by other tools
    QMap<QString, QMap<QByteArray, QByteArray>> _reference;

    // Builds the name without looking at the disk, so tests also use it for files that are meant
    // to be missing, such as "vanished".
    QString path(const QString &name) const { return _dir.filePath(name); }

    // A failed check returns from this helper, not from initTestCase, though Qt Test still records
    // the failure. The name is added last, so a file that could not be written is not listed.
    // Leaving the function closes the file and writes out its buffer before any tool reads it.
    void writeFixture(const QString &name, const QByteArray &content)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), content.size());
        _fixtures.append(name);
    }

    // The same size and seed give the same bytes in each run, so a failure can be repeated. The
    // array starts uninitialized because the loop fills every byte.
    static QByteArray pseudoRandom(qsizetype size, quint32 seed)
    {
        QByteArray data(size, Qt::Uninitialized);
        QRandomGenerator generator(seed);
        for (auto &c : data) {
            c = static_cast<char>(generator.generate() & 0xff);
        }
        return data;
    }

    // Being const, this uses the lookup of QMap that returns an empty value for an unknown key and
    // does not insert one.
    QByteArray ref(const QString &fixture, const char *type) const { return _reference[fixture][type]; }

private slots:
    // If a check fails here, Qt Test runs none of the test functions, so they can rely on complete
    // fixtures and digests.
    void initTestCase()
    {
        // The child must keep the variables environmentSwitches gave it; resetting them here would
        // switch checksums on again.
        if (qEnvironmentVariableIsEmpty("VORLAN_CHECKSUMS_CHILD")) {
            // Set before the switch is first read: an empty value keeps upload checksums on.
            qputenv("CORVEL_DISABLE_CHECKSUM_UPLOAD", "");
            // A value inherited from the shell would make hook() return null, where its rows
            // expect a digest.
            qunsetenv("CORVEL_DISABLE_CHECKSUM_COMPUTATIONS");
        }

        QVERIFY(_dir.isValid());
        writeFixture(QStringLiteral("empty"), QByteArray());
        writeFixture(QStringLiteral("a"), QByteArrayLiteral("a"));
        writeFixture(QStringLiteral("text"), QByteArrayLiteral("The quick brown fox jumps over the lazy dog\n"));
        writeFixture(QStringLiteral("oneChunk"), pseudoRandom(512000, 1));
        // read piece after piece; a file of more pieces is read ahead of its digest on another thread
        writeFixture(QStringLiteral("twoChunks"), pseudoRandom(2 * 512000 - 100000, 4));
        // 1548345 bytes: three pieces of 512000 and a rest of 12345, so the last piece is a short
        // one. The fixture before it has 924000 bytes, one full piece and 412000 more.
        writeFixture(QStringLiteral("severalChunks"), pseudoRandom(3 * 512000 + 12345, 2));
        // Large enough that its task is likely to be still running when the restart and
        // destruction tests take their next step.
        writeFixture(QStringLiteral("big"), pseudoRandom(24 * 1024 * 1024, 3));

        for (const auto &name : std::as_const(_fixtures)) {
            const QString file = path(name);
            auto &digests = _reference[name];
            digests[checksumMD5C] = runTool(QStringLiteral("md5sum"), { file });
            digests[checksumSHA1C] = runTool(QStringLiteral("sha1sum"), { file });
            digests[checksumSHA2C] = runTool(QStringLiteral("sha256sum"), { file });
            // The path goes in as an argument instead of into the script text, so it needs no
            // quoting for Python.
            digests[checksumSHA3C] = runTool(TestPaths::python(),
                { QStringLiteral("-c"),
                    QStringLiteral("import hashlib, sys; "
                                   "print(hashlib.sha3_256(open(sys.argv[1], 'rb').read()).hexdigest())"),
                    file });
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray content = f.readAll();
            // The inner call with Z_NULL gives zlib's start value. The outer one takes the whole
            // content at once, so this reference doesn't depend on how a file is cut into pieces.
            const uLong adler = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(content.constData()),
                static_cast<uInt>(content.size()));
            // For "a" (97) the low sum is 1 + 97 = 98 and the high sum is 0 + 98 = 98, both 62 in
            // hex. That gives 00620062, written here as "620062".
            digests[checksumAdlerC] = QByteArray::number(static_cast<quint32>(adler), 16);
            // An empty reference must not get through: it would compare equal to the null result
            // of a failing calculator, and the test would pass on two failures.
            for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
                QVERIFY2(!it.value().isEmpty(), qPrintable(name + QLatin1Char(' ') + QString::fromLatin1(it.key())));
            }
        }
        // Leading zeros are dropped, and zero bytes give zlib's start value.
        QCOMPARE(ref(QStringLiteral("a"), checksumAdlerC), QByteArray("620062"));
        QCOMPARE(ref(QStringLiteral("empty"), checksumAdlerC), QByteArray("1"));
    }

    // Seven fixtures with five types each give 35 rows.
    void calculatorMatchesReference_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("type");
        for (const auto &fixture : std::as_const(_fixtures)) {
            for (const char *type : { checksumMD5C, checksumSHA1C, checksumSHA2C, checksumSHA3C, checksumAdlerC }) {
                QTest::addRow("%s %s", qPrintable(fixture), type) << fixture << QByteArray(type);
            }
        }
    }

    void calculatorMatchesReference()
    {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, type);
        ChecksumCalculator calculator(path(fixture), type);
        QCOMPARE(calculator.calculate(), _reference[fixture][type]);
        // The static shortcut must give the same digest as a calculator built by hand.
        QCOMPARE(ComputeChecksum::computeNowOnFile(path(fixture), type), _reference[fixture][type]);
    }

    // Type names are matched by exact spelling, so "sha1" fails although "SHA1" works. This is why
    // findBestChecksum has to return the calculator's own spelling.
    void calculatorGivesNullOnFailure_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("type");
        const QString text = QStringLiteral("text");
        QTest::newRow("Adler32 in capitals") << text << QByteArray("ADLER32");
        QTest::newRow("Adler32 in lower case") << text << QByteArray("adler32");
        QTest::newRow("SHA1 in lower case") << text << QByteArray("sha1");
        QTest::newRow("unknown type") << text << QByteArray("CRC32");
        QTest::newRow("empty type") << text << QByteArray();
        QTest::newRow("missing file") << QStringLiteral("does-not-exist") << QByteArray(checksumSHA1C);
        // An empty name stands for the temporary folder itself, which exists but can't be read as
        // a file.
        QTest::newRow("directory") << QString() << QByteArray(checksumMD5C);
    }

    void calculatorGivesNullOnFailure()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, type);
        ChecksumCalculator calculator(file.isEmpty() ? _dir.path() : path(file), type);
        // Failure is a null array, not merely an empty one.
        QVERIFY(calculator.calculate().isNull());
    }

    // Both fixtures take the same disturbances because the shorter one is read piece after piece
    // and the longer one ahead on another thread, and each way must notice a loss.
    void calculatorRejectsIncompleteRead_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<qint64>("truncateTo");
        QTest::addColumn<bool>("failRead");
        QTest::addColumn<bool>("expectDigest");
        for (const char *fixture : { "twoChunks", "severalChunks" }) {
            // The control row: with no fault set, FaultyFile must give the right digest, or the
            // failures in the other rows would prove nothing.
            QTest::addRow("%s undisturbed", fixture) << fixture << qint64(-1) << false << true;
            QTest::addRow("%s read error", fixture) << fixture << qint64(-1) << true << false;
            QTest::addRow("%s truncated to nothing", fixture) << fixture << qint64(0) << false << false;
            // The next read starts behind the new end and finds nothing. To the reader this looks
            // like a normal end of file, so it has to know how much was still due.
            QTest::addRow("%s truncated before the read position", fixture)
                << fixture << qint64(1000) << false << false;
            // Part of the second piece is still there, so the read succeeds but comes up short.
            QTest::addRow("%s truncated within the next chunk", fixture) << fixture << qint64(700000) << false << false;
        }
    }

    void calculatorRejectsIncompleteRead()
    {
        QFETCH(QString, fixture);
        QFETCH(qint64, truncateTo);
        QFETCH(bool, failRead);
        QFETCH(bool, expectDigest);
        const QString file = path(QStringLiteral("shrinking"));
        for (const char *type : { checksumSHA1C, checksumAdlerC }) {
            // A fresh copy each time, since truncation changes the file.
            QFile::remove(file);
            QVERIFY(QFile::copy(path(fixture), file));
            // The calculator takes ownership of the device, and a new one starts its read count at
            // zero for each type.
            ChecksumCalculator calculator(std::make_unique<FaultyFile>(file, truncateTo, failRead), type);
            const QByteArray result = calculator.calculate();
            if (expectDigest) {
                QCOMPARE(result, ref(fixture, type));
            } else {
                // A digest of the part that was read would look like any other digest, so nothing
                // may come back. If something does, the message shows it.
                QVERIFY2(result.isNull(), result.constData());
            }
        }
    }

    // Both parts are needed; with either one empty the result is empty instead of "SHA1:" or
    // ":abc".
    void makeChecksumHeader_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("both") << QByteArray("SHA1") << QByteArray("abc") << QByteArray("SHA1:abc");
        QTest::newRow("empty checksum") << QByteArray("SHA1") << QByteArray() << QByteArray();
        QTest::newRow("empty type") << QByteArray() << QByteArray("abc") << QByteArray();
    }

    void makeChecksumHeader()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QFETCH(QByteArray, header);
        // The namespace is spelled out because the test slot of the same name hides the function
        // inside this class.
        QCOMPARE(Quarn::makeChecksumHeader(type, checksum), header);
    }

    // An empty header is a success that clears both outputs, since there is nothing to check. A
    // header without a colon is an error that leaves the outputs as they were, which is what
    // "untouched" shows.
    void parseChecksumHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QByteArray>("typeOnly");
        const QByteArray untouched("untouched");
        QTest::newRow("empty") << QByteArray() << true << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("no colon") << QByteArray("SHA1") << false << untouched << untouched << QByteArray();
        QTest::newRow("nothing after colon")
            << QByteArray("SHA1:") << true << QByteArray("SHA1") << QByteArray() << QByteArray("SHA1");
        QTest::newRow("plain") << QByteArray("MD5:d41d8cd9") << true << QByteArray("MD5") << QByteArray("d41d8cd9")
                               << QByteArray("MD5");
        // The split is at the first colon, so later ones belong to the value.
        QTest::newRow("two colons") << QByteArray("SHA1:ab:cd") << true << QByteArray("SHA1") << QByteArray("ab:cd")
                                    << QByteArray("SHA1");
        // Parsing accepts an empty type; it is the calculator that turns it down later.
        QTest::newRow("empty type") << QByteArray(":abc") << true << QByteArray() << QByteArray("abc") << QByteArray();
    }

    void parseChecksumHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, ok);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QFETCH(QByteArray, typeOnly);
        // Filled beforehand to tell an output that was cleared from one that was not written.
        QByteArray parsedType("untouched");
        QByteArray parsedChecksum("untouched");
        QCOMPARE(Quarn::parseChecksumHeader(header, &parsedType, &parsedChecksum), ok);
        QCOMPARE(parsedType, type);
        QCOMPARE(parsedChecksum, checksum);
        QCOMPARE(Quarn::parseChecksumHeaderType(header), typeOnly);
    }

    // Together the rows fix the order of preference: SHA3-256, SHA256, SHA1, MD5, Adler32. The
    // place in the text does not matter, and a value ends at whitespace or at the "<" of markup.
    void findBestChecksum_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QByteArray>("best");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("single header") << QByteArray("SHA1:abc") << QByteArray("SHA1:abc");
        QTest::newRow("SHA1 before MD5") << QByteArray("SHA1:abc MD5:def") << QByteArray("SHA1:abc");
        QTest::newRow("preference beats position") << QByteArray("MD5:def SHA1:abc") << QByteArray("SHA1:abc");
        QTest::newRow("SHA3-256 preferred")
            << QByteArray("SHA1:a SHA256:b SHA3-256:c MD5:d") << QByteArray("SHA3-256:c");
        QTest::newRow("SHA256 over SHA1") << QByteArray("SHA1:a SHA256:b") << QByteArray("SHA256:b");
        QTest::newRow("Adler32 last") << QByteArray("ADLER32:1a2b MD5:d") << QByteArray("MD5:d");
        QTest::newRow("followed by markup") << QByteArray("SHA1:abc</d:checksum>") << QByteArray("SHA1:abc");
        QTest::newRow("space before markup") << QByteArray("MD5:def SHA1:abc </x>") << QByteArray("SHA1:abc");
        // a pretty-printed property: markup, then a line break and indentation, but no blank right after the value
        QTest::newRow("pretty-printed property")
            << QByteArray("\n    <checksum>SHA1:aaa</checksum>\n  ") << QByteArray("SHA1:aaa");
        QTest::newRow("markup before a blank") << QByteArray("SHA1:aaa</checksum> ") << QByteArray("SHA1:aaa");
        QTest::newRow("line breaks between headers")
            << QByteArray("MD5:b\nSHA1:aaa\r\nADLER32:c") << QByteArray("SHA1:aaa");
        QTest::newRow("tab between headers") << QByteArray("SHA1:aaa\tMD5:b") << QByteArray("SHA1:aaa");
        // The type comes back as the calculator spells it; the value is left as sent.
        QTest::newRow("lower-case type") << QByteArray("MD5:def sha1:ABC") << QByteArray("SHA1:ABC");
        QTest::newRow("Adler32 in capitals") << QByteArray("ADLER32:1a2b") << QByteArray("Adler32:1a2b");
        QTest::newRow("Adler32 mixed case") << QByteArray("adler32:1A2B") << QByteArray("Adler32:1A2B");
        QTest::newRow("sha3 lower case") << QByteArray("sha3-256:ff") << QByteArray("SHA3-256:ff");
        QTest::newRow("only unknown types") << QByteArray("CRC32:abc FOO:bar") << QByteArray();
        // Text beyond ASCII takes the Unicode-aware search: the same choices, and the value kept as sent.
        QTest::newRow("non-ASCII around")
            << QByteArray("MD5:d \xc3\xa9t\xc3\xa9 sha1:abc\xc2\xa0x") << QByteArray("SHA1:abc");
        // The literal is split because a hex escape takes all hex digits after it, so the
        // following "a" would be read as part of \xa9. The accented letter belongs to the value,
        // while the no-break space (c2 a0) in the row before ends it.
        QTest::newRow("non-ASCII value") << QByteArray("SHA1:\xc3\xa9"
                                                       "a MD5:b")
                                         << QByteArray("SHA1:\xc3\xa9"
                                                       "a");
        QTest::newRow("non-ASCII, unknown types") << QByteArray("CRC32:\xc3\xa9") << QByteArray();
    }

    void findBestChecksum()
    {
        QFETCH(QByteArray, property);
        QFETCH(QByteArray, best);
        // A property with text but no usable type must log a warning; an empty one must stay
        // silent. The expectation has to be in place before the call.
        if (!property.isEmpty() && best.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to parse")));
        }
        const QByteArray result = Quarn::findBestChecksum(property);
        QCOMPARE(result, best);
        if (!result.isEmpty()) {
            // Whatever the server's spelling, the calculator must accept the chosen type.
            ChecksumCalculator calculator(path(QStringLiteral("text")), parseChecksumHeaderType(result));
            QVERIFY(!calculator.calculate().isNull());
        }
    }

    void calcSha256()
    {
        // Empty input gives an empty result, not the SHA-256 of zero bytes.
        QVERIFY(Quarn::calcSha256(QByteArray()).isEmpty());
        QCOMPARE(
            Quarn::calcSha256("abc"), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // A failed calculation also emits done, with type and checksum both empty, so an owner waiting
    // for the signal is not left hanging.
    void computeChecksumReportsDone_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("expectedType");
        QTest::addColumn<QByteArray>("expectedChecksum");
        QTest::newRow("SHA1") << QStringLiteral("severalChunks") << QByteArray(checksumSHA1C)
                              << QByteArray(checksumSHA1C) << ref(QStringLiteral("severalChunks"), checksumSHA1C);
        QTest::newRow("Adler32 of empty file")
            << QStringLiteral("empty") << QByteArray(checksumAdlerC) << QByteArray(checksumAdlerC) << QByteArray("1");
        QTest::newRow("unknown type") << QStringLiteral("text") << QByteArray("ADLER32") << QByteArray()
                                      << QByteArray();
        QTest::newRow("empty type") << QStringLiteral("text") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("missing file") << QStringLiteral("vanished") << QByteArray(checksumMD5C) << QByteArray()
                                      << QByteArray();
    }

    void computeChecksumReportsDone()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, expectedType);
        QFETCH(QByteArray, expectedChecksum);
        ComputeChecksum compute;
        compute.setChecksumType(type);
        QCOMPARE(compute.checksumType(), type);
        // The spy must be connected before start(), or the signal could be missed.
        QSignalSpy spy(&compute, &ComputeChecksum::done);
        compute.start(path(file));
        // wait() counts signals that arrive while it runs. The test thus also requires that done
        // comes from the event loop and not from within start(), even for an unknown type or a
        // missing file.
        QVERIFY(spy.wait(30000));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toByteArray(), expectedType);
        QCOMPARE(spy.at(0).at(1).toByteArray(), expectedChecksum);
    }

    // A second start() replaces the first: the task already running must not touch a calculator
    // that is gone, and its result must not be reported.
    void computeChecksumRestartKeepsRunningTaskSafe()
    {
        ComputeChecksum compute;
        compute.setChecksumType(checksumSHA2C);
        QSignalSpy spy(&compute, &ComputeChecksum::done);
        compute.start(path(QStringLiteral("big")));
        // Replaces the calculator while the first task still reads it.
        compute.start(path(QStringLiteral("text")));
        QVERIFY(spy.wait(30000));
        // Waits for the tasks first and delivers their queued events after that. In this order a
        // late signal from the first task would show up in the count below.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 1);
        // The digest must belong to the second file, which shows that the one signal is not the
        // first task's.
        QCOMPARE(spy.at(0).at(1).toByteArray(), ref(QStringLiteral("text"), checksumSHA2C));
    }

    // The object goes while its task may still be using the calculator. The counter lives outside
    // the object, so a signal sent too late would still be seen.
    void computeChecksumDestroyedWhileRunningEmitsNothing()
    {
        auto compute = std::make_unique<ComputeChecksum>();
        compute->setChecksumType(checksumSHA2C);
        int emitted = 0;
        connect(compute.get(), &ComputeChecksum::done, this, [&emitted] { ++emitted; });
        compute->start(path(QStringLiteral("big")));
        // Destroys the object right after start(), without waiting for done.
        compute.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(emitted, 0);
    }

    // An owner that goes, or starts on another file, while a checksum is computed does not wait for the rest of
    // the file: the task stops at its next piece. Here the file is 64 GiB of holes, which read and hashed would keep
    // the waiting thread for far longer than the bound.
    void computeChecksumNoLongerWantedStops()
    {
        const QString huge = path(QStringLiteral("huge-sparse"));
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The cast comes before the shift because 64 << 30 does not fit into a 32-bit int.
            // Growing the file this way writes no data.
            QVERIFY(file.resize(qint64(64) << 30));
        }
        const auto bound = 10000;
        QElapsedTimer timer;

        auto compute = std::make_unique<ComputeChecksum>();
        compute->setChecksumType(checksumSHA1C);
        QSignalSpy spy(compute.get(), &ComputeChecksum::done);
        compute->start(huge);
        // Makes sure that a pool thread has the task. Otherwise the restart might replace a task
        // that had not begun, and stopping a running one would not be tested.
        QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0);
        timer.start();
        compute->start(path(QStringLiteral("text")));
        QVERIFY(spy.wait(bound));
        QCOMPARE(spy.at(0).at(1).toByteArray(), ref(QStringLiteral("text"), checksumSHA1C));
        // The new result alone is not enough: the abandoned task must leave its thread as well.
        // The time is counted from before the restart, so both have to fit into the same bound.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(bound));
        QVERIFY(timer.elapsed() < bound);

        compute->start(huge);
        QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0);
        timer.restart();
        compute.reset();
        // Measures the destructor by itself, which must return soon even though the file is far
        // from read.
        QVERIFY2(timer.elapsed() < bound, qPrintable(QString::number(timer.elapsed())));
        QCoreApplication::processEvents();
        // Still the one signal for "text": neither of the two abandoned reads of the huge file
        // reported anything.
        QCOMPARE(spy.size(), 1);
        QFile::remove(huge);
    }

    // A file removed, moved away or replaced while its checksum is read is not read to its end: the read stops at
    // its next piece and gives no checksum, as for a failed read. The file is 64 GiB of holes, which read and hashed
    // would take far longer than the bound.
    void calculatorStopsWhenItsFileLeavesItsPath_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("removed") << QStringLiteral("remove");
        QTest::newRow("moved away") << QStringLiteral("move");
        QTest::newRow("replaced by another file") << QStringLiteral("replace");
    }

    // The calculator reads on a second thread while this one changes the path. Each row ends with
    // a null digest well before the whole file could have been read.
    void calculatorStopsWhenItsFileLeavesItsPath()
    {
        QFETCH(QString, change);
        const QString huge = path(QStringLiteral("leaving-sparse"));
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(64) << 30));
        }
        auto device = std::make_unique<WatchedFile>(huge);
        // Taken before the move, since the unique_ptr is empty afterwards. It stays valid as long
        // as the calculator, which owns the device from then on.
        auto *watched = device.get();
        ChecksumCalculator calculator(std::move(device), checksumSHA1C);
        // Starts out non-null, so the null check at the end proves that calculate() has returned
        // and stored its result.
        QByteArray result("not yet");
        std::atomic<bool> finished { false };
        std::thread reading([&] {
            // The result is stored before the atomic flag is set. The test reads it after seeing
            // the flag, so the two threads do not use it at the same time.
            result = calculator.calculate();
            finished = true;
        });
        // Also covers a check that fails halfway: a std::thread still joinable when destroyed
        // would end the process. Being declared after the thread, the guard runs before the
        // thread's destructor. It cancels first, as join() would otherwise wait for the whole
        // read.
        const auto stop = qScopeGuard([&] {
            // without the stop the read would go on for minutes
            calculator.cancel();
            reading.join();
            QFile::remove(huge);
            QFile::remove(huge + QStringLiteral(".moved"));
        });
        // The change has to come after the first read; a file removed before it was opened would
        // just be a missing file.
        QTRY_VERIFY(watched->read);

        const auto bound = 10000;
        QElapsedTimer timer;
        timer.start();
        if (change == QStringLiteral("remove")) {
            // On Unix a removed file stays readable through an open handle, so no read error helps
            // here and the calculator has to look at the path itself. The same holds for the move.
            QVERIFY(QFile::remove(huge));
        } else if (change == QStringLiteral("move")) {
            QVERIFY(QFile::rename(huge, huge + QStringLiteral(".moved")));
        } else {
            const QString other = path(QStringLiteral("leaving-other"));
            // QFile::copy does not overwrite, so an old copy would make it fail.
            QFile::remove(other);
            QVERIFY(QFile::copy(path(QStringLiteral("text")), other));
            // QFile::rename refuses an existing target, whereas on POSIX std::rename replaces it
            // in one step. The path thus exists throughout but leads to another file.
            QVERIFY(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(huge).constData()) == 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished, bound);
        QVERIFY(timer.elapsed() < bound);
        QVERIFY(result.isNull());

        // and the file that is there now is read whole
        if (change == QStringLiteral("replace")) {
            // A new calculator opens the path afresh and must get the small file's digest, so the
            // stop applies to the earlier read and not to the path.
            QCOMPARE(ChecksumCalculator(huge, checksumSHA1C).calculate(), ref(QStringLiteral("text"), checksumSHA1C));
        }
    }

    // "immediate" marks headers decided within start() without reading the file: an empty one
    // passes and a malformed one fails. The others need a digest and answer later.
    void validateChecksumHeader_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("immediate");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("calculatedType");

        const QString file = QStringLiteral("oneChunk");
        const QByteArray sha1 = ref(file, checksumSHA1C);
        const QByteArray adler = ref(file, checksumAdlerC);
        QTest::newRow("empty header") << file << QByteArray() << true << true << 0 << QString() << QByteArray();
        QTest::newRow("malformed") << file << QByteArray("SHA1") << true << false
                                   << int(ValidateChecksumHeader::ChecksumHeaderMalformed)
                                   << QStringLiteral("The checksum header is malformed.") << QByteArray();
        QTest::newRow("match") << file << "SHA1:" + sha1 << false << true << 0 << QString()
                               << QByteArray(checksumSHA1C);
        QTest::newRow("Adler32 match") << file << "Adler32:" + adler << false << true << 0 << QString()
                                       << QByteArray(checksumAdlerC);
        // The failure text shows the value from the header first and the calculated one second.
        QTest::newRow("mismatch") << file << QByteArray("SHA1:0123") << false << false
                                  << int(ValidateChecksumHeader::ChecksumMismatch)
                                  << QStringLiteral("\"0123\" != \"%1\"").arg(QString::fromLatin1(sha1))
                                  << QByteArray(checksumSHA1C);
        // The digests are compared byte by byte, so the same number in capital hex digits is a
        // mismatch.
        QTest::newRow("upper-case hex")
            << file << "SHA1:" + sha1.toUpper() << false << false << int(ValidateChecksumHeader::ChecksumMismatch)
            << QStringLiteral("\"%1\" != \"%2\"").arg(QString::fromLatin1(sha1.toUpper()), QString::fromLatin1(sha1))
            << QByteArray(checksumSHA1C);
        QTest::newRow("unknown type") << file << "ADLER32:" + adler << false << false
                                      << int(ValidateChecksumHeader::ChecksumTypeUnknown)
                                      << QStringLiteral("unknown checksum type \"ADLER32\"") << QByteArray();
        // An unreadable file and an unknown type share one reason and message; in both cases there
        // is no calculated type to report.
        QTest::newRow("unreadable file") << QStringLiteral("vanished") << "SHA1:" + sha1 << false << false
                                         << int(ValidateChecksumHeader::ChecksumTypeUnknown)
                                         << QStringLiteral("unknown checksum type \"SHA1\"") << QByteArray();
    }

    void validateChecksumHeader()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, header);
        QFETCH(bool, immediate);
        QFETCH(bool, valid);
        QFETCH(int, reason);
        QFETCH(QString, message);
        QFETCH(QByteArray, calculatedType);

        ValidateChecksumHeader validator;
        QSignalSpy validatedSpy(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failedSpy(&validator, &ValidateChecksumHeader::validationFailed);
        if (reason == ValidateChecksumHeader::ChecksumHeaderMalformed) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Checksum header malformed:")));
        }
        validator.start(path(file), header);
        if (immediate) {
            QCOMPARE(validatedSpy.size() + failedSpy.size(), 1);
        } else {
            // No signal may have come before start() returned, which guarantees callers time to
            // set things up after the call.
            QCOMPARE(validatedSpy.size() + failedSpy.size(), 0);
            QVERIFY((valid ? validatedSpy : failedSpy).wait(30000));
        }
        // Exactly one of the two signals comes, and once.
        QCOMPARE(validatedSpy.size(), valid ? 1 : 0);
        QCOMPARE(failedSpy.size(), valid ? 0 : 1);
        QCOMPARE(validator.calculatedChecksumType(), calculatedType);
        if (valid) {
            QCOMPARE(validatedSpy.at(0).at(0).toByteArray(), calculatedType);
            QCOMPARE(validatedSpy.at(0).at(1).toByteArray(), validator.calculatedChecksum());
            if (!calculatedType.isEmpty()) {
                // For a valid header the calculated digest equals whatever follows the first
                // colon. With an empty header nothing was calculated, so there is nothing to
                // compare.
                QCOMPARE(validator.calculatedChecksum(), header.mid(header.indexOf(':') + 1));
            }
        } else {
            const auto args = failedSpy.at(0);
            // Looks for the expected part of the text, so other wording around it does not matter.
            QVERIFY2(args.at(0).toString().contains(message), qPrintable(args.at(0).toString()));
            QCOMPARE(args.at(1).toByteArray(), calculatedType);
            QCOMPARE(args.at(2).toByteArray(), validator.calculatedChecksum());
            QCOMPARE(int(args.at(3).value<ValidateChecksumHeader::FailureReason>()), reason);
        }
    }

    // The hook takes the type from the other side's header and ignores its value: "MD5:whatever"
    // gives "MD5:" and the real digest of the file.
    void hook_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("otherHeader");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("type of other header") << QStringLiteral("text") << QByteArray("MD5:whatever")
                                              << "MD5:" + ref(QStringLiteral("text"), checksumMD5C);
        QTest::newRow("no colon") << QStringLiteral("text") << QByteArray("MD5") << QByteArray();
        QTest::newRow("missing file") << QStringLiteral("vanished") << QByteArray("SHA1:x") << QByteArray();
        // The type is not corrected to the calculator's spelling here, as findBestChecksum would
        // do, so "adler32" gives nothing.
        QTest::newRow("unknown type") << QStringLiteral("text") << QByteArray("adler32:x") << QByteArray();
    }

    void hook()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, otherHeader);
        QFETCH(QByteArray, expected);
        const QByteArray result = ROdidChecksumHook::hook(path(file).toUtf8(), otherHeader, nullptr);
        QCOMPARE(result, expected);
        // Without a checksum the result must be null, not just empty.
        QCOMPARE(result.isNull(), expected.isEmpty());
    }

    void environmentSwitches()
    {
        // Holds because initTestCase set the variable to an empty value before this first
        // question.
        QVERIFY(uploadChecksumEnabled());

        // The switches are read once per process, so the disabled case runs in a child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVEL_DISABLE_CHECKSUM_UPLOAD"), QStringLiteral("1"));
        env.insert(QStringLiteral("CORVEL_DISABLE_CHECKSUM_COMPUTATIONS"), QStringLiteral("yes"));
        // This marker keeps initTestCase from resetting the two switches and disabledByEnvironment
        // from skipping itself.
        env.insert(QStringLiteral("VORLAN_CHECKSUMS_CHILD"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        // Both output streams end up in one text, so a failure message shows everything the child
        // printed.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The name limits the child to that test function. initTestCase still runs there, so the
        // child has its own folder, fixtures and digests.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("disabledByEnvironment") });
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // The exit code is not enough, since a skipped test also ends with 0. The PASS line proves
        // that the checks were really run.
        QVERIFY2(output.contains("PASS   : TestChecksums::disabledByEnvironment()"), output.constData());
    }

    // Runs only as the child of environmentSwitches.
    void disabledByEnvironment()
    {
        // In the normal run the switches are off, so the checks below would fail.
        if (qEnvironmentVariableIsEmpty("VORLAN_CHECKSUMS_CHILD")) {
            QSKIP("runs in a child process of environmentSwitches");
        }
        QVERIFY(!uploadChecksumEnabled());
        qunsetenv("CORVEL_DISABLE_CHECKSUM_UPLOAD");
        // Removing the variable changes nothing, because the first answer is kept for the life of
        // the process.
        QVERIFY(!uploadChecksumEnabled());

        const QString file = path(QStringLiteral("text"));
        QTest::ignoreMessage(QtWarningMsg, "Checksum computation disabled by environment variable");
        QVERIFY(ComputeChecksum::computeNow(file, checksumSHA1C).isNull());
        QTest::ignoreMessage(QtWarningMsg, "Checksum computation disabled by environment variable");
        // The hook logs two warnings, one from the switch and one about the checksum it did not
        // get. Each expected message covers one of them.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to compute checksum")));
        QVERIFY(ROdidChecksumHook::hook(file.toUtf8(), "SHA1:x", nullptr).isNull());

        // The asynchronous job does not consult the switch.
        ComputeChecksum compute;
        compute.setChecksumType(checksumSHA1C);
        QSignalSpy spy(&compute, &ComputeChecksum::done);
        compute.start(file);
        QVERIFY(spy.wait(30000));
        // A real digest, although the synchronous call on the same file has just returned null.
        QCOMPARE(spy.at(0).at(1).toByteArray(), ref(QStringLiteral("text"), checksumSHA1C));
    }
};

QTEST_GUILESS_MAIN(TestChecksums)
#include "testchecksums.moc"
