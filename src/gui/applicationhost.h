#pragma once

#include "seam.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace Quarn {

// What the program's start-up, its link handling and the settings window ask of the GUI root (corvelGui): the
// tray's messages, the account wizard, edit locally, the settings and log windows, the overall sync status and a
// folder opened in the file manager. The GUI root installs itself when the application makes it, before anything
// asks; a request without a GUI root is a fault of the caller. The program runs without one when it only forwards
// to another instance. Tests install a fake.
class ApplicationHost : public Seam<ApplicationHost>
{
public:
    virtual ~ApplicationHost();

    // --- the start-up and links
    // Whether the tray exists.
    [[nodiscard]] virtual bool hasTray() const = 0;
    // A message of the tray icon, with a warning icon or an information one.
    virtual void showTrayMessage(const QString &title, const QString &text, bool isWarning) = 0;
    // Hands a "bm://open…" link to edit locally. False when nothing can handle it.
    virtual bool editLocally(const QUrl &url) = 0;
    // Starts the account wizard in its login-flow form for the server. False when no wizard can be started. The
    // result of every wizard goes to the one handler the GUI root was made with.
    virtual bool runLoginFlowWizard(const QUrl &serverUrl) = 0;
    virtual void showMainDialog() = 0;
    // The settings window; with no account it starts the new-account wizard.
    virtual void openSettingsDialog() = 0;
    // The new-account wizard while no account exists.
    virtual void openNewAccountWizard() = 0;
    virtual void toggleLogBrowser() = 0;
    // The tray's window of the newest account, after it was set up.
    virtual void showTrayPopup() = 0;
    // Hides the tray icon and shows it again (a tray that came late).
    virtual void reshowTrayIcon() = 0;

    // --- the settings window
    virtual void computeOverallSyncStatus() = 0;
    virtual void openFolder(const QString &alias) = 0;
    // The account wizard for another account.
    virtual void openAccountWizard() = 0;
    // Whether the settings window offers "Add account" beyond a build for several accounts: while none exists.
    [[nodiscard]] virtual bool enableAddAccount() const = 0;

private:
    friend class Seam<ApplicationHost>;
    static Slot &seamSlot();
};

} // namespace Quarn
