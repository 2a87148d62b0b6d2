#pragma once

#include "accountmanager.h"
#include "applicationoptions.h"
#include "clientproxy.h"
#include "destroyedwindowcloser.h"
#include "singleinstance.h"
#include "userprompt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkInformation>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>
#include <memory>

namespace Quarn {

class AccountState;
class FolderMan;
class ShellExtensionsServer;
class TerminationSignals;
class corvelGui;
class Theme;

// The application object of the GUI program. Its constructor is the whole start-up: the single instance, the
// command line, the configuration folder and its migration, logging, translations, the restore of accounts
// and folders, then either the account set-up from the command line (without any window) or the running
// program with its empty-account check and update checks. The destructor is the shut-down.
class Application : public QApplication
{
    Q_OBJECT
public:
    // Milliseconds since start, as the single-instance messages read it; tests put in their own.
    using Clock = std::function<qint64()>;

    // How long after its start a running instance ignores a bare second start (session restore and autostart
    // may start the program twice).
    static constexpr qint64 showMainDialogGraceMs = 10000;
    static constexpr int checkConnectionIntervalMs = 62000;

    Application(int &argc, char **argv);
    ~Application() override;

    // Help and version asked for on a terminal, or where no display can be opened (ssh, a text console): printed
    // before any window system is touched. The exit code when the arguments asked for nothing else; none when
    // the start goes on (the help box of a start from the desktop's menu, or any other start).
    static std::optional<int> answerOnTheTerminal(int argc, char **argv);

    [[nodiscard]] bool giveHelp() const { return _options.helpOnly; }
    [[nodiscard]] bool versionOnly() const { return _options.versionOnly; }
    [[nodiscard]] bool backgroundMode() const { return _options.backgroundMode; }
    // False for a start that only sets an account up or quits: it shows no window and waits for no tray.
    [[nodiscard]] bool runsGui() const { return _runsGui; }
    // True when another instance is the primary one.
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] const ApplicationOptions &options() const { return _options; }

    void showHelp();
    void showVersion();
    void showMainDialog();

    // Hands this process's command line to the running instance; the exit code of this process.
    int forwardToRunningInstance();
    bool sendMessage(SingleInstance::MessageKind kind, const QStringList &arguments = {});

    void setClock(Clock clock) { _clock = std::move(clock); }
    [[nodiscard]] QTimer *checkConnectionTimer() { return &_checkConnectionTimer; }
    [[nodiscard]] SingleInstance *singleInstance() const { return _singleApp.get(); }
    // The GUI root while the program shows its GUI; null before, after, and in a command-line set-up.
    [[nodiscard]] corvelGui *gui() const;
    [[nodiscard]] ShellExtensionsServer *shellExtensionsServer() const { return _shellExtensionsServer.get(); }

    // Whether a window can be seen: not on the platforms without a screen, where a box would wait for ever.
    static bool canShowWindows();
    // Whether help and version, printed on the standard output (out) in every case, also go into a box: only for a
    // start from a desktop's menu, whose output reaches no one (neither out nor the standard error err a terminal,
    // out neither a pipe nor a file). A pager, a file or a terminal gets the text alone, and the program ends.
    static bool helpGoesInABox(int out, int err);

    // Start-up steps, in the order the constructor runs them.
    void setupConfigFile();
    void setupLogging();
    void setupTranslations();
    bool configVersionMigration();
    void setupAccountsAndFolders();
    AccountManager::AccountsRestoreResult restoreLegacyAccount();

    // Links and placeholder files.
    bool handleUri(const QUrl &url);
    void handleUriFromOptions();

    // The questions and messages of the start-up.
    static UserPrompt::Question configBackupWarning(bool newerVersion, bool deleting, const QStringList &backups);
    static UserPrompt::Question configFileError(const QString &configFile);
    static UserPrompt::Question noSystemTrayWarning();
    // The box that shows the help or version text (text as printed on the terminal).
    static UserPrompt::Question helpTextBox(const QString &text);

    // Moves an older configuration folder into the configuration directory: whole when it can, otherwise file
    // by file without overwriting anything. The sync runs' logs there, which every configuration writes, stay.
    static void moveConfigFolder(const QString &oldFolder, const QString &newFolder);

Q_SIGNALS:
    void isShowingSettingsDialog();
    void systemPaletteChanged();

public Q_SLOTS:
    void slotcorvelWizardDone(int result);
    void openVirtualFile(const QString &filename);
    void tryTrayAgain();

protected Q_SLOTS:
    void slotParseMessage(Quarn::SingleInstance::MessageKind kind, const QStringList &arguments);
    void slotCheckConnection();
    void slotCleanup();
    void slotAccountStateAdded(Quarn::AccountState *accountState);
    void slotAccountStateRemoved(Quarn::AccountState *accountState);
    void slotGuiIsShowingSettings();
    void slotSystemOnlineConfigurationChanged(QNetworkInformation::Reachability reachability);

protected:
    bool event(QEvent *event) override;

private:
    void parseOptions(const QStringList &arguments, ApplicationOptions::Origin origin);
    void parseOptionsRemoteCommand(const QStringList &options);
    void showMainDialogRemoteCommand();
    // Stores the configuration-only options; true when one of those that end the start was given.
    bool storeConfigurationOnlyOptions(bool accountSetupParsed);
    [[nodiscard]] qint64 runningMs() const;
    // Loads the platform's network information, where it has one, and follows its reachability.
    void setupNetworkInformation();

    QPointer<corvelGui> _gui;
    std::unique_ptr<SingleInstance> _singleApp;
    Theme *_theme = nullptr;
    QElapsedTimer _startedAt;
    Clock _clock;
    ApplicationOptions _options;
    QStringList _arguments;
    bool _suppressEmptyAccountCheck = false;
    QTimer _checkConnectionTimer;
    QPointer<FolderMan> _folderManager;
    bool _runsGui = false;
    ClientProxy _proxy;
    DestroyedWindowCloser _destroyedWindowCloser;
    std::unique_ptr<ShellExtensionsServer> _shellExtensionsServer;
    std::unique_ptr<TerminationSignals> _terminationSignals;
};

} // namespace Quarn
