#pragma once

#include <QString>

namespace Quarn {

// The body of a desktop notification as the desktop's notification server reads it. A server that announces the
// capability "body-markup" reads the body as markup: there, text from a server or a chat partner is escaped, so
// that it shows as written and brings no links, pictures or formatting of its sender's own. A server that reads
// plain text gets the text unchanged.
class DesktopNotificationBody
{
public:
    // The most of a text that a desktop notification shows; a longer one is cut, the cut marked.
    static constexpr qsizetype maxLength = 2000;
    // The text cut at maxLength.
    [[nodiscard]] static QString bounded(const QString &text);

    // The text as the body for a notification server that reads markup, or plain text.
    [[nodiscard]] static QString forServer(const QString &text, bool serverReadsMarkup);
    // The text (bounded) as the body for this desktop's notification server. The server is asked what it reads only when
    // the text holds a character that markup gives a meaning ("<", ">", "&"); one that does not answer in time
    // counts as one that reads markup.
    [[nodiscard]] static QString forDesktop(const QString &text);
    // Whether this desktop's notification server announces "body-markup"; false when there is none.
    [[nodiscard]] static bool desktopReadsMarkup();
};

} // namespace Quarn
