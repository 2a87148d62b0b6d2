/*
 * Sizes a tree view to the height of its rows and narrows the row flagged by AddButtonRole to the
 * delegate's button rectangle. Hit testing goes through the same narrowed rectangle as geometry
 * queries, so both agree on where the button is.
 */
#include "folderstatusview.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"

#include <QHeaderView>

namespace Quarn {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

FolderStatusView::~FolderStatusView() = default;

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    auto rect = QTreeView::visualRect(index);
    if (index.data(FolderStatusModel::AddButtonRole).toBool()) {
        // The row is first stretched over the whole viewport, so the tree's indentation does not
        // shift the button.
        rect.setLeft(viewport()->rect().left());
        rect.setWidth(viewport()->width());
        return FolderStatusDelegate::addButtonRect(rect, layoutDirection());
    }
    return rect;
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const auto index = QTreeView::indexAt(point);
    // An invalid index yields an empty QVariant, which reads as false, so a miss is returned
    // unchanged.
    if (index.data(FolderStatusModel::AddButtonRole).toBool() && !visualRect(index).contains(point)) {
        return {};
    }
    return index;
}

QSize FolderStatusView::sizeHint() const
{
    auto size = QAbstractScrollArea::sizeHint();
    const int headerHeight = header()->isHidden() ? 0 : header()->height();
    // With a hidden header, three collapsed rows of 40 and a frame of 1, this gives 0 + 120 + 2 =
    // 122.
    size.setHeight(headerHeight + rowsHeight(rootIndex()) + 2 * frameWidth());
    return size;
}

QSize FolderStatusView::minimumSizeHint() const
{
    return sizeHint();
}

int FolderStatusView::rowsHeight(const QModelIndex &parent) const
{
    const auto *viewModel = model();
    if (!viewModel) {
        return 0;
    }
    int height = 0;
    for (int row = 0; row < viewModel->rowCount(parent); ++row) {
        const auto child = viewModel->index(row, 0, parent);
        height += rowHeight(child);
        // Collapsed children add nothing, so the recursion visits visible rows only.
        if (isExpanded(child)) {
            height += rowsHeight(child);
        }
    }
    return height;
}

} // namespace Quarn
