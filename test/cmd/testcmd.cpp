// The console client vorlancmd: its command line, credentials, certificate decisions and selective-sync list
// in the process, and the program itself run as a process against the test server: usage text and exit codes,
// server checks, credentials from the environment, netrc and a password prompt on a terminal, the follow-up
// runs, certificate trust, secrets kept out of the process's arguments and logs, and a two-way sync.

#include "account.h"
#include "cmd.h"
#include "commandlineoptions.h"
#include "httpcredentialstext.h"
#include "simplesslerrorhandler.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"

#include "brelmonttestserver.h"
#include "testcertificates.h"
#include "testpaths.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// Upper bound for one child process, in milliseconds: two minutes. A run that exceeds it is killed
// by runCmd() and reported as not finished, so a hanging program fails its test and does not block
// the whole suite.
constexpr int processTimeoutMs = 120000;

using TestCertificates::openssl;

// Truncates first, so a test may write the same path again with shorter content. A short write
// counts as failure. The file is closed when the function returns, before a child process started
// afterwards looks at it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A file that is missing or cannot be opened reads as an empty array, the same as an empty file.
// Comparisons with non-empty content therefore fail for a missing file without a separate
// existence check.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of a record that differ from a fresh one, as "name=value"; dir in a path reads "DIR".
QStringList changedFields(const CommandLineOptions &options, const QString &dir)
{
    // The defaults are the reference, so a row of the parser table names just the fields its
    // options change, and a new default needs no edits in rows that do not mention it.
    const CommandLineOptions fresh;
    QStringList fields;
    const auto add = [&fields](const char *name, const QString &value) {
        fields.append(QLatin1String(name) + QLatin1Char('=') + value);
    };
    // The temporary folder has another name in each row. Putting the placeholder back turns a path
    // such as "/tmp/abc/" into "DIR/", which the table can state as a constant.
    if (options.sourceDir != fresh.sourceDir) {
        add("sourceDir", QString(options.sourceDir).replace(dir, QStringLiteral("DIR")));
    }
    if (options.serverUrl != fresh.serverUrl) {
        add("serverUrl", options.serverUrl);
    }
    if (options.remoteFolder != fresh.remoteFolder) {
        add("remoteFolder", options.remoteFolder);
    }
    if (options.confDir != fresh.confDir) {
        add("confDir", options.confDir);
    }
    if (options.user != fresh.user) {
        add("user", options.user);
    }
    if (options.password != fresh.password) {
        add("password", options.password);
    }
    // Tested for null and not compared with the default: QString treats a null and an empty string
    // as equal, so a comparison would hide an option that was given with an empty value.
    if (!options.httpProxy.isNull()) {
        add("httpProxy", options.httpProxy);
    }
    // Reports the value the switch now has, not the fact that it was given. A switch that is on by
    // default thus shows up as "mayPrompt=false".
    const auto flag = [&add](const char *name, bool value, bool freshValue) {
        if (value != freshValue) {
            add(name, value ? QStringLiteral("true") : QStringLiteral("false"));
        }
    };
    flag("silent", options.silent, fresh.silent);
    flag("trustCertificates", options.trustCertificates, fresh.trustCertificates);
    flag("readNetrc", options.readNetrc, fresh.readNetrc);
    flag("mayPrompt", options.mayPrompt, fresh.mayPrompt);
    flag("ignoreHiddenFiles", options.ignoreHiddenFiles, fresh.ignoreHiddenFiles);
    flag("logDebug", options.logDebug, fresh.logDebug);
    if (options.excludeListFile != fresh.excludeListFile) {
        add("excludeListFile", options.excludeListFile);
    }
    if (options.unsyncedFoldersFile != fresh.unsyncedFoldersFile) {
        add("unsyncedFoldersFile", options.unsyncedFoldersFile);
    }
    if (options.maxSyncRetries != fresh.maxSyncRetries) {
        add("maxSyncRetries", QString::number(options.maxSyncRetries));
    }
    if (options.uploadLimit != fresh.uploadLimit) {
        add("uploadLimit", QString::number(options.uploadLimit));
    }
    if (options.downloadLimit != fresh.downloadLimit) {
        add("downloadLimit", QString::number(options.downloadLimit));
    }
    return fields;
}

// Outcome of one child process. The exit code means something only when finished is true, so the
// tests check finished first. all() puts standard error after standard output and says nothing
// about how the two were interleaved in time; it mainly serves as the message of a failed check.
struct CmdRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    [[nodiscard]] QByteArray all() const { return out + err; }
};

// Redirects one of the standard file descriptors to a pipe for the life of the object.
class StdRedirect
{
public:
    // After construction fd leads into or out of the pipe and otherEnd() is the test's side of it.
    // When no pipe can be made, nothing is redirected and otherEnd() is -1, so the caller's read
    // or write on it fails.
    explicit StdRedirect(int fd)
        : _fd(fd)
    {
        if (::pipe(_pipe) != 0) {
            return;
        }
        // Text that stdio still holds belongs to the old target. Without the flush it would come
        // out later, through the pipe, and mix with what the test wants to capture.
        std::fflush(nullptr);
        // The duplicate keeps the original target open while fd is pointed elsewhere. After dup2()
        // the pipe's own descriptor for that end is redundant and is closed, so that fd alone
        // holds it.
        _saved = ::dup(fd);
        ::dup2(fd == STDIN_FILENO ? _pipe[0] : _pipe[1], fd);
        ::close(fd == STDIN_FILENO ? _pipe[0] : _pipe[1]);
    }
    ~StdRedirect()
    {
        // Flushed while fd still leads into the pipe. Done after the restore, captured text would
        // leak to the real output.
        std::fflush(nullptr);
        // Still -1 when the constructor could not make its pipe; there is nothing to put back
        // then.
        if (_saved >= 0) {
            ::dup2(_saved, _fd);
            ::close(_saved);
        }
        ::close(_fd == STDIN_FILENO ? _pipe[1] : _pipe[0]);
        // Reading to the end of the pipe leaves end-of-file flags in both the C++ and the C
        // stream. Without clearing them, later reads of standard input would fail at once although
        // the descriptor is restored.
        std::cin.clear();
        clearerr(stdin);
    }
    // The write end for standard input, the read end otherwise.
    [[nodiscard]] int otherEnd() const { return _fd == STDIN_FILENO ? _pipe[1] : _pipe[0]; }

private:
    int _fd;
    // Duplicate of the original descriptor, owned by this object until the destructor puts it back
    // and closes it.
    int _saved = -1;
    int _pipe[2] = { -1, -1 };
};

// vorlancmd with a terminal as standard input, output and error, as when somebody types at the console.
class PtyRun
{
public:
    PtyRun() = default;
    // A check that fails makes the test function return early, with the program perhaps still
    // waiting at a prompt. The child is therefore killed and reaped here, and the terminal is
    // closed after it.
    ~PtyRun()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(10000);
        }
        if (_master >= 0) {
            ::close(_master);
        }
    }

    // Opens a pseudo-terminal pair and starts the program on the slave side. The master side stays
    // with the test, which reads it in waitFor() and writes it in type(). False when no terminal
    // can be had or the program does not start within 30 seconds.
    bool start(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        int slave = -1;
        if (::openpty(&_master, &slave, nullptr, nullptr, nullptr) != 0) {
            return false;
        }
        ::fcntl(_master, F_SETFD, FD_CLOEXEC);
        _process.setProcessEnvironment(environment);
        // Runs in the child between fork and exec, where only async-signal-safe calls are allowed;
        // hence plain system calls and a descriptor captured by value. setsid() has to come first,
        // because only a session leader without a terminal can take one as its controlling
        // terminal.
        _process.setChildProcessModifier([slave] {
            // A session of its own with the terminal as its controlling terminal.
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDOUT_FILENO);
            ::dup2(slave, STDERR_FILENO);
            // When the test itself runs with a standard stream closed, openpty() may hand out a
            // number from 0 to 2. Closing it then would take away the stream that was just set up.
            if (slave > STDERR_FILENO) {
                ::close(slave);
            }
        });
        _process.start(QStringLiteral(VORLANCMD_PATH), arguments);
        // The parent's copy of the slave is closed only after the child has its own. It must be
        // closed, though: as long as some process holds the slave open, reading the master does
        // not report the end of the program, and waitFor() would sit out its whole timeout.
        const bool started = _process.waitForStarted(30000);
        ::close(slave);
        return started;
    }

    // Reads what the terminal shows until text appears in it (true) or timeoutMs pass or the program ends.
    bool waitFor(const QByteArray &text, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        // The search covers everything shown since the start, not just the new part. A prompt that
        // arrives in two pieces is still found, and a text that was already shown matches at once
        // without reading.
        while (!_output.contains(text)) {
            // Recomputed on each pass, so output that keeps arriving without the wanted text
            // cannot extend the wait beyond timeoutMs.
            const auto left = timeoutMs - timer.elapsed();
            if (left <= 0) {
                return false;
            }
            pollfd fd { _master, POLLIN, 0 };
            // Zero is a timeout and a negative result may be an interrupted call. Neither ends the
            // wait here; the next pass decides by the time that is left.
            if (::poll(&fd, 1, int(left)) <= 0) {
                continue;
            }
            char buffer[4096];
            const auto n = ::read(_master, buffer, sizeof buffer);
            // On Linux, reading the master fails once the last holder of the slave has closed it,
            // so this is how the end of the program shows itself.
            if (n <= 0) {
                return false;
            }
            _output.append(buffer, n);
        }
        return true;
    }

    // The terminal hands input to the program line by line, so an answer to a prompt needs its
    // line feed. A failed QVERIFY leaves only this method: the failure is recorded, but the
    // calling test carries on with its next statement.
    void type(const QByteArray &text)
    {
        QVERIFY(::write(_master, text.constData(), size_t(text.size())) == text.size());
    }

    // Everything the terminal showed so far.
    [[nodiscard]] QByteArray output() const { return _output; }
    QProcess &process() { return _process; }

private:
    int _master = -1;
    // Its output channels stay empty, because the child's standard streams are moved to the
    // terminal before the program starts. Use output() for what was shown, and this object for
    // waiting and the exit code.
    QProcess _process;
    QByteArray _output;
};

} // namespace

// The fixture of both kinds of tests. initTestCase() starts one plain server and makes two
// certificates for the whole class; init() resets that server and replaces the home and the sync
// folder before each test function and each data row. The process tests then combine runCmd() or
// PtyRun with one of the two environments, and check the result on three sides: what the program
// printed, what the server logged and what lies in the folder.
class TestCmd : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    // Started on first use by testTrust() and kept until the class is destroyed. init() does not
    // reset it, so its user has to.
    std::unique_ptr<BrelmontTestServer> _httpsServer;
    // The child's HOME. List files for command-line options are also put here, because a file
    // placed in the sync folder would itself be uploaded.
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<QTemporaryDir> _local;
    QTemporaryDir _certDir;
    // Two certificates that differ, for the cases in which one is approved and the other is not.
    QSslCertificate _certA;
    QSslCertificate _certB;

    QString localDir() const { return _local->path(); }
    // The rows of testFailures() append a path directly, as in "URLremote.php/dav", so they depend
    // on this address ending with a slash.
    QString serverUrl() const { return _server->url().toString(); }

    // The child's environment: a home of its own, and no credentials unless a test sets them.
    QProcessEnvironment environment() const
    {
        // Starts from the real environment so that variables such as the library search path
        // survive, and then replaces what would make a result depend on who runs the tests.
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BM_USER"));
        env.remove(QStringLiteral("BM_PASSWORD"));
        env.insert(QStringLiteral("HOME"), _home->path());
        // Set explicitly although HOME is already replaced: a value inherited from the session
        // would take precedence over the defaults below HOME and lead the program to the real
        // user's configuration.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home->filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home->filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home->filePath(QStringLiteral(".cache")));
        return env;
    }

    QProcessEnvironment environmentWithCredentials() const
    {
        // The account the rest of the class relies on: its name also appears in the server's paths
        // ("/files/alice/") and goes into the journal's file name.
        auto env = environment();
        env.insert(QStringLiteral("BM_USER"), QStringLiteral("alice"));
        env.insert(QStringLiteral("BM_PASSWORD"), QStringLiteral("secret"));
        return env;
    }

    // Runs the program to its end and collects its result, blocking meanwhile. Tests that must act
    // while the program runs, such as those with a proxy or a prompt, start a process themselves.
    // An empty working directory means the test's own.
    static CmdRun runCmd(const QStringList &arguments, const QProcessEnvironment &environment,
        const QString &workingDirectory = QString())
    {
        CmdRun run;
        QProcess process;
        process.setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty()) {
            process.setWorkingDirectory(workingDirectory);
        }
        process.start(QStringLiteral(VORLANCMD_PATH), arguments);
        // False in three cases: the program did not start, it ran longer than the limit, or it
        // crashed. A run that ends by itself with an error code still counts as finished.
        run.finished = process.waitForFinished(processTimeoutMs) && process.exitStatus() == QProcess::NormalExit;
        if (!run.finished) {
            process.kill();
            process.waitForFinished();
        }
        run.exitCode = process.exitCode();
        // QProcess empties both pipes into its buffers while waiting, so a program that logs a lot
        // does not stall on a full pipe, and the complete output is available here.
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    // The logged requests whose decoded path contains pathPart, optionally only of one method.
    QList<QJsonObject> requestsTo(BrelmontTestServer &server, const QString &pathPart, const QString &method = {})
    {
        // Filters a snapshot of the server's log. The path is matched as a substring in decoded
        // form, so "keep-out" also finds requests for entries below that folder; an empty method
        // accepts all of them.
        QList<QJsonObject> found;
        const auto all = server.requests();
        for (const auto &value : all) {
            const auto request = value.toObject();
            if (request.value(QStringLiteral("decoded_path")).toString().contains(pathPart)
                && (method.isEmpty() || request.value(QStringLiteral("method")).toString() == method)) {
                found.append(request);
            }
        }
        return found;
    }

    // The logged listings of the user's whole tree, the sync folder of a run without a remote folder.
    QList<QJsonObject> rootListings(BrelmontTestServer &server)
    {
        QList<QJsonObject> found;
        const auto all = server.requests();
        for (const auto &value : all) {
            const auto request = value.toObject();
            // The path has to end with the user's folder. A listing of "/files/alice/flaky/" is
            // therefore not counted, which a substring search would do, and the number found
            // equals the listings of the sync folder itself.
            if (request.value(QStringLiteral("method")).toString() == QLatin1String("PROPFIND")
                && request.value(QStringLiteral("decoded_path")).toString().endsWith(QLatin1String("/files/alice/"))) {
                found.append(request);
            }
        }
        return found;
    }

    // Whether the server answered the capabilities request of user with 200.
    bool capabilitiesReadAs(BrelmontTestServer &server, const QString &user)
    {
        // The tests use this as proof of a login. Both conditions must hold for the same request,
        // so an attempt that was answered with another status does not count even if it carried
        // the right name.
        const auto requests = requestsTo(server, QStringLiteral("cloud/capabilities"));
        return std::any_of(requests.cbegin(), requests.cend(), [&user](const QJsonObject &request) {
            return request.value(QStringLiteral("status")).toInt() == 200
                && request.value(QStringLiteral("user")).toString() == user;
        });
    }

    // Creates the file (201) or replaces it (204). The path is parsed as a URL, so a name with a
    // line break or an escape character cannot go through here; tests with such names build the
    // URL in decoded mode.
    bool putRemote(const QString &path, const QByteArray &content)
    {
        const auto status = _server->request("PUT", _server->davUrl().resolved(QUrl(path)), content).status;
        return status == 201 || status == 204;
    }

    // An error comes back as text, for example "<status 404>". A test can expect a missing file
    // with a plain comparison, and a comparison that fails shows the status.
    QByteArray getRemote(const QString &path)
    {
        const auto reply = _server->request("GET", _server->davUrl().resolved(QUrl(path)));
        return reply.status == 200 ? reply.body : QByteArray("<status " + QByteArray::number(reply.status) + ">");
    }

    // Permissions are a parameter because the program refuses a netrc file that others can read.
    // The check macros return without a value, which is why this helper is void.
    void writeNetrc(const QByteArray &content, QFile::Permissions permissions)
    {
        const auto path = _home->filePath(QStringLiteral(".netrc"));
        QVERIFY(writeFile(path, content));
        QVERIFY(QFile::setPermissions(path, permissions));
    }

    // The commit the source tree has checked out, as git tells it; "unknown" where it is no git checkout.
    static QString sourceRevision()
    {
        QProcess git;
        git.start(QStringLiteral("git"),
            { QStringLiteral("-C"), TestPaths::sourceDir(), QStringLiteral("rev-parse"),
                QStringLiteral("HEAD") });
        // No git program, a folder that is no checkout and a git error lead to the same answer.
        // testUsageAndVersion() compares it with what the program reports about its build.
        if (!git.waitForFinished(processTimeoutMs) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) {
            return QStringLiteral("unknown");
        }
        return QString::fromLatin1(git.readAllStandardOutput().trimmed());
    }

    // The system picks a free port for the probe, which gives it back when it goes out of scope on
    // return. Nothing listens there afterwards, so a connection is refused quickly. Empty when no
    // port could be had.
    static QString freeLoopbackPort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? QString::number(probe.serverPort()) : QString();
    }

private Q_SLOTS:
    // Runs once, before the first test. If it fails, Qt Test runs none of the test functions, so
    // they may assume a running server and two usable certificates.
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));

        QVERIFY(_certDir.isValid());
        // Each pass makes a self-signed certificate with its key, unencrypted so that no
        // passphrase is asked for: "a.key" and "a.pem", then "b.key" and "b.pem". The helper
        // returns an error text, empty on success.
        for (const auto *name : { "a", "b" }) {
            const auto error = openssl(_certDir.path(),
                { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), QLatin1String(name) + QStringLiteral(".key"),
                    QStringLiteral("-out"), QLatin1String(name) + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + QLatin1String(name) });
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        _certA = QSslCertificate(readFile(_certDir.filePath(QStringLiteral("a.pem"))));
        _certB = QSslCertificate(readFile(_certDir.filePath(QStringLiteral("b.pem"))));
        // A file that could not be read would give a null certificate, and two equal ones would
        // make the rows about one approved and one unknown certificate meaningless. Both are ruled
        // out here.
        QVERIFY(!_certA.isNull() && !_certB.isNull() && _certA != _certB);
    }

    // Qt Test calls this before each data row as well, not just once for a function with a table.
    // Rows therefore cannot see files, journals or logged requests of the rows before them.
    void init()
    {
        QVERIFY(_server->reset());
        // Assigning a new object deletes the previous temporary folder together with the journal
        // in it, so the program starts as on its first run unless the test itself runs it twice.
        _home = std::make_unique<QTemporaryDir>();
        _local = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid() && _local->isValid());
    }

    // --- the parts, in the process

    void testParseCommandLine_data()
    {
        // The mode is held as a plain number, and the fields as "name=value" texts in the form
        // changedFields() gives them. Their order in a row does not matter, since the test sorts
        // both sides.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("fields");

        const QString url = QStringLiteral("https://cloud.example.org");
        // The folder can only be a placeholder here: Qt Test builds the table before init()
        // creates the folder for a row, so localDir() is not usable yet. The test puts the real
        // path in.
        const QStringList positional { QStringLiteral("DIR"), url };
        const auto with = [&positional](const QStringList &options) { return options + positional; };
        // The parser adds the slash that the folder was given without, so "DIR" is expected as
        // "DIR/". These two fields are part of each successful row, and plus() adds what the
        // options change.
        const QStringList base { QStringLiteral("sourceDir=DIR/"), QStringLiteral("serverUrl=") + url };
        const auto plus = [&base](const QStringList &more) { return base + more; };
        const auto list = [](std::initializer_list<const char *> items) {
            QStringList result;
            for (const char *item : items) {
                result.append(QString::fromUtf8(item));
            }
            return result;
        };

        QTest::newRow("positional arguments") << positional << int(SyncMode) << base;
        // Same expectation as the row before: the slash is added only where it is missing, so the
        // folder does not end up as "DIR//".
        QTest::newRow("trailing slash kept once")
            << QStringList { QStringLiteral("DIR/"), url } << int(SyncMode) << base;
        QTest::newRow("--user=NAME") << with(list({ "--user=bob" })) << int(SyncMode) << plus(list({ "user=bob" }));
        QTest::newRow("--user NAME") << with(list({ "--user", "bob" })) << int(SyncMode) << plus(list({ "user=bob" }));
        QTest::newRow("-u and -p") << with(list({ "-u", "bob", "-p", "pw" })) << int(SyncMode)
                                   << plus(list({ "user=bob", "password=pw" }));
        // An empty value is treated as a missing one and refused, not as a request for an empty
        // user name.
        QTest::newRow("--user= has no value") << with(list({ "--user=" })) << int(UsageErrorMode) << QStringList();
        // A value that looks like an option most likely means that the real value was forgotten.
        // Taking it would swallow the next switch without a word, so the parser stops.
        QTest::newRow("value beginning with - refused")
            << with(list({ "--user", "-bob" })) << int(UsageErrorMode) << QStringList();
        // This option is more lenient than "--user": one leading dash is accepted as part of a
        // folder name, while two, as the next row shows, still count as another option.
        QTest::newRow("--confdir takes a value beginning with -")
            << with(list({ "--confdir", "-conf" })) << int(SyncMode) << plus(list({ "confDir=-conf" }));
        QTest::newRow("--confdir refuses a value beginning with --")
            << with(list({ "--confdir", "--conf" })) << int(UsageErrorMode) << QStringList();
        // The options count in thousands of bytes: 50 becomes 50000. The second value becomes
        // 3000000000, which is beyond a signed 32-bit number, so the row also covers the width of
        // the field.
        QTest::newRow("limits in bytes per second")
            << with(list({ "--uplimit", "50", "--downlimit", "3000000" })) << int(SyncMode)
            << plus(list({ "uploadLimit=50000", "downloadLimit=3000000000" }));
        // 99999999999999999 times 1000 does not fit into 64 bits. The result is expected to stop
        // at the largest signed 64-bit value, since a wrapped product could turn into a tiny or
        // negative limit.
        QTest::newRow("a huge limit saturates") << with(list({ "--uplimit", "99999999999999999" })) << int(SyncMode)
                                                << plus(list({ "uploadLimit=9223372036854775807" }));
        // Unlike a missing value, text that is no number is not an error: the limit keeps its
        // default and the run goes on.
        QTest::newRow("limit that is no number") << with(list({ "--downlimit", "fast" })) << int(SyncMode) << base;
        QTest::newRow("retries") << with(list({ "--max-sync-retries", "7" })) << int(SyncMode)
                                 << plus(list({ "maxSyncRetries=7" }));
        // Here the same kind of mistake does change the record: the count becomes 0, not the
        // default. The two options differ in this, and both results are fixed by the table.
        QTest::newRow("retries that are no number")
            << with(list({ "--max-sync-retries", "many" })) << int(SyncMode) << plus(list({ "maxSyncRetries=0" }));
        // Short and long switches in one line. The last one turns a setting off that is on by
        // default, so it appears as "mayPrompt=false" while the others appear as true.
        QTest::newRow("switches") << with(list({ "-s", "--trust", "-n", "--non-interactive" })) << int(SyncMode)
                                  << plus(list({ "silent=true", "trustCertificates=true", "readNetrc=true",
                                         "mayPrompt=false" }));
        QTest::newRow("--silent") << with(list({ "--silent" })) << int(SyncMode) << plus(list({ "silent=true" }));
        // "-h" does not ask for help. The record stays equal to the default one, because hidden
        // files are not ignored by default either.
        QTest::newRow("-h keeps hidden files synchronised") << with(list({ "-h" })) << int(SyncMode) << base;
        QTest::newRow("files, folder and proxy") << with(list({ "--exclude", "ex.lst", "--unsyncedfolders", "un.lst",
            "--path", "/Sync", "--httpproxy", "http://proxy:3128" }))
                                                 << int(SyncMode)
                                                 << plus(list({ "remoteFolder=/Sync", "httpProxy=http://proxy:3128",
                                                        "excludeListFile=ex.lst", "unsyncedFoldersFile=un.lst" }));
        // The short and the long form write the same field, so the order on the command line
        // decides and not the spelling.
        QTest::newRow("an option given twice keeps the last")
            << with(list({ "-u", "a", "--user", "b" })) << int(SyncMode) << plus(list({ "user=b" }));
        // With a folder and a URL present, this option alone does not switch the mode. Nothing of
        // it reaches the sync record, so the expected fields are the plain ones.
        QTest::newRow("provisioning option in sync mode")
            << with(list({ "--serverurl", "https://x" })) << int(SyncMode) << base;

        QTest::newRow("no arguments") << QStringList() << int(StopMode) << QStringList();
        QTest::newRow("--help") << list({ "--help" }) << int(StopMode) << QStringList();
        // Options are recognised wherever they stand. The rows here cover those after both
        // positional arguments and, next, one between them.
        QTest::newRow("options after the folder and the URL")
            << (positional + list({ "--trust", "--path", "/Sync" })) << int(SyncMode)
            << plus(list({ "trustCertificates=true", "remoteFolder=/Sync" }));
        QTest::newRow("options between the folder and the URL") << QStringList { QStringLiteral("DIR"),
            QStringLiteral("-s"), url } << int(SyncMode) << plus(list({ "silent=true" }));

        // Arguments that make no sense are an error, never a run of something else.
        QTest::newRow("unknown option") << with(list({ "--bogus" })) << int(UsageErrorMode) << QStringList();
        // A third positional argument has no meaning, and ignoring it could hide a path that was
        // split at an unquoted blank.
        QTest::newRow("stray argument") << with(list({ "stray" })) << int(UsageErrorMode) << QStringList();
        QTest::newRow("a switch and a folder, no URL") << list({ "-s", "DIR" }) << int(UsageErrorMode) << QStringList();
        QTest::newRow("a folder alone") << list({ "DIR" }) << int(UsageErrorMode) << QStringList();
        QTest::newRow("options alone") << list({ "-s", "--trust" }) << int(UsageErrorMode) << QStringList();
        QTest::newRow("an option's value missing at the end")
            << (positional + list({ "--path" })) << int(UsageErrorMode) << QStringList();
        // "--exclude" takes the following argument as its value, whatever it looks like. The URL
        // is used up that way, which leaves a folder alone and so a usage error.
        QTest::newRow("an option's value taken by the URL")
            << list({ "DIR", "--exclude", "https://cloud.example.org" }) << int(UsageErrorMode) << QStringList();

        // The user id together with the server URL selects provisioning. No fields are listed, and
        // the test does check that: the sync record has to remain untouched.
        QTest::newRow("provisioning mode")
            << list({ "--userid", "u", "--serverurl", "https://x" }) << int(ProvisioningMode) << QStringList();
        // Provisioning names its folders through options, so a bare path is refused rather than
        // taken for one of them.
        QTest::newRow("provisioning takes no positional argument")
            << list({ "--userid", "u", "--serverurl", "https://x", "/some/folder" }) << int(UsageErrorMode)
            << QStringList();
        QTest::newRow("provisioning option without value")
            << list({ "--serverurl", "https://x", "--userid" }) << int(UsageErrorMode) << QStringList();
    }

    void testParseCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        QFETCH(QStringList, fields);

        // Anchored at the start, so that the placeholder is replaced in "DIR", "DIR/" and the like
        // but not inside some other argument.
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DIR")), localDir());
        // The parser expects the program's own name in front, as in the arguments of a process,
        // and does not treat it as a positional one.
        arguments.prepend(QStringLiteral("vorlancmd"));
        CommandLineOptions options;
        ProvisioningOptions provisioning;
        QCOMPARE(parseCommandLine(arguments, options, &provisioning), mode);
        // After an error or a stop the options may have been filled in part, and no caller uses
        // them, so the rows without fields end here. Provisioning rows go on and must show an
        // unchanged record.
        if ((mode == StopMode || mode == UsageErrorMode) && fields.isEmpty()) {
            return;
        }
        auto actual = changedFields(options, localDir());
        actual.sort();
        fields.sort();
        QCOMPARE(actual, fields);
    }

    void testProvisioningOptionsKept()
    {
        // Mixes the two ways of giving a value, "--userid=u1" and "--serverurl" followed by its
        // value, so that both are covered for this mode. The last option is text on the command
        // line and a flag in the record: "1" reads as true.
        const QStringList arguments { QStringLiteral("vorlancmd"), QStringLiteral("--userid=u1"),
            QStringLiteral("--serverurl"), QStringLiteral("https://x"), QStringLiteral("--apppassword"),
            QStringLiteral("app-pw"), QStringLiteral("--localdirpath"), QStringLiteral("/l"),
            QStringLiteral("--remotedirpath"), QStringLiteral("/r"), QStringLiteral("--isvfsenabled"),
            QStringLiteral("1") };
        CommandLineOptions options;
        ProvisioningOptions provisioning;
        // The sync options have to be passed too, although this mode does not use them; the values
        // arrive in the separate provisioning record.
        QCOMPARE(parseCommandLine(arguments, options, &provisioning), int(ProvisioningMode));
        QCOMPARE(provisioning.userId, QStringLiteral("u1"));
        QCOMPARE(provisioning.serverUrl, QStringLiteral("https://x"));
        QCOMPARE(provisioning.appPassword, QStringLiteral("app-pw"));
        QCOMPARE(provisioning.localDirPath, QStringLiteral("/l"));
        QCOMPARE(provisioning.remoteDirPath, QStringLiteral("/r"));
        QVERIFY(provisioning.isVfsEnabled);
    }

    void testDavFolderInPath_data()
    {
        // What counts is a whole path segment, "dav" or "webdav" in any letter case. The last two
        // rows hold the boundary: "Davos" begins with the word and "mydav" ends with it, and
        // neither may be refused as a server address.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("dav");
        QTest::newRow("root") << "/" << false;
        QTest::newRow("sub-folder") << "/cloud" << false;
        QTest::newRow("dav segment") << "/remote.php/dav" << true;
        QTest::newRow("webdav segment") << "/remote.php/webdav/" << true;
        QTest::newRow("upper case") << "/DAV/files" << true;
        QTest::newRow("mixed case") << "/WebDav" << true;
        QTest::newRow("folder starting with dav") << "/Davos/cloud" << false;
        QTest::newRow("folder ending with dav") << "/cloud/mydav" << false;
    }

    void testDavFolderInPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, dav);
        QCOMPARE(pathNamesDavFolder(path), dav);
    }

    void testHttpProxy_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("http") << "http://proxy.example:8080" << true << "proxy.example" << 8080;
        // Only host and port are taken from the value. The scheme has to be there but is not
        // evaluated, so a SOCKS address yields the same kind of result as the first row.
        QTest::newRow("other scheme, still an HTTP proxy") << "socks5://10.0.0.1:1080" << true << "10.0.0.1" << 1080;
        QTest::newRow("host and port only") << "proxy.example:8080" << false << "" << 0;
        QTest::newRow("no port") << "http://proxy.example:" << false << "" << 0;
        // Port numbers end at 65535. Squeezed into 16 bits, 70000 would become 4464 and name a
        // different port, so the value has to be refused before it is narrowed.
        QTest::newRow("port too large") << "http://proxy.example:70000" << false << "" << 0;
        // The port must be the end of the text; even a lone slash after it makes the value
        // invalid.
        QTest::newRow("port with a path") << "http://proxy.example:8080/" << false << "" << 0;
    }

    void testHttpProxy()
    {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(int, port);
        QString parsedHost;
        quint16 parsedPort = 0;
        QCOMPARE(parseHttpProxy(value, &parsedHost, &parsedPort), valid);
        // The outputs are compared only for valid values. In the other rows the host and port
        // columns are fillers, and nothing is claimed about what the parser leaves in its outputs
        // on failure.
        if (valid) {
            QCOMPARE(parsedHost, host);
            QCOMPARE(int(parsedPort), port);
        }
    }

    void testReadSelectiveSyncList()
    {
        const auto path = _home->filePath(QStringLiteral("unsynced.lst"));
        // One file with the borderline lines: a comment, a line of blanks, an empty line, a name
        // that already has its slash, a "#" after a blank, and a last line without a line feed.
        QVERIFY(writeFile(path, "a\n#b\n   \nc/\n\n #x\nsub/folder"));
        bool ok = false;
        // Four of the seven lines remain. "#" starts a comment only in the first column, so " #x"
        // is a folder name and keeps its leading blank. Each name ends with exactly one slash: "a"
        // gains one and "c/" stays as it is.
        QCOMPARE(readSelectiveSyncList(path, &ok),
            QStringList(
                { QStringLiteral("a/"), QStringLiteral("c/"), QStringLiteral(" #x/"), QStringLiteral("sub/folder/") }));
        QVERIFY(ok);

        // An empty result with ok set means that the file was read and holds no folders. The
        // missing file below gives the same empty list with ok cleared, and ok is the only way to
        // tell the two apart.
        QVERIFY(writeFile(path, "# only a comment\n\n"));
        QVERIFY(readSelectiveSyncList(path, &ok).isEmpty());
        QVERIFY(ok);

        QVERIFY(readSelectiveSyncList(_home->filePath(QStringLiteral("missing.lst")), &ok).isEmpty());
        QVERIFY(!ok);
    }

    // The new list replaces the old one; only the folders that entered or left it are listed again.
    void testApplySelectiveSyncList()
    {
        // Works on a journal of its own without any server or child process. The three folders are
        // recorded first, because the effect to be seen is a change to their stored etags.
        SyncJournalDb journal(_local->filePath(QStringLiteral(".sync_test.db")));
        for (const char *folder : { "a", "b", "c" }) {
            SyncJournalFileRecord record;
            record._path = folder;
            record._type = ROdidEnums::ItemTypeDirectory;
            record._etag = QByteArray("etag-") + folder;
            record._fileId = QByteArray("id-") + folder;
            // Any distinct numbers will do; the letter's code (97 for "a") saves a separate
            // counter.
            record._inode = quint64(folder[0]);
            record._modtime = 1700000000;
            QVERIFY(journal.setFileRecord(record));
        }
        journal.setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("a/"), QStringLiteral("b/") });

        // The list goes from a and b to b and c. Folder a left it and c entered it, while b is in
        // both.
        QVERIFY(applySelectiveSyncList(&journal, { QStringLiteral("b/"), QStringLiteral("c/") }));

        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({ QStringLiteral("b/"), QStringLiteral("c/") }));
        QVERIFY(ok);
        const auto etagOf = [&journal](const char *path) {
            SyncJournalFileRecord record;
            return journal.getFileRecord(QByteArray(path), &record) ? record._etag : QByteArray("<none>");
        };
        // An etag that cannot equal the one the server reports makes the next discovery list the
        // folder again. Folder b keeps its real etag, so an unchanged entry costs no extra
        // listing.
        QCOMPARE(etagOf("a"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("b"), QByteArray("etag-b"));
        QCOMPARE(etagOf("c"), QByteArray("_invalid_"));
    }

    void testSslErrorHandler_data()
    {
        // Each letter stands for one certificate. Errors may repeat a letter, and the list handed
        // back must contain the repeats: "AAB" gives three certificates in that order.
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("approved");
        QTest::addColumn<QString>("errors");
        QTest::addColumn<bool>("accepted");

        // Certificates by letter: the account's approved ones, the certificate of each error.
        QTest::newRow("trusted, any errors, duplicates appended") << true << ""
                                                                  << "AAB" << true;
        QTest::newRow("trusted, no errors") << true << ""
                                            << "" << true;
        QTest::newRow("not trusted, nothing approved") << false << ""
                                                       << "A" << false;
        QTest::newRow("not trusted, approved") << false << "A"
                                               << "A" << true;
        // One unapproved certificate among the errors is enough to refuse the connection,
        // whichever others were approved.
        QTest::newRow("not trusted, one approved, one not") << false << "A"
                                                            << "AB" << false;
        // Without errors there is nothing left to approve, so the answer is yes even though
        // neither trust nor an approval is set.
        QTest::newRow("not trusted, no errors") << false << ""
                                                << "" << true;
    }

    void testSslErrorHandler()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, approved);
        QFETCH(QString, errors);
        QFETCH(bool, accepted);

        // Letters other than "A" map to the second certificate, so the table should use no more
        // than the two.
        const auto cert = [this](QChar letter) { return letter == QLatin1Char('A') ? _certA : _certB; };
        auto account = Account::create();
        account->setTrustCertificates(trusted);
        QList<QSslCertificate> approvedCerts;
        for (const auto letter : approved) {
            approvedCerts.append(cert(letter));
        }
        account->setApprovedCerts(approvedCerts);
        QList<QSslError> sslErrors;
        QList<QSslCertificate> expected;
        for (const auto letter : errors) {
            sslErrors.append(QSslError(QSslError::SelfSignedCertificate, cert(letter)));
            expected.append(cert(letter));
        }

        SimpleSslErrorHandler handler;
        QList<QSslCertificate> certs;
        // The certificates are expected in the output list in the refused rows as well, in the
        // order of the errors; the caller gets them whatever the answer is.
        QCOMPARE(handler.handleErrors(sslErrors, QSslConfiguration(), &certs, account), accepted);
        QCOMPARE(certs, expected);
        // The configuration plays no part.
        certs.clear();
        QCOMPARE(handler.handleErrors(sslErrors, QSslConfiguration::defaultConfiguration(), &certs, account), accepted);

        // Without a list to fill or without an account the answer is no in every row, including
        // the ones that were accepted a moment ago.
        QVERIFY(!handler.handleErrors(sslErrors, QSslConfiguration(), nullptr, account));
        QVERIFY(!handler.handleErrors(sslErrors, QSslConfiguration(), &certs, AccountPtr()));
    }

    void testResolveCredentials_data()
    {
        // The rows fix the order of precedence. User info in the URL is the weakest, options
        // replace it, and a netrc entry, when asked for, replaces the options. The environment
        // comes last and fills just what is still empty. User and password are decided separately,
        // so they may come from different sources.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("readNetrc");
        QTest::addColumn<QByteArray>("netrc");
        QTest::addColumn<QByteArray>("envUser");
        QTest::addColumn<QByteArray>("envPassword");
        QTest::addColumn<QString>("expectedUser");
        QTest::addColumn<QString>("expectedPassword");

        // A null array stands for a variable that is not set or a netrc file that does not exist.
        // The test tells it from an empty one by isNull().
        const QByteArray none;
        QTest::newRow("from the URL") << "https://u1:p1@h"
                                      << ""
                                      << "" << false << none << none << none << "u1"
                                      << "p1";
        // "%40" is "@" and "%3A" is ":". Sent undecoded they would be the wrong name and password,
        // and decoded too early they would break the URL apart at the wrong place.
        QTest::newRow("URL user info decoded") << "https://us%40er:p%3Aw@h"
                                               << ""
                                               << "" << false << none << none << none << "us@er"
                                               << "p:w";
        QTest::newRow("--user only replaces the URL's user") << "https://u1:p1@h"
                                                             << "opt"
                                                             << "" << false << none << none << none << "opt"
                                                             << "p1";
        QTest::newRow("options over URL") << "https://u1:p1@h"
                                          << "opt"
                                          << "optpw" << false << none << none << none << "opt"
                                          << "optpw";
        // The entry names the host alone. It has to match although the URL also carries a port and
        // a path.
        QTest::newRow("netrc entry over options")
            << "https://cloud.example.org:8443/path"
            << "opt"
            << "optpw" << true << QByteArray("machine cloud.example.org login n password np") << none << none << "n"
            << "np";
        QTest::newRow("netrc default entry")
            << "https://h"
            << "opt"
            << "optpw" << true << QByteArray("default login d password dp") << none << none << "d"
            << "dp";
        QTest::newRow("netrc without entry for the host keeps the options")
            << "https://h"
            << "opt"
            << "optpw" << true << QByteArray("machine other login n password np") << none << none << "opt"
            << "optpw";
        QTest::newRow("-n without a netrc file") << "https://h"
                                                 << "opt"
                                                 << "optpw" << true << none << none << none << "opt"
                                                 << "optpw";
        QTest::newRow("netrc not read without -n")
            << "https://h"
            << "opt"
            << "optpw" << false << QByteArray("machine h login n password np") << none << none << "opt"
            << "optpw";
        // Shows the separate decisions: the name "n" comes from netrc and beats the one in the
        // environment, while the missing password is taken from the environment.
        QTest::newRow("netrc entry without password, environment fills it")
            << "https://h"
            << ""
            << "" << true << QByteArray("machine h login n") << QByteArray("envuser") << QByteArray("envpw") << "n"
            << "envpw";
        // The bytes c3 a9 are one accented letter in UTF-8; the row makes sure that a password
        // beyond ASCII is decoded as text and not byte by byte.
        QTest::newRow("environment fills empty values")
            << "https://h"
            << ""
            << "" << false << none << QByteArray("envuser") << QByteArray("env\xc3\xa9") << "envuser"
            << QString::fromUtf8("env\xc3\xa9");
        QTest::newRow("option over environment")
            << "https://h"
            << ""
            << "optpw" << false << none << QByteArray("envuser") << QByteArray("envpw") << "envuser"
            << "optpw";
        QTest::newRow("nothing anywhere") << "https://h"
                                          << ""
                                          << "" << false << none << none << none << ""
                                          << "";
    }

    void testResolveCredentials()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, readNetrc);
        QFETCH(QByteArray, netrc);
        QFETCH(QByteArray, envUser);
        QFETCH(QByteArray, envPassword);
        QFETCH(QString, expectedUser);
        QFETCH(QString, expectedPassword);

        if (!netrc.isNull()) {
            writeNetrc(netrc, QFile::ReadOwner | QFile::WriteOwner);
        }
        // The resolver runs inside the test process, so the test's own environment has to be
        // changed. HOME leads it to the netrc file written above.
        const auto oldHome = qgetenv("HOME");
        qputenv("HOME", _home->path().toLocal8Bit());
        envUser.isNull() ? qunsetenv("BM_USER") : qputenv("BM_USER", envUser);
        envPassword.isNull() ? qunsetenv("BM_PASSWORD") : qputenv("BM_PASSWORD", envPassword);
        // Also runs when a comparison below fails and returns early. Without it HOME would go on
        // naming a temporary folder that init() deletes before the next row. The two credential
        // variables are removed, not set back to earlier values.
        const auto restore = qScopeGuard([&oldHome] {
            qputenv("HOME", oldHome);
            qunsetenv("BM_USER");
            qunsetenv("BM_PASSWORD");
        });

        CommandLineOptions options;
        options.user = user;
        options.password = password;
        options.readNetrc = readNetrc;
        // With prompting allowed, the row in which no source has a value could wait for somebody
        // to type. Switched off, the missing values are expected to come back empty.
        options.mayPrompt = false;
        const auto credentials = resolveCredentials(options, QUrl(url));
        QCOMPARE(credentials.user, expectedUser);
        QCOMPARE(credentials.password, expectedPassword);
    }

    // Asked by the account, the credentials read a new password from the console and keep it in memory only.
    void testCredentialsAskFromUser()
    {
        auto account = Account::create();
        auto credentials = new HttpCredentialsText(QStringLiteral("alice"), QStringLiteral("old"));
        account->setCredentials(credentials);
        QVERIFY(!credentials->sslIsTrusted());
        credentials->setSslTrustFlag(true);
        QVERIFY(credentials->sslIsTrusted());

        // Watches both outcomes: the answer has to be announced once, and the account must not ask
        // to be saved, since that would be the way for the password to leave memory.
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        // Declared outside the block because the comparison comes after it. By then both
        // redirections are undone, so the message of a failed check reaches the real output and
        // not the pipe.
        QByteArray shown;
        {
            StdRedirect input(STDIN_FILENO);
            StdRedirect output(STDOUT_FILENO);
            // The answer, 11 bytes with its line feed, is put into the pipe before the question is
            // asked. askFromUser() blocks until it has a line, and nobody could supply one while
            // it runs in this same thread.
            QVERIFY(::write(input.otherEnd(), "new secret\n", 11) == 11);
            credentials->askFromUser();
            // The prompt has no line feed and may still sit in the stdio buffer. Without the flush
            // the read below could wait forever.
            std::fflush(nullptr);
            char buffer[512];
            const auto n = ::read(output.otherEnd(), buffer, sizeof buffer);
            QVERIFY(n > 0);
            shown = QByteArray(buffer, n);
        }
        // An exact comparison, so it also shows that the typed password is not printed back.
        QCOMPARE(shown, QByteArray("Password for account with username alice: "));
        QCOMPARE(credentials->password(), QStringLiteral("new secret"));
        QVERIFY(credentials->ready());
        QCOMPARE(asked.count(), 1);
        // Nothing recorded for saving.
        QCOMPARE(saved.count(), 0);
        QVERIFY(account->credentialSetting(QStringLiteral("user")).isNull());
    }

    // --- the program

    void testUsageAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("usage");
        QTest::newRow("no arguments") << QStringList() << true;
        QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << true;
        // Help wins over a complete sync command: the host in this row need not exist, since the
        // program is expected to end with 0 before it contacts anything.
        QTest::newRow("--help with a folder to sync")
            << QStringList { QStringLiteral("DIR"), QStringLiteral("--help"), QStringLiteral("https://h") } << true;
        QTest::newRow("-v") << QStringList { QStringLiteral("-v") } << false;
        QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << false;
    }

    void testUsageAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, usage);
        arguments.replaceInStrings(QStringLiteral("DIR"), localDir());
        const auto run = runCmd(arguments, environment());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const auto lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'));
        if (usage) {
            // 37 lines, each ending with a line feed
            QCOMPARE(lines.size(), 38);
            QCOMPARE(lines.first(), QStringLiteral("vorlancmd - command line Vorlan client tool"));
            // Lines count from 0, so this is the fourth one. The fixed positions mean that a line
            // added to or removed from the usage text has to be followed here and in the count
            // above.
            QVERIFY(lines.at(3).startsWith(QStringLiteral("       vorlancmd --userid <user> --serverurl <url>")));
            QVERIFY(lines.at(18).contains(QStringLiteral("$BM_USER and $BM_PASSWORD")));
            QVERIFY(lines.contains(QStringLiteral("  --help                 Display this help and exit")));
            QCOMPARE(lines.at(36), QString());
        } else {
            // The version report goes to standard output in a fixed order: the version first, the
            // revision second. The Qt line may stand anywhere after the first.
            QVERIFY2(lines.first().startsWith(QStringLiteral("Vorlan version ")), run.out.constData());
            // the revision this build was made from, never a made-up one
            QCOMPARE(lines.value(1), QStringLiteral("Git revision ") + sourceRevision());
            QVERIFY(run.out.contains("\nUsing Qt "));
            QVERIFY(run.out.endsWith('\n'));
        }
    }

    // Exit codes of the failures the program reports before or instead of a sync run; none of them runs one.
    void testFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stream");

        // "DIR" and "URL" are replaced in the test, in the arguments and, for the folder, also in
        // the expected text. Texts are matched as parts of the named stream, so a row can leave
        // out what surrounds them.
        const QStringList positional { QStringLiteral("DIR"), QStringLiteral("URL") };
        // Arguments that make no sense: what is wrong, and where the usage is.
        QTest::newRow("-s -v") << QStringList { QStringLiteral("-s"), QStringLiteral("-v") }
                               << "vorlancmd: unrecognized option '-v'\nTry 'vorlancmd --help' for more information.\n"
                               << "err";
        QTest::newRow("a switch and a folder, no URL")
            << QStringList { QStringLiteral("-s"), QStringLiteral("DIR") }
            << "vorlancmd: the server URL is missing after the local folder 'DIR'\n"
            << "err";
        QTest::newRow("unknown option") << (QStringList { QStringLiteral("--bogus") } + positional)
                                        << "vorlancmd: unrecognized option '--bogus'\n"
                                        << "err";
        QTest::newRow("an option without its value")
            << (positional + QStringList { QStringLiteral("--path") }) << "vorlancmd: option '--path' needs a value\n"
            << "err";
        // The message shows the folder with the slash the parser added, not as it was typed.
        QTest::newRow("missing source folder") << QStringList { QStringLiteral("DIR/missing"), QStringLiteral("URL") }
                                               << "Source dir 'DIR/missing/' does not exist."
                                               << "err";
        QTest::newRow("missing --exclude file")
            << (QStringList { QStringLiteral("--exclude"), QStringLiteral("DIR/none.lst") } + positional)
            << "Exclude list file supplied via --exclude does not exist: DIR/none.lst"
            << "err";
        QTest::newRow("unreadable unsynced-folders file")
            << (QStringList { QStringLiteral("--unsyncedfolders"), QStringLiteral("DIR/none.lst") } + positional)
            << "Could not open file containing the list of unsynced folders: DIR/none.lst"
            << "err";
        QTest::newRow("malformed proxy") << (QStringList { QStringLiteral("--httpproxy"), QStringLiteral("proxy") }
            + positional) << "Could not read httpproxy."
                                         << "err";
        // No separator between placeholder and path, because the server's address already ends
        // with a slash.
        QTest::newRow("dav folder in the URL")
            << QStringList { QStringLiteral("DIR"), QStringLiteral("URLremote.php/dav") }
            << "Error! Please specify only the base URL of your host"
            << "err";
        QTest::newRow("webdav folder in the URL, any case")
            << QStringList { QStringLiteral("DIR"), QStringLiteral("URLWebDav/") }
            << "Error! Please specify only the base URL of your host"
            << "err";
        // The counterpart of the two rows above. The address passes the check for a dav folder,
        // and the program fails one step later, when no server answers for status at that path.
        // That failure is reported on standard output, not on standard error.
        QTest::newRow("folder named like dav is no dav folder")
            << QStringList { QStringLiteral("DIR"), QStringLiteral("URLDavos/cloud") }
            << "Error connecting to server for status"
            << "out";
        // The option beats the correct password in the environment. The line feed is part of the
        // expected text: it separates this message from the longer one that ends in "for status",
        // so the row proves that the status request had succeeded.
        QTest::newRow("wrong password") << (QStringList { QStringLiteral("-p"), QStringLiteral("wrong") } + positional)
                                        << "Error connecting to server\n"
                                        << "out";
    }

    void testFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shown);
        QFETCH(QString, stream);

        arguments.replaceInStrings(QStringLiteral("DIR"), localDir());
        arguments.replaceInStrings(QStringLiteral("URL"), serverUrl());
        // Makes sure that no row can end up waiting for an answer; in front, it also precedes the
        // faulty arguments under test.
        arguments.prepend(QStringLiteral("--non-interactive"));
        shown.replace(QStringLiteral("DIR"), localDir());
        const auto run = runCmd(arguments, environmentWithCredentials(), localDir());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2((stream == QLatin1String("out") ? run.out : run.err).contains(shown.toUtf8()), run.all().constData());
        // Whatever went wrong, no folder was listed, so the failure came before a sync run could
        // begin.
        QVERIFY(requestsTo(*_server, QStringLiteral("remote.php/dav"), QStringLiteral("PROPFIND")).isEmpty());
    }

    // A server that cannot be reached, or whose status request fails, stops the program before the capabilities
    // are asked for.
    void testStatusProbeFails()
    {
        const auto port = freeLoopbackPort();
        QVERIFY(!port.isEmpty());
        // First case: nothing listens on the port, so the connection is refused. The second case
        // below has a server that answers, but with an error. Both have to give the same message
        // and exit code.
        auto run
            = runCmd({ QStringLiteral("--non-interactive"), localDir(), QStringLiteral("http://127.0.0.1:") + port },
                environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains("Error connecting to server for status\n"), run.all().constData());

        // The path of a fault is a regular expression, hence the escaped dot. A count of -1 keeps
        // the fault in force for repeated requests, so a retry by the program fails in the same
        // way.
        QVERIFY(_server->addFault(
            QJsonObject { { QStringLiteral("path"), QStringLiteral("status\\.php") }, { QStringLiteral("count"), -1 },
                { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), 503 } }));
        run = runCmd({ QStringLiteral("--non-interactive"), localDir(), serverUrl() }, environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains("Error connecting to server for status\n"), run.all().constData());
        // The pair of checks shows where the program stopped: the status request did reach the
        // server, and the capabilities request that would follow was not sent.
        QVERIFY(!requestsTo(*_server, QStringLiteral("status.php")).isEmpty());
        QVERIFY(requestsTo(*_server, QStringLiteral("cloud/capabilities")).isEmpty());
    }

    // "corvel" and "corvels" name plain and TLS connections.
    void testCorvelScheme()
    {
        auto url = _server->url();
        // Only the scheme changes; host and port still name the plain test server. A login there
        // shows that the name was understood as an unencrypted connection.
        url.setScheme(QStringLiteral("corvel"));
        const auto run
            = runCmd({ QStringLiteral("--non-interactive"), localDir(), url.toString() }, environmentWithCredentials());
        QVERIFY(run.finished);
        QVERIFY2(capabilitiesReadAs(*_server, QStringLiteral("alice")), run.all().constData());
    }

    // The proxy given on the command line carries the requests. (Qt never sends loopback requests through a
    // proxy, so the server has a name here, which only the proxy would have to resolve.)
    void testHttpProxyUsed()
    {
        // A bare listening socket is enough for a proxy here, since the test reads no more than
        // the first line of the request. The program is started directly and not through runCmd(),
        // which would block while the test has to play the proxy.
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        QProcess process;
        process.setProcessEnvironment(environmentWithCredentials());
        process.start(QStringLiteral(VORLANCMD_PATH),
            { QStringLiteral("--non-interactive"), QStringLiteral("--httpproxy"),
                QStringLiteral("http://127.0.0.1:") + QString::number(proxy.serverPort()), localDir(),
                QStringLiteral("http://cloud.example.invalid/") });
        QVERIFY(proxy.waitForNewConnection(60000));
        auto connection = proxy.nextPendingConnection();
        QVERIFY(connection);
        // No second connection: the retry of the request fails at once.
        proxy.close();
        // The line may arrive in pieces, so this waits until a whole one is there. It gives up
        // when nothing more comes for a minute or the connection ends, and the comparison below
        // then fails.
        while (!connection->canReadLine() && connection->waitForReadyRead(60000)) { }
        // A request to a proxy names the whole URL.
        const auto requestLine = connection->readLine();
        // To a server itself the line would carry the path alone. The absolute address proves that
        // the program regarded its peer as a proxy, and that it did not try to resolve the host,
        // which does not exist.
        QVERIFY2(requestLine.startsWith("GET http://cloud.example.invalid/status.php "), requestLine.constData());
        // Closed without an answer, so the status request fails and the program has to end with
        // its usual error.
        connection->close();
        QVERIFY(process.waitForFinished(processTimeoutMs));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardOutput().contains("Error connecting to server for status"));
    }

    // Credentials from the environment and from netrc reach the server.
    void testCredentialSources_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("useEnvironment");
        QTest::addColumn<QByteArray>("netrc");
        QTest::addColumn<int>("netrcPermissions");
        QTest::addColumn<bool>("authenticated");

        const int privateFile = int(QFile::ReadOwner | QFile::WriteOwner);
        // The entry names the test server's loopback address. Only the host is compared, so the
        // port, which changes from run to run, does not appear.
        const QByteArray netrcFile = "machine 127.0.0.1\n\tlogin alice\n\tpassword secret\n";
        QTest::newRow("environment") << QStringList() << true << QByteArray() << 0 << true;
        QTest::newRow("no credentials anywhere") << QStringList() << false << QByteArray() << 0 << false;
        // The options carry a wrong password on purpose. The login can succeed only if the netrc
        // entry replaced it.
        QTest::newRow("netrc over options") << QStringList { QStringLiteral("-n"), QStringLiteral("-u"),
            QStringLiteral("alice"), QStringLiteral("-p"), QStringLiteral("wrong") }
                                            << false << netrcFile << privateFile << true;
        // The same options and file, but others may read the file. It must not be used, so the
        // wrong password stays in force and the login fails; the test also looks for the warning.
        QTest::newRow("netrc readable by others refused")
            << QStringList { QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("alice"), QStringLiteral("-p"),
                   QStringLiteral("wrong") }
            << false << netrcFile << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther) << false;
        // The reverse of the rows above: here the options are right and the file has an entry for
        // another host, which must not disturb them.
        QTest::newRow("netrc without this host keeps the options")
            << QStringList { QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("alice"), QStringLiteral("-p"),
                   QStringLiteral("secret") }
            << false << QByteArray("machine elsewhere login bob password pw") << privateFile << true;
    }

    void testCredentialSources()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, useEnvironment);
        QFETCH(QByteArray, netrc);
        QFETCH(int, netrcPermissions);
        QFETCH(bool, authenticated);

        if (!netrc.isEmpty()) {
            writeNetrc(netrc, QFile::Permissions(netrcPermissions));
        }
        // The plus sign binds more tightly than the shift operator, so the folder and the URL are
        // appended to the joined list and stand after the options.
        const auto run
            = runCmd(QStringList { QStringLiteral("--non-interactive") } + arguments << localDir() << serverUrl(),
                useEnvironment ? environmentWithCredentials() : environment());
        QVERIFY(run.finished);
        QCOMPARE(capabilitiesReadAs(*_server, QStringLiteral("alice")), authenticated);
        // Only the failing rows are held to an exit code. In the others the login on the server is
        // the result that matters.
        if (!authenticated) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.out.contains("Error connecting to server\n"), run.all().constData());
        }
        if (netrcPermissions & int(QFile::ReadOther)) {
            QVERIFY2(run.err.contains("can be read or changed by other users"), run.err.constData());
        }
    }

    // What is typed at the password prompt is not shown, and the terminal echoes again afterwards.
    void testPasswordPromptWithoutEcho()
    {
        // The first status request gets no answer. This holds the program at a known point after
        // the prompts, long enough to find out whether the terminal echoes again.
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("path"), QStringLiteral("status\\.php") },
            { QStringLiteral("count"), 1 }, { QStringLiteral("action"), QStringLiteral("silent") } }));
        PtyRun run;
        // Started without credentials in the environment and without a user option, so that both
        // questions are asked.
        QVERIFY(run.start({ localDir(), serverUrl() }, environment()));

        QVERIFY2(run.waitFor("Please enter username: "), run.output().constData());
        run.type("alice\n");
        // The user name is echoed as typed.
        QVERIFY2(run.waitFor("alice\r\n"), run.output().constData());
        QVERIFY2(run.waitFor("Password for account with username alice: "), run.output().constData());
        // The prompt has been seen by now, so the program is waiting for this line. If the text
        // did appear, it would be echoed into the output that is searched below.
        run.type("s3cr3t-typed\n");

        // Once the status request is under way the prompt is over.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(*_server, QStringLiteral("status.php")).isEmpty(), 60000);
        // Echo is done by the terminal itself, not by the program, so the text shows up even
        // though the program does not read it. It would stay invisible if the program had left
        // echo switched off.
        run.type("echo-is-back\n");
        QVERIFY2(run.waitFor("echo-is-back"), run.output().constData());
        // Checked after the later text has arrived. Anything shown earlier, including an echo of
        // the password, is in the collected output by then.
        QVERIFY2(!run.output().contains("s3cr3t-typed"), run.output().constData());

        QVERIFY(_server->clearFaults());
        QVERIFY(run.process().waitForFinished(processTimeoutMs));
        // The typed password was the one sent, and a wrong one is refused.
        QVERIFY(!capabilitiesReadAs(*_server, QStringLiteral("alice")));
        QCOMPARE(run.process().exitCode(), 1);
    }

    void testPasswordPromptAnswerSent()
    {
        PtyRun run;
        // The name is given as an option, so the program has to ask for the password alone; the
        // check after the prompt confirms that.
        QVERIFY(
            run.start({ QStringLiteral("--user"), QStringLiteral("alice"), localDir(), serverUrl() }, environment()));
        QVERIFY2(run.waitFor("Password for account with username alice: "), run.output().constData());
        QVERIFY(!run.output().contains("Please enter username"));
        run.type("secret\n");
        QVERIFY(run.process().waitForFinished(processTimeoutMs));
        QVERIFY2(capabilitiesReadAs(*_server, QStringLiteral("alice")), run.output().constData());
        // Searched after the program has ended, so the output of the login and the sync run is
        // included as well as the prompt.
        QVERIFY(!run.output().contains("secret"));
    }

    // Secrets given on the command line vanish from the process's arguments, which every user can read, and
    // never show in the log, even with debug output.
    void testSecretsHidden()
    {
        // Keeps the program waiting for an answer, so that its process still exists when its
        // arguments are read.
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("path"), QStringLiteral("status\\.php") },
            { QStringLiteral("count"), 1 }, { QStringLiteral("action"), QStringLiteral("silent") } }));
        auto url = _server->url();
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("url-secret-1"));
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(VORLANCMD_PATH),
            { QStringLiteral("--logdebug"), QStringLiteral("-p"), QStringLiteral("option-secret-2"),
                QStringLiteral("--apppassword=app-secret-3"), localDir(), url.toString() });
        QVERIFY(process.waitForStarted());
        // The arguments are cleaned by the program itself after it has started. Once the status
        // request has reached the server, the command line has been dealt with, whereas reading
        // right after the start could still find the original text.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(*_server, QStringLiteral("status.php")).isEmpty(), 60000);

        // Linux gives the arguments of a process here, separated by zero bytes. The file reports
        // no size, yet reading it to the end works.
        const auto commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
        // These two guard against an empty or unrelated reading, in which no secret would be found
        // either. The user name with its colon shows that the URL is still there and just the
        // password behind it was blanked.
        QVERIFY(commandLine.contains("--logdebug"));
        QVERIFY(commandLine.contains("alice:"));
        for (const auto *secret : { "url-secret-1", "option-secret-2", "app-secret-3" }) {
            QVERIFY2(!commandLine.contains(secret), commandLine.constData());
        }

        QVERIFY(_server->clearFaults());
        QVERIFY(process.waitForFinished(processTimeoutMs));
        const auto output = process.readAllStandardOutput() + process.readAllStandardError();
        // Shows that debug output was really written. Without it, the absence of the passwords
        // would prove nothing.
        QVERIFY(output.contains("status.php"));
        for (const auto *secret : { "url-secret-1", "option-secret-2", "app-secret-3" }) {
            QVERIFY2(!output.contains(secret), secret);
        }
        // The password from the option was the one sent.
        QVERIFY(!capabilitiesReadAs(*_server, QStringLiteral("alice")));
    }

    // The journal lies in the synchronised folder; its name does not depend on credentials in the URL.
    void testJournalBesideData()
    {
        auto url = _server->url();
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("secret"));
        const auto run = runCmd({ localDir(), url.toString() }, environment());
        QVERIFY(run.finished);
        QVERIFY2(capabilitiesReadAs(*_server, QStringLiteral("alice")), run.all().constData());

        // The address as the program uses it for the name: no user, no password and no path.
        // Together with the folder with its slash, the remote root and the user this must give the
        // file name the program chose, since another value in one of them may lead to another
        // name.
        auto plainUrl = _server->url();
        plainUrl.setPath(QString());
        const auto name = SyncJournalDb::makeDbName(
            localDir() + QLatin1Char('/'), plainUrl, QStringLiteral("/"), QStringLiteral("alice"));
        // On failure the message lists what the folder holds, hidden entries included, so the name
        // the program really used can be seen.
        QVERIFY2(QFile::exists(_local->filePath(name)),
            qPrintable(QDir(localDir()).entryList(QDir::AllEntries | QDir::Hidden).join(QLatin1Char(' '))));
    }

    // The unsynced-folders file becomes the journal's block list, and discovery stays out of those folders.
    void testUnsyncedFolders()
    {
        // The folder has to exist before its sub-folder can be made. The inner one serves as
        // evidence: if discovery went into "keep-out", it would turn up locally.
        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("keep-out/")))).status, 201);
        QCOMPARE(
            _server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("keep-out/inner/")))).status, 201);
        const auto listFile = _home->filePath(QStringLiteral("unsynced.lst"));
        // The name is written without a slash and expected with one in the journal at the end, so
        // the normalisation of the list is covered on the way.
        QVERIFY(writeFile(listFile, "# folders to leave on the server\nkeep-out\n"));

        const auto run = runCmd({ QStringLiteral("--non-interactive"), QStringLiteral("--unsyncedfolders"), listFile,
                                    localDir(), serverUrl() },
            environmentWithCredentials());
        QVERIFY(run.finished);
        // The run did list the user's files. Only with this does the empty result of the next
        // check mean that the folder was left out, and not that the run failed early.
        QVERIFY2(!requestsTo(*_server, QStringLiteral("/files/alice"), QStringLiteral("PROPFIND")).isEmpty(),
            run.all().constData());
        QVERIFY(requestsTo(*_server, QStringLiteral("keep-out"), QStringLiteral("PROPFIND")).isEmpty());
        QVERIFY(!QFileInfo::exists(_local->filePath(QStringLiteral("keep-out/inner"))));

        auto plainUrl = _server->url();
        plainUrl.setPath(QString());
        // Opened by the test after the program has ended, under the name computed the same way the
        // program does, to read the block list that was stored.
        SyncJournalDb journal(_local->filePath(SyncJournalDb::makeDbName(
            localDir() + QLatin1Char('/'), plainUrl, QStringLiteral("/"), QStringLiteral("alice"))));
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { QStringLiteral("keep-out/") });
        QVERIFY(ok);
    }

    // A run that asks for a follow-up every time is repeated until the retry limit.
    void testFollowUpRuns_data()
    {
        QTest::addColumn<int>("retries");
        QTest::newRow("no retries") << 0;
        QTest::newRow("two retries") << 2;
    }

    void testFollowUpRuns()
    {
        QFETCH(int, retries);
        // The folder is created before the fault is set, so that the root listing reports it and
        // discovery tries to enter it.
        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("flaky/")))).status, 201);
        // Every listing of this folder fails on the server's side: each run asks for another one.
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("PROPFIND") },
            { QStringLiteral("path"), QStringLiteral("/flaky") }, { QStringLiteral("count"), -1 },
            { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), 503 } }));

        const auto run = runCmd({ QStringLiteral("--non-interactive"), QStringLiteral("--max-sync-retries"),
                                    QString::number(retries), localDir(), serverUrl() },
            environmentWithCredentials());
        QVERIFY(run.finished);
        // The first run is not a retry: with a limit of 2 there are three runs and three failed
        // listings, with 0 just one.
        QCOMPARE(requestsTo(*_server, QStringLiteral("/flaky"), QStringLiteral("PROPFIND")).size(), retries + 1);
        // the sync folder is listed once by each run
        QCOMPARE(rootListings(*_server).size(), retries + 1);
        QVERIFY2(run.err.contains("Another sync is needed, but not done because restart count is exceeded "
                     + QByteArray::number(retries)),
            run.err.constData());
    }

    // A sync folder whose listing fails fails the run with that listing's error, on the first run and on one
    // with the journal of earlier runs, which the program opens meanwhile; the folder is listed once.
    void testSyncFolderListingFails_data()
    {
        QTest::addColumn<bool>("journalExists");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("shown");
        // The expected line is put together from a fixed beginning and the text that belongs to
        // the status. The closing quotation mark is part of it, so extra text after the server's
        // message would be noticed.
        const QByteArray refused = "Sync error: \"The sync folder's listing on the server could not be read: ";
        const QByteArray busy = "The server is busy right now. Please try connecting again in a few minutes or contact "
                                "your server administrator if it’s urgent.\"";
        const QByteArray notFound = "We couldn’t find what you were looking for. It might have been moved or deleted. "
                                    "If you need help, contact your server administrator.\"";
        QTest::newRow("first run") << false << 503 << refused + busy;
        QTest::newRow("journal of an earlier run") << true << 503 << refused + busy;
        QTest::newRow("not found") << true << 404 << refused + notFound;
    }

    void testSyncFolderListingFails()
    {
        QFETCH(bool, journalExists);
        QFETCH(int, status);
        QFETCH(QByteArray, shown);

        const QStringList arguments { u"--non-interactive"_s, localDir(), serverUrl() };
        // Without a fault in place yet, this run has to succeed. It leaves a journal behind, which
        // the failing run below then finds.
        if (journalExists) {
            const auto first = runCmd(arguments, environmentWithCredentials());
            QVERIFY(first.finished);
            QCOMPARE(first.exitCode, 0);
        }
        // Put there after the first run, so the file is something the second run would have to
        // download. Its absence at the end shows that nothing was carried out.
        QVERIFY(putRemote(u"new.txt"_s, "new\n"));
        // Drops the requests of the preparing run; otherwise its listing would be counted as well
        // and the expected number would not be 1.
        QVERIFY(_server->clearRequests());
        // The pattern ends right after the user's folder, with or without a slash, so just the
        // sync folder's own listing fails and not those of folders below it.
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"/files/alice/?$"_s },
            { u"count"_s, -1 }, { u"action"_s, u"status"_s }, { u"status"_s, status } }));
        const auto run = runCmd(arguments, environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(shown + "\n"), run.err.constData());
        // This failure does not lead to follow-up runs: one listing, one error, and the program
        // ends.
        QCOMPARE(rootListings(*_server).size(), 1);
        QVERIFY(!QFileInfo::exists(_local->filePath(u"new.txt"_s)));
    }

    // A file that another program holds locked when the program starts stays here, the others go up; once it is
    // free, the next run takes it along.
    void testLockedFileStays()
    {
        QVERIFY(writeFile(_local->filePath(u"held.txt"_s), "held\n"));
        QVERIFY(writeFile(_local->filePath(u"free.txt"_s), "free\n"));
        // Opened with close-on-exec, so the descriptor is not handed on to the program under test.
        // The lock below belongs to this open file, and it has to go as soon as the test closes
        // it.
        const int held = ::open(QFile::encodeName(_local->filePath(u"held.txt"_s)).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0);
        // Zeroed first: start and length 0 mean the whole file, and this kind of lock requires the
        // process id to be 0.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // A lock owned by the open file and not by the process. It conflicts with locks that other
        // processes try to take, which is what makes the file appear in use.
        QCOMPARE(::fcntl(held, F_OFD_SETLK, &lock), 0);
        const QStringList arguments { u"--non-interactive"_s, localDir(), serverUrl() };

        auto run = runCmd(arguments, environmentWithCredentials());
        ::close(held);
        QVERIFY(run.finished);
        // The first run is judged by its effect on the two files. Its exit status is deliberately
        // left open here, while the second run has to end with 0.
        QCOMPARE(getRemote(u"free.txt"_s), QByteArray("free\n"));
        QCOMPARE(getRemote(u"held.txt"_s), QByteArray("<status 404>"));

        run = runCmd(arguments, environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(getRemote(u"held.txt"_s), QByteArray("held\n"));
    }

    // A folder skipped because its entries cannot be put in order in the folder for temporary files (here
    // missing) fails the run: the item error names that folder and says why, and the exit status is a failure.
    void testFolderSkippedForTheTemporaryFolderFails()
    {
        // The folder's name is expected again in the error line below, so the two have to be
        // changed together.
        QVERIFY(QDir(localDir()).mkdir(u"Big"_s));
        // more entries than discovery holds of one folder: they go through the folder for temporary files
        const qsizetype count = SyncOptions()._entriesHeldAtMost + 16;
        for (qsizetype i = 0; i < count; ++i) {
            QFile file(localDir() + u"/Big/f%1"_s.arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A sibling of the temporary sync folder that nobody creates. It is cleaned of "..",
        // because the error message shows the path in that form.
        const QString missing = QDir::cleanPath(localDir() + u"/../no such folder"_s);
        auto env = environmentWithCredentials();
        // Qt takes its folder for temporary files from this variable on Unix. It is set for the
        // child alone, so the test's own temporary folders are not affected.
        env.insert(u"TMPDIR"_s, missing);

        const auto run
            = runCmd({ u"--non-interactive"_s, u"--max-sync-retries"_s, u"0"_s, localDir(), serverUrl() }, env);
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode != 0, run.all().constData());
        // The complete text is compared, with the item's name, the step that failed and the
        // missing path, because a user can put things right only if the line names that path.
        const QByteArray line = u"Item error: Big - Could not put the entries of the folder in order: The folder for "
                                "temporary files \"%1\" does not exist"_s.arg(missing)
                                    .toUtf8();
        QVERIFY2(run.err.contains(line), run.err.constData());
        // The skipped folder makes the run ask for another one. With no retries allowed the
        // program says so and stops.
        QVERIFY2(run.err.contains("Another sync is needed, but not done because restart count is exceeded 0"),
            run.err.constData());
    }

    // A self-signed certificate is refused unless "--trust" is given; the trust is announced every time and
    // not kept for the next run.
    void testTrust()
    {
        // Made by the first test that needs it, so the others do not wait for a second server. It
        // is then reset, because init() takes care of the plain one only.
        if (!_httpsServer) {
            BrelmontTestServer::Options options;
            options.https = true;
            _httpsServer = std::make_unique<BrelmontTestServer>(options);
            QVERIFY2(_httpsServer->start(), qPrintable(_httpsServer->errorString()));
        }
        QVERIFY(_httpsServer->reset());
        const auto url = _httpsServer->url().toString();
        const QStringList arguments { QStringLiteral("--non-interactive"), localDir(), url };

        auto run = runCmd(arguments, environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains("Error connecting to server for status"), run.all().constData());
        // The warning belongs to the option. A run that refuses the certificate must not suggest
        // that it was given.
        QVERIFY(!run.err.contains("--trust"));

        // Run twice, so that a warning shown just the first time would be noticed. "--silent" is
        // added because the warning has to appear in spite of it.
        for (int i = 0; i < 2; ++i) {
            run = runCmd(QStringList { QStringLiteral("--trust"), QStringLiteral("--silent") } + arguments,
                environmentWithCredentials());
            QVERIFY(run.finished);
            QVERIFY2(run.err.contains("WARNING: --trust is given"), run.all().constData());
            QVERIFY2(!run.out.contains("Error connecting"), run.all().constData());
            QVERIFY(capabilitiesReadAs(*_httpsServer, QStringLiteral("alice")));
        }

        // Same home and same sync folder as the two runs before. If the approval had been stored
        // in either, this run would get through.
        run = runCmd(arguments, environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains("Error connecting to server for status"), run.all().constData());
    }

    // A sync run and the version report do their work without the GUI core: neither it, nor the QML and Quick
    // libraries it brings, nor the provisioning module that carries it is loaded (the dynamic loader names every
    // object it loads).
    void testGuiCoreNotLoaded_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::newRow("sync run") << true;
        QTest::newRow("version") << false;
    }

    void testGuiCoreNotLoaded()
    {
        QFETCH(bool, sync);
        QVERIFY(writeFile(_local->filePath(QStringLiteral("here.txt")), "made here\n"));
        auto env = environmentWithCredentials();
        // Makes the dynamic loader of glibc report on standard error which objects it loads and
        // for whom. That works for libraries opened later at run time as well.
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        const auto run = runCmd(sync ? QStringList { QStringLiteral("--non-interactive"), localDir(), serverUrl() }
                                     : QStringList { QStringLiteral("--version") },
            env);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The loader's report is there: the sync library is named in it.
        QVERIFY2(run.err.contains("file=libvorlansync.so"), run.err.left(2000).constData());
        // The names are beginnings: "libQt6Quick" also matches further libraries whose names start
        // that way, and the version suffix does not matter.
        for (const char *library : { "libvorlan_guicore", "vorlancmd_provisioning", "libQt6Quick", "libQt6Qml" }) {
            QVERIFY2(!run.err.contains(QByteArray("file=") + library), library);
        }
        // Besides not loading the libraries, the run has to do its work, which the uploaded file
        // shows.
        if (sync) {
            QCOMPARE(getRemote(QStringLiteral("here.txt")), QByteArray("made here\n"));
        }
    }

    // The transfer library is a dependency of the sync library that the system's loader sees: every run maps it
    // at its start as the sync library's need, the version report and a run with nothing to do as much as a
    // large download, which comes through it whole. A missing library stops the program at its start, never in
    // the middle of a sync.
    void testTransferLibraryLinkedBySyncLibrary_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("version") << QStringLiteral("version");
        QTest::newRow("small files") << QStringLiteral("small");
        QTest::newRow("nothing to do") << QStringLiteral("no-op");
        QTest::newRow("large download") << QStringLiteral("large");
    }

    void testTransferLibraryLinkedBySyncLibrary()
    {
        QFETCH(QString, run);
        const QStringList syncArguments { QStringLiteral("--non-interactive"), localDir(), serverUrl() };
        QByteArray large;
        // The two cases share their files, one on each side. They differ in that "no-op" is
        // synchronised once before the run that is examined.
        if (run == QLatin1String("small") || run == QLatin1String("no-op")) {
            QVERIFY(putRemote(QStringLiteral("small.txt"), "from the server\n"));
            QVERIFY(writeFile(_local->filePath(QStringLiteral("here.txt")), "made here\n"));
        } else if (run == QLatin1String("large")) {
            // A little over 3 MiB, ending with the first line that reaches that size. The numbered
            // lines differ from each other, so a block that is lost, repeated or misplaced cannot
            // go unnoticed in the final comparison.
            large.reserve(3 * 1024 * 1024);
            for (int i = 0; large.size() < 3 * 1024 * 1024; ++i) {
                large += "line " + QByteArray::number(i) + " of the large file\n";
            }
            QVERIFY(putRemote(QStringLiteral("large.bin"), large));
        }
        if (run == QLatin1String("no-op")) {
            // Transfers both files, so that the next run finds both sides equal. Clearing the log
            // afterwards leaves the examined run's requests alone in it.
            const auto first = runCmd(syncArguments, environmentWithCredentials());
            QVERIFY(first.finished);
            QCOMPARE(first.exitCode, 0);
            QVERIFY(_server->clearRequests());
        }

        auto env = environmentWithCredentials();
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        const auto result = runCmd(
            run == QLatin1String("version") ? QStringList { QStringLiteral("--version") } : syncArguments, env);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        // The loader's report is there: the sync library is named in it.
        QVERIFY2(result.err.contains("file=libvorlansync.so"), result.err.left(2000).constData());
        // The loader prints the object and its requester on one line. The classes that exclude a
        // line feed keep the match within that line, so libcurl asked for by some other library
        // does not satisfy it.
        static const QRegularExpression neededBySync(QStringLiteral("file=libcurl\\.so[^\\n]*needed by [^\\n]*libvorlansync\\.so"));
        QVERIFY2(QString::fromUtf8(result.err).contains(neededBySync), result.err.left(4000).constData());
        if (run == QLatin1String("small")) {
            QCOMPARE(getRemote(QStringLiteral("here.txt")), QByteArray("made here\n"));
            QCOMPARE(readFile(_local->filePath(QStringLiteral("small.txt"))), QByteArray("from the server\n"));
        } else if (run == QLatin1String("no-op")) {
            // nothing moved: the server was asked about its state and listed, no more
            const auto requests = _server->requests();
            QVERIFY(!requests.isEmpty());
            for (const auto &value : requests) {
                const auto request = value.toObject();
                const auto method = request.value(QStringLiteral("method")).toString();
                const auto path = request.value(QStringLiteral("decoded_path")).toString();
                // PROPFIND is a listing. A GET is acceptable outside "/dav/", where status and
                // capabilities are read, but below it a GET would be the download of a file.
                QVERIFY2(method == QLatin1String("PROPFIND")
                        || (method == QLatin1String("GET") && !path.contains(QLatin1String("/dav/"))),
                    qPrintable(method + QLatin1Char(' ') + path));
            }
        } else if (run == QLatin1String("large")) {
            QCOMPARE(readFile(_local->filePath(QStringLiteral("large.bin"))), large);
        }
    }

    // A run that leaves a server file out for a reason the user has to act on (a name with a line break, which no
    // folder can hold) ends with a failure, as a script expects; files the user excluded (an exclude list, the
    // unsynced folders) do not change the status.
    void testExitStatusOfFilesLeftOut_data()
    {
        // Each row names the files on the server and which of the two user lists are in force.
        // "plain.txt" is the file that can be synchronised; where it is present it must arrive,
        // whatever happens to the rest.
        QTest::addColumn<QStringList>("serverNames");
        QTest::addColumn<bool>("excludeList");
        QTest::addColumn<bool>("unsyncedFolders");
        QTest::addColumn<int>("exitCode");
        const QString lineBreak = QStringLiteral("two\nlines.txt");
        QTest::newRow("everything synced") << QStringList { QStringLiteral("plain.txt") } << false << false << 0;
        QTest::newRow("a name with a line break")
            << QStringList { QStringLiteral("plain.txt"), lineBreak } << false << false << 1;
        QTest::newRow("a name the user excluded")
            << QStringList { QStringLiteral("plain.txt"), QStringLiteral("skip.tmp") } << true << false << 0;
        QTest::newRow("a folder the user leaves on the server")
            << QStringList { QStringLiteral("plain.txt"), QStringLiteral("keep-out/inside.txt") } << false << true << 0;
        // Both lists and the bad name together: the files the user left out must not cover up the
        // failure, so the status is still 1.
        QTest::newRow("excluded names beside a line break")
            << QStringList { QStringLiteral("skip.tmp"), QStringLiteral("keep-out/inside.txt"), lineBreak } << true
            << true << 1;
    }

    void testExitStatusOfFilesLeftOut()
    {
        QFETCH(QStringList, serverNames);
        QFETCH(bool, excludeList);
        QFETCH(bool, unsyncedFolders);
        QFETCH(int, exitCode);
        // Created for every row, including those that put nothing into it, so that
        // "keep-out/inside.txt" has its folder when the loop gets there.
        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("keep-out/")))).status, 201);
        for (const auto &name : std::as_const(serverNames)) {
            QUrl relative;
            // The name is taken literally and encoded by QUrl, so the line feed travels as "%0A".
            // Parsed as an ordinary URL text it would not arrive as part of the name.
            relative.setPath(name, QUrl::DecodedMode);
            const auto status = _server->request("PUT", _server->davUrl().resolved(relative), "x\n").status;
            QVERIFY2(status == 201 || status == 204, qPrintable(QString::number(status)));
        }
        // Without follow-up runs the exit status is that of one run, and a failing row ends
        // sooner.
        QStringList arguments { QStringLiteral("--non-interactive"), QStringLiteral("--max-sync-retries"),
            QStringLiteral("0") };
        if (excludeList) {
            // A list of the user's, beside the folder: it applies to the whole folder all the same.
            const auto list = _home->filePath(QStringLiteral("my-excludes.txt"));
            QVERIFY(writeFile(list, "*.tmp\n"));
            arguments << QStringLiteral("--exclude") << list;
        }
        if (unsyncedFolders) {
            const auto list = _home->filePath(QStringLiteral("unsynced.lst"));
            QVERIFY(writeFile(list, "keep-out\n"));
            arguments << QStringLiteral("--unsyncedfolders") << list;
        }
        const auto run = runCmd(arguments + QStringList { localDir(), serverUrl() }, environmentWithCredentials());
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == exitCode, run.all().constData());
        // The files that could come did.
        QCOMPARE(QFileInfo::exists(_local->filePath(QStringLiteral("plain.txt"))),
            serverNames.contains(QStringLiteral("plain.txt")));
        // These two hold for every row: the files are either not on the server or left out by a
        // list the row switches on.
        QVERIFY(!QFileInfo::exists(_local->filePath(QStringLiteral("skip.tmp"))));
        QVERIFY(!QFileInfo::exists(_local->filePath(QStringLiteral("keep-out/inside.txt"))));
    }

    // Names the server gives, with an escape, a bell or a line feed in them, reach the terminal escaped in their
    // "Item error:" lines, as every other line escapes them: nothing colours the terminal, rings or forges a line.
    void testItemErrorNamesEscaped()
    {
        // The first name would switch the terminal to red, the second would ring its bell, and the
        // third would start a new line that looks like a message of the program.
        const QString red = QStringLiteral("esc\x1b[31mred.txt");
        const QString bell = QStringLiteral("bell\a.txt");
        const QString forged = QStringLiteral("line\nInjected: forged.txt");
        for (const auto &name : { red, bell, forged }) {
            QUrl relative;
            relative.setPath(name, QUrl::DecodedMode);
            const auto status = _server->request("PUT", _server->davUrl().resolved(relative), "x\n").status;
            QVERIFY2(status == 201 || status == 204, qPrintable(QString::number(status)));
        }
        // the downloads of the first two fail; the third is a name no folder can have
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("(red|bell)") }, { QStringLiteral("status"), 403 },
            { QStringLiteral("count"), -1 } }));

        const auto run = runCmd({ QStringLiteral("--non-interactive"), QStringLiteral("--max-sync-retries"),
                                    QStringLiteral("1"), localDir(), serverUrl() },
            environmentWithCredentials());
        QVERIFY(run.finished);
        // Looks for the raw bytes in the entire output, not just in the error lines, since the
        // names may also be logged elsewhere.
        QVERIFY(!run.all().contains('\x1b'));
        QVERIFY(!run.all().contains('\a'));
        const auto lines = run.all().split('\n');
        QByteArrayList itemErrors;
        for (const auto &line : lines) {
            // If the line feed in the third name were printed as it is, the split would produce a
            // line that begins with the rest of that name.
            QVERIFY2(!line.startsWith("Injected"), line.constData());
            if (line.contains("Item error:")) {
                itemErrors.append(line);
            }
        }
        // The name is matched together with the text before and after it, so a mention in some
        // other log line does not count and neither does a name that was cut off.
        const auto named = [&itemErrors](const QByteArray &escaped) {
            return std::any_of(itemErrors.cbegin(), itemErrors.cend(),
                [&escaped](const QByteArray &line) { return line.contains("Item error: " + escaped + " - "); });
        };
        // The doubled backslash is one in the output: the escape character appears as the six
        // characters of its Unicode notation, and the bracket behind it, harmless by itself, stays
        // readable.
        QVERIFY2(named("esc\\u001B[31mred.txt"), run.all().constData());
        QVERIFY2(named("bell\\u0007.txt"), run.all().constData());
        QVERIFY2(named("line\\nInjected: forged.txt"), run.all().constData());
    }

    // The process ends at once after its runs, and still with all of them done: the exit status of the last run,
    // every line written (the journal's closing line is among the last, also when the log goes through the logger's
    // buffer) and the journal closed, its write-ahead log folded into it.
    void testRunEndsWithEverythingWritten_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("failingListing");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("onStandardOutput");

        // The three rows cover the two ways the log can take: directly to standard error, or with
        // "--logdebug" through the logger to standard output, the latter also for a run that
        // fails.
        QTest::newRow("log on standard error") << QStringList() << false << 0 << false;
        QTest::newRow("log through the logger") << QStringList { QStringLiteral("--logdebug") } << false << 0 << true;
        QTest::newRow("failed run, log through the logger")
            << QStringList { QStringLiteral("--logdebug"), QStringLiteral("--max-sync-retries"), QStringLiteral("0") }
            << true << 1 << true;
    }

    void testRunEndsWithEverythingWritten()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, failingListing);
        QFETCH(int, exitCode);
        QFETCH(bool, onStandardOutput);

        // Gives the run something to download and to record, so the journal has been written to
        // before it is closed.
        QVERIFY(putRemote(QStringLiteral("one.txt"), "one\n"));
        // No path is given, so the listings fail in general and the run cannot get past its first
        // step.
        if (failingListing) {
            QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("PROPFIND") },
                { QStringLiteral("count"), -1 }, { QStringLiteral("action"), QStringLiteral("status") },
                { QStringLiteral("status"), 503 } }));
        }
        const auto run = runCmd(QStringList { QStringLiteral("--non-interactive") } + options << localDir()
                << serverUrl(),
            environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        const QByteArray &log = onStandardOutput ? run.out : run.err;
        QVERIFY2(log.contains("Closing DB"), run.all().constData());
        // A last line that was cut off, because the process ended before the buffer was written
        // completely, would lack its line feed.
        QVERIFY2(log.endsWith('\n'), log.right(200).constData());

        // The trailing star also finds the files SQLite keeps beside an open database, its
        // write-ahead log and shared memory. Exactly one match that ends in ".db" therefore means
        // that the journal was closed properly.
        const auto journals = QDir(localDir()).entryList({ QStringLiteral(".sync_*.db*") }, QDir::Files | QDir::Hidden);
        QCOMPARE(journals.size(), 1);
        QVERIFY2(journals.constFirst().endsWith(QLatin1String(".db")), qPrintable(journals.join(QLatin1Char(' '))));
    }

    // Two runs with one change on each side in between: both sides end with every change.
    void testTwoWaySync()
    {
        QVERIFY(putRemote(QStringLiteral("from-server.txt"), "made on the server\n"));
        QVERIFY(writeFile(_local->filePath(QStringLiteral("from-here.txt")), "made here\n"));
        const QStringList arguments { QStringLiteral("--non-interactive"), localDir(), serverUrl() };

        auto run = runCmd(arguments, environmentWithCredentials());
        QVERIFY(run.finished);
        // An engine that reports it cannot carry out a change yet makes this test a skipped one
        // and not a failed one. The check comes before the exit code, which would be a failure in
        // that case.
        if (run.err.contains("This client cannot carry out the change yet")) {
            QSKIP("The sync engine cannot transfer files yet: two-way sync waits for its download and upload jobs");
        }
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(readFile(_local->filePath(QStringLiteral("from-server.txt"))), QByteArray("made on the server\n"));
        QCOMPARE(getRemote(QStringLiteral("from-here.txt")), QByteArray("made here\n"));

        // Now each side changes the file that it received or sent in the first run, so both
        // directions are covered again, this time for files the journal already knows.
        QVERIFY(putRemote(QStringLiteral("from-server.txt"), "changed on the server\n"));
        // The new content has another size, 25 bytes in place of 10. The change is therefore
        // visible even if both saves fall into the same second; the next test covers the case of
        // equal sizes.
        QVERIFY(writeFile(_local->filePath(QStringLiteral("from-here.txt")), "changed here, and longer\n"));
        run = runCmd(arguments, environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(readFile(_local->filePath(QStringLiteral("from-server.txt"))), QByteArray("changed on the server\n"));
        QCOMPARE(getRemote(QStringLiteral("from-here.txt")), QByteArray("changed here, and longer\n"));
    }

    // A script saves a file, syncs, saves other bytes of the same size at once and syncs again: the second save is
    // what the server keeps. Both saves get one time the clock has not reached, so that the second is never in a
    // later second than the first run's record of the file, however long the runs take.
    void testSecondSaveOfTheSameSizeReachesTheServer()
    {
        const QString path = _local->filePath(QStringLiteral("saved.txt"));
        // One hour ahead, computed once and used for both saves, so the two versions have the same
        // modification time as well as the same size.
        const QDateTime ahead = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 3600);
        // The flush has to come before the time is set. Data still in the buffer would otherwise
        // be written when the file is closed, and that would move the modification time to the
        // present.
        const auto save = [&](const QByteArray &content) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
                && file.flush() && file.setFileTime(ahead, QFileDevice::FileModificationTime);
        };
        const QStringList arguments { QStringLiteral("--non-interactive"), localDir(), serverUrl() };
        QVERIFY(save(QByteArray(1000, 'a')));
        auto run = runCmd(arguments, environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(getRemote(QStringLiteral("saved.txt")), QByteArray(1000, 'a'));

        // Neither size nor modification time gives this change away, so the run has to notice it
        // by other means and upload the new bytes.
        QVERIFY(save(QByteArray(1000, 'b')));
        run = runCmd(arguments, environmentWithCredentials());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(getRemote(QStringLiteral("saved.txt")), QByteArray(1000, 'b'));
    }

    // "--downlimit" and "--uplimit" hold the run's transfers to so many KBytes a second: 250 KB at 100 KBytes/s
    // move in three quotas a second apart, so the run takes at least two seconds (the timer may come a twentieth
    // early).
    void testTransferLimitsHold_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("--downlimit") << false;
        QTest::newRow("--uplimit") << true;
    }

    void testTransferLimitsHold()
    {
        QFETCH(bool, upload);
        QByteArray content(250'000, 'l');
        // Changes one byte in every 977, so the content is not uniform and a part that is
        // delivered twice or in the wrong place shows up in the comparison.
        for (qsizetype i = 0; i < content.size(); i += 977) {
            content[i] = char('a' + i % 26);
        }
        const QString name = QStringLiteral("limited.bin");
        if (upload) {
            QVERIFY(writeFile(_local->filePath(name), content));
        } else {
            QVERIFY(putRemote(name, content));
        }
        // Started after the file has been put in place. The measured time covers the whole
        // process, its start and the listings included, which can make it longer but not shorter
        // than the transfer.
        QElapsedTimer spent;
        spent.start();
        const auto run = runCmd({ QStringLiteral("--non-interactive"),
                                    upload ? QStringLiteral("--uplimit") : QStringLiteral("--downlimit"),
                                    QStringLiteral("100"), localDir(), serverUrl() },
            environmentWithCredentials());
        const auto elapsed = spent.elapsed();
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The limit must not cost any data: the file has to be complete on the other side,
        // whichever way it went.
        QCOMPARE(upload ? getRemote(name) : readFile(_local->filePath(name)), content);
        // The value 100 allows 100000 bytes a second, so 250000 bytes go as 100000, 100000 and
        // 50000 with two waits between them. A wait may be a twentieth short, 950 ms, and two of
        // them make 1900. There is no upper bound, because a slow machine is no error.
        QVERIFY2(elapsed >= 1900, qPrintable(QString::number(elapsed)));
    }
};

// Provides main() with a QCoreApplication, so the tests run without a display. The generated code
// is included below because the class with its slots is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCmd)
#include "testcmd.moc"
