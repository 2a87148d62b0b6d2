/*
 * Decides by a lock file whether this process is the primary instance, and carries one message per
 * connection from a later process to it. On the sending side sendMessage() encodes a frame and
 * waits for the answer byte. On the receiving side onNewConnection() checks the peer,
 * onReadyRead() collects bytes until decode() can judge them, and messageReceived() passes the
 * result on. A socket has an entry in _buffers only while its message is undecided; the timer,
 * read and disconnect handlers rely on that to settle a connection once.
 */
#include "singleinstance.h"

#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSingleInstance, "brelmont.gui.singleinstance", QtInfoMsg)

namespace {
constexpr char acceptedAnswer = '\x01';

void appendField(QByteArray &out, const QByteArray &field)
{
    char length[4];
    qToBigEndian(static_cast<quint32>(field.size()), length);
    out.append(length, 4);
    out.append(field);
}

// At least four bytes must follow the position; the callers check this first.
quint32 readLength(const QByteArray &data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
}
} // namespace

SingleInstance::SingleInstance(const QString &name, const QString &folder, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _folder(folder.isEmpty() ? defaultFolder() : folder)
    , _peerUidCheck(&SingleInstance::peerUid)
{
    if (!preparePrivateFolder(_folder)) {
        // Without a private folder there is no safe place to meet: run alone, reachable by nobody.
        qCCritical(lcSingleInstance) << "No private folder for the instance lock and socket:" << _folder;
        _primary = true;
        return;
    }
    _lock = std::make_unique<QLockFile>(_folder + QLatin1Char('/') + _name + QStringLiteral(".lock"));
    // Only a lock whose process is gone is stale, however old it is.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        qCInfo(lcSingleInstance) << "Another instance holds" << _lock->error() << _folder;
        _primary = false;
        return;
    }
    _primary = true;

    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file left there is a dead instance's.
    QLocalServer::removeServer(socketPath());
    if (!_server->listen(socketPath())) {
        qCCritical(lcSingleInstance) << "Could not listen for other instances:" << socketPath()
                                     << _server->errorString();
        // The process stays primary and keeps the lock, although no message can reach it.
        return;
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance()
{
    if (_server) {
        // Closing here ends the listening while the lock is still held; _lock is released only
        // afterwards, when the members are destroyed.
        _server->close();
    }
}

QString SingleInstance::socketPath() const
{
    return _folder + QLatin1Char('/') + _name + QStringLiteral(".socket");
}

QString SingleInstance::defaultFolder()
{
    // $XDG_RUNTIME_DIR, or the private folder Qt makes in its stead
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath();
    }
    return runtime + QStringLiteral("/vorlan");
}

QString SingleInstance::kindName(MessageKind kind)
{
    switch (kind) {
    case MessageKind::ParseOptions:
        return QStringLiteral("MSG_PARSEOPTIONS");
    case MessageKind::ShowMainDialog:
        break;
    }
    // decode() compares the first field with these texts, so both processes must use the same
    // ones.
    return QStringLiteral("MSG_SHOWMAINDIALOG");
}

// ShowMainDialog has an 18-byte name, which makes a 22-byte field and a frame of 26 bytes whose
// outer length says 22.
QByteArray SingleInstance::encode(const Message &message)
{
    QByteArray fields;
    appendField(fields, kindName(message.kind).toUtf8());
    for (const auto &argument : message.arguments) {
        appendField(fields, argument.toUtf8());
    }
    QByteArray frame;
    appendField(frame, fields);
    return frame;
}

std::optional<SingleInstance::Message> SingleInstance::decode(const QByteArray &frame)
{
    // The size test comes first because readLength() needs four bytes. The outer length must match
    // exactly, so neither a missing nor a surplus byte passes.
    if (frame.size() < 4 || frame.size() > 4 + maxMessageSize || readLength(frame, 0) != quint64(frame.size() - 4)) {
        return std::nullopt;
    }
    QStringList fields;
    qsizetype at = 4;
    while (at < frame.size()) {
        if (frame.size() - at < 4) {
            return std::nullopt;
        }
        const quint32 length = readLength(frame, at);
        at += 4;
        // The length is compared with the bytes left, before anything is read. A length of 0 is
        // valid and gives an empty argument.
        if (length > quint64(frame.size() - at)) {
            return std::nullopt;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Storing the result in a QString runs the conversion at once; hasError() would otherwise
        // be asked before any byte was decoded.
        QString text = utf8(QByteArrayView(frame.constData() + at, length));
        if (utf8.hasError()) {
            return std::nullopt;
        }
        fields.append(text);
        at += length;
    }
    if (fields.isEmpty()) {
        return std::nullopt;
    }
    Message message;
    const QString kind = fields.takeFirst();
    // Only ParseOptions may carry arguments; a ShowMainDialog with any is malformed.
    if (kind == kindName(MessageKind::ParseOptions)) {
        message.kind = MessageKind::ParseOptions;
    } else if (kind == kindName(MessageKind::ShowMainDialog) && fields.isEmpty()) {
        message.kind = MessageKind::ShowMainDialog;
    } else {
        return std::nullopt;
    }
    message.arguments = fields;
    return message;
}

bool SingleInstance::sendMessage(MessageKind kind, const QStringList &arguments, int timeoutMs)
{
    const QByteArray frame = encode({ kind, arguments });
    if (frame.size() > 4 + maxMessageSize) {
        qCWarning(lcSingleInstance) << "Message too long for the running instance:" << frame.size() << "bytes";
        return false;
    }

    QLocalSocket socket;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool accepted = false;
    // The handlers are connected before connectToServer(), which may signal success or failure
    // before it returns.
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::connected, &loop, [&] { socket.write(frame); });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        accepted = socket.read(1) == QByteArray(1, acceptedAnswer);
        loop.quit();
    });
    connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::PeerClosedError) {
            qCWarning(lcSingleInstance) << "Could not reach the running instance:" << socket.errorString();
        }
        loop.quit();
    });
    deadline.start(timeoutMs);
    socket.connectToServer(socketPath());
    // A quit() before exec() has no effect, so after an immediate failure the loop is not entered;
    // it would end only at the deadline.
    if (socket.state() != QLocalSocket::UnconnectedState) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!accepted) {
        qCWarning(lcSingleInstance) << "The running instance did not take the message" << kindName(kind);
    }
    socket.abort();
    return accepted;
}

void SingleInstance::onNewConnection()
{
    // One newConnection signal may stand for several waiting connections.
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        const auto uid = _peerUidCheck(socket->socketDescriptor());
        // A uid that cannot be told counts as a foreign one.
        if (!uid || *uid != currentUid()) {
            qCWarning(lcSingleInstance) << "Dropping a connection from another user:"
                                        << (uid ? QString::number(*uid) : QStringLiteral("unknown"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _buffers.insert(socket, {});
        // A child of the socket, so it goes away with it. If it fires after the message was
        // accepted, drop() finds no entry and does nothing.
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, socket] { drop(socket, "it was not complete in time"); });
        timer->start(_readTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // drop() removes the entry before it calls abort(), so the disconnect it causes itself
            // ends here.
            if (_buffers.contains(socket)) {
                drop(socket, "the sender left before it was complete");
            }
        });
        // Bytes that came before readyRead was connected may not be signalled again.
        if (socket->bytesAvailable() > 0) {
            onReadyRead(socket);
        }
    }
}

void SingleInstance::onReadyRead(QLocalSocket *socket)
{
    auto it = _buffers.find(socket);
    if (it == _buffers.end()) {
        socket->readAll();
        return;
    }
    QByteArray &buffer = it.value();
    buffer.append(socket->readAll());
    if (buffer.size() < 4) {
        return;
    }
    const quint32 length = readLength(buffer, 0);
    // Checked before the rest has arrived, which bounds what is buffered and keeps 4 + length from
    // overflowing.
    if (length > maxMessageSize) {
        drop(socket, "it is too long");
        return;
    }
    // With a length of 22, 20 bytes wait for more, 26 go to decode(), and 27 are malformed, since
    // a connection carries one frame.
    if (buffer.size() < qsizetype(4 + length)) {
        return;
    }
    const auto message = buffer.size() == qsizetype(4 + length) ? decode(buffer) : std::nullopt;
    if (!message) {
        drop(socket, "it is malformed");
        return;
    }
    // With the entry gone, the disconnect below is not taken for a sender that left early. buffer
    // refers into that entry and must not be used from here on.
    _buffers.erase(it);
    socket->write(QByteArray(1, acceptedAnswer));
    socket->flush();
    socket->disconnectFromServer();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The disconnect may already have happened before the connection above was made, and then that
    // connection would never delete the socket.
    if (socket->state() == QLocalSocket::UnconnectedState) {
        socket->deleteLater();
    }
    qCInfo(lcSingleInstance) << "Message from another instance:" << kindName(message->kind);
    // Emitted last, so a slow slot does not hold up the answer.
    emit messageReceived(message->kind, message->arguments);
}

void SingleInstance::drop(QLocalSocket *socket, const char *reason)
{
    // The first call takes the entry; later calls for the same socket do nothing.
    if (!_buffers.remove(socket)) {
        return;
    }
    qCWarning(lcSingleInstance) << "Dropping a message from another instance:" << reason;
    socket->abort();
    socket->deleteLater();
}

} // namespace Quarn
