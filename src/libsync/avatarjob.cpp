/*
 * Fetches one user's picture from the server and can crop a picture to a circle. The constructor
 * settles the address, start() sends the request, and finished() turns the answer into an image.
 * An address left empty by the constructor marks a user id that cannot be requested, and start()
 * then reports a null image without using the network.
 */
#include "avatarjob.h"

#include "account.h"
#include "answersizelimit.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAvatarJob, "brelmont.sync.networkjob.avatar", QtInfoMsg)

AvatarJob::AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setMaxAnswerSize(maxPictureAnswerSize);
    // For size 128 the last segment is "128.png" from server version 10.0.0 on, and "128" before
    // it.
    const bool davAvatars = account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0);
    const auto folder = davAvatars ? QStringLiteral("remote.php/dav/avatars") : QStringLiteral("index.php/avatar");
    const auto leaf = davAvatars ? QStringLiteral("%1.png").arg(size) : QString::number(size);

    // The user id comes from the server and may hold "/", "?" or "%": it is one encoded segment.
    // "." and ".." would climb the path instead of naming a user: no request for them.
    if (userId.isEmpty() || userId == QLatin1String(".") || userId == QLatin1String("..")) {
        qCWarning(lcAvatarJob) << "no avatar for the user id" << userId;
        return;
    }
    _avatarImageUrl = Utility::concatUrlPath(account->url(), folder);
    const auto encodedPath = _avatarImageUrl.path(QUrl::FullyEncoded) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(userId)) + QLatin1Char('/') + leaf;
    // The path is already encoded: the id "a/b" stands in it as "a%2Fb". Decoded mode would encode
    // the percent sign again and ask for "a%252Fb".
    _avatarImageUrl.setPath(encodedPath, QUrl::TolerantMode);
}

void AvatarJob::start()
{
    if (!_avatarImageUrl.isValid()) {
        // Queued, so that the signal comes after start() has returned, as it does for a real
        // request. No reply will finish here, so the job also has to delete itself.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT avatarPixmap(QImage());
                deleteLater();
            },
            Qt::QueuedConnection);
        return;
    }
    sendRequest("GET", _avatarImageUrl);
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull()) {
        return {};
    }

    // Only the width counts: a source of 64 x 48 gives 64 x 64 with the lowest 16 rows
    // transparent, and a taller one loses what lies below the square.
    const int dim = baseAvatar.width();

    QImage avatar(dim, dim, QImage::Format_ARGB32);
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    painter.setClipPath(path);

    painter.drawImage(0, 0, baseAvatar);
    painter.end();

    return avatar;
}

bool AvatarJob::finished()
{
    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    QImage avImage;
    // Another status, an empty body or undecodable data leaves the image null, and the signal is
    // emitted all the same.
    if (httpResultCode == 200) {
        const auto pngData = reply()->readAll();
        if (pngData.size() && avImage.loadFromData(pngData)) {
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
        }
    }
    Q_EMIT avatarPixmap(avImage);
    return true;
}

} // namespace Quarn
