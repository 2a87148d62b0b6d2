#include "propfindjob.h"

#include "account.h"
#include "lscoljob.h"

#include <QBuffer>
#include <QDomDocument>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropfindJob, "brelmont.sync.networkjob.propfind", QtInfoMsg)

namespace {
// Every element below root with that local name, in document order, whatever its namespace.
QList<QDomElement> elementsByLocalName(const QDomElement &root, const QString &localName)
{
    QList<QDomElement> result;
    for (auto child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.localName() == localName) {
            result.append(child);
        }
        result.append(elementsByLocalName(child, localName));
    }
    return result;
}
} // namespace

PropfindJob::PropfindJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::setProperties(const QList<QByteArray> &properties)
{
    _properties = properties;
}

QList<QByteArray> PropfindJob::properties() const
{
    return _properties;
}

void PropfindJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }
    QNetworkRequest req;
    req.setPriority(QNetworkRequest::HighPriority);
    req.setRawHeader("Depth", "0");

    QByteArray propStr;
    for (const auto &prop : std::as_const(_properties)) {
        const auto colon = prop.lastIndexOf(':');
        if (colon < 0) {
            propStr += "    <d:" + prop + " />\n";
        } else {
            propStr += "    <" + prop.mid(colon + 1) + " xmlns=\"" + prop.left(colon) + "\" />\n";
        }
    }
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propfind xmlns:d=\"DAV:\">\n"
                           "  <d:prop>\n"
        + propStr
        + "  </d:prop>\n"
          "</d:propfind>\n";

    auto *buf = new QBuffer(this);
    buf->setData(xml);
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpResultCode == 207) {
        QDomDocument domDocument;
        QString errorMsg;
        int errorLine = -1;
        int errorColumn = -1;
        if (!domDocument.setContent(reply()->readAll(), true, &errorMsg, &errorLine, &errorColumn)) {
            qCWarning(lcPropfindJob) << "XML parser error: " << errorMsg << errorLine << errorColumn;
            Q_EMIT finishedWithError(reply());
        } else {
            Q_EMIT result(processPropfindDomDocument(domDocument));
        }
    } else {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpResultCode
                                 << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString()
                                                           : QString());
        Q_EMIT finishedWithError(reply());
    }
    return true;
}

QVariantMap PropfindJob::processPropfindDomDocument(const QDomDocument &domDocument)
{
    QVariantMap items;
    if (!domDocument.hasChildNodes()) {
        return items;
    }
    const auto props = elementsByLocalName(domDocument.documentElement(), QStringLiteral("prop"));
    for (const auto &prop : props) {
        for (auto child = prop.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const auto name = child.localName();
            if (name == QLatin1String("tags")) {
                items.insert(name, processTagsInPropfindDomDocument(domDocument));
            } else if (name == QLatin1String("system-tags")) {
                items.insert(name, processSystemTagsInPropfindDomDocument(domDocument));
            } else {
                items.insert(name, child.text());
            }
        }
    }
    return items;
}

QStringList PropfindJob::processTagsInPropfindDomDocument(const QDomDocument &domDocument)
{
    QStringList tags;
    const auto elements = elementsByLocalName(domDocument.documentElement(), QStringLiteral("tag"));
    for (const auto &element : elements) {
        tags.append(element.text());
    }
    return tags;
}

QVariantList PropfindJob::processSystemTagsInPropfindDomDocument(const QDomDocument &domDocument)
{
    QVariantList systemTags;
    const auto elements = elementsByLocalName(domDocument.documentElement(), QStringLiteral("system-tag"));
    for (const auto &element : elements) {
        QVariantMap tag;
        tag.insert(QStringLiteral("tag"), element.text());
        const auto attributes = element.attributes();
        for (int a = 0; a < attributes.size(); ++a) {
            const auto attribute = attributes.item(a).toAttr();
            const auto name = attribute.localName().isEmpty() ? attribute.name() : attribute.localName();
            tag.insert(name, attribute.value());
        }
        systemTags.append(tag);
    }
    return systemTags;
}

void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun)
{
    QString oldUrl;
    if (!numericFileId.isEmpty()) {
        oldUrl = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);
    }

    auto *job = new PropfindJob(account, remotePath, target);
    job->setProperties(
        { QByteArray(kqPropertyNamespace) + ":fileid", QByteArray(kqPropertyNamespace) + ":privatelink" });
    job->setTimeout(10 * 1000);
    QObject::connect(job, &PropfindJob::result, target, [=](const QVariantMap &result) {
        const auto privateLinkUrl = result.value(QStringLiteral("privatelink")).toString();
        const auto numericFileId = result.value(QStringLiteral("fileid")).toByteArray();
        if (!privateLinkUrl.isEmpty()) {
            targetFun(privateLinkUrl);
        } else if (!numericFileId.isEmpty()) {
            targetFun(account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded));
        } else {
            targetFun(oldUrl);
        }
    });
    QObject::connect(job, &PropfindJob::finishedWithError, target, [=](QNetworkReply *) { targetFun(oldUrl); });
    job->start();
}

} // namespace Quarn
