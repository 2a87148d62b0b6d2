#include "privatesocketfolder.h"

#include "singleinstance.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPrivateSocketFolder, "brelmont.gui.socketapi.folder", QtInfoMsg)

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

void PrivateSocketFolder::keepListening(
    QLocalServer &server, const QString &folder, const QString &name, std::chrono::milliseconds interval)
{
    auto *timer = new QTimer(&server);
    timer->setObjectName(QStringLiteral("keepListening"));
    timer->setInterval(interval);
    const QString path = folder + QLatin1Char('/') + name;
    // Warned once per loss; the tries after that are quiet until one succeeds.
    QObject::connect(timer, &QTimer::timeout, &server, [&server, folder, name, path, lost = false]() mutable {
        const QFileInfo file(path);
        const bool fileGone = !file.exists() && !file.isSymLink();
        if (server.isListening() && !fileGone) {
            return;
        }
        if (!lost) {
            qCWarning(lcPrivateSocketFolder) << "The server of" << path << "was lost"
                                             << (fileGone ? "(its socket file is gone)" : qPrintable(server.errorString()))
                                             << "; listening again";
        }
        // Closing a server whose file is gone removes nothing.
        server.close();
        QString error;
        if (listen(server, folder, name, &error)) {
            qCInfo(lcPrivateSocketFolder) << "Listening again on" << path;
            lost = false;
        } else if (!lost) {
            qCWarning(lcPrivateSocketFolder) << "Listening again failed, trying on:" << error;
            lost = true;
        }
    });
    timer->start();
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
