/*
 * Builds the rows of settings forms and gives assembled pages their common measurements.
 * separator() and switchRow() create named parts; customizePage() later walks the group boxes of a
 * page and sets margins, sizes and frames. It has to run after the rows are in place, because a
 * row added later is not visited.
 */
#include "settingspagestyle.h"

#include "settingsswitch.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

namespace Quarn::SettingsPageStyle {

namespace {
void styleLayout(QLayout *layout)
{
    // Only box layouts are touched; the cast also yields null for a group box without a layout.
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
        // The recursive search also finds the group box's own layout, which was styled above and
        // is skipped below.
        const auto layouts = groupBox->findChildren<QLayout *>();
        for (auto *layout : layouts) {
            if (layout != groupBox->layout()) {
                styleLayout(layout);
            }
        }
        // QLabel is a QFrame too, so the ending of the name is what picks out the separators.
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

QFrame *separator(QWidget *parent, const char *name)
{
    // customizePage() recognises the line only if its name ends in "Separator".
    auto *line = named(new QFrame(parent), name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QSpacerItem *rowSpacer()
{
    // The caller owns the item until a layout takes it with addItem().
    return new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// settingsSwitch must not be null, labelOut may be. The returned layout has no parent yet, so the
// caller has to insert it into one. The switch's accessible name is the text without ampersands:
// "Show &hidden files" becomes "Show hidden files".
QHBoxLayout *switchRow(QWidget *parent, const SwitchRow &row, SettingsSwitch **settingsSwitch, QLabel **labelOut)
{
    auto *layout = named(new QHBoxLayout, row.rowName);
    auto *label = named(new QLabel(row.text, parent), row.labelName);
    label->setWordWrap(row.wrapLabel);
    *settingsSwitch = named(new SettingsSwitch(parent), row.switchName);
    (*settingsSwitch)->setAccessibleName(QString(row.text).remove(QLatin1Char('&')));
    if (!row.toolTip.isEmpty()) {
        (*settingsSwitch)->setToolTip(row.toolTip);
    }
    // A shortcut marked by an ampersand in the label's text acts on the buddy, here the switch.
    label->setBuddy(*settingsSwitch);
    layout->addWidget(label, 1);
    layout->addItem(rowSpacer());
    layout->addWidget(*settingsSwitch);
    if (labelOut) {
        *labelOut = label;
    }
    return layout;
}

} // namespace Quarn::SettingsPageStyle
