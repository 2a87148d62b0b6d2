/*
 * Turns a reported status into a record for the local store and owns both that store and its
 * uploader. The constructor builds the table of names, opens the store and then creates the
 * uploader on it; _isInitialized becomes true only when all of this worked, and until then
 * reportClientStatus does nothing.
 */
#include "clientstatusreporting.h"

#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "clientstatusreportingrecord.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "brelmont.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    for (int i = 0; i < StatusCount; ++i) {
        _statusStrings[i] = clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
    }
    if (_statusStrings.size() < StatusCount) {
        return;
    }

    _database = QSharedPointer<ClientStatusReportingDatabase>::create(account);
    if (!_database->isInitialized()) {
        return;
    }

    _reporter = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    if (!_reporter->isInitialized()) {
        return;
    }

    _isInitialized = true;
}

ClientStatusReporting::~ClientStatusReporting()
{
    // The uploader goes first: its timer must not fire on a store that is going away.
    _reporter.reset();
    _database.reset();
}

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (!_isInitialized) {
        return;
    }
    // The unsigned cast catches both ends at once: -1 becomes 4294967295, which fails the same
    // test as StatusCount, 7.
    if (static_cast<unsigned int>(status) >= static_cast<unsigned int>(StatusCount)) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << static_cast<int>(status);
        return;
    }

    // The count is not filled in, because the store keeps it: a new name starts at 1 and a known
    // one goes up by one.
    ClientStatusReportingRecord record;
    record._name = _statusStrings.value(status);
    record._status = status;
    record._lastOccurrence = static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    if (const auto result = _database->setClientStatusReportingRecord(record); !result) {
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << result.error();
    }
}

} // namespace Quarn
