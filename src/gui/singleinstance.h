#pragma once

#include <QHash>
#include <QLockFile>
#include <QLoggingCategory>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace Quarn {

// The lock of the one running instance and its socket.
Q_DECLARE_LOGGING_CATEGORY(lcSingleInstance)

// One running instance per user: the first process takes a lock file and listens on a local socket in a
// private folder (0700, owned by the user); later processes send it one message and end.
//
// A message is one frame: a 32-bit big-endian length, then that many bytes of fields, each again a 32-bit
// big-endian length and UTF-8 text. The first field names the kind, the others are the arguments. The
// receiver answers an accepted message with one byte. Frames from a peer of another user, frames that are
// too long, cut short or malformed are dropped with a log line and get no answer.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class MessageKind {
        // "MSG_PARSEOPTIONS": the arguments of the second start, program first
        ParseOptions,
        // "MSG_SHOWMAINDIALOG": no arguments
        ShowMainDialog,
    };
    Q_ENUM(MessageKind)

    struct Message
    {
        MessageKind kind = MessageKind::ShowMainDialog;
        QStringList arguments;
    };

    // The user id at the other end of a connected local socket, or none when it cannot be told.
    using PeerUidCheck = std::function<std::optional<uint>(qintptr socketDescriptor)>;

    static constexpr qsizetype maxMessageSize = 64 * 1024;

    // name: file names of the lock and the socket. folder: where they live; empty: defaultFolder().
    explicit SingleInstance(const QString &name, const QString &folder = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    bool isPrimaryInstance() const { return _primary; }
    QString folder() const { return _folder; }
    QString socketPath() const;

    // From a second instance: delivers the message to the primary one. True once it answered that it took the
    // message; false when there is no primary to reach, or it did not answer within the time. Runs a local
    // event loop while it waits.
    bool sendMessage(MessageKind kind, const QStringList &arguments = {}, int timeoutMs = 5000);

    void setPeerUidCheck(PeerUidCheck check) { _peerUidCheck = std::move(check); }
    // How long a connection may take to deliver its message before it is dropped.
    void setReadTimeout(int milliseconds) { _readTimeoutMs = milliseconds; }

    // The per-user runtime folder (or Qt's private fallback for it) with a folder of the program's own.
    static QString defaultFolder();
    static QString kindName(MessageKind kind);
    static QByteArray encode(const Message &message);
    // The message of one complete frame; none for a malformed one.
    static std::optional<Message> decode(const QByteArray &frame);

    // The uid of the peer of a connected socket (the operating system's answer) and this process's uid.
    static std::optional<uint> peerUid(qintptr socketDescriptor);
    static uint currentUid();

signals:
    void messageReceived(Quarn::SingleInstance::MessageKind kind, const QStringList &arguments);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void drop(QLocalSocket *socket, const char *reason);

    // Creates the folder private to this user, or makes an existing one private. False when it is not ours.
    static bool preparePrivateFolder(const QString &path);

    QString _name;
    QString _folder;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
    bool _primary = false;
    PeerUidCheck _peerUidCheck;
    int _readTimeoutMs = 5000;
    QHash<QLocalSocket *, QByteArray> _buffers;
};

} // namespace Quarn
