#pragma once

#include <QSortFilterProxyModel>

namespace Quarn {

// The share rows in display order: the link placeholder, the links by label, the secure file drop placeholder,
// the other shares by kind and recipient, the internal link last.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace Quarn
