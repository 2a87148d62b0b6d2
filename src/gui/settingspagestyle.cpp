#include "settingspagestyle.h"

#include "settingsswitch.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QSpinBox>

namespace Quarn::SettingsPageStyle {

namespace {
void styleLayout(QLayout *layout)
{
    auto *box = qobject_cast<QBoxLayout *>(layout);
    if (!box) {
        return;
    }
    const bool horizontal = box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft;
    const int margin = horizontal ? 12 : 0;
    box->setContentsMargins(margin, margin, margin, margin);
    box->setSpacing(horizontal ? 8 : 0);
}
} // namespace

void customizePage(QWidget *page)
{
    if (!page) {
        return;
    }
    const auto groupBoxes = page->findChildren<QGroupBox *>();
    for (auto *groupBox : groupBoxes) {
        styleLayout(groupBox->layout());
        const auto layouts = groupBox->findChildren<QLayout *>();
        for (auto *layout : layouts) {
            if (layout != groupBox->layout()) {
                styleLayout(layout);
            }
        }
        const auto frames = groupBox->findChildren<QFrame *>();
        for (auto *frame : frames) {
            if (frame->objectName().endsWith(QStringLiteral("Separator"))) {
                frame->setFrameShape(QFrame::NoFrame);
                frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                frame->setFixedHeight(1);
            }
        }
        const auto spinBoxes = groupBox->findChildren<QSpinBox *>();
        for (auto *spinBox : spinBoxes) {
            spinBox->setMinimumHeight(20);
            spinBox->setMaximumHeight(20);
            spinBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        }
        const auto switches = groupBox->findChildren<SettingsSwitch *>();
        for (auto *settingsSwitch : switches) {
            settingsSwitch->setFixedSize(settingsSwitch->sizeHint());
        }
    }
}

} // namespace Quarn::SettingsPageStyle
