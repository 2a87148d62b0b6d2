#pragma once

#include "clientstatusreportingcommon.h"
#include "clientstatusreportingrecord.h"
#include "vorlansynclib.h"

#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVariantMap>

namespace Quarn {

class Account;
class ClientStatusReportingDatabase;
class JsonApiJob;

// Sends the stored client status records to the server's diagnostics endpoint, at most once a day and only when
// something was recorded.
class VORLANSYNC_EXPORT ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT
public:
    explicit ClientStatusReportingNetwork(
        Account *account, const QSharedPointer<ClientStatusReportingDatabase> &database, QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    [[nodiscard]] bool isInitialized() const { return _isInitialized; }

    // The report bucket of a status; empty (with a warning) for a value outside the list.
    [[nodiscard]] static QByteArray classifyStatus(ClientStatusReportingStatus status);

    // Milliseconds between two checks whether a report is due.
    static int clientStatusReportingTrySendTimerInterval;
    // Minimum time between two successful reports, in milliseconds.
    static quint64 repordSendIntervalMs;

    [[nodiscard]] static QVariantMap reportFromRecords(const QList<ClientStatusReportingRecord> &records);

private Q_SLOTS:
    void sendReportToServer();

private:
    void init();
    void slotReportReceived(const QJsonDocument &json, int statusCode);
    void reportToServerSentSuccessfully();
    [[nodiscard]] QVariantMap prepareReport() const;

    Account *_account = nullptr;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _clientStatusReportingSendTimer;
    // The report under way and the records it carries: only those leave the store when it is confirmed.
    QPointer<JsonApiJob> _pendingJob;
    QList<ClientStatusReportingRecord> _sentRecords;
};

} // namespace Quarn
