#pragma once

#include <QList>
#include <QPointer>

#include <functional>

class QLocalSocket;

namespace Quarn {

// The connections a local server holds, each with the client it came from (the peer's process group), in the
// order of their last activity (the least recent first), never more than a maximum. When a new one comes at the
// maximum, an idle connection makes room: one that does not watch (a client that has asked to hear of changes
// watches) before one that does, whichever client holds it; among those, one of the client that holds the most
// connections (the new one counted); among those, of the connections that do not watch the least recently active,
// of those that watch the newest. A new connection is refused when none of the connections of the clients that
// hold the most is idle. A client that floods the server so pays for it, however many processes of its group it
// spreads over; and a flood spread over many groups cannot make itself older than the connection of a file manager
// that has listened for status changes since before it came, so that one stays. What is idle, what watches, and
// what dropping a connection takes, are the server's own.
class HeldConnections
{
public:
    using Test = std::function<bool(QLocalSocket *)>;
    using Drop = std::function<void(QLocalSocket *)>;
    // The peer's process group; connections whose peer is not known share one.
    using Client = qint64;

    HeldConnections(int maximum, Test isIdle, Test watches, Drop drop);

    // Holds the socket, dropping an idle one for it when the maximum is reached; false when none of the busiest
    // clients' connections is idle (the socket is not held then, and the caller refuses it).
    bool admit(QLocalSocket *socket, Client client);
    // The socket was active: it is the last of its client's to go.
    void touch(QLocalSocket *socket);
    void remove(QLocalSocket *socket);

    [[nodiscard]] int size() const;
    [[nodiscard]] int maximum() const { return _maximum; }

private:
    struct Held
    {
        QPointer<QLocalSocket> socket;
        Client client;
        // When it was admitted, in the order of admissions: the larger, the newer.
        quint64 admitted;
    };

    void forgetDeleted();

    int _maximum;
    Test _isIdle;
    Test _watches;
    Drop _drop;
    QList<Held> _connections;
    quint64 _admissions = 0;
};

} // namespace Quarn
