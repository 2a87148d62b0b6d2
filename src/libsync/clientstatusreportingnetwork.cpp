/*
 * Sends the stored client status records to the server on a timer. The constructor starts the
 * timer, and each tick enters sendReportToServer, which checks the interval, a request under way
 * and the stored records before it starts a job. The answer arrives in slotReportReceived, and a
 * confirmed one leads to reportToServerSentSuccessfully, which removes the sent records and stores
 * the time. _pendingJob and _sentRecords carry the state from request to answer, so a failed
 * request leaves the store as it was.
 */
#include "clientstatusreportingnetwork.h"

#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "jsonapijob.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Quarn {

// The info threshold hides the qCDebug messages about skipped reports unless a logging rule
// enables them.
Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "brelmont.sync.clientstatusreportingnetwork", QtInfoMsg)

namespace {
const auto diagnosticsPath = QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics");
const auto syncConflictsKey = QStringLiteral("sync_conflicts");
const auto problemsKey = QStringLiteral("problems");
const auto virusDetectedKey = QStringLiteral("virus_detected");
const auto e2eeErrorsKey = QStringLiteral("e2ee_errors");

// Applied twice to an answer: to the HTTP status and to the status code inside the JSON body.
bool isSuccessCode(int code)
{
    return code == 0 || code == 200 || code == 201 || code == 204;
}

// Unsigned like the stored timestamp, so the two can be subtracted directly.
quint64 nowMs()
{
    return static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
}
} // namespace

// 120000 ms, so a report may go out up to two minutes after it falls due. init() reads the value
// once: a change reaches only objects built afterwards.
int ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 1000 * 60 * 2;
// 86400000 ms. Read again at each tick, so a change takes effect without a new object.
quint64 ClientStatusReportingNetwork::repordSendIntervalMs = 24ULL * 60 * 60 * 1000;

ClientStatusReportingNetwork::ClientStatusReportingNetwork(
    Account *account, const QSharedPointer<ClientStatusReportingDatabase> &database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(database)
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork() = default;

void ClientStatusReportingNetwork::init()
{
    // A second pass would connect the timeout twice, and each tick would then run the slot twice.
    if (_isInitialized) {
        return;
    }
    _clientStatusReportingSendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(
        &_clientStatusReportingSendTimer, &QTimer::timeout, this, &ClientStatusReportingNetwork::sendReportToServer);
    // The first attempt comes one interval after construction, not at once.
    _clientStatusReportingSendTimer.start();
    _isInitialized = true;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators points at
// a status added without a bucket. A number cast from a stored record that matches no case ends at
// the warning.
QByteArray ClientStatusReportingNetwork::classifyStatus(ClientStatusReportingStatus status)
{
    switch (status) {
    case DownloadConflictCaseClash:
    case DownloadConflictInvalidCharacters:
        return syncConflictsKey.toUtf8();
    case DownloadServerError:
    case DownloadHydrationFailure:
    case UploadServerError:
        return problemsKey.toUtf8();
    case E2eeGeneralError:
        return e2eeErrorsKey.toUtf8();
    case UploadVirusDetected:
        return virusDetectedKey.toUtf8();
    case StatusCount:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << static_cast<int>(status);
    return {};
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    if (!_isInitialized) {
        qCWarning(lcClientStatusReportingNetwork)
            << "Could not send client status report to server. Status reporting is not initialized";
        return;
    }

    // A stored time of 0 makes the difference far larger than the interval, so the report is due
    // at once.
    const auto lastSentReportTime = _database->getLastSentReportTimestamp();
    if (nowMs() - lastSentReportTime < repordSendIntervalMs) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because interval is not met";
        return;
    }

    // A second report while one is under way would count the same occurrences twice.
    if (_pendingJob) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because one is under way";
        return;
    }

    // Read once: the same list builds the report and becomes _sentRecords, so what is removed
    // later matches what was sent even if more is recorded in between.
    const auto records = _database->getClientStatusReportingRecords();
    const auto report = reportFromRecords(records);
    if (report.isEmpty()) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because no records are queued";
        return;
    }

    if (!_account) {
        return;
    }

    _sentRecords = records;
    auto job = new JsonApiJob(_account->sharedFromThis(), diagnosticsPath);
    job->setBody(QJsonDocument::fromVariant(report));
    job->setVerb(SimpleApiJob::Verb::Put);
    connect(job, &JsonApiJob::jsonReceived, this, &ClientStatusReportingNetwork::slotReportReceived);
    // The QPointer turns null when the job object is deleted, so a job that goes away without an
    // answer does not block later ticks.
    _pendingJob = job;
    job->start();
}

void ClientStatusReportingNetwork::slotReportReceived(const QJsonDocument &json, int statusCode)
{
    // Cleared on success and failure alike. After a failure the timestamp has not moved either, so
    // the next tick tries again instead of waiting a full day.
    _pendingJob.clear();
    // A failed request hands over an empty document: only a readable answer confirms the report.
    if (!isSuccessCode(statusCode) || !json.isObject()) {
        return;
    }
    const auto codeFromJson = json.object()
                                  .value(QStringLiteral("ocs"))
                                  .toObject()
                                  .value(QStringLiteral("meta"))
                                  .toObject()
                                  .value(QStringLiteral("statuscode"))
                                  .toInt();
    if (isSuccessCode(codeFromJson)) {
        reportToServerSentSuccessfully();
    } else {
        qCWarning(lcClientStatusReportingNetwork)
            << "Received error when sending client status report statusCode:" << statusCode
            << "codeFromJson:" << codeFromJson;
    }
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully()
{
    qCInfo(lcClientStatusReportingNetwork) << "Succesfully sent client status report";
    if (!_database->deleteSentClientStatusReportingRecords(_sentRecords)) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    }
    _sentRecords.clear();
    // The new interval runs from the confirmation, not from the sending.
    _database->setLastSentReportTimestamp(nowMs());
}

QVariantMap ClientStatusReportingNetwork::prepareReport() const
{
    return reportFromRecords(_database->getClientStatusReportingRecords());
}

// The problems bucket has one entry per status name; the other buckets add their statuses up.
// Three case clashes and two names with invalid characters give one sync_conflicts count of 5.
QVariantMap ClientStatusReportingNetwork::reportFromRecords(const QList<ClientStatusReportingRecord> &records)
{
    if (records.isEmpty()) {
        return {};
    }

    QVariantMap report;
    // The four buckets are present even when nothing falls into them, so an empty report means
    // that there were no records; sendReportToServer relies on that.
    report[syncConflictsKey] = QVariantMap();
    report[problemsKey] = QVariantMap();
    report[virusDetectedKey] = QVariantMap();
    report[e2eeErrorsKey] = QVariantMap();

    QVariantMap problems;
    for (const auto &record : records) {
        const auto categoryKey
            = QString::fromUtf8(classifyStatus(static_cast<ClientStatusReportingStatus>(record._status)));
        if (categoryKey.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:";
            continue;
        }
        if (categoryKey == problemsKey) {
            problems[QString::fromUtf8(record._name)] = QVariantMap {
                { QStringLiteral("count"), record._count },
                { QStringLiteral("oldest"), record._lastOccurrence },
            };
            report[problemsKey] = problems;
            continue;
        }
        // toMap gives a copy, hence the write back below. A missing count reads as 0, so the first
        // record needs no special case: 0 + 3, then 3 + 2.
        auto bucket = report.value(categoryKey).toMap();
        const auto count = bucket.value(QStringLiteral("count")).toLongLong() + record._count;
        bucket[QStringLiteral("count")] = static_cast<quint64>(count);
        bucket[QStringLiteral("oldest")] = record._lastOccurrence;
        report[categoryKey] = bucket;
    }
    return report;
}

} // namespace Quarn
