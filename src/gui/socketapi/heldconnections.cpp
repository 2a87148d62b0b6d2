/*
 * Keeps a bounded list of sockets in order of last activity and picks which one to give up when
 * the bound is reached. Callers report a socket with admit, mark its traffic with touch and end it
 * with remove; the callbacks given at construction judge a socket and tear it down. The entries
 * point weakly to their sockets, so a deleted socket leaves a null entry that is swept out later.
 */
#include "heldconnections.h"

#include <QHash>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <algorithm>

namespace Quarn {

Q_LOGGING_CATEGORY(lcHeldConnections, "brelmont.gui.socketapi.connections", QtInfoMsg)

HeldConnections::HeldConnections(int maximum, Test isIdle, Test watches, Drop drop)
    : _maximum(maximum)
    , _isIdle(std::move(isIdle))
    , _watches(std::move(watches))
    , _drop(std::move(drop))
{
}

bool HeldConnections::admit(QLocalSocket *socket, Client client)
{
    // Null entries go first: they would count towards the maximum, and the tests below would be
    // called with a null socket.
    forgetDeleted();
    if (_connections.size() >= _maximum) {
        QHash<Client, int> counts;
        for (const auto &held : std::as_const(_connections)) {
            ++counts[held.client];
        }
        // The newcomer counts for its own client: if A and B hold two each and A asks for a third,
        // most is 3 and only an idle connection of A opens the way. It also keeps counts from
        // being empty.
        ++counts[client];
        const int most = *std::max_element(counts.cbegin(), counts.cend());
        // Of the idle connections, of those ranked first (not watching, then of a client that holds the most): the
        // least recently active when they do not watch, the newest when they do. The list runs from the least
        // recently active, so the first of a rank is kept among those that do not watch.
        const Held *chosen = nullptr;
        bool chosenWatches = false;
        int chosenCount = 0;
        bool busiestIdle = false;
        for (const auto &held : std::as_const(_connections)) {
            if (!_isIdle(held.socket.data())) {
                continue;
            }
            const int count = counts.value(held.client);
            busiestIdle = busiestIdle || count == most;
            const bool watches = _watches(held.socket.data());
            const bool ranksAbove
                = !chosen || (!watches && chosenWatches) || (watches == chosenWatches && count > chosenCount);
            const bool newerWatcher
                = chosen && watches && chosenWatches && count == chosenCount && held.admitted > chosen->admitted;
            if (ranksAbove || newerWatcher) {
                chosen = &held;
                chosenWatches = watches;
                chosenCount = count;
            }
        }
        // Past this check chosen is not null, since a busiest client's idle connection was among
        // the candidates.
        if (!busiestIdle) {
            qCWarning(lcHeldConnections) << "Refusing a connection of the client" << client << ": the" << most
                                         << "of the client that holds the most are busy";
            return false;
        }
        QLocalSocket *dropped = chosen->socket.data();
        qCWarning(lcHeldConnections) << "Dropping" << (chosenWatches ? "the newest" : "the least recently active")
                                     << "idle connection of the client" << chosen->client << "of its" << chosenCount
                                     << "(watching:" << chosenWatches << ") to make room for a new one";
        // chosen points into the list, so it is read for the log before this removal invalidates
        // it. The entry goes before _drop runs, so the callback finds the list without it.
        _connections.removeIf([dropped](const Held &held) { return held.socket == dropped; });
        _drop(dropped);
    }
    _connections.append({ socket, client, ++_admissions });
    return true;
}

void HeldConnections::touch(QLocalSocket *socket)
{
    if (!_connections.isEmpty() && _connections.constLast().socket == socket) {
        return;
    }
    const auto found = std::find_if(
        _connections.cbegin(), _connections.cend(), [socket](const Held &held) { return held.socket == socket; });
    if (found != _connections.cend()) {
        // Copied before the erase invalidates the iterator. The admission number stays as it was,
        // so activity does not make a watcher count as newer.
        const Held held = *found;
        _connections.erase(found);
        _connections.append(held);
    }
}

void HeldConnections::remove(QLocalSocket *socket)
{
    // A socket being destroyed has already cleared its QPointer and matches nothing here; the
    // sweep below takes its entry.
    _connections.removeIf([socket](const Held &held) { return held.socket == socket; });
    forgetDeleted();
}

int HeldConnections::size() const
{
    return int(std::count_if(
        _connections.cbegin(), _connections.cend(), [](const Held &held) { return !held.socket.isNull(); }));
}

void HeldConnections::forgetDeleted()
{
    _connections.removeIf([](const Held &held) { return held.socket.isNull(); });
}

} // namespace Quarn
