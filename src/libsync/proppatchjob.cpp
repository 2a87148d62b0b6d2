/*
 * Writes properties of one resource with a WebDAV PROPPATCH request. setProperties() has to come
 * before start(), which turns the map into an XML body and sends it from a buffer the job owns.
 * The reply ends in finished(), which emits exactly one of success() and finishedWithError().
 */
#include "proppatchjob.h"

#include <QBuffer>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcProppatchJob, "brelmont.sync.networkjob.proppatch", QtInfoMsg)

ProppatchJob::ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::setProperties(const QMap<QByteArray, QByteArray> &properties)
{
    _properties = properties;
}

QMap<QByteArray, QByteArray> ProppatchJob::properties() const
{
    return _properties;
}

QByteArray ProppatchJob::proppatchBody(const QMap<QByteArray, QByteArray> &properties)
{
    QByteArray propStr;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        const auto &keyName = it.key();
        QByteArray keyNs;
        QByteArray name = keyName;
        // The split is at the last colon because a namespace URI has colons of its own:
        // "urn:x:tags" becomes the element tags with xmlns "urn:x". A key without a colon is used
        // whole and gets no xmlns attribute.
        const auto colon = keyName.lastIndexOf(':');
        if (colon >= 0) {
            keyNs = keyName.left(colon);
            name = keyName.mid(colon + 1);
        }
        propStr += "    <" + name;
        if (!keyNs.isEmpty()) {
            propStr += " xmlns=\"" + keyNs + "\" ";
        }
        // values come from users and the server (tags, names): they must stay text
        propStr += ">" + QString::fromUtf8(it.value()).toHtmlEscaped().toUtf8() + "</" + name + ">\n";
    }
    return "<?xml version=\"1.0\" ?>\n"
           "<d:propertyupdate xmlns:d=\"DAV:\">\n"
           "  <d:set><d:prop>\n"
        + propStr
        + "  </d:prop></d:set>\n"
          "</d:propertyupdate>\n";
}

void ProppatchJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";
    }
    // The body is read after start() has returned, so the buffer is a child of the job and not a
    // local. setData() comes before open(), as QBuffer ignores it once open.
    auto *buf = new QBuffer(this);
    buf->setData(proppatchBody(_properties));
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), buf);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url() << "FINISHED WITH STATUS"
                           << replyStatusString();

    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only 207 Multi-Status is a success. A plain 200, or a missing status, which reads as 0, ends
    // in finishedWithError().
    if (httpResultCode == 207) {
        Q_EMIT success();
    } else {
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpResultCode
                                  << (httpResultCode == 302
                                             ? reply()->header(QNetworkRequest::LocationHeader).toString()
                                             : QString());
        Q_EMIT finishedWithError();
    }
    return true;
}

} // namespace Quarn
