#pragma once

// Closing a QML window of a picture test so that the scene graph lets go of its pictures before the engine goes.

#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

// The scene goes while the window still renders; then the window is closed and deleted.
inline void tearDownQuickWindow(QQuickWindow *window)
{
    const auto items = window->contentItem()->childItems();
    for (auto *item : items) {
        item->setParentItem(nullptr);
        item->deleteLater();
    }
    window->releaseResources();
    for (int frame = 0; frame < 2; ++frame) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->grabWindow();
    }
    window->close();
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
