/*
 * Paints a checkable button as a track with a round knob; QAbstractButton supplies clicks, keys
 * and the checked state. paintEvent() derives its colours and positions from the current state and
 * palette at each repaint and stores nothing. The layers go from back to front: track, edge,
 * shadow, knob, focus ring.
 */
#include "settingsswitch.h"

#include "theme.h"

#include <QPainter>
#include <QPainterPath>

namespace Quarn {

namespace {
constexpr qreal trackWidth = 30;
constexpr qreal trackHeight = 16;
// Half of trackHeight, which rounds the ends into semicircles; change both together.
constexpr qreal trackRadius = 8;
constexpr qreal knobDiameter = 10;
// From the track's edge to the knob's centre: a margin of 3 and the knob's radius.
constexpr qreal knobInset = 8;
constexpr qreal shadowOffset = 0.6;
} // namespace

SettingsSwitch::SettingsSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Both Tab and a click give focus, on which the ring in paintEvent() depends.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SettingsSwitch::~SettingsSwitch() = default;

QSize SettingsSwitch::sizeHint() const
{
    return { static_cast<int>(trackWidth), static_cast<int>(trackHeight) };
}

QSize SettingsSwitch::minimumSizeHint() const
{
    return sizeHint();
}

void SettingsSwitch::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    // Centred, so a widget larger than the hint keeps the track's size: at 40 by 20 the track's
    // corner lies at (5, 2).
    const QRectF track((width() - trackWidth) * 0.5, (height() - trackHeight) * 0.5, trackWidth, trackHeight);

    QColor trackColor = isChecked() ? QColor(0, 103, 158, 255) : QColor(107, 107, 107, 255);
    QColor knobColor(255, 255, 255, 255);
    QColor shadowColor(0, 0, 0, 38);
    if (!isEnabled()) {
        trackColor.setAlphaF(isChecked() ? 0.45f : 0.35f);
        knobColor.setAlphaF(0.8f);
        shadowColor.setAlphaF(0.08f);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, trackRadius, trackRadius);
    // The grey track of a switch that is off barely stands out from a dark window: it gets a light edge there.
    if (!isChecked() && Theme::isDarkColor(palette().color(QPalette::Window))) {
        auto edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(isEnabled() ? 0.6f : 0.3f);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inward keeps the 1-pixel pen, which is centred on its path, inside the
        // track.
        const auto outline = track.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(outline, outline.height() / 2, outline.height() / 2);
        // The shadow and the knob are drawn without an outline, so the edge's pen must not stay
        // set.
        painter.setPen(Qt::NoPen);
    }

    // With the track's left edge at 0, the knob's centre is at 8 when off and at 30 - 8 = 22 when
    // on, so the knob covers 3 to 13 or 17 to 27.
    const qreal knobCenterX = isChecked() ? track.right() - knobInset : track.left() + knobInset;
    const QRectF knob(
        knobCenterX - knobDiameter / 2, track.center().y() - knobDiameter / 2, knobDiameter, knobDiameter);
    painter.setBrush(shadowColor);
    painter.drawEllipse(knob.translated(0, shadowOffset));
    painter.setBrush(knobColor);
    painter.drawEllipse(knob);

    if (hasFocus()) {
        auto ringColor = palette().color(QPalette::Highlight);
        ringColor.setAlphaF(0.35f);
        QPen ring(ringColor, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The 2-pixel pen reaches one pixel to either side of its path, so an inset of 1 keeps the
        // ring within the track.
        const auto ringRect = track.adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(ringRect, ringRect.height() / 2, ringRect.height() / 2);
    }
}

} // namespace Quarn
