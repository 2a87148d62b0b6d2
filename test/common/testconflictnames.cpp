/*
 * Pins down how conflict file names are built, recognised and taken apart again, using plain
 * strings so that no file is touched. Most tests are tables: Qt Test runs a slot once for each row
 * of the slot with the same name plus "_data". The first tests fix the exact text of new names,
 * the next ones check which paths count as conflicts and which base name they yield. The round
 * trip then chains those functions, so a change to the tag text has to keep builder, recogniser
 * and parser in step.
 */
#include "conflictnames.h"

#include <QTest>

using namespace Quarn;

namespace {
// Built without a time spec, so it is local time. The expected names hold in every time zone only
// as long as the date is written without conversion: 14:22:33 becomes "142233".
QDateTime sampleTime()
{
    return QDateTime(QDate(2024, 3, 5), QTime(14, 22, 33));
}
} // namespace

class TestConflictNames : public QObject
{
    Q_OBJECT

private slots:
    void testMakeConflictFileName_data()
    {
        // QFETCH looks columns up by name and type at run time, and each row streams its values in
        // this order. Renaming or reordering a column means changing the fetches and all rows too.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");

        // Parentheses in the user name turn into underscores. A ")" left in place would stand
        // ahead of the one that closes the tag.
        QTest::newRow("with user") << QStringLiteral("docs/report.txt") << QStringLiteral("Alice (work)")
                                   << QStringLiteral(
                                          "docs/report (conflicted copy Alice _work_ 2024-03-05 142233).txt");
        QTest::newRow("without user") << QStringLiteral("docs/report.txt") << QString()
                                      << QStringLiteral("docs/report (conflicted copy 2024-03-05 142233).txt");
        QTest::newRow("no extension") << QStringLiteral("README") << QString()
                                      << QStringLiteral("README (conflicted copy 2024-03-05 142233)");
        // A leading dot does not start an extension, so the tag goes to the end instead of in
        // front of ".profile".
        QTest::newRow("dot file") << QStringLiteral(".profile") << QString()
                                  << QStringLiteral(".profile (conflicted copy 2024-03-05 142233)");
        QTest::newRow("dot file in folder") << QStringLiteral("dir/.hidden") << QString()
                                            << QStringLiteral("dir/.hidden (conflicted copy 2024-03-05 142233)");
        // The only dot belongs to the folder. Splitting there would put the tag into the folder's
        // name.
        QTest::newRow("dot only in folder") << QStringLiteral("my.dir/notes") << QString()
                                            << QStringLiteral("my.dir/notes (conflicted copy 2024-03-05 142233)");
        // The last dot decides: "a.tar" stays in front of the tag and ".gz" follows it.
        QTest::newRow("double extension") << QStringLiteral("a.tar.gz") << QString()
                                          << QStringLiteral("a.tar (conflicted copy 2024-03-05 142233).gz");
        QTest::newRow("unsafe user characters") << QStringLiteral("x.txt") << QStringLiteral("a/b:c")
                                                << QStringLiteral("x (conflicted copy abc 2024-03-05 142233).txt");
        // The user is not empty at first but is after the removal. The blanks on both sides of it
        // stay, hence two in a row, where the row without a user has one.
        QTest::newRow("user made of removed characters") << QStringLiteral(
            "x.txt") << QStringLiteral("?") << QStringLiteral("x (conflicted copy  2024-03-05 142233).txt");
        QTest::newRow("control and format characters in user")
            << QStringLiteral("x.txt") << QStringLiteral("Bo\tb\u200B")
            << QStringLiteral("x (conflicted copy Bob 2024-03-05 142233).txt");
    }

    void testMakeConflictFileName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);
        QFETCH(QString, expected);

        QCOMPARE(Utility::makeConflictFileName(fileName, sampleTime(), user), expected);
    }

    // On a machine one hour ahead of UTC, a conversion would turn this time into 2025-01-01
    // 005901, changing even the year. Where local time is UTC, the test cannot tell the
    // difference.
    void testDateKeepsItsTimeSpec()
    {
        // A UTC time is written as UTC, not converted to local time.
        const QDateTime utc(QDate(2024, 12, 31), QTime(23, 59, 1), Qt::UTC);
        QCOMPARE(Utility::makeConflictFileName(QStringLiteral("a.txt"), utc, QString()),
            QStringLiteral("a (conflicted copy 2024-12-31 235901).txt"));
        QCOMPARE(Utility::makeCaseClashConflictFileName(QStringLiteral("a.txt"), utc),
            QStringLiteral("a (case clash from 2024-12-31 235901).txt"));
    }

    void testMakeCaseClashConflictFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");

        QTest::newRow("extension") << QStringLiteral("docs/report.txt")
                                   << QStringLiteral("docs/report (case clash from 2024-03-05 142233).txt");
        QTest::newRow("no extension") << QStringLiteral("README")
                                      << QStringLiteral("README (case clash from 2024-03-05 142233)");
        QTest::newRow("dot file") << QStringLiteral("a.b/.profile")
                                  << QStringLiteral("a.b/.profile (case clash from 2024-03-05 142233)");
    }

    void testMakeCaseClashConflictFileName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, expected);

        QCOMPARE(Utility::makeCaseClashConflictFileName(fileName, sampleTime()), expected);
    }

    void testRecognition_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("caseClash");

        QTest::newRow("conflict") << QStringLiteral("a (conflicted copy 2024-03-05 142233).txt") << true << false;
        QTest::newRow("conflict with user")
            << QStringLiteral("d/a (conflicted copy Bob 2024-03-05 142233).txt") << true << false;
        QTest::newRow("legacy") << QStringLiteral("foo_conflict-20180101-000000.txt") << true << false;
        // A case clash also counts as a conflict, so code that treats the two differently has to
        // ask isCaseClashConflictFile as well.
        QTest::newRow("case clash") << QStringLiteral("a (case clash from 2024-03-05 142233).txt") << true << true;
        // Neither the blank before the tag nor its closing parenthesis is needed for recognition.
        QTest::newRow("tag without blank") << QStringLiteral("a(conflicted copy") << true << false;
        // Only the last path component counts: an ordinary file inside a conflict-named folder is
        // not itself a conflict.
        QTest::newRow("tag words in folder") << QStringLiteral("x (conflicted copy 1)/a.txt") << false << false;
        QTest::newRow("legacy words in folder") << QStringLiteral("x_conflict-1/a.txt") << false << false;
        QTest::newRow("case clash words in folder") << QStringLiteral("x (case clash from 1)/a.txt") << false << false;
        QTest::newRow("other letter case") << QStringLiteral("a (Conflicted Copy 1).txt") << false << false;
        QTest::newRow("plain") << QStringLiteral("plain.txt") << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }

    void testRecognition()
    {
        QFETCH(QString, path);
        QFETCH(bool, conflict);
        QFETCH(bool, caseClash);

        QCOMPARE(Utility::isConflictFile(path), conflict);
        QCOMPARE(Utility::isCaseClashConflictFile(path), caseClash);
    }

    void testBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflictName");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("legacy") << QByteArray("foo_conflict-20180101-000000.txt") << QByteArray("foo.txt");
        QTest::newRow("with user") << QByteArray("docs/report (conflicted copy Alice _work_ 2024-03-05 142233).txt")
                                   << QByteArray("docs/report.txt");
        QTest::newRow("double extension")
            << QByteArray("a.tar (conflicted copy 2024-03-05 142233).gz") << QByteArray("a.tar.gz");
        // An empty result means that no base name could be derived. QCOMPARE treats null and empty
        // byte arrays as equal, so the test does not tell them apart.
        QTest::newRow("no tag") << QByteArray("plain.txt") << QByteArray();
        // With no dot after the tag, everything from the blank before it to the end is cut.
        QTest::newRow("unclosed tag") << QByteArray("foo (conflicted copy") << QByteArray("foo");
        QTest::newRow("tag at start") << QByteArray("(conflicted copy 2019).txt") << QByteArray(".txt");
        // The cut runs from the tag to the last dot, across the folder separator. isConflictFile
        // answers false for such a path, so the two functions do not agree on it.
        QTest::newRow("legacy tag in folder") << QByteArray("a_conflict-b/c.txt") << QByteArray("a.txt");
        // One call removes one tag, so a conflict copy of a conflict copy leads back to the
        // earlier copy.
        QTest::newRow("two tags, last removed") << QByteArray("foo (conflicted copy x).bar (conflicted copy y).txt")
                                                << QByteArray("foo (conflicted copy x).bar.txt");
        QTest::newRow("case clash unknown") << QByteArray("a (case clash from 2024-03-05 142233).txt") << QByteArray();
        // The literal is split because a \x escape takes as many hex digits as follow: "\x9fe"
        // would be read as one value too large for a char.
        QTest::newRow("multi-byte name") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                       "e (conflicted copy 2024-03-05 142233).txt")
                                         << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                       "e.txt");
    }

    void testBaseName()
    {
        QFETCH(QByteArray, conflictName);
        QFETCH(QByteArray, expected);

        QCOMPARE(Utility::conflictFileBaseNameFromPattern(conflictName), expected);
    }

    void testRoundTrip_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");

        QTest::newRow("plain") << QStringLiteral("docs/report.txt") << QString();
        QTest::newRow("user with parentheses") << QStringLiteral("docs/report.txt") << QStringLiteral("Al (x) (y)");
        // The dot in the user name ends up inside the tag, as in "README (conflicted copy a.b
        // 2024-03-05 142233)", and must not be taken for the start of an extension.
        QTest::newRow("user with dot, no extension") << QStringLiteral("README") << QStringLiteral("a.b");
        QTest::newRow("dot file") << QStringLiteral("dir/.hidden") << QStringLiteral("Bob");
        QTest::newRow("non-ASCII") << QStringLiteral("Gr\u00fc\u00dfe/\u00e9t\u00e9.odt")
                                   << QStringLiteral("J\u00fcrgen");
    }

    void testRoundTrip()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);

        const QString conflict = Utility::makeConflictFileName(fileName, sampleTime(), user);
        QVERIFY(Utility::isConflictFile(conflict));
        QVERIFY(!Utility::isCaseClashConflictFile(conflict));
        // The parser works on UTF-8 bytes, so the name is converted on the way in and back out
        // before it is compared.
        QCOMPARE(QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(conflict.toUtf8())), fileName);

        const QString caseClash = Utility::makeCaseClashConflictFileName(fileName, sampleTime());
        QVERIFY(Utility::isConflictFile(caseClash));
        QVERIFY(Utility::isCaseClashConflictFile(caseClash));
        // The case clash tag is recognised, but the original name cannot be recovered from it
        // here.
        QVERIFY(Utility::conflictFileBaseNameFromPattern(caseClash.toUtf8()).isEmpty());
    }

    void testSanitizeForFileName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        // Parentheses pass unchanged. Their replacement by underscores is particular to
        // makeConflictFileName.
        QTest::newRow("unchanged") << QStringLiteral("Alice (work) 1.0") << QStringLiteral("Alice (work) 1.0");
        QTest::newRow("all nine removed") << QStringLiteral("/?<>\\:*|\"") << QString();
        QTest::newRow("mixed") << QStringLiteral("a/b:c") << QStringLiteral("abc");
        QTest::newRow("control characters") << QStringLiteral("a\tb\nc\u007f") << QStringLiteral("abc");
        QTest::newRow("format characters") << QStringLiteral("a\u200bb\u202ec\ufeff") << QStringLiteral("abc");
        // This character takes two QChars. A filter that judged each half alone and dropped one
        // would leave broken text.
        QTest::newRow("surrogate pair kept") << QStringLiteral("x\U0001F600y") << QStringLiteral("x\U0001F600y");
        QTest::newRow("lone surrogate kept") << QString(QChar(0xD800)) << QString(QChar(0xD800));
    }

    void testSanitizeForFileName()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);

        QCOMPARE(Utility::sanitizeForFileName(input), expected);
    }
};

// A QCoreApplication is enough, so the test runs without a display. The .moc include is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestConflictNames)
#include "testconflictnames.moc"
