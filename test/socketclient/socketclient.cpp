// vorlan-socketclient: a small client of the tray program's file-manager integration, for tests and for the
// custom actions of file managers (which have no integration of their own on Linux). It speaks the line
// protocol of the socket API and the JSON requests of the shell-extensions server; not installed.
//
//   vorlan-socketclient [--socket PATH] [--extensions-socket PATH] [--timeout MS] COMMAND [ARGUMENTS]
//
// Commands of the line protocol (answers are printed one line each; pushes that come before the answer, such
// as the REGISTER_PATH lines of a new connection, are printed too):
//   version | strings [KEY] | status PATH | menu PATH... | share PATH | share-title
//   copy-link PATH | email-link PATH | open-link PATH | edit PATH | activity PATH | file-actions PATH
//   labels PATH | lock PATH | unlock PATH | pin PATH... | unpin PATH... | resolve PATH | move PATH
//   delete PATH | leave-share PATH | encrypt PATH
//   send LINE...    sends the lines as they are, prints what comes back until --timeout passes quietly
//   watch [COUNT]   prints every line the server pushes, until COUNT lines came or --timeout passed quietly
// Requests of the shell-extensions server (the reply is printed as it came):
//   custom-state PATH | thumbnail PATH WIDTH HEIGHT | json TEXT
//
// Exit status: 0 when the answer came, 1 when the server could not be reached or did not answer in time, 2 for
// a wrong command line.

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString defaultFolder()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath();
    }
    return runtime + QStringLiteral("/vorlan");
}

constexpr QChar recordSeparator(0x1E);

// A line command: what to send, and the line after which the answer is complete (none: nothing comes back).
struct LineRequest
{
    QString line;
    std::function<bool(const QString &)> isLast;
};

std::function<bool(const QString &)> startsWith(const QString &prefix)
{
    return [prefix](const QString &line) { return line.startsWith(prefix); };
}

std::optional<LineRequest> lineRequest(const QString &command, const QStringList &args)
{
    const auto one = [&](const char *verb) -> std::optional<LineRequest> {
        if (args.size() != 1) {
            return std::nullopt;
        }
        return LineRequest { QLatin1String(verb) + QLatin1Char(':') + args.first(), nullptr };
    };
    const auto many = [&](const char *verb) -> std::optional<LineRequest> {
        if (args.isEmpty()) {
            return std::nullopt;
        }
        return LineRequest { QLatin1String(verb) + QLatin1Char(':') + args.join(recordSeparator), nullptr };
    };
    if (command == QLatin1String("version") && args.isEmpty()) {
        return LineRequest { QStringLiteral("VERSION:"), startsWith(QStringLiteral("VERSION:")) };
    }
    if (command == QLatin1String("strings") && args.size() <= 1) {
        return LineRequest { QStringLiteral("GET_STRINGS:") + args.value(0),
            startsWith(QStringLiteral("GET_STRINGS:END")) };
    }
    if (command == QLatin1String("share-title") && args.isEmpty()) {
        return LineRequest { QStringLiteral("SHARE_MENU_TITLE"), startsWith(QStringLiteral("SHARE_MENU_TITLE:")) };
    }
    if (command == QLatin1String("status") && args.size() == 1) {
        return LineRequest { QStringLiteral("RETRIEVE_FILE_STATUS:") + args.first(),
            startsWith(QStringLiteral("STATUS:")) };
    }
    if (command == QLatin1String("share") && args.size() == 1) {
        return LineRequest { QStringLiteral("SHARE:") + args.first(), startsWith(QStringLiteral("SHARE:")) };
    }
    if (command == QLatin1String("menu")) {
        auto request = many("GET_MENU_ITEMS");
        if (request) {
            request->isLast = startsWith(QStringLiteral("GET_MENU_ITEMS:END"));
        }
        return request;
    }
    static const QHash<QString, const char *> single = {
        { QStringLiteral("copy-link"), "COPY_PRIVATE_LINK" },
        { QStringLiteral("email-link"), "EMAIL_PRIVATE_LINK" },
        { QStringLiteral("open-link"), "OPEN_PRIVATE_LINK" },
        { QStringLiteral("edit"), "EDIT" },
        { QStringLiteral("activity"), "ACTIVITY" },
        { QStringLiteral("file-actions"), "FILE_ACTIONS" },
        { QStringLiteral("labels"), "FILES_GOVERNANCE_LABELS" },
        { QStringLiteral("lock"), "LOCK_FILE" },
        { QStringLiteral("unlock"), "UNLOCK_FILE" },
        { QStringLiteral("resolve"), "RESOLVE_CONFLICT" },
        { QStringLiteral("move"), "MOVE_ITEM" },
        { QStringLiteral("delete"), "DELETE_ITEM" },
        { QStringLiteral("leave-share"), "LEAVESHARE" },
        { QStringLiteral("encrypt"), "ENCRYPT" },
    };
    if (single.contains(command)) {
        return one(single.value(command));
    }
    if (command == QLatin1String("pin")) {
        return many("MAKE_AVAILABLE_LOCALLY");
    }
    if (command == QLatin1String("unpin")) {
        return many("MAKE_ONLINE_ONLY");
    }
    return std::nullopt;
}

bool connectTo(QLocalSocket &socket, const QString &path, int timeoutMs)
{
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        err() << "Cannot reach " << path << ": " << socket.errorString() << Qt::endl;
        return false;
    }
    return true;
}

// Reads lines and prints them until done() says so (true) or the server stays quiet for timeoutMs (false).
bool printLines(QLocalSocket &socket, int timeoutMs, const std::function<bool(const QString &)> &done)
{
    for (;;) {
        while (socket.canReadLine()) {
            const QString line = QString::fromUtf8(socket.readLine()).chopped(1);
            out() << line << Qt::endl;
            if (done && done(line)) {
                return true;
            }
        }
        if (socket.state() != QLocalSocket::ConnectedState || !socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
}

int runLines(const QString &socketPath, int timeoutMs, const QStringList &lines,
    const std::function<bool(const QString &)> &isLast, bool quietEndIsSuccess)
{
    QLocalSocket socket;
    if (!connectTo(socket, socketPath, timeoutMs)) {
        return 1;
    }
    for (const auto &line : lines) {
        socket.write(line.toUtf8() + '\n');
    }
    if (!socket.waitForBytesWritten(timeoutMs) && socket.bytesToWrite() > 0) {
        err() << "Could not send: " << socket.errorString() << Qt::endl;
        return 1;
    }
    if (!isLast && !quietEndIsSuccess) {
        // A command without answer: it has been delivered once the server read it; the lines it pushed on the
        // connection's start come back first.
        socket.disconnectFromServer();
        return 0;
    }
    const bool complete = printLines(socket, timeoutMs, isLast);
    if (!complete && !quietEndIsSuccess) {
        err() << "No complete answer within " << timeoutMs << " ms" << Qt::endl;
        return 1;
    }
    return 0;
}

int runJson(const QString &socketPath, int timeoutMs, const QByteArray &request)
{
    QLocalSocket socket;
    if (!connectTo(socket, socketPath, timeoutMs)) {
        return 1;
    }
    socket.write(request);
    socket.waitForBytesWritten(timeoutMs);
    QByteArray reply;
    // The reply ends with the connection.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(timeoutMs)) {
        reply += socket.readAll();
    }
    reply += socket.readAll();
    if (socket.state() == QLocalSocket::ConnectedState) {
        err() << "No reply within " << timeoutMs << " ms" << Qt::endl;
        return 1;
    }
    out() << QString::fromUtf8(reply) << Qt::endl;
    return 0;
}

QByteArray jsonRequest(const QString &command, const QStringList &args, bool *ok)
{
    *ok = true;
    QJsonObject message { { QStringLiteral("version"), QStringLiteral("2.0") } };
    if (command == QLatin1String("custom-state") && args.size() == 1) {
        message.insert(QStringLiteral("customStateProviderRequest"),
            QJsonObject { { QStringLiteral("filePath"), args.first() } });
    } else if (command == QLatin1String("thumbnail") && args.size() == 3) {
        message.insert(QStringLiteral("thumbnailProviderRequest"),
            QJsonObject { { QStringLiteral("filePath"), args.at(0) },
                { QStringLiteral("fileSize"),
                    QJsonObject { { QStringLiteral("width"), args.at(1).toInt() },
                        { QStringLiteral("height"), args.at(2).toInt() } } } });
    } else if (command == QLatin1String("json") && args.size() == 1) {
        return args.first().toUtf8();
    } else {
        *ok = false;
        return {};
    }
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

int usage()
{
    err() << "usage: vorlan-socketclient [--socket PATH] [--extensions-socket PATH] [--timeout MS] COMMAND "
             "[ARGUMENTS] (see the head of the source for the commands)"
          << Qt::endl;
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString socketPath = defaultFolder() + QStringLiteral("/socketapi");
    QString extensionsPath = defaultFolder() + QStringLiteral("/Vorlan:VfsShellExtensionsServer");
    int timeoutMs = 5000;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (args.isEmpty()) {
            return usage();
        }
        const QString value = args.takeFirst();
        if (option == QLatin1String("--socket")) {
            socketPath = value;
        } else if (option == QLatin1String("--extensions-socket")) {
            extensionsPath = value;
        } else if (option == QLatin1String("--timeout")) {
            timeoutMs = value.toInt();
        } else {
            return usage();
        }
    }
    if (args.isEmpty()) {
        return usage();
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("send") && !args.isEmpty()) {
        return runLines(socketPath, timeoutMs, args, nullptr, true);
    }
    if (command == QLatin1String("watch") && args.size() <= 1) {
        const int count = args.isEmpty() ? -1 : args.first().toInt();
        int seen = 0;
        return runLines(socketPath, timeoutMs, {},
            [count, &seen](const QString &) { return count > 0 && ++seen >= count; }, count <= 0);
    }
    if (const auto request = lineRequest(command, args)) {
        return runLines(socketPath, timeoutMs, { request->line }, request->isLast, false);
    }
    bool ok = false;
    const QByteArray json = jsonRequest(command, args, &ok);
    if (ok) {
        return runJson(extensionsPath, timeoutMs, json);
    }
    return usage();
}
