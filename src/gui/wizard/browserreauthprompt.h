#pragma once

#include "reloginprompt.h"

namespace Quarn {

class TrayHost;

// The desktop's re-login question: the browser re-authentication window, loaded into the tray's engine, one for
// each asker at a time (a question asked again while it is open brings that window to the front).
class BrowserReAuthPrompt : public ReLoginPrompt
{
public:
    // The tray is not owned; it outlives every account's prompt.
    explicit BrowserReAuthPrompt(TrayHost *tray);

    void ask(Account &account, const QString &text, QObject *asker, Answer answer) override;

    // Gives the account's credentials this prompt (the program does so for every account it shows).
    static void install(Account &account, TrayHost *tray);

private:
    TrayHost *_tray;
};

} // namespace Quarn
