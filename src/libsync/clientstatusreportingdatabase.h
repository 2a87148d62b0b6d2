#pragma once

#include "clientstatusreportingrecord.h"
#include "result.h"
#include "vorlansynclib.h"

#include <QList>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>

namespace Quarn {

class Account;

// The per-account store of client status records: one SQLite file in the configuration directory, named after
// the account's server URL and user. Each store keeps its own database connection.
class VORLANSYNC_EXPORT ClientStatusReportingDatabase
{
public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();
    Q_DISABLE_COPY_MOVE(ClientStatusReportingDatabase)

    [[nodiscard]] bool isInitialized() const { return _isInitialized; }

    // Adds one occurrence of the record's status.
    [[nodiscard]] Result<void, QString> setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const;
    [[nodiscard]] QList<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    [[nodiscard]] Result<void, QString> deleteClientStatusReportingRecords() const;
    // Takes away the occurrences a report carried; occurrences recorded since stay for the next report.
    [[nodiscard]] Result<void, QString> deleteSentClientStatusReportingRecords(
        const QList<ClientStatusReportingRecord> &sentRecords) const;

    [[nodiscard]] quint64 getLastSentReportTimestamp() const;
    void setLastSentReportTimestamp(quint64 timestamp) const;
    [[nodiscard]] QByteArray getStatusNamesHash() const;
    [[nodiscard]] Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;

    // The fingerprint of the current list of status names.
    [[nodiscard]] static QByteArray statusNamesFingerprint();
    [[nodiscard]] static QString makeDbPath(const Account *account);

    // Replaces the computed file path of every store while not empty.
    static QString dbPathForTesting;

private:
    [[nodiscard]] bool updateStatusNamesHash() const;
    [[nodiscard]] QList<QByteArray> getTableColumns(const QString &table) const;
    bool addColumn(
        const QString &tableName, const QString &columnName, const QString &dataType, bool withIndex = false) const;

    QString _connectionName;
    mutable QSqlDatabase _database;
    bool _isInitialized = false;
    mutable QRecursiveMutex _mutex;
};

} // namespace Quarn
