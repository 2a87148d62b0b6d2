#include "tooltipupdater.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QHelpEvent>
#include <QRect>
#include <QToolTip>

namespace Quarn {

ToolTipUpdater::ToolTipUpdater(QAbstractItemView *view)
    : QObject(view)
    , _view(view)
{
    connect(_view->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _view->viewport()->installEventFilter(this);
}

ToolTipUpdater::~ToolTipUpdater() = default;

bool ToolTipUpdater::eventFilter(QObject * /*watched*/, QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        _toolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    }
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull()) {
        return;
    }

    // indexAt() takes the viewport's coordinates; a header or frame lies between them and the view's.
    const auto index = _view->indexAt(_view->viewport()->mapFromGlobal(QCursor::pos()));
    if (topLeft == bottomRight && index != topLeft) {
        return;
    }

    const auto text = index.data(Qt::ToolTipRole).toString();
    QToolTip::showText(_toolTipPos, text, nullptr, QRect(), -1);
}

} // namespace Quarn
