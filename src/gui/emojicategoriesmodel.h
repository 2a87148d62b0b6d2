#pragma once

#include <QAbstractListModel>

namespace Quarn {

// The picker's category tabs as a list: role 0 ("emoji") is a tab's icon, role 1 ("label") its category key.
// The rows never change.
class EmojiCategoriesModel : public QAbstractListModel
{
public:
    EmojiCategoriesModel();
    ~EmojiCategoriesModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    enum Roles {
        EmojiRole = 0,
        LabelRole = 1,
    };
};

} // namespace Quarn
