#include "folderstatusdelegate.h"

#include "folderstatusmodel.h"
#include "theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace Quarn {

using Role = FolderStatusModel::DataRole;

namespace {

QStyle *styleOf(const QWidget *widget)
{
    return widget ? widget->style() : QApplication::style();
}

// The item view a row is painted in: the option's widget, else that widget's parent.
const QAbstractItemView *itemViewOf(const QWidget *widget)
{
    if (!widget) {
        return nullptr;
    }
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
        return view;
    }
    return qobject_cast<const QAbstractItemView *>(widget->parentWidget());
}

// A row's rectangle across the whole viewport of the view (or of the viewport) painting it.
QRect widenedToViewport(QRect row, const QWidget *widget)
{
    if (const auto *view = itemViewOf(widget)) {
        row.setLeft(view->viewport()->rect().left());
        row.setWidth(view->viewport()->width());
    }
    return row;
}

int rowKind(const QModelIndex &index)
{
    if (const auto *model = qobject_cast<const FolderStatusModel *>(index.model())) {
        return model->itemType(index);
    }
    return index.data(Role::AddButtonRole).toBool() ? FolderStatusModel::AddButtonRow : FolderStatusModel::SubFolderRow;
}

QSize addButtonSize()
{
    const QFontMetrics fm(QApplication::font("QPushButton"));
    QStyleOptionButton opt;
    opt.text = FolderStatusDelegate::addFolderText();
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &opt, fm.size(Qt::TextSingleLine, opt.text));
}

// The height of messages word-wrapped at width.
int wrappedHeight(const QStringList &messages, const QFontMetrics &fm, int width)
{
    int height = 0;
    for (const auto &message : messages) {
        height += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, message).height();
    }
    return height;
}

} // namespace

FolderStatusDelegate::FolderStatusDelegate()
{
    slotStyleChanged();
}

FolderStatusDelegate::~FolderStatusDelegate() = default;

QString FolderStatusDelegate::addFolderText()
{
    return tr("Add Folder Sync Connection");
}

QFont FolderStatusDelegate::makeAliasFont(const QFont &normalFont)
{
    QFont aliasFont = normalFont;
    aliasFont.setWeight(QFont::Bold);
    aliasFont.setPointSize(normalFont.pointSize() + 2);
    return aliasFont;
}

int FolderStatusDelegate::rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm)
{
    const int aliasH = aliasFm.height();
    const int normalH = fm.height();
    return aliasH / 2 + aliasH + 2 * normalH + 3 * (normalH / 4);
}

QRect FolderStatusDelegate::addButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const auto size = addButtonSize();
    const QRect button(QPoint(within.left(), within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, button);
}

QRect FolderStatusDelegate::optionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QFont font;
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(makeAliasFont(font));
    within.setHeight(rootFolderHeightWithoutErrors(fm, aliasFm));

    auto *style = QApplication::style();
    QStyleOptionToolButton opt;
    const int iconSize = style->pixelMetric(QStyle::PM_ButtonIconSize);
    opt.rect.setSize(QSize(iconSize, iconSize));
    const auto size = style->sizeFromContents(QStyle::CT_ToolButton, &opt, opt.rect.size());
    const int spacing = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);

    const QRect button(
        QPoint(within.right() - size.width() - spacing, within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, button);
}

QRect FolderStatusDelegate::optionsButtonRect(QRect within, const QWidget *view, Qt::LayoutDirection direction)
{
    return optionsButtonRect(widenedToViewport(within, view), direction);
}

QRect FolderStatusDelegate::errorsListRect(QRect within)
{
    const QFont font;
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(makeAliasFont(font));
    within.setTop(within.top() + rootFolderHeightWithoutErrors(fm, aliasFm));
    return within;
}

void FolderStatusDelegate::slotStyleChanged()
{
    _iconMore = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg"));
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics fm(option.font);
    const QFontMetrics aliasFm(makeAliasFont(option.font));

    switch (rowKind(index)) {
    case FolderStatusModel::AddButtonRow: {
        const auto size = addButtonSize();
        return { size.width(), size.height() + aliasFm.height() };
    }
    case FolderStatusModel::SubFolderRow:
    case FolderStatusModel::LabelRow:
        return QStyledItemDelegate::sizeHint(option, index);
    default:
        break;
    }

    const int margin = fm.height() / 4;
    int height = rootFolderHeightWithoutErrors(fm, aliasFm);
    const int fullWidth = option.widget ? option.widget->width() : option.rect.width();
    const int wrapWidth = std::max(1, fullWidth - 3 * margin - aliasFm.height() / 2);
    for (const auto role : { Role::ConflictMessagesRole, Role::ErrorMessagesRole, Role::InfoMessagesRole }) {
        const auto messages = index.data(role).toStringList();
        if (!messages.isEmpty()) {
            height += wrappedHeight(messages, fm, wrapWidth) + 3 * margin;
        }
    }
    return { 0, height };
}

namespace {

// Where the parts of a folder row go, and the fonts they are painted in.
struct FolderCard
{
    explicit FolderCard(const QStyleOptionViewItem &option)
        : row(option.rect)
        , direction(option.direction)
        , aliasFont(FolderStatusDelegate::makeAliasFont(option.font))
        , subFont(option.font)
        , errorFont(option.font)
        , progressFont(option.font)
        , subFm(subFont)
        , aliasFm(aliasFont)
        , aliasMargin(aliasFm.height() / 2)
        , margin(subFm.height() / 4)
    {
        progressFont.setPointSize(subFont.pointSize() - 2);

        iconRect = QRect(row.left() + aliasMargin, row.top() + aliasMargin, 24, 24);
        iconRect.translate(0, 4);
        nextToIcon = iconRect.right() + aliasMargin;

        aliasRect = row;
        aliasRect.setTop(row.top() + aliasMargin);
        aliasRect.setBottom(aliasRect.top() + aliasFm.height());
        aliasRect.setRight(row.right() - aliasMargin);
        aliasRect.setLeft(nextToIcon);

        statusRect = aliasRect;
        statusRect.setTop(aliasRect.bottom() + margin);
        statusRect.setBottom(statusRect.top() + subFm.height());

        pathRect = statusRect;
        pathRect.setTop(statusRect.bottom() + margin);
        pathRect.setBottom(pathRect.top() + subFm.height());

        optionsRect = FolderStatusDelegate::optionsButtonRect(row, option.widget, option.direction);
    }

    [[nodiscard]] QRect mirrored(const QRect &rect) const { return QStyle::visualRect(direction, row, rect); }

    QRect row;
    Qt::LayoutDirection direction;
    QFont aliasFont;
    QFont subFont;
    QFont errorFont;
    QFont progressFont;
    QFontMetrics subFm;
    QFontMetrics aliasFm;
    int aliasMargin;
    int margin;
    QRect iconRect;
    int nextToIcon = 0;
    QRect aliasRect;
    QRect statusRect;
    QRect pathRect;
    QRect optionsRect;
};

bool showsProgress(const QModelIndex &index)
{
    return !index.data(Role::OverallProgressTextRole).toString().isEmpty()
        || !index.data(Role::ItemProgressTextRole).toString().isEmpty();
}

// The status icon, the folder's name and, without progress, its status line and local path.
void paintHeaderLines(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
    const FolderCard &card, bool showProgress)
{
    const auto headerText = index.data(Role::HeaderTextRole).toString();
    const auto localPath = index.data(Role::LocalPathRole).toString();
    const auto statusIcon = index.data(Role::StatusIconRole).value<QIcon>();
    const bool connected = index.data(Role::AccountConnectedRole).toBool();
    const auto syncText = index.data(Role::SyncTextRole).toString();
    const auto mirrored = [&card](const QRect &rect) { return card.mirrored(rect); };
    const auto &aliasRect = card.aliasRect;
    const auto &statusRect = card.statusRect;
    const auto &pathRect = card.pathRect;
    const auto &subFm = card.subFm;
    const auto &aliasFm = card.aliasFm;

    statusIcon.paint(
        painter, mirrored(card.iconRect), Qt::AlignCenter, connected ? QIcon::Normal : QIcon::Disabled, QIcon::Off);

    const auto group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (option.state & QStyle::State_Active)                ? QPalette::Active
                                                               : QPalette::Inactive;
    const auto colorRole = (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(group, colorRole));

    painter->setFont(card.aliasFont);
    painter->drawText(
        mirrored(aliasRect), Qt::AlignLeft, aliasFm.elidedText(headerText, Qt::ElideRight, aliasRect.width()));

    if (!showProgress) {
        painter->setFont(card.subFont);
        painter->drawText(
            mirrored(statusRect), Qt::AlignLeft, subFm.elidedText(syncText, Qt::ElideRight, statusRect.width()));
        painter->drawText(
            mirrored(pathRect), Qt::AlignLeft, subFm.elidedText(localPath, Qt::ElideMiddle, pathRect.width()));
    }
}

// The conflict, error and info messages, each kind in a box of its colour below the header lines.
void paintMessageBoxes(QPainter *painter, const QModelIndex &index, const FolderCard &card)
{
    const auto conflictTexts = index.data(Role::ConflictMessagesRole).toStringList();
    const auto errorTexts = index.data(Role::ErrorMessagesRole).toStringList();
    const auto infoTexts = index.data(Role::InfoMessagesRole).toStringList();
    const auto mirrored = [&card](const QRect &rect) { return card.mirrored(rect); };
    const auto &row = card.row;
    const auto &iconRect = card.iconRect;
    const auto &errorFont = card.errorFont;
    const auto &subFm = card.subFm;
    const int margin = card.margin;

    int y = card.pathRect.bottom() + margin;
    const auto drawBox = [&](const QStringList &messages, const QColor &fill) {
        QRect box(iconRect.left(), y, 0, 0);
        box.setRight(row.right() - margin);
        const int textWidth = std::max(1, box.width() - 2 * margin);
        QList<int> heights;
        int total = 0;
        for (const auto &message : messages) {
            heights.append(subFm.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, message).height());
            total += heights.last();
        }
        box.setHeight(total + 2 * margin);

        painter->save();
        painter->setBrush(fill);
        painter->setPen(QColor(170, 170, 170));
        painter->drawRoundedRect(mirrored(box), 4, 4, Qt::AbsoluteSize);
        // White on the darker fills, black on the conflicts' yellow, where white would hardly read.
        painter->setPen(qGray(fill.rgb()) > 150 ? Qt::black : Qt::white);
        painter->setFont(errorFont);
        int top = box.top() + margin;
        for (int i = 0; i < messages.size(); ++i) {
            const QRect textRect(box.left() + margin, top, textWidth, heights.at(i));
            painter->drawText(mirrored(textRect), Qt::AlignLeft | Qt::TextWordWrap, messages.at(i));
            top += heights.at(i);
        }
        painter->restore();
        y = box.bottom() + margin;
    };
    if (!conflictTexts.isEmpty()) {
        drawBox(conflictTexts, QColor(186, 186, 77));
    }
    if (!errorTexts.isEmpty()) {
        drawBox(errorTexts, QColor(187, 77, 77));
    }
    if (!infoTexts.isEmpty()) {
        drawBox(infoTexts, QColor(77, 77, 186));
    }
}

// The overall progress bar in place of the status line, and below it what is being transferred.
void paintProgress(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
    const FolderCard &card, QStyle *style)
{
    const int overallPercent = index.data(Role::OverallPercentRole).toInt();
    const auto itemText = index.data(Role::ItemProgressTextRole).toString();
    const auto syncText = index.data(Role::SyncTextRole).toString();
    const auto mirrored = [&card](const QRect &rect) { return card.mirrored(rect); };
    const auto &row = card.row;
    const auto &statusRect = card.statusRect;
    const auto &optionsRect = card.optionsRect;
    const auto &subFm = card.subFm;
    const int nextToIcon = card.nextToIcon;
    const int aliasMargin = card.aliasMargin;
    const int margin = card.margin;

    painter->save();
    QRect barRect(nextToIcon, statusRect.top(), 0, 7);
    barRect.setWidth(row.right() - nextToIcon - aliasMargin - optionsRect.width() - 2 * margin);

    QStyleOptionProgressBar bar;
    bar.state = QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = overallPercent;
    bar.rect = mirrored(barRect);
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);

    QRect textRect = barRect;
    textRect.setTop(barRect.bottom() + margin);
    textRect.setHeight(subFm.boundingRect(FolderStatusDelegate::tr("File")).height());
    painter->setFont(card.progressFont);
    painter->drawText(mirrored(textRect), Qt::AlignLeft | Qt::AlignVCenter, itemText.isEmpty() ? syncText : itemText);
    painter->restore();
}

} // namespace

void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool isAddButton = index.data(Role::AddButtonRole).toBool();
    {
        QStyleOptionViewItem itemOption = option;
        if (isAddButton) {
            itemOption.showDecorationSelected = false;
        }
        QStyledItemDelegate::paint(painter, itemOption, index);
    }
    auto *style = styleOf(option.widget);

    if (isAddButton) {
        paintAddButton(painter, option, index, style);
        return;
    }
    if (rowKind(index) != FolderStatusModel::FolderRow) {
        return;
    }

    const FolderCard card(option);
    painter->save();
    const bool showProgress = showsProgress(index);
    paintHeaderLines(painter, option, index, card, showProgress);
    paintMessageBoxes(painter, index, card);
    if (showProgress) {
        paintProgress(painter, option, index, card, style);
    }
    painter->restore();

    paintOptionsButton(painter, option, card.optionsRect, style);
}

void FolderStatusDelegate::paintAddButton(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index, QStyle *style) const
{
    QStyleOptionButton button;
    static_cast<QStyleOption &>(button) = option;
    if ((option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver) && index == _pressedIndex) {
        button.state |= QStyle::State_Sunken;
    } else {
        button.state |= QStyle::State_Raised;
    }
    button.text = addFolderText();
    button.rect = addButtonRect(widenedToViewport(option.rect, option.widget), option.direction);
    painter->save();
    painter->setFont(QApplication::font("QPushButton"));
    style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    painter->restore();
}

void FolderStatusDelegate::paintOptionsButton(
    QPainter *painter, const QStyleOptionViewItem &option, const QRect &optionsRect, QStyle *style) const
{
    QStyleOptionToolButton more;
    more.state = option.state;
    more.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    more.state |= QStyle::State_Raised;
    more.arrowType = Qt::NoArrow;
    more.subControls = QStyle::SC_ToolButton;
    more.rect = optionsRect;
    more.icon = _iconMore;
    const int iconSize = style->pixelMetric(QStyle::PM_ButtonIconSize);
    more.iconSize = QSize(iconSize, iconSize);
    style->drawComplexControl(QStyle::CC_ToolButton, &more, painter, nullptr);
}

bool FolderStatusDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            QModelIndex pressed;
            if (mouse->buttons()) {
                pressed = view->indexAt(mouse->position().toPoint());
            }
            if (pressed != _pressedIndex) {
                _pressedIndex = pressed;
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        _pressedIndex = QModelIndex();
        break;
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace Quarn
