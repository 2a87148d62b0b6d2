#pragma once

#include "clientstatusreportingcommon.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>

#include <memory>

namespace Quarn {

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

// Counts failure events of one account for the server's diagnostics: a local store plus the daily uploader.
// Only the account reports, through Account::reportClientStatus.
class VORLANSYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();
    Q_DISABLE_COPY_MOVE(ClientStatusReporting)

    [[nodiscard]] bool isInitialized() const { return _isInitialized; }

private:
    friend class Account;

    void reportClientStatus(ClientStatusReportingStatus status) const;

    bool _isInitialized = false;
    QHash<int, QByteArray> _statusStrings;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    std::unique_ptr<ClientStatusReportingNetwork> _reporter;
};

} // namespace Quarn
