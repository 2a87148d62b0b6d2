#include "imageprovider.h"

#include "account.h"
#include "accountavatarimageprovider.h"
#include "accountmanager.h"
#include "avatarjob.h"
#include "guiloggingcategories.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQuickTextureFactory>

namespace Quarn {

namespace {

const auto userIdPrefix = QStringLiteral("user-id=");
const auto accountMarker = QStringLiteral("/local-account:");
// The size of a downloaded avatar when the view asks for no width.
constexpr int defaultAvatarSize = 64;

QString decodedSegment(QStringView segment)
{
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

} // namespace

ImageProvider::ImageProvider() = default;
ImageProvider::~ImageProvider() = default;

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return track(new Quarn::ImageResponse(id, requestedSize));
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
    // A fallback or an account id: pictures the program holds.
    deliver(AccountAvatarImageProvider::avatar(id));
}

void ImageResponse::deliver(const QImage &image)
{
    _image = image;
    Q_EMIT finished();
}

} // namespace Quarn
