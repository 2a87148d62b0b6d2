/*
 * Builds the tray and the accounts model behind its windows, then routes the signals of accounts,
 * folders, logger and socket API to them. Account and folder changes, finished runs and transfer
 * progress all meet in slotComputeOverallSyncStatus, which works out the icon and tooltip afresh
 * from the folder manager. Account setup goes through startWizard, whose result returns to
 * wizardFinished. The settings window and the log browser are made on first use and shared by the
 * functions that show, toggle or close them. The constructor's order matters: host, tray, model
 * and QML types have to be in place before a QML file loads.
 */
#include "corvelgui.h"

#include "accountmanager.h"
#include "conflictdialog.h"
#include "editlocallymanager.h"
#include "encryptionidentityprompt.h"
#include "fileopener.h"
#include "folder.h"
#include "folderman.h"
#include "guiloggingcategories.h"
#include "guiutility.h"
#include "localitemhandle.h"
#include "logbrowser.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "qmlregistration.h"
#include "settingsdialog.h"
#include "socketapi/socketapi.h"
#include "theme.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "traystatus.h"
#include "userprompt.h"
#include "userstatusselectormodel.h"
#include "utility.h"
#include "wizard/browserreauthprompt.h"
#include "wizard/corvelsetupwizard.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <utility>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCorvelGui, "com.brelmont.corvelgui")

namespace {
// Milliseconds slotUpdateProgress waits after a finished run before it works out the tray status
// again.
constexpr int statusAfterRunMs = 2000;

// The account an action of a menu stands for, from its "kq_account" property.
template<typename Pointer> Pointer accountOfSender(const QObject *sender)
{
    // QObject::sender() is null when a slot is called directly instead of through a signal. The
    // empty result then means every account to forAccountOrAll, but no account to slotOpenCorvel.
    if (!sender) {
        return {};
    }
    const QVariant value = sender->property("kq_account");
    // The stored type must match exactly, because canConvert alone also accepts a value that
    // QVariant could merely convert. A property that was never set gives an invalid QVariant and
    // ends here too.
    if (!value.canConvert<Pointer>() || value.metaType() != QMetaType::fromType<Pointer>()) {
        return {};
    }
    return value.value<Pointer>();
}

// The given account, or every account in registry order when none is given.
void forAccountOrAll(const AccountStatePtr &given, void (AccountState::*action)())
{
    if (given) {
        (given.data()->*action)();
        return;
    }
    for (const auto &state : AccountManager::instance()->accounts()) {
        (state.data()->*action)();
    }
}
} // namespace

// Keep leaves a wizard that is already there in place and only brings it forward; Replace goes
// straight on to the run call. A server URL starts the login flow in both modes, because the early
// return asks for an empty URL.
bool corvelGui::startWizard(OpenWizard openWizard, const QUrl &serverUrl)
{
    if (openWizard == OpenWizard::Keep && serverUrl.isEmpty() && CorvelSetupWizard::current()) {
        return CorvelSetupWizard::bringWizardToFrontIfVisible();
    }
    const auto done = [this](int result) { wizardFinished(result); };
    if (serverUrl.isEmpty()) {
        CorvelSetupWizard::runWizard(_folders, _systray.data(), this, done, nullptr, true);
    } else {
        CorvelSetupWizard::runWizardForLoginFlow(_folders, _systray.data(), this, done, serverUrl);
    }
    // None when nothing started (or the start failed and has answered already).
    return CorvelSetupWizard::current() != nullptr;
}

// The application's callback runs for every result, the tray window opens for result 1 only.
void corvelGui::wizardFinished(int result)
{
    // The application's part first (sync goes on, the checks start again), then the tray's window of the account
    // just set up, where its first sync shows.
    if (_wizardDone) {
        _wizardDone(result);
    }
    if (result == 1) {
        showTrayPopup();
    }
}

corvelGui::corvelGui(FolderMan *folders, std::function<void(int)> wizardDone, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    , _wizardDone(std::move(wizardDone))
{
    // The seams are installed before any window or model asks: the GUI root itself and the tray (when it is made).
    ApplicationHost::setInstance(this);
    // The tray over the program's folders, then the tray's accounts model over both, before anything shows an
    // account; like the tray it lives to the end of the process.
    _systray = Systray::createInstance(_folders);
    auto *users = new UserModel(_folders, _folders, _systray);
    UserModel::setInstance(users);
    // The online-status windows that QML makes read their accounts' connectors from the same list.
    UserStatusConnectorSource::setInstance(users);
    // The model's request passes through the tray's own openAccountWizard signal, which is
    // connected below to slotNewAccountWizard. Requests from the model and from the tray thus
    // start the wizard by the same path.
    connect(users, &UserModel::addAccount, _systray.data(), &Systray::openAccountWizard);

    // Every native type the windows use is known before the first QML file loads.
    registerDesktopClientQmlModule();
    auto *engine = new QQmlApplicationEngine(this);
    _systray->setTrayEngine(engine);
    // The style's import path and the recoloured theme icons, after the tray's own image providers.
    setUpQmlEngine(_systray->trayEngine());

    // QSystemTrayIcon wants an icon before it is shown. This one stands until the first status
    // computation, which sets its own icon in any case because _shownTrayIcon is still unset.
    _systray->setIcon(Theme::instance()->folderOfflineIcon(true));
    _systray->show();

    connect(_systray.data(), &QSystemTrayIcon::activated, this, &corvelGui::slotTrayClicked);
    connect(_systray.data(), &Systray::openHelp, this, &corvelGui::slotHelp);
    connect(_systray.data(), &Systray::openAccountWizard, this, &corvelGui::slotNewAccountWizard);
    connect(_systray.data(), &Systray::openSettings, this, &corvelGui::slotShowSettings);
    connect(_systray.data(), &Systray::shutdown, this, &QCoreApplication::quit);
    connect(_systray.data(), &Systray::showErrorMessageDialog, this, &corvelGui::slotShowErrorMessage);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &corvelGui::slotUpdateProgress);
    // Qt calls slots in the order they were connected, so for each folder change the log entry is
    // written before the tray status is computed.
    connect(_folders, &FolderMan::folderSyncStateChange, this, &corvelGui::slotSyncStateChange);
    connect(_folders, &FolderMan::folderSyncStateChange, this, &corvelGui::slotComputeOverallSyncStatus);
    connect(Logger::instance(), &Logger::guiLog, this, &corvelGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &corvelGui::slotShowGuiMessage);

    // What keeps the tray in step with the accounts: their states, server versions and terms of service.
    auto *accounts = AccountManager::instance();
    // A refused lock or unlock of any account, and a secret the keychain refused.
    connect(accounts, &AccountManager::lockFileErrorMessage, _systray.data(), &Systray::showErrorMessageDialog);
    connect(accounts, &AccountManager::secretNotStored, this, &corvelGui::slotShowErrorMessage);
    connect(accounts, &AccountManager::accountAdded, this, &corvelGui::wireAccount);
    connect(accounts, &AccountManager::accountRemoved, this, &corvelGui::unwireAccount);
    // The accountAdded signal reports later accounts only, so those already in the registry are
    // wired by hand.
    for (const auto &state : accounts->accounts()) {
        wireAccount(state.data());
    }
    // The remembered pair holds the offline flag and the status, not the icon style. Without the
    // reset the next computation would find the pair unchanged and keep the icon in the old style.
    connect(Theme::instance(), &Theme::systrayUseMonoIconsChanged, this, [this] {
        _shownTrayIcon.reset();
        slotComputeOverallSyncStatus();
    });
    wireSocketApi();
}

// Both windows may be gone by now, for instance after slotShutdown; their pointers are then null
// and delete does nothing.
corvelGui::~corvelGui()
{
    delete _logBrowser.data();
    delete _settingsDialog.data();
}

// Null until slotShowSettings has made the window, and null again once it was closed, because
// closing deletes it. Callers have to ask anew each time instead of keeping the pointer.
SettingsDialog *corvelGui::settingsDialog() const
{
    return _settingsDialog;
}

LogBrowser *corvelGui::logBrowser() const
{
    return _logBrowser;
}

void corvelGui::wireAccount(AccountState *accountState)
{
    if (!accountState) {
        return;
    }
    // UniqueConnection keeps a second wiring of the same account from doubling its slots. It works
    // with member functions only, so a lambda could not take the slot's place here.
    connect(accountState, &AccountState::stateChanged, this, &corvelGui::slotComputeOverallSyncStatus,
        Qt::UniqueConnection);
    const AccountPtr account = accountState->account();
    connect(account.data(), &Account::serverVersionChanged, this, &corvelGui::slotTrayMessageIfServerUnsupported,
        Qt::UniqueConnection);
    connect(accountState, &AccountState::termsOfServiceChanged, this, &corvelGui::slotNeedToAcceptTermsOfService,
        Qt::UniqueConnection);
    // The encryption identity asks its passphrase and token PIN here, over the settings window when it is open.
    EncryptionIdentityPrompt::install(*account, [gui = QPointer<corvelGui>(this)]() -> QWidget * {
        // Evaluated whenever the prompt asks for a parent, not when it is installed, so it finds
        // the settings window of that moment. A hidden window, or a GUI root already destroyed,
        // gives no parent.
        auto *dialog = gui ? gui->settingsDialog() : nullptr;
        return dialog && dialog->isVisible() ? dialog : nullptr;
    });
    // A login the server no longer takes is asked for again in the browser re-login window, over the tray.
    BrowserReAuthPrompt::install(*account, _systray.data());
    // The signal covers version changes from now on; a version the account already knows has to be
    // checked here once.
    slotTrayMessageIfServerUnsupported(account);
}

void corvelGui::unwireAccount(AccountState *accountState)
{
    if (!accountState) {
        return;
    }
    disconnect(accountState, &AccountState::stateChanged, this, &corvelGui::slotComputeOverallSyncStatus);
    disconnect(accountState->account().data(), &Account::serverVersionChanged, this,
        &corvelGui::slotTrayMessageIfServerUnsupported);
    // The account left: the tray no longer counts it.
    slotComputeOverallSyncStatus();
}

// Runs at the end of the constructor, when the tray is already there to receive the connections.
// Without a socket API nothing is connected and the file manager's commands have no effect here.
void corvelGui::wireSocketApi()
{
    // The tray opens the file dialogs the file manager asks for itself; the conflict and move dialogs are the
    // root's.
    auto *socketApi = _folders->socketApi();
    if (!socketApi) {
        return;
    }
    if (auto *tray = _systray.data()) {
        connect(socketApi, &SocketApi::shareCommandReceived, tray, &Systray::createShareDialogInFolder);
        connect(socketApi, &SocketApi::fileActivityCommandReceived, tray, &Systray::createFileActivityDialog);
        connect(socketApi, &SocketApi::fileActionsCommandReceived, tray, &Systray::showFileActionsDialog);
        connect(socketApi, &SocketApi::governanceLabelsCommandReceived, tray, &Systray::createGovernanceLabelsDialog);
    }
    connect(socketApi, &SocketApi::resolveConflictCommandReceived, this, &corvelGui::slotResolveConflict);
    connect(socketApi, &SocketApi::moveItemCommandReceived, this, &corvelGui::slotMoveItem);
}

void corvelGui::startTray()
{
    if (_systray) {
        _systray->create();
    }
}

// Hiding and showing makes the platform drop the icon and register it again.
void corvelGui::reshowTrayIcon()
{
    if (!_systray) {
        return;
    }
    _systray->hide();
    _systray->show();
}

// ---- tray status -----------------------------------------------------------------------------------------------

void corvelGui::slotComputeOverallSyncStatus()
{
    if (!_systray) {
        return;
    }
    const auto status = TrayStatus::current(*_folders);
    // While offline the status part is fixed at 0, so changes beneath it do not set the icon
    // again. For example, offline with status 3 and then 5 gives the pair (true, 0) both times,
    // while online they give (false, 3) and (false, 5) and the icon is set twice.
    const std::pair<bool, int> shown { status.offline, status.offline ? 0 : int(status.iconStatus) };
    if (_shownTrayIcon != shown) {
        _shownTrayIcon = shown;
        _systray->setIcon(status.icon());
    }
    // Compared apart from the icon, since the text can change while the icon stays the same.
    if (_systray->toolTip() != status.toolTip) {
        _systray->setToolTip(status.toolTip);
    }
}

void corvelGui::slotUpdateProgress(const QString &folder, const ProgressInfo &progress)
{
    Q_UNUSED(folder)
    switch (progress.status()) {
    case ProgressInfo::Done:
        // The timer is bound to this object, so nothing runs if the GUI is destroyed within the
        // delay.
        QTimer::singleShot(statusAfterRunMs, this, &corvelGui::slotComputeOverallSyncStatus);
        break;
    case ProgressInfo::Propagation:
        // Progress signals can come in quick succession, and each computation goes over the folder
        // manager's state. The flag lets only the first one queue a computation: ten signals
        // before the event loop turns lead to one update, not ten.
        if (!std::exchange(_progressStatusQueued, true)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the computation, so that progress reported while it runs can
                    // queue the next one.
                    _progressStatusQueued = false;
                    slotComputeOverallSyncStatus();
                },
                Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
}

// Logs each change of a folder's sync state and moves on to the next log file for the four results
// listed below. Other states leave the current log file in use.
void corvelGui::slotSyncStateChange(Folder *folder)
{
    if (!folder) {
        return;
    }
    const SyncResult result = folder->syncResult();
    qCInfo(lcApplication) << "Sync state changed for folder " << folder->remoteUrl().toString() << ": "
                          << result.statusString();
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile(QStringLiteral("brelmont.log"), Logger::Log);
        break;
    default:
        break;
    }
}

// A double click opens the current user's local folder. A single click leads to account setup
// while there are no accounts, and otherwise shows or hides the tray window. Other kinds of
// activation are ignored.
void corvelGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        if (auto *user = UserModel::instance()->currentUser(); user && user->hasLocalFolder()) {
            user->openLocalFolder();
        }
        return;
    case QSystemTrayIcon::Trigger:
        if (AccountManager::instance()->accounts().isEmpty()) {
            // A wizard already on screen is brought forward and keeps what was entered;
            // slotNewAccountWizard would start over, since it asks for Replace.
            if (!CorvelSetupWizard::bringWizardToFrontIfVisible()) {
                slotNewAccountWizard();
            }
            return;
        }
        // If the tray had dialogs to raise, the click is used up and the tray window stays as it
        // is.
        if (!_systray || _systray->raiseDialogs()) {
            return;
        }
        if (_systray->isOpen()) {
            _systray->hideWindow();
        } else {
            _systray->showTrayPopup(Systray::WindowPosition::Default);
        }
        return;
    default:
        return;
    }
}

// ---- messages --------------------------------------------------------------------------------------------------

void corvelGui::slotShowTrayMessage(const QString &title, const QString &msg)
{
    // Both texts go into one arg call, which fills the places in a single pass. A title that
    // itself contains %2 is therefore logged as it stands and not filled with the message.
    qCDebug(lcCorvelGui).noquote() << QStringLiteral("Going to show notification with title: '%1' and message: '%2'")
                                          .arg(Utility::visibleControlCharacters(title), Utility::visibleControlCharacters(msg));
    if (_systray) {
        _systray->showMessage(title, msg, QSystemTrayIcon::Information);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << msg;
    }
}

// The text is logged before the tray is tried, so it leaves a trace even when there is no tray to
// show it.
void corvelGui::slotShowErrorMessage(const QString &message)
{
    qCWarning(lcApplication).noquote() << "Shown to the user:" << message;
    if (_systray) {
        _systray->showMessage(Theme::instance()->appNameGUI(), message, QSystemTrayIcon::Warning);
    }
}

void corvelGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl)
{
    if (_systray) {
        _systray->showUpdateMessage(title, msg, webUrl);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << msg;
    }
}

void corvelGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    UserPrompt::Question question;
    question.icon = QMessageBox::Information;
    question.title = title;
    question.text = message;
    // The texts name files and servers: never markup.
    question.textFormat = Qt::PlainText;
    // Returns at once, so the code that logged the message is not held up. The handler is empty
    // because no answer is needed.
    UserPrompt::askWithoutWaiting(question, {}, this, [](QMessageBox::StandardButton) {});
}

// Called for each version change and once from wireAccount. Accounts with a supported version, and
// a null account, pass silently.
void corvelGui::slotTrayMessageIfServerUnsupported(const AccountPtr &account)
{
    if (!account || !account->serverVersionUnsupported()) {
        return;
    }
    slotShowTrayMessage(tr("Unsupported Server Version"),
        tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server "
           "versions is untested and potentially dangerous. Proceed at your own risk.")
            .arg(account->displayName(), account->serverVersion()));
}

void corvelGui::slotNeedToAcceptTermsOfService(const AccountPtr &account, AccountState::State state)
{
    // The signal carries the new state, and only the one that asks for a signature leads on to the
    // notification and the browser.
    if (!account || state != AccountState::NeedToSignTermsOfService) {
        return;
    }
    slotShowTrayMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to "
           "%2 to acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toString()));
    QDesktopServices::openUrl(account->url());
}

// ---- account actions -------------------------------------------------------------------------------------------

void corvelGui::slotLogin()
{
    const auto given = accountOfSender<AccountStatePtr>(sender());
    if (given) {
        // Earlier rejections of the server's certificate are forgotten for the account the user picked.
        given->account()->resetRejectedCertificates();
    }
    forAccountOrAll(given, &AccountState::signIn);
}

// Signs out the account of the menu action that sent the signal, or every account when there is no
// such sender, for example on a direct call.
void corvelGui::slotLogout()
{
    forAccountOrAll(accountOfSender<AccountStatePtr>(sender()), &AccountState::signOutByUser);
}

void corvelGui::slotOpenCorvel()
{
    if (const auto account = accountOfSender<AccountPtr>(sender())) {
        Utility::openBrowser(account->url());
    }
}

// ---- folders, paths and help -----------------------------------------------------------------------------------

void corvelGui::slotFolderOpenAction(const QString &alias)
{
    auto *folder = _folders->folder(alias);
    if (!folder) {
        return;
    }
    const QString path = folder->path();
    qCInfo(lcApplication) << "opening local url " << path;
    QUrl url = QUrl::fromLocalFile(path);
    // Paths of network shares start with two slashes or backslashes. They get the platform's
    // separators before the URL is made; on Windows //server/share becomes \\server\share, while
    // elsewhere the path stays the same.
    if (path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"))) {
        url = QUrl::fromLocalFile(QDir::toNativeSeparators(path));
    }
    QDesktopServices::openUrl(url);
}

void corvelGui::slotOpenPath(const QString &path)
{
    revealInFileManager(path);
}

void corvelGui::slotHelp()
{
    QDesktopServices::openUrl(QUrl(Theme::instance()->helpUrl()));
}

// ---- windows ---------------------------------------------------------------------------------------------------

void corvelGui::raiseDialog(QWidget *widget)
{
    // Only windows without a parent widget are handled; for a null pointer or a child widget the
    // call does nothing.
    if (!widget || widget->parentWidget()) {
        return;
    }
    // Also shows a hidden window and restores a minimized one, which is why slotToggleLogBrowser
    // needs no show call of its own.
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
    // Under Wayland the compositor decides about focus and a client cannot force it, so a refusal
    // is only logged.
    if (QGuiApplication::platformName() == QLatin1String("wayland") && !widget->isActiveWindow()) {
        qCInfo(lcApplication) << "The compositor did not give the focus to" << widget->windowTitle();
    }
}

void corvelGui::slotShowSettings()
{
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(_folders, _systray.data());
        // Closing deletes the window and clears _settingsDialog, so the next call builds a new one
        // and makes these connections again. The old connections end with the old window.
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(_settingsDialog.data(), &SettingsDialog::onActivate, this, &corvelGui::slotSettingsDialogActivated);
        if (_systray) {
            connect(_systray.data(), &Systray::hideSettingsDialog, _settingsDialog.data(), &QWidget::close);
        }
        _settingsDialog->show();
    }
    raiseDialog(_settingsDialog);
}

void corvelGui::slotShowSyncProtocol()
{
    slotShowSettings();
}

// Works as a toggle: the settings window closes only when it is the active window. If it is open
// behind another window, it is raised instead.
void corvelGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    if (_settingsDialog && QApplication::activeWindow() == _settingsDialog) {
        _settingsDialog->close();
    } else {
        slotShowSettings();
    }
}

// Passes the activation on as a signal of this object, so listeners need not follow a window that
// is made anew after each closing.
void corvelGui::slotSettingsDialogActivated()
{
    Q_EMIT isShowingSettingsDialog();
}

void corvelGui::slotOpenMainDialog()
{
    if (_systray) {
        _systray->showWindow(Systray::WindowPosition::Default);
    }
}

void corvelGui::slotToggleLogBrowser()
{
    if (!_logBrowser) {
        // Made without a parent and only hidden when toggled off, so the same log browser comes
        // back next time. Its deletion is left to slotShutdown or the destructor.
        _logBrowser = new LogBrowser;
    }
    if (_logBrowser->isVisible()) {
        _logBrowser->hide();
    } else {
        raiseDialog(_logBrowser);
    }
}

void corvelGui::slotNewAccountWizard()
{
    // Also while accounts exist: "Add account" sets up another one.
    startWizard(OpenWizard::Replace);
}

// Closing is enough for the settings window, which deletes itself then. The log browser is not set
// up that way here and is deleted explicitly once control returns to the event loop.
void corvelGui::slotShutdown()
{
    if (_settingsDialog) {
        _settingsDialog->close();
    }
    if (_logBrowser) {
        _logBrowser->deleteLater();
    }
}

// ---- the application's requests -------------------------------------------------------------------------------

bool corvelGui::hasTray() const
{
    return !_systray.isNull();
}

// Ordinary texts share the path of the logger's notifications; warnings go to the tray directly to
// get the warning icon. Without a tray both end up in the log.
void corvelGui::showTrayMessage(const QString &title, const QString &text, bool isWarning)
{
    if (!isWarning) {
        slotShowTrayMessage(title, text);
    } else if (_systray) {
        _systray->showMessage(title, text, QSystemTrayIcon::Warning);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << text;
    }
}

bool corvelGui::editLocally(const QUrl &url)
{
    // The manager is made for the first request and serves all later ones. The result is true once
    // the request was handed over and says nothing about whether the file could be opened.
    if (!_editLocally) {
        _editLocally = new EditLocallyManager(_folders, _folders, _systray.data(), this);
    }
    _editLocally->handleRequest(url);
    return true;
}

bool corvelGui::runLoginFlowWizard(const QUrl &serverUrl)
{
    // An empty URL has to be refused here, because startWizard would take it as a request for the
    // ordinary setup wizard.
    if (!serverUrl.isValid() || serverUrl.isEmpty()) {
        return false;
    }
    return startWizard(OpenWizard::Replace, serverUrl);
}

void corvelGui::showMainDialog()
{
    slotOpenMainDialog();
}

void corvelGui::openSettingsDialog()
{
    // Tested here although slotOpenSettingsDialog has the same test: that slot replaces a running
    // wizard, while a repeated request from the application should only bring it forward.
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        startWizard(OpenWizard::Keep);
        return;
    }
    slotOpenSettingsDialog();
}

// Does nothing once an account exists, unlike openAccountWizard, which also sets up further
// accounts.
void corvelGui::openNewAccountWizard()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        startWizard(OpenWizard::Keep);
    }
}

void corvelGui::toggleLogBrowser()
{
    slotToggleLogBrowser();
}

void corvelGui::showTrayPopup()
{
    // The tray's window of the account just set up, its activities, where its first sync shows. Not the tray's
    // menu: a menu that pops up by itself holds the keyboard until it is closed.
    const auto accounts = AccountManager::instance()->accounts();
    if (!_systray || accounts.isEmpty()) {
        return;
    }
    // The last account in the registry is taken as the one just set up. A negative index means
    // that the tray has no user for it, and no window opens.
    const auto userIndex = _systray->userIndexForAccount(accounts.constLast().data());
    if (userIndex >= 0) {
        _systray->showActivitiesWindow(userIndex);
    }
}

void corvelGui::computeOverallSyncStatus()
{
    slotComputeOverallSyncStatus();
}

void corvelGui::openFolder(const QString &alias)
{
    slotFolderOpenAction(alias);
}

void corvelGui::openAccountWizard()
{
    slotNewAccountWizard();
}

// True only while there is no account, the same condition under which openNewAccountWizard acts.
bool corvelGui::enableAddAccount() const
{
    return AccountManager::instance()->accounts().isEmpty();
}

// ---- the file manager's dialogs --------------------------------------------------------------------------------

void corvelGui::slotShowShareDialog(const QString &localPath)
{
    if (_systray) {
        _systray->createShareDialog(localPath);
    }
}

void corvelGui::slotShowGovernanceLabelsDialog(
    const AccountPtr &account, const QString &localPath, const QString &fileId)
{
    if (_systray) {
        _systray->createGovernanceLabelsDialog(account, localPath, fileId);
    }
}

void corvelGui::slotShowFileActivityDialog(const QString &localPath)
{
    if (_systray) {
        _systray->createFileActivityDialog(localPath);
    }
}

void corvelGui::slotShowFileActionsDialog(const QString &localPath)
{
    if (_systray) {
        _systray->showFileActionsDialog(localPath);
    }
}

void corvelGui::slotResolveConflict(
    const QString &conflictedPath, const QString &basePath, const QString &baseName, const QString &folderAlias)
{
    auto *dialog = new ConflictDialog(_folders);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setBaseFilename(baseName);
    // The conflict copy holds the local version, and the file under the base path is presented as
    // the server's version.
    dialog->setLocalVersionFilename(conflictedPath);
    dialog->setRemoteVersionFilename(basePath);
    // The folder is looked up by its alias only on acceptance, because it may have been removed
    // while the dialog was open. In that case, or when the folder manager is gone, no sync is
    // scheduled.
    connect(dialog, &QDialog::accepted, dialog, [folders = QPointer<FolderMan>(_folders), folderAlias] {
        if (auto *folder = folders ? folders->folder(folderAlias) : nullptr) {
            folder->scheduleThisFolderSoon();
        }
    });
    // Does not block, so the file manager's request returns while the user is still deciding.
    dialog->open();
    raiseDialog(dialog);
}

void corvelGui::slotMoveItem(const QString &localPath, const QString &defaultTarget)
{
    // Opened now, when the file manager's request has just been checked: the dialog may stay open for long.
    auto source
        = std::make_shared<LocalItemHandle>(LocalItemHandle::openInSyncFolder(_folders, localPath));
    auto *dialog
        = new QFileDialog(nullptr, tr("Select new location …"), QFileInfo(defaultTarget).absolutePath(), QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Accepts a name that does not exist yet, as the target of a move normally does.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // No question about replacing a file that is there: the move never replaces anything, it says so instead.
    dialog->setOptions(QFileDialog::HideNameFilterDetails | QFileDialog::DontConfirmOverwrite);
    dialog->selectUrl(QUrl::fromLocalFile(defaultTarget));
    // The widget dialog of this platform does not announce the picked URL; the accepted dialog holds it.
    connect(dialog, &QDialog::accepted, this, [this, dialog, source] {
        const QUrl url = dialog->selectedUrls().value(0);
        if (url.isEmpty()) {
            return;
        }
        const QString error = moveItem(*source, url.toLocalFile());
        if (!error.isEmpty()) {
            UserPrompt::warn(nullptr, tr("Could not move the item"), error);
        }
    });
    dialog->open();
    raiseDialog(dialog);
}

// For callers that have only a path: the item is opened right now, not ahead of a dialog as in
// slotMoveItem. The path is cleaned first, so that it compares equal to the cleaned destination in
// the overload below.
QString corvelGui::moveItem(const QString &localPath, const QString &target)
{
    return moveItem(LocalItemHandle::openInSyncFolder(_folders, QDir::cleanPath(localPath)), target);
}

// Returns an empty string on success and a translated message for the user otherwise. A
// destination equal to the source counts as success and changes nothing.
QString corvelGui::moveItem(const LocalItemHandle &sourceItem, const QString &target)
{
    const QString source = sourceItem.path();
    const QString destination = QDir::cleanPath(target);
    if (source == destination) {
        return {};
    }
    const auto kind = sourceItem.kind();
    if (kind == LocalItemHandle::Kind::Missing) {
        return tr("%1 no longer exists.").arg(QDir::toNativeSeparators(source));
    }
    const QFileInfo destinationInfo(destination);
    // QFileInfo::exists follows links and is false for a link whose target is gone, yet the name
    // is taken. The second test catches that case.
    if (destinationInfo.exists() || destinationInfo.isSymLink()) {
        return tr("%1 exists already.").arg(QDir::toNativeSeparators(destination));
    }
    // The added slashes make this compare whole path parts. Moving /data/docs to /data/docs/old is
    // refused, while /data/docs2 is allowed, because /data/docs2/ does not start with /data/docs/.
    if (kind == LocalItemHandle::Kind::Folder && (destination + QLatin1Char('/')).startsWith(source + QLatin1Char('/'))) {
        return tr("A folder cannot be moved into itself.");
    }
    QString error;
    if (!sourceItem.moveTo(destination, &error)) {
        qCWarning(lcApplication) << "Could not move" << source << "to" << destination << error;
        // Something may have appeared at the destination between the first test and the move, so a
        // failed move looks once more to give the user the fitting reason.
        if (const QFileInfo taken(destination); taken.exists() || taken.isSymLink()) {
            return tr("%1 exists already.").arg(QDir::toNativeSeparators(destination));
        }
        return tr("%1 could not be moved to %2.")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination));
    }
    qCInfo(lcApplication) << "Moved" << source << "to" << destination;
    // Either pointer can be null, as when the destination lies outside the synced folders. A move
    // from one folder to another schedules both, a move within one folder schedules it once.
    auto *from = _folders->liveFolderForPath(source);
    auto *to = _folders->liveFolderForPath(destination);
    if (from) {
        from->scheduleThisFolderSoon();
    }
    if (to && to != from) {
        to->scheduleThisFolderSoon();
    }
    return {};
}

} // namespace Quarn
