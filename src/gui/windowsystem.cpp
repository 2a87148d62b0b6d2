/*
 * Finds out from the environment whether a graphical start could connect, by trying the X server
 * or the Wayland socket and closing the trial connection at once. The entry point walks the
 * platforms named in QT_QPA_PLATFORM and, when none is named, falls back on the session's
 * variables.
 */
#include "windowsystem.h"

#include <QByteArray>
#include <QDir>
#include <QList>

#include <xcb/xcb.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Quarn::WindowSystem {

namespace {
bool xServerReachable()
{
    const auto display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        return false;
    }
    // The library Qt's own platform connects through: the same socket, host and authorisation.
    auto *connection = xcb_connect(display.constData(), nullptr);
    // A failed attempt still yields a connection object that carries an error, and it needs its
    // disconnect as well.
    const bool connected = connection && xcb_connection_has_error(connection) == 0;
    if (connection) {
        xcb_disconnect(connection);
    }
    return connected;
}

bool waylandReachable()
{
    const auto name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty()) {
        return false;
    }
    auto path = name;
    // A relative name lies in the runtime directory: "wayland-0" with "/run/user/1000" gives
    // "/run/user/1000/wayland-0".
    if (!QDir::isAbsolutePath(QString::fromLocal8Bit(name))) {
        const auto runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            return false;
        }
        path = runtime + '/' + name;
    }
    sockaddr_un address {};
    // A path as long as the array is refused too: the zeroed address must keep one byte to end the
    // string.
    if (path.size() >= qsizetype(sizeof(address.sun_path))) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}
} // namespace

bool reachable()
{
    // A list of platforms is tried in its order; the first that starts is taken.
    const auto platforms = qgetenv("QT_QPA_PLATFORM").split(';');
    bool named = false;
    for (const auto &entry : platforms) {
        // An entry may carry options after a colon: "xcb:option" is looked up as "xcb".
        const auto platform = entry.split(':').constFirst().trimmed();
        if (platform.isEmpty()) {
            continue;
        }
        named = true;
        if (platform == "xcb") {
            if (xServerReachable()) {
                return true;
            }
        } else if (platform.startsWith("wayland")) {
            if (waylandReachable()) {
                return true;
            }
        } else {
            return true;
        }
    }
    // Platforms were named and none answered, so the session's defaults below must not be tried in
    // their place.
    if (named) {
        return false;
    }
    // Qt's own choice: Wayland first in a Wayland session, the X server otherwise.
    return xServerReachable() || (qgetenv("XDG_SESSION_TYPE") == "wayland" && waylandReachable());
}

} // namespace Quarn::WindowSystem
