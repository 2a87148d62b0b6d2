#pragma once

#include "abstractnetworkjob.h"
#include "vorlansynclib.h"

#include <QImage>

namespace Quarn {

// Downloads a user's avatar in one size; any failure gives a null image.
class VORLANSYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent = nullptr);

    void start() override;

    // A copy cropped to a circle of the source's width.
    static QImage makeCircularAvatar(const QImage &baseAvatar);

    [[nodiscard]] QUrl avatarImageUrl() const { return _avatarImageUrl; }

Q_SIGNALS:
    void avatarPixmap(const QImage &image);

private Q_SLOTS:
    bool finished() override;

private:
    QUrl _avatarImageUrl;
};

} // namespace Quarn
