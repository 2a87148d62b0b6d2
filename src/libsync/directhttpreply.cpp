#include "directhttpreply.h"

#include "accessmanager.h"
#include "account.h"
#include "creds/httpcredentials.h"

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

Q_LOGGING_CATEGORY(lcDirectHttp, "brelmont.sync.networkjob.directhttp", QtInfoMsg)

namespace {

// idle connections kept per server
constexpr int maxIdleConnections = 4;
constexpr int idleTimeoutMs = 30 * 1000;

const char poolName[] = "brelmont_direct_connections";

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

bool DirectHttpReply::canSendDirect(const AccountPtr &account, const QUrl &url, const char *switchedOff, QString *why)
{
    const auto reason = [why](const char *text) {
        if (why) {
            *why = QString::fromLatin1(text);
        }
        return false;
    };
    if (qEnvironmentVariableIntValue(switchedOff) != 0) {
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

DirectHttpReply::DirectHttpReply(const AccountPtr &account, QObject *parent)
    : QNetworkReply(parent)
    , _manager(account->networkAccessManager())
{
}

DirectHttpReply::~DirectHttpReply()
{
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
    }
}

QByteArray DirectHttpReply::addAccountHeaders(const AccountPtr &account, QNetworkRequest &req)
{
    auto *manager = account->networkAccessManager();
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
    return requestId;
}

void DirectHttpReply::startRequest(
    const QNetworkRequest &req, QNetworkAccessManager::Operation operation, const QByteArray &verb)
{
    setRequest(req);
    setUrl(req.url());
    setOperation(operation);
    QIODevice::open(QIODevice::ReadOnly);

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
    _head = verb + ' ' + target + " HTTP/1.1\r\nHost: " + host;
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
            qCWarning(lcDirectHttp) << "Refusing to send the header" << name << "with a line break";
            _invalidHead = true;
        }
        _head += name + ": " + value + "\r\n";
    }
    _head += "\r\n";

    QMetaObject::invokeMethod(
        this, [this] { connectSocket(true); }, Qt::QueuedConnection);
}

void DirectHttpReply::connectSocket(bool allowPooled)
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
    _answerStarted = false;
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
    prepareSocket(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this] { socketReadyRead(); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) { socketBytesWritten(bytes); });
    connect(socket, &QTcpSocket::errorOccurred, this, &DirectHttpReply::slotSocketError);
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        connect(tls, &QSslSocket::encryptedBytesWritten, this, [this] { socketEncryptedBytesWritten(); });
    }
    if (_reusedConnection) {
        sendHead();
        return;
    }
    const QString host = url().host(QUrl::FullyDecoded);
    const auto port = static_cast<quint16>(url().port(defaultPort(url())));
    if (tlsSocket) {
        connect(tlsSocket, &QSslSocket::sslErrors, this, &DirectHttpReply::slotSslErrors);
        connect(tlsSocket, &QTcpSocket::connected, this,
            [this] { _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        // nothing is sent before the server is trusted
        connect(tlsSocket, &QSslSocket::encrypted, this, [this] {
            if (auto *tls = qobject_cast<QSslSocket *>(_socket)) {
                _connectionSslConfiguration = tls->sslConfiguration();
            }
            const QPointer<DirectHttpReply> guard(this);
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

bool DirectHttpReply::isTls() const
{
    return isHttps(url());
}

qint64 DirectHttpReply::pendingBytes() const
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

QString DirectHttpReply::poolKey() const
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

void DirectHttpReply::slotSslErrors(const QList<QSslError> &errors)
{
    if (isFinished()) {
        return;
    }
    qCInfo(lcDirectHttp) << "Certificate errors on the connection for" << url().toString(QUrl::RemoveUserInfo)
                         << errors;
    // Asked as for the access manager's replies: the account's handler (approved certificates, the user's decision,
    // earlier refusals) calls ignoreSslErrors on this reply for what it trusts. Without that the handshake fails.
    const QPointer<DirectHttpReply> guard(this);
    Q_EMIT sslErrors(errors);
    if (!guard || isFinished()) {
        return;
    }
    if (_manager) {
        Q_EMIT _manager->sslErrors(this, errors);
    }
}

void DirectHttpReply::ignoreSslErrors()
{
    _ignoreAllSslErrors = true;
    if (auto *tls = qobject_cast<QSslSocket *>(_socket)) {
        tls->ignoreSslErrors();
    }
}

void DirectHttpReply::ignoreSslErrorsImplementation(const QList<QSslError> &errors)
{
    _ignoredSslErrors = errors;
    if (auto *tls = qobject_cast<QSslSocket *>(_socket)) {
        tls->ignoreSslErrors(errors);
    }
}

void DirectHttpReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    if (const auto *tls = qobject_cast<const QSslSocket *>(_socket.data())) {
        configuration = tls->sslConfiguration();
    } else if (!_connectionSslConfiguration.isNull()) {
        configuration = _connectionSslConfiguration;
    } else {
        configuration = _sslConfiguration;
    }
}

void DirectHttpReply::setSslConfigurationImplementation(const QSslConfiguration &configuration)
{
    // for connections made from now on
    _sslConfiguration = configuration;
}

void DirectHttpReply::sendHead()
{
    _headSent = true;
    _socket->write(_head);
    headSent();
    Q_EMIT requestSent();
}

void DirectHttpReply::slotSocketError(QAbstractSocket::SocketError error)
{
    if (isFinished() || !_socket) {
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError && remoteClosed()) {
        return;
    }
    if (isFinished() || !_socket) {
        return;
    }
    if (!_answerStarted
        && (_reusedConnection || (error == QAbstractSocket::RemoteHostClosedError && _resendsLeft > 0))) {
        // A kept connection that the server had closed meanwhile, or a connection closed before any answer: the
        // request goes again on a new one, as the access manager does.
        if (!_reusedConnection) {
            --_resendsLeft;
        }
        qCInfo(lcDirectHttp) << "Connection closed before an answer, sending again on a new one:"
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

void DirectHttpReply::applyHead()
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

QNetworkReply::NetworkError DirectHttpReply::setStatusError()
{
    const QNetworkReply::NetworkError error = errorOfStatus(_reader.status());
    if (error != QNetworkReply::NoError) {
        setError(error,
            QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                .arg(url().toString(QUrl::RemoveUserInfo), QString::fromLatin1(_reader.reason())));
    }
    return error;
}

void DirectHttpReply::fail(QNetworkReply::NetworkError error, const QString &message)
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

void DirectHttpReply::releaseSocket(bool reusable)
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
        socket->setReadBufferSize(0);
        ConnectionPool::of(_manager)->put(poolKey(), socket);
        return;
    }
    socket->abort();
    socket->deleteLater();
}

void DirectHttpReply::abort()
{
    if (isFinished()) {
        return;
    }
    fail(QNetworkReply::OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

} // namespace Quarn
