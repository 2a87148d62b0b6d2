// Setting an account up from the command line, as the console program's provisioning mode and the GUI
// program's start without windows do it, run as processes against the test server: the result line and exit
// code, the requests made, what lands in the settings, the journal and the file manager's side bar, and the
// refusals (an existing account, a folder in use, a server that says no, no keychain, a configuration folder
// that cannot be used). The app password never shows in the output or in the process's arguments. A set-up goes
// into the configuration it names, whatever else runs, and leaves every other account as it was.
#include "abstractcredentials.h"
#include "brelmonttestserver.h"
#include "configfile.h"
#include "keychaintestutils.h"
#include "theme.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace Quarn;

namespace {
// Bob's password on both test servers. The tests search for this exact text in the program's
// output, its process arguments and its settings file, so a hit there is a leak of the real
// credential and not of a placeholder.
const QString appPassword = QStringLiteral("app-secret-4711");

// What one finished process left behind. Both streams are decoded as UTF-8 and kept apart, because
// some tests look for a message on one stream in particular.
struct Run
{
    // Stays at -2 when the process never started, and run() sets -3 when it crashed or had to be
    // killed. A Unix exit code lies between 0 and 255, so neither value can be mistaken for one
    // the program returned.
    int exitCode = -2;
    QString out;
    QString err;
};
} // namespace

// Each test builds an argument list and an environment, hands both to run() or startProgram(), and
// then compares three places: the process's own result, the requests _server recorded, and the
// files below _home. The servers live as long as the object, while _home is replaced before each
// data row. The keychain is not below _home, so entries written there can outlast a test.
class TestProvisioning : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server { [] {
        // Users are given as "name:password". Alice's password differs from bob's, which
        // testOutcomes uses to get a refused sign-in by changing nothing but the user id.
        BrelmontTestServer::Options options;
        options.users = { QStringLiteral("alice:secret"), QStringLiteral("bob:") + appPassword };
        return options;
    }() };
    // Another server that knows bob's app password: where a redirect must not take it.
    BrelmontTestServer _elsewhere { [] {
        BrelmontTestServer::Options options;
        options.users = { QStringLiteral("bob:") + appPassword };
        return options;
    }() };
    // Assigning a new directory in init() destroys the previous one and deletes its tree, so no
    // configuration, journal or bookmark is carried from one row to the next.
    std::unique_ptr<QTemporaryDir> _home;

    // This is only a path. Nothing here creates the folder: it appears when a program or a
    // QSettings object first writes into it.
    QString configDir() const { return _home->filePath(QStringLiteral("config")); }
    // Not created here either. A set-up starts without it unless the test makes it, as the "folder
    // in use" row does.
    QString localDir() const { return _home->filePath(QStringLiteral("sync")); }

    // Starts from the caller's environment, so that things like the session bus stay reachable,
    // and then points the home, configuration, data and runtime folders into _home. Without those
    // overrides a run would read and write the settings and side bar of whoever starts the tests.
    QProcessEnvironment environment(bool keychain = true) const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _home->path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home->filePath(QStringLiteral("xdg-config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home->filePath(QStringLiteral("xdg-data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home->filePath(QStringLiteral("runtime")));
        // Lets the GUI program start on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A password inherited from the caller's shell would otherwise act as a second source, and
        // the row that sets up an account without an app password could no longer count on there
        // being none.
        env.remove(QStringLiteral("VORLAN_APP_PASSWORD"));
        if (!keychain) {
            // There is no socket at this path, so a keychain service that is reached over the
            // session bus cannot be contacted.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        }
        return env;
    }

    // The list is strictly option, value, option, value, with the configuration folder's value at
    // index 1. testOutcomes edits it pair by pair and testUnusableConfigurationFolder overwrites
    // index 1, so a new option has to keep that shape and go after the first pair.
    QStringList accountArguments(const QString &user = QStringLiteral("bob"), bool withPassword = true) const
    {
        QStringList arguments { QStringLiteral("--confdir"), configDir(), QStringLiteral("--serverurl"),
            _server.url().toString(), QStringLiteral("--userid"), user, QStringLiteral("--localdirpath"), localDir() };
        if (withPassword) {
            arguments << QStringLiteral("--apppassword") << appPassword;
        }
        return arguments;
    }

    // Starts the program, calls whileRunning between start and end, then waits and collects the
    // output. The callback runs on the test's own thread, so the wait for the end does not begin
    // until it returns. A check that fails inside it leaves the callback only, and run() still
    // waits for the process.
    Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
        QProcess *started = nullptr, const std::function<void(QProcess &)> &whileRunning = {}) const
    {
        QProcess process;
        // With no process passed in, the local one is used and goes away on return. A caller that
        // passes its own still has the object afterwards.
        QProcess &p = started ? *started : process;
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        if (!p.waitForStarted()) {
            // The default Run carries exit code -2, so a missing or unstartable program fails the
            // caller's exit code check.
            return {};
        }
        if (whileRunning) {
            whileRunning(p);
        }
        // False means a timeout after 60 seconds, but also a process that already ended while
        // whileRunning was spinning the event loop. In the second case kill() has nothing to act
        // on and the real exit code is still reported below.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        Run result;
        // QProcess::exitCode() means something only after a normal exit, so a crash or the kill
        // above is mapped to -3 instead.
        result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
        result.out = QString::fromUtf8(p.readAllStandardOutput());
        result.err = QString::fromUtf8(p.readAllStandardError());
        return result;
    }

    // What the set-up asked of the server: the requests before the registered account's own connection check,
    // a request sent again after a 401 counted once.
    QStringList setUpRequests()
    {
        // For the recorded list "GET user, GET user, PROPFIND files, GET /status.php, GET user"
        // the result is "GET user, PROPFIND files": the adjacent repeat is merged, and reading
        // stops at the status request.
        const QStringList all = serverRequests();
        QStringList own;
        for (const QString &request : all) {
            if (request.startsWith(QLatin1String("GET /index.php/204"))
                || request.startsWith(QLatin1String("GET /status.php"))) {
                // Stops instead of skipping, since whatever follows the first connection check may
                // come from the running account and varies with timing.
                break;
            }
            // Compares with the last kept entry only, so the same request made again after a
            // different one is still listed and would show up in the comparison.
            if (own.isEmpty() || own.constLast() != request) {
                own.append(request);
            }
        }
        return own;
    }

    // Gives each recorded request as method, space and decoded path, in the order of the server's
    // record, for example "PROPFIND /remote.php/dav/files/bob/".
    QStringList serverRequests()
    {
        QStringList list;
        const auto requests = _server.requests();
        for (const auto &entry : requests) {
            const auto request = entry.toObject();
            list.append(request.value(QLatin1String("method")).toString() + QLatin1Char(' ')
                + request.value(QLatin1String("decoded_path")).toString());
        }
        return list;
    }

    // Every key of the settings file below the "Accounts" group, with its value.
    QMap<QString, QString> accountSettings() const
    {
        // Opened anew on each call, so the result reflects what the programs have written to the
        // file by then. A file that does not exist gives an empty map.
        QSettings settings(configDir() + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        QMap<QString, QString> values;
        // allKeys() descends into subgroups and returns names relative to "Accounts", with the
        // account's id in front. That is why callers match the end of a key, such as "/localPath",
        // and not the whole of it.
        for (const QString &key : settings.allKeys()) {
            values.insert(key, settings.value(key).toString());
        }
        return values;
    }

    // The passwords the server saw on the requests below a path of alice's files.
    QSet<QString> passwordsBelow(const QString &folder)
    {
        // A set, so that comparing it with a single expected password also proves that no other
        // password was used on those paths.
        QSet<QString> passwords;
        const auto requests = _server.requests();
        for (const auto &entry : requests) {
            const auto request = entry.toObject();
            // A plain prefix match: "First" covers the folder itself and what lies in it, while an
            // empty folder name covers everything below alice's files.
            if (!request.value(QLatin1String("decoded_path"))
                    .toString()
                    .startsWith(QStringLiteral("/remote.php/dav/files/alice/") + folder)) {
                continue;
            }
            const auto authorization = request.value(QLatin1String("headers"))
                                           .toObject()
                                           .value(QLatin1String("Authorization"))
                                           .toString()
                                           .toUtf8();
            // Requests without Basic credentials are left out, so an unauthenticated first try
            // does not add an empty password to the set.
            if (authorization.startsWith("Basic ")) {
                // The header's payload is base64 of "user:password", and "Basic " takes six bytes.
                // For "alice:token-of-the-first" the part after the first colon is
                // "token-of-the-first"; a colon inside a password would be kept.
                const auto decoded = QString::fromUtf8(QByteArray::fromBase64(authorization.mid(6)));
                passwords.insert(decoded.mid(decoded.indexOf(QLatin1Char(':')) + 1));
            }
        }
        return passwords;
    }

    // The program of a configuration folder, running until the test ends.
    std::unique_ptr<QProcess> startProgram(const QString &config)
    {
        {
            // The inner block matters: the destructor of QSettings writes the file, and that has
            // to happen before the program starts and reads it.
            QSettings settings(config + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("skipUpdateCheck"), true);
            // the least interval: the server is asked again every five seconds
            settings.setValue(Theme::instance()->appName() + QStringLiteral("/remotePollInterval"), 5000);
        }
        // Returns without waiting for the start, so callers poll for an effect such as a synced
        // file. They also stop the process through stopProgram(), because destroying a QProcess
        // that still runs kills it outright.
        auto program = std::make_unique<QProcess>();
        auto env = environment();
        // stopped from outside: what the sanitizer finds left at that end is not the test's case
        env.insert(QStringLiteral("ASAN_OPTIONS"),
            env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        program->setProcessEnvironment(env);
        // The program's output goes straight to the test's own streams. Nobody reads it from the
        // QProcess here, so it would otherwise pile up in the buffer and be missing from the log.
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(QStringLiteral(VORLAN_PATH), { QStringLiteral("--confdir"), config });
        return program;
    }

    // Asks the program to end first, so that it can shut down in order, and kills it only after 30
    // seconds. The last wait makes sure the process is gone when this returns.
    static void stopProgram(QProcess &program)
    {
        program.terminate();
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished();
        }
    }

    // The name of a keychain entry of alice's account (id 0) in the configuration folder, as the program names it:
    // named by the folder, or as every folder with the account shared it.
    QString entryName(const QString &config, const QString &userPart, bool ownEntry)
    {
        // The configuration folder is global state of the test process, and keychainTag() is read
        // after it is set so that the tag belongs to this folder. The setting stays in place after
        // the call, so code that needs another folder's tag has to set that folder again.
        ConfigFile::setConfDir(config);
        // The account's id is "0" in both forms. The own form adds ":" and the folder's tag, which
        // keeps two configuration folders with the same user and server apart.
        const auto id = ownEntry ? QStringLiteral("0:") + ConfigFile::keychainTag() : QStringLiteral("0");
        return AbstractCredentials::keychainKey(_server.url().toString(), userPart, id, Theme::instance()->appNameGUI());
    }

    // Reads GTK's bookmarks file, which holds one entry per line, from the redirected
    // configuration folder. A missing file gives an empty list, so "never written" and "no
    // entries" look the same to the caller.
    QStringList sideBarEntries() const
    {
        QFile file(_home->filePath(QStringLiteral("xdg-config/gtk-3.0/bookmarks")));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    // Qt Test runs this before any data function, which testWebDavRootMoved_data needs: it builds
    // its rows from the addresses and ports of the running servers.
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        QVERIFY2(_elsewhere.start(), qPrintable(_elsewhere.errorString()));
    }

    // Runs before each data row and not just once per test function. Only _server is reset here;
    // the test that reads the requests of _elsewhere resets that server itself.
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        QVERIFY(QDir().mkpath(_home->filePath(QStringLiteral("runtime"))));
        // The XDG specification wants the runtime folder accessible to its owner alone, and the
        // programs put their sockets below it.
        QFile::setPermissions(_home->filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(_server.reset());
    }

    // The sideBar column is both input and expectation: true writes the setting before the run and
    // expects one entry, false leaves the setting out and expects none.
    void testSetUp_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("sideBar");
        QTest::newRow("vorlancmd, folders in the side bar") << QStringLiteral(VORLANCMD_PATH) << true;
        QTest::newRow("vorlan, side bar as by default") << QStringLiteral(VORLAN_PATH) << false;
    }

    // The whole set-up: the user, the server check, the account with its folder, the journal and the side bar.
    void testSetUp()
    {
        QFETCH(QString, program);
        QFETCH(bool, sideBar);
        if (sideBar) {
            // The settings object lives only inside this block, so its destructor has written the
            // file, and created the configuration folder, before the program starts.
            QSettings settings(configDir() + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("showInExplorerNavigationPane"), true);
        }
        QString cmdline;
        // Passed to run() so that the callback gets a live process to ask for its id.
        QProcess process;
        // The server holds the check until the arguments have been read from the outside.
        QVERIFY(_server.addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("PROPFIND") },
            { QStringLiteral("action"), QStringLiteral("silent") } }));
        // Waits until the check has reached the server, which shows that the program has taken in
        // its arguments and is still alive, then reads them and lifts the fault. Reading right
        // after the start could catch the arguments before the program had dealt with them.
        const Run result = run(program, accountArguments(), environment(), &process, [&](QProcess &p) {
            QTRY_VERIFY_WITH_TIMEOUT(
                serverRequests().contains(QStringLiteral("PROPFIND /remote.php/dav/files/bob/")), 30000);
            // Linux gives the current argument list here, with the arguments separated by NUL
            // characters. They stay in the string and do not disturb the searches below.
            QFile file(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            cmdline = QString::fromUtf8(file.readAll());
            QVERIFY(_server.clearFaults());
        });
        QVERIFY2(result.exitCode == 0, qPrintable(result.err.right(2000)));
        // Proves that the arguments were really read. With an empty string the next check would
        // pass without having tested anything.
        QVERIFY2(cmdline.contains(QLatin1String("--apppassword")), qPrintable(cmdline));
        QVERIFY2(!cmdline.contains(appPassword), qPrintable(cmdline));
        const QString host = _server.url().host() + QLatin1Char(':') + QString::number(_server.url().port());
        // Only the last line is compared, since other output may come before the result line. The
        // address in it includes the port.
        QCOMPARE(result.out.trimmed().split(QLatin1Char('\n')).last(),
            QStringLiteral("Account bob@%1 setup from command line success.").arg(host));
        QVERIFY(!result.out.contains(appPassword));
        QVERIFY(!result.err.contains(appPassword));

        // An exact list, so an additional request during the set-up fails the test as much as a
        // missing one.
        QCOMPARE(setUpRequests(),
            QStringList({ QStringLiteral("GET /ocs/v1.php/cloud/user"),
                QStringLiteral("PROPFIND /remote.php/dav/files/bob/") }));

        const auto settings = accountSettings();
        // On a failure the keys are printed and not the values.
        QVERIFY2(settings.values().contains(QStringLiteral("bob")), qPrintable(settings.keys().join(u' ')));
        QVERIFY2(!settings.values().contains(appPassword), "the password stays out of the settings file");
        QStringList localPaths;
        // Collects each folder definition's path, so a second folder created by mistake fails the
        // comparison just as a wrong path does.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            if (it.key().endsWith(QLatin1String("/localPath"))) {
                localPaths.append(it.value());
            }
        }
        // Written as every folder definition is, with exactly one "/" at the end.
        QCOMPARE(localPaths, QStringList({ localDir() + QLatin1Char('/') }));
        // The journal's name begins with a dot, and entryList() skips such files unless
        // QDir::Hidden is given.
        QCOMPARE(QDir(localDir()).entryList({ QStringLiteral(".sync_*.db") }, QDir::Files | QDir::Hidden).size(), 1);
        // The entry is written before the program ends.
        QCOMPARE(sideBarEntries().size(), sideBar ? 1 : 0);
        if (sideBar) {
            // A prefix check, because a bookmark line may carry a label after the address. The
            // address is compared in its percent-encoded form.
            QVERIFY(
                sideBarEntries().constFirst().startsWith(QUrl::fromLocalFile(localDir()).toString(QUrl::FullyEncoded)));
        }
    }

    // Virtual files asked for at the set-up: the program finds its plug-ins whether it runs from the build tree
    // or from where `cmake --install` put it (its own libraries beside them, nothing else set in the environment).
    void testVirtualFilesFound_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("installed");
        QTest::newRow("vorlan, build tree") << u"vorlan"_s << false;
        QTest::newRow("vorlancmd, build tree") << u"vorlancmd"_s << false;
        QTest::newRow("vorlan, installed") << u"vorlan"_s << true;
        QTest::newRow("vorlancmd, installed") << u"vorlancmd"_s << true;
    }

    // Runs the set-up with virtual files switched on and reads the mode that was stored. A program
    // that did not find its plug-ins would not store the expected one.
    void testVirtualFilesFound()
    {
        QFETCH(QString, program);
        QFETCH(bool, installed);
        QString path = program == u"vorlan"_s ? QStringLiteral(VORLAN_PATH) : QStringLiteral(VORLANCMD_PATH);
        if (installed) {
            // Installed below _home, so the copy disappears with the rest of the test's files.
            const QString prefix = _home->filePath(u"prefix"_s);
            QProcess install;
            // With both channels merged, the message on a failed installation also includes what
            // cmake wrote to its error stream.
            install.setProcessChannelMode(QProcess::MergedChannels);
            install.start(QStringLiteral(CMAKE_COMMAND),
                { u"--install"_s, QStringLiteral(VORLAN_BINARY_DIR), u"--prefix"_s, prefix });
            QVERIFY(install.waitForFinished(120000));
            QVERIFY2(install.exitCode() == 0, install.readAll().right(2000).constData());
            path = prefix + u"/bin/"_s + program;
        }
        QStringList arguments = accountArguments();
        arguments << u"--isvfsenabled"_s << u"1"_s;
        auto env = environment();
        // These two variables could lead an installed program back to the libraries and plug-ins
        // of the build tree or the system. Without them it has to find its own from where it lies.
        env.remove(u"LD_LIBRARY_PATH"_s);
        env.remove(u"QT_PLUGIN_PATH"_s);
        const Run result = run(path, arguments, env);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err.right(2000)));
        QStringList modes;
        const auto settings = accountSettings();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            if (it.key().endsWith(QLatin1String("/virtualFilesMode"))) {
                modes.append(it.value());
            }
        }
        // The build makes both plug-ins; the cloud-files one (over FUSE) is the better mode.
        QCOMPARE(modes, QStringList({ u"wincfapi"_s }));
    }

    // What the set-up decides on before and after it asks the server.
    void testOutcomes_data()
    {
        // "arguments" changes the default argument list, "fault" is handed to the server, "line"
        // must occur somewhere in the output, and "requests" is the exact list the set-up may
        // make.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("folderInUse");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("requests");

        const QString user = QStringLiteral("GET /ocs/v1.php/cloud/user");
        const QString check = QStringLiteral("PROPFIND /remote.php/dav/files/bob/");
        QTest::newRow("404 from the check counts as success")
            << QStringList() << QJsonObject { { u"method"_s, u"PROPFIND"_s }, { u"status"_s, 404 } } << false << 0
            << "setup from command line success." << QStringList({ user, check });
        // Alice is combined with bob's app password, so the credentials do not match. The first
        // request is refused and the check of the files is never sent.
        QTest::newRow("wrong password") << QStringList({ u"--userid"_s, u"alice"_s }) << QJsonObject() << false << 1
                                        << "Could not fetch username."
                                        << QStringList({ QStringLiteral("GET /ocs/v1.php/cloud/user") });
        // A lone option is removed together with its value. The account is then stored without the
        // server being asked, which is why the request list is empty although the exit code is 0.
        QTest::newRow("no app password: no request") << QStringList({ u"--apppassword"_s }) << QJsonObject() << false
                                                     << 0 << "setup from command line success." << QStringList();
        // An empty request list shows that the refusal comes before the server is contacted.
        QTest::newRow("folder in use") << QStringList() << QJsonObject() << true << 255
                                       << "already exists and is non-empty!" << QStringList();
        QTest::newRow("no server address") << QStringList({ u"--serverurl"_s }) << QJsonObject() << false << 255
                                           << "Usage: vorlancmd" << QStringList();
    }

    void testOutcomes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, folderInUse);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QFETCH(QStringList, requests);

        // Pairs replace the option's value, a lone option drops it with its value.
        QStringList all = accountArguments();
        // The default list is --confdir (0), --serverurl (2), --userid (4), --localdirpath (6),
        // --apppassword (8), each followed by its value. { "--userid", "alice" } finds index 4,
        // writes "alice" to index 5 and steps over the value. { "--serverurl" } has no value after
        // it, so indexes 2 and 3 are removed. An option named in a row has to be in the default
        // list, as its index is used unchecked.
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const auto at = all.indexOf(arguments.at(i));
            if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--"))) {
                all[at + 1] = arguments.at(++i);
            } else {
                all.remove(at, 2);
            }
        }
        if (!fault.isEmpty()) {
            QVERIFY(_server.addFault(fault));
        }
        // The folder needs something in it for this row, as the expected message speaks of a
        // non-empty one.
        if (folderInUse) {
            QVERIFY(QDir().mkpath(localDir()));
            QFile file(localDir() + QStringLiteral("/notes.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const Run result = run(QStringLiteral(VORLANCMD_PATH), all, environment());
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.err.right(2000)));
        // Both streams are searched together, so a row does not have to say which one its message
        // goes to.
        QVERIFY2((result.out + result.err).contains(line), qPrintable((result.out + result.err).right(2000)));
        QCOMPARE(setUpRequests(), requests);
        // Ties the settings to the exit code: bob is stored exactly when the program reports 0, so
        // a refused set-up may not leave a half-made account behind.
        QCOMPARE(accountSettings().values().contains(QStringLiteral("bob")), exitCode == 0);
    }

    // The server's answer to the authenticated check moves its WebDAV root: followed on the same server, refused
    // (before the app password goes anywhere) for another host, also when the target doubles the path's "/".
    void testWebDavRootMoved_data()
    {
        // "location" is the redirect's target. "movedPath" is the new root on the same server, and
        // an empty one marks the rows in which the set-up has to refuse.
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("movedPath");
        const auto davPath = QStringLiteral("/remote.php/dav/files/bob/");
        // The server's address ends with "/", so the parts join to
        // "<server>/cloud/remote.php/dav/files/bob/".
        QTest::newRow("same server, another path")
            << _server.url().toString() + QStringLiteral("cloud") + davPath << QStringLiteral("/cloud");
        QTest::newRow("another host") << QStringLiteral("http://localhost:%1").arg(_elsewhere.url().port()) + davPath
                                      << QString();
        QTest::newRow("another host, doubled slash")
            << QStringLiteral("http://localhost:%1/").arg(_elsewhere.url().port()) + davPath << QString();
    }

    void testWebDavRootMoved()
    {
        QFETCH(QString, location);
        QFETCH(QString, movedPath);
        QVERIFY(_elsewhere.reset());
        // The pattern is anchored at both ends. Without "^" it would also match the moved path,
        // which ends in the same text, and redirect the request that follows the redirect.
        QVERIFY(_server.addFault(QJsonObject { { u"method"_s, u"PROPFIND"_s },
            { u"path"_s, u"^/remote.php/dav/files/bob/$"_s }, { u"status"_s, 301 }, { u"count"_s, 1 },
            { u"headers"_s, QJsonObject { { u"Location"_s, location } } } }));
        // This server has no other root: the moved one answers as the real one would.
        const auto movedDav = movedPath + QStringLiteral("/remote.php/dav/files/bob/");
        // Answers with a minimal multistatus body that holds one entry, the folder itself. In the
        // rows with another host movedPath is empty, so movedDav is bob's original path.
        QVERIFY(_server.addFault(QJsonObject { { u"method"_s, u"PROPFIND"_s },
            { u"path"_s, u"^"_s + movedDav + u"$"_s }, { u"status"_s, 207 },
            { u"headers"_s, QJsonObject { { u"Content-Type"_s, u"application/xml; charset=utf-8"_s } } },
            { u"body"_s,
                uR"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>)"_s + movedDav
                    + uR"(</d:href><d:propstat><d:prop><d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT)"_s
                    + uR"(</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>)"_s
                    + uR"(</d:response></d:multistatus>)"_s } }));

        const Run result = run(QStringLiteral(VORLANCMD_PATH), accountArguments(), environment());
        const QString output = result.out + result.err;
        QVERIFY(!output.contains(appPassword));
        // Not a single request may arrive there, not even one without credentials. This holds for
        // the row on the same server too.
        QCOMPARE(_elsewhere.requests(), QJsonArray());
        if (movedPath.isEmpty()) {
            QVERIFY2(result.exitCode == 1, qPrintable(output.right(2000)));
            // The message has to quote the target exactly as the server sent it, with the doubled
            // slash where there is one.
            QVERIFY2(output.contains(QStringLiteral("was redirected to \"%1\"").arg(location)),
                qPrintable(output.right(2000)));
            QVERIFY(!accountSettings().values().contains(QStringLiteral("bob")));
            return;
        }
        QVERIFY2(result.exitCode == 0, qPrintable(output.right(2000)));
        QVERIFY(serverRequests().contains(QStringLiteral("PROPFIND ") + movedDav));
        const auto settings = accountSettings();
        QString url;
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            if (it.key().endsWith(QLatin1String("/url"))) {
                url = it.value();
            }
        }
        // The address ends with "/" and movedPath begins with one, so mid(1) drops the second:
        // "/cloud" becomes "cloud" and the stored address is "<server>/cloud".
        QCOMPARE(url, _server.url().toString() + movedPath.mid(1));
    }

    void testExistingAccountRefused()
    {
        QCOMPARE(run(QStringLiteral(VORLANCMD_PATH), accountArguments(), environment()).exitCode, 0);
        // Removes the folder of the first set-up. A folder in use is refused with the same exit
        // code, so leaving it would allow the second run to fail for the wrong reason.
        QVERIFY(QDir(localDir()).removeRecursively());
        // Only the second run's requests are to be counted below.
        QVERIFY(_server.clearRequests());
        const Run again = run(QStringLiteral(VORLANCMD_PATH), accountArguments(), environment());
        QCOMPARE(again.exitCode, 255);
        QVERIFY2(again.err.contains(QLatin1String("Account bob already exists!")), qPrintable(again.err.right(2000)));
        QVERIFY(setUpRequests().isEmpty());
    }

    // Without a keychain the account would ask for its password at the next start: a failure, not a success.
    void testNoKeychain()
    {
        const Run result = run(QStringLiteral(VORLANCMD_PATH), accountArguments(), environment(false));
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QLatin1String("could not be stored in the system keychain")),
            qPrintable(result.err.right(2000)));
        QVERIFY(!result.out.contains(QLatin1String("success")));
        // The exit code alone would not show this: an account written before the keychain was
        // tried has to be gone again.
        QVERIFY2(
            !accountSettings().values().contains(QStringLiteral("bob")), "the account is not left in the settings");
    }

    // The password from the environment or the standard input, never on the command line.
    void testPasswordOutsideTheArguments_data()
    {
        QTest::addColumn<bool>("fromInput");
        QTest::newRow("environment") << false;
        QTest::newRow("standard input") << true;
    }

    void testPasswordOutsideTheArguments()
    {
        QFETCH(bool, fromInput);
        // Leaves --apppassword out altogether. The input row adds it back with "-" as its value,
        // the environment row does not use the option.
        QStringList arguments = accountArguments(QStringLiteral("bob"), false);
        auto env = environment();
        QProcess process;
        if (fromInput) {
            arguments << QStringLiteral("--apppassword") << QStringLiteral("-");
        } else {
            env.insert(QStringLiteral("VORLAN_APP_PASSWORD"), appPassword);
        }
        // The environment row passes through the callback without doing anything, so both rows
        // share one path.
        const Run result = run(QStringLiteral(VORLANCMD_PATH), arguments, env, &process, [&](QProcess &p) {
            if (fromInput) {
                // The password ends with a newline, and closing the channel then gives the program
                // the end of its input, so it cannot wait for more.
                p.write((appPassword + QStringLiteral("\n")).toUtf8());
                p.closeWriteChannel();
            }
        });
        QVERIFY2(result.exitCode == 0, qPrintable(result.err.right(2000)));
        QCOMPARE(setUpRequests().size(), 2);
        const auto requests = _server.requests();
        // Looks at the raw first request and not at the merged list. Status 200 there means the
        // password was right from the start, without the newline that followed it on the standard
        // input.
        QCOMPARE(requests.first().toObject().value(QLatin1String("user")).toString(), QStringLiteral("bob"));
        QCOMPARE(requests.first().toObject().value(QLatin1String("status")).toInt(), 200);
    }

    // A second account set up after the first, in the same configuration, leaves the first as it was: the program
    // started with both signs both in with what the keychain holds.
    void testSecondAccountKeepsTheFirstSignedIn_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("vorlancmd") << QStringLiteral(VORLANCMD_PATH);
        QTest::newRow("vorlan") << QStringLiteral(VORLAN_PATH);
    }

    void testSecondAccountKeepsTheFirstSignedIn()
    {
        QFETCH(QString, program);
        // Alice gets a folder of her own, because localDir() goes to bob and a folder in use would
        // be refused.
        const Run first = run(program,
            { QStringLiteral("--confdir"), configDir(), QStringLiteral("--serverurl"), _server.url().toString(),
                QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--localdirpath"),
                _home->filePath(QStringLiteral("sync-alice")), QStringLiteral("--apppassword"),
                QStringLiteral("secret") },
            environment());
        QVERIFY2(first.exitCode == 0, qPrintable(first.err.right(2000)));
        // a secret of the first account that the set-up of the second has no reason to read
        ConfigFile::setConfDir(configDir());
        // Written out by hand as "alice@<host>:<port>_proxy_password:<tag>". The tag depends on
        // the folder set just above, so that call has to come first.
        const QString proxyPasswordKey = QStringLiteral("alice@%1:%2_proxy_password:%3")
                                             .arg(_server.url().host(), QString::number(_server.url().port()),
                                                 ConfigFile::keychainTag());
        // Stored after the first set-up and before the second, so a change found later can only
        // have come from the second.
        QCOMPARE(KeychainTest::write(proxyPasswordKey, "proxy-secret"), QKeychain::NoError);
        const Run second = run(program, accountArguments(), environment());
        QVERIFY2(second.exitCode == 0, qPrintable(second.err.right(2000)));
        const QStringList users = accountSettings().values();
        QVERIFY(users.contains(QStringLiteral("alice")) && users.contains(QStringLiteral("bob")));
        // The entry has to be unchanged although the second set-up had no reason to look at it.
        QCOMPARE(KeychainTest::read(proxyPasswordKey).data, QByteArray("proxy-secret"));

        QVERIFY(_server.clearRequests());
        QProcess gui;
        gui.setProcessEnvironment(environment());
        // Without account options this is an ordinary start, which takes both accounts from the
        // settings and their passwords from the keychain.
        gui.start(QStringLiteral(VORLAN_PATH), { QStringLiteral("--confdir"), configDir() });
        QVERIFY(gui.waitForStarted());
        // A failed check returns from the test at once, and the guard still ends the program. It
        // is declared after gui and so runs before gui is destroyed.
        const auto stop = qScopeGuard([&gui] {
            gui.terminate();
            if (!gui.waitForFinished(30000)) {
                gui.kill();
                gui.waitForFinished();
            }
        });
        // Requires the user name and a path below that user's files in the same request, so a
        // general request or one user asking for the other's files does not count.
        const auto signedIn = [this](const QString &user) {
            const auto requests = _server.requests();
            return std::any_of(requests.cbegin(), requests.cend(), [&user](const QJsonValue &entry) {
                const auto request = entry.toObject();
                return request.value(QLatin1String("user")).toString() == user
                    && request.value(QLatin1String("decoded_path"))
                           .toString()
                           .startsWith(QStringLiteral("/remote.php/dav/files/") + user);
            });
        };
        // The order of the two waits does not matter, since the server keeps the requests recorded
        // since the last clearing.
        QTRY_VERIFY_WITH_TIMEOUT(signedIn(QStringLiteral("bob")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(signedIn(QStringLiteral("alice")), 60000);
    }

    // While the program of another configuration runs, a set-up goes into the configuration it names, and the
    // running program's configuration gains nothing.
    void testAnotherConfigurationsProgramRunning_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("vorlancmd") << QStringLiteral(VORLANCMD_PATH);
        QTest::newRow("vorlan") << QStringLiteral(VORLAN_PATH);
    }

    void testAnotherConfigurationsProgramRunning()
    {
        QFETCH(QString, program);
        // A different configuration folder but the same home and runtime folder, so a set-up is
        // able to find the running program's socket.
        const QString otherConfig = _home->filePath(QStringLiteral("other-config"));
        QProcess other;
        other.setProcessEnvironment(environment());
        other.start(QStringLiteral(VORLAN_PATH), { QStringLiteral("--confdir"), otherConfig });
        QVERIFY(other.waitForStarted());
        const auto stop = qScopeGuard([&other] {
            other.terminate();
            if (!other.waitForFinished(30000)) {
                other.kill();
                other.waitForFinished();
            }
        });
        // it listens for other starts of its configuration
        const QDir instances(_home->filePath(QStringLiteral("runtime/vorlan")));
        // QDir::System is needed because a socket is not a regular file. Without this wait the
        // set-up could be over before the other program listens, and the test would pass without
        // the two having met.
        QTRY_VERIFY_WITH_TIMEOUT(
            !instances.entryList({ QStringLiteral("*.socket") }, QDir::System | QDir::Files).isEmpty(), 30000);

        const Run result = run(program, accountArguments(), environment());
        QVERIFY2(result.exitCode == 0, qPrintable(result.err.right(2000)));
        const QString host = _server.url().host() + QLatin1Char(':') + QString::number(_server.url().port());
        QCOMPARE(result.out.trimmed().split(QLatin1Char('\n')).last(),
            QStringLiteral("Account bob@%1 setup from command line success.").arg(host));
        QVERIFY2(accountSettings().values().contains(QStringLiteral("bob")), "the account is where it was named");
        QVERIFY(QFileInfo(localDir()).isDir());
        // The set-up must not have ended the other program or replaced it.
        QCOMPARE(other.state(), QProcess::Running);
        QSettings otherSettings(otherConfig + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
        otherSettings.beginGroup(QStringLiteral("Accounts"));
        // Each account is a subgroup named by its id, so an empty list means that the other
        // configuration has no account.
        QCOMPARE(otherSettings.childGroups(), QStringList());
    }

    // Two configuration folders with the same user on the same server, each set up with an app password of its own:
    // each signs in with its own. The server then revokes the second one's password, or orders its device wiped:
    // only the second is touched (a wipe removes its folder and its account); the first goes on syncing with its
    // own password and keeps its files.
    void testTwoConfigurationsOfOneUser_data()
    {
        QTest::addColumn<bool>("wipe");
        QTest::newRow("the second's password revoked") << false;
        QTest::newRow("the second's device wiped") << true;
    }

    void testTwoConfigurationsOfOneUser()
    {
        QFETCH(bool, wipe);
        const QString firstToken = QStringLiteral("token-of-the-first");
        const QString secondToken = QStringLiteral("token-of-the-second");
        // Makes both tokens valid app passwords of alice at the same time, so the server can
        // revoke or wipe one and leave the other.
        QVERIFY(_server.setConfig({ { QStringLiteral("app_passwords"),
            QJsonObject { { QStringLiteral("alice"), QJsonArray { firstToken, secondToken } } } } }));
        for (const auto &folder : { QStringLiteral("First"), QStringLiteral("Second") }) {
            QCOMPARE(_server.request("MKCOL", _server.url(QStringLiteral("remote.php/dav/files/alice/") + folder)).status,
                201);
            // Both "%1" are replaced, giving "First/First.txt" and "Second/Second.txt". The two
            // names let the waits below tell which program has synced.
            QCOMPARE(_server
                         .request("PUT",
                             _server.url(QStringLiteral("remote.php/dav/files/alice/%1/%1.txt").arg(folder)),
                             folder.toUtf8())
                         .status,
                201);
        }
        const QString firstConfig = _home->filePath(QStringLiteral("config-first"));
        const QString secondConfig = _home->filePath(QStringLiteral("config-second"));
        const QString firstSync = _home->filePath(QStringLiteral("sync-first"));
        const QString secondSync = _home->filePath(QStringLiteral("sync-second"));
        // Each configuration syncs a remote folder of its own. The requests of the two programs
        // can then be told apart by path, although user and server are the same.
        const auto setUp = [this](const QString &config, const QString &local, const QString &remote,
                               const QString &token) {
            return run(QStringLiteral(VORLAN_PATH),
                { QStringLiteral("--confdir"), config, QStringLiteral("--serverurl"), _server.url().toString(),
                    QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--localdirpath"), local,
                    QStringLiteral("--remotedirpath"), remote, QStringLiteral("--apppassword"), token },
                environment());
        };
        const Run first = setUp(firstConfig, firstSync, QStringLiteral("/First"), firstToken);
        QVERIFY2(first.exitCode == 0, qPrintable(first.err.right(2000)));
        const Run second = setUp(secondConfig, secondSync, QStringLiteral("/Second"), secondToken);
        QVERIFY2(second.exitCode == 0, qPrintable(second.err.right(2000)));
        // The first pass expects each token under the name with the folder's tag, the second
        // expects nothing under the plain "0" name. A token stored there would be reachable from
        // both configurations.
        for (const auto own : { true, false }) {
            const auto what = own ? "each configuration's own entry" : "no entry shared by both";
            QCOMPARE(KeychainTest::read(entryName(firstConfig, QStringLiteral("alice"), own)).data,
                own ? firstToken.toUtf8() : QByteArray());
            QVERIFY2(KeychainTest::read(entryName(secondConfig, QStringLiteral("alice"), own)).data
                    == (own ? secondToken.toUtf8() : QByteArray()),
                what);
        }

        // Drops the requests of the preparation and the set-ups, so the password checks below
        // cover the two running programs.
        QVERIFY(_server.clearRequests());
        auto firstProgram = startProgram(firstConfig);
        auto secondProgram = startProgram(secondConfig);
        // The processes are captured by reference and stopped at the end of the test, also when a
        // check fails halfway. The guard runs before the pointers declared above it are destroyed.
        const auto stop = qScopeGuard([&] {
            stopProgram(*firstProgram);
            stopProgram(*secondProgram);
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(firstSync + QStringLiteral("/First.txt")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(secondSync + QStringLiteral("/Second.txt")), 60000);
        // Exact sets: one request with the other configuration's token would already fail here.
        QCOMPARE(passwordsBelow(QStringLiteral("First")), QSet<QString> { firstToken });
        QCOMPARE(passwordsBelow(QStringLiteral("Second")), QSet<QString> { secondToken });

        if (wipe) {
            const auto marked = _server.request("POST", _server.url(QStringLiteral("__control/wipe")),
                QJsonDocument(QJsonObject { { QStringLiteral("user"), QStringLiteral("alice") },
                                  { QStringLiteral("token"), secondToken } })
                    .toJson(),
                { { "Content-Type", "application/json" } }, {}, {});
            QCOMPARE(marked.status, 200);
        } else {
            // what the second configuration's removal of its account sends
            const auto revoked = _server.request("DELETE", _server.url(QStringLiteral("ocs/v2.php/core/apppassword")),
                {}, { { "OCS-APIRequest", "true" } }, QStringLiteral("alice"), secondToken);
            QCOMPARE(revoked.status, 200);
        }
        // Uploaded after the wipe or the revocation. Its arrival in the first folder proves that
        // the first program still syncs, which files fetched earlier could not show.
        QCOMPARE(_server
                     .request("PUT", _server.url(QStringLiteral("remote.php/dav/files/alice/First/after.txt")),
                         "after")
                     .status,
            201);
        // from here on, the programs' requests only
        QVERIFY(_server.clearRequests());
        if (wipe) {
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(secondSync + QStringLiteral("/Second.txt")), 60000);
            // The removed file shows the local half of the wipe. This waits for the server's half,
            // its record that the wipe has been carried out.
            QTRY_VERIFY_WITH_TIMEOUT(
                _server.request("GET", _server.url(QStringLiteral("__control/wipe")), {}, {}, {}, {}).body.contains(
                    "\"wiped\""),
                60000);
            QSettings secondSettings(secondConfig + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
            secondSettings.beginGroup(QStringLiteral("Accounts"));
            // The comma expression calls sync() on each attempt, so the file is read again every
            // time. Without it the object could go on comparing the groups it loaded first.
            QTRY_COMPARE_WITH_TIMEOUT((secondSettings.sync(), secondSettings.childGroups()), QStringList(), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(firstSync + QStringLiteral("/after.txt")), 60000);
        QVERIFY(QFileInfo::exists(firstSync + QStringLiteral("/First.txt")));
        // Needs the request list to have been cleared after the upload of after.txt. That upload
        // is the test's own request below First and would add its password to the set.
        QCOMPARE(passwordsBelow(QStringLiteral("First")), QSet<QString> { firstToken });
        QCOMPARE(firstProgram->state(), QProcess::Running);
        // No program here was given configDir(), so an account found there would have gone to the
        // wrong configuration.
        QVERIFY2(accountSettings().isEmpty(), "the test's own configuration is not used");
        QSettings firstSettings(firstConfig + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
        firstSettings.beginGroup(QStringLiteral("Accounts"));
        QCOMPARE(firstSettings.childGroups(), QStringList { QStringLiteral("0") });
        // entryName() switches the global configuration folder back to the first one, so the tag
        // is right again after the lookups for the second.
        QCOMPARE(KeychainTest::read(entryName(firstConfig, QStringLiteral("alice"), true)).data, firstToken.toUtf8());
    }

    // A configuration whose secrets an older version kept, under names every configuration folder with the account
    // shared: the program signs in with them and gives the configuration entries of its own; the shared ones stay,
    // as another configuration folder may still read its own secrets there.
    void testSecretsOfAnOlderVersion()
    {
        const QString token = QStringLiteral("token-of-an-older-version");
        QVERIFY(_server.setConfig({ { QStringLiteral("app_passwords"),
            QJsonObject { { QStringLiteral("alice"), QJsonArray { token } } } } }));
        const QString config = _home->filePath(QStringLiteral("config-older"));
        const QString sync = _home->filePath(QStringLiteral("sync-older"));
        // Sets the account up in today's form first. The steps below turn it into the older form,
        // so the rest of the settings need not be made up by hand.
        const Run setUp = run(QStringLiteral(VORLAN_PATH),
            { QStringLiteral("--confdir"), config, QStringLiteral("--serverurl"), _server.url().toString(),
                QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--localdirpath"), sync,
                QStringLiteral("--apppassword"), token },
            environment());
        QVERIFY2(setUp.exitCode == 0, qPrintable(setUp.err.right(2000)));
        // As the older version left it: every entry under the shared name, and no word of the move in the settings.
        const QStringList parts { QStringLiteral("alice"), QStringLiteral("alice_app-password") };
        // Reads the own entry, copies it to the shared name and only then removes the original.
        // The check on the read makes the test stop if the program names its entries differently,
        // instead of copying nothing.
        for (const auto &part : parts) {
            const auto own = KeychainTest::read(entryName(config, part, true));
            QCOMPARE(own.error, QKeychain::NoError);
            QCOMPARE(KeychainTest::write(entryName(config, part, false), own.data), QKeychain::NoError);
            QCOMPARE(KeychainTest::remove(entryName(config, part, true)), QKeychain::NoError);
        }
        {
            QSettings settings(config + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Accounts/0"));
            // Makes sure the key is there before it is removed. If it were renamed, removing the
            // old name would do nothing and the program would find the move already marked as
            // done.
            QVERIFY(settings.contains(QStringLiteral("keychainSecretsMoved")));
            settings.remove(QStringLiteral("keychainSecretsMoved"));
        }
        QCOMPARE(_server.request("PUT", _server.url(QStringLiteral("remote.php/dav/files/alice/seen.txt")), "seen").status,
            201);
        QVERIFY(_server.clearRequests());
        auto program = startProgram(config);
        const auto stop = qScopeGuard([&] { stopProgram(*program); });
        // The file was uploaded before the start, so its arrival means that the program signed in
        // with nothing but the shared entries to go by.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sync + QStringLiteral("/seen.txt")), 60000);
        // An empty folder name takes in everything below alice's files. The test's own upload was
        // cleared before the start and does not count.
        QCOMPARE(passwordsBelow(QString()), QSet<QString> { token });
        for (const auto &part : parts) {
            // Polled, since the entries may be written after the first sync. The shared entry is
            // checked next and has to hold the same token still.
            QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(entryName(config, part, true)).data, token.toUtf8(), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(entryName(config, part, false)).data, token.toUtf8(), 10000);
        }
        QSettings settings(config + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts/0"));
        // Reads the file again on each attempt through sync(). The key holds a list, and
        // "credentials" has to be one of its items.
        QTRY_VERIFY_WITH_TIMEOUT((settings.sync(), settings.value(QStringLiteral("keychainSecretsMoved"))
                                                         .toStringList()
                                                         .contains(QStringLiteral("credentials"))),
            30000);
        // A shared name does not contain the folder, and init() does not clear the keychain. An
        // entry left behind could be found by testTwoConfigurationsOfOneUser, which expects none
        // under that name.
        for (const auto &part : parts) {
            KeychainTest::remove(entryName(config, part, false));
        }
    }

    // A configuration folder that cannot be used must not send the account into the user's own settings.
    void testUnusableConfigurationFolder()
    {
        // A regular file where a parent folder would have to be. No folder can be created below
        // it, whatever rights the test runs with, which a read-only folder would not ensure for
        // root.
        QFile blocker(_home->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QStringList arguments = accountArguments();
        // Index 1 holds the value of --confdir in the list from accountArguments().
        arguments[1] = _home->filePath(QStringLiteral("blocker/config"));
        const Run result = run(QStringLiteral(VORLANCMD_PATH), arguments, environment());
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QLatin1String("Invalid confdir")), qPrintable(result.err.right(2000)));
        QVERIFY(serverRequests().isEmpty());
        // Searches the whole of _home, hidden folders included. The redirected configuration
        // folders lie below it, so a settings file written to the user's default place would be
        // found as well.
        QDirIterator files(
            _home->path(), { QStringLiteral("*.cfg") }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), "no settings file written anywhere");
        QVERIFY(!QFileInfo::exists(localDir()));
    }
};

// The test itself needs no windows and runs on a QCoreApplication. The GUI program runs as a
// process of its own with the offscreen platform.
QTEST_GUILESS_MAIN(TestProvisioning)
#include "testprovisioning.moc"
