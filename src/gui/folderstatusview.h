#pragma once

#include <QTreeView>

namespace Quarn {

// The folder list of an account page. The add-folder row reacts only inside its button, and the view is as tall
// as all its visible rows, so that the page lays it out without a scroll bar of its own.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);
    ~FolderStatusView() override;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QRect visualRect(const QModelIndex &index) const override;
    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;

private:
    [[nodiscard]] int rowsHeight(const QModelIndex &parent) const;
};

} // namespace Quarn
