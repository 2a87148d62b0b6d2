#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstring>
#include <vector>

namespace Quarn {

/**
 * A pull reader for the XML replies of the server's WebDAV listings, over a UTF-8 document held in memory.
 *
 * It reads the document in place: names and texts are views into it, and nothing of the document is copied or
 * converted to UTF-16 unless a caller asks for a text. It resolves namespaces (also an "extra" declaration the
 * caller adds), decodes the predefined and numeric character references, CDATA sections and line ends, and skips
 * comments and processing instructions. It refuses what a listing never needs: a DOCTYPE (no entity expansion),
 * an encoding other than UTF-8, invalid UTF-8 and characters XML forbids. Any error ends the reading.
 * The document must outlive the reader.
 *
 * Made without a document, the reader takes the document piece by piece (addData) as it arrives and keeps only what
 * it has not read yet: a token that the pieces so far end inside is Incomplete, and is read again from its start once
 * more came or endOfData() said that nothing more comes.
 */
class VORLANSYNC_EXPORT XmlPullReader
{
public:
    enum TokenType {
        NoToken,
        StartElement,
        EndElement,
        Characters,
        EndDocument,
        Invalid,
        // the data so far ends inside the next token: more is needed (only a reader fed piece by piece)
        Incomplete,
    };

    explicit XmlPullReader(QByteArrayView document);
    // A reader fed piece by piece.
    XmlPullReader();

    // The next piece of the document. The names and texts of the tokens read before are gone with the call; what
    // was read is dropped.
    void addData(QByteArrayView piece);
    // Nothing more comes: what is left is read as the end of the document.
    void endOfData();
    // The bytes of the document before the next token, counted from its start.
    [[nodiscard]] qint64 offset() const { return _base + _pos; }
    // The bytes held beyond offset(), read or not.
    [[nodiscard]] qint64 bytesAhead() const { return (_buffer.isNull() ? _doc.size() : _buffer.size()) - _pos; }
    // Whether all of the document is in (always so for a document given whole).
    [[nodiscard]] bool atEndOfData() const { return _final; }
    // The elements open after the current token.
    [[nodiscard]] qsizetype depth() const { return static_cast<qsizetype>(_open.size()) - (_pendingEnd ? 1 : 0); }

    // Equal bytes. The names and short texts of a listing are a few bytes long: compared here in words of the
    // machine, a library call only for longer texts.
    Q_ALWAYS_INLINE static bool sameBytes(QByteArrayView a, QByteArrayView b)
    {
        const auto size = a.size();
        if (size != b.size()) {
            return false;
        }
        const char *x = a.data();
        const char *y = b.data();
        if (size > 16) {
            return std::memcmp(x, y, size) == 0;
        }
        // the first and the last word, which overlap for a size between the word sizes
        const auto sameEnds = [x, y, size](auto word) {
            decltype(word) x1, y1, x2, y2;
            std::memcpy(&x1, x, sizeof(word));
            std::memcpy(&y1, y, sizeof(word));
            std::memcpy(&x2, x + size - sizeof(word), sizeof(word));
            std::memcpy(&y2, y + size - sizeof(word), sizeof(word));
            return x1 == y1 && x2 == y2;
        };
        if (size >= 8) {
            return sameEnds(quint64());
        }
        if (size >= 4) {
            return sameEnds(quint32());
        }
        for (qsizetype i = 0; i < size; ++i) {
            if (x[i] != y[i]) {
                return false;
            }
        }
        return true;
    }

    // A namespace prefix that holds without a declaration in the document (a document's own declaration of the
    // prefix hides it).
    void addExtraNamespaceDeclaration(QByteArrayView prefix, QByteArrayView namespaceUri);

    TokenType readNext();
    [[nodiscard]] TokenType tokenType() const { return _token; }
    [[nodiscard]] bool atEnd() const { return _token == EndDocument || _token == Invalid; }
    [[nodiscard]] bool hasError() const { return _token == Invalid; }
    [[nodiscard]] QString errorString() const { return _error; }
    // Whether the error is that the document ended inside an element.
    [[nodiscard]] bool endedInside() const { return _token == Invalid && _endedInside; }

    // Of the current start or end element: the local name (UTF-8) and the resolved namespace.
    [[nodiscard]] QByteArrayView name() const { return _name; }
    [[nodiscard]] QByteArrayView namespaceUri() const { return _namespaceUri; }

    // Of the current characters: the text with references decoded, in UTF-8.
    [[nodiscard]] QByteArray text() const;

    // The same text without a copy where it needs no decoding: a view into the document, else into buffer,
    // which then holds the decoded text. The view lives as long as the document and the buffer.
    [[nodiscard]] QByteArrayView textView(QByteArray *buffer) const;

    // UTF-8 of the document as a string. Unlike QString::fromUtf8 it keeps a leading U+FEFF: a name that starts
    // with one is another name than the same name without it.
    static QString toString(QByteArrayView utf8);

    // On a start element: the text up to its end element, which becomes the current token. A child element is an
    // error, as is anything else than text and comments.
    QByteArray readElementText();

    // readElementText without a copy where the text is one run that needs no decoding: a view into the document,
    // else into buffer, which then holds the text.
    QByteArrayView readElementTextView(QByteArray *buffer);

private:
    struct Binding
    {
        QByteArrayView prefix;
        QByteArrayView uri;
        // the decoded form when the declaration held a reference
        QByteArray decodedUri;
    };
    struct OpenElement
    {
        QByteArrayView qualifiedName;
        QByteArrayView localName;
        QByteArrayView namespaceUri;
        size_t bindingsBefore;
    };

    TokenType fail(const QString &message);
    // Nothing of the token at from can be read before more of the document is in.
    TokenType incomplete(qsizetype from);
    [[nodiscard]] bool more() const { return !_final; }
    bool validateDocument();
    // Checks the bytes from _validEnd on; a character cut by the end of the data so far waits for the rest.
    bool validateFrom(qsizetype *validEnd);
    // The names that stay in use beyond the held bytes, copied out of them.
    void keepNames();
    TokenType readMarkup();
    TokenType readStartTag();
    // How far a start tag's attributes were read: whole, up to the end of the data so far, or not at all (the
    // reader failed).
    enum class TagRead {
        Whole,
        NeedsMore,
        Failed,
    };
    // The start tag's attributes from _pos up to and past its end; selfClosing tells an empty-element tag.
    TagRead readAttributes(bool *selfClosing);
    // One attribute at _pos.
    TagRead readAttribute();
    // The element remembered under the name that starts at nameStart, when it is one of the two that followed the
    // last element's predecessor; -1 otherwise. nameStop gets the end of the name.
    [[nodiscard]] int knownElementAt(qsizetype nameStart, qsizetype *nameStop) const;
    // The local name and namespace of the element whose qualified name starts at nameStart, through the namespace
    // bindings in force; false (with the error set) when they do not resolve it.
    bool resolveElementName(
        qsizetype nameStart, QByteArrayView qualifiedName, QByteArrayView *localName, QByteArrayView *namespaceUri);
    TokenType readEndTag();
    TokenType closeElement();
    bool skipTo(QByteArrayView terminator);
    bool readXmlDeclaration(qsizetype end);
    bool skipSpace();
    // The end of the name at from; the place of its first colon (-1 without) and whether it has more than one.
    qsizetype nameEnd(qsizetype from, qsizetype *firstColon = nullptr, bool *moreColons = nullptr) const;
    bool resolve(
        QByteArrayView qualifiedName, qsizetype colon, bool moreColons, QByteArrayView *local, QByteArrayView *uri);
    bool lookUp(QByteArrayView prefix, QByteArrayView *uri);
    // Forgets what was resolved under the bindings before.
    void bindingsChanged();
    // The index of the name among the known ones, added when new; -1 past the limit.
    int remember(QByteArrayView qualifiedName, QByteArrayView localName, QByteArrayView namespaceUri);
    // The end of the text at from (the next '<' or the end of the document), and whether it holds a '&'.
    qsizetype textEnd(qsizetype from, bool *hasReference) const;
    static bool appendDecoded(QByteArrayView raw, QByteArray *out, QString *error, bool attributeValue = false);

    QByteArrayView _doc;
    qsizetype _pos = 0;
    // fed piece by piece: the bytes not read yet and some before them; _doc is the part of them checked already
    QByteArray _buffer;
    qint64 _base = 0;
    bool _final = true;
    bool _started = false;
    bool _hadByteOrderMark = false;
    bool _endedInside = false;
    // copies of the names kept across a change of _buffer
    std::vector<QByteArray> _keptNames;
    TokenType _token = NoToken;
    QString _error;
    QByteArrayView _name;
    QByteArrayView _namespaceUri;
    QByteArrayView _rawText;
    bool _textIsCData = false;
    // whether the current characters hold a reference to decode
    bool _textHasReference = false;
    // whether the document holds a carriage return anywhere: without one no text has a line end to normalise
    bool _docHasCarriageReturn = false;
    bool _pendingEnd = false;
    bool _rootSeen = false;
    bool _validated = false;
    static constexpr size_t noBindingsToDrop = size_t(-1);
    size_t _bindingsToKeep = noBindingsToDrop;
    std::vector<Binding> _bindings;
    std::vector<OpenElement> _open;
    // prefixes resolved since _bindings last changed
    struct ResolvedPrefix
    {
        QByteArrayView prefix;
        QByteArrayView uri;
    };
    std::array<ResolvedPrefix, 4> _resolved {};
    int _resolvedCount = 0;
    // element names met since _bindings last changed, each with the last two names that followed it
    struct KnownName
    {
        QByteArrayView qualifiedName;
        QByteArrayView localName;
        QByteArrayView namespaceUri;
        std::array<int, 2> next;
    };
    std::vector<KnownName> _known;
    int _lastKnown = -1;
};

} // namespace Quarn
