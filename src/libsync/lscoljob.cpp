#include "lscoljob.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "utility.h"
#include "xmlpullreader.h"

#include <QBuffer>
#include <QDateTime>
#include <QNetworkReply>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace Quarn {

Q_LOGGING_CATEGORY(lcLsColJob, "brelmont.sync.networkjob.lscol", QtInfoMsg)

namespace {

const QByteArrayView davNamespace("DAV:");

// The contents of the current element as text: nested elements as bare "<name>...</name>".
QString readContentsAsString(XmlPullReader &reader)
{
    QByteArray result;
    int level = 0;
    while (!reader.atEnd()) {
        const auto type = reader.readNext();
        if (type == XmlPullReader::StartElement) {
            ++level;
            result += '<';
            result += reader.name();
            result += '>';
        } else if (type == XmlPullReader::Characters) {
            if (level == 0 && result.isEmpty()) {
                // the common property, one run of text: no copy until the end tag shows it is all
                auto text = reader.text();
                if (reader.readNext() == XmlPullReader::EndElement) {
                    return XmlPullReader::toString(text);
                }
                result = std::move(text);
                if (reader.tokenType() == XmlPullReader::StartElement) {
                    ++level;
                    result += '<';
                    result += reader.name();
                    result += '>';
                } else if (reader.tokenType() == XmlPullReader::Characters) {
                    result += reader.text();
                }
                continue;
            }
            result += reader.text();
        } else if (type == XmlPullReader::EndElement) {
            if (--level < 0) {
                break;
            }
            result += "</";
            result += reader.name();
            result += '>';
        }
    }
    return XmlPullReader::toString(result);
}

// The names of the properties of one listing, made once: a listing repeats the same dozen names for every entry.
class PropertyNames
{
public:
    const QString &operator()(QByteArrayView name)
    {
        for (const auto &[utf8, text] : _names) {
            if (utf8 == name) {
                return text;
            }
        }
        if (_names.size() >= 64) {
            // a hostile reply with ever new names: no cache for those
            _spare = XmlPullReader::toString(name);
            return _spare;
        }
        _names.emplace_back(name.toByteArray(), XmlPullReader::toString(name));
        return _names.back().second;
    }

private:
    std::vector<std::pair<QByteArray, QString>> _names;
    QString _spare;
};

// Resolves "." and ".." and merges repeated slashes of a decoded path, keeping a trailing slash. A backslash is
// an ordinary character of a server name (the name checks of discovery judge it). Nothing when ".." climbs
// above the root.
// Whether normalizePath would change the path: a repeated slash or a "." or ".." segment.
bool needsNormalizing(QStringView path)
{
    qsizetype segmentStart = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != QLatin1Char('/')) {
            continue;
        }
        const auto segment = path.sliced(segmentStart, i - segmentStart);
        // an empty segment anywhere but before a leading slash or after a trailing one is a repeated slash
        if ((segment.isEmpty() && i > 0 && i < path.size()) || segment == QLatin1String(".")
            || segment == QLatin1String("..")) {
            return true;
        }
        segmentStart = i + 1;
    }
    return false;
}

std::optional<QString> normalizePath(const QString &decodedPath)
{
    if (!needsNormalizing(decodedPath)) {
        return decodedPath;
    }
    const auto &path = decodedPath;
    const auto parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList segments;
    for (const auto &part : parts) {
        if (part == QLatin1String("..")) {
            if (segments.isEmpty()) {
                return std::nullopt;
            }
            segments.removeLast();
        } else if (part != QLatin1String(".")) {
            segments.append(part);
        }
    }
    const bool trailingSlash = path.endsWith(QLatin1Char('/'))
        || (!parts.isEmpty() && (parts.last() == QLatin1String(".") || parts.last() == QLatin1String("..")));
    QString result = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral("");
    result += segments.join(QLatin1Char('/'));
    if (trailingSlash && !segments.isEmpty()) {
        result += QLatin1Char('/');
    }
    return result;
}

QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

bool holdsControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const auto u = c.unicode();
        // printable ASCII needs no look-up
        if (u >= 0x20 && u < 0x7f) {
            return false;
        }
        return c.category() == QChar::Other_Control;
    });
}

int defaultPort(const QString &scheme)
{
    if (scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        return 443;
    }
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        return 80;
    }
    return -1;
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return !a.scheme().isEmpty() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && !a.host().isEmpty()
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a.scheme())) == b.port(defaultPort(b.scheme()));
}

// The scheme part of an absolute URI ("https:"), as opposed to a path.
bool startsWithScheme(const QString &text)
{
    const auto isAlpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (text.isEmpty() || !isAlpha(text.front().unicode())) {
        return false;
    }
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u':') {
            return true;
        }
        if (!isAlpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'.' && c != u'-') {
            return false;
        }
    }
    return false;
}

// Splits "namespace:name" at the last colon; a name without colon has no namespace.
std::pair<QByteArray, QByteArray> splitPropertyName(const QByteArray &property)
{
    const auto colon = property.lastIndexOf(':');
    if (colon < 0) {
        return { QByteArray(), property };
    }
    return { property.left(colon), property.mid(colon + 1) };
}

// A quota text as sent by the server, which may use a floating-point form.
qint64 quotaValue(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // the cast below is only defined for finite values in range
    if (!ok || !std::isfinite(value) || value >= 9223372036854775807.0
        || value < static_cast<double>(std::numeric_limits<qint64>::min())) {
        return -1;
    }
    return static_cast<qint64>(value);
}

// The seconds since 1970 of an HTTP date in its usual form "Sun, 06 Nov 1994 08:49:37 GMT": day name, two-digit
// day, month name, four-digit year, time and "GMT", each part exactly so. Nothing for any other text, and for a
// date that does not exist or does not fall on the named day, which the general parser then judges.
std::optional<qint64> httpDateSeconds(QStringView text)
{
    if (text.size() != 29 || text[3] != u',' || text[4] != u' ' || text[7] != u' ' || text[11] != u' '
        || text[16] != u' ' || text[19] != u':' || text[22] != u':' || text[25] != u' '
        || text.sliced(26) != QLatin1String("GMT")) {
        return std::nullopt;
    }
    const auto number = [&text](qsizetype from, qsizetype length) -> int {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') {
                return -1;
            }
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    static constexpr const char *months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    static constexpr const char *days[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    int month = 0;
    while (month < 12 && text.sliced(8, 3) != QLatin1String(months[month])) {
        ++month;
    }
    const int day = number(5, 2);
    const int year = number(12, 4);
    const int hour = number(17, 2);
    const int minute = number(20, 2);
    const int second = number(23, 2);
    if (month == 12 || day < 1 || year < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59) {
        return std::nullopt;
    }
    const QDate date(year, month + 1, day);
    if (!date.isValid() || text.first(3) != QLatin1String(days[date.dayOfWeek() - 1])) {
        return std::nullopt;
    }
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + hour * 3600 + minute * 60 + second;
}

} // namespace

// ---- LsColXMLParser ------------------------------------------------------------------------------------------

LsColXMLParser::LsColXMLParser() = default;

QString LsColXMLParser::entryName(const QString &decodedPath)
{
    return withoutTrailingSlash(normalizePath(decodedPath).value_or(decodedPath));
}

namespace {

// The decoded, normalised path of an href when it names the listed folder itself or one of its children;
// else nothing, after a warning. folderPath is the listed folder's entry name.
std::optional<QString> hrefPath(const QString &hrefText, const QString &folderPath, const QString &prefix,
    const QString &expectedPath, const QUrl &serverUrl)
{
    auto encodedPath = hrefText;
    if (hrefText.startsWith(QLatin1String("//"))) {
        qCWarning(lcLsColJob) << "Invalid href" << hrefText << "names another server";
        return std::nullopt;
    }
    if (startsWithScheme(hrefText)) {
        // WebDAV allows absolute hrefs; they must name the server that was asked.
        const QUrl url(hrefText);
        if (!url.isValid() || url.hasQuery() || url.hasFragment() || !sameServer(url, serverUrl)) {
            qCWarning(lcLsColJob) << "Invalid href" << hrefText << "names another server than"
                                  << serverUrl.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath);
            return std::nullopt;
        }
        encodedPath = url.path(QUrl::FullyEncoded);
    }
    // without an escape the text is its own decoding
    const auto decoded
        = encodedPath.contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(encodedPath.toUtf8()) : encodedPath;
    if (holdsControlCharacter(decoded)) {
        qCWarning(lcLsColJob) << "Invalid href" << decoded << "holds a control character";
        return std::nullopt;
    }
    const auto path = normalizePath(decoded);
    if (!path || !path->startsWith(QLatin1Char('/'))
        || (withoutTrailingSlash(*path) != folderPath && !path->startsWith(prefix))) {
        qCWarning(lcLsColJob) << "Invalid href" << path.value_or(decoded) << "expected starting with" << expectedPath;
        return std::nullopt;
    }
    // a depth-1 listing holds the folder and its children, nothing below them (also not through "%2F")
    if (withoutTrailingSlash(*path).indexOf(QLatin1Char('/'), prefix.size()) >= 0) {
        qCWarning(lcLsColJob) << "Invalid href" << *path << "lies below the children of" << expectedPath;
        return std::nullopt;
    }
    return path;
}

} // namespace

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *filesSize,
    const QString &expectedPath, const QUrl &serverUrl)
{
    const auto folderPath = entryName(expectedPath);
    const auto childPrefix = folderPath + QLatin1Char('/');
    QStringList folders;
    QString currentHref;
    QMap<QString, QString> currentTmpProperties;
    QMap<QString, QString> currentHttp200Properties;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    bool insideResponse = false;
    bool responseHasHref = false;
    bool responseHasPropstat = false;
    bool folderListed = false;

    // Read in place: names and texts are views into the reply until a property keeps one.
    XmlPullReader reader(xml);
    reader.addExtraNamespaceDeclaration("d", davNamespace);
    PropertyNames propertyNames;

    while (!reader.atEnd()) {
        const auto type = reader.readNext();

        if (type == XmlPullReader::StartElement) {
            const auto name = reader.name();
            if (insidePropstat && insideProp) {
                const auto propertyName = propertyNames(name);
                const auto propertyContent = readContentsAsString(reader);
                if (propertyName == QLatin1String("resourcetype")
                    && propertyContent.contains(QLatin1String("collection"))) {
                    folders.append(currentHref);
                } else if (propertyName == QLatin1String("size")) {
                    bool ok = false;
                    const auto size = propertyContent.toLongLong(&ok);
                    if (ok && filesSize) {
                        (*filesSize)[currentHref].size = size;
                    }
                } else if (propertyName == QLatin1String("fileid")) {
                    if (filesSize) {
                        (*filesSize)[currentHref].fileId = propertyContent.toUtf8();
                    }
                }
                currentTmpProperties.insert(propertyName, propertyContent);
                continue;
            }
            if (reader.namespaceUri() != davNamespace) {
                continue;
            }
            if (name == "href") {
                const auto hrefText = XmlPullReader::toString(reader.readElementText());
                if (!insideResponse) {
                    continue; // names no listed entry
                }
                if (responseHasHref || responseHasPropstat) {
                    qCWarning(lcLsColJob)
                        << "Misplaced href" << hrefText << "in a response: it must come once, before the properties";
                    return false;
                }
                const auto path = hrefPath(hrefText, folderPath, childPrefix, expectedPath, serverUrl);
                if (!path) {
                    return false;
                }
                if (withoutTrailingSlash(*path) == folderPath) {
                    if (folderListed) {
                        qCWarning(lcLsColJob) << "The listed folder" << *path << "appears again";
                        return false;
                    }
                    folderListed = true;
                }
                currentHref = *path;
                responseHasHref = true;
            } else if (name == "response") {
                insideResponse = true;
                responseHasHref = false;
                responseHasPropstat = false;
                currentHref.clear();
                currentTmpProperties.clear();
                currentHttp200Properties.clear();
            } else if (name == "propstat") {
                if (insideResponse && !responseHasHref) {
                    qCWarning(lcLsColJob) << "Properties before the href of a response";
                    return false;
                }
                responseHasPropstat = true;
                insidePropstat = true;
            } else if (name == "status" && insidePropstat) {
                currentPropsHaveHttp200 = reader.readElementText().startsWith("HTTP/1.1 200");
            } else if (name == "prop") {
                insideProp = true;
            } else if (name == "multistatus") {
                insideMultiStatus = true;
            }
        } else if (type == XmlPullReader::EndElement && reader.namespaceUri() == davNamespace) {
            const auto name = reader.name();
            if (name == "response") {
                if (!responseHasHref) {
                    qCWarning(lcLsColJob) << "A response without href";
                    return false;
                }
                insideResponse = false;
                responseHasHref = false;
                if (currentHref.endsWith(QLatin1Char('/'))) {
                    currentHref.chop(1);
                }
                Q_EMIT directoryListingIterated(currentHref, currentHttp200Properties);
                currentHref.clear();
                currentHttp200Properties.clear();
            } else if (name == "propstat") {
                insidePropstat = false;
                if (currentPropsHaveHttp200) {
                    currentHttp200Properties = std::move(currentTmpProperties);
                }
                currentTmpProperties.clear();
                currentPropsHaveHttp200 = false;
            } else if (name == "prop") {
                insideProp = false;
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << xml;
        return false;
    }
    if (!insideMultiStatus) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << xml;
        return false;
    }
    Q_EMIT directoryListingSubfolders(folders);
    Q_EMIT finishedWithoutError();
    return true;
}

// ---- LsColJob ------------------------------------------------------------------------------------------------

LsColJob::LsColJob(const AccountPtr &account, const QString &path)
    : AbstractNetworkJob(account, path)
{
}

LsColJob::LsColJob(const AccountPtr &account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
}

void LsColJob::setProperties(const QList<QByteArray> &properties)
{
    _properties = properties;
}

QList<QByteArray> LsColJob::properties() const
{
    return _properties;
}

QByteArray LsColJob::propfindBody(const QList<QByteArray> &properties)
{
    QByteArray propStr;
    for (const auto &prop : properties) {
        const auto [ns, name] = splitPropertyName(prop);
        if (prop.indexOf(':') < 0) {
            propStr += "    <d:" + prop + " />\n";
        } else if (ns == kqPropertyNamespace) {
            propStr += "    <kq:" + name + " />\n";
        } else {
            propStr += "    <" + name + " xmlns=\"" + ns + "\" />\n";
        }
    }
    return QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"") + kqPropertyNamespace
        + "\">\n  <d:prop>\n" + propStr + "  </d:prop>\n</d:propfind>\n";
}

void LsColJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }

    QNetworkRequest req;
    req.setRawHeader("Depth", "1");
    req.setDecompressedSafetyCheckThreshold(-1);

    auto *buf = new QBuffer(this);
    buf->setData(propfindBody(_properties));
    buf->open(QIODevice::ReadOnly);
    if (_url.isValid()) {
        sendRequest("PROPFIND", _url, req, buf);
    } else {
        sendRequest("PROPFIND", makeDavUrl(path()), req, buf);
    }
    AbstractNetworkJob::start();
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const auto contentType = reply()->header(QNetworkRequest::ContentTypeHeader).toString();
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool isXml = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    if (httpCode == 207 && isXml) {
        LsColXMLParser parser;
        connect(&parser, &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
        connect(&parser, &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
        connect(&parser, &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
        connect(&parser, &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);

        const auto requestUrl = reply()->request().url();
        const auto expectedPath = requestUrl.path(QUrl::FullyDecoded);
        if (!parser.parse(reply()->readAll(), &_extraFolderInfos, expectedPath, requestUrl)) {
            Q_EMIT finishedWithError(reply());
        }
    } else {
        Q_EMIT finishedWithError(reply());
    }

    deleteLater();
    return false;
}

QList<QByteArray> LsColJob::defaultProperties(FolderType type, const AccountPtr &account)
{
    const QByteArray kq = QByteArray(kqPropertyNamespace) + ':';
    const QByteArray bm = QByteArray(bmPropertyNamespace) + ':';
    QList<QByteArray> props {
        "resourcetype",
        "getlastmodified",
        "getcontentlength",
        "getetag",
        "quota-available-bytes",
        "quota-used-bytes",
        kq + "size",
        kq + "id",
        kq + "fileid",
        kq + "downloadURL",
        kq + "dDC",
        kq + "permissions",
        kq + "checksums",
        bm + "is-encrypted",
        bm + "metadata-files-live-photo",
        bm + "share-attributes",
    };
    if (type == RootFolder) {
        props << kq + "data-fingerprint";
    }
    if (account->serverVersionInt() >= 0x0A0000) {
        props << kq + "share-types";
    }
    if (account->capabilities().filesLockAvailable()) {
        props << bm + "lock" << bm + "lock-owner-displayname" << bm + "lock-owner" << bm + "lock-owner-type"
              << bm + "lock-owner-editor" << bm + "lock-time" << bm + "lock-timeout" << bm + "lock-token";
    }
    props << bm + "is-mount-root";
    return props;
}

void LsColJob::propertyMapToRemoteInfo(
    const QMap<QString, QString> &map, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString &property = it.key();
        const QString &value = it.value();
        if (property == QLatin1String("resourcetype")) {
            result.isDirectory = value.contains(QLatin1String("collection"));
        } else if (property == QLatin1String("getlastmodified")) {
            auto seconds = httpDateSeconds(value);
            if (!seconds) {
                auto text = value;
                text.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
                const auto date = QDateTime::fromString(text, Qt::RFC2822Date);
                seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
            }
            result.modtime = *seconds > 0 ? *seconds : 0;
        } else if (property == QLatin1String("getcontentlength")) {
            bool ok = false;
            const auto size = value.toLongLong(&ok);
            result.size = ok && size >= 0 ? size : 0;
        } else if (property == QLatin1String("getetag")) {
            result.etag = Utility::normalizeEtag(value.toUtf8());
        } else if (property == QLatin1String("id")) {
            result.fileId = value.toUtf8();
        } else if (property == QLatin1String("downloadURL")) {
            result.directDownloadUrl = value;
        } else if (property == QLatin1String("dDC")) {
            result.directDownloadCookies = value;
        } else if (property == QLatin1String("permissions")) {
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
        } else if (property == QLatin1String("checksums")) {
            result.checksumHeader = findBestChecksum(value.toUtf8());
        } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
            // "permissions" sorts before "share-types", so the permissions are known here
            if (result.remotePerm.isNull()) {
                qWarning() << "Server returned a share type, but no permissions?";
            } else {
                result.remotePerm.setPermission(RemotePermissions::Shared);
                result.sharedByMe = true;
            }
        } else if (property == QLatin1String("is-encrypted") && value == QLatin1String("1")) {
            result.isE2eEncrypted = true;
        } else if (property == QLatin1String("lock")) {
            result.lockStatus = value == QLatin1String("1") ? SyncFileItemEnums::LockStatus::LockedItem
                                                            : SyncFileItemEnums::LockStatus::UnlockedItem;
        }

        if (property == QLatin1String("lock-owner-displayname")) {
            result.lockOwnerDisplayName = value;
        } else if (property == QLatin1String("lock-owner")) {
            result.lockOwnerId = value;
        } else if (property == QLatin1String("lock-owner-type")) {
            bool ok = false;
            const auto ownerType = value.toULongLong(&ok);
            result.lockOwnerType = ok ? static_cast<SyncFileItemEnums::LockOwnerType>(ownerType)
                                      : SyncFileItemEnums::LockOwnerType::UserLock;
        } else if (property == QLatin1String("lock-owner-editor")) {
            result.lockOwnerEditor = value;
        } else if (property == QLatin1String("lock-time")) {
            bool ok = false;
            const auto lockTime = value.toULongLong(&ok);
            result.lockTime = ok ? static_cast<qint64>(lockTime) : 0;
        } else if (property == QLatin1String("lock-timeout")) {
            bool ok = false;
            const auto lockTimeout = value.toULongLong(&ok);
            result.lockTimeout = ok ? static_cast<qint64>(lockTimeout) : 0;
        } else if (property == QLatin1String("lock-token")) {
            result.lockToken = value;
        } else if (property == QLatin1String("metadata-files-live-photo")) {
            result.livePhotoFile = value;
            result.isLivePhoto = true;
        }
    }

    if (result.isDirectory && map.contains(QStringLiteral("size"))) {
        result.folderSize = map.value(QStringLiteral("size")).toLongLong();
    }
    if (result.isDirectory && map.contains(QStringLiteral("quota-used-bytes"))
        && map.contains(QStringLiteral("quota-available-bytes"))) {
        result.folderQuota.bytesUsed = quotaValue(map.value(QStringLiteral("quota-used-bytes")));
        result.folderQuota.bytesAvailable = quotaValue(map.value(QStringLiteral("quota-available-bytes")));
    }
}

} // namespace Quarn
