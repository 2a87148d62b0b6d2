#pragma once

// Whether the content of a box in a QML window shows whole, judged from the items' geometry (never from the
// pixels): every visible text and control lies inside the box, no text is lower than its lines or cut short, and no
// control is smaller than its content.

#include <QQuickItem>
#include <QRectF>
#include <QStringList>

namespace QuickGeometry {

inline QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

inline QString describe(const QQuickItem *item)
{
    QString name = item->objectName();
    for (auto *parent = item->parentItem(); name.isEmpty() && parent; parent = parent->parentItem()) {
        if (!parent->objectName().isEmpty()) {
            name = QStringLiteral("in ") + parent->objectName();
        }
    }
    return QString::fromLatin1(item->metaObject()->className()) + QStringLiteral(" (") + name + QStringLiteral(") \"")
        + item->property("text").toString().left(40) + u'"';
}

inline QString rectText(const QRectF &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// What of the visible texts and controls under `root` the user does not see whole in `box`: reaching out of it,
// a text lower than its lines or elided, a control narrower or lower than its content (a text field lower only).
// Texts named in `elidedByDesign` may be elided (a long file name cut in its middle).
inline QStringList cutContent(QQuickItem *box, QQuickItem *root, const QStringList &elidedByDesign = {})
{
    QStringList found;
    const auto room = sceneRect(box).adjusted(-0.5, -0.5, 0.5, 0.5);
    const auto visit = [&](auto &self, QQuickItem *item) -> void {
        if (!item->isVisible() || item->opacity() <= 0) {
            return;
        }
        const bool text = item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty();
        const bool control = item->inherits("QQuickAbstractButton") || item->inherits("QQuickTextField")
            || item->inherits("QQuickComboBox");
        if ((text || control) && item->width() > 0 && item->height() > 0) {
            auto shown = sceneRect(item);
            if (text) {
                // The text as painted, placed as the item aligns it.
                const auto painted = item->property("contentWidth").toReal();
                const auto align = item->property("horizontalAlignment").toInt();
                auto left = 0.0;
                if (align & Qt::AlignHCenter) {
                    left = (item->width() - painted) / 2;
                } else if (align & Qt::AlignRight) {
                    left = item->width() - painted;
                }
                shown = shown.united(item->mapRectToScene(QRectF(left, 0, painted, item->height())));
                if (item->height() < item->implicitHeight() - 0.5) {
                    found << describe(item) + QStringLiteral(": %1 high of %2").arg(item->height()).arg(item->implicitHeight());
                }
                if (item->property("truncated").toBool() && !elidedByDesign.contains(item->objectName())) {
                    found << describe(item) + QStringLiteral(": elided");
                }
            } else if ((item->width() < item->implicitWidth() - 0.5 && !item->inherits("QQuickTextField"))
                || item->height() < item->implicitHeight() - 0.5) {
                // A field scrolls what it holds: only its height counts.
                found << describe(item) + QStringLiteral(": %1x%2 of %3x%4")
                                              .arg(item->width())
                                              .arg(item->height())
                                              .arg(item->implicitWidth())
                                              .arg(item->implicitHeight());
            }
            if (!room.contains(shown)) {
                found << describe(item) + QStringLiteral(": at ") + rectText(shown) + QStringLiteral(" in a box at ")
                        + rectText(sceneRect(box));
            }
        }
        for (auto *child : item->childItems()) {
            self(self, child);
        }
    };
    visit(visit, root);
    return found;
}

// The same for a popup (a dialog of the window): its content and header against its background.
inline QStringList cutPopupContent(QObject *popup)
{
    auto *background = popup->property("background").value<QQuickItem *>();
    if (!background || !background->parentItem()) {
        return { QStringLiteral("the popup has no background to judge") };
    }
    return cutContent(background, background->parentItem());
}

} // namespace QuickGeometry
