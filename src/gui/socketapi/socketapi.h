#pragma once

#include "syncfilestatus.h"

#include <QObject>
#include <QString>

namespace Quarn {

class Folder;

// The server for the file manager's shell extensions. This is its outline: the calls the folder manager makes.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

public Q_SLOTS:
    void slotUpdateFolderView(Quarn::Folder *folder);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, Quarn::SyncFileStatus fileStatus);
};

} // namespace Quarn
