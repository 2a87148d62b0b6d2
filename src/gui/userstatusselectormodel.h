#pragma once

#include "userstatusconnector.h"

#include <QObject>
#include <QQueue>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace Quarn {

// Where the status window's model finds the user-status connector of the account at a user index: the tray's
// list of accounts, which the GUI root installs, or a test's source.
class UserStatusConnectorSource
{
public:
    virtual ~UserStatusConnectorSource();

    // Null for an index beyond the last account.
    [[nodiscard]] virtual std::shared_ptr<UserStatusConnector> userStatusConnector(int userIndex) const = 0;

    // The source handed to the models QML makes; null until one is installed. Not owned.
    static UserStatusConnectorSource *instance();
    static void setInstance(UserStatusConnectorSource *source);
};

// The model behind the online-status window: shows and edits one account's online status and status message,
// lists the server's predefined messages, and sends changes through the account's user-status connector.
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(
        Quarn::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QList<Quarn::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(bool userStatusLoaded READ userStatusLoaded NOTIFY userStatusLoadedChanged)
    Q_PROPERTY(bool finishOnOnlineStatusSet READ finishOnOnlineStatusSet WRITE setFinishOnOnlineStatusSet NOTIFY
            finishOnOnlineStatusSetChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    enum class ClearStageType {
        DontClear,
        HalfHour,
        OneHour,
        FourHour,
        Today,
        Week,
    };
    Q_ENUM(ClearStageType)

    // As QML makes it: over the source installed when it is made.
    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    // Over the given source of connectors (none: no account's status can load) and clock.
    UserStatusSelectorModel(
        UserStatusConnectorSource *source, std::unique_ptr<DateTimeProvider> clock, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    [[nodiscard]] int userIndex() const { return _userIndex; }
    [[nodiscard]] QString userStatusMessage() const { return _userStatus.message(); }
    void setUserStatusMessage(const QString &message);
    [[nodiscard]] QString userStatusEmoji() const { return _userStatus.icon(); }
    void setUserStatusEmoji(const QString &emoji);
    [[nodiscard]] UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    void setOnlineStatus(UserStatus::OnlineStatus status);
    [[nodiscard]] QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    [[nodiscard]] QVariantList clearStageTypes() const;
    [[nodiscard]] QString clearAtDisplayString() const;
    [[nodiscard]] QString errorMessage() const { return _errorMessage; }
    [[nodiscard]] bool busyStatusSupported() const;
    [[nodiscard]] bool userStatusLoaded() const { return _userStatusLoaded; }
    [[nodiscard]] bool finishOnOnlineStatusSet() const { return _finishOnOnlineStatusSet; }
    [[nodiscard]] QUrl onlineIcon() const;
    [[nodiscard]] QUrl awayIcon() const;
    [[nodiscard]] QUrl dndIcon() const;
    [[nodiscard]] QUrl busyIcon() const;
    [[nodiscard]] QUrl invisibleIcon() const;

    // When a status's message is cleared, in words: "Don't clear", a duration, "Today" or "This week".
    Q_INVOKABLE QString clearAtReadable(const Quarn::UserStatus &status) const;

public slots:
    void setUserIndex(int index);
    void setFinishOnOnlineStatusSet(bool value);
    void setUserStatus();
    void clearUserStatus();
    void setClearAt(Quarn::UserStatusSelectorModel::ClearStageType stage);
    void setPredefinedStatus(const Quarn::UserStatus &status);

signals:
    void userIndexChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    void userStatusLoadedChanged();
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    void finishOnOnlineStatusSetChanged();
    // The window may close.
    void finished();

private:
    enum class Request {
        OnlineStatus, // the online status alone
        FullStatus, // online status and message
    };

    void reset();
    void init();
    void sendRequest(Request kind);
    void setError(const QString &message);
    void setLoaded(bool loaded);

    void onUserStatusFetched(const UserStatus &status);
    void onPredefinedStatusesFetched(const QList<UserStatus> &statuses);
    void onUserStatusSet();
    void onMessageCleared();
    void onError(UserStatusConnector::Error error);

    [[nodiscard]] QString durationText(qint64 seconds) const;

    int _userIndex = -1;
    bool _finishOnOnlineStatusSet = true;
    std::shared_ptr<UserStatusConnector> _connector;
    QList<UserStatus> _predefinedStatuses;
    UserStatus _userStatus;
    bool _userStatusLoaded = false;
    std::unique_ptr<DateTimeProvider> _clock;
    QQueue<Request> _pendingRequests;
    QString _errorMessage;
    // Where the connector of the account at the user index comes from; handed in when the model is made.
    UserStatusConnectorSource *_source = nullptr;
};

} // namespace Quarn
