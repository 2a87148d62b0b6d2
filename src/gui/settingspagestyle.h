#pragma once

#include <QString>

class QWidget;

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

} // namespace Quarn::SettingsPageStyle
