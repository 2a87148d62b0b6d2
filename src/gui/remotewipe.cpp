#include "remotewipe.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "answersizelimit.h"
#include "clientstatusreportingcommon.h"
#include "creds/abstractcredentials.h"
#include "curlreply.h"
#include "logger.h"
#include "utility.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace Quarn {

Q_LOGGING_CATEGORY(lcRemoteWipe, "brelmont.gui.remotewipe", QtInfoMsg)

namespace {

// The answer of either request is a few bytes of JSON: anything longer is no answer. Decoded bytes count for a
// compressed one.
constexpr qint64 maxAnswerSize = 4 * 1024;
// what the network layer reads of an answer ahead of its reader: enough to see it pass the bound
constexpr qint64 readAhead = 64 * 1024;

// Neither request waits longer than this for its whole answer, however the server spreads it out.
std::chrono::milliseconds requestDeadline = std::chrono::seconds(60);

// What bounds the answer of one request: its size as it arrives, and the time the request may take in all.
// Lives as a child of its reply.
class AnswerBounds : public QObject
{
    Q_OBJECT
public:
    explicit AnswerBounds(QNetworkReply *reply)
        : QObject(reply)
        , _limit(new AnswerSizeLimit(reply, maxAnswerSize))
    {
        _deadline.setSingleShot(true);
        connect(&_deadline, &QTimer::timeout, this, [this, reply] {
            _timedOut = true;
            qCWarning(lcRemoteWipe) << "No whole answer to" << reply->url().toDisplayString(QUrl::RemoveUserInfo)
                                    << "within" << requestDeadline.count() << "ms; giving up";
            reply->abort();
        });
        _deadline.start(requestDeadline);
        connect(reply, &QNetworkReply::finished, &_deadline, &QTimer::stop);
    }

    [[nodiscard]] AnswerSizeLimit *limit() const { return _limit; }
    [[nodiscard]] bool timedOut() const { return _timedOut; }

private:
    AnswerSizeLimit *_limit;
    QTimer _deadline;
    bool _timedOut = false;
};

// A reply read as JSON, with the warning for a reply that failed or could not be read (empty when it is fine).
struct ParsedReply
{
    QJsonObject json;
    QString problem;
};

ParsedReply parseReply(QNetworkReply *reply, const QString &endpoint)
{
    ParsedReply parsed;
    // The app password goes to the account's own address only: a redirect is not followed, and whatever came
    // with it is no answer.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if ((status >= 300 && status < 400) || reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        parsed.problem = QStringLiteral("The server redirected the '%1' request (HTTP %2); it is not sent elsewhere")
                             .arg(endpoint)
                             .arg(status);
        return parsed;
    }
    const auto *bounds = reply->findChild<AnswerBounds *>(QString(), Qt::FindDirectChildrenOnly);
    if (bounds && bounds->timedOut()) {
        parsed.problem = QStringLiteral("The server did not answer the '%1' request within %2 ms")
                             .arg(endpoint)
                             .arg(requestDeadline.count());
        return parsed;
    }
    const auto body = bounds ? bounds->limit()->takeAvailable() : reply->readAll();
    if (bounds && bounds->limit()->exceeded()) {
        parsed.problem = QStringLiteral("The answer to the '%1' request is larger than %2 bytes; it is not read")
                             .arg(endpoint)
                             .arg(maxAnswerSize);
        return parsed;
    }
    QJsonParseError parseError {};
    parsed.json = QJsonDocument::fromJson(body, &parseError).object();
    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError) {
        return parsed;
    }
    const auto errorFromJson = parsed.json.value(QStringLiteral("error")).toString();
    if (!errorFromJson.isEmpty()) {
        parsed.problem
            = QStringLiteral("Error returned from the server: <em>%1</em>").arg(errorFromJson.toHtmlEscaped());
    } else if (reply->error() != QNetworkReply::NoError) {
        parsed.problem = QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
                             .arg(endpoint, AnswerSizeLimit::replyErrorString(*reply).toHtmlEscaped());
    } else {
        parsed.problem = QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>")
                             .arg(parseError.errorString());
    }
    return parsed;
}

// Neither request waits longer than this for the next bytes of the server.
constexpr int requestTimeoutMs = 30000;

// How long an expected check waits for the account's app password (the keychain may not answer at all).
constexpr auto appPasswordWait = std::chrono::seconds(60);

std::chrono::milliseconds retryInterval = std::chrono::minutes(1);

} // namespace

RemoteWipe::RemoteWipe(const AccountPtr &account, AccountState *accountState, ForgetCachedAnswers forgetCachedAnswers)
    : QObject(nullptr)
    , _account(account)
    , _accountState(accountState)
    , _forgetCachedAnswers(std::move(forgetCachedAnswers))
{
    // The account goes after its wipe: the server hears of it then. An account that goes otherwise (removed by
    // the user, or at the program's end) while files of a failed wipe remain tells the server nothing.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *removed) {
        if (removed && removed->account() == _account && _wipeRequested && _wipeSucceeded) {
            notifyServerSuccess();
        }
    });

    _retryTimer.setSingleShot(true);
    connect(&_retryTimer, &QTimer::timeout, this, &RemoteWipe::slotRetryWipe);
    _expectedCheckTimer.setSingleShot(true);
    connect(&_expectedCheckTimer, &QTimer::timeout, this, &RemoteWipe::slotCheckExpiredUnanswered);

    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
    // It holds the account, so it must end; but not with its state: the state goes with the wipe's account
    // removal, and the report that the wipe is done is sent after that.
    connect(accountState, &QObject::destroyed, this, &RemoteWipe::slotAccountStateGone);
}

void RemoteWipe::setRetryInterval(std::chrono::milliseconds interval)
{
    retryInterval = interval;
}

void RemoteWipe::setRequestDeadline(std::chrono::milliseconds deadline)
{
    requestDeadline = deadline;
}

void RemoteWipe::slotAccountStateGone()
{
    _accountStateGone = true;
    _retryTimer.stop();
    _expectedCheckTimer.stop();
    // An app password handed over from now on belongs to nobody's question.
    disconnect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
    if (_networkReplySuccess && _networkReplySuccess->isRunning()) {
        // Ends once the server has been told.
        return;
    }
    deleteLater();
}

QNetworkReply *RemoteWipe::post(const QString &path)
{
    const auto url = Utility::concatUrlPath(QUrl(_account->url().toString()), path, {});
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    request.setTransferTimeout(requestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The app password in the body is all the requests carry of the account: not its credentials, not its cookies.
    request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // A compressed answer that grows far past the bound is stopped by the network layer itself, before it has
    // decoded much of it.
    request.setDecompressedSafetyCheckThreshold(maxAnswerSize);
    const auto body = QUrlQuery(QStringLiteral("token=%1").arg(_appPassword)).toString(QUrl::FullyEncoded).toLatin1();
    // Through the account's access manager, which sends to the account's server only. The transfer library reads
    // an answer only as far as its reader takes it, so a refused answer stops at its bound with or without a
    // length; the access manager's own reading of an answer in chunks may run on far past it.
    QNetworkReply *reply = nullptr;
    QString notDirect;
    if (CurlReply::canSend(_account, url, QNetworkAccessManager::PostOperation, &notDirect)) {
        auto *device = new QBuffer;
        device->setData(body);
        device->open(QIODevice::ReadOnly);
        reply = CurlReply::post(_account, request, device);
        device->setParent(reply);
    } else if (_account->networkAccessManager()) {
        qCInfo(lcRemoteWipe) << "The" << path << "request goes through the access manager:" << notDirect;
        reply = _account->sendRawRequest("POST", url, request, body);
    } else {
        qCWarning(lcRemoteWipe) << "No network access for" << _account->displayName() << "; the" << path
                                << "request is not sent";
        return nullptr;
    }
    reply->setReadBufferSize(readAhead);
    // watches the answer before the handlers of the caller see it
    new AnswerBounds(reply);
    return reply;
}

void RemoteWipe::expectCheck()
{
    _checkExpected = true;
    _expectedCheckTimer.start(appPasswordWait);
}

void RemoteWipe::slotCheckExpiredUnanswered()
{
    if (_checkExpected && !_networkReplyCheck) {
        qCWarning(lcRemoteWipe) << "No app password came for the remote wipe check of" << _account->displayName();
        endCheck(false);
    }
}

void RemoteWipe::endCheck(bool wipe)
{
    _checkExpected = false;
    _expectedCheckTimer.stop();
    Q_EMIT checked(wipe);
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &appPassword)
{
    if (appPassword.isEmpty()) {
        qCInfo(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        if (_checkExpected && !_networkReplyCheck) {
            endCheck(false);
        }
        return;
    }
    _appPassword = appPassword;
    _expectedCheckTimer.stop();
    if (_networkReplyCheck) {
        // The newer password is the one in use: only its answer counts.
        auto *older = _networkReplyCheck.data();
        disconnect(older, nullptr, this, nullptr);
        older->abort();
        older->deleteLater();
    }
    _networkReplyCheck = post(QStringLiteral("/index.php/core/wipe/check"));
    if (!_networkReplyCheck) {
        endCheck(false);
        return;
    }
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != _networkReplyCheck) {
        return;
    }
    _networkReplyCheck = nullptr;
    const auto parsed = parseReply(reply, QStringLiteral("token"));
    bool wipe = false;
    if (!parsed.problem.isEmpty()) {
        qCWarning(lcRemoteWipe) << parsed.problem;
    } else {
        wipe = parsed.json.value(QStringLiteral("wipe")).toBool(false);
    }

    // The account state this object is for: a look-up by display name would find the first account of two with
    // the same user and server.
    auto *accountState = _accountState.data();
    if (!accountState) {
        qCWarning(lcRemoteWipe) << "No account state for" << _account->displayName() << "; remote wipe check ends";
        reply->deleteLater();
        _checkExpected = false;
        _expectedCheckTimer.stop();
        return;
    }

    if (wipe) {
        qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
        if (!std::exchange(_wipeRequested, true)) {
            Q_EMIT wipeStateChanged();
        }
    } else {
        qCInfo(lcRemoteWipe) << "No remote wipe for" << _account->displayName();
    }
    reply->deleteLater();
    // The account state hears the answer first: a wipe asks nobody to log in.
    endCheck(_wipeRequested);
    if (wipe) {
        wipeFolders(accountState);
    }
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    if (!accountState || accountState->account() != _account) {
        return;
    }
    if (dataWiped && _wipeRequested) {
        qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
        _retryTimer.stop();
        _wipeSucceeded = true;
        Q_EMIT wipeStateChanged();
        forgetAccountData();
        auto *manager = AccountManager::instance();
        manager->deleteWipedAccount(accountState);
        manager->save(true);
        // Whoever holds the computer hears what happened to the account they may have used a minute ago.
        Logger::instance()->postGuiLog(tr("Account removed"),
            tr("As the server asked, the files of %1 were removed from this computer, and the account with them.")
                .arg(_account->displayName()));
        return;
    }
    qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << dataWiped;
    if (_wipeRequested && !_wipeSucceeded) {
        // Files of the account remain (the folder manager has told the user where): the server's order still
        // stands, and the wipe is tried again, here and at every later check, until every folder is gone.
        qCWarning(lcRemoteWipe) << "Remote wipe of" << _account->displayName() << "left files behind; trying again in"
                                << retryInterval.count() << "ms";
        _retryTimer.start(retryInterval);
        if (!std::exchange(_attemptFailed, true)) {
            Q_EMIT wipeStateChanged();
        }
    }
}

void RemoteWipe::forgetAccountData()
{
    // Its settings, secrets and cookie file go with the account's removal; these stay otherwise: the records of
    // the client's status and what the tray's windows cached of the server (pictures, previews of the files).
    removeClientStatusDatabase(_account.data());
    const auto cached = _forgetCachedAnswers(_account->url());
    qCInfo(lcRemoteWipe) << "Removed the client-status records and" << cached << "cached answers of"
                         << _account->displayName();
}

void RemoteWipe::slotRetryWipe()
{
    auto *state = _accountState.data();
    if (!state || !_wipeRequested || _wipeSucceeded) {
        return;
    }
    qCInfo(lcRemoteWipe) << "Trying the remote wipe of" << _account->displayName() << "again";
    wipeFolders(state);
}

void RemoteWipe::wipeFolders(AccountState *accountState)
{
    // The sync folders remove the account's folders first, and tell when they are done (slotWipeDone).
    Q_EMIT authorized(accountState);
}

void RemoteWipe::notifyServerSuccess()
{
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    _networkReplySuccess = post(QStringLiteral("/index.php/core/wipe/success"));
    if (!_networkReplySuccess) {
        if (_accountStateGone) {
            deleteLater();
        }
        return;
    }
    connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    if (const auto parsed = parseReply(reply, QStringLiteral("success")); !parsed.problem.isEmpty()) {
        qCWarning(lcRemoteWipe) << parsed.problem;
    }
    reply->deleteLater();
    if (_accountStateGone) {
        deleteLater();
    }
}

} // namespace Quarn

#include "remotewipe.moc"
