#pragma once

#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace Quarn {

// The local sockets of the file-manager integration live in a folder that only this user can enter: the
// program's own folder in the per-user runtime folder. A server listens only when that folder is the user's
// own, not a link, with mode 0700; it never removes a socket file that another user owns; and a connection is
// served only when the peer runs as the same user.
class PrivateSocketFolder
{
public:
    // The program's folder in the per-user runtime folder (shared with the single-instance socket).
    static QString defaultPath();

    // Creates the folder (mode 0700) when it is missing; then the check below. The reason for a refusal goes
    // to *error.
    static bool prepare(const QString &folder, QString *error = nullptr);
    // Whether the folder is a directory (not a link) owned by this user with mode 0700 exactly.
    static bool isPrivate(const QString &folder, QString *error = nullptr);

    // Listens on folder/name once the folder is private. A socket file of this user that nothing answers on
    // (left by a dead process) is replaced; one that a running process serves, or any other file of that name,
    // stops it.
    static bool listen(QLocalServer &server, const QString &folder, const QString &name, QString *error = nullptr);
    // Looks after the server from then on, every interval: when it no longer listens (a server that fails to
    // accept a connection closes itself and removes its socket) or its socket file is gone, it listens again.
    static void keepListening(QLocalServer &server, const QString &folder, const QString &name,
        std::chrono::milliseconds interval = std::chrono::seconds(1));

    // Whether a peer with this uid may use the servers of this process: only this user may.
    static bool peerAllowed(std::optional<uint> peerUid, uint ownUid);
    // The same for a connected socket, asked of the operating system.
    static bool peerAllowed(const QLocalSocket &socket);
    // The process group of a connected socket's peer, as the operating system tells it: what the processes a
    // program or a script starts share, unlike their ids; -1 when it does not tell (or the peer is gone).
    static qint64 peerProcessGroup(const QLocalSocket &socket);

private:
    // Whether path is a socket file that this user owns; false when there is none.
    static bool isOwnSocket(const QString &path);
    // Whether a server accepts connections on the socket file (or would, once its queue has room).
    static bool isAnswering(const QString &path);
};

} // namespace Quarn
