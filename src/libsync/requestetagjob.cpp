/*
 * Sends a depth-0 PROPFIND for the getetag property and turns the reply into one ETag or an error.
 * start() builds the request body and sends it; finished() checks the status, parses the XML and
 * reports. Each way out of finished() emits finishedWithResult once, and a readable ETag is also
 * announced just before that through etagRetrieved, together with the server's time.
 */
#include "requestetagjob.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace Quarn {

Q_LOGGING_CATEGORY(lcEtagJob, "brelmont.sync.networkjob.etag", QtInfoMsg)

RequestEtagJob::RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void RequestEtagJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("Depth", "0");

    const QByteArray xml("<?xml version=\"1.0\" ?>\n"
                         "<d:propfind xmlns:d=\"DAV:\">\n"
                         "  <d:prop>\n"
                         "    <d:getetag/>\n"
                         "  </d:prop>\n"
                         "</d:propfind>\n");
    // The job is the buffer's parent, so the body outlives this function for as long as the
    // request may read from it.
    auto *buf = new QBuffer(this);
    buf->setData(xml);
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcEtagJob) << "request network error: " << reply()->errorString();
    }
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    // Without an HTTP answer the attribute is missing and toInt() gives 0, so a plain network
    // failure takes the error branch below too, with code 0.
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode != 207) {
        Q_EMIT finishedWithResult(HttpError { httpCode, errorString() });
        return true;
    }

    const auto body = reply()->readAll();
    QXmlStreamReader reader(body);
    // Lets a reply that uses the prefix d without declaring it be parsed as DAV: all the same.
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
    QByteArray etag;
    int etagCount = 0;
    while (!reader.atEnd()) {
        const auto type = reader.readNext();
        if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == QLatin1String("DAV:")
            && reader.name() == QLatin1String("getetag")) {
            const auto etagText = reader.readElementText();
            const auto parsedTag = parseEtag(etagText.toUtf8().constData());
            if (!parsedTag.isEmpty()) {
                // Appended rather than assigned; a second getetag is caught by the count after the
                // loop.
                etag += parsedTag;
            } else {
                etag += etagText.toUtf8();
            }
            ++etagCount;
        }
    }

    // The poll compares the value with the one it stored: a missing, doubled or half-read ETag
    // would look like a change (or hide one), so it is a failure.
    if (reader.hasError() || etagCount != 1 || etag.isEmpty()) {
        qCWarning(lcEtagJob) << "no single ETag in the reply" << etagCount << reader.errorString();
        Q_EMIT finishedWithResult(HttpError { httpCode,
            QCoreApplication::translate("Quarn::RequestEtagJob", "The server did not report the folder's ETag.") });
        return true;
    }

    // HTTP dates name the zone "GMT", which the RFC 2822 reader does not take
    auto date = QString::fromUtf8(_responseTimestamp);
    // Example: "10:00:00 GMT" becomes "10:00:00 +0000". A missing timestamp gives an invalid date,
    // and the ETag is still reported.
    date.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
    Q_EMIT etagRetrieved(etag, QDateTime::fromString(date, Qt::RFC2822Date));
    Q_EMIT finishedWithResult(etag);
    return true;
}

} // namespace Quarn
