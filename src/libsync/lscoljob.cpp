#include "lscoljob.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "curlreply.h"
#include "urlorigin.h"
#include "utility.h"
#include "xmlpullreader.h"

#include <QBuffer>
#include <QDateTime>
#include <QNetworkReply>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Quarn {

namespace {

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

// A decimal number as QString::toLongLong reads it. The common text, a few ASCII digits, is read here without
// the general parser's conversion to Latin-1 and its locale handling.
std::optional<qint64> toLongLong(QStringView text)
{
    constexpr qsizetype maxDigits = 18; // no overflow below 10^18
    if (!text.isEmpty() && text.size() <= maxDigits) {
        qint64 value = 0;
        bool digits = true;
        for (const auto c : text) {
            const auto u = c.unicode();
            if (u < u'0' || u > u'9') {
                digits = false;
                break;
            }
            value = value * 10 + (u - u'0');
        }
        if (digits) {
            return value;
        }
    }
    bool ok = false;
    const auto value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, counted in eras of 400 years.
qint64 daysSinceEpoch(int year, int month, int day)
{
    const qint64 y = month <= 2 ? year - 1 : year;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yearOfEra = y - era * 400;
    const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The seconds since 1970 of an HTTP date in its usual form "Sun, 06 Nov 1994 08:49:37 GMT": day name, two-digit
// day, month name, four-digit year, time and "GMT", each part exactly so. Nothing for any other text, and for a
// date that does not exist or does not fall on the named day, which the general parser then judges.
std::optional<qint64> httpDateSeconds(QStringView text)
{
    if (text.size() != 29 || text[3] != u',' || text[4] != u' ' || text[7] != u' ' || text[11] != u' '
        || text[16] != u' ' || text[19] != u':' || text[22] != u':' || text[25] != u' ' || text[26] != u'G'
        || text[27] != u'M' || text[28] != u'T') {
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
    const auto is = [&text](qsizetype from, const char *name) {
        return text[from] == QLatin1Char(name[0]) && text[from + 1] == QLatin1Char(name[1])
            && text[from + 2] == QLatin1Char(name[2]);
    };
    static constexpr const char *months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // 1970-01-01 was a Thursday
    static constexpr const char *days[] = { "Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed" };
    int month = 0;
    while (month < 12 && !is(8, months[month])) {
        ++month;
    }
    const int day = number(5, 2);
    const int year = number(12, 4);
    const int hour = number(17, 2);
    const int minute = number(20, 2);
    const int second = number(23, 2);
    if (month == 12 || year < 1 || day < 1 || day > daysInMonth(year, month + 1) || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    const auto sinceEpoch = daysSinceEpoch(year, month + 1, day);
    if (!is(0, days[((sinceEpoch % 7) + 7) % 7])) {
        return std::nullopt;
    }
    return sinceEpoch * 86400 + hour * 3600 + minute * 60 + second;
}

// Hands the value as UTF-8 to use, converted into a buffer on the stack.
template<typename Use> auto withUtf8(QStringView value, Use use)
{
    // no more than three UTF-8 bytes for each UTF-16 code unit
    QVarLengthArray<char, 512> utf8(value.size() * 3);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const auto *end = encoder.appendToBuffer(utf8.data(), value);
    return use(QByteArrayView(utf8.constData(), end - utf8.constData()));
}

// The value as UTF-8 in a block of its own size: a plain conversion leaves room for three bytes of every UTF-16
// code unit, and an entry's ETag and file id stay with it, and with every item made of it, through the whole run.
QByteArray exactUtf8(QStringView value)
{
    if (value.isNull()) {
        return {};
    }
    return withUtf8(value, [](QByteArrayView bytes) { return bytes.toByteArray(); });
}

// Utility::normalizeEtag of the value as UTF-8: the quotes and a "-gzip" suffix taken off. The marks are ASCII, so
// they are taken off the text, which is then converted once.
QByteArray normalizedEtag(QStringView value)
{
    const QLatin1String gzipSuffix("-gzip");
    const QLatin1String quotedGzipSuffix("-gzip\"");
    if (value.startsWith(QLatin1Char('"')) && value.endsWith(quotedGzipSuffix)) {
        value = value.sliced(1, value.size() - 1 - quotedGzipSuffix.size());
    }
    if (value.endsWith(gzipSuffix)) {
        value.chop(gzipSuffix.size());
    }
    if (value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
        value = value.size() >= 2 ? value.sliced(1, value.size() - 2) : value.first(0);
    }
    return exactUtf8(value);
}

// findBestChecksum of the value as UTF-8, converted into a buffer on the stack: the property is only searched.
QByteArray bestChecksum(QStringView value)
{
    // findBestChecksum answers with a new array, never with a part of this one
    return withUtf8(value, [](QByteArrayView bytes) {
        return findBestChecksum(QByteArray::fromRawData(bytes.constData(), bytes.size()));
    });
}

// The properties that propertyMapToRemoteInfo reads.
enum class MappedProperty {
    None,
    ResourceType,
    LastModified,
    ContentLength,
    Etag,
    Id,
    DownloadUrl,
    DownloadCookies,
    Permissions,
    Checksums,
    ShareTypes,
    IsEncrypted,
    Lock,
    LockOwnerDisplayName,
    LockOwner,
    LockOwnerType,
    LockOwnerEditor,
    LockTime,
    LockTimeout,
    LockToken,
    LivePhoto,
};

// Equal texts, the second one ASCII. Property names are short: a plain loop beats a library call.
bool isName(QStringView key, const char *name, qsizetype size)
{
    if (key.size() != size) {
        return false;
    }
    for (qsizetype i = 0; i < size; ++i) {
        if (key[i].unicode() != static_cast<char16_t>(name[i])) {
            return false;
        }
    }
    return true;
}

MappedProperty mappedProperty(QStringView key)
{
    // told apart by length and one character, then compared whole
    const auto check = [key](MappedProperty property, auto &&name) {
        return isName(key, name, sizeof(name) - 1) ? property : MappedProperty::None;
    };
    if (key.isEmpty()) {
        return MappedProperty::None;
    }
    const auto first = key[0].unicode();
    switch (key.size()) {
    case 2:
        return check(MappedProperty::Id, "id");
    case 3:
        return check(MappedProperty::DownloadCookies, "dDC");
    case 4:
        return check(MappedProperty::Lock, "lock");
    case 7:
        return check(MappedProperty::Etag, "getetag");
    case 9:
        return first == u'c' ? check(MappedProperty::Checksums, "checksums")
                             : check(MappedProperty::LockTime, "lock-time");
    case 10:
        return key[5] == u'o' ? check(MappedProperty::LockOwner, "lock-owner")
                              : check(MappedProperty::LockToken, "lock-token");
    case 11:
        return first == u'd' ? check(MappedProperty::DownloadUrl, "downloadURL")
            : first == u'p'  ? check(MappedProperty::Permissions, "permissions")
                             : check(MappedProperty::ShareTypes, "share-types");
    case 12:
        return first == u'r' ? check(MappedProperty::ResourceType, "resourcetype")
            : first == u'i'  ? check(MappedProperty::IsEncrypted, "is-encrypted")
                             : check(MappedProperty::LockTimeout, "lock-timeout");
    case 15:
        return first == u'g' ? check(MappedProperty::LastModified, "getlastmodified")
                             : check(MappedProperty::LockOwnerType, "lock-owner-type");
    case 16:
        return check(MappedProperty::ContentLength, "getcontentlength");
    case 17:
        return check(MappedProperty::LockOwnerEditor, "lock-owner-editor");
    case 22:
        return check(MappedProperty::LockOwnerDisplayName, "lock-owner-displayname");
    case 25:
        return check(MappedProperty::LivePhoto, "metadata-files-live-photo");
    default:
        return MappedProperty::None;
    }
}

} // namespace

// ---- LsColJob ------------------------------------------------------------------------------------------------

LsColJob::LsColJob(const AccountPtr &account, const QString &path)
    : AbstractNetworkJob(account, path)
{
    // read as it arrives and bounded by its entries, in number and in bytes (see readArrived); any other answer is
    // bounded once its head is in (see answerHeadIn). It takes as long as its bytes need on a slow line, as long as
    // they keep coming at the least rate of an answer: its bytes bound its time.
    setMaxAnswerSize(noAnswerSizeLimit);
    setAnswerDeadline(AnswerDeadline::Paced);
}

LsColJob::LsColJob(const AccountPtr &account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
    setMaxAnswerSize(noAnswerSizeLimit);
    setAnswerDeadline(AnswerDeadline::Paced);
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
    const QUrl url = _url.isValid() ? _url : makeDavUrl(path());
    // The transfer library holds no more of the answer than the parser is ready for; the access manager's
    // connection reads on into memory while the parser works, as much as the server sends.
    QString notDirect;
    if (CurlReply::canSend(account(), url, QNetworkAccessManager::CustomOperation, &notDirect)) {
        req.setUrl(url);
        adoptRequestWithBody(CurlReply::propfind(account(), req, buf), buf);
    } else {
        qCDebug(lcLsColJob) << "PROPFIND of" << url << "through the access manager:" << notDirect;
        sendRequest("PROPFIND", url, req, buf);
    }
    AbstractNetworkJob::start();
}

void LsColJob::newReplyHook(QNetworkReply *reply)
{
    // Each reply (a redirect's target, a request sent again) is read from its start.
    _parser.reset();
    _listingFailure = LsColXMLParser::Failure::None;
    _listingError.clear();
    _headSeen = false;
    _extraFolderInfos.clear();
    reply->setReadBufferSize(listingReadBuffer);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { answerHeadIn(reply); });
    connect(reply, &QIODevice::readyRead, this, [this, reply] { readArrived(reply); });
}

bool LsColJob::isListingAnswer(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 207
        && isXmlContentType(reply->header(QNetworkRequest::ContentTypeHeader).toString());
}

void LsColJob::answerHeadIn(QNetworkReply *reply)
{
    if (reply != _reply || _headSeen || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
        return;
    }
    _headSeen = true;
    // once more: the network layer may have taken the request on before the first time
    reply->setReadBufferSize(listingReadBuffer);
    if (!isListingAnswer(reply)) {
        // an error page or a redirect's body is read whole, if at all: bounded as any other answer
        boundAnswer(defaultMaxAnswerSize);
    }
}

void LsColJob::readArrived(QNetworkReply *reply)
{
    if (reply != _reply || _listingFailure != LsColXMLParser::Failure::None) {
        return;
    }
    answerHeadIn(reply);
    if (!isListingAnswer(reply)) {
        return;
    }
    if (!_parser) {
        _parser = std::make_unique<LsColXMLParser>();
        connect(
            _parser.get(), &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
        connect(_parser.get(), &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
        connect(
            _parser.get(), &LsColXMLParser::directoryListingInvalidName, this, &LsColJob::directoryListingInvalidName);
        connect(_parser.get(), &LsColXMLParser::directoryListingOddName, this, &LsColJob::directoryListingOddName);
        connect(_parser.get(), &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);
        const auto requestUrl = reply->request().url();
        _parser->start(
            _gathersExtraFolderInfos ? &_extraFolderInfos : nullptr, requestUrl.path(QUrl::FullyDecoded), requestUrl);
    }
    // In pieces: the parser holds what it has not read of them, and that is bounded by one entry.
    constexpr qint64 pieceSize = 256 * 1024;
    while (reply->bytesAvailable() > 0) {
        const auto piece = reply->read(std::min(reply->bytesAvailable(), pieceSize));
        if (!_parser->addData(piece)) {
            _listingFailure = _parser->failure();
            _listingError = _parser->errorString();
            qCWarning(lcLsColJob) << "Refusing the listing of" << reply->url().toDisplayString(QUrl::RemoveUserInfo)
                                  << _listingFailure;
            // Finishes at once, and finished() reports the failure; the rest of the answer is not read.
            reply->abort();
            return;
        }
    }
}

bool LsColJob::answerHandedOn() const
{
    return _parser && _parser->entriesReported() > 0;
}

QString LsColJob::errorString() const
{
    return _listingError.isEmpty() ? AbstractNetworkJob::errorString() : _listingError;
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    auto *reply = this->reply();
    if (_listingFailure == LsColXMLParser::Failure::None && reply->error() != QNetworkReply::NoError && !timedOut()
        && reply->error() != QNetworkReply::OperationCanceledError && isListingAnswer(reply)) {
        // the connection failed after the listing had begun
        _listingFailure = LsColXMLParser::Failure::CutOff;
        _listingError = LsColXMLParser::failureText(_listingFailure);
    }
    // a listing that came whole: what came with its end, then the end itself
    if (_listingFailure == LsColXMLParser::Failure::None && reply->error() == QNetworkReply::NoError
        && !answerTooLarge() && isListingAnswer(reply)) {
        readArrived(reply);
        if (_listingFailure == LsColXMLParser::Failure::None) {
            if (_parser && _parser->finish()) {
                deleteLater();
                return false;
            }
            if (_parser) {
                _listingFailure = _parser->failure();
                _listingError = _parser->errorString();
            }
        }
    }
    Q_EMIT finishedWithError(reply);
    deleteLater();
    return false;
}

bool LsColJob::isXmlContentType(const QString &contentType)
{
    return contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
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
        const QString &value = it.value();
        switch (mappedProperty(it.key())) {
        case MappedProperty::None:
            break;
        case MappedProperty::ResourceType:
            result.isDirectory = value.contains(QLatin1String("collection"));
            break;
        case MappedProperty::LastModified: {
            auto seconds = httpDateSeconds(value);
            if (!seconds) {
                auto text = value;
                text.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
                const auto date = QDateTime::fromString(text, Qt::RFC2822Date);
                seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
            }
            result.modtime = *seconds > 0 ? *seconds : 0;
            break;
        }
        case MappedProperty::ContentLength: {
            const auto size = toLongLong(value);
            result.size = size && *size >= 0 ? *size : 0;
            break;
        }
        case MappedProperty::Etag:
            result.etag = normalizedEtag(value);
            break;
        case MappedProperty::Id:
            result.fileId = exactUtf8(value);
            break;
        case MappedProperty::DownloadUrl:
            result.setDirectDownloadUrl(value);
            break;
        case MappedProperty::DownloadCookies:
            result.setDirectDownloadCookies(value);
            break;
        case MappedProperty::Permissions:
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
            break;
        case MappedProperty::Checksums:
            result.checksumHeader = bestChecksum(value);
            break;
        case MappedProperty::ShareTypes:
            if (value.isEmpty()) {
                break;
            }
            // "permissions" sorts before "share-types", so the permissions are known here
            if (result.remotePerm.isNull()) {
                qWarning() << "Server returned a share type, but no permissions?";
            } else {
                result.remotePerm.setPermission(RemotePermissions::Shared);
                result.sharedByMe = true;
            }
            break;
        case MappedProperty::IsEncrypted:
            if (value == QLatin1String("1")) {
                result.isE2eEncrypted = true;
            }
            break;
        case MappedProperty::Lock:
            result.setLockStatus(value == QLatin1String("1") ? SyncFileItemEnums::LockStatus::LockedItem
                                                             : SyncFileItemEnums::LockStatus::UnlockedItem);
            break;
        case MappedProperty::LockOwnerDisplayName:
            result.setLockOwnerDisplayName(value);
            break;
        case MappedProperty::LockOwner:
            result.setLockOwnerId(value);
            break;
        case MappedProperty::LockOwnerType: {
            bool ok = false;
            const auto ownerType = value.toULongLong(&ok);
            result.setLockOwnerType(ok ? static_cast<SyncFileItemEnums::LockOwnerType>(ownerType)
                                       : SyncFileItemEnums::LockOwnerType::UserLock);
            break;
        }
        case MappedProperty::LockOwnerEditor:
            result.setLockOwnerEditor(value);
            break;
        case MappedProperty::LockTime: {
            bool ok = false;
            const auto lockTime = value.toULongLong(&ok);
            result.setLockTime(ok ? static_cast<qint64>(lockTime) : 0);
            break;
        }
        case MappedProperty::LockTimeout: {
            bool ok = false;
            const auto lockTimeout = value.toULongLong(&ok);
            result.setLockTimeout(ok ? static_cast<qint64>(lockTimeout) : 0);
            break;
        }
        case MappedProperty::LockToken:
            result.setLockToken(value);
            break;
        case MappedProperty::LivePhoto:
            result.setLivePhotoFile(value);
            result.setIsLivePhoto(true);
            break;
        }
    }

    if (!result.isDirectory) {
        return;
    }
    const auto size = map.constFind(QStringLiteral("size"));
    if (size != map.constEnd()) {
        result.folderSize = toLongLong(*size).value_or(0);
    }
    const auto used = map.constFind(QStringLiteral("quota-used-bytes"));
    const auto available = map.constFind(QStringLiteral("quota-available-bytes"));
    if (used != map.constEnd() && available != map.constEnd()) {
        result.setFolderQuota({ quotaValue(*used), quotaValue(*available) });
    }
}

QString LsColJob::fieldOverBound(const RemoteInfo &info)
{
    const std::pair<qsizetype, qsizetype> fields[] = {
        { info.etag.size(), FieldBounds::etag },
        { info.fileId.size(), FieldBounds::fileId },
        { info.checksumHeader.size(), FieldBounds::checksumHeader },
        { info.directDownloadUrl().size(), FieldBounds::directDownloadUrl },
        { info.directDownloadCookies().size(), FieldBounds::directDownloadCookies },
        { info.lockOwnerDisplayName().size(), FieldBounds::lockOwnerDisplayName },
        { info.lockOwnerId().size(), FieldBounds::lockOwnerId },
        { info.lockOwnerEditor().size(), FieldBounds::lockOwnerEditor },
        { info.lockToken().size(), FieldBounds::lockToken },
        { info.livePhotoFile().size(), FieldBounds::livePhotoFile },
    };
    static const char *const names[] = { "getetag", "id", "checksums", "downloadURL", "dDC", "lock-owner-displayname",
        "lock-owner", "lock-owner-editor", "lock-token", "metadata-files-live-photo" };
    static_assert(std::size(fields) == std::size(names));
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (fields[i].first > fields[i].second) {
            return QString::fromLatin1(names[i]);
        }
    }
    return {};
}

} // namespace Quarn
