#pragma once

#include "vorlansynclib.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace Quarn {

class Account;

// What an account's credentials ask of the desktop when the server no longer takes their login: the user logs in
// again, in the browser, and the new login name and app password come back. The desktop program gives every
// account it takes on its window for that; tests give their own answers. Credentials of an account without one
// ask nobody and count the question as cancelled.
class VORLANSYNC_EXPORT ReLoginPrompt
{
public:
    struct Login
    {
        QString user;
        QString appPassword;
    };
    // Called once: with the new login, or with none when the user cancelled or nothing could be shown.
    using Answer = std::function<void(const std::optional<Login> &login)>;

    virtual ~ReLoginPrompt();

    // Asks the user of account to log in again, saying text; the question goes with asker, and its answer never
    // comes after asker has gone. While a question of the same asker is open, that one is shown again instead,
    // and only its answer comes.
    virtual void ask(Account &account, const QString &text, QObject *asker, Answer answer) = 0;
};

} // namespace Quarn
