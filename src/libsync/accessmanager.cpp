/*
 * Every request sent through this manager passes createRequest, which copies it, stamps the
 * client's headers, settles the HTTP/2 and redirect attributes and lets Qt create the reply. The
 * constructor prepares what those requests share: the cookie jar, the stored
 * strict-transport-security policies and the answer to authentication challenges. One request id
 * is made per request and appears both in the header and in the log lines written when it is
 * created and when it is sent, so the two can be matched.
 */
#include "accessmanager.h"

#include "cookiejar.h"
#include "httplogger.h"
#include "utility.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUuid>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAccessManager, "brelmont.sync.accessmanager", QtInfoMsg)

namespace {
const char *operationName(QNetworkAccessManager::Operation op)
{
    switch (op) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    case QNetworkAccessManager::CustomOperation:
        return "CUSTOM";
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return "UNKNOWN";
}
} // namespace

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    setCookieJar(new CookieJar);
    enableStrictTransportSecurityStore(true);
    setStrictTransportSecurityEnabled(true);

    connect(
        this, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply *, QAuthenticator *authenticator) {
            // Answer a challenge with a made-up user and no password, so the real secret is never sent on demand.
            if (authenticator->user().isEmpty()) {
                // A user that is already set is left as it is; this branch runs just for an
                // authenticator that has none.
                qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
                authenticator->setUser(QUuid::createUuid().toString());
            }
        });
}

bool AccessManager::http2Allowed()
{
    // An unset or non-numeric variable reads as 0, so HTTP/2 stays off by default. The static
    // keeps the first answer until the program ends.
    static const bool enabled = qEnvironmentVariableIntValue("CORVEL_HTTP2_ENABLED") == 1;
    return enabled;
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QByteArray AccessManager::addClientHeaders(QNetworkRequest &request)
{
    // A caller's user agent survives, while "Accept" and "X-Request-ID" are overwritten, so a
    // request sent again gets a new id.
    if (request.header(QNetworkRequest::UserAgentHeader).isNull()) {
        request.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    }
    request.setRawHeader("Accept", "*/*");
    const auto requestId = generateRequestId();
    request.setRawHeader("X-Request-ID", requestId);
    return requestId;
}

QNetworkReply *AccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    const auto requestId = addClientHeaders(newRequest);

    const auto verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    // This replaces a content type the caller may have set.
    if (verb == "PROPFIND") {
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
    }

    // User info is stripped because a URL can carry a user name and password, which must not reach
    // the log.
    qCInfo(lcAccessManager) << operationName(op) << verb << newRequest.url().toString(QUrl::RemoveUserInfo)
                            << "has X-Request-ID" << requestId;

    // For https this overrides the caller's own attribute; requests with another scheme keep
    // theirs.
    if (newRequest.url().scheme() == QLatin1String("https")) {
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Allowed());
    }
    // Without a policy from the caller, Qt must hand 3xx answers back unfollowed, because
    // AbstractNetworkJob checks and follows redirects itself.
    if (!newRequest.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid()) {
        newRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    const auto reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);

    // The reply is also the context object, so the connection ends with it; the id is captured by
    // value because this function has returned by then.
    connect(reply, &QNetworkReply::requestSent, reply, [reply, requestId] {
        QByteArrayList headers;
        for (const auto &pair : reply->rawHeaderPairs()) {
            headers << HttpLogger::headerForLog(pair.first, pair.second);
        }
        qCInfo(lcAccessManager) << "Request has been sent" << reply->url().toString(QUrl::RemoveUserInfo) << requestId
                                << reply->header(QNetworkRequest::ContentTypeHeader) << headers << reply;
    });
    return reply;
}

} // namespace Quarn
