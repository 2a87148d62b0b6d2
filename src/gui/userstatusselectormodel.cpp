#include "userstatusselectormodel.h"

#include "theme.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quarn {

Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "brelmont.gui.userstatusdialogmodel", QtInfoMsg)

namespace {
UserStatusConnectorSource *connectorSource = nullptr;

struct ClearStage
{
    UserStatusSelectorModel::ClearStageType type;
    const char *label;
};

constexpr ClearStage clearStages[] = {
    { UserStatusSelectorModel::ClearStageType::DontClear, QT_TR_NOOP("Don't clear") },
    { UserStatusSelectorModel::ClearStageType::HalfHour, QT_TR_NOOP("30 minutes") },
    { UserStatusSelectorModel::ClearStageType::OneHour, QT_TR_NOOP("1 hour") },
    { UserStatusSelectorModel::ClearStageType::FourHour, QT_TR_NOOP("4 hours") },
    { UserStatusSelectorModel::ClearStageType::Today, QT_TR_NOOP("Today") },
    { UserStatusSelectorModel::ClearStageType::Week, QT_TR_NOOP("This week") },
};

Optional<ClearAt> clearAtOf(UserStatusSelectorModel::ClearStageType stage)
{
    ClearAt clearAt;
    switch (stage) {
    case UserStatusSelectorModel::ClearStageType::DontClear:
        return {};
    case UserStatusSelectorModel::ClearStageType::HalfHour:
        clearAt._type = ClearAtType::Period;
        clearAt._period = 30 * 60;
        break;
    case UserStatusSelectorModel::ClearStageType::OneHour:
        clearAt._type = ClearAtType::Period;
        clearAt._period = 60 * 60;
        break;
    case UserStatusSelectorModel::ClearStageType::FourHour:
        clearAt._type = ClearAtType::Period;
        clearAt._period = 4 * 60 * 60;
        break;
    case UserStatusSelectorModel::ClearStageType::Today:
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = QStringLiteral("day");
        break;
    case UserStatusSelectorModel::ClearStageType::Week:
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = QStringLiteral("week");
        break;
    }
    return clearAt;
}
} // namespace

UserStatusConnectorSource::~UserStatusConnectorSource() = default;

UserStatusConnectorSource *UserStatusConnectorSource::instance()
{
    return connectorSource;
}

void UserStatusConnectorSource::setInstance(UserStatusConnectorSource *source)
{
    connectorSource = source;
}

UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : UserStatusSelectorModel(UserStatusConnectorSource::instance(), std::make_unique<DateTimeProvider>(), parent)
{
}

UserStatusSelectorModel::UserStatusSelectorModel(
    UserStatusConnectorSource *source, std::unique_ptr<DateTimeProvider> clock, QObject *parent)
    : QObject(parent)
    , _clock(clock ? std::move(clock) : std::make_unique<DateTimeProvider>())
    , _source(source)
{
}

UserStatusSelectorModel::~UserStatusSelectorModel()
{
    if (_connector) {
        disconnect(_connector.get(), nullptr, this, nullptr);
    }
}

void UserStatusSelectorModel::setUserIndex(int index)
{
    if (index < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index:" << index;
        return;
    }
    reset();
    _userIndex = index;
    emit userIndexChanged();
    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index:" << index;
    _connector = _source ? _source->userStatusConnector(index) : nullptr;
    init();
}

void UserStatusSelectorModel::reset()
{
    if (_connector) {
        disconnect(_connector.get(), nullptr, this, nullptr);
        _connector.reset();
    }
    _pendingRequests.clear();
    _userStatus = UserStatus();
    _predefinedStatuses.clear();
    _errorMessage.clear();
    setLoaded(false);

    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
    emit predefinedStatusesChanged();
    emit errorMessageChanged();
    emit busyStatusSupportedChanged();
}

void UserStatusSelectorModel::init()
{
    if (!_connector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    const auto *connector = _connector.get();
    connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched);
    connect(connector, &UserStatusConnector::predefinedStatusesFetched, this,
        &UserStatusSelectorModel::onPredefinedStatusesFetched);
    connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError);
    connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::onUserStatusSet);
    connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::onMessageCleared);

    _connector->fetchUserStatus();
    // The fetch may have failed at once and dropped the connector with a new index set from a handler.
    if (_connector) {
        _connector->fetchPredefinedStatuses();
    }
    emit busyStatusSupportedChanged();
}

void UserStatusSelectorModel::setLoaded(bool loaded)
{
    if (_userStatusLoaded == loaded) {
        return;
    }
    _userStatusLoaded = loaded;
    emit userStatusLoadedChanged();
}

void UserStatusSelectorModel::setError(const QString &message)
{
    _errorMessage = message;
    emit errorMessageChanged();
}

void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &status)
{
    _userStatus.setState(status.state());
    _userStatus.setMessage(status.message());
    _userStatus.setMessagePredefined(status.messagePredefined());
    _userStatus.setId(status.id());
    _userStatus.setClearAt(status.clearAt());
    _userStatus.setIcon(status.icon());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
    setLoaded(true);
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QList<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    emit predefinedStatusesChanged();
}

void UserStatusSelectorModel::onUserStatusSet()
{
    if (_pendingRequests.isEmpty()) {
        if (_finishOnOnlineStatusSet) {
            emit finished();
        }
        return;
    }
    const auto request = _pendingRequests.dequeue();
    if (request == Request::FullStatus || _finishOnOnlineStatusSet) {
        emit finished();
    }
}

void UserStatusSelectorModel::onMessageCleared()
{
    emit finished();
}

void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:"
                                       << QMetaEnum::fromType<UserStatusConnector::Error>().valueToKey(
                                              static_cast<int>(error));

    const auto forgetStatus = [this] {
        _userStatus = UserStatus();
        setLoaded(false);
        emit userStatusChanged();
        emit clearAtDisplayStringChanged();
    };

    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        forgetStatus();
        setError(tr("Could not fetch status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::UserStatusNotSupported:
        forgetStatus();
        setError(tr("Status feature is not supported. You will not be able to set your status."));
        return;
    case UserStatusConnector::Error::EmojisNotSupported:
        setError(tr("Emojis are not supported. Some status functionality may not work."));
        return;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        if (!_pendingRequests.isEmpty()) {
            _pendingRequests.dequeue();
        }
        setError(tr("Could not set status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotClearMessage:
        setError(tr("Could not clear status message. Make sure you are connected to the server."));
        return;
    }
}

void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    if (!_userStatusLoaded || !_connector || status == _userStatus.state()) {
        return;
    }
    _userStatus.setState(status);
    sendRequest(Request::OnlineStatus);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    if (!_userStatusLoaded) {
        return;
    }
    _userStatus.setMessage(message);
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    if (!_userStatusLoaded) {
        return;
    }
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &status)
{
    if (!_userStatusLoaded) {
        return;
    }
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(status.id());
    _userStatus.setMessage(status.message());
    _userStatus.setIcon(status.icon());
    _userStatus.setClearAt(status.clearAt());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setClearAt(ClearStageType stage)
{
    if (!_userStatusLoaded) {
        return;
    }
    _userStatus.setClearAt(clearAtOf(stage));
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusLoaded || !_connector) {
        return;
    }
    setError({});
    sendRequest(Request::FullStatus);
}

void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusLoaded || !_connector) {
        return;
    }
    setError({});
    _connector->clearMessage();
}

void UserStatusSelectorModel::setFinishOnOnlineStatusSet(bool value)
{
    if (_finishOnOnlineStatusSet == value) {
        return;
    }
    _finishOnOnlineStatusSet = value;
    emit finishOnOnlineStatusSetChanged();
}

void UserStatusSelectorModel::sendRequest(Request kind)
{
    _pendingRequests.enqueue(kind);
    // The connector may answer a refusal through its error signal before it returns.
    const auto connector = _connector;
    if (!connector->setUserStatus(_userStatus)) {
        const auto newest = _pendingRequests.lastIndexOf(kind);
        if (newest >= 0) {
            _pendingRequests.removeAt(newest);
        }
    }
}

QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList stages;
    for (const auto &stage : clearStages) {
        stages.append(QVariantMap { { QStringLiteral("display"), tr(stage.label) },
            { QStringLiteral("clearStageType"), QVariant::fromValue(stage.type) } });
    }
    return stages;
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return clearAtReadable(_userStatus);
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    const auto clearAt = status.clearAt();
    if (!clearAt) {
        return tr("Don't clear");
    }
    switch (clearAt->_type) {
    case ClearAtType::Period:
        return durationText(clearAt->_period);
    case ClearAtType::EndOf:
        return clearAt->_endof == QLatin1String("day") ? tr("Today") : tr("This week");
    case ClearAtType::Timestamp: {
        // In 64 bits: cut to 32, a time some 68 years ahead would read as past, and one beyond as near.
        const auto now = _clock->currentDateTime().toSecsSinceEpoch();
        const auto timestamp = std::min<quint64>(clearAt->_timestamp, std::numeric_limits<qint64>::max());
        return durationText(static_cast<qint64>(timestamp) - std::max<qint64>(now, 0));
    }
    }
    return tr("Don't clear");
}

QString UserStatusSelectorModel::durationText(qint64 seconds) const
{
    const auto roundedUp = [seconds](double unit) {
        return static_cast<int>(std::min(std::ceil(double(seconds) / unit), double(std::numeric_limits<int>::max())));
    };
    if (seconds < 60) {
        return tr("Less than a minute");
    }
    if (seconds < 3600) {
        const auto n = roundedUp(60);
        return Utility::countedText(tr("%n minute(s)", "", n), n);
    }
    if (seconds < 86400) {
        const auto n = roundedUp(3600);
        return Utility::countedText(tr("%n hour(s)", "", n), n);
    }
    const auto n = roundedUp(86400);
    return Utility::countedText(tr("%n day(s)", "", n), n);
}

bool UserStatusSelectorModel::busyStatusSupported() const
{
    return _connector && _connector->supportsBusyStatus();
}

QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace Quarn
