#pragma once

// The tray's part in the tests of windows it hosts (the fake tray, whose QML engine is set up as the tray's), and
// looking up the items of such a window by name.

#include "faketrayhost.h"

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>

inline QQuickItem *findItem(QQuickItem *parent, const QString &name)
{
    for (auto child : parent->childItems()) {
        if (child->objectName() == name) {
            return child;
        }
        if (auto found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The item of that name in the window, or null.
inline QQuickItem *item(QQuickWindow *window, const char *name)
{
    return window ? findItem(window->contentItem(), QLatin1String(name)) : nullptr;
}
