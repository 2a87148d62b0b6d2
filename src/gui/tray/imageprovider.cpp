#include "imageprovider.h"

#include "account.h"
#include "accountmanager.h"
#include "avatarjob.h"
#include "guiloggingcategories.h"
#include "usermodel.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QQuickTextureFactory>
#include <QSvgRenderer>

namespace Quarn {

namespace {

const auto userIdPrefix = QStringLiteral("user-id=");
const auto accountMarker = QStringLiteral("/local-account:");
// The size of the fallback pictures, and of a downloaded avatar when the view asks for no width.
constexpr int fallbackSize = 128;
constexpr int defaultAvatarSize = 64;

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

QString decodedSegment(QStringView segment)
{
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

} // namespace

ImageProvider::ImageProvider() = default;
ImageProvider::~ImageProvider() = default;

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new Quarn::ImageResponse(id, requestedSize);
}

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
{
    // The accounts, their network access and the user list live on the GUI thread: the work is done there, and
    // starts only once the engine that asked has received the response and can listen to it.
    if (auto *application = QCoreApplication::instance()) {
        moveToThread(application->thread());
    }
    QMetaObject::invokeMethod(this, [this, id, requestedSize] { start(id, requestedSize); }, Qt::QueuedConnection);
}

ImageResponse::~ImageResponse() = default;

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void ImageResponse::start(const QString &id, const QSize &requestedSize)
{
    if (id == QLatin1String("fallbackWhite")) {
        deliver(fallbackAvatar(QStringLiteral(":/client/theme/white/user.svg")));
        return;
    }
    if (id == QLatin1String("fallbackBlack")) {
        deliver(fallbackAvatar(QStringLiteral(":/client/theme/black/user.svg")));
        return;
    }
    if (id.startsWith(userIdPrefix)) {
        // "user-id=<user>/local-account:<account>", each part one percent-encoded segment: a user id may hold
        // "=", "/", "?" or "#" and still names one user.
        const auto rest = QStringView(id).mid(userIdPrefix.size());
        const auto marker = rest.lastIndexOf(accountMarker);
        const auto userId = decodedSegment(marker < 0 ? rest : rest.left(marker));
        const auto accountName = decodedSegment(marker < 0 ? rest : rest.mid(marker + accountMarker.size()));
        const auto accountState = AccountManager::instance()->account(accountName);
        if (!accountState || !accountState->account() || userId.isEmpty()) {
            qCWarning(lcActivity) << "Invalid account:" << accountName;
            deliver({});
            return;
        }
        const auto size = requestedSize.width() > 0 ? requestedSize.width() : defaultAvatarSize;
        auto *job = new AvatarJob(accountState->account(), userId, size);
        connect(job, &AvatarJob::avatarPixmap, this,
            [this](const QImage &image) { deliver(AvatarJob::makeCircularAvatar(image)); });
        job->start();
        return;
    }
    // An account id; anything that is no number names no account.
    bool isNumber = false;
    const auto accountId = id.toInt(&isNumber);
    deliver(isNumber ? UserModel::instance()->avatarById(accountId) : QImage());
}

void ImageResponse::deliver(const QImage &image)
{
    _image = image;
    Q_EMIT finished();
}

} // namespace Quarn
