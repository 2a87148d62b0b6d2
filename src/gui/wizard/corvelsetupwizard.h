#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QQuickWindow;
class QWidget;

namespace Quarn {

class AccountWizardController;
class FolderMan;
class TrayHost;

// Opens the account wizard window in the tray's QML engine and tells the caller once how it ended. At most one
// wizard runs in the process: another request brings it to the front or replaces it.
class CorvelSetupWizard : public QObject
{
    Q_OBJECT
public:
    ~CorvelSetupWizard() override;

    // How a wizard ended (1: accepted), told once; connected to corvelWizardDone while context lives.
    using Done = std::function<void(int result)>;

    // The ordinary wizard, whose new folder goes to folders and whose window loads into the tray's engine (neither
    // owned; they outlive the wizard); done gets its result, a failed start's too.
    static void runWizard(FolderMan *folders, TrayHost *tray, QObject *context, Done done, QObject *parent = nullptr,
        bool replaceRunning = false);
    // The wizard for a login link to serverUrl; nothing happens while any account exists.
    static void runWizardForLoginFlow(FolderMan *folders, TrayHost *tray, QObject *context, Done done,
        const QUrl &serverUrl, QWidget *parent = nullptr);
    // True when a running wizard's window was visible and has been brought to the front.
    static bool bringWizardToFrontIfVisible();

    // The running wizard, or null.
    static CorvelSetupWizard *current();
    [[nodiscard]] AccountWizardController *controller() const { return _controller; }
    [[nodiscard]] QQuickWindow *window() const { return _window; }

    bool startQmlWizard();
    bool startQmlWizardForLoginFlow(const QUrl &serverUrl);

public Q_SLOTS:
    void finishWizard(int result);

Q_SIGNALS:
    void corvelWizardDone(int result);

private:
    CorvelSetupWizard(FolderMan *folders, TrayHost *tray, QObject *parent);
    static CorvelSetupWizard *create(FolderMan *folders, TrayHost *tray, QObject *context, Done done, QObject *parent);
    static void failStart(CorvelSetupWizard *wizard);
    bool createController();
    bool loadWindow();
    // No folder starts a run while the wizard is open; syncing goes on once it ends or goes, once.
    void pauseSyncing();
    void resumeSyncing();

    FolderMan *_folders;
    TrayHost *_tray;
    AccountWizardController *_controller = nullptr;
    QPointer<QQuickWindow> _window;
    bool _finishing = false;
    bool _pausesSyncing = false;
};

} // namespace Quarn
