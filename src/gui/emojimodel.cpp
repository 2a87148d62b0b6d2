/*
 * Serves the picker its emoji lists and remembers the picked ones. The key given to setCategory
 * decides whether model() answers from the catalogue or from the settings store. emojiUsed
 * rewrites the stored history, of which no copy is kept in the object.
 */
#include "emojimodel.h"

#include "emoji.h"

namespace Quarn {

namespace {
const auto historyKey = QStringLiteral("Editor/emojis");
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

EmojiModel::~EmojiModel() = default;

QVariantList EmojiModel::model() const
{
    if (const auto *list = EmojiCatalogue::list(_category)) {
        return *list;
    }
    return history();
}

QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    // Points to a member, so it lives as long as this object and is not the caller's to delete.
    return &_emojiCategoriesModel;
}

QVariantList EmojiModel::people() const
{
    return EmojiCatalogue::people();
}

QVariantList EmojiModel::nature() const
{
    return EmojiCatalogue::nature();
}

QVariantList EmojiModel::food() const
{
    return EmojiCatalogue::food();
}

QVariantList EmojiModel::activity() const
{
    return EmojiCatalogue::activity();
}

QVariantList EmojiModel::travel() const
{
    return EmojiCatalogue::travel();
}

QVariantList EmojiModel::objects() const
{
    return EmojiCatalogue::objects();
}

QVariantList EmojiModel::symbols() const
{
    return EmojiCatalogue::symbols();
}

QVariantList EmojiModel::flags() const
{
    return EmojiCatalogue::flags();
}

QVariantList EmojiModel::history() const
{
    return _settings.value(historyKey, QVariantList {}).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category) {
        return;
    }
    _category = category;
    emit modelChanged();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    auto history = this->history();
    const auto unicode = Emoji::fromVariant(modelData)._unicode;
    // Removing before prepending keeps a text from appearing twice: picking C from a history of A,
    // B, C gives C, A, B.
    history.removeIf([&unicode](const QVariant &entry) { return Emoji::fromVariant(entry)._unicode == unicode; });
    history.prepend(modelData);
    // Stored before the signal goes out, because whoever reads the property in answer to it reads
    // the store again.
    _settings.setValue(historyKey, history);
    emit historyChanged();
}

} // namespace Quarn
