/*
 * Holds the out-of-line parts of the user status types: construction, the choice of a state's
 * image, the registration of UserStatus with Qt's type system, and a clock that reads the local
 * system time.
 */
#include "userstatusconnector.h"

#include "theme.h"

namespace Quarn {

namespace {
// The prefix stands directly between "qrc" and the name, so it has to bring its own separators.
QUrl themedStatusImage(const QString &name, int size)
{
    // Theme images live in the GUI program's resources; the size picks the rendering the view asks for.
    return QUrl(QStringLiteral("qrc%1%2.svg?size=%3").arg(Theme::themePrefix, name).arg(size));
}
} // namespace

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
    bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QUrl UserStatus::stateIcon() const
{
    // There is no default case, so a compiler can warn about a new state left out here; until it
    // is listed, such a state shows the online image.
    switch (_state) {
    case OnlineStatus::Away:
        return themedStatusImage(QStringLiteral("user-status-away"), 16);
    case OnlineStatus::DoNotDisturb:
        return themedStatusImage(QStringLiteral("user-status-dnd"), 16);
    case OnlineStatus::Busy:
        return themedStatusImage(QStringLiteral("user-status-busy"), 16);
    case OnlineStatus::Offline:
    case OnlineStatus::Invisible:
        return themedStatusImage(QStringLiteral("user-status-invisible"), 64);
    case OnlineStatus::Online:
        break;
    }
    return themedStatusImage(QStringLiteral("user-status-online"), 16);
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
    // Makes the type known under its unqualified name, for signatures that spell it without the
    // namespace.
    qRegisterMetaType<UserStatus>("UserStatus");
}

UserStatusConnector::~UserStatusConnector() = default;

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace Quarn
