/*
 * Turns a label operation on a server file into one OCS request with a path and a verb. The base
 * class checks readiness, builds the common path and sends the request; subclasses add their
 * conditions and path segments through the virtual isReady, requestPath and verb. Properties have
 * to be set before start, as later changes send nothing by themselves. An outcome is reported by
 * finished or finishedWithError, which can come before start returns if the job is not ready.
 */
#include "governancenetworkjob.h"


namespace Quarn {

OcsGovernanceJob::OcsGovernanceJob(const AccountPtr &account)
    : OcsJob(account)
{
}

// Adds nothing to the inherited start; declared public here, it can be called from
// GovernanceNetworkJob.
void OcsGovernanceJob::start()
{
    OcsJob::start();
}

GovernanceNetworkJob::GovernanceNetworkJob(QObject *parent)
    : QObject(parent)
{
}

void GovernanceNetworkJob::setAccount(const AccountPtr &account)
{
    if (_account.data() == account.data()) {
        return;
    }
    _account = account;
    emit accountChanged();
}

void GovernanceNetworkJob::setApiVersion(Governance::ApiVersion apiVersion)
{
    if (_apiVersion != apiVersion) {
        _apiVersion = apiVersion;
        emit apiVersionChanged();
    }
}

void GovernanceNetworkJob::setEntityType(Governance::EntityType entityType)
{
    if (_entityType != entityType) {
        _entityType = entityType;
        emit entityTypeChanged();
    }
}

void GovernanceNetworkJob::setCustomEntityType(const QString &customEntityType)
{
    if (_customEntityType != customEntityType) {
        _customEntityType = customEntityType;
        emit customEntityTypeChanged();
    }
}

void GovernanceNetworkJob::setEntityId(const QString &entityId)
{
    if (_entityId != entityId) {
        _entityId = entityId;
        emit entityIdChanged();
    }
}

// Leading zeros go and the rest after the digits is cut: "00000042abc" gives "42". No leading
// digit, as in "abc", or a number too large for 64 bits gives "-1".
QString GovernanceNetworkJob::entityIdWord(const QString &entityId)
{
    // Every leading digit counts: a file id of nine digits or more must not name another file's labels.
    qsizetype digits = 0;
    // isDigit also accepts digits of other scripts; the bound of 128 keeps to 0 to 9.
    while (digits < entityId.size() && entityId.at(digits).isDigit() && entityId.at(digits).unicode() < 128) {
        ++digits;
    }
    bool ok = false;
    const qint64 number = entityId.left(digits).toLongLong(&ok);
    return ok ? QString::number(number) : QStringLiteral("-1");
}

// An incomplete job stays silent here, whereas start would report an error.
void GovernanceNetworkJob::componentComplete()
{
    // A job that its owner started while QML was still making it has sent its request already.
    if (isReady() && !_everStarted) {
        start();
    }
}

bool GovernanceNetworkJob::isReady() const
{
    return _account && _apiVersion != Governance::ApiVersion::InvalidApiVersion
        && _entityType == Governance::EntityType::Files && !_entityId.isEmpty();
}

// The fixed "v1" and "FILES" match what isReady lets through. Entity id "00000042abc" gives
// "/ocs/v2.php/apps/governance/v1/labels/FILES/42".
QString GovernanceNetworkJob::basePath() const
{
    return QStringLiteral("/ocs/v2.php/apps/governance/%1/labels/%2/%3")
        .arg(QStringLiteral("v1"), QStringLiteral("FILES"), entityIdWord(_entityId));
}

void GovernanceNetworkJob::start()
{
    if (!isReady()) {
        // Reported at once with an empty message and without a request, so callers have to connect
        // before they start the job.
        emit finishedWithError(500, {});
        return;
    }
    // Set only after the check, so a start that came too early doesn't keep componentComplete from
    // sending the request.
    _everStarted = true;
    // Takes the place of any earlier request, which is not aborted; its late outcome is told apart
    // by comparing with this pointer.
    _job = new OcsGovernanceJob(_account);
    connect(_job, &OcsJob::jobFinished, this, &GovernanceNetworkJob::jobDone);
    // The lambda keeps its own pointer to this request, to compare it with whatever _job is when
    // the error arrives.
    const QPointer<OcsGovernanceJob> job = _job;
    connect(_job, &OcsJob::ocsError, this, [this, job](int statusCode, const QString &message) {
        if (job == _job) {
            emit finishedWithError(statusCode, message);
        }
    });
    _job->setPath(requestPath());
    _job->setVerb(verb());
    _job->start();
    emit started();
}

// Called directly, without a sender, it passes the reply on unchecked.
void GovernanceNetworkJob::jobDone(const QJsonDocument &reply, int)
{
    // A reply to an earlier start says what held before the latest request: dropped.
    if (sender() && sender() != _job) {
        return;
    }
    emit finished(reply);
}

void TypedGovernanceNetworkJob::setLabelType(Governance::LabelType labelType)
{
    if (_labelType != labelType) {
        _labelType = labelType;
        emit labelTypeChanged();
    }
}

bool TypedGovernanceNetworkJob::isReady() const
{
    return GovernanceNetworkJob::isReady() && _labelType != Governance::InvalidLabelType;
}

// The legal hold word is just "HOLD". An invalid type gives an empty word, which isReady keeps out
// of request paths.
QString TypedGovernanceNetworkJob::labelTypeWord(Governance::LabelType labelType, Capitalization capitalization)
{
    QString word;
    switch (labelType) {
    case Governance::Sensitivity:
        word = QStringLiteral("SENSITIVITY");
        break;
    case Governance::Retention:
        word = QStringLiteral("RETENTION");
        break;
    case Governance::LegalHold:
        word = QStringLiteral("HOLD");
        break;
    case Governance::InvalidLabelType:
        break;
    }
    return capitalization == LowCase ? word.toLower() : word;
}

void TypedWithLabelIdGovernanceNetworkJob::setLabelId(const QString &labelId)
{
    if (_labelId != labelId) {
        _labelId = labelId;
        emit labelIdChanged();
    }
}

bool TypedWithLabelIdGovernanceNetworkJob::isReady() const
{
    // The id is the last segment of the path: one that would make it several, or climb, names no label.
    return TypedGovernanceNetworkJob::isReady() && !_labelId.isEmpty() && !_labelId.contains(QLatin1Char('/'))
        && _labelId != QLatin1String(".") && _labelId != QLatin1String("..");
}

// For file 42, retention and label id "7" the path ends in "/FILES/42/RETENTION/7".
QString TypedWithLabelIdGovernanceNetworkJob::requestPath() const
{
    // A decoded path: the request's URL encodes whatever the id holds ("?", "#", "%" included).
    return basePath() + QLatin1Char('/') + labelTypeWord(labelType(), UpCase) + QLatin1Char('/') + labelId();
}

QString GetGovernanceLabels::requestPath() const
{
    return basePath();
}

void GetGovernanceLabels::start(const QString &entityId)
{
    setEntityId(entityId);
    // Qualified, because the overload in this class hides the start without arguments.
    GovernanceNetworkJob::start();
}

// Unlike the path of a single label, this one has the type in lower case:
// "/FILES/42/retention/available".
QString GetAvailableGovernanceLabels::requestPath() const
{
    return basePath() + QLatin1Char('/') + labelTypeWord(labelType(), LowCase) + QStringLiteral("/available");
}

void GetAvailableGovernanceLabels::start(Governance::LabelType labelType, const QString &entityId)
{
    setLabelType(labelType);
    setEntityId(entityId);
    GovernanceNetworkJob::start();
}

// Sets the id first, since the readiness check in start depends on it.
void TypedWithLabelIdGovernanceNetworkJob::start(const QString &labelId)
{
    setLabelId(labelId);
    GovernanceNetworkJob::start();
}

} // namespace Quarn
