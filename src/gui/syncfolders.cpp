#include "syncfolders.h"

#include "accountstate.h"
#include "common/utility.h"
#include "filesystem.h"
#include "folder.h"
#include "resolvedpath.h"
#include "syncjournalfilerecord.h"

#include <QDir>

namespace Quarn {

namespace {
Qt::CaseSensitivity pathCaseSensitivity()
{
    return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}
} // namespace

QString SyncFolder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(Utility::leadingSlashPath(remotePath));
}

bool SyncFolder::holdsServerPath(const QString &serverPath) const
{
    // Both sides with a leading slash: the server reports share paths so, the folder definitions may not.
    const auto path = Utility::leadingSlashPath(serverPath);
    const auto folderPath = Utility::leadingSlashPath(remotePath);
    if (!path.startsWith(folderPath)) {
        return false;
    }
    return path.size() == folderPath.size() || folderPath.endsWith(QLatin1Char('/'))
        || path.at(folderPath.size()) == QLatin1Char('/');
}

NewFolders::~NewFolders() = default;

SyncFolders::~SyncFolders()
{
    uninstall(this);
}

auto SyncFolders::seamSlot() -> Slot &
{
    static Slot slot { nullptr,
        "SyncFolders::instance: no sync folders installed; the folder manager must be made before its users" };
    return slot;
}

std::optional<SyncFolder> SyncFolders::record(const QString &alias) const
{
    if (alias.isEmpty()) {
        return std::nullopt;
    }
    for (const auto &folder : folders()) {
        if (folder.alias == alias) {
            return folder;
        }
    }
    return std::nullopt;
}

Folder *SyncFolders::folder(const QString &alias) const
{
    const auto found = record(alias);
    return found ? found->folder.data() : nullptr;
}

QList<Folder *> SyncFolders::liveFolders() const
{
    QList<Folder *> result;
    for (const auto &folder : folders()) {
        if (folder.folder) {
            result.append(folder.folder.data());
        }
    }
    return result;
}

QList<SyncJournalDb *> SyncFolders::journals() const
{
    QList<SyncJournalDb *> result;
    for (const auto &folder : folders()) {
        if (folder.journal) {
            result.append(folder.journal.data());
        }
    }
    return result;
}

std::optional<SyncFolder> SyncFolders::folderForPath(const QString &localPath, bool *isRoot) const
{
    const auto cs = pathCaseSensitivity();
    const auto cleaned = QDir::cleanPath(QDir::fromNativeSeparators(localPath));
    if (!QDir::isAbsolutePath(cleaned)) {
        return std::nullopt;
    }
    const auto withSlash = Utility::trailingSlashPath(cleaned);
    std::optional<SyncFolder> found;
    bool foundRoot = false;
    for (const auto &folder : folders()) {
        const auto root = QDir::cleanPath(folder.cleanPath);
        if (root.isEmpty() || !withSlash.startsWith(Utility::trailingSlashPath(root), cs)) {
            continue;
        }
        if (found && QDir::cleanPath(found->cleanPath).size() >= root.size()) {
            continue;
        }
        // Named inside is not enough: a link in the folder may lead anywhere.
        const auto placement = ResolvedPath::placement(cleaned, root, cs);
        if (placement == ResolvedPath::Placement::Outside) {
            continue;
        }
        found = folder;
        foundRoot = placement == ResolvedPath::Placement::Root;
    }
    if (isRoot) {
        *isRoot = found && foundRoot;
    }
    return found;
}

QList<SyncFolder> SyncFolders::foldersHoldingServerPath(const AccountPtr &account, const QString &serverPath) const
{
    QList<SyncFolder> result;
    for (const auto &folder : folders()) {
        if (folder.account == account && folder.holdsServerPath(serverPath)) {
            result.append(folder);
        }
    }
    return result;
}

std::optional<SyncFolder> SyncFolders::innermostFolder(const AccountPtr &account, const QString &serverPath) const
{
    std::optional<SyncFolder> found;
    for (const auto &folder : foldersHoldingServerPath(account, serverPath)) {
        if (!found
            || Utility::leadingSlashPath(found->remotePath).size() < Utility::leadingSlashPath(folder.remotePath).size()) {
            found = folder;
        }
    }
    return found;
}

QStringList SyncFolders::findFileInLocalFolders(const QString &serverPath, const AccountPtr &account) const
{
    QStringList result;
    for (const auto &folder : folders()) {
        if (const auto localPath = localFileOf(folder, serverPath, account)) {
            result.append(*localPath);
        }
    }
    return result;
}

std::optional<QString> SyncFolders::localFileOf(
    const SyncFolder &folder, const QString &serverPath, const AccountPtr &account)
{
    if (account && folder.account != account) {
        return std::nullopt;
    }
    if (!folder.holdsServerPath(serverPath)) {
        return std::nullopt;
    }
    const auto remote = folder.remotePathTrailingSlash();
    const auto below = Utility::leadingSlashPath(serverPath).mid(remote.size());
    auto localPath = Utility::trailingSlashPath(folder.cleanPath) + below;
    if (!FileSystem::fileExists(localPath)) {
        return std::nullopt;
    }
    return localPath;
}

std::optional<QString> SyncFolders::journalRecordPath(const QString &alias, const QString &relativePath) const
{
    const auto folder = record(alias);
    if (!folder || !folder->journal) {
        return std::nullopt;
    }
    SyncJournalFileRecord entry;
    if (!folder->journal->getFileRecord(relativePath, &entry) || !entry.isValid()) {
        return std::nullopt;
    }
    return entry.path();
}

bool SyncFolders::isEncryptedInJournal(const QString &alias, const QString &serverPath) const
{
    const auto folder = record(alias);
    if (!folder || !folder->journal) {
        return false;
    }
    // A server path of a folder below the server root is taken relative to that folder.
    auto relativePath = serverPath;
    const auto remote = folder->remotePathTrailingSlash().mid(1);
    if (!remote.isEmpty() && relativePath.startsWith(remote)) {
        relativePath = relativePath.mid(remote.size());
    }
    SyncJournalFileRecord entry;
    return folder->journal->getFileRecord(relativePath, &entry) && entry.isValid() && entry.isE2eEncrypted();
}

std::optional<std::pair<SyncFolder, SyncJournalFileRecord>> SyncFolders::lockedFile(const QString &localPath) const
{
    bool isRoot = false;
    auto folder = folderForPath(localPath, &isRoot);
    if (!folder || isRoot || !folder->journal || !folder->account) {
        return std::nullopt;
    }
    const auto relativePath = QDir::cleanPath(localPath).mid(folder->cleanPath.size() + 1);
    SyncJournalFileRecord record;
    if (relativePath.isEmpty() || !folder->journal->getFileRecord(relativePath, &record) || !record.isValid()
        || record.isDirectory() || !record._lockstate._locked) {
        return std::nullopt;
    }
    if (!folder->account->fileCanBeUnlocked(folder->journal.data(), relativePath)) {
        return std::nullopt;
    }
    return std::make_pair(std::move(*folder), std::move(record));
}

bool SyncFolders::canUnlockFile(const QString &localPath) const
{
    return lockedFile(localPath).has_value();
}

SyncFolder SyncFolders::recordOf(Folder *folder)
{
    SyncFolder result;
    if (!folder) {
        return result;
    }
    result.alias = folder->alias();
    result.accountState = folder->accountState();
    result.account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
    result.path = folder->path();
    result.cleanPath = folder->cleanPath();
    result.shortGuiLocalPath = folder->shortGuiLocalPath();
    result.remotePath = folder->remotePath();
    result.syncResult = folder->syncResult();
    result.journal = folder->journalDb();
    result.vfsMode = folder->vfs().mode();
    result.vfsFileSuffix = folder->vfs().fileSuffix();
    result.folder = folder;
    return result;
}

} // namespace Quarn
