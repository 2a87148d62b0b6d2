#pragma once

// Closing a QML window of a picture test so that the scene graph lets go of its pictures before the engine goes;
// and whether its images have all come (the icons load asynchronously).

#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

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

inline QList<QQuickItem *> quickImages(QQuickItem *item)
{
    QList<QQuickItem *> result;
    if (item->inherits("QQuickImageBase")) {
        result << item;
    }
    for (auto *child : item->childItems()) {
        result << quickImages(child);
    }
    return result;
}

// No image of the window is loading any more.
inline bool quickImagesSettled(QQuickWindow *window)
{
    const auto all = quickImages(window->contentItem());
    return std::none_of(all.cbegin(), all.cend(), [](const QQuickItem *item) {
        return item->property("status").toInt() == 2; // Image.Loading
    });
}
