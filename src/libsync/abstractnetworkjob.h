#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QUrl>

#include <optional>

class QHttpMultiPart;
class QNetworkAccessManager;

namespace Quarn {

class AnswerSizeLimit;

class Account;
using AccountPtr = QSharedPointer<Account>;

// The base of every HTTP request job: sends through the account, watches a time-out and an overall deadline
// (setAnswerDeadline), and on a finished reply applies, in order, the HTTP/2 resend, the single retry after a
// closed connection, the credentials' retry, error reporting, safe redirects and the invalid-credentials check
// before the subclass's finished().
class VORLANSYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    explicit AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    virtual void start();

    [[nodiscard]] AccountPtr account() const { return _account; }

    void setPath(const QString &path);
    [[nodiscard]] QString path() const { return _path; }

    void setReply(QNetworkReply *reply);
    [[nodiscard]] QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore);
    [[nodiscard]] bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }

    // Whether 3xx responses are followed; a receiver of redirected() may switch it off.
    void setFollowRedirects(bool follow);
    [[nodiscard]] bool followRedirects() const { return _followRedirects; }

    // The most bytes of an answer's body the job reads; a larger answer, announced or arriving, is refused at once
    // (AnswerSizeLimit): the job finishes with the operation-cancelled error, errorString() names the cause, and the
    // request is not sent again. noAnswerSizeLimit for jobs that move the body elsewhere as it arrives (downloads).
    // Applies to the requests sent after the call.
    void setMaxAnswerSize(qint64 bytes) { _maxAnswerSize = bytes; }
    [[nodiscard]] qint64 maxAnswerSize() const { return _maxAnswerSize; }
    // Whether the last answer was refused for its size.
    [[nodiscard]] bool answerTooLarge() const { return _answerTooLarge; }
    // Well above any answer the server's APIs give, far below what would strain the program.
    static constexpr qint64 defaultMaxAnswerSize = 16 * 1024 * 1024;
    static constexpr qint64 noAnswerSizeLimit = -1;

    // How long an answer may take as a whole, apart from the time-out that ends a request when nothing moves.
    enum class AnswerDeadline {
        // The whole answer within answerDeadlineFactor times the time-out of its request: OCS answers, a single
        // item's properties, capabilities, pictures.
        Short,
        // Answers that may be large (listings, file downloads): they take as long as their bytes need, as long
        // as they keep coming at minimumAnswerRate or faster; one that falls behind that rate by more than the
        // short deadline ends.
        Paced,
        // Requests that carry a long body out (uploads): no overall deadline while the body goes out, which takes
        // as long as the line and the user's upload limit need; once it is all sent, the answer within the short
        // deadline, as an OCS answer.
        AfterBody,
        // No overall deadline at all.
        None,
    };
    // Applies at once to the request under way and to the ones sent after.
    void setAnswerDeadline(AnswerDeadline deadline);
    [[nodiscard]] AnswerDeadline answerDeadline() const { return _answerDeadline; }
    // Whether the last answer was ended because it came too slowly (timedOut() is then true as well).
    [[nodiscard]] bool answerTooSlow() const { return _answerTooSlow; }
    static constexpr int answerDeadlineFactor = 2;
    // Bytes a second: far below any real link, far above a server that sends a byte now and then to hold the
    // request open.
    static constexpr int minimumAnswerRate = 1024;

    [[nodiscard]] QByteArray responseTimestamp() const;
    [[nodiscard]] QByteArray requestId() const;
    [[nodiscard]] qint64 timeoutMsec() const { return _timer.interval(); }
    [[nodiscard]] bool timedOut() const { return _timedOut; }

    // User-facing error text of the job.
    [[nodiscard]] virtual QString errorString() const;
    // Like errorString, but prefers the message of an XML error body; reads the rest of the body.
    [[nodiscard]] QString errorStringParsingBody(QByteArray *body = nullptr);
    [[nodiscard]] QString errorStringParsingBodyException(const QByteArray &body) const;
    [[nodiscard]] static std::optional<QString> hstsErrorStringFromReply(QNetworkReply *reply);

    // Resends the current reply's request, with its body. False when it cannot go out again
    // (a body that cannot be rewound): the current reply then stands as the job's outcome.
    bool retry();

    // Seconds; from "CORVEL_TIMEOUT" at load time, 0 stands for 300.
    static int httpTimeout;

public Q_SLOTS:
    void setTimeout(qint64 msec);
    void resetTimeout();

Q_SIGNALS:
    void networkError(QNetworkReply *reply);
    void networkActivity();
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    // While held, the time-out and the deadlines of the answer stand still: the job itself keeps the answer
    // waiting (it has not read what came, under the user's bandwidth limit or while its disk catches up), and the
    // server is judged only while the job waits for it. Once released, the time-out starts afresh. A new request
    // starts unheld.
    void holdAnswerDeadline(bool held);

    virtual void newReplyHook(QNetworkReply *) { }
    // Whether the job handed on part of the current answer already (a listing read as it arrives): such a request
    // is not sent again after a closed connection, which would hand the same part on a second time.
    [[nodiscard]] virtual bool answerHandedOn() const { return false; }
    // Returns true when the job may be deleted now.
    virtual bool finished() = 0;
    virtual void onTimedOut();

    QNetworkReply *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req = {}, const QByteArray &requestBody = {});
    QNetworkReply *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody);

    // Bounds the rest of the current answer to bytes, for a job without a bound that reads this answer whole after
    // all (a download's error body); the next request has the job's own bound again.
    void boundAnswer(qint64 bytes);

    void adoptRequest(QNetworkReply *reply);
    // Adopts a reply that a subclass made itself for a request with a device body, so that a retry, resend or
    // redirect carries that body again (through the account).
    void adoptRequestWithBody(QNetworkReply *reply, QIODevice *requestBody);
    void setupConnections(QNetworkReply *reply);

    [[nodiscard]] QUrl makeAccountUrl(const QString &relativePath) const;
    [[nodiscard]] QUrl makeDavUrl(const QString &relativePath) const;
    [[nodiscard]] QString replyStatusString();

    static constexpr int maxRedirects() { return 10; }

    QByteArray _responseTimestamp;
    bool _timedOut = false;
    bool _followRedirects = true;
    AccountPtr _account;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;

private Q_SLOTS:
    void slotFinished();
    void slotTimeout();
    void slotDeadlinePassed();
    void slotAnswerProgress(qint64 bytesReceived);
    void slotBodyProgress(qint64 bytesSent, qint64 bytesTotal);

private:
    enum class BodyKind {
        None,
        Bytes,
        Multipart,
        Device,
    };

    // Sends the request again with the body of the original one; nullptr when that body cannot be sent again.
    QNetworkReply *resendWithBody(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req);
    [[nodiscard]] bool bodyCanBeResent(QByteArray *why) const;
    bool followRedirect(QNetworkReply *reply, const QByteArray &verb, const QUrl &requestedUrl, QUrl redirectUrl);
    [[nodiscard]] qint64 shortDeadlineMsec() const;
    // Starts the deadline of the request under way afresh, after the kind given.
    void startAnswerDeadline();
    // Restarts a deadline timer with what was left of it plus the time earned, or adds that to what is kept of
    // it while the deadline is held; a negative left: the timer was not running.
    void extendDeadline(QTimer &timer, qint64 &heldLeft, qint64 earned, qint64 most);

    bool _retriedOnHostClosed = false;
    QString _path;
    QTimer _timer;
    // The overall deadline of the request under way: unlike _timer, only this request's own bytes move it.
    QTimer _deadlineTimer;
    // What was left of the deadline when it was held (-1: not running then).
    bool _deadlineHeld = false;
    qint64 _heldDeadlineLeft = -1;
    QElapsedTimer _requestClock;
    qint64 _answerBytesSeen = 0;
    // Whether the request under way has sent all of its body.
    bool _bodySent = false;
    AnswerDeadline _answerDeadline = AnswerDeadline::Short;
    bool _answerTooSlow = false;
    int _redirectCount = 0;
    int _http2ResendCount = 0;
    QPointer<QIODevice> _requestBody;
    // Bodies given as bytes are kept so that a retry, resend or redirect carries them again.
    QByteArray _requestBodyBytes;
    BodyKind _bodyKind = BodyKind::None;
    qint64 _maxAnswerSize = defaultMaxAnswerSize;
    QPointer<AnswerSizeLimit> _answerSizeLimit;
    bool _answerTooLarge = false;
    qint64 _refusedAnswerLimit = 0;
};

// Stops a job's time-out while it exists, for example while the user decides about certificate errors.
class VORLANSYNC_EXPORT NetworkJobTimeoutPauser
{
public:
    explicit NetworkJobTimeoutPauser(QNetworkReply *reply);
    ~NetworkJobTimeoutPauser();

private:
    QPointer<QTimer> _timer;
    QPointer<QTimer> _deadlineTimer;
};

// Whether an unexpired strict-transport-security policy of the manager covers the host: a policy for the host
// itself, or one for a parent domain that includes its subdomains. Host names compare without letter case.
VORLANSYNC_EXPORT bool hstsPolicyCovers(const QNetworkAccessManager *manager, const QString &host);

// The server's message of an XML error body appended to a base text.
VORLANSYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);
// The "message" of an XML error body, else its "exception", else empty.
VORLANSYNC_EXPORT QString extractErrorMessage(const QByteArray &errorResponse);
VORLANSYNC_EXPORT QString extractException(const QByteArray &errorResponse);
// The "message" of the meta block of an OCS answer, in JSON ("ocs"/"meta"/"message") or XML
// ("<ocs><meta><message>"); empty when the body holds none.
VORLANSYNC_EXPORT QString extractOcsMessage(const QByteArray &body);
// The user-facing text for the reply's HTTP status; for a reply that got no answer at all, that its server cannot
// be reached, and why.
VORLANSYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);
// What the user reads when the server at url could not be reached at all, with the reason where the network
// names one (refused, not found, timed out, no secure connection, closed, the proxy); empty for an error that is
// the server's own answer.
VORLANSYNC_EXPORT QString unreachableServerText(const QUrl &url, QNetworkReply::NetworkError error);
// An ETag header value without weak prefix, "-gzip" suffixes and enclosing quotes.
VORLANSYNC_EXPORT QByteArray parseEtag(const char *header);

} // namespace Quarn
