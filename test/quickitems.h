#pragma once

// Looking up the items of a QML window by name.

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
