#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

namespace QKeychain {
class Job;
class ReadPasswordJob;
} // namespace QKeychain

class QAuthenticator;

namespace Quarn {

class HttpCredentials;

namespace KeychainChunk {
class ReadJob;
class WriteJob;
} // namespace KeychainChunk

// The access manager of an account with HTTP credentials: puts Basic authorization and the client
// certificate on every request before it is sent.
class VORLANSYNC_EXPORT HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QPointer<const HttpCredentials> _credentials;
};

// User name and password sent as Basic authorization, optionally with a TLS client certificate.
// The user lives in the account's settings; the password, the PKCS#12 bundle (split over several entries) and its
// password, or else the certificate and key in PEM form, live in the keychain.
class VORLANSYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    HttpCredentials();
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = {},
        const QByteArray &clientCertPassword = {});

    void setAccount(Account *account) override;
    [[nodiscard]] QString authType() const override;
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override;
    void fetchFromKeychain(const QString &appName = {}) override;
    [[nodiscard]] bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    [[nodiscard]] QString user() const override;
    [[nodiscard]] QString password() const override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    void forgetAllSecrets() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;
    [[nodiscard]] virtual bool sslIsTrusted() { return false; }

    QString fetchUser();
    bool keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *job);

    // Puts Basic authorization on a request: the account's secret for the account's own server only, else the
    // user info of the request's URL, if any. Nothing when the request asks for no credentials.
    void addAuthorization(QNetworkRequest &request) const;
    // Puts the client certificate and key on the TLS configuration of a request to the account's own origin,
    // and takes any certificate and key off a request to another origin (also one the account's stored
    // configuration would carry there).
    void applyClientCertificate(QNetworkRequest &request) const;
    [[nodiscard]] bool canPrepareDirectRequest(const QNetworkAccessManager *manager) const override;
    void prepareDirectRequest(QNetworkRequest &request) const override;
    // Takes a client certificate and its key off a request's TLS configuration.
    static void removeClientCertificate(QNetworkRequest &request);

    // The rules above for any credentials of an account. Basic authorization with user and password goes only on
    // a request to the account's own origin (not when the request asks for no credentials, nor with an empty
    // password); true when it was put on. The certificate and key (with extra CA certificates after the system's)
    // go only to the account's own origin too; a request elsewhere loses any it carries.
    // A private key in PEM form without pass phrase: RSA, DSA or elliptic curve, whichever reads; null when none.
    static QSslKey privateKeyFromPem(const QByteArray &pem);

    static bool addAccountAuthorization(
        QNetworkRequest &request, const Account *account, const QString &user, const QString &password);
    static void applyAccountClientCertificate(QNetworkRequest &request, const Account *account, const QSslKey &key,
        const QSslCertificate &certificate, const QList<QSslCertificate> &caCertificates = {});

    [[nodiscard]] QSslKey clientSslKey() const { return _clientSslKey; }
    [[nodiscard]] QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);

    void slotReadClientCertPEMJobDone(QKeychain::Job *incoming);
    void slotReadClientKeyPEMJobDone(QKeychain::Job *incoming);
    void slotReadClientCertBundleJobDone(Quarn::KeychainChunk::ReadJob *incoming);
    void slotReadClientCertPasswordJobDone(QKeychain::Job *incoming);
    void slotMigrateClientCertBundleJobDone(Quarn::KeychainChunk::WriteJob *incoming);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(QKeychain::Job *incoming);

    void slotWriteClientCertPEMJobDone(QKeychain::Job *incoming);
    void slotWriteClientKeyPEMJobDone(QKeychain::Job *incoming);
    void slotWriteClientCertBundleJobDone(Quarn::KeychainChunk::WriteJob *incoming);
    void slotWriteClientCertPasswordJobDone(QKeychain::Job *incoming);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(QKeychain::Job *incoming);

protected:
    void fetchFromKeychainHelper();
    void deleteOldKeychainEntries();
    // The layout the bundle and its password are read in for the running fetch.
    [[nodiscard]] KeychainLayout bundleLayout() const;
    bool unpackClientCertBundle();

    QString _user;
    QString _password;
    QString _previousPassword;
    QString _fetchErrorString;
    bool _ready = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    // The certificate and key came from a PKCS#12 bundle (kept whole in the keychain, not as PEM entries).
    bool _clientCertFromBundle = false;
    // The bundle of this fetch was read from an old settings entry and is still to be moved to the keychain.
    bool _clientCertBundleInSettings = false;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    // The layout of the entries the running fetch reads.
    KeychainLayout _keychainLayout = KeychainLayout::Configuration;

private:
    using JobSlot = void (HttpCredentials::*)(QKeychain::Job *);
    [[nodiscard]] QString entryKey(const QString &userPart, KeychainLayout layout) const;
    void startRead(const QString &key, JobSlot slot);
    void startWrite(const QString &key, const QByteArray &data, bool binary, JobSlot slot);
    void startDelete(const QString &key);
    void readClientCertPassword();
    // The base key of the bundle's chunked keychain entries.
    [[nodiscard]] QString clientCertBundleKey() const;
};

} // namespace Quarn
