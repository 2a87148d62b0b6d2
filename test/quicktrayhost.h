#pragma once

// The tray's part in the tests of windows it hosts: a QML engine set up as the tray's (the desktop client's QML
// module, the style's import path, the image providers), and looking up the items of such a window by name.

#include "qmlregistration.h"
#include "traywindowhost.h"

#include <QList>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

class QuickTrayHost : public Quarn::TrayWindowHost
{
public:
    QuickTrayHost()
    {
        Quarn::registerDesktopClientQmlModule();
        Quarn::setUpQmlEngine(&engine);
    }
    [[nodiscard]] QQmlEngine *trayEngine() const override { return const_cast<QQmlEngine *>(&engine); }
    void setIsOpen(bool isOpen) override { openStates << isOpen; }

    QQmlEngine engine;
    // What the windows told the tray about it being open.
    QList<bool> openStates;
};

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
