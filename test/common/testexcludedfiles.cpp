/*
 * Checks the exclude-list matcher from its text helpers up to whole sync folders. Tests with a
 * _data partner run once per row of the table it fills. The list tests write lists into a
 * temporary folder, register them with addExcludeFilePath and call reloadExcludeFiles before
 * asking for results. Two questions are then compared: traversalPatternMatch returns a typed
 * reason for the path it is handed, while isExcluded answers yes or no and also takes the folders
 * above the item into account. The letter-case rule comes from the global
 * fsCasePreserving_override, which init and cleanup save and restore so that one test's setting
 * does not leak into the next.
 */
#include "excludedfiles.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

// QTest::addColumn and QFETCH pass values through Qt's meta-type system, so both types are
// declared here, at global scope and before the first table that uses them as a column type.
Q_DECLARE_METATYPE(ExcludedFiles::Version)
Q_DECLARE_METATYPE(ExcludedFiles::NameRules)

namespace {
// Creates the parent folders and replaces any earlier content, so a test can rewrite a list under
// the same path. Empty content is valid: opening the file creates it, and 0 written bytes equal
// the size 0.
bool writeFile(const QString &path, const QByteArray &content)
{
    // Cuts the file name off: "/t/sub/x" leaves "/t/sub". The path must hold a slash, because
    // left(-1) returns the whole string and a folder would then be made under the file's own name.
    // mkpath also succeeds when the folder exists already.
    if (!QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/')))))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // write returns the number of bytes accepted, or -1 on an error, so a short write fails here
    // as well.
    return file.write(content) == content.size();
}

// Writes one pattern per line as UTF-8 and ends the last line too: { "a", "b" } becomes "a\nb\n".
// A pattern that itself holds a line feed would be read back as two, so such content goes through
// writeFile instead.
bool writeList(const QString &path, const QStringList &lines)
{
    return writeFile(path, lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

// Creates the entry on disk, so that the folder test of isExcluded sees what the table says.
bool createEntry(const QString &localPath, const QString &relative, bool isDir)
{
    // Both branches create missing parents, so a table can name "x/build/y.txt" without listing
    // the folders in between.
    if (isDir)
        return QDir().mkpath(localPath + relative);
    return writeFile(localPath + relative, QByteArray());
}

// Takes the same isDir flag as createEntry, so the type handed to the traversal agrees with what
// lies on disk.
ROdidEnums::ItemType itemType(bool isDir)
{
    return isDir ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
}
} // namespace

// QTest runs the private slots as tests, apart from the _data functions and init and cleanup,
// which it calls around them. Helpers such as patternsAt therefore stay above the slots section.
class TestExcludedFiles : public QObject
{
    Q_OBJECT

    bool _savedCasePreserving = false;

    // Reads the loaded patterns of one base folder straight from the map, in list order. An
    // unknown base gives an empty list, so the result cannot tell "not loaded" from "loaded
    // without patterns". The base path needs its trailing slash, as the callers pass it.
    static QStringList patternsAt(const ExcludedFiles &excludes, const QString &basePath)
    {
        return excludes._patternsByBase.value(basePath);
    }

private slots:
    // Called before each data row as well as before each plain test. The restore sits in cleanup
    // rather than at the end of the tests, because a failing QCOMPARE returns early and would skip
    // it there, while QTest still calls cleanup.
    void init() { _savedCasePreserving = fsCasePreserving_override; }
    void cleanup() { fsCasePreserving_override = _savedCasePreserving; }

    // The C++ literals double every backslash: the first row's input is the eight characters
    // \"\#\'\? and its result the four characters "#'?.
    void testExpandEscapes_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("quotes, hash, question mark") << QByteArray("\\\"\\#\\'\\?") << QByteArray("\"#'?");
        QTest::newRow("control letters") << QByteArray("\\a\\b\\f\\n\\r\\t\\v") << QByteArray("\a\b\f\n\r\t\v");
        // These three escapes still mean something to convertToRegexpSyntax. Expanding them here
        // would turn an escaped star into a wildcard, so both characters of each pair have to
        // survive.
        QTest::newRow("compiler escapes kept") << QByteArray("\\*\\[\\\\") << QByteArray("\\*\\[\\\\");
        QTest::newRow("unknown escape kept") << QByteArray("a\\xb") << QByteArray("a\\xb");
        // The input is two backslashes and an n. The first backslash takes the second as its
        // partner, so the n stands alone. A scan that moved on by one character would see
        // backslash and n and produce a line feed.
        QTest::newRow("pair consumed as a unit") << QByteArray("\\\\n") << QByteArray("\\\\n");
        // The last backslash has no character after it and must stay as it is.
        QTest::newRow("trailing backslash") << QByteArray("abc\\") << QByteArray("abc\\");
        QTest::newRow("no escapes") << QByteArray("plain") << QByteArray("plain");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void testExpandEscapes()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, expected);

        // Expands in place, which is why the fetched input itself is compared afterwards.
        rodid_exclude_expand_escapes(line);
        QCOMPARE(line, expected);
    }

    // wildcardsMatchSlash decides what "*" and "?" turn into: "." forms that cross folders when
    // true, "[^/]" forms that stay within one path part when false. The result is a fragment
    // without anchors.
    void testConvertToRegexpSyntax_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("expected");

        QTest::newRow("star") << QStringLiteral("*.tmp") << true << QStringLiteral(".*\\.tmp");
        QTest::newRow("star within folder") << QStringLiteral("*.tmp") << false << QStringLiteral("[^/]*\\.tmp");
        QTest::newRow("question mark") << QStringLiteral("a?") << true << QStringLiteral("a.");
        QTest::newRow("question mark within folder") << QStringLiteral("a?") << false << QStringLiteral("a[^/]");
        QTest::newRow("negated class") << QStringLiteral("[!a]bc") << true << QStringLiteral("[^a]bc");
        // The escaped bracket does not close the class and the final "-" is an ordinary member, so
        // the text passes through unchanged: one of a, ] or -, followed by x.
        QTest::newRow("class as written") << QStringLiteral("[a\\]-]x") << true << QStringLiteral("[a\\]-]x");
        // Without a closing bracket there is no class, and "[" becomes a literal character. Passed
        // on as written, it would make the expression invalid.
        QTest::newRow("unclosed bracket") << QStringLiteral("[abc") << true << QStringLiteral("\\[abc");
        // Regular expressions escape these four characters the same way, so the output equals the
        // input.
        QTest::newRow("escaped wildcards")
            << QStringLiteral("\\*\\?\\[\\\\") << true << QStringLiteral("\\*\\?\\[\\\\");
        // A backslash before a character that needs no escape is a literal backslash and gets
        // doubled. Left single, \q would reach the expression engine as an escape of its own.
        QTest::newRow("other escape is literal text") << QStringLiteral("\\q") << true << QStringLiteral("\\\\q");
        QTest::newRow("trailing backslash") << QStringLiteral("x\\") << true << QStringLiteral("x\\\\");
        QTest::newRow("metacharacters") << QStringLiteral("a+(b)") << true << QStringLiteral("a\\+\\(b\\)");
        // A run of wildcards becomes its "?"s followed by one "*": the same names, without the backtracking.
        QTest::newRow("run of stars") << QStringLiteral("a***b") << true << QStringLiteral("a.*b");
        QTest::newRow("run of stars within folder") << QStringLiteral("**") << false << QStringLiteral("[^/]*");
        // The result reads as ".", "." and ".*" followed by x: the two question marks demand two
        // characters and the two stars add one open-ended run.
        QTest::newRow("stars and question marks") << QStringLiteral("*?*?x") << true << QStringLiteral("...*x");
        // The middle star is literal, so the wildcards on either side must not be merged across
        // it.
        QTest::newRow("escaped star ends a run") << QStringLiteral("*\\**") << true << QStringLiteral(".*\\*.*");
        // Whatever a class holds stays inside it: a list cannot end the class early and write expression syntax.
        QTest::newRow("class: backslash before closing bracket")
            << QStringLiteral("[a\\\\](b)]") << true << QStringLiteral("[a\\\\\\]\\(b\\)]");
        // Inside the class the bracket and colon are escaped, so "[:" cannot begin a named
        // character class. The backslash is doubled, so \d stands for a backslash or a d and not
        // for the digits. Likewise, in the row above, a backslash directly before "]" keeps that
        // bracket inside the class.
        QTest::newRow("class: bracket and escapes literal")
            << QStringLiteral("[[:x\\d]") << true << QStringLiteral("[\\[\\:x\\\\d]");
        // Three characters keep a meaning inside a class: the negation at its start, the "-" of a
        // range and the closing bracket. The dot is escaped like other members.
        QTest::newRow("class: range and negation") << QStringLiteral("[^a-c.]") << true << QStringLiteral("[^a-c\\.]");
    }

    void testConvertToRegexpSyntax()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, expected);

        // Compares the text of the expression only. Whether such expressions match the right names
        // is covered by testRootListMatching.
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, wildcardsMatchSlash), expected);
    }

    // The trigger is a pattern for the last part of a path, derived from a pattern that contains
    // slashes. The traversal tries it on the bare name first and goes on to the path test when it
    // matches. It may therefore accept too much, but a name it rejects is not tested against the
    // full pattern.
    void testExtractBnameTrigger_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("expected");

        // When the star can match a slash, "a/foo*bar" also covers "a/foo/x/bar", whose last part
        // is "bar". "foo" may thus belong to a folder above, and only the part from the star on
        // can be required of the name.
        QTest::newRow("star inside") << QStringLiteral("a/foo*bar") << true << QStringLiteral("*bar");
        // A "?" can stand for the slash as well, so it is widened to "*": for "a/f/o" the name is
        // just "o".
        QTest::newRow("question mark inside") << QStringLiteral("a/f?o") << true << QStringLiteral("*o");
        QTest::newRow("trailing star") << QStringLiteral("a/x*") << true << QStringLiteral("x*");
        QTest::newRow("only wildcards") << QStringLiteral("a/*") << true << QStringLiteral("*");
        QTest::newRow("no wildcard") << QStringLiteral("a/b/c") << true << QStringLiteral("c");
        // Wildcards that stop at a slash cannot move the start of the name, so the whole last part
        // serves as the trigger.
        QTest::newRow("within folder: last part") << QStringLiteral("a/foo*bar") << false << QStringLiteral("foo*bar");
        // A star inside a bracket gives the widest trigger, "*", and leaves the decision to the
        // path test. The row "star in bracket of path pattern" in testRootListMatching shows that
        // "d/xb" is still found this way.
        QTest::newRow("star in bracket") << QStringLiteral("a/x[ab*]y") << true << QStringLiteral("*");
        QTest::newRow("bracket after star") << QStringLiteral("a/x*[ab]") << true << QStringLiteral("*[ab]");
    }

    void testExtractBnameTrigger()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, expected);

        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, wildcardsMatchSlash), expected);
    }

    // The tables pin down where the reserved names end. Device names ignore case and may carry
    // extensions, even several as in "nul.tar.gz". COM and LPT need exactly one digit from 1 to 9.
    void testReservedWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reserved");

        for (const char *name : { "CON", "con.txt", "nul.tar.gz", "Aux", "PRN.", "COM1.log", "com9", "lpt9", "LPT1.x",
                 "$RECYCLE.BIN", "clock$", "C:", "z:" }) {
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        }
        // "$RECYCLE.BIN" and "CLOCK$" are reserved as whole names only, so they stop being so with
        // an extension. A drive is exactly one letter and a colon, which rules out "1:", ":C" and
        // "C:x".
        for (const char *name : { "CONSOLE", "COM10", "COM0", "LPT", "LPTX", "$Recycle.Bin.old", "CLOCK$.txt",
                 "1:", ":C", "C:x", "co", "", "conx.txt" }) {
            QTest::newRow(name) << QString::fromLatin1(name) << false;
        }
    }

    void testReservedWords()
    {
        QFETCH(QString, name);
        QFETCH(bool, reserved);

        QCOMPARE(rodid_is_windows_reserved_word(name), reserved);
    }

    // The rows are grouped by rule, and several exist to fix the order in which the rules are
    // tried, since the first one that applies decides the returned type.
    void testBuiltinExclusions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excludeConflictFiles");
        QTest::addColumn<ExcludedFiles::NameRules>("rules");
        // Kept as int because no meta-type is declared for the result enum here. The test casts
        // the actual value in the same way.
        QTest::addColumn<int>("expected");

        using Rules = ExcludedFiles::NameRules;
        // The same under both platforms' name rules.
        const auto row = [](const char *tag, const QString &path, bool conflicts, RODID_EXCLUDE_TYPE expected) {
            // addRow formats its tag like printf, which gives the two platforms distinct row names
            // from a single tag.
            QTest::addRow("%s (Linux)", tag) << path << conflicts << Rules::Posix << int(expected);
            QTest::addRow("%s (Windows)", tag) << path << conflicts << Rules::Windows << int(expected);
        };
        // What Windows cannot store and Linux stores as an ordinary name.
        const auto windowsOnly = [](const char *tag, const QString &path, RODID_EXCLUDE_TYPE onWindows) {
            // Conflict files are excluded in these rows, yet none of the names is a conflict name,
            // so the flag does not affect the result.
            QTest::addRow("%s (Linux)", tag) << path << true << Rules::Posix << int(RODID_EXCLUDE_NONE);
            QTest::addRow("%s (Windows)", tag) << path << true << Rules::Windows << int(onWindows);
        };
        row("journal", QStringLiteral(".sync_xyz.db"), true, RODID_EXCLUDE_SILENT);
        row("journal wal", QStringLiteral("sub/.sync_xyz.db-wal"), true, RODID_EXCLUDE_SILENT);
        row("journal shm", QStringLiteral(".sync_xyz.db-shm"), true, RODID_EXCLUDE_SILENT);
        row("old journal", QStringLiteral("._sync_old.db"), true, RODID_EXCLUDE_SILENT);
        row("older journal", QStringLiteral(".rodid_journal.db-journal"), true, RODID_EXCLUDE_SILENT);
        // The ".sync_" prefix ignores case but the ".db" ending does not, as the next row shows:
        // ".SYNC_ABC.DB" is an ordinary name.
        row("journal prefix in other case", QStringLiteral(".SYNC_abc.db"), true, RODID_EXCLUDE_SILENT);
        row("journal .db in other case", QStringLiteral(".SYNC_ABC.DB"), true, RODID_EXCLUDE_NONE);
        // Nothing has to stand between prefix and ending. ".sync.db" lacks the underscore of the
        // prefix and is therefore not a journal.
        row("shortest journal", QStringLiteral(".sync_.db"), true, RODID_EXCLUDE_SILENT);
        row("too short for journal", QStringLiteral(".sync.db"), true, RODID_EXCLUDE_NONE);
        row("log", QStringLiteral(".brelmontsync.log.1"), true, RODID_EXCLUDE_SILENT);
        row("old log", QStringLiteral(".CorvelSync.log"), true, RODID_EXCLUDE_SILENT);
        row("permissions log", QStringLiteral(".brelmontpermissions.log"), true, RODID_EXCLUDE_SILENT);
        // The limit lies between these two rows: 254 characters pass and 255 are too long.
        row("long name", QString(255, QLatin1Char('x')), true, RODID_EXCLUDE_NAME_TOO_LONG);
        row("longest name", QString(254, QLatin1Char('x')), true, RODID_EXCLUDE_NONE);
        // This name has 6 + 250 + 3 = 259 characters and still gives the silent result, so the
        // journal rule has to run before the length rule.
        row("long journal name", QStringLiteral(".sync_") + QString(250, QLatin1Char('x')) + QStringLiteral(".db"),
            true, RODID_EXCLUDE_SILENT);
        // Sixty parts of 8 characters and 59 slashes make a path of 539 characters. It passes
        // because the limit counts the last name and not the path.
        row("long path of short names", QStringList(60, QStringLiteral("abcdefgh")).join(QLatin1Char('/')), true,
            RODID_EXCLUDE_NONE);
        windowsOnly("trailing dot", QStringLiteral("report."), RODID_EXCLUDE_BAD_NAME);
        // The trailing-dot rule looks at the last part of the path only, unlike the character
        // rule, which the row "bad character in folder" shows to cover the folders too.
        windowsOnly("trailing dot of a folder", QStringLiteral("v1./notes.txt"), RODID_EXCLUDE_NONE);
        // A lone "." is exempt from the trailing-dot rule, even under the Windows rules.
        row("single dot", QStringLiteral("."), true, RODID_EXCLUDE_NONE);
        windowsOnly("reserved", QStringLiteral("sub/con.txt"), RODID_EXCLUDE_SILENT);
        windowsOnly("reserved aux.c", QStringLiteral("src/aux.c"), RODID_EXCLUDE_SILENT);
        windowsOnly("reserved con.h", QStringLiteral("con.h"), RODID_EXCLUDE_SILENT);
        windowsOnly("reserved nul.txt", QStringLiteral("nul.txt"), RODID_EXCLUDE_SILENT);
        windowsOnly("reserved com1.log", QStringLiteral("logs/com1.log"), RODID_EXCLUDE_SILENT);
        // "C:" breaks two rules, being a drive name and holding a colon. The silent result shows
        // that the reserved-name test comes first. "1:" is no drive, so there the colon decides.
        windowsOnly("drive letter before character rule", QStringLiteral("C:"), RODID_EXCLUDE_SILENT);
        windowsOnly("colon", QStringLiteral("1:"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("bad character in folder", QStringLiteral("a:b/c.txt"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("question mark", QStringLiteral("what?"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("pipe", QStringLiteral("a|b"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("star", QStringLiteral("*.md"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("quote", QStringLiteral("say \"hi\".txt"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("angle brackets", QStringLiteral("<draft>.txt"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("backslash", QStringLiteral("a\\b.txt"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("tab in folder", QStringLiteral("a\tb/c.txt"), RODID_EXCLUDE_BAD_NAME);
        windowsOnly("escape", QStringLiteral("a\x1b[1mb.txt"), RODID_EXCLUDE_BAD_NAME);
        // Line feed and carriage return are refused under both sets of rules, anywhere in the
        // path, while other control characters such as tab and escape count under the Windows
        // rules only.
        row("newline", QStringLiteral("a\nb.txt"), true, RODID_EXCLUDE_BAD_NAME);
        row("carriage return in folder", QStringLiteral("a\rb/c.txt"), true, RODID_EXCLUDE_BAD_NAME);
        // The whole name has to match, in any letter case and at any depth; "desktop.ini.bak" is a
        // file like any other.
        row("desktop.ini", QStringLiteral("sub/Desktop.INI"), true, RODID_EXCLUDE_SILENT);
        row("desktop.ini copy", QStringLiteral("desktop.ini.bak"), true, RODID_EXCLUDE_NONE);
        row("folder settings", QStringLiteral(".directory"), true, RODID_EXCLUDE_SILENT);
        row("folder settings below", QStringLiteral("sub/.directory"), true, RODID_EXCLUDE_SILENT);
        row("folder settings copy", QStringLiteral(".directory.bak"), true, RODID_EXCLUDE_NONE);
        row("not the folder settings", QStringLiteral("directory"), true, RODID_EXCLUDE_NONE);
        // The name must begin with a dot and end in ".~" plus hex digits. Eight digits pass here
        // and two in the next row; nine digits, other letters or a missing leading dot make it an
        // ordinary name.
        row("download in progress", QStringLiteral("docs/.report.pdf.~3fa0c91e"), true, RODID_EXCLUDE_SILENT);
        row("short download suffix", QStringLiteral(".notes.txt.~1f"), true, RODID_EXCLUDE_SILENT);
        row("not hex after the marker", QStringLiteral(".notes.txt.~old"), true, RODID_EXCLUDE_NONE);
        row("too many digits", QStringLiteral(".notes.txt.~123456789"), true, RODID_EXCLUDE_NONE);
        row("not hidden", QStringLiteral("notes.txt.~1f"), true, RODID_EXCLUDE_NONE);
        // The two kinds of copies have result types of their own, but one flag governs both: with
        // excludeConflictFiles false, the same names give no exclusion.
        row("conflict", QStringLiteral("a (conflicted copy 2024-03-05 142233).txt"), true, RODID_EXCLUDE_CONFLICT_COPY);
        row("case clash", QStringLiteral("a (case clash from 2024-03-05 142233).txt"), true,
            RODID_EXCLUDE_CASE_CLASH_COPY);
        row("conflict kept", QStringLiteral("a (conflicted copy 2024-03-05 142233).txt"), false, RODID_EXCLUDE_NONE);
        row("case clash kept", QStringLiteral("a (case clash from 2024-03-05 142233).txt"), false, RODID_EXCLUDE_NONE);
        row("leading and trailing blanks", QStringLiteral(" a "), true, RODID_EXCLUDE_NONE);
        row("ordinary", QStringLiteral("docs/report.txt"), true, RODID_EXCLUDE_NONE);
    }

    void testBuiltinExclusions()
    {
        QFETCH(QString, path);
        QFETCH(bool, excludeConflictFiles);
        QFETCH(ExcludedFiles::NameRules, rules);
        QFETCH(int, expected);

        // The folder stays empty and no list is registered, so the first comparison sees the
        // built-in rules alone.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ExcludedFiles excludes(dir.path() + QLatin1Char('/'));
        excludes.setExcludeConflictFiles(excludeConflictFiles);
        excludes.setNameRules(rules);
        QCOMPARE(int(excludes.traversalPatternMatch(path, ROdidEnums::ItemTypeFile)), expected);
        // Unless told otherwise, the rules are this platform's.
        if (rules == ExcludedFiles::platformNameRules) {
            // A second object that never had setNameRules called must agree with the first, which
            // pins the default to platformNameRules.
            ExcludedFiles byDefault(dir.path() + QLatin1Char('/'));
            byDefault.setExcludeConflictFiles(excludeConflictFiles);
            QCOMPARE(int(byDefault.traversalPatternMatch(path, ROdidEnums::ItemTypeFile)), expected);
        }
        // The built-in result wins over patterns and holds for every item type.
        excludes.addManualExclude(QStringLiteral("]*"));
        // "]*" matches every name as a removable pattern. Rows without a built-in result would now
        // report that pattern, so the comparison is limited to rows where a built-in rule has to
        // win. The soft link type shows that those rules do not depend on the item type.
        if (expected != RODID_EXCLUDE_NONE)
            QCOMPARE(int(excludes.traversalPatternMatch(path, ROdidEnums::ItemTypeSoftLink)), expected);
    }

    // Each row states two answers, one for the traversal and one for the full test. They differ
    // where only a folder above the item matches.
    void testRootListMatching_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<bool>("casePreserving");
        // The traversal judges the item alone: in a walk from the top, an excluded folder is not
        // entered, so its contents are never asked about. The full test has no such walk behind it
        // and must check the parents itself.
        QTest::addColumn<int>("traversal");
        QTest::addColumn<bool>("excluded");

        const auto row = [](const char *tag, const QStringList &patterns, const QString &path, bool isDir, bool slash,
                             bool casePreserving, RODID_EXCLUDE_TYPE traversal, bool excluded) {
            QTest::newRow(tag) << patterns << path << isDir << slash << casePreserving << int(traversal) << excluded;
        };
        const auto P = RODID_EXCLUDE_PATTERN;
        const auto R = RODID_EXCLUDE_PATTERN_REMOVABLE;
        const auto N = RODID_EXCLUDE_NONE;
        const QStringList tmp { QStringLiteral("*.tmp") };
        const QStringList build { QStringLiteral("build/") };
        const QStringList pdf { QStringLiteral("docs/*.pdf") };
        const QStringList docsTmp { QStringLiteral("docs/tmp") };

        // A pattern without a slash is compared with the name and therefore applies in every
        // folder below the list.
        row("name at any depth", tmp, QStringLiteral("a/b/x.tmp"), false, true, false, P, true);
        row("folder in other case, case-preserving", tmp, QStringLiteral("c.TMP"), true, true, true, P, true);
        row("folder in other case, case-sensitive", tmp, QStringLiteral("c.TMP"), true, true, false, N, false);
        // The trailing slash limits the pattern to folders. A file named "build" stays, but a file
        // below a folder "build" is excluded by the full test.
        row("folder-only on folder", build, QStringLiteral("build"), true, true, false, P, true);
        row("folder-only on file", build, QStringLiteral("build"), false, true, false, N, false);
        row("folder-only above a file", build, QStringLiteral("x/build/y.txt"), false, true, false, N, true);
        // The leading "]" is not part of the name pattern. It marks the match as removable, which
        // shows in the returned type, while isExcluded answers yes for both kinds.
        row("removable", { QStringLiteral("]*.bak") }, QStringLiteral("notes.bak"), false, true, false, R, true);
        row("removable folder-only", { QStringLiteral("]build/") }, QStringLiteral("build"), true, true, false, R,
            true);
        // Both patterns match "a.log". The removable one stands first in the list, so the plain
        // one wins by its kind and not by its position.
        row("plain wins over removable", { QStringLiteral("]*.log"), QStringLiteral("*.log") }, QStringLiteral("a.log"),
            false, true, false, P, true);
        row("removable star", { QStringLiteral("]*") }, QStringLiteral("anything"), false, true, false, R, true);
        // Together with the next two rows: for "docs/a/b.pdf" the star has to cover "a/b", which
        // it may do only while wildcards match slashes.
        row("path star crosses folders", pdf, QStringLiteral("docs/a/b.pdf"), false, true, false, P, true);
        row("path star within folder", pdf, QStringLiteral("docs/a/b.pdf"), false, false, false, N, false);
        row("path star same folder", pdf, QStringLiteral("docs/x.pdf"), false, false, false, P, true);
        row("full path", docsTmp, QStringLiteral("docs/tmp"), true, true, false, P, true);
        row("below full path", docsTmp, QStringLiteral("docs/tmp/x.txt"), false, true, false, N, true);
        // A pattern with a slash inside is tied to the folder of its list, so "docs/tmp" is not
        // found further down as "x/docs/tmp".
        row("full path elsewhere", docsTmp, QStringLiteral("x/docs/tmp"), true, true, false, N, false);
        // The leading slash is taken as part of the pattern and not as an anchor. Relative paths
        // do not start with a slash, so the pattern matches nothing here.
        row("leading slash", { QStringLiteral("/docs") }, QStringLiteral("docs"), true, true, false, N, false);
        row("negated class", { QStringLiteral("[!a]bc") }, QStringLiteral("xbc"), false, true, false, P, true);
        row("negated class excludes", { QStringLiteral("[!a]bc") }, QStringLiteral("abc"), false, true, false, N,
            false);
        row("unclosed bracket literal", { QStringLiteral("[abc") }, QStringLiteral("[abc"), false, true, false, P,
            true);
        // Read as a class, "[abc" would accept the name "a". Together with the row before, this
        // shows that the bracket is compared as text.
        row("unclosed bracket not a class", { QStringLiteral("[abc") }, QStringLiteral("a"), false, true, false, N,
            false);
        row("one-character wildcard", { QStringLiteral("?.txt") }, QStringLiteral("ab.txt"), false, true, false, N,
            false);
        // "%1" is also the placeholder syntax of QString::arg. Patterns must not go through such a
        // replacement when the expressions are assembled, or this one would change its meaning.
        row("placeholder text literal", { QStringLiteral("%1.txt") }, QStringLiteral("%1.txt"), false, true, false, P,
            true);
        row("placeholder text not a group", { QStringLiteral("%1.txt") }, QStringLiteral("a.txt"), false, true, false,
            N, false);
        // With "+" read as "one or more", "a+b(1).txt" would accept the doubled a of "aab(1).txt".
        // Escaped, it requires a literal plus sign.
        row("metacharacters literal", { QStringLiteral("a+b(1).txt") }, QStringLiteral("aab(1).txt"), false, true,
            false, N, false);
        row("star in bracket of path pattern", { QStringLiteral("d/x[ab*]") }, QStringLiteral("d/xb"), false, true,
            false, P, true);
    }

    void testRootListMatching()
    {
        QFETCH(QStringList, patterns);
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(bool, casePreserving);
        QFETCH(int, traversal);
        QFETCH(bool, excluded);

        // Set before the object exists and the list is read, so that the expressions are compiled
        // under the row's case rule.
        fsCasePreserving_override = casePreserving;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        QVERIFY(writeList(localPath + QStringLiteral(".sync-exclude.lst"), patterns));
        // isExcluded receives no item type and looks at the disk instead, so the entry has to
        // exist with the right kind for folder-only patterns to be judged properly.
        QVERIFY(createEntry(localPath, path, isDir));

        ExcludedFiles excludes(localPath);
        excludes.setWildcardsMatchSlash(wildcardsMatchSlash);
        excludes.addExcludeFilePath(localPath + QStringLiteral(".sync-exclude.lst"));
        QVERIFY(excludes.reloadExcludeFiles());

        QCOMPARE(int(excludes.traversalPatternMatch(path, itemType(isDir))), traversal);
        QCOMPARE(excludes.isExcluded(localPath + path, localPath, false), excluded);
    }

    // Three of the five patterns cannot be compiled: two are empty classes and "[z-a]" is a range
    // that runs backwards. The valid ones stand between them, so giving up at the first error
    // would lose at least one.
    void testInvalidPatternIsDroppedAlone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        const QString list = localPath + QStringLiteral(".sync-exclude.lst");
        QVERIFY(writeList(list,
            { QStringLiteral("[]"), QStringLiteral("*.tmp"), QStringLiteral("[z-a]"), QStringLiteral("x[ab]"),
                QStringLiteral("d/[!]") }));

        ExcludedFiles excludes(localPath);
        excludes.addExcludeFilePath(list);
        // Each call accounts for one warning, and QTest fails when an announced message does not
        // arrive. This demands a warning for each of the three invalid patterns.
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Ignoring invalid exclude pattern")));
        // An invalid pattern does not make the reload fail; false is returned for a list that
        // cannot be opened.
        QVERIFY(excludes.reloadExcludeFiles());

        QCOMPARE(
            excludes.traversalPatternMatch(QStringLiteral("a/x.tmp"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_PATTERN);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("xb"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_PATTERN);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("x.txt"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_NONE);
        QVERIFY(excludes.isExcluded(localPath + QStringLiteral("x.tmp"), localPath, false));
    }

    // Lists are synced content: whatever one pattern holds, it may cost only itself, never the others of its list.
    void testHostilePatternCostsOnlyItself_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected");

        // Without merging the run, every failing match backtracks through thousands of wildcards for minutes.
        const QStringList stars { QString(5000, QLatin1Char('*')) + QLatin1Char('b'), QStringLiteral("*.tmp") };
        // The 5000 stars collapse into one, leaving the equivalent of "*b", which "xb" matches.
        QTest::newRow("run of stars, matching") << stars << QStringLiteral("xb") << int(RODID_EXCLUDE_PATTERN);
        // The name ends in c, so neither "*b" nor "*.tmp" fits. A failing match has to rule out
        // every way of dividing the name among the wildcards, which is what makes it the expensive
        // case.
        QTest::newRow("run of stars, failing")
            << stars << QStringLiteral("b") + QString(40, QLatin1Char('a')) + QStringLiteral("c")
            << int(RODID_EXCLUDE_NONE);
        QTest::newRow("run of stars, other pattern") << stars << QStringLiteral("x.tmp") << int(RODID_EXCLUDE_PATTERN);
        // A class that ended early would hand the rest of the line to the engine as syntax: a verb that ends the
        // whole match, or a group that shifts the numbering of the expression's own groups.
        QTest::newRow("class cannot end every match")
            << QStringList { QStringLiteral("[a\\\\](*COMMIT)x]"), QStringLiteral("*.tmp") } << QStringLiteral("a.tmp")
            << int(RODID_EXCLUDE_PATTERN);
        // An extra group from the first pattern would shift the number under which the removable
        // match is looked up. "x.bak" would then come back with the wrong type or with none, so
        // the exact type matters here.
        QTest::newRow("class cannot add a group")
            << QStringList { QStringLiteral("[q\\\\](z)]"), QStringLiteral("]*.bak") } << QStringLiteral("x.bak")
            << int(RODID_EXCLUDE_PATTERN_REMOVABLE);
        // The name is a single "(", which is one of the characters between the brackets. It
        // matches only if the class reaches to the last "]" and takes all of that text as members.
        QTest::newRow("class stays one character") << QStringList { QStringLiteral("[a\\\\](*COMMIT)x]") }
                                                   << QStringLiteral("(") << int(RODID_EXCLUDE_PATTERN);
    }

    void testHostilePatternCostsOnlyItself()
    {
        QFETCH(QStringList, patterns);
        QFETCH(QString, path);
        QFETCH(int, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        const QString list = localPath + QStringLiteral(".sync-exclude.lst");
        QVERIFY(writeList(list, patterns));

        ExcludedFiles excludes(localPath);
        excludes.addExcludeFilePath(list);
        QVERIFY(excludes.reloadExcludeFiles());
        // Placed after the reload so that it covers the matching: from here on, any warning, such
        // as one about a dropped pattern, fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QCOMPARE(int(excludes.traversalPatternMatch(path, ROdidEnums::ItemTypeFile)), expected);
        // The paths lie directly in the sync folder, so there is no parent that could match and
        // both questions must agree.
        QCOMPARE(excludes.isExcluded(localPath + path, localPath, false), expected != RODID_EXCLUDE_NONE);
    }

    // A pattern whose match runs out of its bounds on a long name is dropped with one warning; until then it
    // matches, and the other patterns of its list never stop working.
    void testRunawayPatternIsDroppedAlone_data()
    {
        // Either question can be the first to meet the runaway pattern. The flag chooses which one
        // does, and everything after that first call must come out the same.
        QTest::addColumn<bool>("traversalFirst");
        QTest::newRow("found by the traversal") << true;
        QTest::newRow("found by the full match") << false;
    }

    void testRunawayPatternIsDroppedAlone()
    {
        QFETCH(bool, traversalFirst);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        const QString list = localPath + QStringLiteral(".sync-exclude.lst");
        // The first pattern is the runaway one, followed by a plain, a removable and a full-path
        // pattern. This shows that each of the other kinds survives the drop.
        QVERIFY(writeList(list,
            { QStringLiteral("*a*a*a*a*a*a*a*b"), QStringLiteral("*.tmp"), QStringLiteral("]*.bak"),
                QStringLiteral("d/*/*a*a*a*a*a*a*a*b") }));

        ExcludedFiles excludes(localPath);
        excludes.addExcludeFilePath(list);
        QVERIFY(excludes.reloadExcludeFiles());
        const auto traverse
            = [&](const QString &path) { return excludes.traversalPatternMatch(path, ROdidEnums::ItemTypeFile); };
        const auto excluded
            = [&](const QString &path) { return excludes.isExcluded(localPath + path, localPath, false); };

        // Seven a's and a b are the shortest name the pattern accepts, with every star matching
        // nothing, so the match stays cheap.
        const QString shortName = QStringLiteral("aaaaaaab");
        // The name does not end in b, so the first pattern has to fail after trying a huge number
        // of ways to spread its stars over sixty a's. "*.tmp" does match it, so the expected
        // answer comes from the neighbouring pattern.
        const QString longName = QString(60, QLatin1Char('a')) + QStringLiteral("b.tmp");
        // Has to run before the long name is tried, as it proves that the pattern was in force
        // until then.
        QCOMPARE(traverse(shortName), RODID_EXCLUDE_PATTERN);

        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Dropping exclude pattern \"\\*a\\*a\\*a\\*a\\*a\\*a\\*a\\*b\" ")));
        // The call that triggers the drop must already return the right answer: the name is
        // matched again without the dropped pattern instead of being reported as not excluded.
        if (traversalFirst)
            QCOMPARE(traverse(longName), RODID_EXCLUDE_PATTERN);
        else
            QVERIFY(excluded(longName));
        // Rejects a second warning for the same pattern. The text is limited to patterns starting
        // with "*a", so the full-path pattern, which starts with "d/", may still report a drop of
        // its own.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Dropping exclude pattern \"\\*a")));

        QCOMPARE(traverse(longName), RODID_EXCLUDE_PATTERN);
        QVERIFY(excluded(longName));
        QCOMPARE(traverse(QString(60, QLatin1Char('a')) + QStringLiteral("b.bak")), RODID_EXCLUDE_PATTERN_REMOVABLE);
        // The short name matched before the drop and does not any more, which tells a dropped
        // pattern from one that merely failed on the long name.
        QCOMPARE(traverse(shortName), RODID_EXCLUDE_NONE);
        QVERIFY(!excluded(shortName));
        // The full-path pattern of the same shape is a pattern of its own: it goes only when it runs away itself.
        QCOMPARE(traverse(QStringLiteral("d/x/aaaaaaab")), RODID_EXCLUDE_PATTERN);

        // Dropped for good: a reload (as every folder with a list of its own causes) does not bring it back.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(traverse(shortName), RODID_EXCLUDE_NONE);
        QCOMPARE(traverse(longName), RODID_EXCLUDE_PATTERN);
    }

    // Patterns that together are too large for the expressions of their list, each one fitting alone: the
    // patterns are matched one by one instead of the list being switched off.
    void testOversizedListIsMatchedPatternByPattern()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        const QString list = localPath + QStringLiteral(".sync-exclude.lst");
        // Reused as the path further down, where it equals its own pattern exactly.
        const QString large = QString(20000, QLatin1Char('x'));
        QVERIFY(writeList(list,
            { large, QString(20000, QLatin1Char('y')), QStringLiteral("*.tmp"), QStringLiteral("]*.bak"),
                QStringLiteral("d/*.o") }));

        ExcludedFiles excludes(localPath);
        excludes.addExcludeFilePath(list);
        // Every expression that holds the name patterns.
        for (int i = 0; i < 4; ++i)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Exclude expression of .* is invalid")));
        // Falling back to single patterns counts as a successful load, even though the four
        // combined expressions were refused with a warning.
        QVERIFY(excludes.reloadExcludeFiles());
        // The fallback must be settled by the reload: matching a path afterwards may not warn
        // again.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

        const auto traverse = [&](const char *path) {
            return excludes.traversalPatternMatch(QString::fromUtf8(path), ROdidEnums::ItemTypeFile);
        };
        QCOMPARE(traverse("a/x.tmp"), RODID_EXCLUDE_PATTERN);
        QCOMPARE(traverse("x.bak"), RODID_EXCLUDE_PATTERN_REMOVABLE);
        QCOMPARE(traverse("d/e/x.o"), RODID_EXCLUDE_PATTERN);
        QCOMPARE(traverse("x.txt"), RODID_EXCLUDE_NONE);
        // The list names this file exactly, yet its 20000 characters break the length limit and
        // the built-in rule answers first.
        QCOMPARE(excludes.traversalPatternMatch(large, ROdidEnums::ItemTypeFile), RODID_EXCLUDE_NAME_TOO_LONG);
        QVERIFY(excludes.isExcluded(localPath + QStringLiteral("x.tmp"), localPath, false));
        QVERIFY(excludes.isExcluded(localPath + QStringLiteral("d/x.o"), localPath, false));
        // The full-path pattern stays tied to "d/" in the one-by-one mode too: "x.o" in the sync
        // folder itself is not matched.
        QVERIFY(!excludes.isExcluded(localPath + QStringLiteral("x.o"), localPath, false));
    }

    // Each row gives the raw bytes of a list, the client version and the patterns that should
    // remain. The content is spelt out in bytes because line ends, tabs and a missing final line
    // feed are part of what is tested.
    void testListFileFormat_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ExcludedFiles::Version>("clientVersion");
        QTest::addColumn<QStringList>("expected");

        const ExcludedFiles::Version v310(3, 1, 0);
        // A line that is just "*" after trimming is dropped, as it would exclude everything. The
        // directive on the last line holds for 3.1.0 and yields no pattern itself.
        QTest::newRow("comments, blanks and stars")
            << QByteArray("# c\n\n   \n*\n \t* \n#!version == 3.1.0\n") << v310 << QStringList();
        QTest::newRow("trimmed, CRLF") << QByteArray("  a \r\nb\r\n\tc\t") << v310
                                       << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
        // Comment lines are recognised before escapes are expanded, so "\#notes" becomes a pattern
        // while "#notes" is skipped.
        QTest::newRow("escaped hash") << QByteArray("\\#notes\n#notes\n") << v310
                                      << QStringList { QStringLiteral("#notes") };
        QTest::newRow("escaped question mark") << QByteArray("\\?x\n") << v310 << QStringList { QStringLiteral("?x") };
        // The escape stays in the loaded pattern, because convertToRegexpSyntax needs it to tell a
        // literal star from a wildcard.
        QTest::newRow("escaped star kept") << QByteArray("\\*x\n") << v310 << QStringList { QStringLiteral("\\*x") };
        // The line feed produced by the escape survives at the start of the pattern, so trimming
        // has to come before the expansion.
        QTest::newRow("line feed escape") << QByteArray("\\nfoo\n") << v310 << QStringList { QStringLiteral("\nfoo") };
        QTest::newRow("removable star kept") << QByteArray("]*\n") << v310 << QStringList { QStringLiteral("]*") };
        // The literal is split because a hex escape takes all hex digits that follow. In one
        // piece, "\x9f" would swallow the "e" after it.
        QTest::newRow("UTF-8") << QByteArray("gr\xc3\xbc\xc3\x9f"
                                             "e*\n")
                               << v310 << QStringList { QStringLiteral("gr\u00fc\u00dfe*") };
        // A directive governs just the line after it. 3.1.0 < 3.0.0 is false, so "old" is dropped
        // and "new" stays; for version 2.9.9 in the next row both stay.
        QTest::newRow("directive no") << QByteArray("#!version < 3.0.0\nold\nnew\n") << v310
                                      << QStringList { QStringLiteral("new") };
        QTest::newRow("directive yes") << QByteArray("#!version < 3.0.0\nold\nnew\n") << ExcludedFiles::Version(2, 9, 9)
                                       << QStringList { QStringLiteral("old"), QStringLiteral("new") };
        QTest::newRow("directive <= equal")
            << QByteArray("#!version <= 3.1.0\na\n") << v310 << QStringList { QStringLiteral("a") };
        QTest::newRow("directive > no") << QByteArray("#!version > 3.1.0\na\n") << v310 << QStringList();
        // Versions compare part by part from the left: minor 1 against 0 decides, and the patch
        // numbers 0 and 9 are not reached.
        QTest::newRow("directive >= minor")
            << QByteArray("#!version >= 3.0.9\na\n") << v310 << QStringList { QStringLiteral("a") };
        QTest::newRow("directive == no") << QByteArray("#!version == 3.1.1\na\n") << v310 << QStringList();
        QTest::newRow("non-number part is 0") << QByteArray("#!version == 3.x.0\na\n")
                                              << ExcludedFiles::Version(3, 0, 0) << QStringList { QStringLiteral("a") };
        // The fields are split at single blanks, so two blanks in a row add an empty fourth field.
        // A directive that does not have the expected form is ignored and the next line kept,
        // although 3.1.0 > 9.0.0 is false. The next three rows follow the same rule for tabs,
        // short versions and unknown operators.
        QTest::newRow("two blanks: four fields")
            << QByteArray("#!version  > 9.0.0\na\n") << v310 << QStringList { QStringLiteral("a") };
        QTest::newRow("tabs do not separate")
            << QByteArray("#!version\t>\t9.0.0\na\n") << v310 << QStringList { QStringLiteral("a") };
        QTest::newRow("two version parts")
            << QByteArray("#!version > 9.0\na\n") << v310 << QStringList { QStringLiteral("a") };
        QTest::newRow("unknown operator")
            << QByteArray("#!version != 3.1.0\na\n") << v310 << QStringList { QStringLiteral("a") };
        // There is no line left to drop, and the end of the file must be handled without touching
        // the patterns already read.
        QTest::newRow("directive no on last line")
            << QByteArray("a\n#!version > 9.0.0") << v310 << QStringList { QStringLiteral("a") };
        // The first directive drops the second as if it were a pattern line, so the second is not
        // evaluated and "kept" remains.
        QTest::newRow("directive drops directive") << QByteArray("#!version > 9.0.0\n#!version > 9.0.0\nkept\n") << v310
                                                   << QStringList { QStringLiteral("kept") };
    }

    void testListFileFormat()
    {
        QFETCH(QByteArray, content);
        QFETCH(ExcludedFiles::Version, clientVersion);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        QVERIFY(writeFile(localPath + QStringLiteral("sync-exclude.lst"), content));

        ExcludedFiles excludes(localPath);
        // Has to precede the reload, since the version directives are evaluated while the list is
        // being read.
        excludes.setClientVersion(clientVersion);
        excludes.addExcludeFilePath(localPath + QStringLiteral("sync-exclude.lst"));
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(patternsAt(excludes, localPath), expected);
    }

    void testRegistration()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        // The global list is recognised by its file name without the leading dot. It is written in
        // capitals and placed outside the sync folder to show that neither letter case nor
        // location matters.
        const QString globalList = outside.path() + QStringLiteral("/SYNC-EXCLUDE.LST");
        const QString otherList = outside.path() + QStringLiteral("/other.lst");
        const QString rootList = localPath + QStringLiteral(".sync-exclude.lst");
        const QString subList = localPath + QStringLiteral("sub/.sync-exclude.lst");
        QVERIFY(writeList(globalList, { QStringLiteral("*.glob") }));
        QVERIFY(writeList(otherList, { QStringLiteral("*.other") }));
        QVERIFY(writeList(rootList, { QStringLiteral("*.glob"), QStringLiteral("*.root") }));
        QVERIFY(writeList(subList, { QStringLiteral("*.sub") }));

        ExcludedFiles excludes(localPath);
        for (const QString &list : { globalList, otherList, rootList, rootList, subList })
            excludes.addExcludeFilePath(list);
        QVERIFY(excludes.reloadExcludeFiles());

        // The global list applies to the whole folder, whatever its letter case and wherever it lies.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/x.glob"), ROdidEnums::ItemTypeFile),
            RODID_EXCLUDE_PATTERN);
        // Any other list applies below its own folder only.
        QCOMPARE(
            excludes.traversalPatternMatch(QStringLiteral("x.other"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_NONE);
        // The list was loaded under the folder it lies in. That the traversal finds no match for
        // "x.other" is thus due to its base and not to a list that failed to load.
        QCOMPARE(patternsAt(excludes, outside.path() + QLatin1Char('/')), QStringList { QStringLiteral("*.other") });
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("x.sub"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_NONE);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/x.sub"), ROdidEnums::ItemTypeFile),
            RODID_EXCLUDE_PATTERN);

        // The root list was registered twice but loaded once; a pattern of two files is in force twice.
        QCOMPARE(patternsAt(excludes, localPath),
            (QStringList { QStringLiteral("*.glob"), QStringLiteral("*.glob"), QStringLiteral("*.root") }));
        // Sorted so that the comparison does not depend on the order in which the bases are
        // visited. "*.glob", held twice under the sync folder, is reported once.
        QStringList active = excludes.activeExcludePatterns();
        active.sort();
        QCOMPARE(active,
            (QStringList { QStringLiteral("*.glob"), QStringLiteral("*.other"), QStringLiteral("*.root"),
                QStringLiteral("*.sub") }));
    }

    // Two failures are told apart: a missing list is forgotten with a warning and the reload
    // succeeds, while a list that exists but cannot be opened makes the reload return false.
    void testMissingAndUnopenableFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        const QString missing = localPath + QStringLiteral("missing/.sync-exclude.lst");
        const QString good = localPath + QStringLiteral(".sync-exclude.lst");
        QVERIFY(writeList(good, { QStringLiteral("*.tmp") }));

        ExcludedFiles excludes(localPath);
        // Without any registered list the reload has nothing to do and counts as a success.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("x.tmp"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_NONE);

        excludes.addExcludeFilePath(missing);
        excludes.addExcludeFilePath(good);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Exclude list file does not exist")));
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(
            excludes.traversalPatternMatch(QStringLiteral("x.tmp"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_PATTERN);

        // Dropped from the registration: creating it later changes nothing until it is registered again.
        QVERIFY(writeList(missing, { QStringLiteral("*.late") }));
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("missing/x.late"), ROdidEnums::ItemTypeFile),
            RODID_EXCLUDE_NONE);
        // The file exists by now, so registering it again is enough to bring its pattern into
        // force at the next reload.
        excludes.addExcludeFilePath(missing);
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("missing/x.late"), ROdidEnums::ItemTypeFile),
            RODID_EXCLUDE_PATTERN);

        // A list that exists but cannot be opened fails the reload; the other lists still load.
        const QString unopenable = localPath + QStringLiteral("folder/.sync-exclude.lst");
        // A folder under the list's name is something that exists but cannot be opened for reading
        // as a file, and needs no change of permissions.
        QVERIFY(QDir().mkpath(unopenable));
        excludes.addExcludeFilePath(unopenable);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^System exclude list file could not")));
        QVERIFY(!excludes.reloadExcludeFiles());
        QCOMPARE(
            excludes.traversalPatternMatch(QStringLiteral("x.tmp"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_PATTERN);
    }

    // Only the list of the sync folder is registered. The one in "sub" has to be found by the
    // object itself when the traversal enters that folder.
    void testPerFolderLists()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        QVERIFY(writeList(localPath + QStringLiteral(".sync-exclude.lst"), { QStringLiteral("*.log") }));
        QVERIFY(writeList(localPath + QStringLiteral("sub/.sync-exclude.lst"),
            { QStringLiteral("*.tmp"), QStringLiteral("a/b"), QStringLiteral("sub") }));
        QVERIFY(createEntry(localPath, QStringLiteral("sub/x.log"), false));
        QVERIFY(createEntry(localPath, QStringLiteral("sub/a/b/c.txt"), false));

        ExcludedFiles excludes(localPath);
        excludes.addExcludeFilePath(localPath + QStringLiteral(".sync-exclude.lst"));
        QVERIFY(excludes.reloadExcludeFiles());

        const auto traverse = [&](const char *path, ROdidEnums::ItemType type) {
            return excludes.traversalPatternMatch(QString::fromUtf8(path), type);
        };
        const auto file = ROdidEnums::ItemTypeFile;
        const auto folder = ROdidEnums::ItemTypeDirectory;

        // Entering the folder loads its list, which does not apply to the folder itself.
        QCOMPARE(traverse("sub", folder), RODID_EXCLUDE_NONE);
        // Relies on the call before it: the traversal of the folder "sub" is what loaded "*.tmp".
        // In a walk, a folder has to be asked about before its contents.
        QCOMPARE(traverse("sub/x.tmp", file), RODID_EXCLUDE_PATTERN);
        QCOMPARE(traverse("x.tmp", file), RODID_EXCLUDE_NONE);
        QCOMPARE(traverse("sub/a", folder), RODID_EXCLUDE_NONE);
        // "a/b" belongs to the list of "sub" and is tied to that folder, so the same path directly
        // below the sync folder is not affected.
        QCOMPARE(traverse("a/b", file), RODID_EXCLUDE_NONE);

        // The walk stops at the first list whose name test fails; the full test consults every level.
        QCOMPARE(traverse("sub/x.log", file), RODID_EXCLUDE_NONE);
        // "x.log" matches the list of the sync folder, which applies to "sub" as well.
        QVERIFY(excludes.isExcluded(localPath + QStringLiteral("sub/x.log"), localPath, false));
        QVERIFY(excludes.isExcluded(localPath + QStringLiteral("sub/a/b"), localPath, false));
        // The file itself matches nothing; it is excluded because its parent "sub/a/b" is.
        QVERIFY(excludes.isExcluded(localPath + QStringLiteral("sub/a/b/c.txt"), localPath, false));
        // The list of "sub" names "sub", which lies above it: neither the folder nor its contents match.
        QVERIFY(!excludes.isExcluded(localPath + QStringLiteral("sub"), localPath, false));
        QVERIFY(!excludes.isExcluded(localPath + QStringLiteral("sub/a"), localPath, false));
    }

    // As long as no pattern is in force, the traversal does not pick up the lists of the folders
    // it enters. testPerFolderLists has a list for the sync folder, which is what makes the list
    // in "sub" count there.
    void testPerFolderListsNeedAnyPattern()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        QVERIFY(writeList(localPath + QStringLiteral("sub/.sync-exclude.lst"), { QStringLiteral("*.tmp") }));

        ExcludedFiles excludes(localPath);
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(
            excludes.traversalPatternMatch(QStringLiteral("sub"), ROdidEnums::ItemTypeDirectory), RODID_EXCLUDE_NONE);
        QCOMPARE(
            excludes.traversalPatternMatch(QStringLiteral("sub/x.tmp"), ROdidEnums::ItemTypeFile), RODID_EXCLUDE_NONE);
        // Distinguishes a list that was not loaded from one that was loaded but failed to match.
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
    }

    // The base folder becomes part of the path expression, so its name must be escaped. Unescaped,
    // "[x]" would be a class, "a(b" would not compile and "+" would repeat the 0 before it. "%1"
    // must not be taken for a QString::arg placeholder either.
    void testFolderNamesAreLiteral_data()
    {
        QTest::addColumn<QString>("folder");

        QTest::newRow("brackets") << QStringLiteral("[x]");
        QTest::newRow("open parenthesis") << QStringLiteral("a(b");
        QTest::newRow("dot and plus") << QStringLiteral("v1.0+");
        QTest::newRow("percent digit") << QStringLiteral("%1");
    }

    void testFolderNamesAreLiteral()
    {
        QFETCH(QString, folder);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        // "any/*" triggers on every name at the root, so the traversal goes on to the path test.
        QVERIFY(writeList(localPath + QStringLiteral(".sync-exclude.lst"), { QStringLiteral("any/*") }));
        QVERIFY(writeList(localPath + folder + QStringLiteral("/.sync-exclude.lst"), { QStringLiteral("a/b") }));
        QVERIFY(createEntry(localPath, folder + QStringLiteral("/a/b/c.txt"), false));

        ExcludedFiles excludes(localPath);
        excludes.addExcludeFilePath(localPath + QStringLiteral(".sync-exclude.lst"));
        QVERIFY(excludes.reloadExcludeFiles());

        QCOMPARE(excludes.traversalPatternMatch(folder, ROdidEnums::ItemTypeDirectory), RODID_EXCLUDE_NONE);
        QCOMPARE(excludes.traversalPatternMatch(folder + QStringLiteral("/a/b"), ROdidEnums::ItemTypeDirectory),
            RODID_EXCLUDE_PATTERN);
        QCOMPARE(excludes.traversalPatternMatch(folder + QStringLiteral("/a/c"), ROdidEnums::ItemTypeFile),
            RODID_EXCLUDE_NONE);
        QVERIFY(excludes.isExcluded(localPath + folder + QStringLiteral("/a/b/c.txt"), localPath, false));
        QVERIFY(!excludes.isExcluded(localPath + folder + QStringLiteral("/a/c"), localPath, false));
    }

    void testManualExcludes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        const QString subBase = localPath + QStringLiteral("sub/");
        ExcludedFiles excludes(localPath);
        const auto match = [&](const char *path, ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile) {
            return excludes.traversalPatternMatch(QString::fromUtf8(path), type);
        };

        // Manual patterns get the same treatment as lines of a list: trimmed first, then ignored
        // when just "*" remains.
        excludes.addManualExclude(QStringLiteral(" * "));
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        QCOMPARE(match("x.tmp"), RODID_EXCLUDE_NONE);

        // In force at once, without a reload.
        excludes.addManualExclude(QStringLiteral("*.tmp"));
        excludes.addManualExclude(QStringLiteral("]build/"));
        // The second argument is the folder the pattern applies below, as an absolute path with
        // its trailing slash. Without it, the pattern applies to the whole sync folder.
        excludes.addManualExclude(QStringLiteral("*.x"), subBase);
        QCOMPARE(match("x.tmp"), RODID_EXCLUDE_PATTERN);
        QCOMPARE(match("build", ROdidEnums::ItemTypeDirectory), RODID_EXCLUDE_PATTERN_REMOVABLE);
        // The pattern ends in a slash, so the same name asked about as a file, the default type of
        // the helper, is not matched.
        QCOMPARE(match("build"), RODID_EXCLUDE_NONE);
        QCOMPARE(match("a.x"), RODID_EXCLUDE_NONE);
        QCOMPARE(match("sub/a.x"), RODID_EXCLUDE_PATTERN);

        // Survive a reload of the files.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(match("x.tmp"), RODID_EXCLUDE_PATTERN);
        QCOMPARE(match("sub/a.x"), RODID_EXCLUDE_PATTERN);

        // Works at once like the adding does, and removes the patterns of all bases, including
        // those of "sub".
        excludes.clearManualExcludes();
        QCOMPARE(match("x.tmp"), RODID_EXCLUDE_NONE);
        QCOMPARE(match("sub/a.x"), RODID_EXCLUDE_NONE);
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
    }

    // The object is changed between questions without a reload, so each setter has to refresh
    // whatever was compiled from the old value.
    void testSettersTakeEffect()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QLatin1Char('/');
        ExcludedFiles excludes(localPath);
        excludes.addManualExclude(QStringLiteral("docs/*.pdf"));
        const QString deep = QStringLiteral("docs/a/b.pdf");

        QCOMPARE(excludes.traversalPatternMatch(deep, ROdidEnums::ItemTypeFile), RODID_EXCLUDE_PATTERN);
        // The star now stops at slashes and cannot cover "a/b" in the deep path. Switching back
        // afterwards shows that the original pattern was kept and is compiled anew.
        excludes.setWildcardsMatchSlash(false);
        QCOMPARE(excludes.traversalPatternMatch(deep, ROdidEnums::ItemTypeFile), RODID_EXCLUDE_NONE);
        excludes.setWildcardsMatchSlash(true);
        QCOMPARE(excludes.traversalPatternMatch(deep, ROdidEnums::ItemTypeFile), RODID_EXCLUDE_PATTERN);

        const QString conflict = QStringLiteral("a (conflicted copy 2024-03-05 142233).txt");
        // The ordinary name first, so that the exclusion in the next line can be put down to the
        // conflict name.
        QVERIFY(!excludes.isExcluded(localPath + QStringLiteral("a.txt"), localPath, false));
        QVERIFY(excludes.isExcluded(localPath + conflict, localPath, false));
        excludes.setExcludeConflictFiles(false);
        QVERIFY(!excludes.isExcluded(localPath + conflict, localPath, false));
        QCOMPARE(excludes.traversalPatternMatch(conflict, ROdidEnums::ItemTypeFile), RODID_EXCLUDE_NONE);
    }

    // Patterns and the sync folder's own path match by the drive's answer about letter case once it is told, by the
    // platform's rule until then; telling it recompiles the lists already read.
    void testDriveCaseRule_data()
    {
        QTest::addColumn<bool>("platformPreserving");
        QTest::addColumn<int>("drive"); // -1: not told; else whether the drive ignores case
        QTest::addColumn<bool>("ignoresCase");
        QTest::newRow("not told, case-sensitive platform") << false << -1 << false;
        QTest::newRow("not told, case-preserving platform") << true << -1 << true;
        // In this row and the next, the drive contradicts the platform rule. The expected value
        // follows the drive, which shows whose answer counts.
        QTest::newRow("a drive that ignores case") << false << 1 << true;
        QTest::newRow("a drive that keeps case apart") << true << 0 << false;
    }

    void testDriveCaseRule()
    {
        QFETCH(bool, platformPreserving);
        QFETCH(int, drive);
        QFETCH(bool, ignoresCase);
        fsCasePreserving_override = platformPreserving;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The extra "Sync" folder gives the path a part that can be spelt in another letter case
        // without touching the temporary folder's own name.
        const QString localPath = dir.path() + QStringLiteral("/Sync/");
        QVERIFY(writeList(dir.path() + QStringLiteral("/Sync/.sync-exclude.lst"),
            { QStringLiteral("Secret.txt"), QStringLiteral("*.TMP"), QStringLiteral("Build/") }));
        ExcludedFiles excludes(localPath);
        excludes.addExcludeFilePath(localPath + QStringLiteral(".sync-exclude.lst"));
        QVERIFY(excludes.reloadExcludeFiles());
        // Told only after the reload, so the expressions compiled under the platform's rule have
        // to be replaced for the checks below to pass.
        if (drive >= 0) {
            excludes.setIgnoresCase(drive == 1);
        }
        QCOMPARE(excludes.ignoresCase(), ignoresCase);
        const auto matched = [&](const QString &path, ROdidEnums::ItemType type) {
            return excludes.traversalPatternMatch(path, type) != RODID_EXCLUDE_NONE;
        };
        // The exact spelling has to match under either rule; the three checks after it differ in
        // case and follow the rule.
        QVERIFY(matched(QStringLiteral("Secret.txt"), ROdidEnums::ItemTypeFile));
        QCOMPARE(matched(QStringLiteral("SECRET.TXT"), ROdidEnums::ItemTypeFile), ignoresCase);
        QCOMPARE(matched(QStringLiteral("a/x.tmp"), ROdidEnums::ItemTypeFile), ignoresCase);
        QCOMPARE(matched(QStringLiteral("build"), ROdidEnums::ItemTypeDirectory), ignoresCase);
        // a path below the sync folder spelt otherwise is outside it only where case tells names apart
        QCOMPARE(excludes.isExcluded(localPath + QStringLiteral("x.txt"), dir.path() + QStringLiteral("/SYNC/"), false),
            !ignoresCase);
    }

    // No list is registered in this test, so the results come from the hidden-file rule and from
    // whether the item lies below the base path.
    void testIsExcludedOutsideAndHidden_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("fromOtherBase");
        QTest::addColumn<bool>("excludeHidden");
        QTest::addColumn<bool>("casePreserving");
        QTest::addColumn<bool>("excluded");

        QTest::newRow("ordinary") << QStringLiteral("sub/x.txt") << false << true << false << false;
        // The file itself is not hidden. One hidden folder on the way to it is enough.
        QTest::newRow("hidden folder") << QStringLiteral("sub/.hidden/x.txt") << false << true << false << true;
        QTest::newRow("hidden folder kept") << QStringLiteral("sub/.hidden/x.txt") << false << false << false << false;
        QTest::newRow("hidden file") << QStringLiteral(".x") << false << true << false << true;
        // The per-folder list starts with a dot but is exempt, so it is not excluded even while
        // hidden files are.
        QTest::newRow("per-folder list") << QStringLiteral("sub/.sync-exclude.lst") << false << true << false << false;
        QTest::newRow("base in other case, case-sensitive")
            << QStringLiteral("x.txt") << true << false << false << true;
        QTest::newRow("base in other case, case-preserving")
            << QStringLiteral("x.txt") << true << false << true << false;
    }

    void testIsExcludedOutsideAndHidden()
    {
        QFETCH(QString, relative);
        QFETCH(bool, fromOtherBase);
        QFETCH(bool, excludeHidden);
        QFETCH(bool, casePreserving);
        QFETCH(bool, excluded);

        fsCasePreserving_override = casePreserving;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QStringLiteral("/Sync/");
        QVERIFY(createEntry(localPath, relative, false));
        ExcludedFiles excludes(localPath);
        // Just the base passed to the call is spelt differently. When case matters, the item then
        // lies outside the base and counts as excluded; otherwise it is an ordinary file.
        const QString basePath = fromOtherBase ? dir.path() + QStringLiteral("/SYNC/") : localPath;
        QCOMPARE(excludes.isExcluded(localPath + relative, basePath, excludeHidden), excluded);
    }

    void testIsExcludedOutsideFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString localPath = dir.path() + QStringLiteral("/sync/");
        ExcludedFiles excludes(localPath);
        QVERIFY(excludes.isExcluded(dir.path() + QStringLiteral("/other/x.txt"), localPath, false));
        // The sync folder without its trailing slash does not lie below the base "/sync/" and is
        // treated like any path outside it.
        QVERIFY(excludes.isExcluded(dir.path() + QStringLiteral("/sync"), localPath, false));
    }
};

// Provides main with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "testexcludedfiles.moc"
