#include "traystatus.h"

#include "accountmanager.h"
#include "common/utility.h"
#include "syncfolders.h"
#include "theme.h"
#include "traystatusfolds.h"

#include <QCoreApplication>

namespace Quarn {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("Quarn::corvelGui", text);
}
} // namespace

QIcon TrayStatus::icon() const
{
    const auto *theme = Theme::instance();
    return offline ? theme->folderOfflineIcon(true) : theme->syncStateIcon(iconStatus, true);
}

TrayStatus::Summary TrayStatus::summarize(const QList<AccountStatePtr> &accounts, const QList<Folder *> &folders)
{
    Summary summary;
    for (const auto &state : accounts) {
        if (!state) {
            continue;
        }
        if (!state->isSignedOut()) {
            summary.allSignedOut = false;
        }
        if (!state->isConnected()) {
            summary.disconnectedAccounts.append(state->account()->displayName());
        }
    }
    for (auto *folder : folders) {
        if (folder) {
            summary.noFolder = false;
        }
        if (folder && !folder->syncPaused()) {
            summary.allPaused = false;
            break;
        }
    }
    if (!summary.disconnectedAccounts.isEmpty() || summary.allSignedOut || summary.allPaused) {
        return summary;
    }
    const auto &list = folders;
    TrayStatusFolds::trayOverallStatus(list, &summary.overallStatus, &summary.unresolvedConflicts,
        list.size() == 1 ? &summary.progress : nullptr, &summary.invalidNames);
    if (summary.overallStatus == SyncResult::Error) {
        for (auto *folder : list) {
            const auto result = folder->syncResult();
            if (!folder->syncPaused()
                && (result.status() == SyncResult::Error || result.status() == SyncResult::SetupError)
                && !result.errorString().isEmpty()) {
                summary.folderErrors.append(result.errorString());
            }
        }
    }
    return summary;
}

TrayStatus TrayStatus::fromSummary(const Summary &summary)
{
    TrayStatus status;
    if (!summary.disconnectedAccounts.isEmpty()) {
        // The names and errors are the server's and the user's: the desktop shows their control characters written
        // out, as the logs do, not as codes of a terminal.
        status.toolTip
            = tr("Disconnected from %1")
                  .arg(Utility::visibleControlCharacters(summary.disconnectedAccounts.join(QStringLiteral(", "))));
        return status;
    }
    if (summary.allSignedOut) {
        status.toolTip = tr("Please sign in");
        return status;
    }
    status.offline = false;
    if (summary.allPaused) {
        status.iconStatus = SyncResult::Paused;
        status.toolTip = summary.noFolder ? tr("No folder is synced yet") : tr("Sync paused");
        return status;
    }
    status.iconStatus = summary.overallStatus;
    if ((status.iconStatus == SyncResult::Success && (summary.unresolvedConflicts || summary.invalidNames))
        || status.iconStatus == SyncResult::Undefined) {
        status.iconStatus = SyncResult::Problem;
    }
    status.toolTip = TrayStatusFolds::trayTooltipStatusString(
        summary.overallStatus, summary.unresolvedConflicts, false, summary.progress, summary.invalidNames);
    // The folder manager has no text of its own for a failed run: the error icon then says why.
    if (status.toolTip.isEmpty() && summary.overallStatus == SyncResult::Error) {
        status.toolTip = Utility::visibleControlCharacters(summary.folderErrors.join(QLatin1Char('\n')), true);
    }
    return status;
}

TrayStatus TrayStatus::current(const SyncFolders &folders)
{
    return fromSummary(summarize(AccountManager::instance()->accounts(), folders.liveFolders()));
}

} // namespace Quarn
