/*
 * Connects the program's host interfaces to one Systray object. The hosts hand calls on to the
 * tray, in places adapting argument order or type, while the activity host also builds three kinds
 * of dialog itself from the folder and its sync journal. SystrayHosts constructs six hosts over
 * the same tray and installs five of them as the current instances; the menu host is not installed
 * but reached through menuHost(). The hosts keep the tray as a plain pointer and use it unchecked,
 * so the tray has to outlive them.
 */
#include "systrayhosts.h"

#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "folder.h"
#include "folderman.h"
#include "invalidfilenamedialog.h"
#include "tray/systray.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSystrayActivityHost, "brelmont.gui.activity", QtInfoMsg)

namespace {
// The folder an activity of the sync belongs to, while the folder manager has it.
Folder *folderOf(const Activity &activity)
{
    // Null stands both for a folder manager that does not exist and for a folder it does not know,
    // for instance one removed while its activity is still listed. The dialog openers then return
    // without building anything.
    auto *manager = FolderMan::existingInstance();
    auto *folder = manager ? manager->folder(activity.folder) : nullptr;
    if (!folder) {
        qCWarning(lcSystrayActivityHost) << "No sync folder" << activity.folder << "for" << activity.file;
    }
    return folder;
}

// Replaces the dialog of its kind: the one before closes, the new one opens in front.
void present(QPointer<QDialog> &current, QDialog *dialog)
{
    // The old dialog has to be closed before the pointer is overwritten, since the pointer is the
    // only handle kept on it. It was given WA_DeleteOnClose when it was presented, so closing also
    // frees it, and the QPointer turns null by itself once a dialog is gone.
    if (current) {
        current->close();
    }
    current = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of waiting for an answer, so results reach the folder only
    // through the signals the callers connected beforehand.
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}
} // namespace

SystrayWindowHost::SystrayWindowHost(Systray *tray)
    : _tray(tray)
{
}

QQmlEngine *SystrayWindowHost::trayEngine() const
{
    return _tray->trayEngine();
}

void SystrayWindowHost::setIsOpen(bool isOpen)
{
    _tray->setIsOpen(isOpen);
}

SystrayTrayHost::SystrayTrayHost(Systray *tray)
    : _tray(tray)
{
}

bool SystrayTrayHost::hasTray() const
{
    return true;
}

void SystrayTrayHost::openSettings()
{
    Q_EMIT _tray->openSettings();
}

void SystrayTrayHost::showConfloMessage(const QString &subject, const QString &message, const QString &token,
    const QString &messageId, AccountState *accountState)
{
    // The last two strings change places: this interface takes the token before the message id,
    // while the tray expects the id to reply to first and the token after it. Both are QStrings,
    // so the compiler would not notice a mix-up.
    _tray->showConfloMessage(subject, message, messageId, token, AccountStatePtr(accountState));
}

void SystrayTrayHost::createCallDialog(const Activity &callNotification, AccountState *accountState)
{
    _tray->createCallDialog(callNotification, AccountStatePtr(accountState));
}

SystrayActivityHost::SystrayActivityHost(Systray *tray)
    : _tray(tray)
{
}

bool SystrayActivityHost::isAnyWindowOpen() const
{
    return _tray->isAnyWindowOpen();
}

void SystrayActivityHost::openUrlInBrowser(const QUrl &url)
{
    _tray->openUrlInBrowser(url);
}

void SystrayActivityHost::createResolveConflictsDialog(const ActivityList &conflicts)
{
    _tray->createResolveConflictsDialog(conflicts);
}

SystrayActivityHost::~SystrayActivityHost()
{
    // The dialogs are created without a parent here, so one still open has to be deleted by hand.
    // For a dialog that was closed and freed earlier the QPointer yields null, and deleting null
    // does nothing.
    for (auto *dialog : { _conflictDialog.data(), _caseClashDialog.data(), _invalidFilenameDialog.data() }) {
        delete dialog;
    }
}

void SystrayActivityHost::openConflictDialog(const Activity &activity)
{
    auto *folder = folderOf(activity);
    if (!folder) {
        return;
    }
    // The activity names the conflict copy, and the journal gives the name of the file it
    // conflicts with. If "docs/a-copy.txt" has the base "docs/a.txt" in a folder at /home/u/Sync,
    // the local version is /home/u/Sync/docs/a-copy.txt, the remote version
    // /home/u/Sync/docs/a.txt and the title name "a.txt".
    const auto basePath = QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity.file.toUtf8()));
    const QDir directory(folder->path());
    const auto localVersion = directory.filePath(activity.file);
    const auto remoteVersion = directory.filePath(basePath);
    auto *dialog = new ConflictDialog;
    dialog->setBaseFilename(QFileInfo(remoteVersion).fileName());
    dialog->setLocalVersionFilename(localVersion);
    dialog->setRemoteVersionFilename(remoteVersion);
    // With the folder as receiver, the connection ends when the folder is deleted, so a dialog
    // that outlives it calls nothing. Rejecting the dialog schedules no sync.
    QObject::connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    present(_conflictDialog, dialog);
}

void SystrayActivityHost::openCaseClashDialog(const Activity &activity)
{
    qCInfo(lcSystrayActivityHost) << "case clash conflict" << activity.file << activity.syncFileItemStatus;
    auto *folder = folderOf(activity);
    if (!folder) {
        return;
    }
    // The record is looked up by the activity's file and supplies the path of the clashing copy;
    // the dialog gets both as paths below the folder's local root.
    const auto record = folder->journalDb()->caseConflictRecordByBasePath(activity.file);
    const QDir directory(folder->path());
    auto *dialog = new CaseClashFilenameDialog(folder->accountState()->account(), folder->journalDb(), folder->path(),
        folder->remotePath(), directory.filePath(activity.file), directory.filePath(QString::fromUtf8(record._path)));
    // Copied because the dialog answers after this call has returned, when the activity reference
    // may no longer be valid. The lambda captures the copy by value.
    const auto initialPath = activity.message;
    QObject::connect(dialog, &CaseClashFilenameDialog::successfulRename, folder, [folder, initialPath](const QString &path) {
        qCInfo(lcSystrayActivityHost) << "successfulRename" << path << initialPath;
        // The name is accepted under the path the activity's message carried, not under the new
        // path from the signal, which is only logged. Accepting comes before scheduling so that
        // the next sync already finds it.
        folder->acceptCaseClashConflictFileName(initialPath);
        folder->scheduleThisFolderSoon();
    });
    present(_caseClashDialog, dialog);
}

void SystrayActivityHost::openInvalidFilenameDialog(const Activity &activity)
{
    // Closed before the folder lookup, unlike in the two openers above: an earlier dialog goes
    // away here even when the folder is unknown and no new one appears.
    if (_invalidFilenameDialog) {
        _invalidFilenameDialog->close();
    }
    auto *folder = folderOf(activity);
    if (!folder) {
        return;
    }
    // Refused by the server: the file is only here; refused here: it is only on the server.
    const auto onServer = activity.syncFileItemStatus != SyncFileItem::FileNameInvalidOnServer;
    // Presence and restriction are both chosen from the one flag and must stay paired. Any status
    // other than FileNameInvalidOnServer gives OnServer with SystemRestriction.
    auto *dialog = new InvalidFilenameDialog(folder->accountState()->account(), folder->path(), folder->remotePath(),
        folder->filePath(activity.file),
        onServer ? InvalidFilenameDialog::FilePresence::OnServer : InvalidFilenameDialog::FilePresence::LocalOnly,
        onServer ? InvalidFilenameDialog::NameRestriction::SystemRestriction
                 : InvalidFilenameDialog::NameRestriction::ServerRestriction);
    QObject::connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    // Keeping the invalid name is a separate outcome from accepting a rename: the folder first has
    // to be told to allow the path, and only then is it scheduled.
    QObject::connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &path) {
        folder->acceptInvalidFileName(path);
        folder->scheduleThisFolderSoon();
    });
    present(_invalidFilenameDialog, dialog);
}

SystrayEditLocallyHost::SystrayEditLocallyHost(Systray *tray)
    : _tray(tray)
{
}

void SystrayEditLocallyHost::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    _tray->createEditFileLocallyLoadingDialog(fileName);
}

void SystrayEditLocallyHost::destroyEditFileLocallyLoadingDialog()
{
    _tray->destroyEditFileLocallyLoadingDialog();
}

void SystrayEditLocallyHost::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    _tray->showMessage(title, message, icon);
}

SystrayAccountSettingsHost::SystrayAccountSettingsHost(Systray *tray)
    : _tray(tray)
{
}

void SystrayAccountSettingsHost::createEncryptionTokenDiscoveryDialog()
{
    _tray->createEncryptionTokenDiscoveryDialog();
}

void SystrayAccountSettingsHost::destroyEncryptionTokenDiscoveryDialog()
{
    _tray->destroyEncryptionTokenDiscoveryDialog();
}

SystrayMenuHost::SystrayMenuHost(Systray *tray)
    : _tray(tray)
{
    // Signals are connected to signals, so whatever the menu emits on this host is emitted again
    // by the tray, and listeners need to connect to the tray alone.
    connect(this, &TrayMenuHost::openAccountWizard, tray, &Systray::openAccountWizard);
    connect(this, &TrayMenuHost::openSettings, tray, &Systray::openSettings);
    connect(this, &TrayMenuHost::shutdown, tray, &Systray::shutdown);
}

bool SystrayMenuHost::enableAddAccount() const
{
    // The menu offers another account while accounts exist, too.
    return true;
}

TrayMenuHost::SyncControlState SystrayMenuHost::syncControlState() const
{
    // Both enumerations list the same values in the same order.
    return static_cast<SyncControlState>(_tray->syncControlState());
}

void SystrayMenuHost::setSyncIsPaused(bool paused)
{
    _tray->setSyncIsPaused(paused);
}

void SystrayMenuHost::setIsOpen(bool isOpen)
{
    _tray->setIsOpen(isOpen);
}

void SystrayMenuHost::showWindow(WindowPosition position)
{
    // The cast carries over the bare number, so the two WindowPosition enumerations have to keep
    // matching values; a reordering in one would compile and open the window elsewhere.
    _tray->showWindow(static_cast<Systray::WindowPosition>(position));
}

void SystrayMenuHost::showActivitiesWindow(int userIndex)
{
    _tray->showActivitiesWindow(userIndex);
}

void SystrayMenuHost::showUserStatusWindow(int userIndex)
{
    _tray->showUserStatusWindow(userIndex);
}

void SystrayMenuHost::showAssistantWindow(int userIndex)
{
    _tray->showAssistantWindow(userIndex);
}

void SystrayMenuHost::showSearchWindow(int userIndex)
{
    _tray->showSearchWindow(userIndex);
}

SystrayHosts::SystrayHosts(Systray *tray)
    : _menuHost(tray)
    , _windowHost(tray)
    , _trayHost(tray)
    , _activityHost(tray)
    , _editLocallyHost(tray)
    , _accountSettingsHost(tray)
{
    // The installed pointers are addresses of members, so this object must stay where it was built
    // for as long as the hosts are in use.
    TrayWindowHost::setInstance(&_windowHost);
    TrayHost::setInstance(&_trayHost);
    ActivityHost::setInstance(&_activityHost);
    EditLocallyHost::setInstance(&_editLocallyHost);
    AccountSettingsHost::setInstance(&_accountSettingsHost);
}

// Each host's own destructor takes it out again where it is still the installed one.
SystrayHosts::~SystrayHosts()
{
    // Checked first so that a host installed later by someone else stays in place. The members are
    // destroyed after this body, so the pointer is cleared while the window host still exists.
    if (TrayWindowHost::instance() == &_windowHost) {
        TrayWindowHost::setInstance(nullptr);
    }
}

} // namespace Quarn
