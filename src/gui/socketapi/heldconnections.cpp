#include "heldconnections.h"

#include <QLocalSocket>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcHeldConnections, "brelmont.gui.socketapi.connections", QtInfoMsg)

HeldConnections::HeldConnections(int maximum, Test isIdle, Drop drop)
    : _maximum(maximum)
    , _isIdle(std::move(isIdle))
    , _drop(std::move(drop))
{
}

bool HeldConnections::admit(QLocalSocket *socket)
{
    forgetDeleted();
    if (_connections.size() >= _maximum) {
        QLocalSocket *idle = nullptr;
        for (const auto &held : std::as_const(_connections)) {
            if (_isIdle(held.data())) {
                idle = held.data();
                break;
            }
        }
        if (!idle) {
            qCWarning(lcHeldConnections) << "Refusing a connection: all" << _connections.size() << "held ones are busy";
            return false;
        }
        qCWarning(lcHeldConnections) << "Dropping the least recently active of" << _connections.size()
                                     << "connections to make room for a new one";
        _connections.removeOne(idle);
        _drop(idle);
    }
    _connections.append(socket);
    return true;
}

void HeldConnections::touch(QLocalSocket *socket)
{
    if (!_connections.isEmpty() && _connections.constLast() == socket) {
        return;
    }
    if (_connections.removeOne(socket)) {
        _connections.append(socket);
    }
}

void HeldConnections::remove(QLocalSocket *socket)
{
    _connections.removeOne(socket);
    forgetDeleted();
}

int HeldConnections::size() const
{
    return int(std::count_if(_connections.cbegin(), _connections.cend(), [](const auto &held) { return !held.isNull(); }));
}

void HeldConnections::forgetDeleted()
{
    _connections.removeIf([](const auto &held) { return held.isNull(); });
}

} // namespace Quarn
