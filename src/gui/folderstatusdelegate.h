#pragma once

#include <QFont>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QFontMetrics;

namespace Quarn {

// Paints the rows of an account page's folder list: a sync folder as a card with its status icon, name,
// status line, local path, message boxes, progress and an options button; the add-folder row as a push
// button. Subfolder and label rows are painted as plain items.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FolderStatusDelegate();
    ~FolderStatusDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    static QString addFolderText();
    // The height of a folder row's header lines: name, status line and path.
    static int rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm);
    // The add-folder button inside a row widened to the viewport.
    static QRect addButtonRect(QRect within, Qt::LayoutDirection direction);
    // The options ("more") button of a folder row with that visual rectangle.
    static QRect optionsButtonRect(QRect within, Qt::LayoutDirection direction);
    // The same button as painted and hit in a view (or its viewport): placed from the viewport's width, which a
    // scroll bar narrows before the row's column follows.
    static QRect optionsButtonRect(QRect within, const QWidget *view, Qt::LayoutDirection direction);
    // The message boxes of a folder row: below its header lines.
    static QRect errorsListRect(QRect within);
    // The font of a folder's name: bold, two points larger.
    static QFont makeAliasFont(const QFont &normalFont);

    // The row under the mouse while a button is held; invalid otherwise.
    [[nodiscard]] QModelIndex pressedIndex() const { return _pressedIndex; }

public slots:
    void slotStyleChanged();

private:
    // the add-folder row's push button
    void paintAddButton(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index, QStyle *style) const;
    // a folder row's options ("more") button
    void paintOptionsButton(
        QPainter *painter, const QStyleOptionViewItem &option, const QRect &optionsRect, QStyle *style) const;

    QPersistentModelIndex _pressedIndex;
    QIcon _iconMore;
};

} // namespace Quarn
