#include "directuploadreply.h"

#include "accessmanager.h"
#include "account.h"
#include "creds/httpcredentials.h"
#include "httplogger.h"
#include "utility.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDirectUpload, "brelmont.sync.networkjob.directupload", QtInfoMsg)

namespace {

// what is read from the body at once, and how much may wait in the socket's buffer
constexpr qint64 blockSize = 1024 * 1024;
constexpr qint64 highWater = 4 * blockSize;
// idle connections kept per server
constexpr int maxIdleConnections = 4;
constexpr int idleTimeoutMs = 30 * 1000;

const char poolName[] = "brelmont_direct_upload_connections";

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

quint16 defaultPort(const QUrl &url)
{
    return isHttps(url) ? 443 : 80;
}

// Idle keep-alive connections of one access manager, its child: they go with it, and with its credentials.
class ConnectionPool : public QObject
{
public:
    using QObject::QObject;

    static ConnectionPool *of(QNetworkAccessManager *manager)
    {
        auto *pool = manager->findChild<ConnectionPool *>(QLatin1String(poolName), Qt::FindDirectChildrenOnly);
        if (!pool) {
            pool = new ConnectionPool(manager);
            pool->setObjectName(QLatin1String(poolName));
        }
        return pool;
    }

    QTcpSocket *take(const QString &key)
    {
        while (_idle.contains(key)) {
            QPointer<QTcpSocket> socket = _idle.take(key);
            if (!socket) {
                continue;
            }
            socket->disconnect(this);
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
                return socket;
            }
            socket->deleteLater();
        }
        return nullptr;
    }

    void put(const QString &key, QTcpSocket *socket)
    {
        if (_idle.count(key) >= maxIdleConnections) {
            socket->deleteLater();
            return;
        }
        socket->setParent(this);
        // a server that closes an idle connection, or sends on it unasked, ends it
        connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
        connect(socket, &QTcpSocket::readyRead, this, [socket] { socket->deleteLater(); });
        _idle.insert(key, socket);
        // not kept for long: the server closes idle connections too
        QTimer::singleShot(idleTimeoutMs, this, [this, guard = QPointer<QTcpSocket>(socket)] {
            if (guard && guard->parent() == this) {
                guard->deleteLater();
            }
        });
    }

private:
    QMultiHash<QString, QPointer<QTcpSocket>> _idle;
};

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

} // namespace

bool DirectUploadReply::canSend(const AccountPtr &account, const QUrl &url, QString *why)
{
    const auto reason = [why](const char *text) {
        if (why) {
            *why = QString::fromLatin1(text);
        }
        return false;
    };
    if (qEnvironmentVariableIntValue("CORVEL_DIRECT_UPLOAD_OFF") != 0) {
        return reason("switched off");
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
    if (manager->metaObject() != &HttpCredentialsAccessManager::staticMetaObject
        || !qobject_cast<HttpCredentials *>(account->credentials())) {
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
    QNetworkProxy proxy = manager->proxy();
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        const auto proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
    }
    if (proxy.type() != QNetworkProxy::NoProxy) {
        return reason("proxy");
    }
    return true;
}

DirectUploadReply::DirectUploadReply(
    const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent)
    : QNetworkReply(parent)
    , _manager(account->networkAccessManager())
    , _body(body)
{
    auto *manager = account->networkAccessManager();
    QNetworkRequest req(request);
    // what the account's access manager puts on every request
    const QByteArray requestId = AccessManager::addClientHeaders(req);
    if (const auto *credentials = qobject_cast<HttpCredentials *>(account->credentials())) {
        credentials->addAuthorization(req);
    }
    if (!req.hasRawHeader("Cookie") && manager->cookieJar()) {
        const auto cookies = manager->cookieJar()->cookiesForUrl(req.url());
        if (!cookies.isEmpty()) {
            QByteArrayList pairs;
            for (const auto &cookie : cookies) {
                pairs << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
            }
            req.setRawHeader("Cookie", pairs.join("; "));
        }
    }
    _bodyStart = body->pos();
    _bodySize = std::max<qint64>(body->size() - _bodyStart, 0);
    req.setHeader(QNetworkRequest::ContentLengthHeader, _bodySize);
    if (isHttps(req.url())) {
        // the configuration the account puts on its requests, with the client certificate its access manager adds
        _sslConfiguration = account->getOrCreateSslConfig();
        if (const auto *credentials = qobject_cast<HttpCredentials *>(account->credentials())) {
            if (!credentials->clientSslKey().isNull() && !credentials->clientSslCertificate().isNull()) {
                _sslConfiguration.setLocalCertificate(credentials->clientSslCertificate());
                _sslConfiguration.setPrivateKey(credentials->clientSslKey());
            }
        }
        // this sender speaks HTTP/1.1 only
        _sslConfiguration.setAllowedNextProtocols({ QSslConfiguration::NextProtocolHttp1_1 });
        req.setSslConfiguration(_sslConfiguration);
    }

    setRequest(req);
    setUrl(req.url());
    setOperation(QNetworkAccessManager::PutOperation);
    QIODevice::open(QIODevice::ReadOnly);
    qCInfo(lcDirectUpload) << "PUT" << req.url().toString(QUrl::RemoveUserInfo) << "has X-Request-ID" << requestId
                           << "sent directly," << _bodySize << "bytes";
    HttpLogger::logRequest(this, QNetworkAccessManager::PutOperation, body);

    // the head, as the access manager writes it
    const QUrl url = req.url();
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) {
        target = "/";
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) {
        // an IPv6 address
        host = '[' + host + ']';
    }
    _head = "PUT " + target + " HTTP/1.1\r\nHost: " + host;
    if (url.port() != -1 && url.port() != defaultPort(url)) {
        _head += ':' + QByteArray::number(url.port());
    }
    _head += "\r\nConnection: Keep-Alive\r\n";
    const auto names = req.rawHeaderList();
    for (const auto &name : names) {
        if (name.compare("Host", Qt::CaseInsensitive) == 0 || name.compare("Connection", Qt::CaseInsensitive) == 0) {
            continue;
        }
        const QByteArray value = req.rawHeader(name);
        if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n')) {
            // a line break would end the header early and let the rest pass as headers of its own
            qCWarning(lcDirectUpload) << "Refusing to send the header" << name << "with a line break";
            _invalidHead = true;
        }
        _head += name + ": " + value + "\r\n";
    }
    _head += "\r\n";

    connect(body, &QIODevice::readyRead, this, &DirectUploadReply::pump);
    // started from the event loop, as the access manager starts its requests: the caller connects first
    QMetaObject::invokeMethod(
        this, [this] { connectSocket(true); }, Qt::QueuedConnection);
}

DirectUploadReply::~DirectUploadReply()
{
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
    }
}

void DirectUploadReply::connectSocket(bool allowPooled)
{
    if (isFinished()) {
        return;
    }
    if (_invalidHead) {
        fail(QNetworkReply::ProtocolInvalidOperationError, tr("A header of the request holds a line break"));
        return;
    }
    const QString key = poolKey();
    QTcpSocket *socket = nullptr;
    _reusedConnection = false;
    // the body follows the head on each connection
    _headSent = false;
    if (allowPooled) {
        // the pool belongs to the account's access manager, which lives as long as the account's requests
        if (_manager) {
            socket = ConnectionPool::of(_manager)->take(key);
        }
    }
    QSslSocket *tlsSocket = nullptr;
    if (socket) {
        _reusedConnection = true;
        socket->setParent(this);
    } else if (isTls()) {
        tlsSocket = new QSslSocket(this);
        tlsSocket->setSslConfiguration(_sslConfiguration);
        // what the account trusted for this reply before holds for a connection made again
        if (_ignoreAllSslErrors) {
            tlsSocket->ignoreSslErrors();
        } else if (!_ignoredSslErrors.isEmpty()) {
            tlsSocket->ignoreSslErrors(_ignoredSslErrors);
        }
        socket = tlsSocket;
        socket->setProxy(QNetworkProxy::NoProxy);
    } else {
        socket = new QTcpSocket(this);
        socket->setProxy(QNetworkProxy::NoProxy);
    }
    _socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &DirectUploadReply::slotReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &DirectUploadReply::slotBytesWritten);
    connect(socket, &QTcpSocket::errorOccurred, this, &DirectUploadReply::slotSocketError);
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        // the encrypted bytes leaving make room for more of the body
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &DirectUploadReply::pump);
    }
    if (_reusedConnection) {
        sendHead();
        return;
    }
    const QString host = url().host(QUrl::FullyDecoded);
    const auto port = static_cast<quint16>(url().port(defaultPort(url())));
    if (tlsSocket) {
        connect(tlsSocket, &QSslSocket::sslErrors, this, &DirectUploadReply::slotSslErrors);
        connect(tlsSocket, &QTcpSocket::connected, this,
            [this] { _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        // nothing is sent before the server is trusted
        connect(tlsSocket, &QSslSocket::encrypted, this, [this] {
            if (auto *tls = qobject_cast<QSslSocket *>(_socket)) {
                _connectionSslConfiguration = tls->sslConfiguration();
            }
            const QPointer<DirectUploadReply> guard(this);
            Q_EMIT encrypted();
            if (guard && _manager) {
                Q_EMIT _manager->encrypted(this);
            }
            if (!guard || isFinished() || !_socket) {
                return;
            }
            sendHead();
        });
        tlsSocket->connectToHostEncrypted(host, port);
        return;
    }
    connect(socket, &QTcpSocket::connected, this, [this] {
        _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sendHead();
    });
    socket->connectToHost(host, port);
}

bool DirectUploadReply::isTls() const
{
    return isHttps(url());
}

qint64 DirectUploadReply::pendingBytes() const
{
    if (!_socket) {
        return 0;
    }
    qint64 pending = _socket->bytesToWrite();
    if (const auto *tls = qobject_cast<const QSslSocket *>(_socket.data())) {
        pending += tls->encryptedBytesToWrite();
    }
    return pending;
}

QString DirectUploadReply::poolKey() const
{
    const QUrl &target = url();
    QString key = target.scheme() + QLatin1String("://") + target.host(QUrl::FullyDecoded).toLower() + QLatin1Char(':')
        + QString::number(target.port(defaultPort(target)));
    if (isTls()) {
        const QSslCertificate local = _sslConfiguration.localCertificate();
        key += QLatin1Char(' ')
            + (local.isNull() ? QStringLiteral("-")
                              : QString::fromLatin1(local.digest(QCryptographicHash::Sha256).toHex()));
    }
    return key;
}

void DirectUploadReply::slotSslErrors(const QList<QSslError> &errors)
{
    if (isFinished()) {
        return;
    }
    qCInfo(lcDirectUpload) << "Certificate errors on the connection for" << url().toString(QUrl::RemoveUserInfo)
                           << errors;
    // Asked as for the access manager's replies: the account's handler (approved certificates, the user's decision,
    // earlier refusals) calls ignoreSslErrors on this reply for what it trusts. Without that the handshake fails.
    const QPointer<DirectUploadReply> guard(this);
    Q_EMIT sslErrors(errors);
    if (!guard || isFinished()) {
        return;
    }
    if (_manager) {
        Q_EMIT _manager->sslErrors(this, errors);
    }
}

void DirectUploadReply::ignoreSslErrors()
{
    _ignoreAllSslErrors = true;
    if (auto *tls = qobject_cast<QSslSocket *>(_socket)) {
        tls->ignoreSslErrors();
    }
}

void DirectUploadReply::ignoreSslErrorsImplementation(const QList<QSslError> &errors)
{
    _ignoredSslErrors = errors;
    if (auto *tls = qobject_cast<QSslSocket *>(_socket)) {
        tls->ignoreSslErrors(errors);
    }
}

void DirectUploadReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    if (const auto *tls = qobject_cast<const QSslSocket *>(_socket.data())) {
        configuration = tls->sslConfiguration();
    } else if (!_connectionSslConfiguration.isNull()) {
        configuration = _connectionSslConfiguration;
    } else {
        configuration = _sslConfiguration;
    }
}

void DirectUploadReply::setSslConfigurationImplementation(const QSslConfiguration &configuration)
{
    // for connections made from now on
    _sslConfiguration = configuration;
}

void DirectUploadReply::sendHead()
{
    _body->seek(_bodyStart);
    _bodyRead = 0;
    _bodyWritten = 0;
    _headLeftToWrite = _head.size();
    _headSent = true;
    _socket->write(_head);
    pump();
    Q_EMIT requestSent();
}

void DirectUploadReply::pump()
{
    if (!_socket || !_headSent || !_body || isFinished() || _reader.status() >= 200) {
        // an answer (an early refusal) ends the sending
        return;
    }
    QByteArray block;
    while (_bodyRead < _bodySize && pendingBytes() < highWater) {
        const qint64 want = std::min(blockSize, _bodySize - _bodyRead);
        block.resize(want);
        const qint64 got = _body->read(block.data(), want);
        if (got < 0) {
            const QString why = _body->errorString();
            fail(QNetworkReply::UnknownNetworkError, why.isEmpty() ? tr("Could not read the data to upload") : why);
            return;
        }
        if (got == 0) {
            // held back by the bandwidth limit, or not there yet: the device's readyRead resumes
            return;
        }
        _socket->write(block.constData(), got);
        _bodyRead += got;
    }
}

void DirectUploadReply::slotBytesWritten(qint64 bytes)
{
    const qint64 head = std::min(bytes, _headLeftToWrite);
    _headLeftToWrite -= head;
    if (bytes > head) {
        _bodyWritten += bytes - head;
        Q_EMIT uploadProgress(_bodyWritten, _bodySize);
    }
    pump();
}

void DirectUploadReply::slotSocketError(QAbstractSocket::SocketError error)
{
    if (isFinished() || !_socket) {
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError && _reader.bodyRunsToEnd()) {
        // an answer that ends with its connection
        slotReadyRead();
        _reader.endOfInput();
        finishWithAnswer();
        return;
    }
    if (!_answerStarted
        && (_reusedConnection || (error == QAbstractSocket::RemoteHostClosedError && _resendsLeft > 0))) {
        // A kept connection that the server had closed meanwhile, or a connection closed before any answer: the
        // request goes again on a new one, as the access manager does (a PUT may be sent again).
        if (!_reusedConnection) {
            --_resendsLeft;
        }
        qCInfo(lcDirectUpload) << "Connection closed before an answer, sending again on a new one:"
                               << _socket->errorString();
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
        connectSocket(false);
        return;
    }
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(QNetworkReply::ConnectionRefusedError, tr("Connection refused"));
        return;
    case QAbstractSocket::RemoteHostClosedError:
        fail(QNetworkReply::RemoteHostClosedError, tr("Connection closed"));
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(QNetworkReply::HostNotFoundError, tr("Host %1 not found").arg(url().host()));
        return;
    case QAbstractSocket::SocketTimeoutError:
        fail(QNetworkReply::TimeoutError, _socket->errorString());
        return;
    case QAbstractSocket::SslHandshakeFailedError:
        fail(QNetworkReply::SslHandshakeFailedError, _socket->errorString());
        return;
    default:
        break;
    }
    fail(QNetworkReply::UnknownNetworkError, _socket->errorString());
}

void DirectUploadReply::slotReadyRead()
{
    if (!_socket || isFinished()) {
        return;
    }
    const QByteArray bytes = _socket->readAll();
    if (!bytes.isEmpty()) {
        _answerStarted = true;
    }
    HttpAnswerReader::State state = _reader.feed(bytes);
    for (;;) {
        switch (state) {
        case HttpAnswerReader::State::NeedMore:
            return;
        case HttpAnswerReader::State::HeadDone:
            applyHead();
            if (isFinished()) {
                return;
            }
            state = _reader.feed({});
            continue;
        case HttpAnswerReader::State::Done:
            finishWithAnswer();
            return;
        case HttpAnswerReader::State::Failed:
            fail(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server"));
            return;
        }
    }
}

void DirectUploadReply::applyHead()
{
    const int status = _reader.status();
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, _reader.reason());
    for (const auto &header : _reader.headers()) {
        // repeated headers are joined as the access manager joins them
        const QByteArray existing = rawHeader(header.first);
        if (existing.isEmpty()) {
            setRawHeader(header.first, header.second);
        } else {
            const bool cookie = header.first.compare("Set-Cookie", Qt::CaseInsensitive) == 0;
            setRawHeader(header.first, existing + (cookie ? "\n" : ", ") + header.second);
        }
    }
    if (status >= 300 && status < 400) {
        const QByteArray location = rawHeader("Location");
        if (!location.isEmpty()) {
            // never followed here: the job decides, as with the access manager's manual redirect policy
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
        }
    }
    if (_manager && _manager->cookieJar()) {
        const auto cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        if (!cookies.isEmpty()) {
            _manager->cookieJar()->setCookiesFromUrl(cookies, url());
        }
    }
    Q_EMIT metaDataChanged();
}

void DirectUploadReply::finishWithAnswer()
{
    if (isFinished()) {
        return;
    }
    const bool allSent = _bodyRead == _bodySize && _socket && pendingBytes() == 0;
    if (allSent && _bodyWritten < _bodySize) {
        // the answer came before the socket reported its last bytes written
        _bodyWritten = _bodySize;
        _headLeftToWrite = 0;
        Q_EMIT uploadProgress(_bodyWritten, _bodySize);
    }
    // a connection on which the body was not sent completely, or with more input, carries nothing else
    releaseSocket(!_reader.connectionClose() && allSent && _reader.leftover().isEmpty());
    const QNetworkReply::NetworkError error = errorOfStatus(_reader.status());
    if (error != QNetworkReply::NoError) {
        setError(error,
            QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                .arg(url().toString(QUrl::RemoveUserInfo), QString::fromLatin1(_reader.reason())));
    }
    setFinished(true);
    const qint64 size = _reader.body().size();
    Q_EMIT downloadProgress(size, size);
    if (size > 0) {
        Q_EMIT readyRead();
    }
    if (error != QNetworkReply::NoError) {
        Q_EMIT errorOccurred(error);
    }
    Q_EMIT finished();
}

void DirectUploadReply::fail(QNetworkReply::NetworkError error, const QString &message)
{
    if (isFinished()) {
        return;
    }
    releaseSocket(false);
    setError(error, message);
    setFinished(true);
    Q_EMIT errorOccurred(error);
    Q_EMIT finished();
}

void DirectUploadReply::releaseSocket(bool reusable)
{
    if (!_socket) {
        return;
    }
    QTcpSocket *socket = _socket;
    if (auto *tls = qobject_cast<QSslSocket *>(socket); tls && tls->isEncrypted()) {
        _connectionSslConfiguration = tls->sslConfiguration();
    }
    _socket = nullptr;
    socket->disconnect(this);
    if (reusable && _manager && socket->state() == QAbstractSocket::ConnectedState) {
        ConnectionPool::of(_manager)->put(poolKey(), socket);
        return;
    }
    socket->abort();
    socket->deleteLater();
}

void DirectUploadReply::abort()
{
    if (isFinished()) {
        return;
    }
    fail(QNetworkReply::OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

qint64 DirectUploadReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + (_reader.body().size() - _answerRead);
}

qint64 DirectUploadReply::readData(char *data, qint64 maxlen)
{
    const qint64 left = _reader.body().size() - _answerRead;
    if (left <= 0) {
        return isFinished() ? -1 : 0;
    }
    const qint64 count = std::min(maxlen, left);
    memcpy(data, _reader.body().constData() + _answerRead, static_cast<size_t>(count));
    _answerRead += count;
    return count;
}

} // namespace Quarn
