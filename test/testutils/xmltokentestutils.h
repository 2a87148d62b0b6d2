#pragma once

// The tokens of an XML document as the listings' own reader and as Qt's reader see them, in one form that can
// be compared: "S{namespace}name", "E{namespace}name" and "C<text>", adjacent texts merged. Used by the reader's
// tests and by its fuzz target.

#include "xmlpullreader.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace XmlTokens {

enum class Texts {
    All,
    // texts of white space only are left out
    NotBlank,
};

namespace Detail {
template<typename Next> QStringList collect(Texts texts, Next next)
{
    QStringList tokens;
    QString text;
    const auto flush = [&] {
        if (!text.isEmpty() && (texts == Texts::All || !text.trimmed().isEmpty())) {
            tokens << QLatin1Char('C') + text;
        }
        text.clear();
    };
    // next() gives 'S', 'E', 'C' or 0 at the end, with the token's namespace, name or text
    QString namespaceUri;
    QString nameOrText;
    while (const char kind = next(&namespaceUri, &nameOrText)) {
        if (kind == 'C') {
            text += nameOrText;
            continue;
        }
        flush();
        tokens << QString(QLatin1Char(kind)) + QLatin1Char('{') + namespaceUri + QLatin1Char('}') + nameOrText;
    }
    flush();
    return tokens;
}
} // namespace Detail

// With the extra prefix "d" for "DAV:", as the listings read. A pieceSize above 0 feeds the document in pieces
// of that many bytes, each one once the reader needs more.
inline QStringList ofPullReader(const QByteArray &xml, Texts texts, bool *ok, qsizetype pieceSize = 0)
{
    std::optional<Quarn::XmlPullReader> reader;
    if (pieceSize > 0) {
        reader.emplace();
    } else {
        reader.emplace(xml);
    }
    reader->addExtraNamespaceDeclaration("d", "DAV:");
    qsizetype fed = 0;
    auto tokens = Detail::collect(texts, [&](QString *namespaceUri, QString *nameOrText) -> char {
        while (!reader->atEnd()) {
            switch (reader->readNext()) {
            case Quarn::XmlPullReader::Incomplete:
                if (fed < xml.size()) {
                    const auto piece = std::min(pieceSize, xml.size() - fed);
                    reader->addData(QByteArrayView(xml).sliced(fed, piece));
                    fed += piece;
                } else {
                    reader->endOfData();
                }
                break;
            case Quarn::XmlPullReader::StartElement:
            case Quarn::XmlPullReader::EndElement:
                *namespaceUri = Quarn::XmlPullReader::toString(reader->namespaceUri());
                *nameOrText = Quarn::XmlPullReader::toString(reader->name());
                return reader->tokenType() == Quarn::XmlPullReader::StartElement ? 'S' : 'E';
            case Quarn::XmlPullReader::Characters:
                *nameOrText = Quarn::XmlPullReader::toString(reader->text());
                return 'C';
            default:
                break;
            }
        }
        return 0;
    });
    *ok = !reader->hasError();
    return tokens;
}

inline QStringList ofQtReader(const QByteArray &xml, Texts texts, bool *ok)
{
    QXmlStreamReader reader(xml);
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
    auto tokens = Detail::collect(texts, [&reader](QString *namespaceUri, QString *nameOrText) -> char {
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                *namespaceUri = reader.namespaceUri().toString();
                *nameOrText = reader.name().toString();
                return reader.tokenType() == QXmlStreamReader::StartElement ? 'S' : 'E';
            case QXmlStreamReader::Characters:
                *nameOrText = reader.text().toString();
                return 'C';
            default:
                break;
            }
        }
        return 0;
    });
    *ok = !reader.hasError();
    return tokens;
}

} // namespace XmlTokens
