/*
 * Carries one HTTP request of an account from sending to its result, with repeats and redirects on
 * the way. The ways of sending note what kind of body went out and meet in adoptRequest, which
 * resets the per-request state, starts the clocks and connects the reply. When the reply finishes,
 * slotFinished decides in a fixed order: refusal for size, HTTP/2 resend, one retry after a closed
 * connection, credentials, redirect and at last finished(). Two timers bound the wait, one
 * restarted by network activity, the other an overall deadline. The functions after that turn
 * replies and error bodies into texts for the user.
 */
#include "abstractnetworkjob.h"

#include "abstractcredentials.h"
#include "account.h"
#include "answersizelimit.h"
#include "asserts.h"
#include "curlreply.h"
#include "httplogger.h"
#include "utility.h"

#include <QCoreApplication>
#include <QHstsPolicy>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace Quarn {

// Messages below info level, such as the debug line at the end of slotFinished, stay silent unless
// the logging rules turn them on.
Q_LOGGING_CATEGORY(lcNetworkJob, "brelmont.sync.networkjob", QtInfoMsg)

int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("CORVEL_TIMEOUT");

namespace {
// Verbs that may be sent a second time without changing the outcome.
bool isIdempotent(const QByteArray &verb)
{
    // The comparison is exact, so an empty or lower-case verb does not match. Verbs that are
    // absent, such as POST or MOVE, are not repeated after the server closed the connection.
    static const QByteArrayList verbs
        = { "GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE", "PROPFIND", "PROPPATCH", "SEARCH", "REPORT" };
    return verbs.contains(verb);
}

// Qt timers count in int milliseconds: a longer time-out waits as long as they can, not a wrapped-around time.
int timerInterval(qint64 msec)
{
    // For example 3000000000 ms becomes 2147483647, and a negative value becomes 0, which lets the
    // timer fire on the next turn of the event loop.
    return static_cast<int>(std::clamp<qint64>(msec, 0, std::numeric_limits<int>::max()));
}

QString hostPort(const QUrl &url)
{
    return url.host(QUrl::FullyDecoded) + QLatin1Char(':') + QString::number(url.port());
}
} // namespace

// Sets the timers up without starting them, and sends nothing. The inactivity timer gets its
// interval here, because later restarts and the overall deadline are both worked out from that
// interval.
AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    // The account is not a QObject parent: jobs must be able to outlive a reset of its members.
    ROD_ASSERT(account.data() != parent);

    _timer.setSingleShot(true);
    // 0 (and a nonsensical negative value) stands for five minutes.
    _timer.setInterval(timerInterval(qint64(httpTimeout > 0 ? httpTimeout : 300) * 1000));
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
    // The reply's signals are passed on as networkActivity by setupConnections, so this one
    // connection covers all of them.
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);
    // A request may wait for a connection that the account's transfers hold (six per host over HTTP/1.1), so their
    // progress keeps its time-out from running out. That alone would let another request's bytes hold an answer
    // that trickles for ever: the overall deadline moves only with the request's own bytes.
    if (account) {
        connect(account.data(), &Account::propagatorNetworkActivity, this, &AbstractNetworkJob::resetTimeout);
    }
    // Gets no interval here: startAnswerDeadline works out the span for the request at hand when
    // it starts the timer.
    _deadlineTimer.setSingleShot(true);
    connect(&_deadlineTimer, &QTimer::timeout, this, &AbstractNetworkJob::slotDeadlinePassed);
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    // The reply is disconnected first so that nothing it still emits reaches a job being
    // destroyed. It is deleted later because the job may be going away while one of the reply's
    // own signals is handled.
    if (_reply) {
        _reply->disconnect(this);
        _reply->deleteLater();
    }
}

// The job holds one reply at a time. Passing the current reply again changes nothing; a different
// one, or null, retires the old reply.
void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    QNetworkReply *old = _reply;
    _reply = reply;
    if (old && old != reply) {
        // The old reply may be the one whose finished signal is being handled right now.
        old->disconnect(this);
        old->deleteLater();
    }
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    // While the time-outs are held, the new value is merely stored and used when the hold ends.
    // Otherwise the timer starts at once with it, even if no request has been sent yet.
    if (_deadlineHeld) {
        _timer.setInterval(timerInterval(msec));
    } else {
        _timer.start(timerInterval(msec));
    }
    // the deadlines of a request already sent follow its new time-out
    if (_deadlineTimer.isActive()) {
        startAnswerDeadline();
    }
}

void AbstractNetworkJob::setAnswerDeadline(AnswerDeadline deadline)
{
    // Setting the same mode again must not touch a running deadline: a restart in the paced mode
    // would hand out the whole span anew.
    if (deadline == _answerDeadline) {
        return;
    }
    _answerDeadline = deadline;
    startAnswerDeadline();
}

qint64 AbstractNetworkJob::shortDeadlineMsec() const
{
    // A multiple of the inactivity interval, so setTimeout changes both. It is computed in 64 bits
    // because the product can exceed an int; timerInterval caps it when the timer is started.
    return qint64(answerDeadlineFactor) * _timer.interval();
}

void AbstractNetworkJob::startAnswerDeadline()
{
    // There is nothing to limit without a running request, in the mode without a deadline, or
    // while a body is still going out in the AfterBody mode. In that last case slotBodyProgress
    // calls again once the body has been sent.
    if (!_reply || _reply->isFinished() || _answerDeadline == AnswerDeadline::None
        || (_answerDeadline == AnswerDeadline::AfterBody && !_bodySent)) {
        _deadlineTimer.stop();
        // -1 means that there is no deadline to resume. 0 is different: a deadline that is due as
        // soon as the hold ends.
        _heldDeadlineLeft = -1;
        return;
    }
    // A paced answer starts with the whole span: its bytes so far earned it; so does the answer to a body that
    // has just gone out.
    const auto left = _answerDeadline == AnswerDeadline::Short ? shortDeadlineMsec() - _requestClock.elapsed()
                                                               : shortDeadlineMsec();
    // In the Short mode the remainder can be negative when the request has already run too long.
    // It is raised to 0 here so that it is not taken for the -1 that means no deadline.
    if (_deadlineHeld) {
        _heldDeadlineLeft = std::max<qint64>(left, 0);
        return;
    }
    // The Short mode counts from the sending of the request: with a span of 60000 ms and 45000 ms
    // gone, the timer gets 15000 ms. A negative remainder becomes 0 and the deadline passes at
    // once.
    _deadlineTimer.start(timerInterval(left));
}

// Adds earned time to whichever form the deadline has now, the stored remainder during a hold or
// the running timer, and caps the sum. With 20000 ms left, 5000 earned and a cap of 22000 the
// result is 22000. A deadline that is not running is not started by this. The timer and the
// remainder passed in must belong together.
void AbstractNetworkJob::extendDeadline(QTimer &timer, qint64 &heldLeft, qint64 earned, qint64 most)
{
    if (_deadlineHeld) {
        if (heldLeft >= 0) {
            heldLeft = std::min(heldLeft + earned, most);
        }
        return;
    }
    if (timer.isActive()) {
        timer.start(timerInterval(std::min(timer.remainingTime() + earned, most)));
    }
}

// Stops the clocks while the job itself does not read on, so that its own pause is not blamed on
// the server. At the end of the hold the inactivity timer starts with its full interval, while the
// overall deadline goes on with what it had left.
void AbstractNetworkJob::holdAnswerDeadline(bool held)
{
    // A second hold in a row would find the deadline timer already stopped and overwrite the
    // stored remainder with -1.
    if (held == _deadlineHeld) {
        return;
    }
    _deadlineHeld = held;
    if (held) {
        _timer.stop();
        _heldDeadlineLeft = _deadlineTimer.isActive() ? _deadlineTimer.remainingTime() : -1;
        _deadlineTimer.stop();
        return;
    }
    // A request that finished during the hold, or that never existed, gets no timers back; they
    // could otherwise report a time-out for an answer that is complete.
    if (_reply && !_reply->isFinished()) {
        _timer.start(_timer.interval());
        if (_heldDeadlineLeft >= 0) {
            _deadlineTimer.start(timerInterval(_heldDeadlineLeft));
        }
    }
    _heldDeadlineLeft = -1;
}

void AbstractNetworkJob::slotAnswerProgress(qint64 bytesReceived)
{
    // The signal carries the running total, not the size of the last piece. A total of 5000 after
    // 3000 seen makes 2000 fresh bytes; a repeated total earns nothing.
    const auto fresh = bytesReceived - _answerBytesSeen;
    if (fresh <= 0) {
        return;
    }
    // Kept up to date in all modes, because slotDeadlinePassed needs it to tell a late answer from
    // a slow one.
    _answerBytesSeen = bytesReceived;
    if (_answerDeadline != AnswerDeadline::Paced) {
        return;
    }
    // Every byte buys the time it takes at the least rate; the credit is never more than the short deadline, so
    // a fast start cannot pay for a long trickle after it.
    extendDeadline(_deadlineTimer, _heldDeadlineLeft, fresh * 1000 / minimumAnswerRate, shortDeadlineMsec());
}

void AbstractNetworkJob::slotBodyProgress(qint64 bytesSent, qint64 bytesTotal)
{
    // A total of 0 or -1 tells nothing about a body that went out, so it does not count as sent.
    // Once the body is complete, later signals for the same request are ignored.
    if (_bodySent || bytesTotal <= 0 || bytesSent < bytesTotal) {
        return;
    }
    // Noted whatever the mode is, so that a later switch to AfterBody finds that the body has gone
    // and starts the deadline straight away.
    _bodySent = true;
    if (_answerDeadline == AnswerDeadline::AfterBody) {
        startAnswerDeadline();
    }
}

void AbstractNetworkJob::slotDeadlinePassed()
{
    // The timer's event may still be delivered when the answer is already complete; a finished
    // reply is left alone.
    if (!_reply || _reply->isFinished()) {
        return;
    }
    // An answer that has not begun is simply late; one that has begun comes too slowly.
    _answerTooSlow = _answerBytesSeen > 0 || _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    qCWarning(lcNetworkJob) << this << "overall deadline passed after" << _requestClock.elapsed() << "ms and"
                            << _answerBytesSeen << "bytes"
                            << _reply->request().url().toDisplayString(QUrl::RemoveUserInfo);
    // From here it goes the way of an ordinary time-out. That sets _timedOut as well, but
    // errorString looks at _answerTooSlow first, so the more exact text wins.
    slotTimeout();
}

void AbstractNetworkJob::resetTimeout()
{
    if (_deadlineHeld) {
        // starts again once the job reads on
        return;
    }
    const auto interval = _timer.interval();
    _timer.stop();
    _timer.start(interval);
}

void AbstractNetworkJob::setIgnoreCredentialFailure(bool ignore)
{
    _ignoreCredentialFailure = ignore;
}

void AbstractNetworkJob::setFollowRedirects(bool follow)
{
    _followRedirects = follow;
}

void AbstractNetworkJob::setPath(const QString &path)
{
    _path = path;
}

QByteArray AbstractNetworkJob::responseTimestamp() const
{
    // The raw Date header of an answer that slotFinished handled past its retries, not parsed. It
    // is empty before that or when the server sent none.
    return _responseTimestamp;
}

QByteArray AbstractNetworkJob::requestId() const
{
    // Read from the request that was sent, not from the answer, so it is available before the
    // server replies and can be matched with the server's logs.
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

// Feeds both clocks: the signals passed on as networkActivity restart the inactivity timer, while
// the two progress slots keep the byte counts that the overall deadline depends on.
void AbstractNetworkJob::setupConnections(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    // A reply that was not created by an access manager has none, and then there is no proxy
    // signal to listen to.
    if (reply->manager()) {
        connect(reply->manager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &AbstractNetworkJob::networkActivity);
    }
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::slotAnswerProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::slotBodyProgress);
    // These are redirects that the network layer reports by itself. They carry the count 0 and do
    // not add to _redirectCount, which followRedirect keeps.
    connect(
        reply, &QNetworkReply::redirected, this, [reply, this](const QUrl &url) { Q_EMIT redirected(reply, url, 0); });
}

void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    // NetworkJobTimeoutPauser is given nothing but the reply and finds the job's timers through
    // these two properties.
    reply->setProperty("timer", QVariant::fromValue(&_timer));
    reply->setProperty("deadlineTimer", QVariant::fromValue(&_deadlineTimer));
    // Must come before startAnswerDeadline, which looks at _reply and would otherwise judge the
    // previous, finished request.
    setReply(reply);
    // These values describe a single answer. Left over from an earlier attempt they would give the
    // wrong error text, or count the first bytes of the new answer as already seen.
    _answerTooLarge = false;
    _answerBytesSeen = 0;
    _bodySent = false;
    if (std::exchange(_deadlineHeld, false)) {
        // a held time-out does not hold the new request
        _timer.start(_timer.interval());
    }
    // The clock has to start before the deadline is computed, since the Short mode subtracts the
    // time elapsed on it.
    _requestClock.start();
    startAnswerDeadline();
    // watches the answer before the job's own handlers see it
    _answerSizeLimit = new AnswerSizeLimit(reply, _maxAnswerSize);
    setupConnections(reply);
    // Runs last, so the hook finds a reply whose timers, size limit and connections are in place.
    newReplyHook(reply);
}

// Replaces the size limit of the answer that is coming in. It holds for this reply alone: the next
// adoptRequest builds its limit from _maxAnswerSize again. Without a reply the call does nothing.
void AbstractNetworkJob::boundAnswer(qint64 bytes)
{
    if (!_reply) {
        return;
    }
    // The old limit has to go first, or it could still refuse the answer at the former size.
    delete _answerSizeLimit;
    // the job set up how the reply reads already
    _answerSizeLimit = new AnswerSizeLimit(_reply, bytes, false);
    // what arrived or was announced before counts too
    _answerSizeLimit->checkNow();
}

void AbstractNetworkJob::adoptRequestWithBody(QNetworkReply *reply, QIODevice *requestBody)
{
    _requestBody = requestBody;
    _requestBodyBytes.clear();
    _bodyKind = requestBody ? BodyKind::Device : BodyKind::None;
    if (_requestBody) {
        // The device now lives as long as the reply. On a resend it must move to the new reply
        // before adoptRequest retires the old one, which would otherwise take the device with it.
        _requestBody->setParent(reply);
    }
    adoptRequest(reply);
}

QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = nullptr;
    // The bytes are kept so that a retry or a redirect can send them again. The device of an
    // earlier request is forgotten, as the two kinds of body exclude each other.
    _requestBodyBytes = requestBody;
    // An empty array counts as no body, so a repeat of the request goes out without one.
    _bodyKind = requestBody.isEmpty() ? BodyKind::None : BodyKind::Bytes;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = nullptr;
    _requestBodyBytes.clear();
    // Nothing of a multipart body is kept, just the fact that there was one. That is enough for
    // bodyCanBeResent to refuse a repeat.
    _bodyKind = requestBody ? BodyKind::Multipart : BodyKind::None;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    // The reply takes the device over as its child, so the caller must not delete it. A null
    // device means a request without body.
    adoptRequestWithBody(reply, requestBody);
    return reply;
}

// Answers whether the last body can go out again from its first byte. The reason is written when
// the answer is no, so the pointer must not be null.
bool AbstractNetworkJob::bodyCanBeResent(QByteArray *why) const
{
    switch (_bodyKind) {
    case BodyKind::None:
    case BodyKind::Bytes:
        return true;
    case BodyKind::Multipart:
        *why = "multipart body cannot be sent again";
        return false;
    case BodyKind::Device:
        // The device can be destroyed by others between the attempts; the kind of body still says
        // that there was one, so sending without it would change the request.
        if (!_requestBody) {
            *why = "body device is gone";
            return false;
        }
        // A sequential device, such as a socket or a pipe, cannot go back to its start once it has
        // been read.
        if (_requestBody->isSequential()) {
            *why = "sequential body";
            return false;
        }
        return true;
    }
    return false;
}

// Sends the request again with the recorded body, to the same or to a new URL. Null means that
// nothing was sent and the current reply stays in place; otherwise the new reply is already
// adopted.
QNetworkReply *AbstractNetworkJob::resendWithBody(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req)
{
    QByteArray why;
    if (!bodyCanBeResent(&why)) {
        qCWarning(lcNetworkJob) << "Not sending" << verb << url << "again:" << why;
        return nullptr;
    }
    if (qobject_cast<CurlReply *>(_reply.data())) {
        // The transfer library carried the last attempt: a retry, or a redirect on the account's own server, goes
        // the same way, so that its answer is judged as strictly as the first one would have been (the access
        // manager takes answers that the library refuses). Anything else goes through the access manager.
        const bool get = verb == "GET" && _bodyKind == BodyKind::None;
        // A PUT whose body was given as bytes does not qualify, as this path hands over a device.
        // It goes through the access manager below.
        const bool put = verb == "PUT" && _bodyKind == BodyKind::Device && _requestBody;
        const bool listing = verb == "PROPFIND" && _bodyKind == BodyKind::Device && _requestBody;
        const auto operation = get ? QNetworkAccessManager::GetOperation
            : put                  ? QNetworkAccessManager::PutOperation
                                   : QNetworkAccessManager::CustomOperation;
        if ((get || put || listing) && CurlReply::canSend(_account, url, operation)) {
            QIODevice *body = get ? nullptr : _requestBody.data();
            if (body) {
                // The device may have been closed after the first attempt, and its position is
                // where that attempt stopped. Without the rewind the server would get the rest of
                // the body, or nothing.
                if (!body->isOpen()) {
                    body->open(QIODevice::ReadOnly);
                }
                body->seek(0);
            }
            // A copy, because the request passed in is constant and may still name the URL from
            // before a redirect.
            auto request = req;
            request.setUrl(url);
            adoptRequestWithBody(get  ? CurlReply::get(_account, request)
                    : put             ? CurlReply::put(_account, request, body)
                                      : CurlReply::propfind(_account, request, body),
                body);
            return _reply.data();
        }
    }
    switch (_bodyKind) {
    case BodyKind::Bytes:
        // The argument is a copy of its own, since the called overload writes to the very member
        // it would otherwise refer to.
        return sendRequest(verb, url, req, QByteArray(_requestBodyBytes));
    case BodyKind::Device: {
        QIODevice *device = _requestBody;
        if (!device->isOpen()) {
            device->open(QIODevice::ReadOnly);
        }
        device->seek(0);
        return sendRequest(verb, url, req, device);
    }
    // A multipart body was already refused at the top, so what arrives here is a request without
    // body.
    case BodyKind::None:
    case BodyKind::Multipart:
        break;
    }
    // The cast picks the overload: a bare null pointer would fit the multipart version just as
    // well.
    return sendRequest(verb, url, req, static_cast<QIODevice *>(nullptr));
}

bool AbstractNetworkJob::retry()
{
    // A job that has not sent anything has no request to repeat; the verb, the URL and the headers
    // are all taken from the current reply.
    ROD_ENFORCE(_reply);
    auto req = _reply->request();
    const auto requestedUrl = req.url();
    const auto verb = HttpLogger::requestVerb(*_reply);
    qCInfo(lcNetworkJob) << "Restarting" << verb << requestedUrl;
    // slotFinished stopped the timer before it called here, so the new attempt needs it running
    // again.
    resetTimeout();
    // The null value removes the header. The cookie jar supplies the cookies afresh, and old ones
    // would otherwise go along with them.
    req.setRawHeader("cookie", {});
    return resendWithBody(verb, requestedUrl, req) != nullptr;
}

void AbstractNetworkJob::slotFinished()
{
    const auto reply = qobject_cast<QNetworkReply *>(sender());
    // A reply that has been replaced may still have a finished signal under way. It must not be
    // taken for the end of the current request.
    if (!reply || reply != _reply) {
        return;
    }
    _timer.stop();
    _deadlineTimer.stop();

    // Checked before everything else, so a refused answer skips retries, credentials and
    // redirects, and goes straight to networkError and finished().
    if (_answerSizeLimit && _answerSizeLimit->exceeded()) {
        // Refused for its size: sending it again would bring the same answer, and what came of it is not read.
        _answerTooLarge = true;
        _refusedAnswerLimit = _answerSizeLimit->maxSize();
        qCWarning(lcNetworkJob) << this << "refused an answer of more than" << _refusedAnswerLimit << "bytes for"
                                << reply->request().url().toDisplayString(QUrl::RemoveUserInfo);
        Q_EMIT networkError(reply);
        _responseTimestamp = reply->rawHeader("Date");
        if (finished()) {
            deleteLater();
        }
        return;
    }

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    const auto verb = HttpLogger::requestVerb(*reply);
    // The access manager reports this error when it would have to send a body a second time and
    // cannot. The job still holds the body and can start the request anew.
    if (reply->error() == QNetworkReply::ContentReSendError
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        QByteArray why;
        if (verb.isEmpty() || !bodyCanBeResent(&why)) {
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable" << reply->request().url()
                                    << verb << _requestBody << why;
        } else if (_http2ResendCount < 3) {
            qCInfo(lcNetworkJob) << "HTTP2 resending" << reply->request().url();
            // The counter belongs to the job, not to the reply, and adoptRequest leaves it alone.
            // At 0, 1 and 2 the request is sent again; at 3 the error is handled like others
            // below.
            ++_http2ResendCount;
            resetTimeout();
            resendWithBody(verb, reply->request().url(), reply->request());
            // The new reply brings its own finished signal, so this one ends without a report.
            return;
        } else {
            qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted"
                                    << reply->request().url() << _http2ResendCount;
        }
    }

    if (reply->error() != QNetworkReply::NoError) {
        QByteArray why;
        // The flag allows one such retry in the life of the job. A second closed connection falls
        // through to the credentials and the error report.
        if (!_retriedOnHostClosed && reply->error() == QNetworkReply::RemoteHostClosedError) {
            // A request that is not idempotent may already have had its effect on the server.
            if (!isIdempotent(verb)) {
                qCWarning(lcNetworkJob) << "Not retrying" << verb << "after a remote host closed error";
            } else if (answerHandedOn()) {
                // The reader already has the first bytes, and a new answer would start again from
                // the beginning.
                qCWarning(lcNetworkJob) << "Not retrying after a remote host closed error: part of the answer was read";
            } else if (!bodyCanBeResent(&why)) {
                qCWarning(lcNetworkJob) << "Not retrying after a remote host closed error:" << why;
            } else {
                qCWarning(lcNetworkJob)
                    << "Will retry sending the request once when we detect a remote host closed error";
                // Set before the retry, so that the new attempt finds it even if it fails quickly.
                _retriedOnHostClosed = true;
                retry();
                return;
            }
        }

        // When the credentials take the matter on, nothing is reported and the job stays alive:
        // neither networkError nor finished() is reached for this reply.
        if (_account && _account->credentials() && _account->credentials()->retryIfNeeded(this)) {
            return;
        }

        // A job that expects a refused login does not fill the log with it. The signal below is
        // still emitted in that case.
        if (!_ignoreCredentialFailure || reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << this << reply->error() << errorString()
                                    << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError) {
                qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
            }
        }
        Q_EMIT networkError(reply);
    }

    _responseTimestamp = reply->rawHeader("Date");

    const auto requestedUrl = reply->request().url();
    const auto redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (_followRedirects && !redirectUrl.isEmpty()) {
        // A redirect that is not followed is no dead end: the redirect answer itself is then
        // handed to finished() as the result.
        if (followRedirect(reply, verb, requestedUrl, redirectUrl)) {
            return;
        }
    }

    // Reached after an error as well as after a good answer. The account is told, but the job
    // still goes on to finished() and reports its own result.
    if (_account && _account->credentials() && !_account->credentials()->stillValid(reply)
        && !_ignoreCredentialFailure) {
        _account->handleInvalidCredentials();
    }

    // A false result keeps the job alive for further work. The deletion is deferred because this
    // code runs inside a signal of the reply that the job holds.
    if (finished()) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for" << path();
        deleteLater();
    }
}

// Returns true when a new request is on its way, and then slotFinished must not go on. With false
// no new request was sent, and the current answer stands.
bool AbstractNetworkJob::followRedirect(
    QNetworkReply *reply, const QByteArray &verb, const QUrl &requestedUrl, QUrl redirectUrl)
{
    // The Location header may hold just a path. For a request to /a/b the target ../c becomes /c
    // on the same server.
    if (redirectUrl.isRelative()) {
        redirectUrl = requestedUrl.resolved(redirectUrl);
    }

    if (reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery() && !redirectUrl.hasQuery()
        && !_requestBody && _bodyKind == BodyKind::None) {
        qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
    }

    // Following this would send the request, and perhaps its credentials and body, unencrypted.
    // The step from http to https is allowed.
    if (requestedUrl.scheme() == QLatin1String("https") && redirectUrl.scheme() == QLatin1String("http")) {
        qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
        return false;
    }
    // A redirect to the same URL is caught at once, a longer circle by the count. With a maximum
    // of 10, nine redirects are followed and the tenth is refused.
    if (requestedUrl == redirectUrl || _redirectCount + 1 >= maxRedirects()) {
        qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        return false;
    }

    // 303 turns every request but HEAD into a GET without body.
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Other redirects, 301 and 302 included, repeat the original verb and body here.
    const bool seeOther = status == 303 && verb != "HEAD";
    QByteArray why;
    // After a 303 no body is sent, so one that cannot be repeated is no obstacle then.
    if (!seeOther && !bodyCanBeResent(&why)) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body" << why;
        return false;
    }
    if (verb.isEmpty()) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        return false;
    }

    Q_EMIT redirected(reply, redirectUrl, _redirectCount);
    // Asked again because a receiver of the signal just emitted may have called
    // setFollowRedirects(false) to stop at this point. The count in the signal is the number of
    // redirects followed before this one, 0 for the first.
    if (!_followRedirects) {
        return false;
    }

    ++_redirectCount;
    qCInfo(lcNetworkJob) << "Redirecting" << verb << requestedUrl << redirectUrl;
    resetTimeout();

    auto req = reply->request();
    // The request holds the cookies the jar gave for the old URL; the jar adds those of the target again.
    req.setRawHeader("cookie", {});
    // Scheme, host and port decide here whether the login may travel on. The changes are made in
    // the request itself, and later redirects are built from it, so they carry them too.
    if (!AbstractCredentials::isSameOrigin(requestedUrl, redirectUrl)) {
        qCWarning(lcNetworkJob) << "redirect target mismatches origin, removing credentials"
                                << " origin=" << hostPort(requestedUrl) << " target=" << hostPort(redirectUrl);
        req.setRawHeader("Authorization", {});
        req.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
    }

    if (seeOther) {
        // Both headers describe the body that is dropped; a length left behind would make the
        // server wait for bytes that never come. An invalid value removes the header.
        req.setHeader(QNetworkRequest::ContentTypeHeader, {});
        req.setHeader(QNetworkRequest::ContentLengthHeader, {});
        _bodyKind = BodyKind::None;
        _requestBody = nullptr;
        _requestBodyBytes.clear();
        sendRequest(QByteArrayLiteral("GET"), redirectUrl, req, static_cast<QIODevice *>(nullptr));
        return true;
    }
    return resendWithBody(verb, redirectUrl, req) != nullptr;
}

// Starts the inactivity timer and writes a log line, but sends no request itself. A job that never
// sends one is then ended by the time-out.
void AbstractNetworkJob::start()
{
    _timer.start();
    const auto url = _account ? _account->url() : QUrl();
    // Put together from scheme, host and path, so that a user name, a password or a query in the
    // account's URL does not get into the log.
    const auto displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());
    const QString parentName = parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+" << path() << parentName;
}

void AbstractNetworkJob::slotTimeout()
{
    // Has to be set before the abort, which finishes the reply: the handlers that run then ask
    // errorString() for the reason.
    _timedOut = true;
    qCWarning(lcNetworkJob) << this << "Network job timeout" << (_reply ? _reply->request().url() : QUrl(path()));
    onTimedOut();
}

void AbstractNetworkJob::onTimedOut()
{
    // Aborting makes the reply finish, and slotFinished reports the error and lets the job go.
    // Without a reply no such signal will come, so the job removes itself.
    if (_reply) {
        _reply->abort();
    } else {
        deleteLater();
    }
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    // The account must be there, unlike in start(), which copes without one. makeDavUrl works
    // alike on the base URL for WebDAV.
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

// ---- error texts ------------------------------------------------------------------------------------------

QString AbstractNetworkJob::replyStatusString()
{
    ROD_ASSERT(_reply);
    if (!_reply || _reply->error() == QNetworkReply::NoError) {
        return QStringLiteral("OK");
    }
    // Gives the name of the error followed by the text for the user, for example "TimeoutError"
    // and then the sentence from errorString().
    const auto enumerator = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(enumerator.valueToKey(_reply->error())), errorString());
}

QString AbstractNetworkJob::errorString() const
{
    // The job's own reasons come before those of the reply. After a refusal or a time-out the
    // reply has been cut off and would name the cancellation, not its cause.
    if (_answerTooLarge) {
        return AnswerSizeLimit::errorText(_refusedAnswerLimit);
    }
    if (_answerTooSlow) {
        return tr("The server sent its answer too slowly. The connection or the server may be slow; the next sync "
                  "tries again. If it keeps happening, reach out to your server administrator.");
    }
    if (_timedOut) {
        return tr("The server took too long to respond. Check your connection and try syncing again. If it still "
                  "doesn’t work, reach out to your server administrator.");
    }
    if (!_reply) {
        return tr("An unexpected error occurred. Please try syncing again or contact your server administrator if "
                  "the issue continues.");
    }
    // A text placed in this header takes precedence over the ones derived from the HTTP status.
    if (_reply->hasRawHeader("KQ-ErrorString")) {
        return QString::fromUtf8(_reply->rawHeader("KQ-ErrorString"));
    }
    if (const auto hsts = hstsErrorStringFromReply(_reply)) {
        return *hsts;
    }
    return networkReplyErrorString(*_reply);
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const auto base = errorString();
    if (base.isEmpty() || !_reply) {
        return {};
    }
    // Reading empties the reply, so a caller who needs the body as well must pass a pointer for
    // it. On the early return above, that pointer is left untouched.
    const auto replyBody = _reply->readAll();
    if (body) {
        *body = replyBody;
    }
    const auto extracted = extractErrorMessage(replyBody);
    // The server's own message is more precise than the general text, except when the header has
    // already supplied the text in base.
    if (!extracted.isEmpty() && !_reply->hasRawHeader("KQ-ErrorString")) {
        return extracted;
    }
    return base;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

std::optional<QString> AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    // Asks for a failed handshake and an access manager that enforces strict transport security.
    // Otherwise the caller goes on to the general texts.
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError || !reply->manager()
        || !reply->manager()->isStrictTransportSecurityEnabled()) {
        return std::nullopt;
    }
    if (hstsPolicyCovers(reply->manager(), reply->url().host(QUrl::FullyDecoded))) {
        return tr("The server enforces strict transport security and does not accept untrusted certificates.");
    }
    return std::nullopt;
}

// Tells whether a strict transport security policy that is still valid applies to the host, either
// by its exact name or through a parent domain that includes its subdomains.
bool hstsPolicyCovers(const QNetworkAccessManager *manager, const QString &host)
{
    if (!manager || !manager->isStrictTransportSecurityEnabled() || host.isEmpty()) {
        return false;
    }
    // Domain names compare without case; a trailing dot names the same domain.
    const auto normalised = [](QString name) {
        if (name.endsWith(QLatin1Char('.'))) {
            name.chop(1);
        }
        return name.toCaseFolded();
    };
    const auto wanted = normalised(host);
    const auto policies = manager->strictTransportSecurityHosts();
    for (const auto &policy : policies) {
        // An expired policy no longer binds the host, even if the manager still lists it.
        if (policy.isExpired()) {
            continue;
        }
        const auto policyHost = normalised(policy.host(QUrl::FullyDecoded));
        if (policyHost.isEmpty()) {
            continue;
        }
        if (policyHost == wanted) {
            return true;
        }
        // The added dot keeps the match to whole labels: files.example.org lies under example.org,
        // while myexample.org does not.
        if (policy.includesSubDomains() && wanted.endsWith(QLatin1Char('.') + policyHost)) {
            return true;
        }
    }
    return false;
}

QString errorMessage(const QString &baseError, const QByteArray &body)
{
    QString msg = baseError;
    const auto extracted = extractErrorMessage(body);
    if (!extracted.isEmpty()) {
        // The base text stays in front, as in "Not found (File is gone)"; a body without a usable
        // message leaves it as it was.
        msg += QStringLiteral(" (%1)").arg(extracted);
    }
    return msg;
}

namespace {
// A control character other than a tab or a line break is not allowed in XML: the reader would stop at it, and a
// server's message would be cut there. Each is written out as the logs write it, and the rest is read.
QByteArray withControlCharactersWrittenOut(const QByteArray &body)
{
    const auto isControl = [](char c) {
        // A plain char may be signed. Bytes of UTF-8 text from 0x80 up would then be negative and
        // be taken for control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    };
    // The usual body has none and is returned as it is, without building a new array.
    if (std::none_of(body.cbegin(), body.cend(), isControl)) {
        return body;
    }
    QByteArray result;
    result.reserve(body.size() + 16);
    for (const char c : body) {
        if (isControl(c)) {
            result += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, '0');
        } else {
            result += c;
        }
    }
    return result;
}
} // namespace

QString extractErrorMessage(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(withControlCharactersWrittenOut(errorResponse));
    reader.readNextStartElement();
    // A body that is not XML, or has another root element, gives an empty result. Names are
    // compared without their namespace prefix, so a prefixed error element matches too.
    if (reader.name() != QLatin1String("error")) {
        return {};
    }
    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        // This also stops at closing tags, and its result is not looked at. The loop therefore
        // moves through the elements at all depths until the document ends or breaks.
        reader.readNextStartElement();
        if (reader.name() == QLatin1String("message")) {
            const auto message = reader.readElementText();
            // The first message that has text wins. An empty one does not end the search, and an
            // exception found on the way serves as the fallback.
            if (!message.isEmpty()) {
                return message;
            }
        } else if (reader.name() == QLatin1String("exception")) {
            exception = reader.readElementText();
        }
    }
    return exception;
}

QString extractOcsMessage(const QByteArray &body)
{
    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError) {
        // Missing keys or values of another type turn into empty objects along this chain, so no
        // step needs a check of its own. Valid JSON without a message gives an empty text and is
        // not tried as XML.
        const auto message = json.object()
                                 .value(QLatin1String("ocs"))
                                 .toObject()
                                 .value(QLatin1String("meta"))
                                 .toObject()
                                 .value(QLatin1String("message"));
        return message.isString() ? message.toString().trimmed() : QString();
    }
    QXmlStreamReader reader(body);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("ocs")) {
        return {};
    }
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("meta")) {
            // Skips the sibling with all its children, so that a message inside the data of the
            // answer is not mistaken for the one in meta.
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("message")) {
                const auto message = reader.readElementText(QXmlStreamReader::SkipChildElements);
                // When the document breaks off inside the element, the text may be incomplete and
                // is dropped.
                return reader.hasError() ? QString() : message.trimmed();
            }
            reader.skipCurrentElement();
        }
        // The first meta element settles it; one without a message ends the search.
        return {};
    }
    return {};
}

QString extractException(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(withControlCharactersWrittenOut(errorResponse));
    reader.readNextStartElement();
    if (reader.name() == QLatin1String("error") && !reader.atEnd()) {
        while (!reader.hasError()) {
            reader.readNextStartElement();
            if (reader.name() == QLatin1String("exception")) {
                return reader.readElementText();
            }
            // The loop condition watches for errors alone. A well-formed document without an
            // exception element has to be left here.
            if (reader.atEnd()) {
                break;
            }
        }
    }
    return {};
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    const auto base = AnswerSizeLimit::replyErrorString(reply);
    // A missing attribute converts to 0, which below means that no HTTP answer came. The status
    // and the reason phrase go to the log, while the user gets a plain sentence.
    const auto httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto httpReason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    qCWarning(lcNetworkJob) << "Network request error" << base << "HTTP status" << httpStatus << "httpReason"
                            << httpReason;

    // The status can be a good one even though the body could not be decoded, so a text chosen by
    // status would miss the cause.
    if (AnswerSizeLimit::decodingFailed(reply)) {
        return base;
    }
    switch (httpStatus) {
    case 400:
        return QObject::tr("We couldn’t process your request. Please try syncing again later. If this keeps "
                           "happening, contact your server administrator for help.");
    case 401:
        return QObject::tr("You need to sign in to continue. If you have trouble with your credentials, please "
                           "reach out to your server administrator.");
    case 403:
        return QObject::tr("You don’t have access to this resource. If you think this is a mistake, please contact "
                           "your server administrator.");
    case 404:
        return QObject::tr("We couldn’t find what you were looking for. It might have been moved or deleted. If you "
                           "need help, contact your server administrator.");
    case 407:
        return QObject::tr("It seems you are using a proxy that required authentication. Please check your proxy "
                           "settings and credentials. If you need help, contact your server administrator.");
    case 408:
        return QObject::tr("The request is taking longer than usual. Please try syncing again. If it still doesn’t "
                           "work, reach out to your server administrator.");
    case 409:
        return QObject::tr("Server files changed while you were working. Please try syncing again. Contact your "
                           "server administrator if the issue persists.");
    case 410:
        return QObject::tr("This folder or file isn’t available anymore. If you need assistance, please contact your "
                           "server administrator.");
    case 412:
        return QObject::tr("The request could not be completed because some required conditions were not met. "
                           "Please try syncing again later. If you need assistance, please contact your server "
                           "administrator.");
    case 413:
        return QObject::tr("The file is too big to upload. You might need to choose a smaller file or contact your "
                           "server administrator for assistance.");
    case 414:
        return QObject::tr("The address used to make the request is too long for the server to handle. Please try "
                           "shortening the information you’re sending or contact your server administrator for "
                           "assistance.");
    case 415:
        return QObject::tr("This file type isn’t supported. Please contact your server administrator for assistance.");
    case 422:
        return QObject::tr("The server couldn’t process your request because some information was incorrect or "
                           "incomplete. Please try syncing again later, or contact your server administrator for "
                           "assistance.");
    case 423:
        return QObject::tr("The resource you are trying to access is currently locked and cannot be modified. Please "
                           "try changing it later, or contact your server administrator for assistance.");
    case 428:
        return QObject::tr("This request could not be completed because it is missing some required conditions. "
                           "Please try again later, or contact your server administrator for help.");
    case 429:
        return QObject::tr("You made too many requests. Please wait and try again. If you keep seeing this, your "
                           "server administrator can help.");
    case 500:
        return QObject::tr("Something went wrong on the server. Please try syncing again later, or contact your "
                           "server administrator if the issue persists.");
    case 501:
        return QObject::tr(
            "The server does not recognize the request method. Please contact your server administrator for help.");
    case 502:
        return QObject::tr("We’re having trouble connecting to the server. Please try again soon. If the issue "
                           "persists, your server administrator can help you.");
    case 503:
        return QObject::tr("The server is busy right now. Please try connecting again in a few minutes or contact "
                           "your server administrator if it’s urgent.");
    case 504:
        return QObject::tr("It’s taking too long to connect to the server. Please try again later. If you need help, "
                           "contact your server administrator.");
    case 505:
        return QObject::tr("The server does not support the version of the connection being used. Contact your "
                           "server administrator for help.");
    case 507:
        return QObject::tr("The server does not have enough space to complete your request. Please check how much "
                           "quota your user has by contacting your server administrator.");
    case 511:
        return QObject::tr("Your network needs extra authentication. Please check your connection. Contact your "
                           "server administrator for help if the issue persists.");
    case 513:
        return QObject::tr("You don’t have permission to access this resource. If you believe this is an error, "
                           "contact your server administrator to ask for assistance.");
    // Statuses without a text of their own end up with the general sentence at the bottom.
    default:
        break;
    }
    // No answer at all: the connection itself failed, and the user is told which server and why.
    if (httpStatus == 0) {
        // The text is empty for errors that do not stand for a failed connection, such as a
        // cancelled request; those get the general sentence as well.
        if (const auto unreachable = unreachableServerText(reply.url(), reply.error()); !unreachable.isEmpty()) {
            return unreachable;
        }
    }
    return QObject::tr("An unexpected error occurred. Please try syncing again or contact your server "
                       "administrator if the issue continues.");
}

QString unreachableServerText(const QUrl &url, QNetworkReply::NetworkError error)
{
    // Host and port as they appear in the URL, such as host:8443. User name and password are
    // removed first, since the text is shown on screen.
    const auto server = url.adjusted(QUrl::RemoveUserInfo).authority();
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QObject::tr("The server at %1 cannot be reached: the connection was refused.").arg(server);
    case QNetworkReply::HostNotFoundError:
        return QObject::tr("The server at %1 cannot be reached: its address could not be found.").arg(server);
    case QNetworkReply::TimeoutError:
        return QObject::tr("The server at %1 cannot be reached: the connection timed out.").arg(server);
    case QNetworkReply::SslHandshakeFailedError:
        return QObject::tr("The server at %1 cannot be reached: no secure connection could be made.").arg(server);
    case QNetworkReply::RemoteHostClosedError:
        return QObject::tr("The server at %1 cannot be reached: the connection was closed.").arg(server);
    // A proxy that asks for a login is not in this group. It reaches the default case and gives an
    // empty text.
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return QObject::tr("The server at %1 cannot be reached: the proxy could not be used.").arg(server);
    // These errors say little about the cause, so the text names the server and leaves the reason
    // out.
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
        return QObject::tr("The server at %1 cannot be reached.").arg(server);
    default:
        return {};
    }
}

// Reduces an ETag header to its bare value so that tags can be compared. W/"abc-gzip" loses the
// weak mark, then the suffix, then the quotes, and abc remains. A null header gives an empty
// array.
QByteArray parseEtag(const char *header)
{
    if (!header) {
        return {};
    }
    QByteArray arr = header;
    // Has to come first: with the mark in front the value does not begin with a quote, and the
    // quotes would stay.
    if (arr.startsWith("W/")) {
        arr = arr.mid(2);
    }
    // Some web servers add this to the tag when they compress the answer, although the file is the
    // same.
    arr.replace("-gzip", "");
    // The length check keeps a single quote character from counting as both the opening and the
    // closing one.
    if (arr.length() >= 2 && arr.startsWith('"') && arr.endsWith('"')) {
        arr = arr.mid(1, arr.length() - 2);
    }
    return arr;
}

// Stops the clocks of the job behind the reply for as long as this object lives, for instance
// while the user answers a question. A reply that did not go through adoptRequest has no such
// properties, and nothing happens.
NetworkJobTimeoutPauser::NetworkJobTimeoutPauser(QNetworkReply *reply)
{
    _timer = reply->property("timer").value<QTimer *>();
    if (!_timer.isNull()) {
        _timer->stop();
    }
    _deadlineTimer = reply->property("deadlineTimer").value<QTimer *>();
    // A deadline that was not running is forgotten here, or the destructor would start one that
    // the job never asked for.
    if (!_deadlineTimer.isNull() && _deadlineTimer->isActive()) {
        _deadlineTimer->stop();
    } else {
        _deadlineTimer = nullptr;
    }
}

NetworkJobTimeoutPauser::~NetworkJobTimeoutPauser()
{
    // The job may have been deleted during the pause and its timers with it; the pointers are then
    // null and there is nothing to start again.
    if (!_timer.isNull()) {
        _timer->start(_timer->interval());
    }
    // the time the user took does not count against the answer
    if (!_deadlineTimer.isNull()) {
        // Starts again with the span last set on the timer, not with what was left of it when the
        // pause began.
        _deadlineTimer->start(_deadlineTimer->interval());
    }
}

} // namespace Quarn
