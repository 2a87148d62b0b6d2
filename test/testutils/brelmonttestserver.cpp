/*
 * Runs a Python test server as a child process and talks to it over HTTP. start() launches the
 * process and learns its address from the line it prints; url() and davUrl() build on that
 * address, so they are of use only after a start() that returned true. The requests all pass
 * through request(), which turns an asynchronous reply into a blocking call by running a nested
 * event loop. control() is a thin layer over it for the server's control path, sent without
 * credentials.
 */
#include "brelmonttestserver.h"
#include "testpaths.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {
// The limit for one request, in milliseconds; after it request() gives up and returns status 0.
constexpr int requestTimeoutMs = 30000;
}

BrelmontTestServer::BrelmontTestServer()
    : BrelmontTestServer(Options {})
{
}

BrelmontTestServer::BrelmontTestServer(const Options &options)
    : _options(options)
{
}

BrelmontTestServer::~BrelmontTestServer()
{
    // Must come before the members are destroyed: _data removes its folder then, and the server
    // should have ended by that time.
    stop();
}

bool BrelmontTestServer::start(int timeoutMs)
{
    // A second call keeps the running server. One that has exited is started again on the same
    // data folder.
    if (isRunning())
        return true;
    if (!_data.isValid()) {
        _error = QStringLiteral("cannot create a data folder");
        return false;
    }

    // Port 0 lets the system choose a free port, so the real one is known only from the
    // "LISTENING" line. The users are joined by commas, so an entry cannot contain one itself.
    QStringList args { TestPaths::testServer(), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), _data.path(),
        QStringLiteral("--users"), _options.users.join(QLatin1Char(',')) };
    if (_options.https)
        args << QStringLiteral("--https");
    if (!_options.configFile.isEmpty())
        args << QStringLiteral("--config") << _options.configFile;
    if (!_options.clientCaFile.isEmpty())
        args << QStringLiteral("--client-ca") << _options.clientCaFile;

    _process = std::make_unique<QProcess>();
    // Only standard output stays readable here; the server's error output goes straight to the
    // test's own and never ends up in _error.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // A test that crashes must not leave its server running: the server holds the test's output open, and the
    // test runner would wait for it until its timeout.
    _process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    _process->start(TestPaths::python(), args);
    if (!_process->waitForStarted(timeoutMs)) {
        _error = QStringLiteral("cannot start the test server: ") + _process->errorString();
        _process.reset();
        return false;
    }

    // The server prints one line "LISTENING <url>" once its socket accepts connections.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray output;
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken first, because waitForReadyRead() waits for new data
        // and would overlook them.
        if (_process->canReadLine() || _process->waitForReadyRead(int(deadline.remainingTime()))) {
            while (_process->canReadLine()) {
                const QByteArray line = _process->readLine().trimmed();
                output += line + '\n';
                if (line.startsWith("LISTENING ")) {
                    _url = QUrl(QString::fromUtf8(line.mid(10)));
                    if (!_url.path().endsWith(QLatin1Char('/')))
                        _url.setPath(_url.path() + QLatin1Char('/'));
                    return true;
                }
            }
        }
        // A server that has exited will print nothing more, so the rest of the deadline is not
        // waited out.
        if (_process->state() != QProcess::Running)
            break;
    }
    _error = QStringLiteral("the test server did not come up: ") + QString::fromUtf8(output);
    stop();
    return false;
}

void BrelmontTestServer::stop()
{
    if (!_process)
        return;
    // Asks the process to end first and kills it only after 10 seconds without an exit.
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(10000)) {
            _process->kill();
            _process->waitForFinished(10000);
        }
    }
    _process.reset();
}

bool BrelmontTestServer::isRunning() const
{
    return _process && _process->state() == QProcess::Running;
}

QUrl BrelmontTestServer::url(const QString &path) const
{
    QUrl u = _url;
    QString p = path;
    // The base path already ends with a slash, so "/a/b" and "a/b" give the same URL.
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    u.setPath(_url.path() + p);
    return u;
}

QUrl BrelmontTestServer::davUrl(const QString &user) const
{
    return url(QStringLiteral("remote.php/dav/files/") + user + QLatin1Char('/'));
}

QByteArray BrelmontTestServer::Reply::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QVariantMap BrelmontTestServer::capabilities()
{
    QUrl capabilitiesUrl = url(QStringLiteral("ocs/v2.php/cloud/capabilities"));
    // The query is set separately, since url() would take a "?" as part of the path and encode it.
    capabilitiesUrl.setQuery(QStringLiteral("format=json"));
    const auto reply = request("GET", capabilitiesUrl, {}, { { "OCS-APIREQUEST", "true" } });
    if (reply.status != 200) {
        return {};
    }
    // A missing level or a body that is not JSON gives an empty object at each step, and so an
    // empty map at the end.
    return QJsonDocument::fromJson(reply.body)
        .object()
        .value(QStringLiteral("ocs"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("capabilities"))
        .toObject()
        .toVariantMap();
}

BrelmontTestServer::Reply BrelmontTestServer::request(const QByteArray &verb, const QUrl &url, const QByteArray &body,
    const QList<QPair<QByteArray, QByteArray>> &headers, const QString &user, const QString &password)
{
    QNetworkRequest req(url);
    // Redirects are not followed, so the caller sees the 3xx status and its headers.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!user.isEmpty()) {
        req.setRawHeader("Authorization", "Basic " + (user.toUtf8() + ':' + password.toUtf8()).toBase64());
    }
    // Set after the credentials, so an "Authorization" header from the caller replaces the Basic
    // one.
    for (const auto &h : headers)
        req.setRawHeader(h.first, h.second);
    if (!_options.clientCertificate.isNull()) {
        auto ssl = req.sslConfiguration();
        ssl.setLocalCertificate(_options.clientCertificate);
        ssl.setPrivateKey(_options.clientKey);
        req.setSslConfiguration(ssl);
    }

    QNetworkReply *reply = _nam.sendCustomRequest(req, verb, body);
    // The test server's certificate is self-signed; tests of certificate handling do not use this helper.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
        [reply](const QList<QSslError> &errors) { reply->ignoreSslErrors(errors); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer is bound to the loop and goes with it, so it cannot fire after an early return.
    QTimer::singleShot(requestTimeoutMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    Reply result;
    if (reply->isFinished()) {
        // An HTTP error such as 404 keeps its status and body; without any HTTP response the
        // attribute is empty and the status is 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return result;
}

BrelmontTestServer::Reply BrelmontTestServer::control(
    const QByteArray &verb, const QString &path, const QByteArray &body)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!body.isEmpty())
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    // The empty user must be passed explicitly, or the default credentials would be sent.
    return request(verb, url(QStringLiteral("__control/") + path), body, headers, QString(), QString());
}

bool BrelmontTestServer::reset()
{
    // Whole-number division accepts every 2xx status: 204 / 100 is 2, while 0 from a failed
    // request gives false.
    return control("POST", QStringLiteral("reset")).status / 100 == 2;
}

bool BrelmontTestServer::addFault(const QJsonObject &rule)
{
    return control("POST", QStringLiteral("faults"), QJsonDocument(rule).toJson(QJsonDocument::Compact)).status / 100
        == 2;
}

bool BrelmontTestServer::clearFaults()
{
    return control("DELETE", QStringLiteral("faults")).status / 100 == 2;
}

QJsonArray BrelmontTestServer::requests()
{
    // A failed request also gives an empty array, just like a server that has recorded nothing.
    return QJsonDocument::fromJson(control("GET", QStringLiteral("requests")).body).array();
}

bool BrelmontTestServer::clearRequests()
{
    return control("DELETE", QStringLiteral("requests")).status / 100 == 2;
}

bool BrelmontTestServer::setConfig(const QJsonObject &config)
{
    return control("POST", QStringLiteral("config"), QJsonDocument(config).toJson(QJsonDocument::Compact)).status / 100
        == 2;
}

QByteArray BrelmontTestServer::certificatePem()
{
    return control("GET", QStringLiteral("cert")).body;
}
