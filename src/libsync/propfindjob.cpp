#include "propfindjob.h"

#include "account.h"
#include "lscoljob.h"

#include <QBuffer>
#include <QDomDocument>
#include <QLoggingCategory>
#include <QXmlStreamReader>

#include <optional>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropfindJob, "brelmont.sync.networkjob.propfind", QtInfoMsg)

namespace {
// No property reply comes near this depth. Qt walks and frees a DOM recursively, so a deeper reply is
// refused before a document is built from it.
constexpr int maximumReplyDepth = 256;

// True when the elements of xml nest deeper than limit. Malformed XML is left to the DOM parser.
bool nestsDeeperThan(const QByteArray &xml, int limit)
{
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > limit) {
                return true;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// The element after element in document order within root, skipping element's own subtree when
// intoChildren is false; null at the end of root.
QDomElement nextElement(const QDomElement &element, const QDomElement &root, bool intoChildren)
{
    if (intoChildren) {
        const auto child = element.firstChildElement();
        if (!child.isNull()) {
            return child;
        }
    }
    for (auto current = element; !current.isNull() && current != root; current = current.parentNode().toElement()) {
        const auto sibling = current.nextSiblingElement();
        if (!sibling.isNull()) {
            return sibling;
        }
    }
    return {};
}

// Every element below root with that local name, in document order, whatever its namespace. An element of
// that name inside another one belongs to the outer one's text and is not listed by itself, so that every
// node is visited, and every text read, once.
QList<QDomElement> elementsByLocalName(const QDomElement &root, const QString &localName)
{
    QList<QDomElement> result;
    auto element = root.firstChildElement();
    while (!element.isNull()) {
        const bool matches = element.localName() == localName;
        if (matches) {
            result.append(element);
        }
        element = nextElement(element, root, !matches);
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
        const auto body = reply()->readAll();
        QDomDocument domDocument;
        QString errorMsg;
        int errorLine = -1;
        int errorColumn = -1;
        if (nestsDeeperThan(body, maximumReplyDepth)) {
            qCWarning(lcPropfindJob) << "Reply nests elements deeper than" << maximumReplyDepth << "levels, refused";
            Q_EMIT finishedWithError(reply());
        } else if (!domDocument.setContent(body, true, &errorMsg, &errorLine, &errorColumn)) {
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
    // Every "tags" element stands for the tags of the whole document: collected once, however many there are.
    std::optional<QStringList> tags;
    std::optional<QVariantList> systemTags;
    const auto props = elementsByLocalName(domDocument.documentElement(), QStringLiteral("prop"));
    for (const auto &prop : props) {
        for (auto child = prop.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const auto name = child.localName();
            if (name == QLatin1String("tags")) {
                if (!tags) {
                    tags = processTagsInPropfindDomDocument(domDocument);
                }
                items.insert(name, *tags);
            } else if (name == QLatin1String("system-tags")) {
                if (!systemTags) {
                    systemTags = processSystemTagsInPropfindDomDocument(domDocument);
                }
                items.insert(name, *systemTags);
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
