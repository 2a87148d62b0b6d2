/*
 * Presents the catalogue's tab table as a read-only list model. It holds no rows itself: each call
 * reads them from EmojiCatalogue.
 */
#include "emojicategoriesmodel.h"

#include "emoji.h"

namespace Quarn {

EmojiCategoriesModel::EmojiCategoriesModel() = default;

EmojiCategoriesModel::~EmojiCategoriesModel() = default;

int EmojiCategoriesModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return static_cast<int>(EmojiCatalogue::categories().size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    const auto &categories = EmojiCatalogue::categories();
    // isValid() already rules out negative rows, so only the upper end is left to check: with nine
    // tabs, row 8 is the last and row 9 gives an empty variant.
    if (!index.isValid() || index.row() >= categories.size()) {
        return {};
    }
    const auto &category = categories.at(index.row());
    switch (role) {
    case EmojiRole:
        return category.emoji;
    case LabelRole:
        return category.label;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return { { EmojiRole, QByteArrayLiteral("emoji") }, { LabelRole, QByteArrayLiteral("label") } };
}

} // namespace Quarn
