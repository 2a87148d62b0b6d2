#include "privatesocketfolder.h"

#include "singleinstance.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace Quarn {

QString PrivateSocketFolder::defaultPath()
{
    return SingleInstance::defaultFolder();
}

bool PrivateSocketFolder::listen(QLocalServer &server, const QString &folder, const QString &name, QString *error)
{
    if (!prepare(folder, error)) {
        return false;
    }
    const QString path = folder + QLatin1Char('/') + name;
    const QFileInfo existing(path);
    if (existing.exists() || existing.isSymLink()) {
        if (!isOwnSocket(path)) {
            if (error) {
                *error = QStringLiteral("%1 is in use by a file that is no socket of this user").arg(path);
            }
            return false;
        }
        if (isAnswering(path)) {
            // Another program of this user serves it: it keeps it, and this one does without.
            if (error) {
                *error = QStringLiteral("%1 is served by another running program; this one goes without it").arg(path);
            }
            return false;
        }
        // Nothing answers: what is left of a program that ended without removing its socket.
        QLocalServer::removeServer(path);
    }
    // The folder keeps others out already; the socket's own mode says the same.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path)) {
        if (error) {
            *error = server.errorString();
        }
        return false;
    }
    return true;
}

bool PrivateSocketFolder::peerAllowed(std::optional<uint> peerUid, uint ownUid)
{
    return peerUid.has_value() && *peerUid == ownUid;
}

bool PrivateSocketFolder::peerAllowed(const QLocalSocket &socket)
{
    return peerAllowed(SingleInstance::peerUid(socket.socketDescriptor()), SingleInstance::currentUid());
}

} // namespace Quarn
