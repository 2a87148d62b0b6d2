#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

class QDataStream;

namespace Quarn {

// One emoji of the picker: its text, its name between colons, and whether the text is an image reference
// ("image://...") instead of characters. QML reads the three fields by name from a record held in a variant.
class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER _unicode)
    Q_PROPERTY(QString shortname MEMBER _shortname)
    Q_PROPERTY(bool isCustom MEMBER _isCustom)

public:
    Emoji() = default;
    Emoji(const QString &unicode, const QString &shortname, bool isCustom = false);

    // The record a variant holds, as a copy; a variant that holds none gives an empty record.
    [[nodiscard]] static Emoji fromVariant(const QVariant &variant);

    // Makes the type and its stream operators known by its name, so that stored records can be read back.
    static void registerMetaType();

    QString _unicode;
    QString _shortname;
    bool _isCustom = false;
};

// Writes the text, then the shortname. Reading recomputes isCustom from the text.
QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

// One tab of the picker: its icon and the key of its category.
struct EmojiCategory
{
    QString emoji;
    QString label;
};

// The built-in emoji: the table of the picker's nine tabs (the history first) and one list per category but the
// history, each a list of variants holding an Emoji. Built before main() from literals; never changed afterwards,
// so handing a list out shares its storage.
class EmojiCatalogue
{
public:
    static const QList<EmojiCategory> &categories();

    static const QVariantList &people();
    static const QVariantList &nature();
    static const QVariantList &food();
    static const QVariantList &activity();
    static const QVariantList &travel();
    static const QVariantList &objects();
    static const QVariantList &symbols();
    static const QVariantList &flags();

    // The list of a category key, compared exactly; null for "history" and for a key that names no list.
    static const QVariantList *list(const QString &category);

    // The tab table, built once by the catalogue's own start-up step.
    static QList<EmojiCategory> makeCategories();
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::Emoji)
