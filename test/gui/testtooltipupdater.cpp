// The tool tip of an item view follows the model's tool-tip text while it is on screen.
#include "tooltipupdater.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

using namespace Quarn;

class TestToolTipUpdater : public QObject
{
    Q_OBJECT

    QStandardItemModel *_model = nullptr;
    QTreeView *_view = nullptr;

    QPoint globalCenterOfRow(int row) const
    {
        const auto rect = _view->visualRect(_model->index(row, 0));
        return _view->viewport()->mapToGlobal(rect.center());
    }

    // What a resting mouse does: the viewport gets a tool-tip event, and the view shows the row's tip.
    void hoverRow(int row)
    {
        const auto global = globalCenterOfRow(row);
        QCursor::setPos(global);
        // Let the mouse arrive (enter and leave events hide tips) before the tip shows.
        QCoreApplication::processEvents();
        QHelpEvent event(QEvent::ToolTip, _view->viewport()->mapFromGlobal(global), global);
        QApplication::sendEvent(_view->viewport(), &event);
    }

    void setToolTip(int row, const QString &text, const QList<int> &roles = { Qt::ToolTipRole })
    {
        // Set without a signal, then announce with exactly the roles of the case.
        QSignalBlocker blocker(_model);
        _model->item(row)->setToolTip(text);
        blocker.unblock();
        emit _model->dataChanged(_model->index(row, 0), _model->index(row, 0), roles);
    }

private slots:
    void init()
    {
        _model = new QStandardItemModel;
        for (int row = 0; row < 4; ++row) {
            auto *item = new QStandardItem(QStringLiteral("row %1").arg(row));
            item->setToolTip(QStringLiteral("tip %1").arg(row));
            _model->appendRow(item);
        }
        _view = new QTreeView;
        _view->setModel(_model);
        // A visible header puts the view's and the viewport's coordinates a row apart.
        _view->header()->setVisible(true);
        _view->resize(300, 300);
        _view->show();
        QVERIFY(QTest::qWaitForWindowExposed(_view));
        QApplication::setActiveWindow(_view);
        QVERIFY(QTest::qWaitForWindowActive(_view));
        new ToolTipUpdater(_view);
    }

    void cleanup()
    {
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        delete _view;
        delete _model;
    }

    void hoveredRowChangesInPlace()
    {
        hoverRow(1);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("tip 1"));

        setToolTip(1, QStringLiteral("tip 1 changed"));
        QCOMPARE(QToolTip::text(), QStringLiteral("tip 1 changed"));
        QVERIFY(QToolTip::isVisible());
    }

    void otherChangesLeaveTheTip_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<int>>("roles");

        QTest::newRow("another row") << 3 << QList<int> { Qt::ToolTipRole };
        // Where the view's own coordinates, not its viewport's, would point.
        QTest::newRow("the row a header's height below") << 2 << QList<int> { Qt::ToolTipRole };
        QTest::newRow("all roles") << 1 << QList<int>();
        QTest::newRow("other roles") << 1 << QList<int> { Qt::DisplayRole, Qt::DecorationRole };
    }

    void otherChangesLeaveTheTip()
    {
        QFETCH(int, row);
        QFETCH(QList<int>, roles);

        hoverRow(1);
        QTRY_VERIFY(QToolTip::isVisible());
        setToolTip(row, QStringLiteral("changed"), roles);
        QCOMPARE(QToolTip::text(), QStringLiteral("tip 1"));
    }

    void rangeChangeRefreshesTheHoveredRow()
    {
        hoverRow(1);
        QTRY_VERIFY(QToolTip::isVisible());
        {
            QSignalBlocker blocker(_model);
            _model->item(1)->setToolTip(QStringLiteral("tip 1 from a range"));
        }
        emit _model->dataChanged(_model->index(2, 0), _model->index(3, 0), { Qt::ToolTipRole });
        QCOMPARE(QToolTip::text(), QStringLiteral("tip 1 from a range"));
    }

    void rangeChangeOverNoItemHidesTheTip()
    {
        hoverRow(1);
        QTRY_VERIFY(QToolTip::isVisible());
        // Below the last row.
        QCursor::setPos(_view->viewport()->mapToGlobal(QPoint(10, _view->viewport()->height() - 5)));
        emit _model->dataChanged(_model->index(0, 0), _model->index(3, 0), { Qt::ToolTipRole });
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    void nothingBeforeTheFirstToolTipEvent()
    {
        // A tip on screen that the view did not show: the updater has seen no tool-tip event.
        QCursor::setPos(globalCenterOfRow(1));
        QToolTip::showText(globalCenterOfRow(1), QStringLiteral("someone else's tip"));
        QTRY_VERIFY(QToolTip::isVisible());
        setToolTip(1, QStringLiteral("changed"));
        QCOMPARE(QToolTip::text(), QStringLiteral("someone else's tip"));
    }

    void nothingWhileNoTipIsShown()
    {
        hoverRow(1);
        QTRY_VERIFY(QToolTip::isVisible());
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        setToolTip(1, QStringLiteral("changed"));
        QVERIFY(!QToolTip::isVisible());
    }
};

QTEST_MAIN(TestToolTipUpdater)
#include "testtooltipupdater.moc"
