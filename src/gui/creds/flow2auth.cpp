/*
 * Runs a browser login as a small state machine on a one-second timer. fetchNewToken asks for a
 * link and a poll token, handleTokenReply stores them and starts the timer, and
 * slotPollTimerTimeout counts down and sends a poll whose reply goes to handlePollReply. Both
 * replies pass through handleResponse, which reports errors and returns an empty object for them.
 * _isBusy lets one request run at a time, and _hasToken keeps ticks from polling without a valid
 * token. A failed poll restarts the countdown; a complete answer ends the flow with LoggedIn.
 */
#include "flow2auth.h"

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "account.h"
#include "guiutility.h"
#include "networkjobs.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFlow2auth, "brelmont.sync.credentials.flow2auth", QtInfoMsg)

namespace {
// An upper limit: a job whose own timeout is shorter keeps it, because both requests take the
// smaller of the two.
constexpr qint64 requestTimeoutMs = 30000;
// Counted in timer ticks, which the constructor sets to 1000 ms, so there are three seconds from
// one countdown's start to its poll.
constexpr qint64 pollIntervalTicks = 3;

QString jsonString(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

QString pollValue(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String("poll")).toObject().value(QLatin1String(key)).toString();
}

} // namespace

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

Flow2Auth::~Flow2Auth() = default;

void Flow2Auth::start()
{
    openBrowserLogin();
}

void Flow2Auth::openBrowserLogin()
{
    fetchNewToken(ActionOpenBrowser);
}

void Flow2Auth::copyLoginLink()
{
    fetchNewToken(ActionCopyLinkToClipboard);
}

void Flow2Auth::fetchNewToken(TokenAction action)
{
    // Also true while a poll waits for its reply, so a request for a new link made then is
    // dropped, not queued.
    if (_isBusy) {
        return;
    }
    _isBusy = true;
    // The old token is given up before the new one is there. If the fetch fails, slotPollNow and
    // late ticks do nothing until another fetch succeeds.
    _hasToken = false;
    Q_EMIT statusChanged(FetchToken, 0);

    // Kept for the whole flow, so that later answers are checked against the address the login
    // began with, whatever happens to the account's URL meanwhile.
    _startUrl = _account->url();
    const auto url = Utility::concatUrlPath(_startUrl, QStringLiteral("/index.php/login/v2"));
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    req.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    auto job = _account->sendRequest(QByteArrayLiteral("POST"), url, req);
    job->setTimeout(std::min(requestTimeoutMs, job->timeoutMsec()));
    connect(job, &SimpleNetworkJob::finishedSignal, this,
        [this, action](QNetworkReply *reply) { handleTokenReply(reply, action); });
}

// Takes over the new link and token only when the answer is complete, then starts the countdown
// before it hands out the link.
void Flow2Auth::handleTokenReply(QNetworkReply *reply, TokenAction action)
{
    const auto json = handleResponse(reply);
    const auto pollToken = pollValue(json, "token");
    const auto pollEndpoint = pollValue(json, "endpoint");
    const auto loginUrl = QUrl(jsonString(json, "login"));
    // All three values are needed: the link for the user, the token and endpoint for polling.
    // handleResponse has done the error reporting, so only the state is reset here, which allows
    // another try.
    if (json.isEmpty() || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        _pollTimer.stop();
        _isBusy = false;
        return;
    }

    _loginUrl = loginUrl;
    if (_account->isUsernamePrefillSupported()) {
        const auto userName = _account->userFromCredentials();
        if (!userName.isEmpty()) {
            // Starting from the link's own query keeps the parameters the server put there; the
            // user name is added to them.
            auto query = QUrlQuery(_loginUrl);
            query.addQueryItem(QStringLiteral("user"), userName);
            _loginUrl.setQuery(query);
        }
    }

    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;
    qCInfo(lcFlow2auth) << "setting login flow poll timer interval to" << _pollTimer.interval() << "msec";
    // Every new token starts a full countdown, even if the timer is still running from an earlier
    // one.
    _secondsInterval = pollIntervalTicks;
    _secondsLeft = _secondsInterval;
    Q_EMIT statusChanged(PollCountdown, static_cast<int>(_secondsLeft));
    if (!_pollTimer.isActive()) {
        _pollTimer.start();
    }

    if (action == ActionOpenBrowser) {
        if (!Utility::openBrowser(_loginUrl)) {
            // The link can still be copied: polling goes on.
            Q_EMIT result(NotSupported, QString());
        }
    } else {
        // Fully encoded, so that the pasted link holds no raw spaces or non-ASCII characters.
        QGuiApplication::clipboard()->setText(_loginUrl.toString(QUrl::FullyEncoded));
        Q_EMIT statusChanged(CopyLinkToClipboard, 0);
    }

    _isBusy = false;
    _hasToken = true;
}

// Runs once a second. With an interval of 3, the first two ticks report 2 and 1, and the third
// reaches 0 and sends the poll.
void Flow2Auth::slotPollTimerTimeout()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    // Set before the signals go out, so a handler that calls slotPollNow cannot start a second
    // poll. After a poll is sent it stays set until the reply is handled, which also holds the
    // countdown.
    _isBusy = true;
    --_secondsLeft;
    if (_secondsLeft > 0) {
        Q_EMIT statusChanged(PollCountdown, static_cast<int>(_secondsLeft));
        _isBusy = false;
        return;
    }
    Q_EMIT statusChanged(PollNow, 0);

    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const auto query = QUrlQuery(QStringLiteral("token=%1").arg(_pollToken));
    auto body = new QBuffer;
    body->setData(query.query(QUrl::FullyEncoded).toLatin1());
    body->open(QIODevice::ReadOnly);
    auto job = _account->sendRequest(QByteArrayLiteral("POST"), QUrl(_pollEndpoint), req, body);
    // The request reads from the buffer while it is sent, so the buffer must live as long as the
    // job and goes away with it.
    body->setParent(job);
    job->setTimeout(std::min(requestTimeoutMs, job->timeoutMsec()));
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::handlePollReply);
}

// The way back from a poll that brought no login: clearing _isBusy lets the next tick count again,
// with the same token.
void Flow2Auth::restartCountdown()
{
    _secondsLeft = _secondsInterval;
    Q_EMIT statusChanged(PollCountdown, static_cast<int>(_secondsLeft));
    _isBusy = false;
}

void Flow2Auth::handlePollReply(QNetworkReply *reply)
{
    const auto json = handleResponse(reply);
    const auto serverUrl = QUrl(jsonString(json, "server"));
    auto loginName = jsonString(json, "loginName");
    auto appPassword = jsonString(json, "appPassword");
    // An incomplete answer counts as "not yet": even after an error result the token is kept and
    // polled again.
    if (json.isEmpty() || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        loginName.clear();
        appPassword.clear();
        restartCountdown();
        return;
    }

    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName
                        << ", server: " << serverUrl.toString();
    // Done before the result signal, so that whoever handles LoggedIn finds the account at its
    // final URL.
    _account->setUrl(serverUrl);
    Q_EMIT result(LoggedIn, QString(), loginName, appPassword);

    // The token has served its purpose, so the secrets and the link are dropped; loginUrl() is
    // empty from here on, and another login needs a new fetch.
    loginName.clear();
    appPassword.clear();
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    // The tick below takes this down to 0, which polls at once instead of after the rest of the
    // countdown.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

// Judges an answer from its body alone, without touching the flow's state or sending signals;
// handleResponse turns the verdict into messages.
Flow2Auth::Answer Flow2Auth::readAnswer(const QByteArray &body, const QUrl &startUrl, bool enforceHttps)
{
    Answer answer;
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(body, &parseError);
    answer.json = document.object();
    if (parseError.error != QJsonParseError::NoError) {
        return answer;
    }
    // Valid JSON without any members, or that is not an object, stays Usable but empty. The
    // callers treat the empty object as a failure.
    answer.verdict = Answer::Usable;
    if (answer.json.isEmpty()) {
        return answer;
    }
    // A finished login names "server" at the top level; a token answer has only the endpoint
    // inside "poll". Whichever is found is the URL to check.
    answer.returnedUrl = jsonString(answer.json, "server");
    if (answer.returnedUrl.isEmpty()) {
        answer.returnedUrl = pollValue(answer.json, "endpoint");
    }
    // With an https start, a missing URL is refused like an http one. With an http start this test
    // is skipped, a missing URL passes, and a present one must still pass the server check.
    if (enforceHttps && (answer.returnedUrl.isEmpty() || QUrl(answer.returnedUrl).scheme() != QLatin1String("https"))) {
        answer.verdict = Answer::NotHttps;
    } else if (!answer.returnedUrl.isEmpty()
        && !AbstractCredentials::isSafeServerMove(startUrl, QUrl(answer.returnedUrl))) {
        answer.verdict = Answer::OtherServer;
    }
    return answer;
}

QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    const auto answer = readAnswer(reply->readAll(), _startUrl, _enforceHttps);
    const auto &json = answer.json;
    const bool parsed = answer.verdict != Answer::NotParsed;
    const bool noNetworkError = reply->error() == QNetworkReply::NoError;

    // The verdict matters only for a reply that would be used: after a network error nothing from
    // the JSON reaches the caller.
    if (noNetworkError && parsed) {
        if (!answer.returnedUrl.isEmpty()) {
            qCDebug(lcFlow2auth) << "Server url returned is" << answer.returnedUrl;
        }
        if (answer.verdict == Answer::NotHttps) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
            Q_EMIT result(Error,
                tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
                   "Login will not be possible because this might be a security issue. Please contact your "
                   "administrator."));
            return {};
        }
        if (answer.verdict == Answer::OtherServer) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint is not on the server the login started on"
                                   << answer.returnedUrl;
            Q_EMIT result(Error,
                tr("The returned server URL names another server than the one the login started on. Login will not "
                   "be possible because this might be a security issue. Please contact your administrator."));
            return {};
        }
    }

    if (noNetworkError && parsed) {
        return json;
    }

    QString errorText;
    const auto httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto jsonError = jsonString(json, "error");
    // Maintenance comes first, because it has a clearer message than the general one an "error"
    // value or the network error would give.
    if (httpStatus == 503) {
        errorText = tr("The server is temporarily unavailable because it is in maintenance mode. Please try again "
                       "once maintenance has finished.");
    } else if (!jsonError.isEmpty()) {
        errorText = tr("An unexpected error occurred when trying to access the server. Please try to access it "
                       "again later or contact your server administrator if the issue continues.");
        qCWarning(lcFlow2auth) << "Error returned from JSON:" << jsonError;
    } else if (!noNetworkError) {
        errorText = tr("An unexpected error occurred when trying to access the server. Please try to access it "
                       "again later or contact your server administrator if the issue continues.");
        const auto hstsError = AbstractNetworkJob::hstsErrorStringFromReply(reply);
        qCWarning(lcFlow2auth) << "Error string returned from the server:"
                               << (hstsError ? *hstsError : reply->errorString());
    } else {
        errorText = tr("We couldn't parse the server response. Please try connecting again later or contact your "
                       "server administrator if the issue continues.");
    }

    // A failed reply may still carry an app password, so it is removed from a copy before the JSON
    // is logged.
    auto loggedJson = json;
    loggedJson.remove(QLatin1String("appPassword"));
    qCWarning(lcFlow2auth) << "Error when requesting:" << reply->url() << "- json returned:" << loggedJson
                           << "- http status code:" << httpStatus << "- parsed:" << parsed;

    // Not found is the answer to a poll as long as the user has not granted access. It gives no
    // error result, so waiting does not look like a failure; the caller still gets the empty
    // object.
    if (reply->error() != QNetworkReply::ContentNotFoundError) {
        Q_EMIT result(Error, errorText);
    }
    return {};
}

} // namespace Quarn
