#pragma once

#include <QLabel>

namespace Quarn {

// A label that shortens its text to its width with the chosen elide mode, anew at every resize.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);
    explicit ElidedLabel(QWidget *parent = nullptr);
    ~ElidedLabel() override;

    // Shown in full until the next resize shortens it.
    void setText(const QString &text);
    void setElideMode(Qt::TextElideMode elideMode);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

} // namespace Quarn
