#include "curlreply.h"

#include "accessmanager.h"
#include "account.h"
#include "creds/abstractcredentials.h"
#include "curllibrary.h"
#include "httplogger.h"
#include "urlorigin.h"

#include <QCoreApplication>
#include <QHash>
#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QThread>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCurlReply, "brelmont.sync.networkjob.curlreply", QtInfoMsg)

namespace {

// how often a request asks the account about the server's certificate: once, and once more when an approval it
// started with turned out to be no longer needed
constexpr int maxCertificateChecks = 2;

// what is read from an upload's device at once, and how much of it may wait for the transfer thread
constexpr qint64 sendBlock = 1024 * 1024;
constexpr qint64 sendHighWater = 4 * sendBlock;

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

QNetworkReply::NetworkError errorOfStatus(int status)
{
    // as the access manager maps them
    switch (status) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    if (status >= 400 && status < 500) {
        return QNetworkReply::UnknownContentError;
    }
    if (status >= 500 && status < 600) {
        return QNetworkReply::UnknownServerError;
    }
    return QNetworkReply::NoError;
}

// The proxy the access manager would use for url.
QNetworkProxy proxyFor(QNetworkAccessManager *manager, const QUrl &url)
{
    QNetworkProxy proxy = manager->proxy();
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        const auto proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
    }
    return proxy;
}

QByteArray hostForUrl(const QString &host)
{
    const QByteArray encoded = QUrl::toAce(host);
    return host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : encoded;
}

// The account's certificate authorities for the library; empty for the system's, which it reads itself.
QByteArray certificateAuthoritiesPem(const QSslConfiguration &configuration)
{
    const auto authorities = configuration.caCertificates();
    if (authorities.isEmpty()) {
        // loaded from the system on demand
        return {};
    }
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    if (authorities == system) {
        return {};
    }
    QByteArray pem;
    for (const auto &authority : authorities) {
        pem += authority.toPem();
    }
    return pem;
}

// Approvals the account's handler gave for a server of the account, per access manager: a request that starts
// with one may reuse a connection made under it (as the access manager's replies reuse theirs), never make a new
// one without asking.
class ApprovedCertificates : public QObject
{
public:
    using QObject::QObject;

    static ApprovedCertificates *of(QNetworkAccessManager *manager)
    {
        static const char name[] = "brelmont_curl_approved_certificates";
        auto *approved = manager->findChild<ApprovedCertificates *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        if (!approved) {
            approved = new ApprovedCertificates(manager);
            approved->setObjectName(QLatin1String(name));
        }
        return approved;
    }

    QHash<QString, CurlPinnedCertificate> pins;
};

bool isCertificateFailure(CURLcode result)
{
    switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return true;
    default:
        return false;
    }
}

} // namespace

bool CurlReply::canSend(
    const AccountPtr &account, const QUrl &url, QNetworkAccessManager::Operation operation, QString *why)
{
    const auto reason = [why](const char *text) {
        if (why) {
            *why = QString::fromLatin1(text);
        }
        return false;
    };
    const char *switchedOff
        = operation == QNetworkAccessManager::PutOperation ? "CORVEL_DIRECT_UPLOAD_OFF" : "CORVEL_DIRECT_DOWNLOAD_OFF";
    if (qEnvironmentVariableIntValue(switchedOff) != 0) {
        return reason("switched off");
    }
    if (operation != QNetworkAccessManager::PutOperation && operation != QNetworkAccessManager::GetOperation
        && operation != QNetworkAccessManager::PostOperation && operation != QNetworkAccessManager::CustomOperation) {
        return reason("neither GET, PUT, POST nor a listing");
    }
    if (!account || !account->networkAccessManager()) {
        return reason("no access manager");
    }
    auto *manager = account->networkAccessManager();
    const bool https = isHttps(url);
    if ((!https && url.scheme() != QLatin1String("http")) || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return reason("not an HTTP URL without user info");
    }
    if (https && !QSslSocket::supportsSsl()) {
        return reason("no TLS support");
    }
    if (!AbstractCredentials::isSameOrigin(account->url(), url)) {
        return reason("not the account's server");
    }
    // an access manager of another kind may put more on a request than this reply would
    if (!account->credentials() || !account->credentials()->canPrepareDirectRequest(manager)) {
        return reason("credentials of another kind");
    }
    if (manager->thread() != QThread::currentThread()) {
        return reason("access manager of another thread");
    }
    // a known strict-transport policy upgrades the request to HTTPS
    if (!https && manager->isStrictTransportSecurityEnabled()) {
        const auto policies = manager->strictTransportSecurityHosts();
        const QString host = url.host(QUrl::FullyDecoded);
        for (const auto &policy : policies) {
            const QString policyHost = policy.host(QUrl::FullyDecoded);
            if (!policy.isExpired()
                && (host.compare(policyHost, Qt::CaseInsensitive) == 0
                    || (policy.includesSubDomains()
                        && host.endsWith(QLatin1Char('.') + policyHost, Qt::CaseInsensitive)))) {
                return reason("strict transport security");
            }
        }
    }
    switch (proxyFor(manager, url).type()) {
    case QNetworkProxy::NoProxy:
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy:
        break;
    default:
        return reason("a proxy of a kind only the access manager speaks");
    }
    return true;
}

CurlReply *CurlReply::get(const AccountPtr &account, const QNetworkRequest &request, QObject *parent)
{
    return new CurlReply(account, request, QNetworkAccessManager::GetOperation, nullptr, parent);
}

CurlReply *CurlReply::put(const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent)
{
    return new CurlReply(account, request, QNetworkAccessManager::PutOperation, body, parent);
}

CurlReply *CurlReply::propfind(const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent)
{
    return new CurlReply(account, request, QNetworkAccessManager::CustomOperation, body, parent);
}

CurlReply *CurlReply::post(const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent)
{
    return new CurlReply(account, request, QNetworkAccessManager::PostOperation, body, parent);
}

CurlReply::CurlReply(const AccountPtr &account, const QNetworkRequest &request,
    QNetworkAccessManager::Operation operation, QIODevice *body, QObject *parent)
    : QNetworkReply(parent)
    , _manager(account->networkAccessManager())
    , _body(body)
{
    QNetworkRequest req(request);
    const bool listing = operation == QNetworkAccessManager::CustomOperation;
    const bool post = operation == QNetworkAccessManager::PostOperation;
    // a PUT's or a POST's body, or a listing's request
    const bool upload = operation == QNetworkAccessManager::PutOperation || ((listing || post) && body);
    const QByteArray verb = listing ? QByteArrayLiteral("PROPFIND")
        : post                      ? QByteArrayLiteral("POST")
        : operation == QNetworkAccessManager::PutOperation ? QByteArrayLiteral("PUT")
                                                            : QByteArrayLiteral("GET");
    // the cookies of the account's access manager, unless the request keeps them out
    _useCookies = req.attribute(QNetworkRequest::CookieLoadControlAttribute).toInt() != QNetworkRequest::Manual;
    _keepCookies = req.attribute(QNetworkRequest::CookieSaveControlAttribute).toInt() != QNetworkRequest::Manual;
    if (listing) {
        // named as the access manager names a request of its own verb
        req.setAttribute(QNetworkRequest::CustomVerbAttribute, verb);
        // a listing compresses well; the parser bounds what it decodes to
        _curlRequest.decodeBody = true;
    } else if (post) {
        // the answer is small, decoded when it comes compressed; its reader bounds the decoded bytes
        _curlRequest.decodeBody = true;
    } else if (operation != QNetworkAccessManager::PutOperation) {
        // the body is read as it is stored: nothing here would decode it
        req.setRawHeader("Accept-Encoding", QByteArray());
    }

    // what the account's access manager puts on every request
    const QByteArray requestId = AccessManager::addClientHeaders(req);
    // the configuration the account puts on its requests, with the client certificate its access manager adds
    req.setSslConfiguration(account->getOrCreateSslConfig());
    if (const auto *credentials = account->credentials()) {
        credentials->prepareDirectRequest(req);
    }
    if (_useCookies && !req.hasRawHeader("Cookie") && _manager && _manager->cookieJar()) {
        const auto cookies = _manager->cookieJar()->cookiesForUrl(req.url());
        if (!cookies.isEmpty()) {
            QByteArrayList pairs;
            for (const auto &cookie : cookies) {
                pairs << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
            }
            req.setRawHeader("Cookie", pairs.join("; "));
        }
    }
    if (upload) {
        _bodyStart = body->pos();
        _bodySize = std::max<qint64>(body->size() - _bodyStart, 0);
        req.setHeader(QNetworkRequest::ContentLengthHeader, _bodySize);
        _curlRequest.uploadSize = _bodySize;
        connect(body, &QIODevice::readyRead, this, &CurlReply::sendBody);
    }
    const QUrl url = req.url();
    _curlRequest.url = url.toEncoded(QUrl::RemoveFragment);
    _curlRequest.verb = verb;

    if (isHttps(url)) {
        _sslConfiguration = req.sslConfiguration();
        _curlRequest.http2 = AccessManager::http2Allowed();
        _curlRequest.caCertificatesPem = certificateAuthoritiesPem(_sslConfiguration);
        _curlRequest.ocspStapling = _sslConfiguration.ocspStaplingEnabled();
        if (!_sslConfiguration.localCertificate().isNull() && !_sslConfiguration.privateKey().isNull()) {
            _curlRequest.clientCertificatePem = _sslConfiguration.localCertificate().toPem();
            _curlRequest.clientKeyPem = _sslConfiguration.privateKey().toPem();
        }
        if (_manager) {
            const auto pin = ApprovedCertificates::of(_manager)->pins.constFind(originKeyOf(url));
            if (pin != ApprovedCertificates::of(_manager)->pins.cend()) {
                // may reuse the connection an approval of an earlier request made; a new one is asked about
                _curlRequest.pinned = *pin;
                _curlRequest.pinned->approvedForRequest = false;
            }
        }
    }

    // the head, as the access manager writes it
    const auto names = req.rawHeaderList();
    for (const auto &name : names) {
        // the library writes these itself, from the request
        if (name.compare("Host", Qt::CaseInsensitive) == 0 || name.compare("Connection", Qt::CaseInsensitive) == 0
            || name.compare("Content-Length", Qt::CaseInsensitive) == 0
            || name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0
            || name.compare("Expect", Qt::CaseInsensitive) == 0) {
            continue;
        }
        const QByteArray value = req.rawHeader(name);
        if (name.isEmpty() || !HttpAnswerHead::isCleanValue(name) || !HttpAnswerHead::isCleanValue(value)
            || name.contains(':')) {
            // a line break would end the header early and let the rest pass as headers of its own
            qCWarning(lcCurlReply) << "Refusing to send the header" << name << "with a line break or control character";
            _invalidHead = true;
            continue;
        }
        // "Name;" is how the library sends a header without a value
        _curlRequest.headers << (value.isEmpty() ? name + ';' : name + ": " + value);
    }

    if (_manager) {
        _proxy = proxyFor(_manager, url);
        if (_proxy.type() == QNetworkProxy::HttpProxy || _proxy.type() == QNetworkProxy::Socks5Proxy) {
            const bool socks = _proxy.type() == QNetworkProxy::Socks5Proxy;
            _curlRequest.proxy = (socks ? "socks5h://" : "http://") + hostForUrl(_proxy.hostName()) + ':'
                + QByteArray::number(_proxy.port());
            _curlRequest.proxyType = socks ? long(CURLPROXY_SOCKS5_HOSTNAME) : long(CURLPROXY_HTTP);
            _curlRequest.proxyUser = _proxy.user().toUtf8();
            _curlRequest.proxyPassword = _proxy.password().toUtf8();
        }
    }

    setRequest(req);
    setUrl(url);
    setOperation(operation);
    // Read straight from the transfer's buffer: a read-ahead of the device's own would take bytes past the
    // limit out of view, and hold them without a readyRead.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    qCInfo(lcCurlReply) << verb << url.toString(QUrl::RemoveUserInfo) << "has X-Request-ID" << requestId
                        << "sent by the transfer library" << (upload ? _bodySize : -1) << "bytes"
                        << (_curlRequest.proxy.isEmpty() ? "" : "through a proxy");
    HttpLogger::logRequest(this, operation, body);
    // sent from the event loop, as the access manager starts its requests (the caller connects first)
    QMetaObject::invokeMethod(this, &CurlReply::start, Qt::QueuedConnection);
}

CurlReply::~CurlReply()
{
    dropTransfer();
    if (_certificateCheck) {
        _certificateCheck->disconnect(this);
        _certificateCheck->abort();
    }
}

QString CurlReply::originKey() const
{
    return originKeyOf(url());
}

QString CurlReply::originKeyOf(const QUrl &target)
{
    return target.scheme() + QLatin1String("://") + target.host(QUrl::FullyDecoded).toLower() + QLatin1Char(':')
        + QString::number(UrlOrigin::port(target));
}

void CurlReply::start()
{
    if (isFinished()) {
        return;
    }
    if (_invalidHead) {
        fail(QNetworkReply::ProtocolInvalidOperationError, tr("A header of the request holds a line break"));
        return;
    }
    if (!_manager) {
        fail(QNetworkReply::OperationCanceledError, tr("The account's network access is gone"));
        return;
    }
    _engine = CurlEngine::of(_manager);
    if (!_engine) {
        fail(QNetworkReply::ProtocolUnknownError,
            tr("The request could not be set up: %1").arg(QString::fromUtf8(CurlLibrary::startError())));
        return;
    }
    startTransfer();
}

void CurlReply::startTransfer()
{
    dropTransfer();
    _bodyQueued = 0;
    _rewindsSeen = 0;
    _uploadedSeen = 0;
    _requestSeen = false;
    _encryptedSeen = false;
    if (_body) {
        _body->seek(_bodyStart);
    }
    _curlRequest.receiveLimit = unreadLimit();
    _transfer = std::make_shared<CurlTransfer>(this, _curlRequest);
    if (!_transfer->isValid()) {
        const QString why = QString::fromUtf8(_transfer->setupError());
        _transfer.reset();
        fail(QNetworkReply::ProtocolUnknownError, tr("The request could not be set up: %1").arg(why));
        return;
    }
    // the first block of the body waits for the connection
    sendBody();
    if (isFinished() || !_engine) {
        return;
    }
    _engine->add(_transfer);
}

qint64 CurlReply::unreadLimit() const
{
    return readBufferSize();
}

void CurlReply::dropTransfer()
{
    if (!_transfer) {
        return;
    }
    _transfer->detach();
    bool done = false;
    {
        std::lock_guard lock(_transfer->mutex);
        done = _transfer->shared.done;
    }
    if (!done && _engine) {
        _engine->cancel(_transfer);
    }
    _transfer.reset();
}

void CurlReply::resumeTransfer()
{
    if (_transfer && _engine) {
        _engine->resume(_transfer);
    }
}

void CurlReply::sendBody()
{
    if (!_transfer || !_body || isFinished() || _bodySize < 0) {
        return;
    }
    bool resume = false;
    for (;;) {
        qint64 want = 0;
        {
            std::lock_guard lock(_transfer->mutex);
            auto &s = _transfer->shared;
            if (s.rewinds != _rewindsSeen) {
                // the library sends the request again: the body starts over
                _rewindsSeen = s.rewinds;
                _bodyQueued = 0;
                _body->seek(_bodyStart);
            }
            if (s.done || (s.head && s.head->status >= 300)) {
                // an early refusal ends the sending (the library stops sending then, too)
                break;
            }
            const qint64 waiting = s.toSend.size() - s.sendPos;
            want = std::min(sendBlock, std::min(_bodySize - _bodyQueued, sendHighWater - waiting));
        }
        if (want <= 0) {
            break;
        }
        QByteArray block(want, Qt::Uninitialized);
        const qint64 got = _body->read(block.data(), want);
        if (got < 0) {
            const QString why = _body->errorString();
            fail(QNetworkReply::UnknownNetworkError, why.isEmpty() ? tr("Could not read the data to upload") : why);
            return;
        }
        if (got == 0) {
            // held back by the bandwidth limit, or not there yet: the device's readyRead resumes
            break;
        }
        block.truncate(got);
        std::lock_guard lock(_transfer->mutex);
        auto &s = _transfer->shared;
        if (s.rewinds != _rewindsSeen) {
            // read from before the rewind: dropped, the next turn starts over
            continue;
        }
        if (s.sendPos > 0) {
            s.toSend.remove(0, s.sendPos);
            s.sendPos = 0;
        }
        s.toSend.append(block);
        _bodyQueued += got;
        s.queued = _bodyQueued;
        if (s.sendPaused) {
            s.sendPaused = false;
            resume = true;
        }
    }
    if (resume) {
        resumeTransfer();
    }
}

void CurlReply::transferChanged()
{
    if (!_transfer || isFinished()) {
        return;
    }
    const QPointer<CurlReply> guard(this);
    const auto transfer = _transfer;
    std::optional<CurlTransfer::Head> head;
    bool requestStarted = false;
    bool newTls = false;
    qint64 uploaded = 0;
    qint64 received = 0;
    bool done = false;
    bool wantsBody = false;
    {
        std::lock_guard lock(transfer->mutex);
        const auto &s = transfer->shared;
        if (s.head && !_headApplied) {
            head = s.head;
        }
        requestStarted = s.requestStarted;
        newTls = s.newTlsConnection;
        uploaded = s.uploaded;
        received = s.receivedTotal;
        done = s.done;
        wantsBody = _bodySize >= 0 && (s.sendPaused || s.rewinds != _rewindsSeen || s.toSend.size() - s.sendPos < sendHighWater);
    }

    if (requestStarted && !_requestSeen) {
        _requestSeen = true;
        if (newTls && !_encryptedSeen && isHttps(url())) {
            _encryptedSeen = true;
            Q_EMIT encrypted();
            if (!guard || isFinished()) {
                return;
            }
            if (_manager) {
                Q_EMIT _manager->encrypted(this);
                if (!guard || isFinished()) {
                    return;
                }
            }
        }
        Q_EMIT requestSent();
        if (!guard || isFinished() || _transfer != transfer) {
            return;
        }
    }
    if (wantsBody && !done) {
        sendBody();
        if (!guard || isFinished() || _transfer != transfer) {
            return;
        }
    }
    if (_bodySize >= 0 && uploaded != _uploadedSeen) {
        _uploadedSeen = uploaded;
        Q_EMIT uploadProgress(uploaded, _bodySize);
        if (!guard || isFinished() || _transfer != transfer) {
            return;
        }
    }
    if (head) {
        applyHead(*head);
        if (!guard || isFinished() || _transfer != transfer) {
            return;
        }
    }
    if (_headApplied && received != _receivedSeen) {
        _receivedSeen = received;
        Q_EMIT downloadProgress(received, _contentLength);
        if (!guard || isFinished() || _transfer != transfer) {
            return;
        }
        announceUnread();
        Q_EMIT readyRead();
        if (!guard || isFinished() || _transfer != transfer) {
            return;
        }
    }
    if (done) {
        transferDone();
    }
}

void CurlReply::applyHead(const CurlTransfer::Head &head)
{
    _headApplied = true;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, head.reason);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, head.version == 20);
    // repeated headers are joined as the access manager joins them (at once: a long list costs no more than its
    // length)
    QList<QByteArray> order;
    QHash<QByteArray, QByteArray> joined;
    for (const auto &header : head.headers) {
        const QByteArray key = header.first.toLower();
        auto existing = joined.find(key);
        if (existing == joined.end()) {
            order << header.first;
            joined.insert(key, header.second);
        } else {
            existing->append(key == "set-cookie" ? "\n" : ", ").append(header.second);
        }
    }
    for (const auto &name : std::as_const(order)) {
        setRawHeader(name, joined.value(name.toLower()));
    }
    _contentLength = head.chunked ? -1 : head.contentLength;
    if (head.status >= 300 && head.status < 400) {
        const QByteArray location = rawHeader("Location");
        if (!location.isEmpty()) {
            // never followed here: the job decides, as with the access manager's manual redirect policy
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
        }
    }
    if (_keepCookies && _manager && _manager->cookieJar()) {
        const auto cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        if (!cookies.isEmpty()) {
            _manager->cookieJar()->setCookiesFromUrl(cookies, url());
        }
    }
    Q_EMIT metaDataChanged();
}

void CurlReply::transferDone()
{
    CURLcode result = CURLE_OK;
    QByteArray failure;
    bool answerRefused = false;
    bool answerStarted = false;
    long connectCode = 0;
    bool http2 = false;
    {
        std::lock_guard lock(_transfer->mutex);
        const auto &s = _transfer->shared;
        result = s.result;
        failure = s.failure;
        answerRefused = s.answerRefused;
        answerStarted = s.answerStarted;
        connectCode = s.connectCode;
        http2 = s.http2Used;
    }
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, http2);
    const QString text = QString::fromUtf8(failure).trimmed();
    if (result != CURLE_OK) {
        qCInfo(lcCurlReply) << "Transfer of" << url().toString(QUrl::RemoveUserInfo) << "failed:" << result << text;
    }
    if (answerRefused) {
        fail(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server: %1").arg(text));
        return;
    }
    if (isHttps(url()) && !answerStarted && _certificateChecks < maxCertificateChecks && isCertificateFailure(result)) {
        // nothing of the request went out: the account decides about the certificate
        askAboutCertificate();
        return;
    }
    switch (result) {
    case CURLE_OK:
        if (!_headApplied) {
            fail(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server"));
            return;
        }
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        fail(QNetworkReply::HostNotFoundError, tr("Host %1 not found").arg(url().host()));
        return;
    case CURLE_COULDNT_RESOLVE_PROXY:
        fail(QNetworkReply::ProxyNotFoundError, text);
        return;
    case CURLE_COULDNT_CONNECT:
        fail(_proxy.type() == QNetworkProxy::NoProxy ? QNetworkReply::ConnectionRefusedError
                                                     : QNetworkReply::ProxyConnectionRefusedError,
            text);
        return;
    case CURLE_OPERATION_TIMEDOUT:
        fail(QNetworkReply::TimeoutError, text);
        return;
    case CURLE_ABORTED_BY_CALLBACK:
        fail(QNetworkReply::OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
        return;
    case CURLE_HTTP2_STREAM:
        // A stream the server refused or reset before answering may go again, and only HTTP/2 has streams: the
        // job resends it as it resends the access manager's HTTP/2 requests. (This is also how the library reports
        // a refusal that came before the body and ended the stream, as HTTP/2 lets a server end it: the answer
        // itself is lost, and the resend gets it.)
        setAttribute(QNetworkRequest::Http2WasUsedAttribute, true);
        fail(answerStarted ? QNetworkReply::ProtocolFailure : QNetworkReply::ContentReSendError, text);
        return;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_FAIL_REWIND:
        if (result == CURLE_RECV_ERROR && failure.contains("chunked-encoding")) {
            // a broken chunk framing: not a connection cut short, and nothing to continue from
            fail(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server: %1").arg(text));
        } else if (connectCode == 407) {
            fail(QNetworkReply::ProxyAuthenticationRequiredError, text);
        } else if (connectCode != 0 && (connectCode < 200 || connectCode > 299)) {
            fail(QNetworkReply::ProxyConnectionRefusedError, text);
        } else {
            // cut short: what came stays readable
            fail(QNetworkReply::RemoteHostClosedError, tr("Connection closed"));
        }
        return;
    default:
        if (isCertificateFailure(result) || result == CURLE_SSL_CONNECT_ERROR || result == CURLE_SSL_CERTPROBLEM
            || result == CURLE_SSL_CIPHER || result == CURLE_SSL_ENGINE_NOTFOUND) {
            fail(QNetworkReply::SslHandshakeFailedError, text);
        } else if (answerStarted || result == CURLE_WEIRD_SERVER_REPLY || result == CURLE_HTTP2
            || result == CURLE_OUT_OF_MEMORY || result == CURLE_UNSUPPORTED_PROTOCOL) {
            // whatever the library found wrong with an answer
            fail(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server: %1").arg(text));
        } else {
            fail(QNetworkReply::UnknownNetworkError, text);
        }
        return;
    }

    if (_bodySize >= 0 && _uploadedSeen != _bodySize) {
        // the answer came before the last progress report
        _uploadedSeen = _bodySize;
        Q_EMIT uploadProgress(_bodySize, _bodySize);
    }
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = errorOfStatus(status);
    if (error != QNetworkReply::NoError) {
        setError(error,
            QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                .arg(url().toString(QUrl::RemoveUserInfo),
                    QString::fromLatin1(attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray())));
    }
    finishAnswer(error);
}

void CurlReply::announceFinished(const QPointer<CurlReply> &guard)
{
    // as the access manager announces each of its replies: its observers (credentials that learn from an answer
    // that their login holds) see this one too
    if (guard && _manager) {
        Q_EMIT _manager->finished(this);
    }
}

void CurlReply::finishAnswer(QNetworkReply::NetworkError error)
{
    if (isFinished()) {
        return;
    }
    if (_transfer) {
        _transfer->detach();
    }
    setFinished(true);
    const QPointer<CurlReply> guard(this);
    Q_EMIT downloadProgress(_receivedSeen, _contentLength < 0 ? _receivedSeen : _contentLength);
    if (guard && bytesAvailable() > 0) {
        Q_EMIT readyRead();
    }
    if (guard && error != QNetworkReply::NoError) {
        Q_EMIT errorOccurred(error);
    }
    if (guard) {
        Q_EMIT finished();
    }
    announceFinished(guard);
}

void CurlReply::fail(QNetworkReply::NetworkError error, const QString &message)
{
    if (isFinished()) {
        return;
    }
    endCertificateCheck();
    if (_transfer) {
        _transfer->detach();
        bool done = false;
        {
            std::lock_guard lock(_transfer->mutex);
            done = _transfer->shared.done;
        }
        if (!done && _engine) {
            // the bytes that came stay readable; the transfer thread lets go of the connection
            _engine->cancel(_transfer);
        }
    }
    setError(error, message);
    setFinished(true);
    const QPointer<CurlReply> guard(this);
    Q_EMIT errorOccurred(error);
    if (guard) {
        Q_EMIT finished();
    }
    announceFinished(guard);
}

void CurlReply::abort()
{
    if (isFinished()) {
        return;
    }
    if (_transfer) {
        std::lock_guard lock(_transfer->mutex);
        _transfer->shared.received.clear();
    }
    _consumed = _receivedSeen;
    QNetworkReply::close();
    fail(QNetworkReply::OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

void CurlReply::announceUnread()
{
    qint64 visible = _receivedSeen - _consumed;
    const qint64 limit = unreadLimit();
    if (limit > 0) {
        // beyond the limit the bytes count as still in the connection
        visible = std::min(visible, limit);
    }
    _announcedEnd = _consumed + visible;
}

qint64 CurlReply::unreadBytes() const
{
    // Only bytes the reply announced count, as with the access manager: the transfer thread appends more at any
    // time, and a reader that loops while bytes are available must come to an end within what its readyRead
    // announced. Once the answer has ended nothing more comes, and the rest is there to be read.
    if (!_transfer || !_headApplied) {
        return 0;
    }
    qint64 waiting = _receivedSeen - _consumed;
    const qint64 limit = unreadLimit();
    if (limit > 0) {
        waiting = std::min(waiting, limit);
    }
    if (!isFinished()) {
        waiting = std::min(waiting, _announcedEnd - _consumed);
    }
    return std::max<qint64>(waiting, 0);
}

qint64 CurlReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + unreadBytes();
}

qint64 CurlReply::readData(char *data, qint64 maxlen)
{
    const qint64 waiting = unreadBytes();
    if (waiting <= 0) {
        return isFinished() ? -1 : 0;
    }
    const qint64 count = std::min(maxlen, waiting);
    if (count <= 0) {
        return 0;
    }
    bool resume = false;
    {
        std::lock_guard lock(_transfer->mutex);
        _transfer->shared.received.read(data, count);
        resume = leavePauseLocked();
    }
    bytesTaken(count, resume);
    return count;
}

QByteArray CurlReply::readBlock(qint64 maxlen)
{
    if (QNetworkReply::bytesAvailable() > 0) {
        // bytes the device buffered already (a peek, a line read) come first
        return read(maxlen);
    }
    const qint64 count = std::min(maxlen, unreadBytes());
    if (count <= 0) {
        return {};
    }
    QByteArray block;
    bool resume = false;
    {
        std::lock_guard lock(_transfer->mutex);
        block = _transfer->shared.received.take(count);
        resume = leavePauseLocked();
    }
    bytesTaken(block.size(), resume);
    return block;
}

bool CurlReply::leavePauseLocked()
{
    auto &s = _transfer->shared;
    const qint64 bound = s.receiveLimit > 0 ? s.receiveLimit : CurlTransfer::hardReceiveLimit;
    if (s.receivePaused && s.received.size() < bound) {
        s.receivePaused = false;
        return true;
    }
    return false;
}

void CurlReply::bytesTaken(qint64 count, bool resume)
{
    _consumed += count;
    if (resume) {
        resumeTransfer();
    }
    // bytes held back by the limit or by the last announcement come into view: they are announced as new
    // bytes are, after the reader's turn
    if (_receivedSeen > _announcedEnd && !_exposedQueued && !isFinished()) {
        _exposedQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _exposedQueued = false;
                announceUnread();
                if (bytesAvailable() > 0) {
                    Q_EMIT readyRead();
                }
            },
            Qt::QueuedConnection);
    }
}

void CurlReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    _curlRequest.receiveLimit = size;
    if (size > 0) {
        // a smaller buffer holds less of what was announced; the rest comes into view as the reader reads
        _announcedEnd = std::min(_announcedEnd, _consumed + size);
    }
    if (!_transfer) {
        return;
    }
    bool resume = false;
    {
        std::lock_guard lock(_transfer->mutex);
        auto &s = _transfer->shared;
        s.receiveLimit = size;
        resume = leavePauseLocked();
    }
    if (resume) {
        resumeTransfer();
    }
}

// ---- certificates ----------------------------------------------------------------------------------------------

void CurlReply::askAboutCertificate()
{
    // The library found the server's certificate untrusted, or the account's earlier approval did not cover a new
    // connection. The account's handler decides, as for the access manager's replies: a handshake with the
    // account's own TLS configuration (through the same proxy) reports the chain and the errors as they do.
    ++_certificateChecks;
    dropTransfer();
    auto *socket = new QSslSocket(this);
    _certificateCheck = socket;
    socket->setSslConfiguration(_sslConfiguration);
    socket->setProxy(_proxy);
    connect(socket, &QSslSocket::sslErrors, this, &CurlReply::certificateErrors);
    connect(socket, &QSslSocket::encrypted, this, &CurlReply::certificateTrustedByConfiguration);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (isFinished()) {
            return;
        }
        const QString why = _certificateCheck ? _certificateCheck->errorString() : QString();
        fail(error == QAbstractSocket::HostNotFoundError ? QNetworkReply::HostNotFoundError
                                                         : QNetworkReply::SslHandshakeFailedError,
            why);
    });
    socket->connectToHostEncrypted(
        url().host(QUrl::FullyDecoded), static_cast<quint16>(UrlOrigin::port(url())));
}

void CurlReply::certificateErrors(const QList<QSslError> &errors)
{
    if (isFinished() || !_certificateCheck) {
        return;
    }
    _peerConfiguration = _certificateCheck->sslConfiguration();
    qCInfo(lcCurlReply) << "Certificate errors on the connection for" << url().toString(QUrl::RemoveUserInfo)
                        << errors;
    // Asked as for the access manager's replies: the account's handler (approved certificates, the user's decision,
    // earlier refusals) calls ignoreSslErrors on this reply for what it trusts.
    const QPointer<CurlReply> guard(this);
    Q_EMIT sslErrors(errors);
    if (!guard || isFinished()) {
        return;
    }
    if (_manager) {
        Q_EMIT _manager->sslErrors(this, errors);
        if (!guard || isFinished()) {
            return;
        }
    }
    if (!errorsApproved(errors)) {
        QStringList texts;
        for (const auto &error : errors) {
            texts << error.errorString();
        }
        fail(QNetworkReply::SslHandshakeFailedError, texts.join(QLatin1String("; ")));
        return;
    }
    const bool hostMismatch = std::any_of(errors.cbegin(), errors.cend(),
        [](const QSslError &error) { return error.error() == QSslError::HostNameMismatch; });
    certificateTrusted(hostMismatch, true);
}

void CurlReply::certificateTrustedByConfiguration()
{
    if (isFinished() || !_certificateCheck) {
        return;
    }
    if (_curlRequest.pinned && !_curlRequest.pinned->approvedForRequest) {
        // The server's certificate needs no approval (any more): requests go the usual way again, without the
        // approval an earlier request was given.
        if (_manager) {
            ApprovedCertificates::of(_manager)->pins.remove(originKey());
        }
        endCertificateCheck();
        _curlRequest.pinned.reset();
        startTransfer();
        return;
    }
    // trusted by the account's certificate authorities, which the library could not take over as they are
    certificateTrusted(false, false);
}

bool CurlReply::errorsApproved(const QList<QSslError> &errors) const
{
    if (_ignoreAllSslErrors) {
        return true;
    }
    return std::all_of(errors.cbegin(), errors.cend(),
        [this](const QSslError &error) { return _ignoredSslErrors.contains(error); });
}

void CurlReply::certificateTrusted(bool hostMismatch, bool approved)
{
    if (isFinished() || !_certificateCheck) {
        return;
    }
    if (_peerConfiguration.isNull()) {
        _peerConfiguration = _certificateCheck->sslConfiguration();
    }
    const QSslCertificate peer = _peerConfiguration.peerCertificate();
    endCertificateCheck();
    auto pin = CurlPinnedCertificate::of(peer.toDer(), hostMismatch);
    if (pin.certificateDer.isEmpty()) {
        fail(QNetworkReply::SslHandshakeFailedError, tr("The server's certificate could not be read"));
        return;
    }
    pin.approvedForRequest = true;
    if (_manager && approved) {
        ApprovedCertificates::of(_manager)->pins.insert(originKey(), pin);
    }
    qCInfo(lcCurlReply) << "Sending" << url().toString(QUrl::RemoveUserInfo)
                        << "again, accepting only the certificate the account trusts";
    _curlRequest.pinned = pin;
    startTransfer();
}

void CurlReply::endCertificateCheck()
{
    if (!_certificateCheck) {
        return;
    }
    QSslSocket *socket = _certificateCheck;
    _certificateCheck = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void CurlReply::ignoreSslErrors()
{
    _ignoreAllSslErrors = true;
}

void CurlReply::ignoreSslErrorsImplementation(const QList<QSslError> &errors)
{
    _ignoredSslErrors = errors;
}

void CurlReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    if (_certificateCheck) {
        configuration = _certificateCheck->sslConfiguration();
    } else if (!_peerConfiguration.isNull()) {
        configuration = _peerConfiguration;
    } else {
        configuration = _sslConfiguration;
    }
}

void CurlReply::setSslConfigurationImplementation(const QSslConfiguration &configuration)
{
    // for transfers started from now on
    _sslConfiguration = configuration;
}

} // namespace Quarn
