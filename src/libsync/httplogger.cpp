/*
 * Writes one log record for a request when it is sent and one for its reply when that finishes.
 * logRequest() gathers the request's parts and connects a handler that does the same for the
 * reply; both go to logHttp(), which builds the text. URLs, headers and text bodies pass through
 * urlForLog(), headerForLog() and redactBody() on the way, so a new field in the record needs the
 * same treatment.
 */
#include "httplogger.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextStream>

namespace {
// The default threshold is warning, so these info records appear only once the category is
// switched on.
Q_LOGGING_CATEGORY(lcNetworkHttp, "sync.httplogger", QtWarningMsg)

constexpr qint64 PeekSize = 1024 * 1024;

const QRegularExpression &textContentTypes()
{
    // The group after the application types demands a semicolon or the end: "application/json;
    // charset=utf-8" is text, "application/json-seq" is not. An empty type does not match either,
    // so such a body is logged by size only.
    static const QRegularExpression re(
        QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
    return re;
}

bool isTextBody(const QString &contentType)
{
    return textContentTypes().match(contentType).hasMatch();
}

bool isCookieHeader(const QByteArray &name)
{
    const auto lower = name.toLower();
    return lower == "cookie" || lower == "set-cookie" || lower == "set-cookie2";
}

QString urlForLog(QUrl url)
{
    // A password in the user-info part is a secret like any other.
    if (!url.password().isEmpty()) {
        url.setPassword(QStringLiteral("[redacted]"));
    }
    return url.toString();
}

void logHttp(const QByteArray &verb, const QString &url, const QByteArray &id, const QString &contentType,
    const Quarn::HttpLogger::HeaderList &header, QIODevice *device)
{
    // The device alone decides the kind of record: a reply is a response, while any other device,
    // or null for a request without a body, is a request.
    const auto reply = qobject_cast<QNetworkReply *>(device);
    // A reply is a sequential device, for which size() gives the bytes still unread, not the full
    // length of the body.
    const qint64 contentLength = device ? device->size() : 0;
    QString msg;
    QTextStream stream(&msg);
    stream << id << ": ";
    if (!reply) {
        stream << "Request: ";
    } else {
        stream << "Response: ";
    }
    stream << verb;
    if (reply) {
        stream << " " << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    stream << " " << url << " Header: { ";
    for (const auto &it : header) {
        stream << Quarn::HttpLogger::headerForLog(it.first, it.second) << ", ";
    }
    stream << "} Data: [";
    if (contentLength > 0) {
        if (isTextBody(contentType)) {
            // peek() needs an open device, and a request body may not have been opened yet.
            if (!device->isOpen()) {
                device->open(QIODevice::ReadOnly);
            }
            // peek() leaves the data in place for whoever reads the body afterwards.
            stream << QString::fromUtf8(Quarn::HttpLogger::redactBody(device->peek(PeekSize)));
            // A body of 1048676 bytes is shown up to 1048576, with 100 reported as elided.
            if (PeekSize < contentLength) {
                stream << "...(" << (contentLength - PeekSize) << "bytes elided)";
            }
        } else {
            stream << contentLength << " bytes of " << contentType << " data";
        }
    }
    stream << "]";
    stream.flush();
    qCInfo(lcNetworkHttp) << msg;
}
} // namespace

namespace Quarn {

QByteArray HttpLogger::headerForLog(const QByteArray &name, const QByteArray &value)
{
    // Header names are case-insensitive in HTTP, so "AUTHORIZATION" has to be caught as well.
    const auto lower = name.toLower();
    if (lower == "authorization" || lower == "proxy-authorization") {
        // Only the kind of credentials is kept. Whatever does not start with "Bearer " is written
        // as Basic, so that word does not prove the scheme.
        return name + ": " + (value.startsWith("Bearer ") ? QByteArrayLiteral("Bearer") : QByteArrayLiteral("Basic"))
            + " [redacted]";
    }
    if (isCookieHeader(name)) {
        return name + ": [redacted]";
    }
    return name + ": " + value;
}

QByteArray HttpLogger::redactBody(const QByteArray &body)
{
    // JSON members ("appPassword": "...") and form fields (password=...) that carry secrets.
    static const QRegularExpression jsonSecret(
        QStringLiteral(R"re(("(?:appPassword|password|token)"\s*:\s*)"(?:[^"\\]|\\.)*")re"));
    static const QRegularExpression formSecret(QStringLiteral(R"re((^|&)((?:appPassword|password|token)=)[^&]*)re"));
    auto text = QString::fromUtf8(body);
    // The captured parts are put back, so only the value changes: "a=1&password=x&b=2" becomes
    // "a=1&password=[redacted]&b=2".
    text.replace(jsonSecret, QStringLiteral("\\1\"[redacted]\""));
    text.replace(formSecret, QStringLiteral("\\1\\2[redacted]"));
    return text.toUtf8();
}

QByteArray HttpLogger::requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        // The verb of a custom operation is known only from the request's attribute.
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::HeadOperation:
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return QByteArrayLiteral("HEAD");
}

QByteArray HttpLogger::requestVerb(const QNetworkReply &reply)
{
    return requestVerb(reply.operation(), reply.request());
}

void HttpLogger::logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    const auto request = reply->request();
    // Checked before any text is built. With the level off, no handler is connected, so the reply
    // is not logged even if the level is raised before it finishes.
    if (!lcNetworkHttp().isInfoEnabled()) {
        return;
    }
    const auto keys = request.rawHeaderList();
    HeaderList header;
    header.reserve(keys.size());
    for (const auto &key : keys) {
        header << qMakePair(key, request.rawHeader(key));
    }
    logHttp(requestVerb(operation, request), urlForLog(request.url()), request.rawHeader("X-Request-ID"),
        request.header(QNetworkRequest::ContentTypeHeader).toString(), header, device);

    // With the reply as context object, the connection goes away with it, so the captured pointer
    // is not used after its destruction.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        logHttp(requestVerb(*reply), urlForLog(reply->url()), reply->request().rawHeader("X-Request-ID"),
            reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->rawHeaderPairs(), reply);
    });
}

} // namespace Quarn
