#pragma once

#include "account.h"
#include "connectionvalidator.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QList>
#include <QPointer>
#include <QSharedData>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QSettings;

namespace Quarn {

class AbstractCredentials;
class AccountState;
class RemoteWipe;

// One of the server's navigation apps; immutable.
class AccountApp : public QObject
{
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] QUrl url() const { return _url; }
    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

// Shared, so that a holder of an app (the tray's apps model) keeps it valid while a new list replaces the old.
using AccountAppPtr = QSharedPointer<AccountApp>;
using AccountAppList = QList<AccountAppPtr>;

// The GUI's handle on one account: decides whether it is usable by running connection checks on its timers,
// spaces them out after failures, waits a random time after a server outage, and reacts to credential events,
// terms of service, the push channel and the user's online status.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(Quarn::AccountPtr account MEMBER _account)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum State {
        SignedOut,
        Disconnected,
        Connected,
        ServiceUnavailable,
        RedirectDetected,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
        NeedToSignTermsOfService,
    };
    Q_ENUM(State)

    // The intervals the account state works with, in milliseconds; tests shorten them.
    struct Timing
    {
        int checkConnectionInterval = 62000;
        int serverAvailabilityInterval = 62000;
        // The back-off never waits more than this many check intervals.
        int maxBackoffIntervals = 8;
        // The wait after an outage is drawn from [minimum, minimum + span).
        int maintenanceDelayMinimum = 60000;
        int maintenanceDelaySpan = 240000;
        int maintenanceCheckMargin = 100;
    };
    static void setTiming(const Timing &timing);
    static Timing timing();
    // Monotonic milliseconds; tests put a clock of their own in.
    static void setClock(std::function<qint64()> clock);
    // One draw of the wait after an outage.
    static int drawMaintenanceToConnectedDelay();

    // Makes the remote wipe of an account for its state; the composition root hands it to whoever makes states.
    using RemoteWipeMaker = std::function<RemoteWipe *(const AccountPtr &account, AccountState *state)>;

    // The state has makeRemoteWipe make its remote wipe: the login on refused credentials waits for its check.
    AccountState(const AccountPtr &account, const RemoteWipeMaker &makeRemoteWipe);
    ~AccountState() override;

    [[nodiscard]] AccountPtr account() const { return _account; }
    // Answers the server's order to wipe this account. It is not this state's child: it ends itself once the
    // state has gone and what it still tells the server is out.
    [[nodiscard]] RemoteWipe *remoteWipe() const { return _remoteWipe; }

    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] bool isConnected() const { return _state == Connected; }
    [[nodiscard]] bool isSignedOut() const { return _state == SignedOut; }
    [[nodiscard]] ConnectionValidator::Status connectionStatus() const { return _connectionStatus; }
    [[nodiscard]] QStringList connectionErrors() const { return _connectionErrors; }
    static QString stateString(State state);
    [[nodiscard]] bool isDesktopNotificationsAllowed() const { return _isDesktopNotificationsAllowed; }
    [[nodiscard]] int retryCount() const { return _retryCount; }
    [[nodiscard]] int maintenanceToConnectedDelay() const { return _maintenanceToConnectedDelay; }

    [[nodiscard]] QByteArray notificationsEtagResponseHeader() const { return _notificationsEtagResponseHeader; }
    void setNotificationsEtagResponseHeader(const QByteArray &value) { _notificationsEtagResponseHeader = value; }
    [[nodiscard]] QByteArray navigationAppsEtagResponseHeader() const { return _navigationAppsEtagResponseHeader; }
    void setNavigationAppsEtagResponseHeader(const QByteArray &value) { _navigationAppsEtagResponseHeader = value; }
    [[nodiscard]] AccountAppList appList() const { return _apps; }
    [[nodiscard]] AccountAppPtr findApp(const QString &appId) const;
    void fetchNavigationApps();

    // A new settings object on "Accounts/<id>", owned by the caller.
    [[nodiscard]] std::unique_ptr<QSettings> settings() const;
    void tagLastSuccessfulEtagRequest(const QDateTime &tp);

    // A request outside the connection check found no server: checked again now, whatever the last ETag check
    // told, so that the account's state says what its folders meet.
    void recheckConnection();
    void signIn();
    void signOutByUser();
    void trySignIn();
    void forceReconnect();
    void systemOnlineConfigurationChanged();
    void handleInvalidCredentials();
    // The account left the account manager: the connection check under way stops, and none starts again.
    void stopConnecting();

Q_SIGNALS:
    void stateChanged(Quarn::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(Quarn::AccountPtr account, Quarn::AccountState::State state);

public Q_SLOTS:
    virtual void checkConnectivity();

protected Q_SLOTS:
    void slotConnectionValidatorResult(Quarn::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(Quarn::AbstractCredentials *creds);
    void slotCredentialsAsked(Quarn::AbstractCredentials *creds);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

private Q_SLOTS:
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();
    void slotRemoteWipeChecked(bool wipe);

protected:
    virtual void setState(State state);

private:
    // Out of the signed-out state, towards a connection check.
    void leaveSignedOut();
    // The tray's word and the login window.
    void askUserToLogIn(bool rejected);
    void increaseRetryCount();
    void resetRetryCount();
    void setDesktopNotificationsAllowed(bool isAllowed);
    static qint64 now();

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastConnectionValidatorStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    // The user asked to log in: the login that follows is what they asked for, and the tray does not tell them.
    bool _loginAskedByUser = false;
    // The login waits for the remote-wipe check's answer; whether the server had refused the credentials.
    bool _loginAfterWipeCheck = false;
    bool _loginAfterWipeCheckRejected = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    bool _reconnectQueued = false;
    bool _stoppedConnecting = false;
    TermsOfServiceChecker _termsOfServiceChecker;
    RemoteWipe *_remoteWipe = nullptr;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    // Start of the wait after an outage, on the clock; -1 while not running.
    qint64 _timeSinceMaintenanceOver = -1;
    int _maintenanceToConnectedDelay;
    AccountAppList _apps;
    bool _isDesktopNotificationsAllowed = true;
    int _retryCount = 0;
    QTimer _checkConnectionTimer;
    // Last failed or successful check, on the clock; -1 while not running.
    qint64 _lastCheckConnectionTimer = -1;
    QTimer _checkServerAvailibilityTimer;
};

using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::AccountState *)
Q_DECLARE_METATYPE(Quarn::AccountStatePtr)
