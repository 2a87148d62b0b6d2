/*
 * Turns a text into the body of a desktop notification: cut to length first, then escaped if the
 * server would parse it as markup. Cutting comes first so that no entity such as &amp; is split;
 * the escaped body may therefore be longer than maxLength. Asking the server over D-Bus blocks the
 * caller, so a text without markup characters skips the question.
 */
#include "desktopnotificationbody.h"

#include "guiloggingcategories.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QLoggingCategory>

namespace Quarn {

namespace {
constexpr int capabilitiesTimeoutMs = 500;

bool holdsMarkup(const QString &text)
{
    return text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('>')) || text.contains(QLatin1Char('&'));
}
} // namespace

QString DesktopNotificationBody::forServer(const QString &text, bool serverReadsMarkup)
{
    if (!serverReadsMarkup || !holdsMarkup(text)) {
        return text;
    }
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8);
    // One pass over the source text, so the ampersands that the replacements bring in are not
    // escaped again: "1 < 2 & 3" becomes "1 &lt; 2 &amp; 3".
    for (const auto character : text) {
        if (character == QLatin1Char('<')) {
            escaped += QLatin1String("&lt;");
        } else if (character == QLatin1Char('>')) {
            escaped += QLatin1String("&gt;");
        } else if (character == QLatin1Char('&')) {
            escaped += QLatin1String("&amp;");
        } else {
            escaped += character;
        }
    }
    return escaped;
}

QString DesktopNotificationBody::bounded(const QString &text)
{
    if (text.size() <= maxLength) {
        return text;
    }
    // One place goes to the ellipsis, so a cut text has exactly maxLength characters: 2001 become
    // 1999 and U+2026.
    return text.left(maxLength - 1) + QChar(0x2026);
}

QString DesktopNotificationBody::forDesktop(const QString &text)
{
    const auto body = bounded(text);
    if (!holdsMarkup(body)) {
        return body;
    }
    return forServer(body, desktopReadsMarkup());
}

bool DesktopNotificationBody::desktopReadsMarkup()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // No desktop bus: the tray shows its own plain-text balloon.
        return false;
    }
    const auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("GetCapabilities"));
    const auto reply = bus.call(call, QDBus::Block, capabilitiesTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        return reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    }
    if (reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))) {
        // No notification server: nothing reads markup.
        return false;
    }
    qCWarning(lcNotifications) << "The notification server did not tell what it reads:" << reply.errorName()
                               << reply.errorMessage();
    // Timeouts, other errors and replies without arguments end here. If the guess is wrong, a
    // plain-text server shows entities literally, but no sender's markup takes effect.
    return true;
}

} // namespace Quarn
