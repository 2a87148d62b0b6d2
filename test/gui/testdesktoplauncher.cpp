// The programs the tray starts get the user's environment: what the program set in its own environment at its
// start (how it draws, where it reads QML from) stays with it. A stand-in for the desktop's opener, xdg-open, on
// the path writes what it was started with (its arguments and its whole environment) to a file, for links opened
// the program's way, for the file manager's fallback, and for a program started directly. An app password the
// program was started with in its environment reaches none of them.

#include "desktoplauncher.h"
#include "fileopener.h"
#include "provisioningoptions.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 30000;

// What a started stand-in received.
struct Started
{
    QStringList arguments;
    QHash<QString, QString> environment;
};

} // namespace

class TestDesktopLauncher : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _seen = 0;

    QString standInFolder() const { return _dir.filePath(u"bin"_s); }

    // The start the stand-in wrote last: the next one after those already read.
    bool nextStart(Started *started)
    {
        const QString path = _dir.filePath(u"started-%1"_s.arg(_seen + 1));
        if (!QTest::qWaitFor([&path] { return QFile::exists(path); }, waitMs)) {
            return false;
        }
        ++_seen;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        // Arguments one a line, an empty line, then the environment NUL-separated.
        const QByteArray all = file.readAll();
        const auto split = all.indexOf("\n\n");
        if (split < 0) {
            return false;
        }
        started->arguments = QString::fromUtf8(all.left(split)).split(u'\n');
        for (const auto &entry : all.mid(split + 2).split('\0')) {
            const auto equals = entry.indexOf('=');
            if (equals > 0) {
                started->environment.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
            }
        }
        return true;
    }

    // The user's environment as the stand-in must see it.
    static void checkUsersEnvironment(const Started &started)
    {
        QVERIFY2(!started.environment.contains(u"LP_NUM_THREADS"_s), "the program's drawing setting reached a program it started");
        QVERIFY2(!started.environment.contains(u"MESA_SHADER_CACHE_DISABLE"_s), "the program's shader cache setting reached a program it started");
        QCOMPARE(started.environment.value(u"QSG_RENDER_LOOP"_s), u"threaded"_s);
        QCOMPARE(started.environment.value(u"QML_IMPORT_PATH"_s), u"/home/someone/qml"_s);
        QCOMPARE(started.environment.value(u"VORLAN_TEST_USERS_OWN"_s), u"kept"_s);
        QVERIFY2(!started.environment.contains(u"VORLAN_APP_PASSWORD"_s), "the app password reached a program it started");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(standInFolder()));
        // Writes its arguments and environment to the next free numbered file beside its folder.
        QFile script(standInFolder() + u"/xdg-open"_s);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "out=\"$(dirname \"$0\")/..\"\n"
                     "n=1; while [ -e \"$out/started-$n\" ] || [ -e \"$out/started-$n.part\" ]; do n=$((n+1)); done\n"
                     "{ printf '%s\\n' \"$@\"; printf '\\n'; env -0; } >\"$out/started-$n.part\"\n"
                     "mv \"$out/started-$n.part\" \"$out/started-$n\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(standInFolder()) + ':' + qgetenv("PATH"));
        // No session bus: the file manager's fallback starts the opener.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(_dir.filePath(u"no-bus"_s)));

        // The user's own environment: one drawing setting of the user's, a QML folder, a variable of their own.
        qunsetenv("LP_NUM_THREADS");
        qunsetenv("MESA_SHADER_CACHE_DISABLE");
        qputenv("QSG_RENDER_LOOP", "threaded");
        qputenv("QML_IMPORT_PATH", "/home/someone/qml");
        qputenv("VORLAN_TEST_USERS_OWN", "kept");
        qputenv("VORLAN_APP_PASSWORD", "app-secret-4711");

        // As both programs start.
        ProvisioningOptions::takeAppPasswordFromEnvironment();
        DesktopLauncher::setUpThisProcess();
        QVERIFY(DesktopLauncher::install(this));
    }

    void cleanupTestCase()
    {
        for (const auto &scheme : DesktopLauncher::schemes()) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }

    // The program itself runs with its settings; the user's own choice of one stays.
    void thisProcessHasItsSettings()
    {
        QCOMPARE(qgetenv("LP_NUM_THREADS"), QByteArray("0"));
        QCOMPARE(qgetenv("QSG_RENDER_LOOP"), QByteArray("threaded"));
        QVERIFY(!qEnvironmentVariableIsSet("QML_IMPORT_PATH"));
    }

    void openedLinksGetTheUsersEnvironment_data()
    {
        QTest::addColumn<QUrl>("link");
        QTest::addColumn<QString>("argument");
        QTest::newRow("web page") << QUrl(u"https://cloud.example.org/index.php/f/12?x=1&y=2"_s)
                                  << u"https://cloud.example.org/index.php/f/12?x=1&y=2"_s;
        QTest::newRow("mail") << QUrl(u"mailto:?subject=a%20b"_s) << u"mailto:?subject=a%20b"_s;
        const auto file = u"/tmp/a folder/$(touch x) 'quoted'.txt"_s;
        QTest::newRow("local file") << QUrl::fromLocalFile(file) << file;
    }

    // A link opened the program's way reaches the desktop's opener as one literal argument, with the user's
    // environment.
    void openedLinksGetTheUsersEnvironment()
    {
        QFETCH(QUrl, link);
        QFETCH(QString, argument);
        QVERIFY(QDesktopServices::openUrl(link));
        Started started;
        QVERIFY(nextStart(&started));
        QCOMPARE(started.arguments, QStringList { argument });
        checkUsersEnvironment(started);
    }

    // Without a file manager on the session bus, the folder is opened by the desktop's opener: with the user's
    // environment too.
    void fileManagerFallbackGetsTheUsersEnvironment()
    {
        const auto folder = _dir.filePath(u"shown folder"_s);
        QVERIFY(QDir().mkpath(folder));
        revealInFileManager(folder);
        Started started;
        QVERIFY(nextStart(&started));
        QCOMPARE(started.arguments, QStringList { QFileInfo(folder).canonicalFilePath() });
        checkUsersEnvironment(started);
    }

    // A program started directly, the launcher's way and Qt's own, gets no app password either; the account's
    // set-up from the command line still finds it, once.
    void startedProgramsGetNoAppPassword()
    {
        QVERIFY(DesktopLauncher::startDetached(u"xdg-open"_s, { u"direct"_s }));
        Started started;
        QVERIFY(nextStart(&started));
        QCOMPARE(started.arguments, QStringList { u"direct"_s });
        checkUsersEnvironment(started);

        QProcess child;
        child.start(u"sh"_s, { u"-c"_s, u"printf '%s' \"${VORLAN_APP_PASSWORD-unset}\""_s });
        QVERIFY(child.waitForFinished(waitMs));
        QCOMPARE(child.readAllStandardOutput(), QByteArray("unset"));

        ProvisioningOptions options;
        options.resolveAppPassword();
        QCOMPARE(options.appPassword, u"app-secret-4711"_s);
        ProvisioningOptions again;
        again.resolveAppPassword();
        QVERIFY(again.appPassword.isEmpty());
    }
};

QTEST_MAIN(TestDesktopLauncher)
#include "testdesktoplauncher.moc"
