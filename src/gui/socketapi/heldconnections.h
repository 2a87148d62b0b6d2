#pragma once

#include <QList>
#include <QPointer>

#include <functional>

class QLocalSocket;

namespace Quarn {

// The connections a local server holds, in the order of their last activity (the least recent first), never
// more than a maximum: a new one takes the place of the least recently active idle one, and is refused when no
// held one is idle. What is idle, and what dropping a connection takes, are the server's own.
class HeldConnections
{
public:
    using Test = std::function<bool(QLocalSocket *)>;
    using Drop = std::function<void(QLocalSocket *)>;

    HeldConnections(int maximum, Test isIdle, Drop drop);

    // Holds the socket, dropping an idle one for it when the maximum is reached; false when every held one is
    // busy (the socket is not held then, and the caller refuses it).
    bool admit(QLocalSocket *socket);
    // The socket was active: it is the last to go.
    void touch(QLocalSocket *socket);
    void remove(QLocalSocket *socket);

    [[nodiscard]] int size() const;
    [[nodiscard]] int maximum() const { return _maximum; }

private:
    void forgetDeleted();

    int _maximum;
    Test _isIdle;
    Drop _drop;
    QList<QPointer<QLocalSocket>> _connections;
};

} // namespace Quarn
