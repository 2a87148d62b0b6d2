/*
 * Reads and changes the user's status on the server through its user_status API, and keeps the
 * last known status in _userStatus. Public calls check what the server supports and start a job
 * through startJob(); its answer comes back to a handler that updates _userStatus and emits a
 * signal, or emits error() for any status but 200. Online state and message are separate
 * resources, so setting a status can take two requests at once. Clear times come in three forms (a
 * period, the end of a day or week, a timestamp) and are sent to the server as a timestamp.
 */
#include "ocsuserstatusconnector.h"

#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "brelmont.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {

const QString baseUrl = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
const QString userStatusBaseUrl = baseUrl + QStringLiteral("/user_status");

// Upper and lower case count the same, so "DND" gives DoNotDisturb. An empty or unknown word reads
// as Online.
UserStatus::OnlineStatus stringToOnlineStatus(const QString &status)
{
    const auto lowered = status.toLower();
    if (lowered == QLatin1String("dnd")) {
        return UserStatus::OnlineStatus::DoNotDisturb;
    }
    if (lowered == QLatin1String("away")) {
        return UserStatus::OnlineStatus::Away;
    }
    if (lowered == QLatin1String("busy")) {
        return UserStatus::OnlineStatus::Busy;
    }
    if (lowered == QLatin1String("offline")) {
        return UserStatus::OnlineStatus::Offline;
    }
    if (lowered == QLatin1String("invisible")) {
        return UserStatus::OnlineStatus::Invisible;
    }
    return UserStatus::OnlineStatus::Online;
}

QString onlineStatusToString(UserStatus::OnlineStatus status)
{
    switch (status) {
    case UserStatus::OnlineStatus::DoNotDisturb:
        return QStringLiteral("dnd");
    case UserStatus::OnlineStatus::Away:
        return QStringLiteral("away");
    case UserStatus::OnlineStatus::Busy:
        return QStringLiteral("busy");
    case UserStatus::OnlineStatus::Offline:
        return QStringLiteral("offline");
    case UserStatus::OnlineStatus::Invisible:
        return QStringLiteral("invisible");
    // Leaves the switch for the final return, which also catches a value outside the enum. A new
    // state needs a case here and a line in stringToOnlineStatus(), or it is sent and read as
    // online.
    case UserStatus::OnlineStatus::Online:
        break;
    }
    return QStringLiteral("online");
}

// Reads the clear time of a status that is set: a plain number of seconds since the epoch, unlike
// the object that jsonToClearAt() reads for predefined ones. A missing key and a JSON null both
// mean that the status is not cleared by itself.
Optional<ClearAt> jsonExtractClearAt(const QJsonObject &jsonObject)
{
    Optional<ClearAt> clearAt {};
    if (jsonObject.contains(QStringLiteral("clearAt")) && !jsonObject.value(QStringLiteral("clearAt")).isNull()) {
        ClearAt clearAtValue;
        clearAtValue._type = ClearAtType::Timestamp;
        // A value that is no integer, such as a number in quotes, reads as 0.
        clearAtValue._timestamp = static_cast<quint64>(jsonObject.value(QStringLiteral("clearAt")).toInteger(0));
        clearAt = clearAtValue;
    }
    return clearAt;
}

// Missing fields come out as empty strings and false, and a missing state as Online. The message
// and the icon are trimmed, the id is kept as sent.
UserStatus jsonExtractUserStatus(const QJsonObject &json)
{
    const auto clearAt = jsonExtractClearAt(json);
    return UserStatus(json.value(QStringLiteral("messageId")).toString(),
        json.value(QStringLiteral("message")).toString().trimmed(),
        json.value(QStringLiteral("icon")).toString().trimmed(),
        stringToOnlineStatus(json.value(QStringLiteral("status")).toString()),
        json.value(QStringLiteral("messageIsPredefined")).toBool(false), clearAt);
}

// The status lies under ocs.data. When that is no object, the result is a user who is online
// without a message. onUserStatusOnlineStatusSet() reads its answer this way too, and so would
// store Online for one without data.
UserStatus jsonToUserStatus(const QJsonDocument &json)
{
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    if (!data.isObject()) {
        const QJsonObject defaultValues { { QStringLiteral("icon"), QString() },
            { QStringLiteral("message"), QString() }, { QStringLiteral("status"), QStringLiteral("online") } };
        return jsonExtractUserStatus(defaultValues);
    }
    return jsonExtractUserStatus(data.toObject());
}

// Reads the clear time of a predefined status, which is relative: type "period" with time 3600
// means an hour after it is set, "end-of" with "week" the end of the running week.
// clearAtToTimestamp() works out the moment later, when the status is sent.
Optional<ClearAt> jsonToClearAt(const QJsonObject &jsonObject)
{
    Optional<ClearAt> clearAt;
    if (!jsonObject.value(QStringLiteral("clearAt")).isObject()) {
        return clearAt;
    }
    const auto jsonClearAt = jsonObject.value(QStringLiteral("clearAt")).toObject();
    ClearAt clearAtValue;
    // An object without a type counts as a period, and a period without a time as 0 seconds.
    const auto type = jsonClearAt.value(QStringLiteral("type")).toString(QStringLiteral("period"));
    if (type == QLatin1String("period")) {
        clearAtValue._type = ClearAtType::Period;
        clearAtValue._period = jsonClearAt.value(QStringLiteral("time")).toInteger(0);
    } else if (type == QLatin1String("end-of")) {
        clearAtValue._type = ClearAtType::EndOf;
        clearAtValue._endof = jsonClearAt.value(QStringLiteral("time")).toString(QStringLiteral("day"));
    } else {
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
    }
    clearAt = clearAtValue;
    return clearAt;
}

// Predefined entries are message templates, so the state is filled in as Online. The flag true
// marks the message as predefined, by which setUserStatusMessage() later sends the id instead of
// the text.
UserStatus jsonToPredefinedStatus(const QJsonObject &jsonObject)
{
    return UserStatus(jsonObject.value(QStringLiteral("id")).toString(QStringLiteral("no-id")),
        jsonObject.value(QStringLiteral("message")).toString(QStringLiteral("No message")),
        jsonObject.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon")), UserStatus::OnlineStatus::Online,
        true, jsonToClearAt(jsonObject));
}

QList<UserStatus> jsonToPredefinedStatuses(const QJsonArray &jsonDataArray)
{
    QList<UserStatus> statuses;
    for (const auto &jsonEntry : jsonDataArray) {
        if (jsonEntry.isObject()) {
            statuses.append(jsonToPredefinedStatus(jsonEntry.toObject()));
        }
    }
    return statuses;
}

// The end of a day is the start of the next one in the system's time zone. startOfDay() gives the
// first valid moment, also where a clock change skips midnight.
quint64 clearAtEndOfToTimestamp(const ClearAt &clearAt, const QDateTime &now)
{
    const auto today = now.date();
    if (clearAt._endof == QLatin1String("day")) {
        return static_cast<quint64>(today.addDays(1).startOfDay().toSecsSinceEpoch());
    }
    if (clearAt._endof == QLatin1String("week")) {
        // Qt counts Monday as 1 and Sunday as 7, so this reaches the coming Monday: 8 - 3 = 5 days
        // from a Wednesday, 1 from a Sunday, and a full 7 from a Monday.
        const auto days = 8 - today.dayOfWeek();
        return static_cast<quint64>(today.addDays(days).startOfDay().toSecsSinceEpoch());
    }
    qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt._endof;
    // An unknown word yields the present moment, so the status would be due for clearing at once.
    return static_cast<quint64>(now.toSecsSinceEpoch());
}

QJsonValue clearAtToJson(const Optional<ClearAt> &clearAt)
{
    // Has to be caught before the conversion, which gives 0 for an empty value: the server is told
    // null for "do not clear", not a moment in 1970.
    if (!clearAt) {
        return QJsonValue(QJsonValue::Null);
    }
    // Whole seconds since the epoch; 64 bits, so that dates after 2038 survive.
    return QJsonValue(
        static_cast<qint64>(OcsUserStatusConnector::clearAtToTimestamp(clearAt, QDateTime::currentDateTime())));
}

} // namespace

OcsUserStatusConnector::OcsUserStatusConnector(const AccountPtr &account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    Q_ASSERT(account);
    // The capabilities are read once, here. A change of them on the server does not reach a
    // connector that already exists.
    _userStatusEnabled = account->capabilities().userStatus();
    _emojisSupported = account->capabilities().userStatusSupportsEmoji();
    _busySupported = account->capabilities().userStatusSupportsBusy();
}

// Common start of all requests. The job parameter refers to one of the QPointer members, which the
// callers test to see whether a request of that kind is still running. When the account is gone,
// the pointer is cleared and nothing is sent: no handler runs and no signal comes.
void OcsUserStatusConnector::startJob(QPointer<JsonApiJob> &job, const QString &path, QObject *parent,
    ResponseHandler onResponse, SimpleApiJob::Verb verb, const QJsonObject &body)
{
    const auto account = _account.toStrongRef();
    if (!account) {
        job = nullptr;
        return;
    }
    job = new JsonApiJob(account, path, parent);
    job->setVerb(verb);
    // An empty object means a request without a body, as for the fetches and the deletion.
    if (!body.isEmpty()) {
        job->setBody(QJsonDocument(body));
    }
    // With this as the receiver, Qt cuts the connection when the connector is destroyed, so a late
    // answer cannot reach a dead object, whatever parent the job has.
    connect(job, &JsonApiJob::jsonReceived, this, onResponse);
    job->start();
}

OcsUserStatusConnector::~OcsUserStatusConnector()
{
    // A job may hold the last reference to the account, which owns this connector: then the job's own destruction
    // brings us here, and deleting our children would delete that job a second time. The event loop takes them.
    const auto jobs = children();
    // The loop walks a copy, since setParent(nullptr) takes each job out of the list that
    // children() refers to.
    for (const auto job : jobs) {
        job->setParent(nullptr);
        job->deleteLater();
    }
}

// Turns any form of clear time into seconds since the epoch, with 0 for none. The moment comes in
// as a parameter, so the result depends on the arguments alone, apart from the time zone: a period
// of 1800 at second 1000 gives 2800.
quint64 OcsUserStatusConnector::clearAtToTimestamp(const Optional<ClearAt> &clearAt, const QDateTime &now)
{
    if (!clearAt) {
        return 0;
    }
    switch (clearAt->_type) {
    case ClearAtType::Period:
        return static_cast<quint64>(now.addSecs(clearAt->_period).toSecsSinceEpoch());
    case ClearAtType::EndOf:
        return clearAtEndOfToTimestamp(*clearAt, now);
    case ClearAtType::Timestamp:
        // Already absolute, so now plays no part.
        return clearAt->_timestamp;
    }
    // Reached just for a value outside the enum.
    return 0;
}

// The result comes through userStatusFetched() or error(). Where the server does not support user
// statuses, error() is emitted before this call returns.
void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";
    if (!_userStatusEnabled) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // A second call joins the fetch under way; its answer goes out by signal to all receivers.
    if (_userStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }
    startJob(_userStatusJob, userStatusBaseUrl, this, &OcsUserStatusConnector::onUserStatusFetched);
}

// A failure leaves _userStatus as it was, so the last known status stays usable.
void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("user status fetched"), json, statusCode);
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchUserStatus);
        return;
    }
    // Taken before the overwrite, or there would be nothing left to compare with.
    const auto oldOnlineState = _userStatus.state();
    _userStatus = jsonToUserStatus(json);
    Q_EMIT userStatusFetched(_userStatus);
    // Reports a change of the online state alone; a new message or icon shows through
    // userStatusFetched().
    if (oldOnlineState != _userStatus.state()) {
        Q_EMIT serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusEnabled) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_predefinedStatusesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }
    startJob(_predefinedStatusesJob, baseUrl + QStringLiteral("/predefined_statuses"), this,
        &OcsUserStatusConnector::onPredefinedStatusesFetched);
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const auto jsonData = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    if (!jsonData.isArray()) {
        return;
    }
    // The list is not kept here: who needs it later has to store it or fetch again.
    Q_EMIT predefinedStatusesFetched(jsonToPredefinedStatuses(jsonData.toArray()));
}

// Returns whether the change was taken up, not whether the server accepted it; that comes through
// userStatusSet() or error(). With both requests under way, userStatusSet() can come twice. False
// without an error() means that an earlier change is still running, and the caller may try again.
bool OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusEnabled) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return false;
    }
    // Both jobs are tested before either is started, so that a call is not taken up by half, with
    // the state sent and the message dropped.
    if (_onlineStatusJob || _messageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return false;
    }
    // Compares with the last state known from the server and saves the request when it is the
    // same. The message goes without such a test, since its clear time may differ.
    if (userStatus.state() != _userStatus.state()) {
        setUserStatusOnlineStatus(userStatus.state());
    }
    setUserStatusMessage(userStatus);
    return true;
}

// Sends nothing but the state, such as {"statusType":"dnd"}; the message has its own address and
// is left alone.
void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    const QJsonObject dataObject { { QStringLiteral("statusType"), onlineStatusToString(onlineStatus) } };
    startJob(_onlineStatusJob, userStatusBaseUrl + QStringLiteral("/status"), this,
        &OcsUserStatusConnector::onUserStatusOnlineStatusSet, SimpleApiJob::Verb::Put, dataObject);
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    // The flag chooses the address and the body: a predefined message goes by its id, a custom one
    // with its text and icon.
    if (userStatus.messagePredefined()) {
        setUserStatusMessagePredefined(userStatus);
        return;
    }
    setUserStatusMessageCustom(userStatus);
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    if (!userStatus.messagePredefined()) {
        return;
    }
    QJsonObject dataObject;
    // Text and icon are not sent, as the id stands for them. The clear time is, so the one chosen
    // by the user can differ from the template's.
    dataObject.insert(QStringLiteral("messageId"), userStatus.id());
    dataObject.insert(QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt()));

    startJob(_messageJob, userStatusBaseUrl + QStringLiteral("/message/predefined"), this,
        &OcsUserStatusConnector::onUserStatusMessageSet, SimpleApiJob::Verb::Put, dataObject);
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined()) {
        return;
    }
    // Needed for any custom message, also one with an empty icon; without the capability the
    // message is refused with an error.
    if (!_emojisSupported) {
        Q_EMIT error(Error::EmojisNotSupported);
        return;
    }
    QJsonObject dataObject;
    const auto icon = userStatus.icon();
    // No icon is sent as JSON null rather than as an empty string.
    dataObject.insert(QStringLiteral("statusIcon"), icon.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(icon));
    dataObject.insert(QStringLiteral("message"), userStatus.message());
    dataObject.insert(QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt()));

    startJob(_messageJob, userStatusBaseUrl + QStringLiteral("/message/custom"), this,
        &OcsUserStatusConnector::onUserStatusMessageSet, SimpleApiJob::Verb::Put, dataObject);
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    const auto oldOnlineState = _userStatus.state();
    // The state the server answers with is stored, not the one that was asked for. setState() is
    // used instead of replacing the whole status, because this request is about the state and the
    // message known here has to stay.
    _userStatus.setState(jsonToUserStatus(json).state());
    Q_EMIT userStatusSet();
    if (oldOnlineState != _userStatus.state()) {
        Q_EMIT serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    // The answer holds the new message; a fresh fetch brings it with its clear-at time.
    fetchUserStatus();
    // The fetch has just been started, so the status held here can still carry the old message; a
    // receiver that wants the new one waits for userStatusFetched().
    Q_EMIT userStatusSet();
}

// The job gets no parent, unlike the others: it is not among the children that the destructor
// hands to the event loop, and the end of the connector does not touch it.
void OcsUserStatusConnector::clearMessage()
{
    startJob(_clearMessageJob, userStatusBaseUrl + QStringLiteral("/message"), nullptr,
        &OcsUserStatusConnector::onMessageCleared, SimpleApiJob::Verb::Delete);
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotClearMessage);
        return;
    }
    // Mirrors the deletion without another fetch: id, message, icon and clear time are emptied,
    // and the online state is carried over, since the server was asked to drop the message alone.
    _userStatus = UserStatus({}, {}, {}, _userStatus.state(), false, {});
    Q_EMIT messageCleared();
}

void OcsUserStatusConnector::logResponse(const QString &key, const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsUserStatusConnector) << "Response from:" << key << "Status:" << statusCode << "Json:" << json;
}

} // namespace Quarn
