// The GUI program's command line: the option table with its hints, the help text, options forwarded by a
// second instance, and the secrets kept out of logs.

#include "applicationoptions.h"
#include "configfile.h"
#include "secretarguments.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {

QVariantMap describe(const ApplicationOptions &o)
{
    return {
        { QStringLiteral("help"), o.helpOnly },
        { QStringLiteral("version"), o.versionOnly },
        { QStringLiteral("quit"), o.quitInstance },
        { QStringLiteral("logwindow"), o.showLogWindow },
        { QStringLiteral("logfile"), o.logFile },
        { QStringLiteral("logdir"), o.logDir },
        { QStringLiteral("logexpire"), o.logExpire },
        { QStringLiteral("logflush"), o.logFlush },
        { QStringLiteral("logdebug"), o.logDebug },
        { QStringLiteral("background"), o.backgroundMode },
        { QStringLiteral("uri"), o.uriFromOptions.toString() },
        { QStringLiteral("serverurl"), o.overrideServerUrl },
        { QStringLiteral("localdir"), o.overrideLocalDir },
        { QStringLiteral("language"),
            o.userEnforcedLanguage.isNull() ? QStringLiteral("<null>") : o.userEnforcedLanguage },
        { QStringLiteral("virtual"), o.virtualFiles },
    };
}

// A table value: texts as UTF-8 literals.
struct Value
{
    Value(bool value)
        : variant(value)
    {
    }
    Value(int value)
        : variant(value)
    {
    }
    Value(const char *text)
        : variant(QString::fromUtf8(text))
    {
    }
    Value(const QVariant &value)
        : variant(value)
    {
    }
    QVariant variant;
};

QStringList args(std::initializer_list<const char *> list)
{
    QStringList result { QStringLiteral("/usr/bin/vorlan") };
    for (const char *entry : list) {
        result.append(QString::fromUtf8(entry));
    }
    return result;
}

} // namespace

class TestApplicationOptions : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // The account set-up's options as that manager would take them: "--userid" with a value.
    static bool accountOption(const QStringList &arguments, qsizetype &index, QString *error)
    {
        if (arguments.at(index) != QLatin1String("--userid")) {
            return false;
        }
        if (index + 1 >= arguments.size()) {
            *error = QStringLiteral("userid not specified");
            return false;
        }
        ++index;
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("start"))));
    }

    void optionTable_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QVariantMap>("expected");
        const auto map = [](std::initializer_list<std::pair<const char *, Value>> list) {
            QVariantMap result;
            for (const auto &[key, value] : list) {
                result.insert(QString::fromUtf8(key), value.variant);
            }
            return result;
        };
        const auto files = [](std::initializer_list<const char *> list) {
            QStringList result;
            for (const char *entry : list) {
                result.append(QString::fromUtf8(entry));
            }
            return QVariant(result);
        };

        QTest::newRow("nothing") << args({}) << QString() << map({ { "help", false }, { "language", "<null>" } });
        QTest::newRow("switches") << args({ "-q", "-l", "--logflush", "--debug", "--background", "-v" }) << QString()
                                  << map({ { "quit", true }, { "logwindow", true }, { "logflush", true },
                                         { "logdebug", true }, { "background", true }, { "version", true } });
        QTest::newRow("log values") << args({ "--logfile", "/tmp/l.log", "--logdir", "/tmp/logs", "--logexpire", "12" })
                                    << QString()
                                    << map({ { "logfile", "/tmp/l.log" }, { "logdir", "/tmp/logs" },
                                           { "logexpire", 12 } });
        QTest::newRow("value joined by =")
            << args({ "--logdir=/tmp/a=b" }) << QString() << map({ { "logdir", "/tmp/a=b" } });
        QTest::newRow("logfile last") << args({ "--logfile" }) << QStringLiteral("Log file not specified")
                                      << QVariantMap();
        QTest::newRow("logfile before an option")
            << args({ "--logfile", "--logdir", "x" }) << QStringLiteral("Log file not specified") << QVariantMap();
        QTest::newRow("logdir last") << args({ "--logdir" }) << QStringLiteral("Log dir not specified")
                                     << QVariantMap();
        QTest::newRow("logexpire last") << args({ "--logexpire" }) << QStringLiteral("Log expiration not specified")
                                        << QVariantMap();
        QTest::newRow("logexpire not a number")
            << args({ "--logexpire", "soon" }) << QString() << map({ { "logexpire", 0 } });
        QTest::newRow("confdir joined to nothing")
            << args({ "--confdir=" }) << QStringLiteral("Path for confdir not specified") << QVariantMap();
        QTest::newRow("help stops parsing")
            << args({ "--help", "--no-such-option" }) << QString() << map({ { "help", true } });
        QTest::newRow("unknown before help")
            << args({ "--no-such-option", "--help" }) << QStringLiteral("Unrecognized option '--no-such-option'")
            << map({ { "help", false } });
        QTest::newRow("version then help")
            << args({ "--version", "--help" }) << QString() << map({ { "help", true }, { "version", true } });
        QTest::newRow("capitalised option")
            << args({ "--Logflush" }) << QStringLiteral("Unrecognized option '--Logflush'")
            << map({ { "logflush", false } });
        QTest::newRow("language last, ignored") << args({ "--logflush", "--set-language" }) << QString()
                                                << map({ { "language", "<null>" }, { "logflush", true } });
        QTest::newRow("language before an option") << args({ "--set-language", "--logflush" }) << QString()
                                                   << map({ { "language", "<null>" }, { "logflush", true } });
        QTest::newRow("language") << args({ "--set-language", "de_DE" }) << QString()
                                  << map({ { "language", "de_DE" } });
        QTest::newRow("empty language counts as given")
            << args({ "--set-language", "" }) << QString() << map({ { "language", "" } });
        QTest::newRow("override server") << args({ "--overrideserverurl", "https://cloud.example.org/" }) << QString()
                                         << map({ { "serverurl", "https://cloud.example.org/" } });
        QTest::newRow("override server without scheme")
            << args({ "--overrideserverurl", "cloud.example.org" })
            << QStringLiteral("Invalid URL passed to --overrideserverurl") << map({ { "serverurl", "" } });
        QTest::newRow("override server of another scheme")
            << args({ "--overrideserverurl", "ftp://cloud.example.org" })
            << QStringLiteral("Invalid URL passed to --overrideserverurl") << QVariantMap();
        QTest::newRow("override server, capital scheme")
            << args({ "--overrideserverurl", "HTTPS://cloud.example.org" })
            << QStringLiteral("Invalid URL passed to --overrideserverurl") << QVariantMap();
        QTest::newRow("override local dir") << args({ "--overridelocaldir", "/home/u/Vorlan" }) << QString()
                                            << map({ { "localdir", "/home/u/Vorlan" } });
        QTest::newRow("override local dir last")
            << args({ "--overridelocaldir" }) << QStringLiteral("Invalid URL passed to --overridelocaldir")
            << QVariantMap();
        QTest::newRow("placeholders") << args({ "/s/a.txt.Vorlan_virtual", "file:///s/b%20c.Vorlan_virtual" })
                                      << QString()
                                      << map({ { "virtual",
                                             files({ "/s/a.txt.Vorlan_virtual", "/s/b c.Vorlan_virtual" }) } });
        QTest::newRow("placeholder suffix in other case")
            << args({ "/s/a.txt.vorlan_virtual" }) << QStringLiteral("Unrecognized option '/s/a.txt.vorlan_virtual'")
            << map({ { "virtual", files({}) } });
        QTest::newRow("link") << args({ "bm://login/server:https://cloud.example.org" }) << QString()
                              << map({ { "uri", "bm://login/server:https://cloud.example.org" } });
        QTest::newRow("link that does not parse")
            << args({ "bm://[::1" }) << QStringLiteral("The supplied url 'bm://[::1' is invalid!")
            << map({ { "uri", "" } });
        QTest::newRow("account option with value")
            << args({ "--userid", "alice", "--logflush" }) << QString() << map({ { "logflush", true } });
        QTest::newRow("account option error")
            << args({ "--userid" }) << QStringLiteral("userid not specified") << QVariantMap();
    }
    void optionTable()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, hint);
        QFETCH(QVariantMap, expected);
        ApplicationOptions options;
        ApplicationOptions::Hooks hooks;
        hooks.otherOption = &TestApplicationOptions::accountOption;
        QCOMPARE(options.parse(arguments, ApplicationOptions::Origin::ThisProcess, hooks), hint);
        const auto actual = describe(options);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(actual.value(it.key()), it.value());
        }
    }

    void hintLines()
    {
        QCOMPARE(ApplicationOptions::hintLines(QStringLiteral("Log dir not specified"), QStringLiteral("vorlan")),
            QStringLiteral("Log dir not specified\nTry 'vorlan --help' for more information\n"));
    }

    void confdirAndReverseActAtOnce()
    {
        const QString folder = _dir.filePath(QStringLiteral("custom"));
        ApplicationOptions options;
        QCOMPARE(options.parse(args({ "--confdir", folder.toUtf8().constData() })), QString());
        QCOMPARE(ConfigFile().configPath(), folder + QLatin1Char('/'));
        QVERIFY(QFileInfo(folder).isDir());

        const QString file = _dir.filePath(QStringLiteral("a-file"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(options.parse(args({ "--confdir", file.toUtf8().constData() })),
            QStringLiteral("Invalid path passed to --confdir"));
        QCOMPARE(ConfigFile().configPath(), folder + QLatin1Char('/'));

        // a forwarded --confdir is taken off the list and changes nothing
        const QString other = _dir.filePath(QStringLiteral("forwarded"));
        QCOMPARE(options.parse(args({ "--confdir", other.toUtf8().constData(), "--logflush" }),
                     ApplicationOptions::Origin::AnotherInstance),
            QString());
        QVERIFY(options.logFlush);
        QCOMPARE(ConfigFile().configPath(), folder + QLatin1Char('/'));
        QVERIFY(!QFileInfo::exists(other));

        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        QCOMPARE(options.parse(args({ "--reverse" })), QString());
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        QCOMPARE(options.parse(args({ "--reverse", "--reverse" })), QString());
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        QCOMPARE(options.parse(args({ "--reverse" })), QString());
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);

        int imports = 0;
        ApplicationOptions::Hooks hooks;
        hooks.forceLegacyImport = [&imports] { ++imports; };
        QCOMPARE(options.parse(args({ "--forcelegacyconfigimport" }), ApplicationOptions::Origin::ThisProcess, hooks),
            QString());
        QCOMPARE(imports, 1);
    }

    void forwardedOptionsAddToEarlierOnes()
    {
        ApplicationOptions options;
        QCOMPARE(options.parse(args({ "--logdebug", "--logdir", "/tmp/a" })), QString());
        QCOMPARE(options.parse(args({ "--logflush" }), ApplicationOptions::Origin::AnotherInstance), QString());
        QVERIFY(options.logDebug);
        QVERIFY(options.logFlush);
        QCOMPARE(options.logDir, QStringLiteral("/tmp/a"));
    }

    void helpText()
    {
        const QString text = ApplicationOptions::helpText();
        QVERIFY(text.startsWith(QStringLiteral("Vorlan version ")));
        QVERIFY(text.contains(
            QStringLiteral(" version 34.0.4 (build 20261005)\nFile synchronisation desktop utility.\n\nOptions:\n")));
        QVERIFY(text.endsWith(QStringLiteral("\n  --reverse                  : use a reverse layout direction.\n")));
        QVERIFY(
            text.contains(QStringLiteral("\n  --logfile <filename>       : write log output to file <filename>.\n")));
        QVERIFY(!text.contains(QStringLiteral("--debug ")));
        // Each option is named as the others are, its short form after a comma, and one that takes a value names it.
        QVERIFY(text.contains(QStringLiteral("\n  --quit, -q                 : quit the running instance\n")));
        for (const auto *option : { "--logfile", "--logdir", "--logexpire", "--confdir", "--overrideserverurl",
                 "--overridelocaldir", "--userid", "--apppassword", "--set-language", "--localdirpath",
                 "--isvfsenabled", "--remotedirpath", "--serverurl" }) {
            QVERIFY2(text.contains(QStringLiteral("\n  %1 <").arg(QLatin1String(option))), option);
        }
        const QStringList lines = text.split(QLatin1Char('\n'));
        // three lines of heading, the option lines, and the break that ends the last one
        QCOMPARE(lines.size(), 3 + 25 + 1);
        // Every option's text starts in one column, and so does each continued line.
        for (const auto &line : lines.mid(4)) {
            if (!line.isEmpty()) {
                QVERIFY2(line.indexOf(QLatin1Char(':')) == 29 || line.startsWith(QString(31, QLatin1Char(' '))),
                    qPrintable(line));
            }
        }

        // In the box: the text escaped, each option a row of a table with its description (continued lines
        // joined), the other lines as lines.
        const QString html = ApplicationOptions::helpHtml(QStringLiteral(
            "a <b> & c\n\n  --x <f>   : does <f>\n              and more.\n  -q   : quiet\n"));
        QVERIFY2(html.contains(QLatin1String("a &lt;b&gt; &amp; c<br>")), qPrintable(html));
        QVERIFY2(html.contains(QLatin1String(">--x &lt;f&gt;</td><td>does &lt;f&gt; and more.</td></tr>")),
            qPrintable(html));
        QVERIFY2(html.contains(QLatin1String(">-q</td><td>quiet</td></tr></table>")), qPrintable(html));
        QCOMPARE(html.count(QLatin1String("<tr>")), 2);
    }

    void secretsRedacted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("redacted");
        QTest::newRow("app password") << args({ "--userid", "alice", "--apppassword", "s3cr3t", "--serverurl",
            "https://h" }) << args({ "--userid", "alice", "--apppassword", "******", "--serverurl", "https://h" });
        QTest::newRow("joined by =") << args({ "--apppassword=pässwort" }) << args({ "--apppassword=*********" });
        QTest::newRow("password in a URL")
            << args({ "--serverurl", "https://alice:pw@h/x" }) << args({ "--serverurl", "https://alice:**@h/x" });
        QTest::newRow("app password last") << args({ "--apppassword" }) << args({ "--apppassword" });
        QTest::newRow("the program is left alone") << QStringList { QStringLiteral("--apppassword"),
            QStringLiteral("x") } << QStringList { QStringLiteral("--apppassword"), QStringLiteral("x") };
        QTest::newRow("nothing secret") << args({ "--logdebug", "bm://open/x" })
                                        << args({ "--logdebug", "bm://open/x" });
    }
    void secretsRedacted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, redacted);
        QCOMPARE(redactedArguments(arguments), redacted);
    }
};

QTEST_MAIN(TestApplicationOptions)
#include "testapplicationoptions.moc"
