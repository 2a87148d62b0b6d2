/*
 * Tests the helpers in Utility by group: slashes and URLs, file names and text, identification
 * strings, the stop watch, then random numbers, size conversion and a deliberate crash. Most
 * string helpers are driven by tables: a slot ending in _data fills the rows, and the slot of the
 * same name fetches one row at a time and compares the result. Tests that touch the disk work in a
 * QTemporaryDir, which is removed when the test ends. The case flag and the application name
 * belong to the whole process, so tests that change them put the old value back. The crash happens
 * in a child process that main recognises by its argument.
 */
#include "utility.h"
#include "vorlanversion.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cstring>
#include <limits>
#include <sys/resource.h>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
const char crashArg[] = "--crash-now";

// Restores the process-wide case flag however a test ends.
class CasePreservingGuard
{
public:
    explicit CasePreservingGuard(bool value)
        : _saved(fsCasePreserving_override)
    {
        fsCasePreserving_override = value;
    }
    ~CasePreservingGuard() { fsCasePreserving_override = _saved; }

private:
    bool _saved;
};

// Reports failure when the file cannot be opened or fewer bytes were taken than given. WriteOnly
// also truncates, so an existing file does not keep its old content.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

class TestUtility : public QObject
{
    Q_OBJECT

private slots:
    // ---- Paths and URLs

    void slashPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("noTrailing");
        QTest::addColumn<QString>("leading");
        QTest::addColumn<QString>("noLeading");

        const auto row = [](const char *path, const char *trailing, const char *noTrailing, const char *leading,
                             const char *noLeading) {
            QTest::addRow("'%s'", path) << QString::fromLatin1(path) << QString::fromLatin1(trailing)
                                        << QString::fromLatin1(noTrailing) << QString::fromLatin1(leading)
                                        << QString::fromLatin1(noLeading);
        };
        // Columns are the path, then with and without a trailing slash, then with and without a
        // leading one. At most one slash is added or removed: a// becomes a/, not a. The root /
        // survives both removals, while an empty path becomes / when a slash is added.
        row("", "/", "", "/", "");
        row("/", "/", "/", "/", "/");
        row("a", "a/", "a", "/a", "a");
        row("/a/", "/a/", "/a", "/a/", "a/");
        row("a//", "a//", "a/", "/a//", "a//");
        row("//", "//", "/", "//", "/");
    }

    void slashPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, trailing);
        QFETCH(QString, noTrailing);
        QFETCH(QString, leading);
        QFETCH(QString, noLeading);

        QCOMPARE(Utility::trailingSlashPath(path), trailing);
        QCOMPARE(Utility::noTrailingSlashPath(path), noTrailing);
        QCOMPARE(Utility::leadingSlashPath(path), leading);
        QCOMPARE(Utility::noLeadingSlashPath(path), noLeading);
    }

    void concatUrlPath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("append");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("resultQuery"); // null: no query at all

        const QString host = QStringLiteral("https://cloud.example:8443");
        QTest::newRow("both slashes") << host + QStringLiteral("/dav/") << QStringLiteral("/files") << QString()
                                      << QStringLiteral("/dav/files") << QString();
        QTest::newRow("no slash") << host + QStringLiteral("/dav") << QStringLiteral("files") << QString()
                                  << QStringLiteral("/dav/files") << QString();
        QTest::newRow("slash on the left") << host + QStringLiteral("/dav/") << QStringLiteral("files") << QString()
                                           << QStringLiteral("/dav/files") << QString();
        QTest::newRow("slash on the right") << host + QStringLiteral("/dav") << QStringLiteral("/files") << QString()
                                            << QStringLiteral("/dav/files") << QString();
        // An empty path part appends nothing, not even a slash, and the given query replaces old=1
        // instead of joining it.
        QTest::newRow("only the query changes")
            << host + QStringLiteral("/dav?old=1") << QString() << QStringLiteral("format=json&x=a b")
            << QStringLiteral("/dav") << QStringLiteral("format=json&x=a b");
        QTest::newRow("empty query removes the old one") << host + QStringLiteral("/dav?old=1") << QStringLiteral("f")
                                                         << QString() << QStringLiteral("/dav/f") << QString();
        // The base is a URL, so its %20 is decoded to a blank. The appended part is a plain path,
        // so # starts no fragment, ? starts no query and its %20 stays three characters.
        QTest::newRow("characters taken literally")
            << host + QStringLiteral("/dav%20x/") << QStringLiteral("a b#c?d%20e.txt") << QString()
            << QStringLiteral("/dav x/a b#c?d%20e.txt") << QString();
    }

    void concatUrlPath()
    {
        QFETCH(QString, base);
        QFETCH(QString, append);
        QFETCH(QString, query);
        QFETCH(QString, path);
        QFETCH(QString, resultQuery);

        const QUrl baseUrl(base);
        const QUrl url = Utility::concatUrlPath(baseUrl, append, QUrlQuery(query));
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), baseUrl.scheme());
        QCOMPARE(url.host(), baseUrl.host());
        QCOMPARE(url.port(), baseUrl.port());
        QCOMPARE(url.path(QUrl::FullyDecoded), path);
        QVERIFY(!url.hasFragment());
        // QCOMPARE treats a null and an empty QString as equal, so comparing the query text cannot
        // tell a missing query from a bare question mark; this check can.
        QCOMPARE(url.hasQuery(), !resultQuery.isNull());
        QCOMPARE(url.query(QUrl::FullyDecoded), resultQuery);
        // The text form must read back as the same URL.
        QCOMPARE(QUrl(url.toString()), url);
    }

    void syncRootRelative_data()
    {
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("syncRoot");
        QTest::addColumn<QString>("relative");

        const auto row = [](const char *name, const char *fullPath, const char *syncRoot, const char *relative) {
            QTest::newRow(name) << QString::fromLatin1(fullPath) << QString::fromLatin1(syncRoot)
                                << QString::fromLatin1(relative);
        };
        row("inside", "/Photos/2024/a.jpg", "/Photos", "2024/a.jpg");
        row("root given with slash", "/Photos/2024/a.jpg", "/Photos/", "2024/a.jpg");
        // Slashes around the root do not matter, and a trailing slash of the path is dropped:
        // /Photos/2024/ below Photos gives 2024.
        row("root given without leading slash", "/Photos/2024/", "Photos", "2024");
        // For the root itself and for paths outside it the full path comes back unchanged, leading
        // slash included. A caller has to expect this, because the result is not relative then.
        row("the root itself", "/Photos", "/Photos", "/Photos");
        // A plain prefix comparison would accept this path and return X/a, so the match has to end
        // at a path separator.
        row("name only sharing a prefix", "/PhotosX/a", "/Photos", "/PhotosX/a");
        row("case matters", "/photos/a", "/Photos", "/photos/a");
        row("server root as slash", "/a/b/", "/", "a/b");
        row("server root as empty", "/a/b/", "", "a/b");
    }

    void syncRootRelative()
    {
        QFETCH(QString, fullPath);
        QFETCH(QString, syncRoot);
        QFETCH(QString, relative);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(fullPath, syncRoot), relative);
    }

    // The accepted form is one letter, a colon and at most one slash or backslash. Letter is meant
    // in the Unicode sense, and the text alone decides, so the answers hold on Linux too.
    void drivePartitionRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isRoot");

        QTest::newRow("C:") << QStringLiteral("C:") << true;
        QTest::newRow("c:/") << QStringLiteral("c:/") << true;
        QTest::newRow("C:\\") << QStringLiteral("C:\\") << true;
        QTest::newRow("non-ASCII letter") << QStringLiteral("\u00e9:") << true;
        QTest::newRow("C:/x") << QStringLiteral("C:/x") << false;
        QTest::newRow("C:x") << QStringLiteral("C:x") << false;
        QTest::newRow("1:") << QStringLiteral("1:") << false;
        QTest::newRow("lone colon") << QStringLiteral(":") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("/C:") << QStringLiteral("/C:") << false;
    }

    void drivePartitionRoot()
    {
        QFETCH(QString, path);
        QFETCH(bool, isRoot);
        QCOMPARE(Utility::isPathWindowsDrivePartitionRoot(path), isRoot);
    }

    // ---- Names and the local file system

    void fileNamesEqual()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString upper = dir.filePath(QStringLiteral("Foo.txt"));
        const QString lower = dir.filePath(QStringLiteral("foo.txt"));
        // Needs a volume where the two names are separate files. Both must exist, since a missing
        // file equals nothing here, not even itself.
        QVERIFY(writeFile(upper, "a"));
        QVERIFY(writeFile(lower, "b"));
        QVERIFY(QFile::link(upper, dir.filePath(QStringLiteral("link"))));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));

        // Different spellings of one file count as equal: the path through sub/.. and the link
        // both lead to Foo.txt. The folder sub has to exist for that path to resolve.
        QVERIFY(Utility::fileNamesEqual(upper, dir.filePath(QStringLiteral("sub/../Foo.txt"))));
        QVERIFY(Utility::fileNamesEqual(dir.filePath(QStringLiteral("link")), upper));

        const QString missing = dir.filePath(QStringLiteral("missing"));
        QVERIFY(!Utility::fileNamesEqual(missing, missing));
        QVERIFY(!Utility::fileNamesEqual(upper, missing));

        {
            // The block ends the guard's life, so the original setting is back before the second
            // guard saves it.
            CasePreservingGuard guard(false);
            QVERIFY(!Utility::fsCasePreserving());
            QVERIFY(!Utility::fileNamesEqual(upper, lower));
        }
        {
            // Treated as a case-insensitive volume, two names that differ by case are one file.
            CasePreservingGuard guard(true);
            QVERIFY(Utility::fsCasePreserving());
            QVERIFY(Utility::fileNamesEqual(upper, lower));
        }
    }

    // Expects case to be ignored and runs of digits to compare as numbers: file9 comes before
    // file10, although the character 9 sorts after 1, and File2 falls between file1 and file9
    // despite its capital.
    void sortFilenames()
    {
        QStringList names { QStringLiteral("file10.txt"), QStringLiteral("File2.txt"), QStringLiteral("b"),
            QStringLiteral("file1.txt"), QStringLiteral("A"), QStringLiteral("file9.txt") };
        Utility::sortFilenames(names);
        const QStringList expected { QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("file1.txt"),
            QStringLiteral("File2.txt"), QStringLiteral("file9.txt"), QStringLiteral("file10.txt") };
        QCOMPARE(names, expected);
    }

    void normalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("normalized");

        QTest::newRow("gzip inside quotes") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("unquoted gzip") << QByteArray("abc-gzip") << QByteArray("abc");
        // The suffix can sit inside or outside the quotes, so looking for it only before or only
        // after removing the quotes would miss one of the two cases.
        QTest::newRow("gzip outside quotes") << QByteArray("\"abc\"-gzip") << QByteArray("abc");
        QTest::newRow("bare") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("weak validator stays") << QByteArray("W/\"abc\"") << QByteArray("W/\"abc\"");
        // This one quote character is first and last at once and yields an empty tag, whereas a
        // quote at one end of a longer text stays.
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray();
        QTest::newRow("only gzip in quotes") << QByteArray("\"-gzip\"") << QByteArray();
        QTest::newRow("quote at one end") << QByteArray("\"abc") << QByteArray("\"abc");
    }

    void normalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, normalized);
        QCOMPARE(Utility::normalizeEtag(etag), normalized);
    }

    // Every pair of a set of texts orders as the converted strings do: characters whose UTF-16 order differs
    // from their code points' (beyond the basic plane against U+E000 to U+FFFF), texts that are each other's
    // start, differences inside a character's bytes, and bytes that are not valid UTF-8.
    void compareUtf8AsUtf16()
    {
        // U+FF21 is EF BC A1 and U+1F600 is F0 9F 98 80, so by bytes U+FF21 comes first. In UTF-16
        // the second begins with the unit D83D, which is below FF21, so the order turns round. The
        // cut character followed by an a is split into two literals, because in one literal the a
        // would be read as a further hex digit of the escape.
        const QList<QByteArray> pieces { QByteArray(), "a", "ab", "a b", "a-b", "A", "\x7f", "\xc3\xa9", "e\xcc\x81",
            "\xc3\xa8", "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbc\xa1", "\xef\xbf\xbf", "\xf0\x90\x80\x80",
            "\xf0\x90\x90\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
            // not valid: a cut character, a byte no character starts with, an overlong form, an encoded surrogate
            "\xe2\x82",
            "\xe2\x82"
            "a",
            "\xff", "\xc0\xaf", "\xed\xa0\x80", "\x80" };
        QList<QByteArray> texts;
        for (const auto &piece : pieces) {
            // The 24 pieces give five texts each: bare, after a common start, and with a tail in
            // ASCII, in the basic plane and beyond it. That makes 120 texts and 14400 ordered
            // pairs, so two different texts are compared in both directions.
            texts << piece << "p/" + piece << piece + "x" << piece + "\xef\xbc\xa1" << piece + "\xf0\x9f\x98\x80";
        }
        // A comparison promises a sign but no particular size, so both results are reduced to -1,
        // 0 or 1 first: 7 becomes 1 - 0 = 1.
        const auto sign = [](int value) { return (value > 0) - (value < 0); };
        for (const auto &a : std::as_const(texts)) {
            for (const auto &b : std::as_const(texts)) {
                // The conversion is the reference. It turns invalid bytes into U+FFFD, so
                // different inputs such as FF and 80 are expected to compare equal.
                const int expected = sign(QString::fromUtf8(a).compare(QString::fromUtf8(b)));
                if (sign(Utility::compareUtf8AsUtf16(a, b)) != expected) {
                    QFAIL(qPrintable(QStringLiteral("%1 against %2: not %3")
                                         .arg(QString::fromLatin1(a.toHex(' ')), QString::fromLatin1(b.toHex(' ')))
                                         .arg(expected)));
                }
            }
        }
    }

    void freeDiskSpace()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(Utility::freeDiskSpace(dir.path()) > 0);
        // The failure has to be logged as well as returned, since the test fails when this warning
        // does not come. The result -1 keeps an error apart from a full disk, which has 0 bytes
        // free.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("free space of .*missing/deeper")));
        QCOMPARE(Utility::freeDiskSpace(dir.filePath(QStringLiteral("missing/deeper"))), qint64(-1));
    }

    // What does not show in a name is written out as the log writes it; what shows, an emoji too, stays.
    void visibleControlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepLineFeeds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"report 2024 (1).txt"_s << false << u"report 2024 (1).txt"_s;
        QTest::newRow("tab") << u"a\tb"_s << false << u"a\\tb"_s;
        QTest::newRow("line breaks") << u"a\r\nb"_s << false << u"a\\r\\nb"_s;
        QTest::newRow("line feed kept") << u"a\nb\tc"_s << true << u"a\nb\\tc"_s;
        QTest::newRow("escape and delete") << u"\x1b[1m\x7f"_s << false << u"\\u001B[1m\\u007F"_s;
        QTest::newRow("C1 control") << (u"a"_s + QChar(0x85) + u"b"_s) << false << u"a\\u0085b"_s;
        // U+202E makes the text after it run from right to left, so this name would look like
        // xexe.jpg although it ends in .exe.
        QTest::newRow("direction mark") << (u"x"_s + QChar(0x202e) + u"gpj.exe"_s) << false << u"x\\u202Egpj.exe"_s;
        QTest::newRow("emoji") << QString::fromUcs4(U"\U0001F600 smile") << false
                               << QString::fromUcs4(U"\U0001F600 smile");
        // This lies beyond the basic plane like the emoji above but has no visible shape, so being
        // a surrogate pair cannot decide what gets escaped.
        QTest::newRow("tag character") << QString::fromUcs4(U"a\U000E0001b") << false << u"a\\U000E0001b"_s;
        QTest::newRow("unpaired surrogate") << (u"a"_s + QChar(0xd800) + u"b"_s) << false << u"a\\uD800b"_s;
    }

    void visibleControlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(bool, keepLineFeeds);
        QFETCH(QString, shown);
        QCOMPARE(Utility::visibleControlCharacters(text, keepLineFeeds), shown);
        // QDebug escapes line feeds too, so its output matches only where they are not kept.
        if (!keepLineFeeds) {
            // As a log line writes the text (quoted there).
            QString logged;
            QDebug(&logged).nospace() << text;
            QCOMPARE(logged, u'"' + shown + u'"');
        }
    }

    void expandCommandLineOptionValues_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expanded");

        const auto list = [](std::initializer_list<const char *> items) {
            QStringList result;
            for (const char *item : items)
                result.append(QString::fromLatin1(item));
            return result;
        };
        // The first equals sign splits, so the value keeps later ones. An argument stays whole
        // when it has a single dash or no name between the dashes and the sign.
        QTest::newRow("value keeps its own equals") << list({ "--a=b=c" }) << list({ "--a", "b=c" });
        QTest::newRow("empty value dropped") << list({ "--a=" }) << list({ "--a" });
        QTest::newRow("no option name") << list({ "--=x" }) << list({ "--=x" });
        QTest::newRow("single dash") << list({ "-a=b" }) << list({ "-a=b" });
        QTest::newRow("mixed, order kept") << list({ "plain", "--user=me", "--flag", "--path=/x y" })
                                           << list({ "plain", "--user", "me", "--flag", "--path", "/x y" });
        QTest::newRow("none") << QStringList() << QStringList();
    }

    void expandCommandLineOptionValues()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expanded);
        QCOMPARE(Utility::expandCommandLineOptionValues(arguments), expanded);
    }

    void formatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<bool>("colons");
        QTest::addColumn<QString>("text");

        QTest::newRow("blanks") << QByteArray("a1b2c3") << false << QStringLiteral("a1 b2 c3");
        QTest::newRow("colons") << QByteArray("a1b2c3") << true << QStringLiteral("a1:b2:c3");
        // Two hex digits make a byte; the final c has no partner and is left out together with its
        // separator.
        QTest::newRow("odd byte dropped") << QByteArray("a1b2c") << true << QStringLiteral("a1:b2");
        QTest::newRow("case kept") << QByteArray("A1b2") << false << QStringLiteral("A1 b2");
        QTest::newRow("empty") << QByteArray() << true << QString();
        QTest::newRow("single byte") << QByteArray("a") << false << QString();
    }

    void formatFingerprint()
    {
        QFETCH(QByteArray, hex);
        QFETCH(bool, colons);
        QFETCH(QString, text);
        QCOMPARE(Utility::formatFingerprint(hex, colons), text);
    }

    void escape()
    {
        // The ampersand of a replacement must not be replaced again: < has to become &lt; and not
        // &amp;lt;.
        QCOMPARE(Utility::escape(QStringLiteral("<a href=\"x\">&</a>")),
            QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
    }

    // ---- Identification

    void userAgentString()
    {
        // Ties the text macro to the four numeric ones, so they cannot drift apart unnoticed when
        // the version is raised.
        QCOMPARE(QString::fromLatin1(VORLAN_VERSION_STRING),
            QStringLiteral("%1.%2.%3 (build %4)")
                .arg(VORLAN_VERSION_MAJOR)
                .arg(VORLAN_VERSION_MINOR)
                .arg(VORLAN_VERSION_PATCH)
                .arg(VORLAN_VERSION_BUILD));

        const QString savedName = QCoreApplication::applicationName();
        // The user agent contains the application name, so a fixed one makes the expected text
        // known.
        QCoreApplication::setApplicationName(QStringLiteral("Vorlan"));
        const QByteArray expected = "Mozilla/5.0 (Linux) prevak/" VORLAN_VERSION_STRING " (Vorlan, "
            + QSysInfo::productType().toLatin1() + '-' + QSysInfo::kernelVersion().toLatin1()
            + " ClientArchitecture: " + QSysInfo::buildCpuArchitecture().toLatin1()
            + " OsArchitecture: " + QSysInfo::currentCpuArchitecture().toLatin1() + ')';
        QCOMPARE(Utility::userAgentString(), expected);
        QCOMPARE(Utility::userAgentString(), Utility::userAgentString());

        // Outside Latin-1 becomes "?"; a placeholder in the name is not filled in.
        QCoreApplication::setApplicationName(QStringLiteral("V\u00f6rlan\u2713%5"));
        // U+00F6 fits Latin-1 as the byte F6, while U+2713 does not and turns into a question
        // mark. %5 looks like a place marker of QString::arg, so filling a template one value
        // after the other could put a later value into the name.
        const QByteArray agent = Utility::userAgentString();
        QVERIFY2(agent.contains(" (V\xf6rlan?%5, "), agent.constData());
        QVERIFY2(agent.contains(" (V\xf6rlan?%5, " + QSysInfo::productType().toLatin1() + '-'), agent.constData());
        QCoreApplication::setApplicationName(savedName);
    }

    void friendlyUserAgentString()
    {
        QCOMPARE(Utility::friendlyUserAgentString(),
            QSysInfo::machineHostName().toUtf8() + QByteArray(" (Desktop Client - Linux)"));
    }

    // ---- Stop watch

    void stopWatchBeforeStart()
    {
        // Before a start, queries give neutral answers: an invalid start time, a duration of 0 and
        // an invalid time for an unknown lap.
        const Utility::StopWatch watch;
        QVERIFY(!watch.startTime().isValid());
        QCOMPARE(watch.durationOfLap(QStringLiteral("any")), quint64(0));
        QVERIFY(!watch.timeOfLap(QStringLiteral("any")).isValid());
    }

    void stopWatchLaps()
    {
        Utility::StopWatch watch;
        // The two clock readings enclose the call, so the start time has to lie between them,
        // however slow the machine is.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // The first lap starts the watch.
        const quint64 first = watch.addLapTime(QStringLiteral("first"));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QVERIFY(watch.startTime() >= before);
        QVERIFY(watch.startTime() <= after);
        // Date times compare as instants, so the range checks above would also pass for local
        // time.
        QCOMPARE(watch.startTime().timeSpec(), Qt::UTC);
        QCOMPARE(watch.durationOfLap(QStringLiteral("first")), first);

        const quint64 second = watch.addLapTime(QStringLiteral("second"));
        // Laps count from the start of the watch, not from the previous lap, so a later lap is not
        // smaller.
        QVERIFY(second >= first);
        QCOMPARE(watch.durationOfLap(QStringLiteral("first")), first);

        // A lap of the same name is replaced.
        const quint64 again = watch.addLapTime(QStringLiteral("first"));
        QVERIFY(again >= second);
        QCOMPARE(watch.durationOfLap(QStringLiteral("first")), again);

        const QDateTime lapTime = watch.timeOfLap(QStringLiteral("first"));
        // A lap can take less than a millisecond and be stored as 0. The watch treats that like a
        // missing lap and gives an invalid time, so both outcomes have to be allowed for.
        if (again == 0)
            QVERIFY(!lapTime.isValid());
        else
            QCOMPARE(lapTime, watch.startTime().addMSecs(qint64(again)));

        // Copies time independently.
        Utility::StopWatch copy = watch;
        copy.addLapTime(QStringLiteral("copy only"));
        QVERIFY(copy.durationOfLap(QStringLiteral("copy only")) >= again);
        QVERIFY(!watch.timeOfLap(QStringLiteral("copy only")).isValid());
        QCOMPARE(watch.durationOfLap(QStringLiteral("copy only")), quint64(0));
    }

    void stopWatchStopTwice()
    {
        // The name under which stop records its own lap; it has to match the text that the stop
        // watch uses.
        const QString end = QStringLiteral("_STOPWATCH_END");
        Utility::StopWatch watch;
        watch.start();
        const QDateTime firstStart = watch.startTime();
        QVERIFY(firstStart.isValid());
        watch.addLapTime(QStringLiteral("work"));

        const quint64 firstStop = watch.stop();
        // The recorded lap and the returned time may differ, so the test demands an order and not
        // equality: work, then the end lap, then the returned value.
        QVERIFY(watch.durationOfLap(end) <= firstStop);
        QVERIFY(watch.durationOfLap(QStringLiteral("work")) <= watch.durationOfLap(end));

        // A stopped watch starts a new timing; older laps stay.
        const quint64 secondStop = watch.stop();
        QVERIFY(watch.startTime() >= firstStart);
        QVERIFY(watch.durationOfLap(end) <= secondStop);
        QVERIFY(watch.durationOfLap(QStringLiteral("work")) <= firstStop);
    }

    void stopWatchReset()
    {
        Utility::StopWatch watch;
        watch.start();
        watch.addLapTime(QStringLiteral("lap"));
        watch.reset();
        // After a reset the start time is the epoch, a valid date, unlike a watch that has not
        // run, whose start time is invalid.
        QCOMPARE(watch.startTime(), QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()));
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), quint64(0));
        QVERIFY(!watch.timeOfLap(QStringLiteral("lap")).isValid());

        watch.addLapTime(QStringLiteral("next"));
        // The lap after the reset has to start the watch anew; if it counted from the epoch, the
        // start time would still be 0.
        QVERIFY(watch.startTime() > QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()));
    }

    // ---- Small helpers

    void randRange()
    {
        int lowest = std::numeric_limits<int>::max();
        int highest = std::numeric_limits<int>::min();
        for (int i = 0; i < 20000; ++i) {
            const int value = Utility::rand();
            lowest = qMin(lowest, value);
            highest = qMax(highest, value);
        }
        QVERIFY(lowest >= 0);
        QVERIFY(highest <= 32766);
        // With 20000 draws both ends of the range are all but certain to be reached closely.
        QVERIFY(lowest < 100);
        // If the 32767 values are equally likely, 20000 draws put about 61 into the top hundred,
        // 32667 to 32766, so missing it altogether is practically impossible.
        QVERIFY(highest > 32666);
    }

    void convertSize_data()
    {
        QTest::addColumn<int>("target"); // 0 int, 1 unsigned, 2 DWORD
        QTest::addColumn<quint64>("size");
        QTest::addColumn<quint64>("result");

        constexpr quint64 intMax = 2147483647ULL;
        constexpr quint64 uintMax = 4294967295ULL;
        constexpr quint64 huge = std::numeric_limits<quint64>::max();
        for (int target = 0; target < 3; ++target) {
            const quint64 max = target == 0 ? intMax : uintMax;
            const char *name = target == 0 ? "int" : target == 1 ? "uint" : "DWORD";
            QTest::addRow("%s small", name) << target << quint64(5) << quint64(5);
            QTest::addRow("%s zero", name) << target << quint64(0) << quint64(0);
            QTest::addRow("%s at max", name) << target << max << max;
            // max + 1 cannot wrap in 64 bits. A bare cast would turn 4294967296 into 0 as a 32-bit
            // unsigned value, so this row shows whether the size is clamped.
            QTest::addRow("%s one over", name) << target << max + 1 << max;
            // Three billion lies between the two limits: int gets 2147483647, the other two keep
            // 3000000000.
            QTest::addRow("%s three billion", name) << target << quint64(3000000000ULL) << qMin(max, 3000000000ULL);
            QTest::addRow("%s huge", name) << target << huge << max;
        }
    }

    void convertSize()
    {
        QFETCH(int, target);
        QFETCH(quint64, size);
        QFETCH(quint64, result);

        // The functions may lower the variable they are given, so the call works on a copy that
        // can be checked afterwards.
        quint64 variable = size;
        quint64 returned = 0;
        switch (target) {
        case 0:
            returned = quint64(Utility::convertSizeToInt(variable));
            break;
        case 1:
            returned = Utility::convertSizeToUint(variable);
            break;
        default:
            returned = Utility::convertSizeToDWORD(variable);
            break;
        }
        QCOMPARE(returned, result);
        // The variable follows the clamp and is untouched otherwise.
        QCOMPARE(variable, result);
    }

    void writeRandomFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        const QString empty = dir.filePath(QStringLiteral("empty"));
        QVERIFY(Utility::writeRandomFile(empty, 0));
        QVERIFY(QFileInfo::exists(empty));
        QCOMPARE(QFileInfo(empty).size(), qint64(0));

        // An existing longer file is truncated; every character is ASCII, one byte each.
        const QString sized = dir.filePath(QStringLiteral("sized"));
        QVERIFY(writeFile(sized, QByteArray(5000, 'x')));
        QVERIFY(Utility::writeRandomFile(sized, 1000));
        QFile file(sized);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(content.size(), 1000);
        // The cast matters where char is signed: there a byte such as E9 is negative and would
        // pass a plain comparison with 128.
        QVERIFY(std::all_of(content.cbegin(), content.cend(), [](char c) { return uchar(c) < 128; }));

        const QString random = dir.filePath(QStringLiteral("random"));
        QVERIFY(Utility::writeRandomFile(random));
        // Without a size the length is random; 32766 is also the highest number that randRange
        // accepts from Utility::rand.
        QVERIFY(QFileInfo(random).size() <= 32766);

        // The folder is not there and is not created, so the call has to report failure.
        QVERIFY(!Utility::writeRandomFile(dir.filePath(QStringLiteral("missing/file")), 10));
    }

    void crashEndsTheProcessAbnormally()
    {
        QProcess child;
        // A crash in this process would end the whole test run, so a second copy of the program
        // takes it.
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(crashArg) });
        QVERIFY(child.waitForFinished(60000));
        // On Unix this means that a signal ended the child; leaving with an error code would count
        // as NormalExit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }
};

int main(int argc, char *argv[])
{
    // If crash returned, control would reach qExec, which rejects the argument and ends the child
    // normally, so the parent's check would fail.
    if (argc == 2 && std::strcmp(argv[1], crashArg) == 0) {
        // No core file for a crash on purpose.
        const rlimit noCore = { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        Utility::crash();
    }
    QCoreApplication app(argc, argv);
    TestUtility test;
    return QTest::qExec(&test, argc, argv);
}

#include "testutility.moc"
