/*
 * Keeps the full text beside the one QLabel shows, so each resize shortens from the whole text and
 * a label that grows wider gets its words back.
 */
#include "elidedlabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace Quarn {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , _text(text)
{
}

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::~ElidedLabel() = default;

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode elideMode)
{
    _elideMode = elideMode;
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    const QFontMetrics metrics(font());
    // Goes to the base class's setText: this class's own would store the shortened text as the
    // full one.
    QLabel::setText(metrics.elidedText(_text, _elideMode, event->size().width(), 0));
}

} // namespace Quarn
