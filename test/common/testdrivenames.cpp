// What a sync folder's drive does with names: which names a FAT-family drive cannot store, how a refused character
// is named to the user, and what the probe finds on an ordinary Linux file system. (The exFAT drive itself is tried
// in testexfatsync.)

#include "drivenames.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

class TestDriveNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testRefusedCharacter_data()
    {
        QTest::addColumn<bool>("fatCharacters");
        QTest::addColumn<bool>("trailingDot");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refused");

        QTest::newRow("a plain name") << true << true << u"report 2024 (final).txt"_s << QString();
        QTest::newRow("letters of any script, DEL and C1 characters")
            << true << true << u"Ärger ünd ßpaß \u00E9\u007F\u0085\u009F.txt"_s << QString();
        QTest::newRow("a tab") << true << false << u"a\tb"_s << u"\t"_s;
        QTest::newRow("ESC") << true << false << u"\u001B[31m"_s << u"\u001B"_s;
        QTest::newRow("BEL") << true << false << u"ring\u0007"_s << u"\u0007"_s;
        QTest::newRow("unit separator") << true << false << u"x\u001F"_s << u"\u001F"_s;
        for (const auto character : { u'"', u'*', u':', u'<', u'>', u'?', u'\\', u'|' }) {
            QTest::addRow("%c", char(character)) << true << false << u"a%1b"_s.arg(QChar(character)) << QString(QChar(character));
        }
        QTest::newRow("the first of two") << true << false << u"a?b:c"_s << u"?"_s;
        QTest::newRow("a drive that takes them") << false << false << u"a:b?\t"_s << QString();
        QTest::newRow("a trailing dot, kept") << true << false << u"name."_s << QString();
        QTest::newRow("a trailing dot, dropped") << false << true << u"name."_s << u"."_s;
        QTest::newRow("dots inside, dropped at the end only") << false << true << u"a.b.c"_s << QString();
        QTest::newRow("a character before a trailing dot") << true << true << u"a:b."_s << u":"_s;
    }

    void testRefusedCharacter()
    {
        QFETCH(bool, fatCharacters);
        QFETCH(bool, trailingDot);
        QFETCH(QString, name);
        QFETCH(QString, refused);
        const auto names = DriveNames::withRules(fatCharacters, trailingDot);
        const QChar found = names.refusedCharacter(name);
        QCOMPARE(found.isNull() ? QString() : QString(found), refused);
        // a drive that keeps every name refuses none
        QVERIFY(DriveNames().refusedCharacter(name).isNull());
    }

    void testDisplayCharacter_data()
    {
        QTest::addColumn<QChar>("character");
        QTest::addColumn<QString>("shown");
        QTest::newRow("tab") << QChar(u'\t') << u"U+0009"_s;
        QTest::newRow("ESC") << QChar(u'\u001B') << u"U+001B"_s;
        QTest::newRow("NUL") << QChar(u'\0') << u"U+0000"_s;
        QTest::newRow("colon") << QChar(u':') << u":"_s;
        QTest::newRow("quote") << QChar(u'"') << u"\""_s;
    }

    void testDisplayCharacter()
    {
        QFETCH(QChar, character);
        QFETCH(QString, shown);
        QCOMPARE(DriveNames::displayCharacter(character), shown);
    }

    // A Linux file system stores every character; the probe leaves the folder as it found it.
    void testProbeOfALinuxFileSystem()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const auto names = DriveNames::probe(folder.path());
        QVERIFY(!names.refusesFatCharacters());
        QVERIFY(!names.dropsTrailingDot());
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDriveNames)
#include "testdrivenames.moc"
