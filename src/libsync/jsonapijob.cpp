/*
 * Sends an API request that asks for JSON and reports its outcome through jsonReceived. start adds
 * the wanted format to the query, setBody fills the body, and finished works out a status code,
 * announces an ETag if the reply has one and then hands over the document. A network error takes
 * the same signal with a null document, so receivers need the status code to tell the outcomes
 * apart.
 */
#include "jsonapijob.h"

#include <QJsonParseError>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcJsonApiJob, "brelmont.sync.networkjob.jsonapi", QtInfoMsg)

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson());
    qCDebug(lcJsonApiJob) << "Set body for request:" << SimpleApiJob::body();
    // A null document serializes to no bytes, and then no content type is declared.
    if (!SimpleApiJob::body().isEmpty()) {
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
}

void JsonApiJob::start()
{
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    SimpleApiJob::start();
}

bool JsonApiJob::finished()
{
    const int httpStatusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString()
                         << "with http status code" << httpStatusCode;

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString()
                                << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        Q_EMIT jsonReceived(QJsonDocument(), httpStatusCode);
        return true;
    }

    // readAll empties the reply, so the text is kept for the parser, the search for a status in
    // plain text and the warning.
    const auto jsonStr = QString::fromUtf8(reply()->readAll());

    QJsonParseError error {};
    const auto json = QJsonDocument::fromJson(jsonStr.toUtf8(), &error);

    int statusCode = 0;
    if (jsonStr.isEmpty() && httpStatusCode == 304) {
        qCDebug(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatusCode;
        statusCode = httpStatusCode;
    } else if (!ocsStatusCodeFromDocument(json, &statusCode)) {
        // not a JSON envelope (the XML form, an error page): what the text names, else 0
        statusCode = 0;
        ocsStatusCodeFromText(jsonStr, &statusCode);
    }

    // Emitted ahead of jsonReceived and with the same status code; the value is the raw header.
    if (reply()->header(QNetworkRequest::ETagHeader).isValid()) {
        Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
    }

    // Unparsable JSON is only logged: receivers still get jsonReceived, with a null document.
    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatusCode != 304) {
        qCWarning(lcJsonApiJob) << "invalid JSON!" << jsonStr << error.errorString();
    }

    Q_EMIT jsonReceived(json, statusCode);
    return true;
}

} // namespace Quarn
