#pragma once

#include <QAbstractButton>

namespace Quarn {

// An on/off switch of the settings forms: a checkable button painted as a rounded track whose knob sits
// on the right when on and on the left when off.
class SettingsSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget *parent = nullptr);
    ~SettingsSwitch() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace Quarn
