#pragma once

#include "account.h"

#include <QExplicitlySharedDataPointer>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace Quarn {

class AccountState;
class UserInfo;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// Asks the server whether the account's user still has to accept its terms of service.
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged FINAL)
public:
    explicit TermsOfServiceChecker(QObject *parent = nullptr);
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);

    [[nodiscard]] bool needToSign() const { return _needToSign; }

Q_SIGNALS:
    void needToSignChanged();
    // One per start(), after any needToSignChanged of that check.
    void done();

public Q_SLOTS:
    void start();

private Q_SLOTS:
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

private:
    void checkServerTermsOfService();
    void setNeedToSign(bool needToSign);

    AccountPtr _account;
    bool _needToSign = false;
};

// One connection check of an account: the full check (proxy, redirect probe, status.php, an authenticated
// PROPFIND, capabilities, terms of service, user, encryption) or the quick one (the PROPFIND alone). Every check
// ends with exactly one connectionResult, also when a step never answers (the whole check has a time limit),
// and the validator then deletes itself.
class ConnectionValidator : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Undefined,
        Connected,
        NotConfigured,
        ServerVersionMismatch,
        CredentialsNotReady,
        CredentialsWrong,
        SslError,
        StatusNotFound,
        StatusRedirect,
        ServiceUnavailable,
        MaintenanceMode,
        Timeout,
        NeedToSignTermsOfService,
    };
    Q_ENUM(Status)

    // Asked with a URL before a failure is reported; calls back with true when the system keeps the client off
    // the local network.
    using LocalNetworkCheck = std::function<void(const QUrl &, QObject *, std::function<void(bool)>)>;

    explicit ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors = {},
        QObject *parent = nullptr);
    ~ConnectionValidator() override;

    // Time limits: of each request, and of the whole check. Tests shorten them.
    static void setTimeouts(int requestMsec, int checkMsec);
    static int requestTimeoutMsec();
    static int checkTimeoutMsec();

    // What the user reads when the server at url could not be reached at all, with the reason where the network
    // names one (refused, not found, timed out, no secure connection); empty for an error that is the server's
    // own answer.
    static QString unreachableServerText(const QUrl &url, QNetworkReply::NetworkError error);

    void setLocalNetworkCheck(LocalNetworkCheck check) { _checkLocalNetwork = std::move(check); }

    bool setAndCheckServerVersion(const QString &version);

Q_SIGNALS:
    void connectionResult(Quarn::ConnectionValidator::Status status, const QStringList &errors);

public Q_SLOTS:
    void checkServerAndAuth();
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    void checkAuthentication();

protected Q_SLOTS:
    void slotCheckRedirectCostFreeUrl();
    void slotCheckServerAndAuth();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(Quarn::UserInfo *userInfo);
    void termsOfServiceCheckDone();

private Q_SLOTS:
    void onEncryptionInitialized();
    void slotWrongUser();
    void slotCheckTimedOut();

private:
    void reportResult(Status status);
    void requestCapabilities();
    void startTermsOfServiceCheck();
    void requestUserInfo();
    void startCheckTimer();
    // Whether the account may follow status.php to that URL: the same host, and never from https to http.
    [[nodiscard]] bool acceptsServerMove(const QUrl &url) const;

    QStringList _previousErrors;
    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    LocalNetworkCheck _checkLocalNetwork;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
    QTimer _checkTimer;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::ConnectionValidator::Status)
