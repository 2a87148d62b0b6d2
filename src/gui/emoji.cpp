/*
 * Carries emoji records through variants and data streams, and builds the picker's tab table and
 * the lookup from category key to list. The two stream operators must keep the same fields in the
 * same order. The tab table and the lookup share their keys, except for the history, which has a
 * tab but no list here.
 */
#include "emoji.h"

#include <QDataStream>

#include <iterator>

namespace Quarn {

Emoji::Emoji(const QString &unicode, const QString &shortname, bool isCustom)
    : _unicode(unicode)
    , _shortname(shortname)
    , _isCustom(isCustom)
{
}

Emoji Emoji::fromVariant(const QVariant &variant)
{
    // Any other content goes through the variant's conversion, which knows no way to a record and gives an
    // empty one.
    return variant.value<Emoji>();
}

void Emoji::registerMetaType()
{
    // A variant writes a custom type to a stream under its type name, and reading looks the type
    // up by that name: with another name, records stored earlier could not be read back.
    qRegisterMetaType<Emoji>("Quarn::Emoji");
}

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    return stream << emoji._unicode << emoji._shortname;
}

QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    stream >> emoji._unicode >> emoji._shortname;
    // The flag is not in the stream: a record made with isCustom set but without this prefix in
    // its text comes back with the flag false.
    emoji._isCustom = emoji._unicode.startsWith(QLatin1String("image://"));
    return stream;
}

QList<EmojiCategory> EmojiCatalogue::makeCategories()
{
    // Icon, then key; the icons are the texts of emoji in the lists, but the history's hourglass.
    static constexpr struct
    {
        const char *emoji;
        const char *label;
    } table[] = {
        { "\xE2\x8C\x9B\xEF\xB8\x8F", "history" },
        { "\xF0\x9F\x98\x8F", "people" },
        { "\xF0\x9F\x8C\xB2", "nature" },
        { "\xF0\x9F\x8D\x9B", "food" },
        { "\xF0\x9F\x9A\x81", "activity" },
        { "\xF0\x9F\x9A\x85", "travel" },
        { "\xF0\x9F\x92\xA1", "objects" },
        { "\xF0\x9F\x94\xA3", "symbols" },
        { "\xF0\x9F\x8F\x81", "flags" },
    };
    QList<EmojiCategory> categories;
    categories.reserve(std::size(table));
    for (const auto &entry : table) {
        categories.append({ QString::fromUtf8(entry.emoji), QString::fromUtf8(entry.label) });
    }
    return categories;
}

const QVariantList *EmojiCatalogue::list(const QString &category)
{
    // Holds the accessors instead of the lists, so the table is a compile-time constant and only
    // the matching list is touched.
    static constexpr struct
    {
        const char *label;
        const QVariantList &(*list)();
    } lists[] = {
        { "people", &EmojiCatalogue::people },
        { "nature", &EmojiCatalogue::nature },
        { "food", &EmojiCatalogue::food },
        { "activity", &EmojiCatalogue::activity },
        { "travel", &EmojiCatalogue::travel },
        { "objects", &EmojiCatalogue::objects },
        { "symbols", &EmojiCatalogue::symbols },
        { "flags", &EmojiCatalogue::flags },
    };
    for (const auto &entry : lists) {
        if (category == QLatin1String(entry.label)) {
            // The accessor returns a reference, so this is the address of the catalogue's own
            // list, not of a temporary copy.
            return &entry.list();
        }
    }
    return nullptr;
}

} // namespace Quarn
