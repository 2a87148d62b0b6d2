#pragma once

#include "rodidlib.h"

#include <QSharedPointer>
#include <QString>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;

// What a sync folder hands to its virtual-file backend when it starts it; the backend keeps a copy.
class RODID_EXPORT VfsSetupParams
{
public:
    VfsSetupParams();
    ~VfsSetupParams();
    VfsSetupParams(const VfsSetupParams &other);
    VfsSetupParams(VfsSetupParams &&other) noexcept;
    VfsSetupParams &operator=(const VfsSetupParams &other);
    VfsSetupParams &operator=(VfsSetupParams &&other) noexcept;

    // Canonical local path of the sync folder.
    QString localPath;
    QString displayName;
    // Key of the folder's definition in the settings.
    QString alias;
    // In the text form of QUuid::toString, braces included.
    QString navigationPaneClsid;
    // Server path of the folder, with a trailing slash.
    QString remotePath;
    AccountPtr account;
    // Not owned: the folder owns both the journal and the backend.
    SyncJournalDb *journal = nullptr;
    QString appName;
    QString appVersion;
    bool multipleAccounts = false;
};

} // namespace Quarn
