#pragma once

#include <QString>

namespace Quarn {

// What the client makes of a server activity or notification by its object type ("chat", "room", "call", ...):
// the icon of its row, which of the server's links become buttons, whether it answers with a reply, the kind of
// balloon it raises and whether it opens a window. Every reader (the parser, the activity list and its rows, the
// tray preview, the balloons) asks this table instead of comparing the object type itself.
class NotificationKind
{
public:
    // The kind of an object type; an object type the table does not know gets a kind with every entry off.
    static const NotificationKind &of(const QString &objectType);

    // A conversation of the chat app (a message, a room, a call): the object id names the conversation, the
    // notification gets a reply action and its row the reply field, its icon is a speech bubble.
    bool conversation = false;
    // One message of a conversation: the object id names it after the conversation ("token/message"), so a reply
    // can quote it, and the tray preview shows who wrote it over what was written.
    bool singleMessage = false;
    // When the notification names the person it is from, the reply gives way to the server's own actions (a
    // call is answered first, replied to second).
    bool replyAfterSender = false;
    // The server's web link is no button: the reply field takes its place.
    bool hidesWebButton = false;
    // The server's delete link is a button of its own and the notification gets no dismiss action: the server
    // asks the user to accept or decline it.
    bool declinable = false;
    // A single new one raises the tray's chat-message balloon, which can be answered, instead of a plain one.
    bool chatBalloon = false;
    // A recent one opens the incoming-call window.
    bool callWindow = false;
    // An activity of this kind takes its link from its subject's parameters when it has none of its own.
    bool linkFromParameters = false;
    // An activity on one of the user's files: its row can show the file's details.
    bool fileActivity = false;
    // The system icon of an activity row of this kind; empty: the icon of its file.
    QString activityIcon;
    // The system icon of a notification of this kind in the tray preview; empty: the bell of every notification.
    QString notificationIcon;
};

} // namespace Quarn
