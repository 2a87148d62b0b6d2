#pragma once

#include "account.h"
#include "creds/flow2auth.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QUrl>

#include <functional>

class QFileDialog;
class QNetworkReply;

namespace Quarn {

class AccountState;
class FolderCommands;
class NewFolders;
class SyncFolders;

// Everything the account wizard's pages bind to: it walks the user from a server address through the login to
// a registered account with its first sync folder. It owns the new account until the registry takes it; the
// account's secrets reach the keychain only then, and a login that is given up has its app password revoked.
class AccountWizardController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Step currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(QString serverUrl READ serverUrl WRITE setServerUrl NOTIFY serverUrlChanged)
    Q_PROPERTY(bool serverUrlEditable READ serverUrlEditable NOTIFY serverUrlEditableChanged)
    Q_PROPERTY(
        bool overrideServerSelectionRequired READ overrideServerSelectionRequired NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically CONSTANT)
    Q_PROPERTY(QStringList overrideServerNames READ overrideServerNames NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(int overrideServerIndex READ overrideServerIndex WRITE setOverrideServerIndex NOTIFY
            overrideServerSelectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool authPolling READ authPolling NOTIFY authPollingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString connectionNotice READ connectionNotice NOTIFY connectionNoticeChanged)
    Q_PROPERTY(QUrl loginUrl READ loginUrl NOTIFY loginUrlChanged)
    Q_PROPERTY(QString authStatusText READ authStatusText NOTIFY authStatusTextChanged)
    Q_PROPERTY(QString userDisplayName READ userDisplayName NOTIFY userDisplayNameChanged)
    Q_PROPERTY(QString userInitial READ userInitial NOTIFY userDisplayNameChanged)
    Q_PROPERTY(QString serverDisplayName READ serverDisplayName NOTIFY serverDisplayNameChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
    Q_PROPERTY(QString syncEverythingDescription READ syncEverythingDescription NOTIFY syncEverythingDescriptionChanged)
    Q_PROPERTY(QString localSyncFolder READ localSyncFolder NOTIFY localSyncFolderChanged)
    Q_PROPERTY(QString localSyncFolderDisplay READ localSyncFolderDisplay NOTIFY localSyncFolderChanged)
    Q_PROPERTY(QString localSyncFolderError READ localSyncFolderError NOTIFY localSyncFolderErrorChanged)
    Q_PROPERTY(QString localSyncFolderFreeSpace READ localSyncFolderFreeSpace NOTIFY localSyncFolderFreeSpaceChanged)
    Q_PROPERTY(bool localSyncFolderRequired READ localSyncFolderRequired NOTIFY localSyncFolderRequiredChanged)
    Q_PROPERTY(SyncMode syncMode READ syncMode NOTIFY syncModeChanged)
    Q_PROPERTY(bool canFinish READ canFinish NOTIFY canFinishChanged)
    Q_PROPERTY(bool canUseVirtualFiles READ canUseVirtualFiles CONSTANT)
    Q_PROPERTY(bool isUsingFileProvider READ isUsingFileProvider CONSTANT)
    Q_PROPERTY(bool canUseRegularSync READ canUseRegularSync CONSTANT)
    Q_PROPERTY(bool needsSyncOptions READ needsSyncOptions NOTIFY needsSyncOptionsChanged)
    Q_PROPERTY(bool canSkipFolderConfiguration READ canSkipFolderConfiguration CONSTANT)
    Q_PROPERTY(bool hasAdvancedOptions READ hasAdvancedOptions CONSTANT)
    Q_PROPERTY(bool showLargeFolderConfirmation READ showLargeFolderConfirmation CONSTANT)
    Q_PROPERTY(bool askBeforeLargeFolders READ askBeforeLargeFolders NOTIFY askBeforeLargeFoldersChanged)
    Q_PROPERTY(int largeFolderThresholdMb READ largeFolderThresholdMb NOTIFY largeFolderThresholdMbChanged)
    Q_PROPERTY(bool showExternalStorageConfirmation READ showExternalStorageConfirmation CONSTANT)
    Q_PROPERTY(bool askBeforeExternalStorage READ askBeforeExternalStorage NOTIFY askBeforeExternalStorageChanged)
    Q_PROPERTY(bool proxySettingsAvailable READ proxySettingsAvailable CONSTANT)
    Q_PROPERTY(int proxyMode READ proxyMode WRITE setProxyMode NOTIFY proxySettingsChanged)
    Q_PROPERTY(int manualProxyType READ manualProxyType WRITE setManualProxyType NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyHost READ proxyHost WRITE setProxyHost NOTIFY proxySettingsChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool proxyAuthenticationRequired READ proxyAuthenticationRequired WRITE setProxyAuthenticationRequired
            NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool proxySettingsValid READ proxySettingsValid NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool showProxyLocalhostWarning READ showProxyLocalhostWarning NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString basicAuthUser READ basicAuthUser WRITE setBasicAuthUser NOTIFY basicAuthChanged)
    Q_PROPERTY(QString basicAuthPassword READ basicAuthPassword WRITE setBasicAuthPassword NOTIFY basicAuthChanged)
    Q_PROPERTY(bool basicAuthValid READ basicAuthValid NOTIFY basicAuthChanged)
    Q_PROPERTY(bool publicShareSetup READ publicShareSetup NOTIFY publicShareSetupChanged)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString serverUrlPlaceholder READ serverUrlPlaceholder CONSTANT)
    Q_PROPERTY(QString clientCertificatePath READ clientCertificatePath NOTIFY clientCertificateChanged)
    Q_PROPERTY(QString clientCertificatePassword READ clientCertificatePassword WRITE setClientCertificatePassword
            NOTIFY clientCertificateChanged)
    Q_PROPERTY(QString clientCertificateError READ clientCertificateError NOTIFY clientCertificateChanged)
    Q_PROPERTY(bool clientCertificateValid READ clientCertificateValid NOTIFY clientCertificateChanged)

public:
    enum Step {
        ServerStep = 0,
        BrowserAuthStep = 1,
        BasicAuthStep = 2,
        SyncOptionsStep = 3,
        CompletedStep = 4,
    };
    Q_ENUM(Step)

    enum SyncMode {
        SyncEverything = 0,
        SelectiveSync = 1,
        VirtualFiles = 2,
    };
    Q_ENUM(SyncMode)

    // Asked after a failed connection whether the system keeps the client from the local network; the callback
    // runs once, from the event loop, with "access denied".
    using LocalNetworkCheck = std::function<void(const QUrl &url, QObject *context, std::function<void(bool)> done)>;

    // What the choose-what-to-sync dialog answers: whether it was accepted, the folders left out and the size of
    // what stays.
    struct SelectiveSyncChoice
    {
        bool accepted = false;
        QStringList blockList;
        qint64 estimatedSize = -1;
    };
    // Opens the dialog for the account's remote folder with the block list, without waiting; `done` runs once when
    // it is finished. The folder commands say whether hidden files are listed. Returns the dialog (or another
    // object standing for it), which is brought up again while it exists instead of opening a second one; null
    // when no dialog could be opened.
    using SelectiveSyncOpener = std::function<QObject *(const AccountPtr &account, const FolderCommands *commands,
        const QString &remoteFolder, const QStringList &blockList,
        std::function<void(const SelectiveSyncChoice &)> done)>;
    // The settings window's "Choose What to Sync" dialog unless another opener is installed (tests); an empty
    // opener makes "choose what to sync" do nothing.
    static void setSelectiveSyncOpener(SelectiveSyncOpener opener);

    // The wizard of a new account whose folder goes to folders, made by newFolders and scheduled through commands
    // (none owned; they outlive the wizard).
    AccountWizardController(
        SyncFolders *folders, FolderCommands *commands, NewFolders *newFolders, QObject *parent = nullptr);
    ~AccountWizardController() override;

    [[nodiscard]] Step currentStep() const { return _currentStep; }
    [[nodiscard]] QString serverUrl() const { return _serverUrl; }
    void setServerUrl(const QString &url);
    [[nodiscard]] bool serverUrlEditable() const { return _serverUrlEditable; }
    [[nodiscard]] bool overrideServerSelectionRequired() const { return !_overrideServerUrls.isEmpty(); }
    [[nodiscard]] bool startLoginFlowAutomatically() const;
    [[nodiscard]] QStringList overrideServerNames() const { return _overrideServerNames; }
    [[nodiscard]] int overrideServerIndex() const { return _overrideServerIndex; }
    void setOverrideServerIndex(int index);
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool authPolling() const { return _authPolling; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    // Said once a wizard, when the address typed begins with "http://": what travels unencrypted.
    [[nodiscard]] QString connectionNotice() const { return _connectionNotice; }
    [[nodiscard]] QUrl loginUrl() const { return _loginUrl; }
    [[nodiscard]] QString authStatusText() const { return _authStatusText; }
    [[nodiscard]] QString userDisplayName() const { return _userDisplayName; }
    // The letter the avatar shows while it has no picture: the first letter or digit of the display name, else
    // of the user id, in capitals; a name with neither gives its first visible character.
    [[nodiscard]] QString userInitial() const;
    [[nodiscard]] QString serverDisplayName() const { return _serverDisplayName; }
    [[nodiscard]] QString avatarUrl() const { return _avatarUrl; }
    [[nodiscard]] QString syncEverythingDescription() const;
    [[nodiscard]] QString localSyncFolder() const { return _localSyncFolder; }
    [[nodiscard]] QString localSyncFolderDisplay() const;
    [[nodiscard]] QString localSyncFolderError() const { return _localSyncFolderError; }
    [[nodiscard]] QString localSyncFolderFreeSpace() const { return _localSyncFolderFreeSpace; }
    [[nodiscard]] bool localSyncFolderRequired() const { return true; }
    [[nodiscard]] SyncMode syncMode() const { return _syncMode; }
    [[nodiscard]] bool canFinish() const { return _localSyncFolderValid || !localSyncFolderRequired(); }
    [[nodiscard]] bool canUseVirtualFiles() const;
    [[nodiscard]] bool isUsingFileProvider() const { return false; }
    [[nodiscard]] bool canUseRegularSync() const;
    [[nodiscard]] bool needsSyncOptions() const { return _needsSyncOptions; }
    [[nodiscard]] bool canSkipFolderConfiguration() const { return true; }
    [[nodiscard]] bool hasAdvancedOptions() const;
    [[nodiscard]] bool showLargeFolderConfirmation() const;
    [[nodiscard]] bool askBeforeLargeFolders() const { return _askBeforeLargeFolders; }
    [[nodiscard]] int largeFolderThresholdMb() const { return _largeFolderThresholdMb; }
    [[nodiscard]] bool showExternalStorageConfirmation() const;
    [[nodiscard]] bool askBeforeExternalStorage() const { return _askBeforeExternalStorage; }

    [[nodiscard]] bool proxySettingsAvailable() const { return true; }
    [[nodiscard]] int proxyMode() const;
    void setProxyMode(int mode);
    [[nodiscard]] int manualProxyType() const;
    void setManualProxyType(int type);
    [[nodiscard]] QString proxyHost() const { return _proxyHost; }
    void setProxyHost(const QString &host);
    [[nodiscard]] int proxyPort() const { return _proxyPort; }
    void setProxyPort(int port);
    [[nodiscard]] bool proxyAuthenticationRequired() const { return !_proxyWithoutAuthentication; }
    void setProxyAuthenticationRequired(bool required);
    [[nodiscard]] QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user);
    [[nodiscard]] QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password);
    [[nodiscard]] bool proxySettingsValid() const;
    [[nodiscard]] bool showProxyLocalhostWarning() const;

    [[nodiscard]] QString basicAuthUser() const { return _basicAuthUser; }
    void setBasicAuthUser(const QString &user);
    [[nodiscard]] QString basicAuthPassword() const { return _basicAuthPassword; }
    void setBasicAuthPassword(const QString &password);
    [[nodiscard]] bool basicAuthValid() const { return !_basicAuthUser.isEmpty(); }
    [[nodiscard]] bool publicShareSetup() const { return _publicShareSetup; }
    [[nodiscard]] QString appName() const;
    [[nodiscard]] QString serverUrlPlaceholder() const;
    [[nodiscard]] QString clientCertificatePath() const { return _clientCertificatePath; }
    [[nodiscard]] QString clientCertificatePassword() const { return _clientCertificatePassword; }
    void setClientCertificatePassword(const QString &password);
    [[nodiscard]] QString clientCertificateError() const { return _clientCertificateError; }
    [[nodiscard]] bool clientCertificateValid() const { return !_clientCertificatePath.isEmpty(); }

    // For the launcher of a login link: picks the preset server the link belongs to (or takes the link's server
    // when there are no presets). False when the link's server is not offered.
    bool selectServerFromLoginFlowUrl(const QUrl &url);

    // The account being set up (a fresh one once the wizard completed); null before the first submit.
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QStringList selectiveSyncBlockList() const { return _selectiveSyncBlockList; }
    [[nodiscard]] QString remoteFolder() const { return _remoteFolder; }
    void setLocalNetworkCheck(LocalNetworkCheck check) { _localNetworkCheck = std::move(check); }
    // Measures the bytes free at an existing path (negative: unknown); the disk's own figure unless a test installs
    // another. The folder is checked again with it.
    using FreeSpaceMeasure = std::function<qint64(const QString &path)>;
    void setFreeSpaceMeasure(FreeSpaceMeasure measure);
    // Sets the local folder as if the user had picked it in the folder dialog.
    void chooseLocalSyncFolderPath(const QString &path);
    // Sets the certificate file as if the user had picked it in the file dialog.
    void setClientCertificatePath(const QString &path);

    // The address as it is submitted: white space simplified, "https://" in front of a bare host, without a
    // trailing "index.php" and without the suffix (the WebDAV path) with or without its trailing '/'.
    static QString normalizeServerUrl(const QString &text, const QString &suffix);

    Q_INVOKABLE void submitServerUrl();
    Q_INVOKABLE void submitBasicAuth();
    Q_INVOKABLE void openBrowserLogin();
    Q_INVOKABLE void copyLoginLink();
    Q_INVOKABLE void openSignup();
    Q_INVOKABLE void openSelfHostedServerGuide();
    Q_INVOKABLE void openProxySettings();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void skipFolderConfiguration();
    Q_INVOKABLE void setSyncMode(int syncMode);
    Q_INVOKABLE void chooseLocalSyncFolder();
    Q_INVOKABLE void openSelectiveSync();
    Q_INVOKABLE void openAdvancedOptions();
    Q_INVOKABLE void setAskBeforeLargeFolders(bool ask);
    Q_INVOKABLE void setLargeFolderThresholdMb(int thresholdMb);
    Q_INVOKABLE void setAskBeforeExternalStorage(bool ask);
    Q_INVOKABLE void pollNow();
    Q_INVOKABLE void chooseClientCertificate();
    Q_INVOKABLE bool submitClientCertificate();
    Q_INVOKABLE void clearClientCertificateInput();
    Q_INVOKABLE void retrySecureConnectionWithoutTls();
    Q_INVOKABLE void useClientCertificateForSecureConnection();

Q_SIGNALS:
    void currentStepChanged();
    void serverUrlChanged();
    void serverUrlEditableChanged();
    void overrideServerSelectionChanged();
    void busyChanged();
    void authPollingChanged();
    void errorTextChanged();
    void connectionNoticeChanged();
    void loginUrlChanged();
    void authStatusTextChanged();
    void userDisplayNameChanged();
    void serverDisplayNameChanged();
    void avatarUrlChanged();
    void syncEverythingDescriptionChanged();
    void localSyncFolderChanged();
    void localSyncFolderErrorChanged();
    void localSyncFolderFreeSpaceChanged();
    void localSyncFolderRequiredChanged();
    void syncModeChanged();
    void canFinishChanged();
    void needsSyncOptionsChanged();
    void askBeforeLargeFoldersChanged();
    void largeFolderThresholdMbChanged();
    void askBeforeExternalStorageChanged();
    void proxySettingsChanged();
    void basicAuthChanged();
    void publicShareSetupChanged();
    void finished(int result);
    void advancedOptionsRequested();
    void proxySettingsRequested();
    void clientCertificateDialogRequested();
    void secureConnectionFailed(const QString &host, bool retryHttpOnly);
    void clientCertificateChanged();

private Q_SLOTS:
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();
    void slotFlow2AuthResult(
        Quarn::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotFlow2StatusChanged(Quarn::Flow2Auth::PollStatus status, int secondsLeft);
    void slotAuthError(QNetworkReply *reply);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);

private:
    // setters of the observable state
    void setCurrentStep(Step step);
    void setBusy(bool busy);
    void setAuthPolling(bool polling);
    void setErrorText(const QString &text);
    void setLoginUrl(const QUrl &url);
    void setAuthStatusText(const QString &text);
    void setUserDisplayName(const QString &name);
    void setServerDisplayName(const QString &name);
    void setAvatarUrl(const QString &url);
    void setSizeDescription(const QString &text);
    void setPublicShareSetup(bool publicShare);
    void setNeedsSyncOptions(bool needs);
    void startWork(const QString &statusText);
    void failWork(const QString &errorText);

    // the server step
    void initializeServerSelection();
    void loadOverrideServers();
    void ensureAccount();
    void startServerCheck(const QUrl &url);
    void startCheckServerJob(bool lastAttempt);
    void handleFailedServerConnection(const QUrl &url, bool retryHttpOnly);
    void offerSecureConnectionFallback(bool retryHttpOnly);
    void applyProxySettings();
    void applyClientCertificate();

    // authentication
    void startBrowserLogin();
    void discardBrowserLogin();
    void connectToAuthenticatedAccount(const QString &serverUrl, const QString &user, const QString &appPassword);
    void setAccountCredentials(AbstractCredentials *credentials, bool mintedAppPassword);
    void dropUnregisteredLogin();
    void requestUserInfo(const QString &browserLoginServerUrl, bool browserLogin);
    void applyUserInfo(const QJsonDocument &json, int statusCode, const QString &serverUrl, bool browserLogin);
    void fetchUserAvatar();
    void testWebDavAccess();
    void completeAuthentication();

    // sync options and account creation
    void initializeLocalSyncFolder();
    [[nodiscard]] QUrl accountUrlWithUser() const;
    void setLocalSyncFolder(const QString &path, bool chosen);
    void validateLocalSyncFolder();
    [[nodiscard]] qint64 availableLocalSpace() const;
    [[nodiscard]] qint64 requiredLocalSpace() const;
    static bool folderHasEntries(const QString &path);
    void fetchRemoteFolderSize();
    bool ensureLocalSyncFolder();
    void startRemoteFolderCheck();
    [[nodiscard]] QString remoteFolderDavPath() const;
    void createRemoteFolder();
    void completeSetup();
    AccountState *addAccountToManager();
    void saveRegisteredAccount();
    bool createSyncFolder(AccountState *accountState);
    void replaceAccount();
    void clearOverrideSettings();
    void applySelectiveSyncChoice(const SelectiveSyncChoice &choice, SyncMode formerMode,
        const QStringList &formerBlockList, qint64 formerSelectiveSize);

    AccountPtr _account;
    SyncFolders *_folders;
    FolderCommands *_commands;
    NewFolders *_newFolders;
    LocalNetworkCheck _localNetworkCheck;
    FreeSpaceMeasure _freeSpaceMeasure;
    Flow2Auth *_loginFlow = nullptr;
    QPointer<QObject> _selectiveSyncDialog;
    Step _currentStep = ServerStep;
    QString _serverUrl;
    bool _serverUrlEditable = true;
    QStringList _overrideServerNames;
    QStringList _overrideServerUrls;
    int _overrideServerIndex = -1;
    bool _busy = false;
    bool _authPolling = false;
    QString _errorText;
    QString _connectionNotice;
    bool _connectionNoticeGiven = false;
    QUrl _loginUrl;
    QString _authStatusText;
    QString _userDisplayName;
    QString _serverDisplayName;
    QString _avatarUrl;
    QString _sizeDescription;
    // The folder dialog of "Choose" while it is open.
    QPointer<QFileDialog> _localFolderDialog;
    QString _localSyncFolder;
    QString _localSyncFolderError;
    QString _localSyncFolderFreeSpace;
    bool _localSyncFolderValid = false;
    bool _localSyncFolderChosen = false;
    bool _localSyncFolderFromPreset = false;
    SyncMode _syncMode = SyncEverything;
    bool _needsSyncOptions = false;
    bool _askBeforeLargeFolders = false;
    int _largeFolderThresholdMb = 500;
    bool _askBeforeExternalStorage = false;
    qint64 _serverFolderSize = -1;
    qint64 _selectiveSize = -1;
    QString _remoteFolder;
    QStringList _selectiveSyncBlockList;
    QString _proxyUser;
    QString _proxyPassword;
    QString _proxyHost;
    quint16 _proxyPort = 8080;
    bool _proxyWithoutAuthentication = true;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _basicAuthUser;
    QString _basicAuthPassword;
    bool _publicShareSetup = false;
    QByteArray _clientCertificateBundle;
    QByteArray _clientCertificateBundlePassword;
    QString _clientCertificatePath;
    QString _clientCertificatePassword;
    QString _clientCertificateError;
    QSslKey _clientKey;
    QSslCertificate _clientCertificate;
    QList<QSslCertificate> _clientCaCertificates;
    QUrl _failedSecureUrl;
    // The account's credentials carry an app password that this wizard had the server mint: revoked when the
    // login is given up before the account is registered.
    bool _holdsMintedAppPassword = false;
    // Counts the permanent redirects of the address while looking for the server.
    int _permanentRedirects = 0;
};

} // namespace Quarn
