#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"

#include <QList>
#include <QPointer>
#include <QQueue>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
} // namespace QKeychain

namespace Quarn {

class WebFlowCredentials;

namespace KeychainChunk {
class ReadJob;
class WriteJob;
} // namespace KeychainChunk

// The access manager of an account that logged in in the browser: the app password as Basic authorization and
// the client certificate, both only on requests to the account's own origin.
class WebFlowCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QPointer<const WebFlowCredentials> _credentials;
};

// The login name and app password of a browser login, optionally with a client certificate, its key and extra
// CA certificates. The login name lives in the account's settings, everything else in the keychain only: the
// certificate, the key and each CA certificate (slots 0 to 9) as chunked entries, the app password as one entry.
// When the server rejects the app password, the user logs in again through the account's re-login prompt.
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    static constexpr int maxCaCertificates = 10;

    WebFlowCredentials();
    WebFlowCredentials(const QString &user, const QString &password,
        const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey(),
        const QList<QSslCertificate> &caCertificates = {});
    ~WebFlowCredentials() override;

    void setAccount(Account *account) override;
    [[nodiscard]] QString authType() const override;
    [[nodiscard]] QString user() const override;
    [[nodiscard]] QString password() const override;
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override;
    void fetchFromKeychain(const QString &appName = {}) override;
    void askFromUser() override;
    [[nodiscard]] bool stillValid(QNetworkReply *reply) override;
    [[nodiscard]] bool canPrepareDirectRequest(const QNetworkAccessManager *manager) const override;
    void prepareDirectRequest(QNetworkRequest &request) const override;
    void persist() override;
    // Why the keychain did not take the password at the last persist; empty when it did (or while it runs).
    [[nodiscard]] QString persistError() const { return _persistError; }
    void invalidateToken() override;
    void forgetSensitiveData() override;
    void forgetAllSecrets() override;

    [[nodiscard]] QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }
    [[nodiscard]] QSslKey clientSslKey() const { return _clientSslKey; }
    [[nodiscard]] QList<QSslCertificate> caCertificates() const { return _clientSslCaCertificates; }

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass);
    void slotAskFromUserCancelled();

    void slotReadClientCertPEMJobDone(Quarn::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(Quarn::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(Quarn::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(QKeychain::Job *incomingJob);

    void slotWriteClientCertPEMJobDone(Quarn::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(Quarn::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(Quarn::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(QKeychain::Job *incomingJob);

private:
    QString fetchUser();
    void fetchFromKeychainHelper();
    void readSingleClientCaCertPEM();
    void writeSingleClientCaCertPEM();
    void writePassword();
    // Deletes the password's chunked companion entry, and with `everything` also the certificate, key and CA
    // entries; those named in the given layout.
    void deleteKeychainEntries(KeychainLayout layout, bool everything);
    void forget(bool everything);
    [[nodiscard]] QString passwordKey(KeychainLayout layout, const QString &appName) const;
    void startChunkRead(const QString &entry, void (WebFlowCredentials::*slot)(KeychainChunk::ReadJob *));
    void startChunkWrite(
        const QString &entry, const QByteArray &data, void (WebFlowCredentials::*slot)(KeychainChunk::WriteJob *));

    QQueue<QSslCertificate> _clientSslCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QString _persistError;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    bool _credentialsValid = false;
    // The layout of the entries the running fetch reads.
    KeychainLayout _keychainLayout = KeychainLayout::Configuration;
    // Set by forgetting: a write chain still running writes nothing more.
    bool _writesCancelled = false;
    QString _keychainAppName;
};

} // namespace Quarn
