// The folder list as the account page shows it: a folder status view painting the real folder tree of a test
// server account with the row painter, offscreen. Row heights with and without messages, what is painted where
// (the red message box below the header lines), the rectangles the page hit-tests, the add-folder button's
// pressed look and its click area, right-to-left mirroring and the view's height.

#include "accountstatetestutils.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"

#include "folderstatustestutils.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QProxyStyle>
#include <QStyleOptionButton>

using namespace Quarn;
using namespace FolderStatusTest;
using namespace Qt::StringLiterals;

namespace {

// Keeps the state of every push button the style draws.
class RecordingStyle : public QProxyStyle
{
public:
    QList<QStyle::State> buttonStates;

    void drawControl(
        ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override
    {
        if (element == CE_PushButton) {
            const_cast<RecordingStyle *>(this)->buttonStates.append(option->state);
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// Rows of the image (in its device pixels) holding the colour.
QList<int> rowsWithColor(const QImage &image, const QRect &area, const QColor &color)
{
    QList<int> rows;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y) {
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            if (image.pixelColor(x, y) == color) {
                rows.append(y);
                break;
            }
        }
    }
    return rows;
}

} // namespace

class TestFolderStatusDelegate : public QObject
{
    Q_OBJECT

    Fixture _f;
    std::unique_ptr<FolderStatusView> _view;
    std::unique_ptr<FolderStatusDelegate> _delegate;
    FolderStatusModel *_model = nullptr;

    // The page's folder list over the account's folders, 600 pixels wide.
    void showView(Qt::LayoutDirection direction = Qt::LeftToRight)
    {
        _view = std::make_unique<FolderStatusView>();
        _delegate = std::make_unique<FolderStatusDelegate>();
        _view->setLayoutDirection(direction);
        _view->header()->hide();
        _view->setItemDelegate(_delegate.get());
        _model = _f.makeModel();
        _view->setModel(_model);
        _view->resize(600, 400);
        _view->show();
        QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
    }

    int headerHeight() const
    {
        const QFont font = _view->font();
        return FolderStatusDelegate::rootFolderHeightWithoutErrors(
            QFontMetrics(font), QFontMetrics(FolderStatusDelegate::makeAliasFont(font)));
    }

    // A folder whose local folder holds the journals of two more sync connections: the row shows the warning
    // about a folder linked to several accounts, four lines.
    Folder *folderWithError()
    {
        auto *folder = _f.addFolder(u"docs"_s, u"/Docs"_s);
        for (const auto &name : { u".sync_aaaaaaaaaaaa.db"_s, u".sync_bbbbbbbbbbbb.db"_s }) {
            QFile journal(folder->path() + name);
            if (!journal.open(QIODevice::WriteOnly)) {
                qWarning() << "cannot write" << name;
            }
        }
        return folder;
    }

private slots:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_f.setUp());
    }

    void init()
    {
        QVERIFY(_f.server().reset());
        _f.addAccount();
    }

    void cleanup()
    {
        _view.reset();
        _delegate.reset();
        _model = nullptr;
        _f.dropModel();
        _f.tearDown();
    }

    void cleanupTestCase() { delete _f.fm; }

    // A folder row without messages is as high as its header lines; a message box adds the wrapped height of its
    // lines and three margins, and a narrower list wraps more. The red box is painted below the header lines.
    void rowHeightsAndTheMessageBox()
    {
        auto *plain = _f.addFolder(u"a"_s, u"/A"_s);
        auto *erroneous = folderWithError();
        showView();
        QVERIFY(plain);
        const auto plainIndex = _model->index(0, 0);
        const auto errorIndex = _model->index(1, 0);
        QCOMPARE(plainIndex.data(FolderStatusModel::HeaderTextRole).toString(), u"A"_s);
        const auto messages = errorIndex.data(FolderStatusModel::ErrorMessagesRole).toStringList();
        QCOMPARE(messages.size(), 4);
        QVERIFY(messages.first().contains(erroneous->path()));

        QCOMPARE(_view->visualRect(plainIndex).height(), headerHeight());

        const QFontMetrics fm(_view->font());
        const int margin = fm.height() / 4;
        const int wrapWidth = _view->width() - 3 * margin
            - QFontMetrics(FolderStatusDelegate::makeAliasFont(_view->font())).height() / 2;
        int wrapped = 0;
        for (const auto &message : messages) {
            wrapped += fm.boundingRect(QRect(0, 0, wrapWidth, 0), Qt::TextWordWrap, message).height();
        }
        const auto errorRow = _view->visualRect(errorIndex);
        QCOMPARE(errorRow.height(), headerHeight() + wrapped + 3 * margin);
        QVERIFY(wrapped > 4 * fm.height()); // the long lines wrap at 600 pixels

        const auto image = _view->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QColor red(187, 77, 77);
        const auto scaled = [ratio](const QRect &rect) { return QRect((rect.topLeft() * ratio), rect.size() * ratio); };
        const auto boxRows = rowsWithColor(image, scaled(FolderStatusDelegate::errorsListRect(errorRow)), red);
        QVERIFY(!boxRows.isEmpty());
        QVERIFY(rowsWithColor(image, scaled(QRect(errorRow.topLeft(), QSize(errorRow.width(), headerHeight()))), red)
                    .isEmpty());
        QVERIFY(rowsWithColor(image, scaled(_view->visualRect(plainIndex)), red).isEmpty());

        _view->resize(300, 400);
        _view->doItemsLayout();
        QVERIFY(_view->visualRect(errorIndex).height() > errorRow.height());
    }

    // The options button sits at the right end of a folder's header lines, the messages below them; both are
    // mirrored for a right-to-left layout.
    void hitRectangles_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }

    void hitRectangles()
    {
        QFETCH(Qt::LayoutDirection, direction);
        folderWithError();
        showView(direction);
        const auto row = _view->visualRect(_model->index(0, 0));
        const auto options = FolderStatusDelegate::optionsButtonRect(row, direction);
        const int spacing = QApplication::style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);

        QVERIFY(options.isValid());
        QVERIFY(row.contains(options));
        QVERIFY(options.bottom() < row.top() + headerHeight());
        QVERIFY(std::abs(options.center().y() - (row.top() + headerHeight() / 2)) <= 1);
        if (direction == Qt::LeftToRight) {
            QCOMPARE(options.right(), row.right() - spacing - 1);
        } else {
            QCOMPARE(options.left(), row.left() + spacing + 1);
        }

        const auto messages = FolderStatusDelegate::errorsListRect(row);
        QCOMPARE(messages.top(), row.top() + headerHeight());
        QCOMPARE(messages.bottom(), row.bottom());
        QVERIFY(!messages.intersects(options));
    }

    // The add-folder row is its button: pressing it draws the button sunken until the mouse goes up, and a
    // click beside it on the same row hits nothing. Right to left, the button moves to the right end.
    void addFolderButton_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }

    void addFolderButton()
    {
        QFETCH(Qt::LayoutDirection, direction);
        _f.addFolder(u"a"_s, u"/A"_s);
        showView(direction);
        RecordingStyle style;
        _view->setStyle(&style);
        _view->viewport()->setAttribute(Qt::WA_Hover);
        _view->setMouseTracking(true);

        const auto add = _model->index(1, 0);
        QCOMPARE(_model->itemType(add), FolderStatusModel::AddButtonRow);
        const auto button = _view->visualRect(add);
        const auto viewport = _view->viewport()->rect();
        if (direction == Qt::LeftToRight) {
            QCOMPARE(button.left(), viewport.left());
        } else {
            QCOMPARE(button.right(), viewport.right());
        }
        QVERIFY(button.width() < viewport.width() / 2);
        QCOMPARE(_view->indexAt(button.center()), add);
        const QPoint beside(
            direction == Qt::LeftToRight ? button.right() + 20 : button.left() - 20, button.center().y());
        QVERIFY(!_view->indexAt(beside).isValid());

        const auto paintedState = [&] {
            style.buttonStates.clear();
            _view->viewport()->repaint();
            return style.buttonStates.isEmpty() ? QStyle::State() : style.buttonStates.last();
        };
        QTest::mouseMove(_view->viewport(), button.center());
        QVERIFY(paintedState() & QStyle::State_Raised);

        QTest::mousePress(_view->viewport(), Qt::LeftButton, {}, button.center());
        QCOMPARE(QModelIndex(_delegate->pressedIndex()), add);
        const auto pressed = paintedState();
        QVERIFY(pressed & QStyle::State_Sunken);
        QVERIFY(!(pressed & QStyle::State_Raised));

        QTest::mouseRelease(_view->viewport(), Qt::LeftButton, {}, button.center());
        QVERIFY(!_delegate->pressedIndex().isValid());
        QVERIFY(paintedState() & QStyle::State_Raised);
        _view->setStyle(nullptr);
    }

    // The view is as tall as its visible rows: expanding a folder adds its subfolder rows, collapsing takes them
    // away again.
    void viewHeightFollowsVisibleRows()
    {
        QVERIFY(_f.mkdir(u"Docs"_s) && _f.mkdir(u"Docs/One"_s) && _f.mkdir(u"Docs/Two"_s));
        _f.addFolder(u"docs"_s, u"/Docs"_s);
        showView();
        const auto folder = _model->index(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(listed(_model, folder), waitMs);
        QCOMPARE(_model->rowCount(folder), 2);

        const int frame = 2 * _view->frameWidth();
        const int collapsed = _view->sizeHint().height();
        // (the add-folder row's own visual rectangle is its button's: the row is taller)
        const auto rowHeight
            = [this](const QModelIndex &index) { return _view->QTreeView::visualRect(index).height(); };
        QCOMPARE(collapsed, frame + rowHeight(folder) + rowHeight(_model->index(1, 0)));
        QCOMPARE(_view->minimumSizeHint(), _view->sizeHint());

        _view->expand(folder);
        const int subRows = rowHeight(_model->index(0, 0, folder)) + rowHeight(_model->index(1, 0, folder));
        QVERIFY(subRows > 0);
        QCOMPARE(_view->sizeHint().height(), collapsed + subRows);

        _view->collapse(folder);
        QCOMPARE(_view->sizeHint().height(), collapsed);
    }
};

QTEST_MAIN(TestFolderStatusDelegate)
#include "testfolderstatusdelegate.moc"
