#pragma once

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPoint>

class QAbstractItemView;

namespace Quarn {

// Keeps the tool tip an item view shows up to date while it is on screen: when the model changes the tool-tip
// text of the item under the mouse, the tip is shown again with the new text. The view must have its model
// before the updater is made; the view owns the updater.
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipUpdater(QAbstractItemView *view);
    ~ToolTipUpdater() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QAbstractItemView *_view;
    QPoint _toolTipPos;
};

} // namespace Quarn
