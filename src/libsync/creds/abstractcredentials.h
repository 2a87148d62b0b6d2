#pragma once

#include "vorlansynclib.h"

#include <QNetworkRequest>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace Quarn {

class Account;
class AbstractNetworkJob;

// The forms the names of an account's keychain entries have had, newest first.
enum class KeychainLayout {
    // named by the account id and by the configuration folder: the configuration's own entries
    Configuration,
    // named by the account id only: every configuration folder with the same account had the same entry
    AccountId,
    // named by neither, as the oldest versions wrote them
    NoAccountId,
};

// The kinds of secrets an account keeps in the keychain; each moves to the configuration's own entries on its own.
enum class KeychainSecret {
    Credentials, // the password or app password the requests carry, and the client certificate and key
    AppPassword, // the account's copy of its app password, which the remote wipe check sends
    ProxyPassword,
    Encryption, // the end-to-end encryption identity: certificate, keys and mnemonic
};

// The base of every kind of credentials: one object per account, which knows the user and the secret,
// makes the account's access manager, fetches the secret from the keychain and judges finished replies.
class VORLANSYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    AbstractCredentials();

    // A request that carries this attribute set to true goes out without credentials.
    static constexpr QNetworkRequest::Attribute DontAddCredentialsAttribute = QNetworkRequest::User;

    virtual void setAccount(Account *account);

    [[nodiscard]] virtual QString authType() const = 0;
    [[nodiscard]] virtual QString user() const = 0;
    [[nodiscard]] virtual QString password() const = 0;
    [[nodiscard]] virtual QNetworkAccessManager *createQNAM() const = 0;
    [[nodiscard]] virtual bool ready() const = 0;
    virtual void fetchFromKeychain(const QString &appName = {}) = 0;
    virtual void askFromUser() = 0;
    [[nodiscard]] virtual bool stillValid(QNetworkReply *reply) = 0;
    virtual void persist() = 0;
    virtual void invalidateToken() = 0;
    virtual void forgetSensitiveData() = 0;
    // The account is removed for good: forgets the secrets as forgetSensitiveData does and deletes every other
    // keychain entry of the credentials too (client certificate, key, CA certificates).
    virtual void forgetAllSecrets() { forgetSensitiveData(); }
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    // A transfer may go around the access manager (through the transfer library) only when the credentials can
    // put on its request all that their access manager would: manager is the one they made, of their own kind.
    // Credentials that cannot say keep every request on the access manager.
    [[nodiscard]] virtual bool canPrepareDirectRequest(const QNetworkAccessManager *manager) const
    {
        Q_UNUSED(manager)
        return false;
    }
    // What the access manager puts on a request of the account: the authorization, and the client certificate
    // (with any extra CA certificates) in the request's TLS configuration, both on the account's origin only.
    virtual void prepareDirectRequest(QNetworkRequest &request) const { Q_UNUSED(request) }

    [[nodiscard]] bool wasFetched() const { return _wasFetched; }

    // The name of a keychain entry; empty (with a warning) when the URL or the user is empty.
    static QString keychainKey(
        const QString &url, const QString &user, const QString &accountId, const QString &appName = {});

    // Whether two URLs share scheme, host and port (a missing port counts as the scheme's default).
    // The account's secrets go only to URLs of the same origin as the account's own.
    [[nodiscard]] static bool isSameOrigin(const QUrl &a, const QUrl &b);
    // Whether a URL may be loaded with the credentials of the account at accountUrl: the same origin, and a
    // path at or under the account URL's path, on a "/" boundary ("/cloud" admits "/cloud/x", not "/cloudy").
    // Dot segments are resolved first, so "/cloud/../other" is not under "/cloud".
    [[nodiscard]] static bool mayLoadWithCredentials(const QUrl &accountUrl, const QUrl &url);

    // Whether an account on `from` may move to a URL the server names (a login result, a redirect): the same
    // host, and never from https down to http. An upgrade to https and another port or path are fine.
    [[nodiscard]] static bool isSafeServerMove(const QUrl &from, const QUrl &to);
    // The server URL an authenticated WebDAV check of the account at accountUrl moves to when its request was
    // redirected to `target`: the target without the account's WebDAV path `davPath` (which starts and ends with
    // "/") at its end. Empty when the target is no such WebDAV path, or lies where the account may not move
    // (isSafeServerMove): the check's credentials are never sent there.
    [[nodiscard]] static QUrl movedServerUrl(const QUrl &accountUrl, const QUrl &target, const QString &davPath);

Q_SIGNALS:
    void fetched();
    void asked();
    void credentialsPersisted();

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

// What an account holds before real credentials are known.
class VORLANSYNC_EXPORT DummyCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    [[nodiscard]] QString authType() const override;
    [[nodiscard]] QString user() const override;
    [[nodiscard]] QString password() const override;
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override;
    void fetchFromKeychain(const QString &appName = {}) override;
    void askFromUser() override;
    [[nodiscard]] bool stillValid(QNetworkReply *reply) override;
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }

    QString _user;
    QString _password;
};

} // namespace Quarn
