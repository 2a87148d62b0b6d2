#pragma once

// What the user can read in a QML window, judged from the items' own properties (never from the pixels): every
// visible text against the colours painted under it, and the text items that would render a server's markup.

#include "quickgeometry.h"

#include <QColor>
#include <QJSValue>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace QuickReadability {

// The WCAG relative luminance of an opaque colour.
inline double luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// From 1 (the same colour) to 21 (black on white).
inline double contrastRatio(const QColor &a, const QColor &b)
{
    const auto la = luminance(a);
    const auto lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` with its alpha times `opacity`, painted over the opaque `under`.
inline QColor over(const QColor &top, double opacity, const QColor &under)
{
    const auto a = std::clamp(top.alphaF() * opacity, 0.0, 1.0);
    return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)), float(top.greenF() * a + under.greenF() * (1 - a)),
        float(top.blueF() * a + under.blueF() * (1 - a)));
}

inline double effectiveOpacity(const QQuickItem *item)
{
    double opacity = 1;
    for (; item; item = item->parentItem()) {
        opacity *= item->opacity();
    }
    return opacity;
}

// The point lies inside every clipping ancestor of the item (and the item itself, when it clips).
inline bool unclipped(const QQuickItem *item, const QPointF &scenePoint)
{
    for (; item; item = item->parentItem()) {
        if (item->clip() && !item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).contains(scenePoint)) {
            return false;
        }
    }
    return true;
}

// Items in the order they are painted: an item before its children, children by their z, then in order.
inline void paintOrder(QQuickItem *item, QList<QQuickItem *> &order)
{
    if (!item->isVisible()) {
        return;
    }
    order << item;
    auto children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
    for (auto *child : std::as_const(children)) {
        paintOrder(child, order);
    }
}

// The colour a rectangle fills with: its colour, or the mean of its gradient's stops.
inline QColor fillOf(QQuickItem *rectangle)
{
    const auto gradient = rectangle->property("gradient").value<QJSValue>();
    if (auto *object = gradient.toQObject()) {
        QQmlListReference stops(object, "stops");
        if (stops.isValid() && stops.count() > 0) {
            double r = 0, g = 0, b = 0, a = 0;
            for (qsizetype i = 0; i < stops.count(); ++i) {
                const auto colour = stops.at(i)->property("color").value<QColor>();
                r += colour.redF();
                g += colour.greenF();
                b += colour.blueF();
                a += colour.alphaF();
            }
            const auto n = double(stops.count());
            return QColor::fromRgbF(float(r / n), float(g / n), float(b / n), float(a / n));
        }
    }
    return rectangle->property("color").value<QColor>();
}

inline bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput");
}

using QuickGeometry::describe;

// The colour painted at a point of the scene before the item at `index` of the paint order: the window's
// colour and every rectangle painted there before it.
inline QColor colourUnder(QQuickWindow *window, const QList<QQuickItem *> &order, qsizetype index, const QPointF &point)
{
    QColor background = window->color();
    background.setAlphaF(1);
    for (qsizetype j = 0; j < index; ++j) {
        auto *under = order.at(j);
        if (!under->inherits("QQuickRectangle") || under->width() <= 0 || under->height() <= 0
            || !under->mapRectToScene(QRectF(0, 0, under->width(), under->height())).contains(point)
            || !unclipped(under, point)) {
            continue;
        }
        background = over(fillOf(under), effectiveOpacity(under), background);
    }
    return background;
}

// Every visible, enabled text of the window whose colour contrasts less than `minimum` with what is painted
// under its middle: the window's colour and every rectangle painted before it there. Placeholders may be
// fainter (`placeholderMinimum`).
inline QStringList unreadableTexts(QQuickWindow *window, double minimum = 3.0, double placeholderMinimum = 1.8)
{
    QList<QQuickItem *> order;
    paintOrder(window->contentItem(), order);
    const QRectF windowRect(0, 0, window->width(), window->height());
    QStringList found;
    for (qsizetype i = 0; i < order.size(); ++i) {
        auto *text = order.at(i);
        if (!isTextItem(text) || text->property("text").toString().trimmed().isEmpty() || !text->isEnabled()
            || text->width() <= 0 || text->height() <= 0) {
            continue;
        }
        const auto opacity = effectiveOpacity(text);
        const auto centre = text->mapToScene(QPointF(text->width() / 2, text->height() / 2));
        if (opacity < 0.05 || !windowRect.contains(centre) || !unclipped(text, centre)) {
            continue;
        }
        const auto background = colourUnder(window, order, i, centre);
        const auto colour = over(text->property("color").value<QColor>(), opacity, background);
        const auto ratio = contrastRatio(colour, background);
        const auto needed = text->inherits("QQuickPlaceholderText") ? placeholderMinimum : minimum;
        if (ratio < needed) {
            found << describe(text) + QStringLiteral(": ") + colour.name() + QStringLiteral(" on ") + background.name() + QStringLiteral(", contrast ")
                    + QString::number(ratio, 'f', 2);
        }
    }
    return found;
}

// Every visible check box of the window whose box hardly shows on what lies under it: neither its outline nor
// its fill contrasts 3:1 with the colour painted there (the least a control's edge needs to be seen).
inline QStringList faintTickBoxes(QQuickWindow *window)
{
    QList<QQuickItem *> order;
    paintOrder(window->contentItem(), order);
    QStringList found;
    for (qsizetype i = 0; i < order.size(); ++i) {
        auto *box = order.at(i);
        if (!box->inherits("QQuickCheckBox")) {
            continue;
        }
        auto *indicator = box->property("indicator").value<QQuickItem *>();
        if (!indicator || !indicator->inherits("QQuickRectangle") || !indicator->isVisible()) {
            found << describe(box) + QStringLiteral(": no box to judge");
            continue;
        }
        const auto background
            = colourUnder(window, order, i, indicator->mapToScene(QPointF(-1, indicator->height() / 2)));
        const auto opacity = effectiveOpacity(indicator);
        auto *border = indicator->property("border").value<QObject *>();
        const auto fill = over(fillOf(indicator), opacity, background);
        auto best = contrastRatio(fill, background);
        if (border && border->property("width").toReal() > 0) {
            best = std::max(
                best, contrastRatio(over(border->property("color").value<QColor>(), opacity, background), background));
        }
        if (best < 3.0) {
            found << describe(box) + QStringLiteral(": box on ") + background.name() + QStringLiteral(", contrast ")
                    + QString::number(best, 'f', 2);
        }
    }
    return found;
}

// Every visible mark of the items of that name (a radio mark drawn as a ring) whose ring hardly shows on what lies
// under it: its outline contrasts less than 3:1 with the colour painted there.
inline QStringList faintMarks(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> order;
    paintOrder(window->contentItem(), order);
    QStringList found;
    for (qsizetype i = 0; i < order.size(); ++i) {
        auto *mark = order.at(i);
        if (mark->objectName() != name || !mark->isVisible() || !mark->inherits("QQuickRectangle")) {
            continue;
        }
        const auto background = colourUnder(window, order, i, mark->mapToScene(QPointF(-1, mark->height() / 2)));
        auto *border = mark->property("border").value<QObject *>();
        const auto ring
            = border ? over(border->property("color").value<QColor>(), effectiveOpacity(mark), background) : background;
        const auto contrast = contrastRatio(ring, background);
        if (contrast < 3.0) {
            found << describe(mark) + QStringLiteral(": ring on ") + background.name() + QStringLiteral(", contrast ")
                    + QString::number(contrast, 'f', 2);
        }
    }
    return found;
}

// Every visible text inside a button of the window that runs over the button's edges: the text as painted
// (its content width, placed as the item aligns it) reaches past the button's left or right side.
inline QStringList textsOverflowingTheirButtons(QQuickWindow *window)
{
    QList<QQuickItem *> order;
    paintOrder(window->contentItem(), order);
    QStringList found;
    for (auto *text : std::as_const(order)) {
        if (!text->inherits("QQuickText") || text->property("text").toString().trimmed().isEmpty()) {
            continue;
        }
        QQuickItem *button = text->parentItem();
        while (button && !button->inherits("QQuickAbstractButton")) {
            button = button->parentItem();
        }
        if (!button || button->width() <= 0) {
            continue;
        }
        const auto painted = text->property("contentWidth").toReal();
        const auto align = text->property("horizontalAlignment").toInt();
        auto left = 0.0;
        if (align & Qt::AlignHCenter) {
            left = (text->width() - painted) / 2;
        } else if (align & Qt::AlignRight) {
            left = text->width() - painted;
        }
        const auto shown = text->mapRectToScene(QRectF(left, 0, painted, text->height()));
        const auto room = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        if (shown.left() < room.left() - 0.5 || shown.right() > room.right() + 0.5) {
            found << describe(text) + QStringLiteral(": %1 wide in a button %2 wide").arg(painted).arg(button->width());
        }
    }
    return found;
}

// The text items under `root` whose text would render as markup: a format other than plain text, and a text
// that holds a tag.
inline QStringList richTextItems(QQuickItem *root)
{
    QStringList found;
    const auto visit = [&found](auto &self, QQuickItem *item) -> void {
        if ((item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
            && item->property("textFormat").toInt() != 0 /* plain text */
            && item->property("text").toString().contains(u'<')) {
            found << describe(item) + QStringLiteral(" in format ") + QString::number(item->property("textFormat").toInt());
        }
        for (auto *child : item->childItems()) {
            self(self, child);
        }
    };
    visit(visit, root);
    return found;
}

// Every text of the window readable on what lies under it, and none rendering markup (a test check). Items
// named in `richByDesign` show rich text a model made safe (the assistant's answers from Markdown).
inline void verifyReadable(QQuickWindow *window, const QStringList &richByDesign = {})
{
    const auto unreadable = unreadableTexts(window);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
    auto rich = richTextItems(window->contentItem());
    rich.removeIf([&richByDesign](const QString &found) {
        return std::any_of(richByDesign.cbegin(), richByDesign.cend(),
            [&found](const QString &name) { return found.contains(QLatin1Char('(') + name + QLatin1Char(')')); });
    });
    QVERIFY2(rich.isEmpty(), qPrintable(rich.join(QLatin1Char('\n'))));
}

} // namespace QuickReadability
