#pragma once

#include "abstractcredentials.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "pinstate.h"
#include "placeholdercreateinfo.h"
#include "reloginprompt.h"
#include "updatechannel.h"
#include "vorlansynclib.h"

#include <QAuthenticator>
#include <QColor>
#include <QException>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPromise>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QHttpMultiPart;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace Quarn {

class AbstractCredentials;
class AbstractSslErrorHandler;
class BandwidthManager;
class ClientStatusReporting;
class PushNotifications;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

class Account;
using AccountPtr = QSharedPointer<Account>;

// Decides about certificate errors of an account's requests; the program installs one per account.
class VORLANSYNC_EXPORT AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler();
    // True to ignore the errors for this reply. Certificates the user now accepts go into *certs.
    virtual bool handleErrors(
        QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account)
        = 0;
};

// Why a listing for placeholders delivered nothing: the promise carries it instead of an empty result.
class VORLANSYNC_EXPORT RemoteListingError : public QException
{
public:
    RemoteListingError(int httpCode, const QString &message);
    void raise() const override;
    [[nodiscard]] RemoteListingError *clone() const override;
    // 0 when no HTTP status came back.
    [[nodiscard]] int httpCode() const { return _httpCode; }
    [[nodiscard]] QString message() const { return _message; }

private:
    int _httpCode = 0;
    QString _message;
};

// One server account: server URL and user identity, credentials and the access manager they make, SSL and
// proxy settings, server version and capabilities, and the services that live per account.
class VORLANSYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    // The GUI's account registry reads and restores the stored attributes directly.
    friend class AccountManager;
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _displayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(
        bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE setUploadLimitSetting
            NOTIFY uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE
            setDownloadLimitSetting NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(bool enforceUseHardwareTokenEncryption READ enforceUseHardwareTokenEncryption NOTIFY
            enforceUseHardwareTokenEncryptionChanged)
    Q_PROPERTY(QString encryptionHardwareTokenDriverPath READ encryptionHardwareTokenDriverPath NOTIFY
            encryptionHardwareTokenDriverPathChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE
            setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)

public:
    enum class AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1,
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    static AccountPtr create();
    ~Account() override;
    Q_DISABLE_COPY_MOVE(Account)

    AccountPtr sharedFromThis();
    [[nodiscard]] AccountPtr sharedFromThis() const;

    // Identity
    [[nodiscard]] QString id() const { return _id; }
    // The account id in the names of keychain entries of the given layout: the id joined to the configuration
    // folder's tag for the current one (empty while the account has no id), the bare id, or nothing.
    [[nodiscard]] QString keychainId(KeychainLayout layout = KeychainLayout::Configuration) const;
    // Whether secrets of the kind may still be looked for under the names that every configuration folder with
    // this account shared: until this configuration has read them once (and moved what it found to entries of its
    // own). Never for an account made by this version.
    [[nodiscard]] bool mayReadOldKeychainEntries(KeychainSecret kind) const;
    // The kind's secrets have been looked for once: they are read under the configuration's own names only, from
    // now on (and after the account's next save, at later starts too).
    void setOldKeychainEntriesRead(KeychainSecret kind);
    // The names of the kinds read once, as the account registry keeps them; every kind for a new account.
    [[nodiscard]] QStringList keychainSecretsMoved() const;
    void setKeychainSecretsMoved(const QStringList &kinds);
    static QStringList allKeychainSecrets();
    // The layout a keychain read of the kind that found nothing under `layout` looks at next, if any.
    [[nodiscard]] std::optional<KeychainLayout> olderKeychainLayout(KeychainSecret kind, KeychainLayout layout) const;
    // How a keychain read of the kind's secret under `layout` goes on once it ended: the older layout to read next
    // where nothing was found there and an older version may have kept it; none when the read is over, and then an
    // answer of the keychain (the entry, or no entry anywhere) counts as the one read of the older layouts.
    std::optional<KeychainLayout> keychainReadEnded(
        KeychainSecret kind, KeychainLayout layout, bool notFound, bool keychainAnswered);
    [[nodiscard]] QString davUser() const;
    void setDavUser(const QString &newDavUser);
    [[nodiscard]] QString davDisplayName() const { return _displayName; }
    void setDavDisplayName(const QString &newDisplayName);
    [[nodiscard]] QString prettyName() const;
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] QString userIdAtHostWithPort() const;
    [[nodiscard]] QString shortcutName() const;
    [[nodiscard]] QString userFromCredentials() const;
    [[nodiscard]] QImage avatar() const { return _avatarImg; }
    void setAvatar(const QImage &img);

    // URLs and WebDAV paths
    [[nodiscard]] QUrl url() const { return _url; }
    void setUrl(const QUrl &url);
    [[nodiscard]] bool isPublicShareLink() const { return _isPublicLink; }
    [[nodiscard]] QUrl publicShareLinkUrl() const { return _publicShareLinkUrl; }
    void setUserVisibleHost(const QString &host);
    [[nodiscard]] QString davPathRoot() const;
    [[nodiscard]] QString davPath() const;
    [[nodiscard]] QUrl davUrl() const;
    [[nodiscard]] QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    // Credentials and network access
    [[nodiscard]] AbstractCredentials *credentials() const { return _credentials.get(); }
    void setCredentials(AbstractCredentials *cred);
    [[nodiscard]] QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    // Drops a credential setting for good: from the map (under every credential type's prefix and the plain
    // name) and from the account's group of the settings file, which the registry's writer only ever adds to.
    void removeCredentialSetting(const QString &key);
    // The settings map the account registry saves and restores.
    [[nodiscard]] QVariantMap settingsMap() const { return _settingsMap; }
    void setSettingsMap(const QVariantMap &map) { _settingsMap = map; }
    [[nodiscard]] QNetworkAccessManager *networkAccessManager() const { return _networkAccessManager.data(); }
    [[nodiscard]] QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const
    {
        return _networkAccessManager;
    }
    void resetNetworkAccessManager();
    QNetworkReply *sendRawRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req = {}, QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);
    SimpleNetworkJob *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req = {}, QIODevice *data = nullptr);
    void handleInvalidCredentials();

    // Cookies: one file per account in the configuration folder; the jar moves from manager to manager.
    QString cookieJarPath();
    // The guest shares the account's jar without owning it; it must not outlive the account's manager.
    void lendCookieJarTo(QNetworkAccessManager *guest);
    void clearCookieJar();

    // SSL
    [[nodiscard]] QSslConfiguration sslConfiguration() const
    {
        return _sslConfiguration ? *_sslConfiguration : QSslConfiguration();
    }
    void setSslConfiguration(const QSslConfiguration &config) { _sslConfiguration = config; }
    QSslConfiguration getOrCreateSslConfig();
    [[nodiscard]] QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    void setApprovedCerts(const QList<QSslCertificate> &certs) { _approvedCerts = certs; }
    void addApprovedCerts(const QList<QSslCertificate> &certs);
    // Refused certificates are asked about again afterwards.
    void resetRejectedCertificates();
    // Takes ownership.
    void setSslErrorHandler(AbstractSslErrorHandler *handler);
    [[nodiscard]] bool trustCertificates() const { return _trustCertificates; }
    void setTrustCertificates(bool trustCertificates) { _trustCertificates = trustCertificates; }

    // Server version and capabilities
    [[nodiscard]] QString serverVersion() const { return _serverVersion; }
    void setServerVersion(const QString &version);
    // Whether the server answered the connection check over HTTP/2; set by that check.
    [[nodiscard]] bool isHttp2Supported() const { return _http2Supported; }
    void setHttp2Supported(bool value) { _http2Supported = value; }
    [[nodiscard]] int serverVersionInt() const;
    // Minor and patch are held to 0..255 and major to 0..32767, so a part never spills into its neighbour.
    static constexpr int makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
    {
        const auto clamp = [](int value, int highest) { return value < 0 ? 0 : (value > highest ? highest : value); };
        return ((clamp(majorVersion, 32767) * 256) + clamp(minorVersion, 255)) * 256 + clamp(patchVersion, 255);
    }
    [[nodiscard]] bool serverVersionUnsupported() const;
    [[nodiscard]] bool bulkUploadNeedsLegacyChecksumHeader() const;
    [[nodiscard]] bool secureFileDropSupported() const;
    [[nodiscard]] bool serverHasMountRootProperty() const;
    [[nodiscard]] bool isChecksumRecalculateRequestSupported() const;
    [[nodiscard]] int checksumRecalculateServerVersionMinSupportedMajor() const { return 24; }
    [[nodiscard]] bool isUsernamePrefillSupported() const;
    [[nodiscard]] const Capabilities &capabilities() const { return _capabilities; }
    void setCapabilities(const QVariantMap &caps);
    [[nodiscard]] QColor serverColor() const { return _serverColor; }
    [[nodiscard]] QColor headerColor() const { return _serverColor; }
    [[nodiscard]] QColor headerTextColor() const { return _serverTextColor; }
    [[nodiscard]] QColor accentColor() const;
    void updateServerSubcription();
    void updateDesktopEnterpriseChannel();

    // The app password's own keychain entry, and its revocation on the server.
    void retrieveAppPassword();
    // One write at a time: calls while a write runs are dropped.
    void writeAppPasswordOnce(const QString &appPassword);
    // Stores the app password in use now, over an earlier one (a new login of the same account).
    void writeAppPassword(const QString &appPassword);
    [[nodiscard]] bool isWritingAppPassword() const { return _writingAppPassword; }
    void deleteAppPassword();
    void deleteAppToken();

    // File locks. serverRelativePath starts with "/"; the result comes as lockFileSuccess or lockFileError.
    void setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
        const QString &localSyncPath, const QString &etag, SyncJournalDb *journal,
        SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType);
    [[nodiscard]] SyncFileItemEnums::LockStatus fileLockStatus(
        SyncJournalDb *journal, const QString &folderRelativePath) const;
    [[nodiscard]] bool fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const;

    // The listed folder's path relative to the sync root; slashes at either end do not matter.
    static QString remoteListingRelativePath(const QString &remoteSyncRootPath, const QString &subPath);

    // Proxy
    [[nodiscard]] QNetworkProxy::ProxyType proxyType() const { return _proxyType; }
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    [[nodiscard]] QString proxyHostName() const { return _proxyHostName; }
    void setProxyHostName(const QString &host);
    [[nodiscard]] int proxyPort() const { return _proxyPort; }
    void setProxyPort(int port);
    [[nodiscard]] bool proxyNeedsAuth() const { return _proxyNeedsAuth; }
    void setProxyNeedsAuth(bool needsAuth);
    [[nodiscard]] QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user);
    [[nodiscard]] QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &host, int port, bool needsAuth,
        const QString &user, const QString &password);

    // Transfer limits
    [[nodiscard]] AccountNetworkTransferLimitSetting uploadLimitSetting() const { return _uploadLimitSetting; }
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    [[nodiscard]] AccountNetworkTransferLimitSetting downloadLimitSetting() const { return _downloadLimitSetting; }
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    [[nodiscard]] unsigned int uploadLimit() const { return _uploadLimit; }
    void setUploadLimit(unsigned int limit);
    [[nodiscard]] unsigned int downloadLimit() const { return _downloadLimit; }
    void setDownloadLimit(unsigned int limit);
    // What the settings above hold the account to, in bytes per second (the limits count KBytes of 1000 bytes);
    // 0 for no limit.
    [[nodiscard]] qint64 uploadBytesPerSecond() const;
    [[nodiscard]] qint64 downloadBytesPerSecond() const;
    // Keeps everything the account moves to those limits together: the transfers of every sync run of its folders
    // and the reads through their mounts draw on it.
    [[nodiscard]] BandwidthManager *bandwidthManager() const { return _bandwidthManager.get(); }

    // Flags and per-account services
    [[nodiscard]] bool e2eEncryptionKeysGenerationAllowed() const { return _e2eEncryptionKeysGenerationAllowed; }
    void setE2eEncryptionKeysGenerationAllowed(bool allowed) { _e2eEncryptionKeysGenerationAllowed = allowed; }
    [[nodiscard]] bool askUserForMnemonic() const { return _e2eAskUserForMnemonic; }
    [[nodiscard]] bool serverHasValidSubscription() const { return _serverHasValidSubscription; }
    void setServerHasValidSubscription(bool valid) { _serverHasValidSubscription = valid; }
    [[nodiscard]] UpdateChannel enterpriseUpdateChannel() const { return _enterpriseUpdateChannel; }
    void setEnterpriseUpdateChannel(const UpdateChannel &channel) { _enterpriseUpdateChannel = channel; }
    [[nodiscard]] bool serverHasIntegration() const { return _serverHasIntegration; }
    [[nodiscard]] bool enforceUseHardwareTokenEncryption() const;
    [[nodiscard]] QString encryptionHardwareTokenDriverPath() const;
    [[nodiscard]] QByteArray encryptionCertificateFingerprint() const { return _encryptionCertificateFingerprint; }
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);
    ClientSideEncryption *e2e() { return &_e2e; }
    // What the credentials ask when the server no longer takes their login; null when nobody can be asked.
    [[nodiscard]] ReLoginPrompt *reLoginPrompt() const { return _reLoginPrompt.get(); }
    void setReLoginPrompt(std::unique_ptr<ReLoginPrompt> prompt) { _reLoginPrompt = std::move(prompt); }
    [[nodiscard]] PushNotifications *pushNotifications() const { return _pushNotifications; }
    [[nodiscard]] std::shared_ptr<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }
    void setPushNotificationsReconnectInterval(int interval) { _pushNotificationsReconnectTimer.setInterval(interval); }
    void trySetupPushNotifications();
    void trySetupClientStatusReporting();
    // Counted for the server's diagnostics while the server asks for them; dropped otherwise.
    void reportClientStatus(ClientStatusReportingStatus status) const;
    [[nodiscard]] bool shouldSkipE2eeMetadataChecksumValidation() const { return _skipE2eeMetadataChecksumValidation; }
    void resetShouldSkipE2eeMetadataChecksumValidation();
    void setShouldSkipE2eeMetadataChecksumValidation(bool skip) { _skipE2eeMetadataChecksumValidation = skip; }
    // Asks the server for its direct-editing apps; both values come from the capabilities.
    void fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag);

    // Details of the last TLS connection, written by the server probe.
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

public Q_SLOTS:
    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void setAskUserForMnemonic(bool ask);
    // New, readable children of one server folder as placeholders; a failed listing finishes the promise
    // with a RemoteListingError.
    void listRemoteFolder(QPromise<Quarn::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
        const QString &subPath, Quarn::SyncJournalDb *journalForFolder);

Q_SIGNALS:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(Quarn::AbstractCredentials *credentials);
    void credentialsAsked(Quarn::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *);
    void wantsAccountSaved(const Quarn::AccountPtr &acc);
    void wantsFoldersSynced();
    void serverVersionChanged(const Quarn::AccountPtr &account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void enforceUseHardwareTokenEncryptionChanged();
    void encryptionHardwareTokenDriverPathChanged();
    void appPasswordRetrieved(const QString &appPassword);
    // The keychain answered a write of writeAppPasswordOnce, with success or not.
    void appPasswordWriteFinished();
    void pushNotificationsReady(const Quarn::AccountPtr &account);
    void pushNotificationsDisabled(const Quarn::AccountPtr &account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &message);
    void networkProxySettingChanged();
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();
    void rootFolderQuotaChanged(qint64 usedBytes, qint64 availableBytes);

protected Q_SLOTS:
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void slotDirectEditingRecieved(const QJsonDocument &json);

private Q_SLOTS:
    void removeLockStatusChangeInprogress(
        const QString &serverRelativePath, Quarn::SyncFileItemEnums::LockStatus lockStatus);

private:
    Account(QObject *parent = nullptr);
    void setSharedThis(const AccountPtr &sharedThis);
    static QString davPathBase();
    void setupUserStatusConnector();
    void connectNetworkAccessManager();
    void updateServerColors();
    void updateServerHasIntegration();
    [[nodiscard]] QString appPasswordKey(KeychainLayout layout = KeychainLayout::Configuration) const;
    void readAppPassword(KeychainLayout layout);
    void changeManagerProxy(const std::function<void(QNetworkProxy &)> &change);
    void applyTransferLimits();

    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _e2eAskUserForMnemonic = false;
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QStringList _keychainSecretsMoved;
    QString _davUser;
    QString _displayName;
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatarImg;
    QVariantMap _settingsMap;
    QUrl _url;
    QUrl _publicShareLinkUrl;
    bool _isPublicLink = false;
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    // Unset until one is stored: even an empty QSslConfiguration loads and starts the TLS backend.
    std::optional<QSslConfiguration> _sslConfiguration;
    Capabilities _capabilities;
    QString _serverVersion;
    bool _http2Supported = false;
    QColor _serverColor;
    QColor _serverTextColor = QColor(255, 255, 255);
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    // Before the credentials: it outlives the questions they asked.
    std::unique_ptr<ReLoginPrompt> _reLoginPrompt;
    std::unique_ptr<AbstractCredentials> _credentials;
    QList<QSslCertificate> _rejectedCertificates;
    ClientSideEncryption _e2e;
    bool _wroteAppPassword = false;
    bool _writingAppPassword = false;
    PushNotifications *_pushNotifications = nullptr;
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    bool _skipE2eeMetadataChecksumValidation = false;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockStatusChangeInprogress;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    std::unique_ptr<BandwidthManager> _bandwidthManager;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    QByteArray _encryptionCertificateFingerprint;
    bool _serverHasIntegration = false;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::AccountPtr)
Q_DECLARE_METATYPE(Quarn::Account *)
