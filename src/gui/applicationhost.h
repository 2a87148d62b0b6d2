#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace Quarn {

// What the program's start-up and its link handling need from the tray, the account wizard and edit locally.
// The tray installs its own; until then the default has no tray, no wizard and no edit locally: what would open
// them is only logged.
class ApplicationHost
{
public:
    virtual ~ApplicationHost();

    // The installed host, or the default one; never null.
    static ApplicationHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(ApplicationHost *host);

    // Whether the tray (the GUI root) exists.
    [[nodiscard]] virtual bool hasTray() const;
    // A message of the tray icon, with a warning icon or an information one; dropped without a tray.
    virtual void showTrayMessage(const QString &title, const QString &text, bool isWarning);
    // Hands a "bm://open…" link to edit locally. False when nothing can handle it.
    virtual bool editLocally(const QUrl &url);
    // Starts the account wizard in its login-flow form for the server; done gets the wizard's result (1:
    // accepted). False when no wizard can be started.
    virtual bool runLoginFlowWizard(const QUrl &serverUrl, std::function<void(int)> done);
    virtual void showMainDialog();
    // The settings window; with no account it starts the new-account wizard, whose result goes to done.
    virtual void openSettingsDialog(std::function<void(int)> done);
    virtual void openNewAccountWizard(std::function<void(int)> done);
    virtual void toggleLogBrowser();
    // The tray's window, after a new account was set up.
    virtual void showTrayPopup();
    // Hides the tray icon and shows it again (a tray that came late).
    virtual void reshowTrayIcon();
};

} // namespace Quarn
