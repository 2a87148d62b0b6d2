/*
 * Builds one API request from the verb, body, query and headers set beforehand, sends it in
 * start() and reports the HTTP status through resultReceived. The setters only store their values,
 * so they have to be called before start(). The free functions at the end read the OCS status code
 * out of a reply text: extractOcsStatusCode() tries the parsed JSON first, then a text search, and
 * last its fallback.
 */
#include "simpleapijob.h"

#include "account.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSimpleApiJob, "brelmont.sync.networkjob.simpleapi", QtInfoMsg)

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _apiBody = body;
    qCDebug(lcSimpleApiJob) << "Set body for request:" << _apiBody;
}

void SimpleApiJob::setFormBody(const QUrlQuery &formBody)
{
    setBody(formBody.toString(QUrl::FullyEncoded).toUtf8());
    // The header stays on the request when setBody() replaces the form body later.
    _apiRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
}

void SimpleApiJob::setVerb(Verb value)
{
    _apiVerb = value;
}

SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &value) const
{
    if (value == QLatin1String("POST")) {
        return Verb::Post;
    }
    if (value == QLatin1String("PUT")) {
        return Verb::Put;
    }
    if (value == QLatin1String("DELETE")) {
        return Verb::Delete;
    }
    // The comparison is exact, so an unknown name and a lower-case one such as "post" both end up
    // here.
    return Verb::Get;
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_apiVerb) {
    case Verb::Post:
        return QByteArrayLiteral("POST");
    case Verb::Put:
        return QByteArrayLiteral("PUT");
    case Verb::Delete:
        return QByteArrayLiteral("DELETE");
    case Verb::Get:
        break;
    }
    return QByteArrayLiteral("GET");
}

void SimpleApiJob::addQueryParams(const QUrlQuery &params)
{
    _extraQuery = params;
}

void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _apiRequest.setRawHeader(headerName, value);
}

void SimpleApiJob::start()
{
    // Set at the time of sending, so it replaces a value given for the same header through
    // addRawHeader().
    _apiRequest.setRawHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
    const auto url = Utility::concatUrlPath(_account->url(), path(), _extraQuery);
    const auto verb = verbToString();
    if (_apiBody.isEmpty() && _apiVerb == Verb::Post) {
        // The network layer drops the query of a POST that has no body device; an empty body keeps it.
        sendRequest(verb, url, _apiRequest, QByteArray());
    } else if (_apiBody.isEmpty()) {
        // The cast selects the overload that takes a device; the null device stands for no body.
        sendRequest(verb, url, _apiRequest, static_cast<QIODevice *>(nullptr));
    } else {
        sendRequest(verb, url, _apiRequest, _apiBody);
    }
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    // 0 when no HTTP answer arrived.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcSimpleApiJob) << "result: " << path() << errorString() << httpStatus;
    Q_EMIT resultReceived(httpStatus);
    return true;
}

bool ocsStatusCodeFromDocument(const QJsonDocument &document, int *statusCode)
{
    const auto value = document.object()
                           .value(QLatin1String("ocs"))
                           .toObject()
                           .value(QLatin1String("meta"))
                           .toObject()
                           .value(QLatin1String("statuscode"));
    // A missing key reads as undefined and a quoted "100" as a string; both give false and leave
    // statusCode untouched.
    if (!value.isDouble()) {
        return false;
    }
    *statusCode = value.toInt();
    return true;
}

bool ocsStatusCodeFromText(const QString &replyText, int *statusCode)
{
    static const QRegularExpression rexXml(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    static const QRegularExpression rexJson(QStringLiteral("\"statuscode\":(\\d+)"));

    // The JSON pattern allows no blank after the colon: "statuscode":404 gives 404, while the same
    // with a blank finds nothing.
    const auto &rex = replyText.contains(QLatin1String("<?xml version=\"1.0\"?>")) ? rexXml : rexJson;
    const auto match = rex.match(replyText);
    if (!match.hasMatch()) {
        return false;
    }
    // digits that overflow an int give 0
    *statusCode = match.captured(1).toInt();
    return true;
}

int extractOcsStatusCode(const QString &replyText, int fallback)
{
    int statusCode = fallback;
    // the parsed envelope is exact; the text search is left for answers that are no JSON (the XML form)
    const auto document = QJsonDocument::fromJson(replyText.toUtf8());
    if (ocsStatusCodeFromDocument(document, &statusCode)) {
        return statusCode;
    }
    if (ocsStatusCodeFromText(replyText, &statusCode)) {
        return statusCode;
    }
    return fallback;
}

} // namespace Quarn
