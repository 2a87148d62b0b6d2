#include "lscolparser.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "urlorigin.h"
#include "utility.h"
#include "xmlpullreader.h"

#include <QBuffer>
#include <QDateTime>
#include <QNetworkReply>
#include <QRandomGenerator>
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

Q_LOGGING_CATEGORY(lcLsColJob, "brelmont.sync.networkjob.lscol", QtInfoMsg)

namespace {

const QByteArrayView davNamespace("DAV:");

bool sameBytes(QByteArrayView a, QByteArrayView b)
{
    return XmlPullReader::sameBytes(a, b);
}

// The contents of the current element as UTF-8: nested elements as bare "<name>...</name>". The common
// property, one run of text, stays a view into the reply (or into scratch when it holds references); other
// contents are put together in buffer.
QByteArrayView readContents(XmlPullReader &reader, std::string *buffer, QByteArray *scratch)
{
    auto type = reader.readNext();
    if (type == XmlPullReader::EndElement) {
        return {};
    }
    QByteArrayView first;
    if (type == XmlPullReader::Characters) {
        first = reader.textView(scratch);
        type = reader.readNext();
        if (type == XmlPullReader::EndElement) {
            return first;
        }
    }
    const auto append = [buffer](QByteArrayView bytes) { buffer->append(bytes.data(), bytes.size()); };
    buffer->clear(); // keeps its capacity for the next property
    append(first);
    int level = 0;
    for (;; type = reader.readNext()) {
        if (type == XmlPullReader::StartElement) {
            ++level;
            buffer->push_back('<');
            append(reader.name());
            buffer->push_back('>');
        } else if (type == XmlPullReader::Characters) {
            append(reader.textView(scratch));
        } else if (type == XmlPullReader::EndElement) {
            if (--level < 0) {
                break;
            }
            buffer->append("</", 2);
            append(reader.name());
            buffer->push_back('>');
        } else {
            break; // the end of the reply, or an error the caller reports
        }
    }
    return QByteArrayView(buffer->data(), static_cast<qsizetype>(buffer->size()));
}

// The properties that the parser itself reads.
enum class PropertyRole {
    Other,
    ResourceType,
    Size,
    FileId,
};

PropertyRole roleOf(QByteArrayView name)
{
    if (sameBytes(name, "resourcetype")) {
        return PropertyRole::ResourceType;
    }
    if (sameBytes(name, "size")) {
        return PropertyRole::Size;
    }
    if (sameBytes(name, "fileid")) {
        return PropertyRole::FileId;
    }
    return PropertyRole::Other;
}

// A decimal number as QByteArrayView::toLongLong reads it; a few ASCII digits, the common text, without the
// general parser.
std::optional<qint64> toLongLong(QByteArrayView text)
{
    constexpr qsizetype maxDigits = 18; // no overflow below 10^18
    if (!text.isEmpty() && text.size() <= maxDigits
        && std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        qint64 value = 0;
        for (const char c : text) {
            value = value * 10 + (c - '0');
        }
        return value;
    }
    bool ok = false;
    const auto value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Whether the bytes are all ASCII, looked at eight at a time.
bool isAscii(QByteArrayView bytes)
{
    quint64 seen = 0;
    qsizetype i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        quint64 block;
        std::memcpy(&block, bytes.data() + i, 8);
        seen |= block;
    }
    for (; i < bytes.size(); ++i) {
        seen |= static_cast<unsigned char>(bytes[i]);
    }
    return (seen & 0x8080808080808080ULL) == 0;
}

// The names of the properties of one listing, made once: a listing repeats the same dozen names, mostly in the
// same order, for every entry. Each name keeps the last short value it had, which many entries repeat ("0",
// "RGDNVW", "[]"), so that a repeated value costs no new string.
class PropertyNames
{
public:
    static constexpr int uncached = -1;

    // The index of the name, or uncached for a name past the limit (a hostile reply with ever new names).
    int indexOf(QByteArrayView name)
    {
        const auto count = static_cast<int>(_names.size());
        // the name after the last one, as in the entry before
        if (_last + 1 < count && sameBytes(_names[_last + 1].utf8, name)) {
            return ++_last;
        }
        for (int i = 0; i < count; ++i) {
            if (sameBytes(_names[i].utf8, name)) {
                return _last = i;
            }
        }
        if (count >= maxNames) {
            return uncached;
        }
        Name entry;
        entry.utf8 = name.toByteArray();
        entry.text = XmlPullReader::toString(name);
        entry.role = roleOf(name);
        _names.push_back(std::move(entry));
        rank();
        return _last = count;
    }

    [[nodiscard]] int count() const { return static_cast<int>(_names.size()); }
    [[nodiscard]] PropertyRole role(int index, QByteArrayView name) const
    {
        return index == uncached ? roleOf(name) : _names[index].role;
    }
    [[nodiscard]] const QString &text(int index) const { return _names[index].text; }
    // The index of the name at this place in the order of the property map's keys.
    [[nodiscard]] int inKeyOrder(int place) const { return _inKeyOrder[place]; }

    QString value(int index, QByteArrayView utf8)
    {
        if (utf8.isEmpty()) {
            return {};
        }
        if (index == uncached) {
            return XmlPullReader::toString(utf8);
        }
        auto &name = _names[index];
        if (name.hasValue && sameBytes(name.valueUtf8, utf8)) {
            return name.value;
        }
        if (utf8.size() > maxReusedValue) {
            name.hasValue = false;
            return XmlPullReader::toString(utf8);
        }
        // A new value goes into the string of the value before the last one when nothing holds that any more
        // (the entry maps moved on): no new string for each entry. The last value stays as it is, as the map
        // of the entry before may still hold it.
        if (!decodeInto(&name.spare, utf8)) {
            name.spare = XmlPullReader::toString(utf8);
        }
        std::swap(name.value, name.spare);
        name.hasValue = utf8.size() <= maxComparedValue;
        if (name.hasValue) {
            name.valueUtf8.resize(0);
            name.valueUtf8.append(utf8);
        }
        return name.value;
    }

private:
    static constexpr int maxNames = 64;
    static constexpr qsizetype maxComparedValue = 64;
    static constexpr qsizetype maxReusedValue = 1024;

    struct Name
    {
        QByteArray utf8;
        QString text;
        PropertyRole role = PropertyRole::Other;
        // whether value is the text of valueUtf8
        bool hasValue = false;
        QByteArray valueUtf8;
        QString value;
        QString spare;
    };

    // Decodes into a string that only this holds and that has room: no allocation, and no copy made first by
    // detaching a shared string.
    bool decodeInto(QString *target, QByteArrayView utf8)
    {
        // no more UTF-16 code units than UTF-8 bytes
        if (target->isNull() || !target->isDetached() || target->capacity() < utf8.size()) {
            return false;
        }
        target->resize(utf8.size());
        auto *out = reinterpret_cast<char16_t *>(target->data());
        // values are mostly ASCII, which is widened here; anything else goes through the decoder
        if (isAscii(utf8)) {
            std::transform(utf8.cbegin(), utf8.cend(), out, [](char c) { return static_cast<char16_t>(c); });
        } else {
            const auto *end = _decoder.appendToBuffer(target->data(), utf8);
            target->resize(end - target->constData());
        }
        return true;
    }

    void rank()
    {
        _inKeyOrder.resize(_names.size());
        for (size_t i = 0; i < _inKeyOrder.size(); ++i) {
            _inKeyOrder[i] = static_cast<int>(i);
        }
        std::sort(
            _inKeyOrder.begin(), _inKeyOrder.end(), [this](int a, int b) { return _names[a].text < _names[b].text; });
    }

    std::vector<Name> _names;
    std::vector<int> _inKeyOrder;
    int _last = -1;
    // as XmlPullReader::toString: a leading U+FEFF is kept
    QStringDecoder _decoder { QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom };
};

// The properties of one propstat as they are read; a later property of the same local name replaces an earlier
// one. Made into the property map only for the block that is reported.
class PropertyList
{
public:
    void set(int name, QByteArrayView nameUtf8, QString value)
    {
        if (name == PropertyNames::uncached) {
            _hasUncached = true;
            _items.push_back({ name, XmlPullReader::toString(nameUtf8), std::move(value) });
            return;
        }
        if (static_cast<size_t>(name) >= _slotOf.size()) {
            _slotOf.resize(name + 1, -1);
        }
        auto &slot = _slotOf[name];
        if (slot >= 0) {
            _items[slot].value = std::move(value);
            return;
        }
        slot = static_cast<int>(_items.size());
        _items.push_back({ name, QString(), std::move(value) });
    }

    void clear()
    {
        for (const auto &item : _items) {
            if (item.name != PropertyNames::uncached) {
                _slotOf[item.name] = -1;
            }
        }
        _items.clear();
        _hasUncached = false;
    }

    void swap(PropertyList &other) noexcept
    {
        _items.swap(other._items);
        _slotOf.swap(other._slotOf);
        std::swap(_hasUncached, other._hasUncached);
    }

    // Makes map the property map of these properties, moving the values there: the list is cleared next. A
    // listing gives most entries the same property names, so the map of the entry before is reused where it has
    // the same keys: only its values change and no node is made. A map that a receiver kept a copy of is detached
    // from that copy first.
    void moveToMap(QMap<QString, QString> *map, const PropertyNames &names)
    {
        if (_hasUncached) {
            map->clear();
            for (auto &item : _items) {
                map->insert(item.name == PropertyNames::uncached ? item.uncachedName : names.text(item.name),
                    std::move(item.value));
            }
            return;
        }
        const auto holds = [this](int name) { return name < static_cast<int>(_slotOf.size()) && _slotOf[name] >= 0; };
        if (map->size() == static_cast<qsizetype>(_items.size())) {
            // the keys are the names' own strings, so the same key is the same string data
            bool sameKeys = true;
            auto key = map->cbegin();
            for (int place = 0; place < names.count() && sameKeys; ++place) {
                const auto name = names.inKeyOrder(place);
                if (holds(name)) {
                    sameKeys = key.key().constData() == names.text(name).constData();
                    ++key;
                }
            }
            if (sameKeys) {
                auto entry = map->begin();
                for (int place = 0; place < names.count(); ++place) {
                    const auto name = names.inKeyOrder(place);
                    if (holds(name)) {
                        entry.value() = std::move(_items[_slotOf[name]].value);
                        ++entry;
                    }
                }
                return;
            }
        }
        // in key order, each key is added at the end of the map: no search
        map->clear();
        for (int place = 0; place < names.count(); ++place) {
            const auto name = names.inKeyOrder(place);
            if (holds(name)) {
                map->insert(map->cend(), names.text(name), std::move(_items[_slotOf[name]].value));
            }
        }
    }

private:
    struct Item
    {
        int name;
        QString uncachedName;
        QString value;
    };
    std::vector<Item> _items;
    // by name: the place of its property in _items, or -1
    std::vector<int> _slotOf;
    bool _hasUncached = false;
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

} // namespace

LsColXMLParser::LsColXMLParser() = default;

QString LsColXMLParser::entryName(const QString &decodedPath)
{
    return withoutTrailingSlash(normalizePath(decodedPath).value_or(decodedPath));
}

namespace {

QString percentDecoded(QStringView encoded, bool *notUtf8 = nullptr)
{
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder(QByteArray::fromPercentEncoding(encoded.toUtf8()));
    if (notUtf8) {
        *notUtf8 = decoder.hasError();
    }
    return decoded;
}

// The path of a child of the listed folder whose name, as the server wrote it, is "." or ".." (also escaped) or
// holds an escaped "/": the folder's path, "/" and the decoded name. Nothing for any other href. Such a name names
// no one entry of the folder; it is no reason to doubt the rest of the listing.
std::optional<QString> oddChildPath(const QString &encodedPath, const QString &folderPath, const QString &prefix)
{
    QStringView encoded(encodedPath);
    if (encoded.endsWith(QLatin1Char('/'))) {
        encoded.chop(1);
    }
    const auto slash = encoded.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return std::nullopt;
    }
    const auto encodedName = encoded.sliced(slash + 1);
    if (encodedName != QLatin1String(".") && encodedName != QLatin1String("..")
        && !encodedName.contains(QLatin1Char('%'))) {
        return std::nullopt;
    }
    const auto name = percentDecoded(encodedName);
    if (name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))) {
        return std::nullopt;
    }
    const auto parent = percentDecoded(encoded.first(slash));
    // a NUL fails the listing, as in any other href
    if (name.contains(QChar(u'\0')) || parent.contains(QChar(u'\0'))
        || LsColXMLParser::entryName(parent) != folderPath) {
        return std::nullopt;
    }
    return prefix + name;
}

// The decoded, normalised path of an href when it names the listed folder itself or one of its children;
// else nothing, after a warning. folderPath is the listed folder's entry name. A child that cannot be named here
// sets *invalidName: one whose escapes decode to bytes that are no UTF-8 (its path then holds U+FFFD for them), or
// one whose name holds a line break. A child whose name is no name of one entry (see oddChildPath) sets
// *oddName; "." names the folder itself while the folder was not listed yet.
std::optional<QString> hrefPath(const QString &hrefText, const QString &folderPath, const QString &prefix,
    const QString &expectedPath, const QUrl &serverUrl, bool folderListed, bool *invalidName, bool *oddName)
{
    *invalidName = false;
    *oddName = false;
    bool notUtf8 = false;
    auto encodedPath = hrefText;
    if (hrefText.startsWith(QLatin1String("//"))) {
        qCWarning(lcLsColJob) << "Invalid href" << hrefText << "names another server";
        return std::nullopt;
    }
    if (startsWithScheme(hrefText)) {
        // WebDAV allows absolute hrefs; they must name the server that was asked.
        const QUrl url(hrefText);
        if (!url.isValid() || url.hasQuery() || url.hasFragment() || !UrlOrigin::isSame(url, serverUrl)) {
            qCWarning(lcLsColJob) << "Invalid href" << hrefText << "names another server than"
                                  << serverUrl.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath);
            return std::nullopt;
        }
        encodedPath = url.path(QUrl::FullyEncoded);
    }
    if (auto odd = oddChildPath(encodedPath, folderPath, prefix)) {
        const bool folderItself = !folderListed && odd->endsWith(QLatin1String("/."));
        if (!folderItself) {
            qCWarning(lcLsColJob) << "The name of" << hrefText << "names no one entry: it is left out of the listing";
            *oddName = true;
            return odd;
        }
    }
    // without an escape the text is its own decoding
    QString decoded = encodedPath;
    if (encodedPath.contains(QLatin1Char('%'))) {
        decoded = percentDecoded(encodedPath, &notUtf8);
    }
    // No name on any file system holds a NUL: a listing that claims one is no listing.
    if (decoded.contains(QChar(u'\0'))) {
        qCWarning(lcLsColJob) << "Invalid href" << decoded << "holds a control character";
        return std::nullopt;
    }
    const auto path = normalizePath(decoded);
    QStringView trimmed = path ? QStringView(*path) : QStringView();
    if (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    if (!path || !path->startsWith(QLatin1Char('/')) || (trimmed != folderPath && !path->startsWith(prefix))) {
        qCWarning(lcLsColJob) << "Invalid href" << path.value_or(decoded) << "expected starting with" << expectedPath;
        return std::nullopt;
    }
    // a depth-1 listing holds the folder and its children, nothing below them (also not through "%2F")
    if (trimmed.indexOf(QLatin1Char('/'), prefix.size()) >= 0) {
        qCWarning(lcLsColJob) << "Invalid href" << *path << "lies below the children of" << expectedPath;
        return std::nullopt;
    }
    if (trimmed == folderPath) {
        // the folder's own name is UTF-8: bytes that are not cannot name it
        if (notUtf8) {
            qCWarning(lcLsColJob) << "Invalid href" << hrefText << "names the listed folder" << expectedPath
                                  << "with bytes that are no UTF-8";
            return std::nullopt;
        }
        return path;
    }
    // Such a name costs its own entry, not the listing: anybody who may name a file in a shared folder could
    // otherwise stop every listing of it.
    *invalidName = notUtf8 || Utility::holdsLineBreak(trimmed.sliced(prefix.size()));
    return path;
}

} // namespace

namespace {

// The hrefs of one listing. The common one, the listed folder's path and one plain ASCII name below it, is
// taken as it is: it needs no decoding and no normalising, and the path it makes passes every check of hrefPath.
// Any other href goes through hrefPath.
class PlainHrefs
{
public:
    PlainHrefs(const QString &folderPath, const QString &childPrefix)
        : _folderPath(folderPath)
        , _childPrefix(childPrefix)
        , _folderPathUtf8(folderPath.toUtf8())
        , _childPrefixUtf8(childPrefix.toUtf8())
        // a prefix that hrefPath would change or refuse leaves every href to it
        , _enabled(childPrefix.startsWith(QLatin1Char('/')) && !needsNormalizing(childPrefix)
              && !childPrefix.contains(QLatin1Char('%')) && !Utility::holdsLineBreak(childPrefix))
    {
    }

    // The path of a plain href, or nothing for hrefPath to judge.
    [[nodiscard]] std::optional<QString> path(QByteArrayView href) const
    {
        if (!_enabled) {
            return std::nullopt;
        }
        if (!href.startsWith(_childPrefixUtf8)) {
            if (!_folderPath.isEmpty() && sameBytes(href, _folderPathUtf8)) {
                return _folderPath;
            }
            return std::nullopt;
        }
        const auto rest = href.sliced(_childPrefixUtf8.size());
        if (rest.isEmpty()) {
            return _childPrefix;
        }
        const auto name = rest.endsWith('/') ? rest.chopped(1) : rest;
        if (name.isEmpty() || sameBytes(name, ".") || sameBytes(name, "..")) {
            return std::nullopt;
        }
        for (const char c : name) {
            // printable ASCII without an escape or a further segment
            if (c < 0x20 || c > 0x7e || c == '/' || c == '%') {
                return std::nullopt;
            }
        }
        QString result(_childPrefix.size() + rest.size(), Qt::Uninitialized);
        auto *out = std::copy(_childPrefix.cbegin(), _childPrefix.cend(), result.begin());
        std::transform(rest.cbegin(), rest.cend(), out, [](char c) { return QChar(static_cast<char16_t>(c)); });
        return result;
    }

private:
    QString _folderPath;
    QString _childPrefix;
    QByteArray _folderPathUtf8;
    QByteArray _childPrefixUtf8;
    bool _enabled;
};

} // namespace

qint64 LsColXMLParser::maxListingEntries = LsColXMLParser::defaultMaxListingEntries;

// Everything of one listing that lasts from entry to entry.
struct LsColXMLParser::State
{
    State(QHash<QString, ExtraFolderInfo> *filesSize, const QString &expectedPath, const QUrl &serverUrl,
        std::unique_ptr<XmlPullReader> reader)
        : filesSize(filesSize)
        , expectedPath(expectedPath)
        , serverUrl(serverUrl)
        , folderPath(entryName(expectedPath))
        , childPrefix(folderPath + QLatin1Char('/'))
        , plainHrefs(folderPath, childPrefix)
        , reader(std::move(reader))
    {
        this->reader->addExtraNamespaceDeclaration("d", davNamespace);
    }

    // Room for the entries of a listing of about this many bytes, which spend a kilobyte or more each: a table
    // that grows entry by entry spends more on growing than on its entries.
    void reserveFor(qsizetype bytes)
    {
        if (bytes < 1024) {
            return;
        }
        const auto entries = std::min<qsizetype>(bytes / 1024, 1 << 20);
        if (filesSize) {
            filesSize->reserve(filesSize->size() + entries);
        }
        children.reserve(entries);
    }

    ExtraFolderInfo &folderInfo()
    {
        if (!currentInfo) {
            currentInfo = &(*filesSize)[currentHref];
        }
        return *currentInfo;
    }

    QHash<QString, ExtraFolderInfo> *filesSize;
    QString expectedPath;
    QUrl serverUrl;
    QString folderPath;
    QString childPrefix;
    PlainHrefs plainHrefs;
    std::unique_ptr<XmlPullReader> reader;
    QStringList folders;
    QString currentHref;
    // the entry of currentHref in filesSize once made: nothing else is added to the table meanwhile
    ExtraFolderInfo *currentInfo = nullptr;
    PropertyList currentTmpProperties;
    PropertyList currentHttp200Properties;
    QMap<QString, QString> entryProperties;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    bool insideResponse = false;
    bool responseHasHref = false;
    bool responseHasPropstat = false;
    bool folderListed = false;
    // the current entry is reported as an invalid name only
    bool currentHrefInvalid = false;
    // the current entry is reported as a name of no one entry only
    bool currentHrefOdd = false;
    // Every child named so far, without a folder's trailing slash, by two hashes of its path: a folder of many
    // thousand entries holds no second copy of every path. A false match (two paths whose two 64-bit hashes both
    // agree) would only refuse the listing as naming an entry twice; seeded anew for each listing, it would not
    // come back with the next one.
    struct ChildKey
    {
        size_t first = 0;
        size_t second = 0;
        bool operator==(const ChildKey &other) const { return first == other.first && second == other.second; }
    };
    friend size_t qHash(const ChildKey &key, size_t seed) noexcept { return key.first ^ seed; }
    QSet<ChildKey> children;
    const size_t childSeeds[2]
        = { size_t(QRandomGenerator::global()->generate64()), size_t(QRandomGenerator::global()->generate64()) };
    PropertyNames propertyNames;
    std::string contentsBuffer;
    QByteArray textBuffer;
    // where the last entry, or the last part of the reply between entries, ended
    qint64 lastBoundary = 0;
    qint64 entries = 0;
};

LsColXMLParser::~LsColXMLParser() = default;

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *filesSize,
    const QString &expectedPath, const QUrl &serverUrl)
{
    // Read in place: names and texts are views into the reply until a property keeps one.
    _failure = Failure::None;
    _state = std::make_unique<State>(filesSize, expectedPath, serverUrl, std::make_unique<XmlPullReader>(xml));
    _state->reserveFor(xml.size());
    const auto progress = readOn();
    _state.reset();
    return progress == Progress::Done;
}

void LsColXMLParser::start(
    QHash<QString, ExtraFolderInfo> *filesSize, const QString &expectedPath, const QUrl &serverUrl)
{
    _failure = Failure::None;
    _state = std::make_unique<State>(filesSize, expectedPath, serverUrl, std::make_unique<XmlPullReader>());
}

bool LsColXMLParser::addData(QByteArrayView piece)
{
    if (!_state || _failure != Failure::None) {
        return false;
    }
    _state->reader->addData(piece);
    return readOn() != Progress::Failed;
}

bool LsColXMLParser::finish()
{
    if (!_state || _failure != Failure::None) {
        return false;
    }
    _state->reader->endOfData();
    const auto progress = readOn();
    _state.reset();
    return progress == Progress::Done;
}

qint64 LsColXMLParser::entriesReported() const
{
    return _state ? _state->entries : 0;
}

bool LsColXMLParser::fail(Failure failure)
{
    _failure = failure;
    return false;
}

QString LsColXMLParser::failureText(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return {};
    case Failure::NotXml:
        return tr("The server's listing of the folder could not be read: it is not a folder listing in XML.");
    case Failure::CutOff:
        return tr("The server's listing of the folder ended before it was complete.");
    case Failure::NotThisFolder:
        return tr("The server's listing of the folder names something else than the folder and its entries, or names "
                  "an entry twice.");
    case Failure::EntryTooLarge:
        return tr("The server's listing of the folder is too large to be read: one of its entries is more than %1.")
            .arg(Utility::octetsToString(maxEntrySize));
    case Failure::TooManyEntries:
        return tr("The folder holds too many entries on the server: more than %L1, the most that is read of one "
                  "folder.")
            .arg(maxListingEntries);
    case Failure::TooLargeForItsEntries:
        return tr("The server's listing of the folder is too large to be read: it takes more than %1 for each of "
                  "its entries, far more than a listing needs.")
            .arg(Utility::octetsToString(maxAverageEntrySize));
    }
    return {};
}

LsColXMLParser::Progress LsColXMLParser::readOn()
{
    auto &d = *_state;
    auto &reader = *d.reader;
    // A piece that reaches this far beyond an entry's bound holds the next entry whole, if that is within the
    // bound: one that the reader finds cut short is larger (the margin covers the few bytes the reader looks ahead
    // of a short token).
    constexpr qint64 window = maxEntrySize + 16;

    while (!reader.atEnd()) {
        if (!d.insideResponse && reader.depth() <= 1) {
            // between entries: what lies between two such places is bounded as an entry is, and the listing so far
            // by its entries
            if (!withinEntryBound() || !withinListingBound()) {
                return Progress::Failed;
            }
            d.lastBoundary = reader.offset();
            if (!reader.atEndOfData() && reader.bytesAhead() < window) {
                return Progress::NeedsMore;
            }
        }
        const auto type = reader.readNext();
        if (type == XmlPullReader::Incomplete) {
            qCWarning(lcLsColJob) << "A part of the listing of" << d.expectedPath << "is larger than" << maxEntrySize
                                  << "bytes";
            fail(Failure::EntryTooLarge);
            return Progress::Failed;
        }
        const bool read = type == XmlPullReader::StartElement ? readStartElement()
            : type == XmlPullReader::EndElement                ? readEndElement()
                                                               : true;
        if (!read) {
            return Progress::Failed;
        }
    }
    return finishDocument() ? Progress::Done : Progress::Failed;
}

bool LsColXMLParser::withinEntryBound()
{
    auto &d = *_state;
    if (d.reader->offset() - d.lastBoundary <= maxEntrySize) {
        return true;
    }
    qCWarning(lcLsColJob) << "A part of the listing of" << d.expectedPath << "is larger than" << maxEntrySize
                          << "bytes";
    return fail(Failure::EntryTooLarge);
}

bool LsColXMLParser::withinListingBound()
{
    auto &d = *_state;
    if (d.reader->offset() <= listingAllowance + d.entries * maxAverageEntrySize) {
        return true;
    }
    qCWarning(lcLsColJob) << "The listing of" << d.expectedPath << "takes more than" << d.reader->offset()
                          << "bytes for" << d.entries << "entries";
    return fail(Failure::TooLargeForItsEntries);
}

bool LsColXMLParser::readStartElement()
{
    auto &d = *_state;
    auto &reader = *d.reader;
    const auto name = reader.name();
    if (d.insidePropstat && d.insideProp) {
        readProperty(name);
        return true;
    }
    if (!sameBytes(reader.namespaceUri(), davNamespace)) {
        return true;
    }
    if (sameBytes(name, "href")) {
        return readHref();
    }
    if (sameBytes(name, "response")) {
        return startResponse();
    }
    if (sameBytes(name, "propstat")) {
        return startPropstat();
    }
    if (sameBytes(name, "status") && d.insidePropstat) {
        d.currentPropsHaveHttp200 = reader.readElementTextView(&d.textBuffer).startsWith("HTTP/1.1 200");
    } else if (sameBytes(name, "prop")) {
        d.insideProp = true;
    } else if (sameBytes(name, "multistatus")) {
        d.insideMultiStatus = true;
    }
    return true;
}

bool LsColXMLParser::readEndElement()
{
    auto &d = *_state;
    auto &reader = *d.reader;
    if (!sameBytes(reader.namespaceUri(), davNamespace)) {
        return true;
    }
    const auto name = reader.name();
    if (sameBytes(name, "response")) {
        return endResponse();
    }
    if (sameBytes(name, "propstat")) {
        endPropstat();
    } else if (sameBytes(name, "prop")) {
        d.insideProp = false;
    }
    return true;
}

void LsColXMLParser::readProperty(QByteArrayView name)
{
    auto &d = *_state;
    auto &reader = *d.reader;
    const auto nameIndex = d.propertyNames.indexOf(name);
    const auto contents = readContents(reader, &d.contentsBuffer, &d.textBuffer);
    if (reader.tokenType() == XmlPullReader::Incomplete || reader.hasError()) {
        return; // the entry is too large, or the reply no listing, as the loop says
    }
    const auto role = d.propertyNames.role(nameIndex, name);
    if (d.currentHrefInvalid || d.currentHrefOdd) {
        // an entry left out of the listing: no folder to walk, nothing in the table of folder infos
    } else if (role == PropertyRole::ResourceType && contents.contains("collection")) {
        d.folders.append(d.currentHref);
    } else if (role == PropertyRole::Size) {
        // the bytes read as the text would: a number is ASCII digits, spaces ASCII spaces
        const auto size = toLongLong(contents);
        if (size && d.filesSize) {
            d.folderInfo().size = *size;
        }
    } else if (role == PropertyRole::FileId) {
        if (d.filesSize) {
            d.folderInfo().fileId = contents.toByteArray();
        }
    }
    d.currentTmpProperties.set(nameIndex, name, d.propertyNames.value(nameIndex, contents));
}

bool LsColXMLParser::readHref()
{
    auto &d = *_state;
    auto &reader = *d.reader;
    const auto hrefText = reader.readElementTextView(&d.textBuffer);
    if (reader.tokenType() == XmlPullReader::Incomplete || reader.hasError()) {
        return true; // as the loop says
    }
    if (!d.insideResponse) {
        return true; // names no listed entry
    }
    if (d.responseHasHref || d.responseHasPropstat) {
        qCWarning(lcLsColJob) << "Misplaced href" << XmlPullReader::toString(hrefText)
                              << "in a response: it must come once, before the properties";
        return fail(Failure::NotThisFolder);
    }
    bool invalidName = false;
    bool oddName = false;
    auto path = d.plainHrefs.path(hrefText);
    if (!path) {
        path = hrefPath(XmlPullReader::toString(hrefText), d.folderPath, d.childPrefix, d.expectedPath, d.serverUrl,
            d.folderListed, &invalidName, &oddName);
    }
    if (!path) {
        return fail(Failure::NotThisFolder);
    }
    const auto entry = QStringView(*path).chopped(path->endsWith(QLatin1Char('/')) ? 1 : 0);
    if (oddName) {
        // reported on its own, as no entry: nothing else of the listing can take its place
    } else if (invalidName) {
        // Such a name cannot be stored or compared here; two that are no UTF-8 may even read the same.
        qCWarning(lcLsColJob) << "The name of" << *path
                              << "is not UTF-8 or holds a line break: it is left out of the listing";
    } else if (entry == d.folderPath) {
        if (d.folderListed) {
            qCWarning(lcLsColJob) << "The listed folder" << *path << "appears again";
            return fail(Failure::NotThisFolder);
        }
        d.folderListed = true;
    } else {
        const auto known = d.children.size();
        d.children.insert({ qHash(entry, d.childSeeds[0]), qHash(entry, d.childSeeds[1]) });
        if (d.children.size() == known) {
            // which of the two entries holds is anybody's guess
            qCWarning(lcLsColJob) << "The entry" << *path << "is listed twice";
            return fail(Failure::NotThisFolder);
        }
    }
    d.currentHrefInvalid = invalidName;
    d.currentHrefOdd = oddName;
    d.currentHref = std::move(*path);
    d.currentInfo = nullptr;
    d.responseHasHref = true;
    return true;
}

bool LsColXMLParser::startResponse()
{
    auto &d = *_state;
    if (++d.entries > maxListingEntries) {
        qCWarning(lcLsColJob) << "The listing of" << d.expectedPath << "holds more than" << maxListingEntries
                              << "entries";
        return fail(Failure::TooManyEntries);
    }
    d.insideResponse = true;
    d.responseHasHref = false;
    d.responseHasPropstat = false;
    d.currentHrefInvalid = false;
    d.currentHrefOdd = false;
    d.currentHref.clear();
    d.currentInfo = nullptr;
    d.currentTmpProperties.clear();
    d.currentHttp200Properties.clear();
    return true;
}

bool LsColXMLParser::startPropstat()
{
    auto &d = *_state;
    if (d.insideResponse && !d.responseHasHref) {
        qCWarning(lcLsColJob) << "Properties before the href of a response";
        return fail(Failure::NotThisFolder);
    }
    d.responseHasPropstat = true;
    d.insidePropstat = true;
    return true;
}

void LsColXMLParser::endPropstat()
{
    auto &d = *_state;
    d.insidePropstat = false;
    if (d.currentPropsHaveHttp200) {
        d.currentHttp200Properties.swap(d.currentTmpProperties);
    }
    d.currentTmpProperties.clear();
    d.currentPropsHaveHttp200 = false;
}

bool LsColXMLParser::endResponse()
{
    auto &d = *_state;
    if (!d.responseHasHref) {
        qCWarning(lcLsColJob) << "A response without href";
        return fail(Failure::NotThisFolder);
    }
    if (!withinEntryBound()) {
        return false;
    }
    d.insideResponse = false;
    d.responseHasHref = false;
    // a name of no one entry is reported as it was read ("/" included)
    if (!d.currentHrefOdd && d.currentHref.endsWith(QLatin1Char('/'))) {
        d.currentHref.chop(1);
    }
    d.currentHttp200Properties.moveToMap(&d.entryProperties, d.propertyNames);
    if (d.currentHrefOdd) {
        Q_EMIT directoryListingOddName(d.currentHref, d.entryProperties);
    } else if (d.currentHrefInvalid) {
        Q_EMIT directoryListingInvalidName(d.currentHref, d.entryProperties);
    } else {
        Q_EMIT directoryListingIterated(d.currentHref, d.entryProperties);
    }
    d.currentHrefInvalid = false;
    d.currentHrefOdd = false;
    d.currentHref.clear();
    d.currentInfo = nullptr;
    d.currentHttp200Properties.clear();
    return true;
}

bool LsColXMLParser::finishDocument()
{
    auto &d = *_state;
    auto &reader = *d.reader;
    if (reader.hasError()) {
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << "in the listing of" << d.expectedPath;
        // a reply that ends inside the document is cut off; anything else is no XML
        return fail(reader.endedInside() ? Failure::CutOff : Failure::NotXml);
    }
    if (!d.insideMultiStatus) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << d.expectedPath;
        return fail(Failure::NotXml);
    }
    // The names were kept to find an entry listed twice; with the document read, they go before the listing is
    // taken on, which holds its own.
    d.children = {};
    Q_EMIT directoryListingSubfolders(d.folders);
    Q_EMIT finishedWithoutError();
    return true;
}

} // namespace Quarn
