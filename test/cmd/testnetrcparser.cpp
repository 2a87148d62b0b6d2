// The netrc file of the console client: words split at any whitespace, entries per host and a default,
// keywords only in key position, and a file other users can read refused.

#include "netrcparser.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

// testParse goes through its table with one file, one new NetrcParser and one lookup per row. The
// other tests cover what comes before the words are split: a missing file, its permissions and the
// default path. In each of them parse() runs before lookup(), and a lookup that finds nothing
// gives a pair of empty strings.
class TestNetrcParser : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Returns an empty path if the file can't be opened or takes fewer bytes than given, which
    // callers check before they parse. The default permissions are owner-only because the parser
    // refuses a file that others can read.
    QString writeNetrc(const QByteArray &content, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        // The counter gives netrc-1, netrc-2 and so on, so a file left read-only by one row is not
        // opened for writing by the next.
        const QString path = _dir.filePath(QStringLiteral("netrc-%1").arg(++_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            return {};
        }
        // Closing writes out buffered bytes before the parser opens the path by name. The
        // permissions come last, since a file the owner may only read could not be opened for
        // writing.
        file.close();
        file.setPermissions(permissions);
        return path;
    }
    int _files = 0;

private Q_SLOTS:
    // "parsed" is the result of parse(), while login and password are what lookup(host) gives. An
    // empty login with parsed true means that the file was usable but has nothing for this host.
    void testParse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");

        const QByteArray one = "machine\tcloud.example.org\n  login alice\n\n\tpassword  s3cret\n";
        QTest::newRow("one entry, mixed whitespace") << one << "cloud.example.org" << true << "alice"
                                                     << "s3cret";
        // parse() tells whether the file gave an entry at all, not whether the requested host has
        // one.
        QTest::newRow("one entry, other host") << one << "other.example.org" << true << ""
                                               << "";
        QTest::newRow("leading blank and indented lines")
            << QByteArray("\n\n   " + one) << "cloud.example.org" << true << "alice"
            << "s3cret";
        QTest::newRow("machine names are case-sensitive")
            << QByteArray("machine Cloud.Example.org login alice password pw") << "cloud.example.org" << true << ""
            << "";

        // The first part ends in a line break, so "default" starts a new word instead of being
        // joined to the password.
        const QByteArray withDefault = one + "default login anonymous password guest\n";
        QTest::newRow("default for other hosts") << withDefault << "other.example.org" << true << "anonymous"
                                                 << "guest";
        QTest::newRow("entry before default") << withDefault << "cloud.example.org" << true << "alice"
                                              << "s3cret";
        // A default entry is kept with a login or a password alone, unlike a machine entry, which
        // needs a login.
        QTest::newRow("only a default login") << QByteArray("default login bob") << "any" << true << "bob"
                                              << "";
        QTest::newRow("only a default password") << QByteArray("default password pw") << "any" << true << ""
                                                 << "pw";
        QTest::newRow("last of several defaults")
            << QByteArray("default login a password 1 default login b password 2") << "x" << true << "b"
            << "2";
        // With neither login nor password the default counts as no entry, so parse() fails as it
        // does for an empty file.
        QTest::newRow("empty default entry") << QByteArray("default") << "any" << false << ""
                                             << "";

        QTest::newRow("second entry of a host wins")
            << QByteArray("machine h login a password 1\nmachine h login b password 2") << "h" << true << "b"
            << "2";
        QTest::newRow("entry without login dropped") << QByteArray("machine h password lonely") << "h" << false << ""
                                                     << "";
        // The entry of g keeps parse() true, while h was dropped and there is no default to fall
        // back on.
        QTest::newRow("entry without login, other entry stays")
            << QByteArray("machine g login g1 password gp machine h password lonely") << "h" << true << ""
            << "";

        QTest::newRow("value after machine is a name, not a keyword")
            << QByteArray("machine default login a password p") << "default" << true << "a"
            << "p";
        // The first "password" is consumed as the value of login; the second is in key position
        // again and takes p.
        QTest::newRow("value after login is a login, not a keyword")
            << QByteArray("machine h login password password p") << "h" << true << "password"
            << "p";
        // If the stray login leaked into the next machine, h would have a login and parse() would
        // succeed. It must be dropped, which leaves h with a password alone and therefore without
        // an entry.
        QTest::newRow("login before the first machine belongs to none")
            << QByteArray("login stray password x machine h password p") << "h" << false << ""
            << "";
        // "account acct" and "macdef init" each go as a pair. Skipping just the keyword would
        // leave its value in key position and shift the pairs after it.
        QTest::newRow("other keywords skipped with their value")
            << QByteArray("machine h account acct login a macdef init password p") << "h" << true << "a"
            << "p";
        // The dangling key leaves the password empty, but the entry stays because it has a login.
        QTest::newRow("key without value at the end") << QByteArray("machine h login a password") << "h" << true << "a"
                                                      << "";
        QTest::newRow("quote characters are part of the word")
            << QByteArray("machine h login \"a\" password 'p\"q'") << "h" << true << "\"a\""
            << "'p\"q'";
        // The bytes are read as UTF-8: c3 b6 is one letter and e2 82 ac is the euro sign, not two
        // and three characters.
        QTest::newRow("non-ASCII words") << QByteArray("machine h login j\xc3\xb6rg password \xe2\x82\xac") << "h"
                                         << true << QString::fromUtf8("j\xc3\xb6rg")
                                         << QString::fromUtf8("\xe2\x82\xac");

        QTest::newRow("empty file") << QByteArray() << "h" << false << ""
                                    << "";
        QTest::newRow("whitespace only") << QByteArray(" \n\t\n") << "h" << false << ""
                                         << "";
    }

    void testParse()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, host);
        QFETCH(bool, parsed);
        QFETCH(QString, login);
        QFETCH(QString, password);

        const auto path = writeNetrc(content);
        QVERIFY(!path.isEmpty());
        NetrcParser parser(path);
        QCOMPARE(parser.parse(), parsed);
        // The lookup also runs after a failed parse and must then give empty strings, not
        // leftovers.
        const auto found = parser.lookup(host);
        QCOMPARE(found.first, login);
        QCOMPARE(found.second, password);
    }

    void testMissingFile()
    {
        NetrcParser parser(_dir.filePath(QStringLiteral("does-not-exist")));
        QVERIFY(!parser.parse());
        QCOMPARE(parser.lookup(QStringLiteral("h")), NetrcLogin());
    }

    // The file holds passwords: one that others may read or change is ignored, with a warning that says how to
    // mend it.
    void testFileOthersCanReachRefused_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("parsed");
        QTest::newRow("owner only") << int(QFile::ReadOwner | QFile::WriteOwner) << true;
        // Parsing needs no write access, so a file its owner has locked against changes is
        // accepted.
        QTest::newRow("owner read only") << int(QFile::ReadOwner) << true;
        QTest::newRow("group can read") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup) << false;
        QTest::newRow("others can read") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther) << false;
        // Write access alone is enough to refuse the file, even though these users can't read the
        // password.
        QTest::newRow("others can write") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther) << false;
    }

    void testFileOthersCanReachRefused()
    {
        QFETCH(int, permissions);
        QFETCH(bool, parsed);
        const auto path = writeNetrc("machine h login a password p", QFile::Permissions(permissions));
        QVERIFY(!path.isEmpty());
        if (!parsed) {
            // Must be registered before the parser runs. Qt Test also fails the test if the
            // announced message does not come, so this proves that the warning is given.
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("netrc file .* can be read or changed by other users .*chmod 600")));
        }
        NetrcParser parser(path);
        QCOMPARE(parser.parse(), parsed);
        QCOMPARE(parser.lookup(QStringLiteral("h")).first, parsed ? QStringLiteral("a") : QString());
    }

    // Without a path the file is ".netrc" in the home folder.
    void testDefaultLocation()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const auto oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        // Runs on each way out, including a failed QVERIFY, which returns early. Otherwise later
        // code in this process would go on with a home folder that has been deleted.
        const auto restore = qScopeGuard([&oldHome] { qputenv("HOME", oldHome); });

        // The new home has no .netrc yet. Success here would mean that the parser had read a file
        // somewhere else, such as in the real home folder.
        QVERIFY(!NetrcParser().parse());
        QFile file(home.filePath(QStringLiteral(".netrc")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("machine h login a password p");
        file.close();
        // Set explicitly, because the process's umask may let a new file be read by others, and
        // the parser would then refuse it.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        NetrcParser parser;
        QVERIFY(parser.parse());
        QCOMPARE(parser.lookup(QStringLiteral("h")), NetrcLogin(QStringLiteral("a"), QStringLiteral("p")));
    }
};

QTEST_GUILESS_MAIN(TestNetrcParser)
#include "testnetrcparser.moc"
