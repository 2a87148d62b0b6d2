/*
 * Turns an XML document into a sequence of tokens, with names and text given as views into its
 * bytes where possible. readNext() moves _pos forward; start tags push onto _open, end tags pop
 * from it, and _bindings holds the namespace declarations in scope. Bytes are validated as UTF-8
 * before they are tokenised, so the scanners can work byte by byte. A document may be given whole
 * or fed through addData() and endOfData(); a token that is cut off then answers Incomplete and is
 * read again from its start. Invalid and EndDocument are final.
 */
#include "xmlpullreader.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QtEndian>

#include <array>
#include <cstring>

namespace Quarn {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Ends a name: markup and white space. Everything else (letters of any script, digits, '-', '.', '_', ':')
// belongs to it; the names of a listing are compared, never judged. A colon is marked apart: it splits a
// qualified name.
enum NameCharacter : unsigned char {
    InName,
    EndsName,
    Colon,
};

// Filled at compile time. Bytes not listed stay 0, which is InName; that includes 0x80 and above,
// so letters of several bytes pass without being decoded.
constexpr std::array<unsigned char, 256> nameCharacters = [] {
    std::array<unsigned char, 256> table {};
    for (const unsigned char c : { ' ', '\n', '\t', '\r', '>', '/', '=', '<', '"', '\'', '?' }) {
        table[c] = EndsName;
    }
    table[static_cast<unsigned char>(':')] = Colon;
    return table;
}();

// Where char is signed, a byte such as 0xC3 is negative and would index before the table without
// the cast.
bool endsName(char c)
{
    return nameCharacters[static_cast<unsigned char>(c)] == EndsName;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("Quarn::XmlPullReader", text);
}

// Expects a code point that isXmlChar() accepts and writes one to four bytes. U+20AC takes the
// third branch: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void appendUtf8(char32_t code, QByteArray *out)
{
    if (code < 0x80) {
        out->append(char(code));
    } else if (code < 0x800) {
        out->append(char(0xC0 | (code >> 6)));
        out->append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->append(char(0xE0 | (code >> 12)));
        out->append(char(0x80 | ((code >> 6) & 0x3F)));
        out->append(char(0x80 | (code & 0x3F)));
    } else {
        out->append(char(0xF0 | (code >> 18)));
        out->append(char(0x80 | ((code >> 12) & 0x3F)));
        out->append(char(0x80 | ((code >> 6) & 0x3F)));
        out->append(char(0x80 | (code & 0x3F)));
    }
}

// A character XML 1.0 allows in a document.
bool isXmlChar(char32_t code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
        || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

const QByteArrayView xmlPrefix("xml");
const QByteArrayView xmlNamespace("http://www.w3.org/XML/1998/namespace");

} // namespace

// Reads the caller's bytes in place, so they must outlive the reader and the views it hands out.
XmlPullReader::XmlPullReader(QByteArrayView document)
    : _doc(document)
{
    _bindings.reserve(8);
    _open.reserve(16);
}

// Starts an empty document that is fed in pieces. It counts as validated because addData() and
// endOfData() check the bytes as they arrive, so readNext() needs no pass of its own.
XmlPullReader::XmlPullReader()
    : _final(false)
    , _validated(true)
{
    _bindings.reserve(8);
    _open.reserve(16);
}

// Copies the names that open elements and bindings still refer to, so that the buffer behind them
// can be changed. The current token's name and text are not kept: a caller must use or copy them
// before it adds data.
void XmlPullReader::keepNames()
{
    std::vector<QByteArray> kept;
    kept.reserve(2 * _bindings.size() + 3 * _open.size());
    const auto keep = [&kept](QByteArrayView &view) {
        if (!view.isEmpty()) {
            kept.push_back(view.toByteArray());
            // The view points at the array's heap data, which stays in place when the vector grows
            // or is swapped.
            view = kept.back();
        }
    };
    // A decodedUri owns its bytes already and needs no copy.
    for (auto &binding : _bindings) {
        keep(binding.prefix);
        keep(binding.uri);
    }
    for (auto &element : _open) {
        keep(element.qualifiedName);
        keep(element.localName);
        keep(element.namespaceUri);
    }
    // Swapped only after the loops, because the views copied there may point into the names kept
    // by an earlier call.
    _keptNames.swap(kept);
    _name = {};
    _namespaceUri = {};
    _rawText = {};
    // The lookup tables hold views into the old bytes as well and must be emptied.
    bindingsChanged();
}

// Does nothing for a document that is complete, failed or fully read. Otherwise the views of the
// last token become invalid, since the buffer is shifted and may be reallocated.
void XmlPullReader::addData(QByteArrayView piece)
{
    if (_final || _token == Invalid || _token == EndDocument) {
        return;
    }
    keepNames();
    // what was read goes; the rest moves to the front
    const auto checked = _doc.size() - _pos;
    _buffer.remove(0, _pos);
    _base += _pos;
    _pos = 0;
    _buffer.append(piece.data(), piece.size());
    // The buffer can be longer than the checked part: when a piece ends inside a character, its
    // first bytes wait here. If "é" (C3 A9) is split, C3 stays outside _doc until A9 has arrived
    // and validation, resumed at that position, accepts both.
    _doc = QByteArrayView(_buffer.constData(), checked);
    qsizetype validEnd = checked;
    if (!validateFrom(&validEnd)) {
        fail(_error);
        return;
    }
    _doc = QByteArrayView(_buffer.constData(), validEnd);
}

void XmlPullReader::endOfData()
{
    if (_final) {
        return;
    }
    // the names stay where they are: nothing is dropped or added
    _final = true;
    if (_token == Invalid || _token == EndDocument) {
        return;
    }
    // Only the bytes of a cut-off character can still be unchecked. Now that no piece follows,
    // validateFrom() reports them as invalid UTF-8.
    qsizetype validEnd = _doc.size();
    if (!validateFrom(&validEnd)) {
        fail(_error);
        return;
    }
    _doc = QByteArrayView(_buffer.constData(), validEnd);
}

// Puts the position back to the start of the unfinished token, so that the next readNext() reads
// it again as a whole. Whatever the attempt changed besides _pos must be undone by the caller.
XmlPullReader::TokenType XmlPullReader::incomplete(qsizetype from)
{
    _pos = from;
    return _token = Incomplete;
}

// Adds a binding outside any tag, for names whose prefix the document itself does not declare. The
// views are stored as they are, so their bytes must stay alive while the binding is in use.
void XmlPullReader::addExtraNamespaceDeclaration(QByteArrayView prefix, QByteArrayView namespaceUri)
{
    _bindings.push_back({ prefix, namespaceUri, {} });
    bindingsChanged();
}

// Records the error and makes it final: readNext() answers Invalid from here on. Helpers that only
// set _error rely on their caller to come through here.
XmlPullReader::TokenType XmlPullReader::fail(const QString &message)
{
    _error = message;
    _token = Invalid;
    return _token;
}

// One pass over the whole document before the first token: valid UTF-8, and only characters XML allows.
bool XmlPullReader::validateDocument()
{
    qsizetype validEnd = 0;
    return validateFrom(&validEnd);
}

// Checks from *validEnd onwards and moves it to the end of the last whole character. On failure
// *validEnd keeps its value and _error is set, but the token is left to the caller.
bool XmlPullReader::validateFrom(qsizetype *validEnd)
{
    // a document given whole is checked in place, one fed piece by piece in the buffer that holds it
    const bool fed = !_buffer.isNull();
    const auto *p = reinterpret_cast<const unsigned char *>(fed ? _buffer.constData() : _doc.data());
    const auto size = fed ? _buffer.size() : _doc.size();
    qsizetype i = *validEnd;
    while (i < size) {
        // the common case, sixteen ASCII characters at a time
        const auto plainAscii = [p](qsizetype at) {
            quint64 block;
            std::memcpy(&block, p + at, 8);
            // no byte of 0x80 or more, and none below 0x20 (a classic "has a byte less than n" test)
            return ((block | ((block - 0x2020202020202020ULL) & ~block)) & 0x8080808080808080ULL) == 0;
        };
        // Line feeds, tabs and carriage returns lie below 0x20, so a block with one of them is
        // read byte by byte until the rest is plain again. That is also how _docHasCarriageReturn
        // comes to be set.
        if (i + 16 <= size && plainAscii(i) && plainAscii(i + 8)) {
            i += 16;
            continue;
        }
        if (i + 8 <= size && plainAscii(i)) {
            i += 8;
            continue;
        }
        // The first byte gives the length. 0xC0 and 0xC1 could only start overlong forms and bytes
        // above 0xF4 only values past 0x10FFFF, so they are refused at once, as is a continuation
        // byte in first place.
        const unsigned char c = p[i];
        char32_t code = 0;
        int length = 1;
        if (c < 0x80) {
            code = c;
            _docHasCarriageReturn = _docHasCarriageReturn || c == '\r';
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            code = c & 0x1F;
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            length = 3;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            code = c & 0x07;
            length = 4;
        } else {
            _error = tr("The reply is not valid UTF-8.");
            return false;
        }
        if (i + length > size) {
            if (more()) {
                break; // the rest of the character comes with the next piece
            }
            _error = tr("The reply is not valid UTF-8.");
            return false;
        }
        for (int k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                _error = tr("The reply is not valid UTF-8.");
                return false;
            }
            // Each continuation byte adds six bits: C3 A9 starts with 0x03 and becomes (0x03 << 6)
            // | 0x29 = 0xE9.
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // overlong forms and surrogates
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || (code >= 0xD800 && code <= 0xDFFF)) {
            _error = tr("The reply is not valid UTF-8.");
            return false;
        }
        if (!isXmlChar(code)) {
            _error = tr("The reply holds a character that XML does not allow.");
            return false;
        }
        i += length;
    }
    *validEnd = i;
    return true;
}

// False means that the available bytes are used up, which is an error or a reason to wait; callers
// ask more() to tell which.
bool XmlPullReader::skipSpace()
{
    while (_pos < _doc.size() && isSpace(_doc[_pos])) {
        ++_pos;
    }
    return _pos < _doc.size();
}

// Returns the index of the byte that ends the name, or _doc.size() if none does. *firstColon is
// relative to from and -1 without a colon; for "d:href" it is 1. Both out parameters may be null.
qsizetype XmlPullReader::nameEnd(qsizetype from, qsizetype *firstColon, bool *moreColons) const
{
    const auto *data = reinterpret_cast<const unsigned char *>(_doc.data());
    const auto size = _doc.size();
    qsizetype colon = -1;
    bool more = false;
    auto i = from;
    while (i < size) {
        // Every byte that ends a name, and the colon, lies below 0x40; names are mostly letters. Eight bytes at
        // a time are skipped up to the first byte below 0x40.
        if (i + 8 <= size) {
            quint64 block;
            std::memcpy(&block, data + i, 8);
            // Puts the first character into the lowest byte, so that counting zero bits from below
            // finds the earliest position on any machine.
            block = qFromLittleEndian(block);
            // the high bit of each byte: set when the byte is at least 0x40
            const auto atLeast40
                = (((block & 0x7F7F7F7F7F7F7F7FULL) + 0x4040404040404040ULL) | block) & 0x8080808080808080ULL;
            if (atLeast40 == 0x8080808080808080ULL) {
                i += 8;
                continue;
            }
            // For a block starting with "ab>" the lowest clear mark is bit 23, and 23 / 8 = 2
            // skips the two letters. The byte found need not end the name: a digit, '-' or '.' is
            // below 0x40 too, so the table decides.
            i += qCountTrailingZeroBits(~atLeast40 & 0x8080808080808080ULL) / 8;
        }
        const auto kind = nameCharacters[data[i]];
        if (kind == EndsName) {
            break;
        }
        if (kind == Colon) {
            more = more || colon >= 0;
            colon = colon >= 0 ? colon : i - from;
        }
        ++i;
    }
    if (firstColon) {
        *firstColon = colon;
    }
    if (moreColons) {
        *moreColons = more;
    }
    return i;
}

// Finds the next '<', or the end of the available bytes, and tells whether an '&' comes before it.
// Text without one needs no decoding later.
qsizetype XmlPullReader::textEnd(qsizetype from, bool *hasReference) const
{
    const auto *data = _doc.data();
    const auto size = _doc.size();
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highBits = 0x8080808080808080ULL;
    // The high bit of each byte that equals c. A byte above a match may be marked as well (a borrow), never one
    // below it, so the lowest mark is exact.
    const auto matches = [](quint64 block, char c) {
        // The XOR turns a matching byte into 0, and subtracting 1 then sets its high bit. The ~x
        // term leaves out bytes whose high bit was set beforehand.
        const auto x = block ^ (ones * static_cast<unsigned char>(c));
        return (x - ones) & ~x & highBits;
    };
    // the texts of a listing are short: eight bytes at a time, looking for both characters in one pass
    auto i = from;
    bool reference = false;
    for (; i + 8 <= size; i += 8) {
        quint64 block;
        std::memcpy(&block, data + i, 8);
        block = qFromLittleEndian(block);
        const auto markup = matches(block, '<');
        const auto ampersands = matches(block, '&');
        if (markup == 0) {
            reference = reference || ampersands != 0;
            continue;
        }
        // In "ab&lt;<" the markup's mark is bit 55, so the text ends at 55 / 8 = 6. The mask keeps
        // bits 0 to 54, which include the ampersand's mark at bit 23. A falsely marked ampersand
        // needs a real one below it, so the answer stays right.
        const auto bit = qCountTrailingZeroBits(markup);
        // the ampersands below the markup
        reference = reference || (ampersands & ((quint64(1) << bit) - 1)) != 0;
        *hasReference = reference;
        return i + bit / 8;
    }
    for (; i < size && data[i] != '<'; ++i) {
        reference = reference || data[i] == '&';
    }
    *hasReference = reference;
    return i;
}

// Moves past the terminator when it is found and leaves _pos alone otherwise, so the caller can
// still wait for more data.
bool XmlPullReader::skipTo(QByteArrayView terminator)
{
    const auto at = _doc.indexOf(terminator, _pos);
    if (at < 0) {
        return false;
    }
    _pos = at + terminator.size();
    return true;
}

// Replaces references and normalises line ends. With a null out it only checks, which readNext()
// uses to report a bad reference before the text is asked for. On failure out may already hold
// part of the result.
bool XmlPullReader::appendDecoded(QByteArrayView raw, QByteArray *out, QString *error, bool attributeValue)
{
    const auto append = [out](auto text) {
        if (out) {
            out->append(text);
        }
    };
    qsizetype i = 0;
    while (i < raw.size()) {
        // the plain run up to the next character that changes
        auto runEnd = i;
        while (runEnd < raw.size() && raw[runEnd] != '&' && raw[runEnd] != '\r'
            && !(attributeValue && (raw[runEnd] == '\n' || raw[runEnd] == '\t'))) {
            ++runEnd;
        }
        if (runEnd > i) {
            append(raw.sliced(i, runEnd - i));
            i = runEnd;
            continue;
        }
        const char c = raw[i];
        if (c == '\r') {
            // "\r\n" and a lone "\r" are both one line end; in an attribute value every line end is a space
            append(attributeValue ? ' ' : '\n');
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c != '&') {
            // a line feed or tab of an attribute value
            append(' ');
            ++i;
            continue;
        }
        const auto end = raw.indexOf(';', i);
        if (end < 0) {
            *error = tr("An unterminated character reference.");
            return false;
        }
        const auto entity = raw.sliced(i + 1, end - i - 1);
        if (entity == "lt") {
            append('<');
        } else if (entity == "gt") {
            append('>');
        } else if (entity == "amp") {
            append('&');
        } else if (entity == "quot") {
            append('"');
        } else if (entity == "apos") {
            append('\'');
        } else if (entity.startsWith('#') && entity.size() > 1) {
            const bool hex = entity[1] == 'x';
            const auto digits = entity.sliced(hex ? 2 : 1);
            // Eight digits fit into 32 bits, both as hexadecimal and as decimal, so the sum below
            // cannot wrap round for valid digits.
            bool ok = !digits.isEmpty() && digits.size() <= 8;
            char32_t code = 0;
            for (qsizetype k = 0; ok && k < digits.size(); ++k) {
                const char d = digits[k];
                int value = -1;
                if (d >= '0' && d <= '9') {
                    value = d - '0';
                } else if (hex && d >= 'a' && d <= 'f') {
                    value = d - 'a' + 10;
                } else if (hex && d >= 'A' && d <= 'F') {
                    value = d - 'A' + 10;
                }
                ok = value >= 0;
                // "&#x20AC;" runs through 2, 0x20, 0x20A and 0x20AC. After a bad digit the value
                // is meaningless, but ok is false by then and the code is not used.
                code = code * (hex ? 16 : 10) + char32_t(value);
            }
            if (!ok || !isXmlChar(code) || (code >= 0xD800 && code <= 0xDFFF)) {
                *error = tr("An invalid character reference.");
                return false;
            }
            // A character written as a reference is kept as it is: "&#10;" in an attribute value
            // stays a line feed, while a literal one becomes a space.
            if (out) {
                appendUtf8(code, out);
            }
        } else {
            *error = tr("An undeclared entity.");
            return false;
        }
        i = end + 1;
    }
    return true;
}

// QString::fromUtf8() drops a leading byte order mark. Inside a document those bytes are a
// character of the text, so this decoder is told to keep them.
QString XmlPullReader::toString(QByteArrayView utf8)
{
    if (!utf8.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(utf8);
    }
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(utf8);
}

// If decoding used the local buffer, that buffer is returned and the text is not copied a second
// time.
QByteArray XmlPullReader::text() const
{
    QByteArray buffer;
    const auto view = textView(&buffer);
    if (!buffer.isNull() && view.data() == buffer.constData()) {
        return buffer;
    }
    return view.toByteArray();
}

// The result points either into the document or into *buffer, so it is valid only while both stay
// unchanged. For a token other than Characters it is empty and the buffer is not touched.
QByteArrayView XmlPullReader::textView(QByteArray *buffer) const
{
    if (_token != Characters) {
        return {};
    }
    // The flag covers all bytes validated so far and spares the search in documents without
    // carriage returns.
    const bool lineEnds = _docHasCarriageReturn && _rawText.contains('\r');
    if (!lineEnds && !_textHasReference) {
        return _rawText;
    }
    buffer->resize(0); // keeps its capacity for the next text
    buffer->reserve(_rawText.size());
    if (_textIsCData) {
        // In a CDATA section only line ends change; "&amp;" there is five plain characters and
        // must not be decoded.
        for (qsizetype i = 0; i < _rawText.size(); ++i) {
            if (_rawText[i] == '\r') {
                buffer->append('\n');
                if (i + 1 < _rawText.size() && _rawText[i + 1] == '\n') {
                    ++i;
                }
            } else {
                buffer->append(_rawText[i]);
            }
        }
        return *buffer;
    }
    // the references were checked when the token was read
    QString ignored;
    appendDecoded(_rawText, buffer, &ignored);
    return *buffer;
}

// Splits a name at its first colon and finds the namespace of its prefix: "d:href" with colon 1
// gives "d" and "href". A name without a colon looks up the empty prefix, which stands for the
// default namespace. Names such as ":a", "a:" and "a:b:c" are refused.
bool XmlPullReader::resolve(
    QByteArrayView qualifiedName, qsizetype colon, bool moreColons, QByteArrayView *local, QByteArrayView *uri)
{
    QByteArrayView prefix;
    if (colon >= 0) {
        prefix = qualifiedName.first(colon);
        *local = qualifiedName.sliced(colon + 1);
        if (prefix.isEmpty() || local->isEmpty() || moreColons) {
            _error = tr("The name %1 is not a valid qualified name.").arg(QString::fromUtf8(qualifiedName));
            return false;
        }
    } else {
        *local = qualifiedName;
    }
    // the prefixes resolved since the bindings last changed: a listing uses a few, declared once
    for (int i = 0; i < _resolvedCount; ++i) {
        if (sameBytes(_resolved[i].prefix, prefix)) {
            *uri = _resolved[i].uri;
            return true;
        }
    }
    if (!lookUp(prefix, uri)) {
        return false;
    }
    // Once the table is full, further prefixes are simply looked up in the bindings each time.
    if (_resolvedCount < static_cast<int>(_resolved.size())) {
        _resolved[_resolvedCount++] = { prefix, *uri };
    }
    return true;
}

// Must follow every change to _bindings: the same prefix or qualified name may now mean another
// namespace, and the tables below would answer with the old one.
void XmlPullReader::bindingsChanged()
{
    _resolvedCount = 0;
    _known.clear();
    _lastKnown = -1;
}

// Returns the index of the name in _known, adding it if needed, or -1 when the table is full. The
// qualified name alone is enough as a key because the table is emptied whenever a binding changes.
int XmlPullReader::remember(QByteArrayView qualifiedName, QByteArrayView localName, QByteArrayView namespaceUri)
{
    for (size_t i = 0; i < _known.size(); ++i) {
        if (sameBytes(_known[i].qualifiedName, qualifiedName)) {
            return static_cast<int>(i);
        }
    }
    // a hostile document with ever new names is read without the shortcut
    constexpr size_t maxKnownNames = 64;
    if (_known.size() >= maxKnownNames) {
        return -1;
    }
    _known.push_back({ qualifiedName, localName, namespaceUri, { -1, -1 } });
    return static_cast<int>(_known.size() - 1);
}

bool XmlPullReader::lookUp(QByteArrayView prefix, QByteArrayView *uri)
{
    // The prefix "xml" is bound without a declaration, and readAttribute() refuses to declare it.
    if (sameBytes(prefix, xmlPrefix)) {
        *uri = xmlNamespace;
        return true;
    }
    // Searched from the newest, so that an inner element's declaration hides an outer one of the
    // same prefix.
    for (auto it = _bindings.rbegin(); it != _bindings.rend(); ++it) {
        if (sameBytes(it->prefix, prefix)) {
            *uri = it->decodedUri.isNull() ? it->uri : QByteArrayView(it->decodedUri);
            if (!prefix.isEmpty() && uri->isEmpty()) {
                break; // a prefix cannot be undeclared
            }
            return true;
        }
    }
    // An unprefixed name without a default namespace is legal and belongs to none; an undeclared
    // prefix is an error.
    if (prefix.isEmpty()) {
        *uri = {};
        return true;
    }
    _error = tr("Namespace prefix %1 is not declared.").arg(QString::fromUtf8(prefix));
    return false;
}

// "<?xml ...?>": only UTF-8 (or its ASCII subset) is read.
bool XmlPullReader::readXmlDeclaration(qsizetype end)
{
    const auto declaration = _doc.sliced(_pos, end - _pos);
    // Without an encoding the document is taken as UTF-8, which validation has confirmed.
    // Otherwise the 8 letters of the word are skipped and an equals sign and a quoted value must
    // follow, with white space allowed around the sign. The value is compared in lower case.
    const auto at = declaration.indexOf("encoding");
    if (at < 0) {
        return true;
    }
    auto rest = declaration.sliced(at + 8).trimmed();
    if (!rest.startsWith('=')) {
        _error = tr("A malformed XML declaration.");
        return false;
    }
    rest = rest.sliced(1).trimmed();
    if (rest.isEmpty() || (rest[0] != '"' && rest[0] != '\'')) {
        _error = tr("A malformed XML declaration.");
        return false;
    }
    const auto close = rest.indexOf(rest[0], 1);
    if (close < 0) {
        _error = tr("A malformed XML declaration.");
        return false;
    }
    const auto encoding = rest.sliced(1, close - 1).toByteArray().toLower();
    if (encoding != "utf-8" && encoding != "utf8" && encoding != "us-ascii") {
        _error = tr("The reply's encoding %1 is not supported.").arg(QString::fromUtf8(encoding));
        return false;
    }
    return true;
}

// Answers the next token, and comments and processing instructions are passed over. After
// Incomplete, a call without new data gives Incomplete again; a failed or finished reader repeats
// its last token.
XmlPullReader::TokenType XmlPullReader::readNext()
{
    if (_token == Invalid || _token == EndDocument) {
        return _token;
    }
    if (_bindingsToKeep != noBindingsToDrop) {
        // the bindings of the element that ended with the last token: its names were still in use until now
        if (_bindingsToKeep != _bindings.size()) {
            _bindings.resize(_bindingsToKeep);
            bindingsChanged();
        }
        _bindingsToKeep = noBindingsToDrop;
    }
    if (!_validated) {
        _validated = true;
        if (!validateDocument()) {
            return fail(_error);
        }
    }
    if (!_started) {
        // The byte order mark has three bytes, so nothing can be decided with fewer unless the
        // document is complete.
        if (more() && _doc.size() < 3) {
            return incomplete(0);
        }
        _started = true;
        // a byte order mark of UTF-8
        if (_doc.startsWith("\xEF\xBB\xBF")) {
            _pos = 3;
            _hadByteOrderMark = true;
        }
    }
    if (_pendingEnd) {
        // the end of "<name/>"
        _pendingEnd = false;
        return closeElement();
    }
    while (_pos < _doc.size()) {
        if (_doc[_pos] == '<') {
            const auto token = readMarkup();
            if (token == NoToken) {
                continue; // a comment or processing instruction
            }
            return token;
        }
        // text up to the next markup
        bool hasReference = false;
        const auto end = textEnd(_pos, &hasReference);
        // Text is handed out only when the '<' behind it is in. A long text that arrives in pieces
        // is therefore scanned again from its start, but it comes as one token.
        if (end == _doc.size() && more()) {
            return incomplete(_pos);
        }
        const auto raw = _doc.sliced(_pos, end - _pos);
        _pos = end;
        // Outside the document's element only white space may stand, and it yields no token.
        if (_open.empty()) {
            for (const char c : raw) {
                if (!isSpace(c)) {
                    return fail(_rootSeen ? tr("Extra content at the end of the document.")
                                          : tr("Text before the document's element."));
                }
            }
            continue;
        }
        _textHasReference = hasReference;
        // A bad reference must fail here, because textView() decodes later and ignores errors.
        if (_textHasReference && !appendDecoded(raw, nullptr, &_error)) {
            return fail(_error);
        }
        _rawText = raw;
        _textIsCData = false;
        return _token = Characters;
    }
    if (more()) {
        return incomplete(_pos);
    }
    if (!_open.empty()) {
        _endedInside = true;
        return fail(tr("Premature end of document."));
    }
    if (!_rootSeen) {
        return fail(tr("The document has no element."));
    }
    return _token = EndDocument;
}

// Reads what starts with '<' at _pos. NoToken means that a comment or processing instruction was
// skipped and readNext() should go on.
XmlPullReader::TokenType XmlPullReader::readMarkup()
{
    // the common tags first, told apart by their second character
    if (_pos + 1 >= _doc.size() && more()) {
        return incomplete(_pos);
    }
    const char second = _pos + 1 < _doc.size() ? _doc[_pos + 1] : '\0';
    if (second == '/') {
        return readEndTag();
    }
    if (second != '!' && second != '?') {
        return readStartTag();
    }
    const auto rest = _doc.sliced(_pos);
    // as long as "<![CDATA[": what the markup is may still be open
    if (rest.size() < 9 && more()) {
        return incomplete(_pos);
    }
    if (rest.startsWith("<!--")) {
        const auto start = _pos;
        // Stepping over "<!--" first keeps its dashes from serving as the end as well, so "<!-->"
        // does not count as a finished comment.
        _pos += 4;
        if (!skipTo("-->")) {
            if (more()) {
                return incomplete(start);
            }
            return fail(tr("An unterminated comment."));
        }
        return NoToken;
    }
    if (rest.startsWith("<?")) {
        const auto end = _doc.indexOf("?>", _pos + 2);
        if (end < 0) {
            if (more()) {
                return incomplete(_pos);
            }
            return fail(tr("An unterminated processing instruction."));
        }
        // The question mark ends a name, so "<?xml?>" has the target "xml", whereas
        // "<?xml-stylesheet ...?>" has a longer one and is skipped like any other instruction.
        const auto target = _doc.sliced(_pos + 2, nameEnd(_pos + 2) - _pos - 2);
        if (target.compare("xml", Qt::CaseInsensitive) == 0) {
            if (offset() != 0 && !(offset() == 3 && _hadByteOrderMark)) {
                return fail(tr("An XML declaration that is not at the start of the document."));
            }
            if (!readXmlDeclaration(end)) {
                return fail(_error);
            }
        }
        _pos = end + 2;
        return NoToken;
    }
    if (rest.startsWith("<![CDATA[")) {
        if (_open.empty()) {
            return fail(tr("A CDATA section outside the document's element."));
        }
        const auto start = _pos + 9;
        const auto end = _doc.indexOf("]]>", start);
        if (end < 0) {
            if (more()) {
                return incomplete(_pos);
            }
            return fail(tr("An unterminated CDATA section."));
        }
        // An empty section still gives a Characters token, with empty text.
        _rawText = _doc.sliced(start, end - start);
        _textIsCData = true;
        _textHasReference = false;
        _pos = end + 3;
        return _token = Characters;
    }
    // DOCTYPE and other declarations: a listing has none, and entity definitions are never expanded
    return fail(tr("Document type declarations are not accepted."));
}

// Reads the whole tag before it changes _open or the current name, since a tag that is cut off is
// read again from the '<'. The name can be resolved only after the attributes, because the
// declaration of its own prefix may stand among them.
XmlPullReader::TokenType XmlPullReader::readStartTag()
{
    if (_open.empty() && _rootSeen) {
        return fail(tr("Extra content at the end of the document."));
    }
    const auto tagStart = _pos;
    const auto nameStart = _pos + 1;
    qsizetype nameStop = -1;
    int known = knownElementAt(nameStart, &nameStop);
    if (known < 0) {
        nameStop = nameEnd(nameStart);
        if (nameStop >= _doc.size() && more()) {
            return incomplete(tagStart);
        }
        if (nameStop == nameStart || nameStop >= _doc.size()) {
            _endedInside = nameStop >= _doc.size();
            return fail(tr("A malformed start tag."));
        }
    }
    const auto qualifiedName = _doc.sliced(nameStart, nameStop - nameStart);
    const auto bindingsBefore = _bindings.size();
    _pos = nameStop;
    bool selfClosing = false;
    switch (readAttributes(&selfClosing)) {
    case TagRead::Whole:
        break;
    case TagRead::NeedsMore:
        // the tag is read again from its start once more is in; the declarations it made so far go
        if (_bindings.size() != bindingsBefore) {
            _bindings.resize(bindingsBefore);
            bindingsChanged();
        }
        return incomplete(tagStart);
    case TagRead::Failed:
        return _token;
    }
    QByteArrayView localName;
    QByteArrayView namespaceUri;
    // Equal counts mean that the tag declared nothing, so _known was not emptied while the
    // attributes were read and the index is still valid.
    if (known >= 0 && _bindings.size() == bindingsBefore) {
        localName = _known[known].localName;
        namespaceUri = _known[known].namespaceUri;
    } else {
        // an element that declares namespaces of its own is named as any other
        if (!resolveElementName(nameStart, qualifiedName, &localName, &namespaceUri)) {
            return fail(_error);
        }
        known = remember(qualifiedName, localName, namespaceUri);
    }
    if (_lastKnown >= 0 && known >= 0) {
        // Keeps the last two different successors, the newest first. If b and then c followed a,
        // the entry of a reads c, b; when b follows again, it reads b, c.
        auto &next = _known[_lastKnown].next;
        if (next[0] != known) {
            next[1] = next[0];
            next[0] = known;
        }
    }
    _lastKnown = known;
    _rootSeen = true;
    // The stored count is where this element's own declarations begin, and closeElement() uses it
    // to end them.
    _open.push_back({ qualifiedName, localName, namespaceUri, bindingsBefore });
    _name = localName;
    _namespaceUri = namespaceUri;
    // "<a/>" gives two tokens: the start now and the end on the next call, when _pos is already
    // behind the tag.
    _pendingEnd = selfClosing;
    return _token = StartElement;
}

// Returns the index in _known of the name at nameStart, or -1 if no guess fits and the name must
// be scanned. *nameStop is set only on a match.
int XmlPullReader::knownElementAt(qsizetype nameStart, qsizetype *nameStop) const
{
    // A listing repeats the same elements in the same order: the names that followed this one's predecessor the
    // last two times are compared in place first, and on a match the namespace is known.
    if (_lastKnown < 0) {
        return -1;
    }
    for (const auto guess : _known[_lastKnown].next) {
        if (guess < 0) {
            break;
        }
        const auto expected = _known[guess].qualifiedName;
        const auto afterName = nameStart + expected.size();
        // The byte after the name is checked too, otherwise "d:prop" would match the start of
        // "d:propstat". If that byte is not in yet, there is no match and the normal path waits
        // for it.
        if (afterName < _doc.size() && endsName(_doc[afterName])
            && sameBytes(_doc.sliced(nameStart, expected.size()), expected)) {
            *nameStop = afterName;
            return guess;
        }
    }
    return -1;
}

bool XmlPullReader::resolveElementName(
    qsizetype nameStart, QByteArrayView qualifiedName, QByteArrayView *localName, QByteArrayView *namespaceUri)
{
    qsizetype colon = -1;
    bool moreColons = false;
    nameEnd(nameStart, &colon, &moreColons);
    return resolve(qualifiedName, colon, moreColons, localName, namespaceUri);
}

// Runs from behind the element's name to behind the '>'. On Failed the error and the token are set
// already; on NeedsMore the caller has to reset the position and the bindings.
XmlPullReader::TagRead XmlPullReader::readAttributes(bool *selfClosing)
{
    // only namespace declarations are kept; the other attributes are checked and skipped
    for (;;) {
        // Noted before the space is skipped, because an attribute must be separated from what
        // precedes it: a="1"b="2" is refused, while '>' and '/' need no space.
        const bool hadSpace = _pos < _doc.size() && isSpace(_doc[_pos]);
        if (!skipSpace()) {
            if (more()) {
                return TagRead::NeedsMore;
            }
            _endedInside = true;
            fail(tr("Premature end of document."));
            return TagRead::Failed;
        }
        const char c = _doc[_pos];
        if (c == '>') {
            ++_pos;
            return TagRead::Whole;
        }
        if (c == '/') {
            if (_pos + 1 >= _doc.size() && more()) {
                return TagRead::NeedsMore;
            }
            if (_pos + 1 >= _doc.size() || _doc[_pos + 1] != '>') {
                fail(tr("A malformed start tag."));
                return TagRead::Failed;
            }
            _pos += 2;
            *selfClosing = true;
            return TagRead::Whole;
        }
        if (!hadSpace) {
            fail(tr("A malformed attribute."));
            return TagRead::Failed;
        }
        if (const auto read = readAttribute(); read != TagRead::Whole) {
            return read;
        }
    }
}

// Reads one name, equals sign and quoted value, starting at the name's first byte. Values are
// checked for '<' and bad references even if the attribute is then dropped.
XmlPullReader::TagRead XmlPullReader::readAttribute()
{
    const auto malformed = [this] {
        fail(tr("A malformed attribute."));
        return TagRead::Failed;
    };
    const auto attributeStop = nameEnd(_pos);
    if (attributeStop == _pos) {
        return malformed();
    }
    const auto attribute = _doc.sliced(_pos, attributeStop - _pos);
    _pos = attributeStop;
    if (!skipSpace() && more()) {
        return TagRead::NeedsMore;
    }
    if (_pos >= _doc.size() || _doc[_pos] != '=') {
        return malformed();
    }
    ++_pos;
    if (!skipSpace() && more()) {
        return TagRead::NeedsMore;
    }
    if (_pos >= _doc.size() || (_doc[_pos] != '"' && _doc[_pos] != '\'')) {
        return malformed();
    }
    const char quote = _doc[_pos];
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    const auto valueEnd = _doc.indexOf(quote, _pos + 1);
    if (valueEnd < 0) {
        if (more()) {
            return TagRead::NeedsMore;
        }
        _endedInside = true;
        fail(tr("Premature end of document."));
        return TagRead::Failed;
    }
    const auto value = _doc.sliced(_pos + 1, valueEnd - _pos - 1);
    _pos = valueEnd + 1;
    if (value.contains('<')) {
        return malformed();
    }
    QByteArray decoded;
    // Most values need no decoding; decoded then stays null, and lookUp() takes the null as the
    // sign to use the raw value.
    if (value.contains('&') || value.contains('\r') || value.contains('\n') || value.contains('\t')) {
        if (!appendDecoded(value, &decoded, &_error, true)) {
            fail(_error);
            return TagRead::Failed;
        }
    }
    if (attribute == "xmlns" || attribute.startsWith("xmlns:")) {
        // For "xmlns:d" the prefix begins after 6 characters and is "d"; a plain "xmlns" has 5 and
        // sets the default namespace. Only the default may be set to an empty value, which takes
        // unprefixed names out of it.
        const auto prefix = attribute.size() > 5 ? attribute.sliced(6) : QByteArrayView();
        if (attribute.size() > 5 && (prefix.isEmpty() || (value.isEmpty() && decoded.isEmpty()))) {
            fail(tr("A malformed namespace declaration."));
            return TagRead::Failed;
        }
        if (prefix == xmlPrefix || prefix == "xmlns") {
            fail(tr("A reserved namespace prefix is declared."));
            return TagRead::Failed;
        }
        // The view goes into the document, but a decoded value exists only in this local array, so
        // the binding holds its own reference to it.
        _bindings.push_back({ prefix, value, decoded });
        bindingsChanged();
    }
    return TagRead::Whole;
}

// Accepts only the end of the innermost open element, with white space allowed before the '>'.
// Names are compared as written, prefix included.
XmlPullReader::TokenType XmlPullReader::readEndTag()
{
    const auto tagStart = _pos;
    const auto nameStart = _pos + 2;
    // the name of the open element, the only one that may end here, is compared in place: no scan for its end
    if (!_open.empty()) {
        const auto expected = _open.back().qualifiedName;
        const auto afterName = nameStart + expected.size();
        if (afterName < _doc.size() && endsName(_doc[afterName])
            && sameBytes(_doc.sliced(nameStart, expected.size()), expected)) {
            _pos = afterName;
            if (!skipSpace() && more()) {
                return incomplete(tagStart);
            }
            if (_pos >= _doc.size() || _doc[_pos] != '>') {
                return fail(tr("A malformed end tag."));
            }
            ++_pos;
            return closeElement();
        }
    }
    // Reached when nothing is open, the name differs or the tag is cut off. A cut-off name runs to
    // the end of the data and is answered with Incomplete before it can be called a mismatch.
    const auto nameStop = nameEnd(nameStart);
    const auto qualifiedName = _doc.sliced(nameStart, nameStop - nameStart);
    _pos = nameStop;
    if (!skipSpace() && more()) {
        return incomplete(tagStart);
    }
    if (_pos >= _doc.size() || _doc[_pos] != '>') {
        return fail(tr("A malformed end tag."));
    }
    ++_pos;
    if (_open.empty() || !sameBytes(_open.back().qualifiedName, qualifiedName)) {
        return fail(tr("Opening and ending tag mismatch."));
    }
    return closeElement();
}

// The end of the innermost open element; its namespace declarations end with it.
XmlPullReader::TokenType XmlPullReader::closeElement()
{
    // An element must be open. Name and namespace are copied out before pop_back() ends the
    // reference. The bindings are only marked for removal, since the namespace may be a view into
    // a decodedUri that one of them owns; the next readNext() drops them.
    const auto &element = _open.back();
    _name = element.localName;
    _namespaceUri = element.namespaceUri;
    _bindingsToKeep = element.bindingsBefore;
    _open.pop_back();
    return _token = EndElement;
}

// Needs the current token to be StartElement and gives an empty result otherwise. Afterwards the
// token is EndElement if all went well, so the caller can tell an empty element from an error.
QByteArray XmlPullReader::readElementText()
{
    QByteArray buffer;
    const auto view = readElementTextView(&buffer);
    if (!buffer.isNull() && view.data() == buffer.constData()) {
        return buffer;
    }
    return view.toByteArray();
}

// Reads on to the element's end and returns its text, which points into the document or into
// *buffer. In a fed document Incomplete also ends the loop with the text so far, so the token must
// be checked before the result is used.
QByteArrayView XmlPullReader::readElementTextView(QByteArray *buffer)
{
    if (_token != StartElement) {
        return {};
    }
    // one run of text, the common case, stays a view; more runs are joined in the buffer
    QByteArrayView first;
    bool haveText = false;
    bool joined = false;
    QByteArray more;
    for (;;) {
        const auto token = readNext();
        if (token == Characters) {
            if (!haveText) {
                first = textView(buffer);
                haveText = true;
            } else {
                // Comments and CDATA sections split a text: "a<!-- x -->b" comes as two tokens and
                // is joined to "ab". The first run is copied before anything else is written, as
                // it may be a view into *buffer.
                if (!joined) {
                    more = first.toByteArray();
                    joined = true;
                }
                // A separate array, because decoding starts by emptying the one it is given.
                QByteArray decoded;
                more += textView(&decoded);
            }
            continue;
        }
        // A child element is an error here, and it ends the reading of the whole document.
        if (token == StartElement) {
            fail(tr("Expected character data."));
        }
        // the end element, or an error: what was read so far
        if (joined) {
            *buffer = std::move(more);
            return *buffer;
        }
        return first;
    }
}

} // namespace Quarn
