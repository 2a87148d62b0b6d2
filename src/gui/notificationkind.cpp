#include "notificationkind.h"

#include <QHash>

namespace Quarn {

namespace {
NotificationKind conversation()
{
    NotificationKind kind;
    kind.conversation = true;
    kind.activityIcon = QStringLiteral("message");
    kind.notificationIcon = QStringLiteral("message");
    return kind;
}

const QHash<QString, NotificationKind> &kinds()
{
    static const QHash<QString, NotificationKind> table = [] {
        QHash<QString, NotificationKind> result;
        auto chat = conversation();
        chat.singleMessage = true;
        chat.hidesWebButton = true;
        chat.chatBalloon = true;
        result.insert(QStringLiteral("chat"), chat);

        result.insert(QStringLiteral("room"), conversation());

        auto call = conversation();
        call.replyAfterSender = true;
        call.callWindow = true;
        result.insert(QStringLiteral("call"), call);

        NotificationKind calendar;
        calendar.linkFromParameters = true;
        calendar.activityIcon = QStringLiteral("calendar");
        result.insert(QStringLiteral("calendar"), calendar);

        NotificationKind remoteShare;
        remoteShare.declinable = true;
        result.insert(QStringLiteral("remote_share"), remoteShare);

        NotificationKind files;
        files.fileActivity = true;
        result.insert(QStringLiteral("files"), files);
        return result;
    }();
    return table;
}
} // namespace

const NotificationKind &NotificationKind::of(const QString &objectType)
{
    static const NotificationKind unknown;
    const auto &table = kinds();
    const auto it = table.constFind(objectType);
    return it == table.cend() ? unknown : *it;
}

} // namespace Quarn
