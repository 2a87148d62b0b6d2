#include "accountavatarimageprovider.h"

#include "usermodel.h"

#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>

namespace Quarn {

namespace {

// The size of the fallback pictures.
constexpr int fallbackSize = 128;

QImage fallbackAvatar(const QString &path)
{
    QImage image(fallbackSize, fallbackSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

} // namespace

AccountAvatarImageProvider::AccountAvatarImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

AccountAvatarImageProvider::~AccountAvatarImageProvider() = default;

QString AccountAvatarImageProvider::providerName()
{
    return QStringLiteral("account-avatars");
}

QString AccountAvatarImageProvider::source(const QString &id)
{
    return QStringLiteral("image://") + providerName() + QLatin1Char('/') + id;
}

QImage AccountAvatarImageProvider::avatar(const QString &id)
{
    if (id == QLatin1String("fallbackWhite")) {
        return fallbackAvatar(QStringLiteral(":/client/theme/white/user.svg"));
    }
    if (id == QLatin1String("fallbackBlack")) {
        return fallbackAvatar(QStringLiteral(":/client/theme/black/user.svg"));
    }
    // An account id; anything that is no number names no account. The user list keeps a copy of every
    // account's avatar that may be read from any thread.
    bool isNumber = false;
    const auto accountId = id.toInt(&isNumber);
    return isNumber ? UserModel::instance()->avatarById(accountId) : QImage();
}

void AccountAvatarImageProvider::installOn(QQmlEngine *engine)
{
    engine->addImageProvider(providerName(), new AccountAvatarImageProvider);
}

QImage AccountAvatarImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    const auto image = avatar(id);
    if (size) {
        *size = image.size();
    }
    return image;
}

} // namespace Quarn
