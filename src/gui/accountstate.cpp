#include "accountstate.h"

#include "abstractcredentials.h"
#include "applicationhost.h"
#include "configfile.h"
#include "networkjobs.h"
#include "ocsjob.h"
#include "pushnotifications.h"
#include "remotewipe.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSettings>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAccountState, "brelmont.gui.account.state", QtInfoMsg)

namespace {
AccountState::Timing currentTiming;

std::function<qint64()> &clockFunction()
{
    static std::function<qint64()> clock = [] {
        static QElapsedTimer started;
        if (!started.isValid()) {
            started.start();
        }
        return started.elapsed();
    };
    return clock;
}
} // namespace

// ---- AccountApp -----------------------------------------------------------------------------------------------

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

// ---- AccountState ---------------------------------------------------------------------------------------------

void AccountState::setTiming(const Timing &timing)
{
    currentTiming = timing;
}

AccountState::Timing AccountState::timing()
{
    return currentTiming;
}

void AccountState::setClock(std::function<qint64()> clock)
{
    clockFunction() = std::move(clock);
}

qint64 AccountState::now()
{
    return clockFunction()();
}

int AccountState::drawMaintenanceToConnectedDelay()
{
    const auto span = static_cast<quint32>(qMax(1, currentTiming.maintenanceDelaySpan));
    return currentTiming.maintenanceDelayMinimum + static_cast<int>(QRandomGenerator::global()->generate() % span);
}

AccountState::AccountState(const AccountPtr &account, const RemoteWipeMaker &makeRemoteWipe)
    : _account(account)
    , _termsOfServiceChecker(account)
    , _maintenanceToConnectedDelay(drawMaintenanceToConnectedDelay())
{
    // Not a child of this state: a wipe ends with this state's removal, and the report that the wipe is done goes
    // to the server after that. The object ends itself once this state has gone and that report is out.
    Q_ASSERT_X(makeRemoteWipe, "AccountState", "an account state is made with its remote wipe");
    _remoteWipe = makeRemoteWipe(account, this);
    qRegisterMetaType<AccountState *>("AccountState*");

    connect(_remoteWipe, &RemoteWipe::checked, this, &AccountState::slotRemoteWipeChecked);
    connect(account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign()) {
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        }
    });
    connect(account.data(), &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker,
        &TermsOfServiceChecker::start);
    connect(
        this, &AccountState::isConnectedChanged, this,
        [this] {
            if (isConnected()) {
                fetchNavigationApps();
            }
        },
        Qt::DirectConnection);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    _checkConnectionTimer.setInterval(currentTiming.checkConnectionInterval);
    _checkConnectionTimer.start();
    connect(&_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _checkServerAvailibilityTimer.setInterval(currentTiming.serverAvailabilityInterval);
    _checkServerAvailibilityTimer.start();

    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState() = default;

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

void AccountState::setState(State state)
{
    if (_state == state) {
        Q_EMIT stateChanged(_state);
        return;
    }
    qCInfo(lcAccountState).noquote() << "AccountState state change: "
                                     << stateString(_state) + QStringLiteral("->") + stateString(state);
    const auto oldState = _state;
    _state = state;

    // A login the user asked for passes through these two; any other state ends it.
    if (_state != Disconnected && _state != AskingCredentials) {
        _loginAskedByUser = false;
    }
    if (_state == SignedOut) {
        // Also from Disconnected the account stays signed out: nothing would ask for credentials from
        // AskingCredentials, and signIn acts only on a signed-out account.
        _connectionStatus = ConnectionValidator::Undefined;
    } else if (oldState == SignedOut && _state == Disconnected) {
        checkConnectivity();
    } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
        // Check again at once: the server may be back soon.
        _connectionValidator = nullptr;
        checkConnectivity();
    }

    if (oldState == Connected || _state == Connected) {
        Q_EMIT isConnectedChanged();
    }
    if (_state == Connected) {
        resetRetryCount();
    }
    Q_EMIT stateChanged(_state);
}

std::unique_ptr<QSettings> AccountState::settings() const
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

void AccountState::tagLastSuccessfulEtagRequest(const QDateTime &tp)
{
    _timeOfLastETagCheck = tp;
}

void AccountState::recheckConnection()
{
    if (!isConnected()) {
        return;
    }
    _timeOfLastETagCheck = QDateTime();
    checkConnectivity();
}

void AccountState::signIn()
{
    if (_state == SignedOut) {
        _loginAskedByUser = true;
        leaveSignedOut();
    }
}

void AccountState::leaveSignedOut()
{
    _waitingForNewCredentials = false;
    setState(Disconnected);
}

void AccountState::signOutByUser()
{
    if (auto *creds = _account->credentials()) {
        creds->forgetSensitiveData();
    }
    _account->clearCookieJar();
    setState(SignedOut);
}

void AccountState::trySignIn()
{
    if (isSignedOut() && _account) {
        _account->resetRejectedCertificates();
        leaveSignedOut();
    }
}

void AccountState::forceReconnect()
{
    if (isConnected()) {
        setState(Disconnected);
    }
    if (_connectionValidator) {
        // The check under way may use settings that changed since it started (a new proxy): check again once
        // it is done, instead of ignoring the request.
        if (!_reconnectQueued) {
            _reconnectQueued = true;
            connect(_connectionValidator, &QObject::destroyed, this, [this] {
                _reconnectQueued = false;
                checkConnectivity();
            });
        }
        return;
    }
    checkConnectivity();
}

void AccountState::systemOnlineConfigurationChanged()
{
    QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
}

void AccountState::increaseRetryCount()
{
    ++_retryCount;
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _lastCheckConnectionTimer = now();
}

void AccountState::resetRetryCount()
{
    _retryCount = 0;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (_isDesktopNotificationsAllowed == isAllowed) {
        return;
    }
    _isDesktopNotificationsAllowed = isAllowed;
    Q_EMIT desktopNotificationsAllowedChanged();
}

void AccountState::stopConnecting()
{
    _stoppedConnecting = true;
    _checkConnectionTimer.stop();
    if (_connectionValidator) {
        // Its jobs are its children and go with it; it also holds this state alive until then.
        disconnect(_connectionValidator, nullptr, this, nullptr);
        _connectionValidator->deleteLater();
        _connectionValidator = nullptr;
    }
}

void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (_stoppedConnecting || isSignedOut() || _waitingForNewCredentials) {
        return;
    }
    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }

    auto *creds = _account->credentials();
    if (!creds) {
        qCWarning(lcAccountState) << "No credentials for" << _account->url();
        return;
    }
    if (!creds->wasFetched()) {
        _waitingForNewCredentials = true;
        const ConfigFile config;
        const auto tryMigration = config.shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << tryMigration << "migrationPhase?"
                                << config.migrationPhase();
        creds->fetchFromKeychain(tryMigration ? QString::fromLatin1(ConfigFile::unbrandedAppName) : QString());
        return;
    }

    const auto pollInterval = ConfigFile().remotePollInterval(QString()).count() / 1000;
    const auto elapsed = _timeOfLastETagCheck.isValid()
        ? _timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc())
        : std::numeric_limits<qint64>::max();
    if (isConnected() && _timeOfLastETagCheck.isValid() && elapsed <= pollInterval) {
        qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last "
                                << pollInterval << "s (" << elapsed << "s). No connection check needed!";
        return;
    }

    auto *validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);
    if (isConnected() || _state == NeedToSignTermsOfService) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << _account->url().toString();
        return;
    }

    const auto previousStatus = _lastConnectionValidatorStatus;
    _lastConnectionValidatorStatus = status;

    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect
            || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        if (_timeSinceMaintenanceOver < 0) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _maintenanceToConnectedDelay << "ms";
            _timeSinceMaintenanceOver = now();
            QTimer::singleShot(_maintenanceToConnectedDelay + currentTiming.maintenanceCheckMargin, this,
                &AccountState::checkConnectivity);
            return;
        }
        const auto passed = now() - _timeSinceMaintenanceOver;
        if (passed < _maintenanceToConnectedDelay) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << passed << "ms have passed";
            return;
        }
    }

    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        Q_EMIT stateChanged(_state);
    }
    _connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        increaseRetryCount();
        break;
    case ConnectionValidator::Connected:
        if (_state != Connected) {
            setState(Connected);
            qCInfo(lcAccountState) << "reset retry count";
            resetRetryCount();
            _lastCheckConnectionTimer = now();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        increaseRetryCount();
        break;
    case ConnectionValidator::StatusRedirect:
        _timeSinceMaintenanceOver = -1;
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _timeSinceMaintenanceOver = -1;
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _timeSinceMaintenanceOver = -1;
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }

    if (previousStatus == ConnectionValidator::NeedToSignTermsOfService && status == ConnectionValidator::Connected) {
        Q_EMIT termsOfServiceChanged(_account, Connected);
    } else if (status == ConnectionValidator::NeedToSignTermsOfService
        && previousStatus != ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(_account, NeedToSignTermsOfService);
    }
}

void AccountState::slotCheckConnection()
{
    if (_lastCheckConnectionTimer >= 0) {
        const qint64 interval = qBound(static_cast<qint64>(currentTiming.checkConnectionInterval),
            static_cast<qint64>(_retryCount) * currentTiming.checkConnectionInterval,
            static_cast<qint64>(currentTiming.maxBackoffIntervals) * currentTiming.checkConnectionInterval);
        const auto elapsed = now() - _lastCheckConnectionTimer;
        if (elapsed < interval) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed << interval;
            return;
        }
    }

    const auto state = _state;
    const auto *push = _account->pushNotifications();
    const bool pushReady = push && push->isReady();

    if (state != SignedOut) {
        if (state != ConfigurationError && state != AskingCredentials && !pushReady) {
            checkConnectivity();
        }
        return;
    }
    if (_lastConnectionValidatorStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in "
                                     "attempt...";
        trySignIn();
    }
}

void AccountState::slotCheckServerAvailibility()
{
    if (_state == SignedOut || _state == Connected || _state == MaintenanceMode || _state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser()
                               << "with state" << static_cast<int>(_state);
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    const auto url = Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204"));
    auto *job = _account->sendRequest(QByteArrayLiteral("GET"), url);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204) {
            return;
        }
        qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
        _lastCheckConnectionTimer = -1;
        resetRetryCount();
        QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
    });
}

void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "asking user";
    _waitingForNewCredentials = true;
    setState(AskingCredentials);
    auto *creds = _account->credentials();
    const bool rejected = creds && creds->ready();
    if (creds && rejected) {
        creds->invalidateToken();
    }
    if (_remoteWipe && (_remoteWipe->isWipeRequested() || _remoteWipe->isChecking())) {
        // An account the server wants wiped is not logged in again: the user is asked once the server has said
        // that no wipe is pending, and not at all while a wipe runs.
        qCInfo(lcAccountState) << "Asking for the login of" << _account->url().toString()
                               << "waits for the remote wipe check";
        _loginAfterWipeCheck = true;
        _loginAfterWipeCheckRejected = rejected;
        return;
    }
    askUserToLogIn(rejected);
}

void AccountState::askUserToLogIn(bool rejected)
{
    auto *creds = _account->credentials();
    // Syncing stops until the user logs in again: they are told so, not only shown an offline account. A login
    // the user asked for themselves needs no such word: its window is what they are waiting for.
    const auto server = _account->url().adjusted(QUrl::RemoveUserInfo).authority();
    // The user by name; the server is named once already.
    auto user = _account->davDisplayName();
    if (user.isEmpty()) {
        user = creds && !creds->user().isEmpty() ? creds->user() : _account->davUser();
    }
    // Where the program runs with a GUI root, the tray says so; the console program's set-up reports the refused
    // login itself.
    if (ApplicationHost::exists() && !std::exchange(_loginAskedByUser, false)) {
        ApplicationHost::instance()->showTrayMessage(tr("Log in again"),
            rejected ? tr("The server at %1 no longer accepts the login of %2. Log in again to go on syncing.")
                           .arg(server, user)
                     : tr("Log in to %1 as %2 to go on syncing.").arg(server, user),
            true);
    }
    if (creds) {
        creds->askFromUser();
    }
}

void AccountState::slotRemoteWipeChecked(bool wipe)
{
    if (!std::exchange(_loginAfterWipeCheck, false)) {
        return;
    }
    // The user may have logged in meanwhile (another way), or the account may have left the login.
    if (wipe || !_waitingForNewCredentials || _state != AskingCredentials) {
        return;
    }
    askUserToLogIn(_loginAfterWipeCheckRejected);
}

void AccountState::slotHandleRemoteWipeCheck()
{
    // The server refused the credentials. The remote-wipe check runs beside this (it asks for the app password
    // the account keeps); meanwhile the account stops and waits for the login, which the user is asked for once
    // the check found no wipe pending: one refused password brings one login window, and none while the server
    // has this account's files removed. Signing out here would leave nobody to ask: the account would sit signed
    // out without a word.
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString()
                           << "checking for remote wipe request and asking the user";
    if (_remoteWipe) {
        _remoteWipe->expectCheck();
    }
    handleInvalidCredentials();
}

void AccountState::slotCredentialsFetched(AbstractCredentials *)
{
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString() << "attempting to connect";
    _waitingForNewCredentials = false;
    ConfigFile config;
    if (config.isMigrationInProgress()) {
        config.setMigrationPhase(ConfigFile::Done);
    }
    checkConnectivity();
}

void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    const bool ready = creds && creds->ready();
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString() << "are they ready?" << ready;
    _waitingForNewCredentials = false;
    if (!ready) {
        setState(SignedOut);
        return;
    }
    if (_connectionValidator) {
        _connectionValidator->deleteLater();
        _connectionValidator = nullptr;
    }
    checkConnectivity();
}

void AccountState::slotPushNotificationsReady()
{
    if (_state != Connected) {
        setState(Connected);
    }
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    if (!connector) {
        return;
    }
    setDesktopNotificationsAllowed(connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

// ---- navigation apps ------------------------------------------------------------------------------------------

AccountAppPtr AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty()) {
        return {};
    }
    for (const auto &app : _apps) {
        if (app->id() == appId) {
            return app;
        }
    }
    return {};
}

void AccountState::fetchNavigationApps()
{
    auto *job = new OcsNavigationAppsJob(_account);
    job->addRawHeader(QByteArrayLiteral("If-None-Match"), _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    if (statusCode == 200) {
        qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
        _navigationAppsEtagResponseHeader = value;
    }
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account) {
        return;
    }
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }
    _apps.clear();
    if (!reply.isEmpty()) {
        const auto navLinks =
            reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
        for (const auto &value : navLinks) {
            const auto element = value.toObject();
            _apps.append(AccountAppPtr::create(element.value(QLatin1String("name")).toString(),
                QUrl(element.value(QLatin1String("href")).toString(), QUrl::TolerantMode),
                element.value(QLatin1String("id")).toString(),
                QUrl(element.value(QLatin1String("icon")).toString(), QUrl::TolerantMode)));
        }
    }
    Q_EMIT hasFetchedNavigationApps();
}

} // namespace Quarn
