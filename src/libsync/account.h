#pragma once

#include "abstractcredentials.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "updatechannel.h"
#include "vorlansynclib.h"

#include <QAuthenticator>
#include <QImage>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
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

class QHttpMultiPart;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace Quarn {

class AbstractCredentials;
class AbstractSslErrorHandler;
class ClientStatusReporting;
class PushNotifications;
class SimpleNetworkJob;
class UserStatusConnector;

class Account;
using AccountPtr = QSharedPointer<Account>;

// One server account: server URL and user identity, credentials and the access manager they make, SSL and
// proxy settings, server version and capabilities, and the services that live per account.
class VORLANSYNC_EXPORT Account : public QObject
{
    Q_OBJECT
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
    void clearCookieJar();

    // SSL
    [[nodiscard]] QSslConfiguration sslConfiguration() const { return _sslConfiguration; }
    void setSslConfiguration(const QSslConfiguration &config) { _sslConfiguration = config; }
    QSslConfiguration getOrCreateSslConfig();
    [[nodiscard]] QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    void setApprovedCerts(const QList<QSslCertificate> &certs) { _approvedCerts = certs; }
    [[nodiscard]] bool trustCertificates() const { return _trustCertificates; }
    void setTrustCertificates(bool trustCertificates) { _trustCertificates = trustCertificates; }

    // Server version and capabilities
    [[nodiscard]] QString serverVersion() const { return _serverVersion; }
    void setServerVersion(const QString &version);
    [[nodiscard]] int serverVersionInt() const;
    static constexpr int makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
    {
        return ((majorVersion * 256) + minorVersion) * 256 + patchVersion;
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
    [[nodiscard]] PushNotifications *pushNotifications() const { return _pushNotifications; }
    [[nodiscard]] std::shared_ptr<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }
    void setPushNotificationsReconnectInterval(int interval) { _pushNotificationsReconnectTimer.setInterval(interval); }

    // Details of the last TLS connection, written by the server probe.
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

public Q_SLOTS:
    void clearQNAMCache();
    void setAskUserForMnemonic(bool ask);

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

private:
    Account(QObject *parent = nullptr);
    void setSharedThis(const AccountPtr &sharedThis);
    static QString davPathBase();
    void trySetupPushNotifications();
    void setupUserStatusConnector();
    void connectNetworkAccessManager();
    void changeManagerProxy(const std::function<void(QNetworkProxy &)> &change);

    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _e2eAskUserForMnemonic = false;
    QWeakPointer<Account> _sharedThis;
    QString _id;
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
    QSslConfiguration _sslConfiguration;
    Capabilities _capabilities;
    QString _serverVersion;
    AbstractSslErrorHandler *_sslErrorHandler = nullptr;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    std::unique_ptr<AbstractCredentials> _credentials;
    QList<QSslCertificate> _rejectedCertificates;
    ClientSideEncryption _e2e;
    bool _wroteAppPassword = false;
    PushNotifications *_pushNotifications = nullptr;
    ClientStatusReporting *_clientStatusReporting = nullptr;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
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
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    QByteArray _encryptionCertificateFingerprint;
    bool _serverHasIntegration = false;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::AccountPtr)
Q_DECLARE_METATYPE(Quarn::Account *)
