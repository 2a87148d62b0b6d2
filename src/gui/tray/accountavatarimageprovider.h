#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

class QQmlEngine;

namespace Quarn {

// Serves "image://account-avatars/<id>" at once, on the thread that asks: "fallbackWhite" and "fallbackBlack"
// (the plain user picture, 128 x 128) or an account id (that account's avatar, cut to a circle). These are
// pictures the program already holds, so a view loads them while it is made, and the engine needs no loader
// thread of its own for them; server users' avatars, which are downloaded, come through "image://avatars/".
class AccountAvatarImageProvider : public QQuickImageProvider
{
public:
    AccountAvatarImageProvider();
    ~AccountAvatarImageProvider() override;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The name the provider is registered under, and the source of the picture of an id.
    static QString providerName();
    static QString source(const QString &id);

    // The picture of a fallback or an account id; a null image for any other id.
    [[nodiscard]] static QImage avatar(const QString &id);

    // Registers a provider on the engine under its name; the engine owns it.
    static void installOn(QQmlEngine *engine);
};

} // namespace Quarn
