#pragma once

#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QSpacerItem;
class QWidget;

namespace Quarn {
class SettingsSwitch;
}

namespace Quarn::SettingsPageStyle {

// The look of the rows inside a settings page's group boxes: row layouts get margins 12 and spacing 8, column
// layouts none; frames named "...Separator" become 1-pixel lines; spin boxes 20 pixels high; switches keep
// their natural size. Widgets outside group boxes are left alone. Nothing happens for a null page.
void customizePage(QWidget *page);

// Gives a widget or layout of a page's form its object name, by which the style sheet and tests find it.
template<class T> T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// A separator line between two rows of a group box.
QFrame *separator(QWidget *parent, const char *name);
// A horizontal spacer that takes what a row leaves over.
QSpacerItem *rowSpacer();

// What makes one switch row: its layout's, label's and switch's names, the label text and the switch's tool tip.
struct SwitchRow
{
    const char *rowName;
    QString text;
    const char *labelName;
    const char *switchName;
    QString toolTip = {};
    bool wrapLabel = false;
};
// A row of a label that stretches, a spacer and the label's switch at the right end. The switch and, when
// asked for, the label are handed out.
QHBoxLayout *switchRow(
    QWidget *parent, const SwitchRow &row, SettingsSwitch **settingsSwitch, QLabel **label = nullptr);

} // namespace Quarn::SettingsPageStyle
