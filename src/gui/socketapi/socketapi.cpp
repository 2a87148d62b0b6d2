#include "socketapi.h"

namespace Quarn {

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
}

SocketApi::~SocketApi() = default;

void SocketApi::slotUpdateFolderView(Folder *) { }

void SocketApi::slotUnregisterPath(const QString &) { }

void SocketApi::slotRegisterPath(const QString &) { }

void SocketApi::broadcastStatusPushMessage(const QString &, SyncFileStatus) { }

} // namespace Quarn
