#include "vfs_suffix.h"

#include "filesystem.h"
#include "rodid_file_stat.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vorlanversion.h"

#include <QFile>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcVfsSuffix, "brelmont.sync.vfs.suffix", QtInfoMsg)

namespace {

// The branded placeholder suffix: "." + application name + "_virtual".
const QString &placeholderSuffix()
{
    static const QString suffix = QStringLiteral("." VORLAN_APPLICATION_NAME "_virtual");
    return suffix;
}

} // namespace

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return placeholderSuffix();
}

void VfsSuffix::stop() { }

void VfsSuffix::unregisterFolder() { }

bool VfsSuffix::isHydrating() const
{
    return false;
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    if (!params.journal) {
        return;
    }
    // Suffixed rows of another type come from a time without suffix placeholders; discovery would otherwise take
    // such a file for a placeholder that is no virtual file.
    const QByteArray suffix = fileSuffix().toUtf8();
    QByteArrayList toDelete;
    const bool listed = params.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (record._type != ROdidEnums::ItemTypeVirtualFile && record._type != ROdidEnums::ItemTypeVirtualFileDownload
            && record._path.endsWith(suffix)) {
            toDelete.append(record._path);
        }
    });
    if (!listed) {
        qCWarning(lcVfsSuffix) << "Could not get files below path \"\" from local DB";
    }
    for (const auto &path : std::as_const(toDelete)) {
        if (!params.journal->deleteFileRecord(QString::fromUtf8(path), false)) {
            qCWarning(lcVfsSuffix) << "Failed to delete file record from local DB" << path;
        }
    }
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updateMetadata(
    const SyncFileItem &item, const QString &filePath, const QString &)
{
    if (item._modtime <= 0) {
        return tr("Error updating metadata due to invalid modification time");
    }
    qCDebug(lcVfsSuffix) << "setModTime" << filePath << item._modtime;
    FileSystem::setModTime(filePath, item._modtime);
    return ConvertToPlaceholderResult::Ok;
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0) {
        return tr("Error updating metadata due to invalid modification time");
    }

    const QString fn = _setupParams.localPath + item._path;
    if (!fn.endsWith(fileSuffix())) {
        qCritical("ASSERT: \"%s\" in file %s, line %d with message: %s", "false", __FILE__, __LINE__,
            "vfs file isn't ending with suffix");
        return QStringLiteral("vfs file isn't ending with suffix");
    }

    // Only a placeholder, an empty file or the item's own file may be replaced; anything else under the
    // placeholder's name belongs to the user.
    QFile file(fn);
    if (file.exists() && file.size() > 1 && !FileSystem::verifyFileUnchanged(fn, item._size, item._modtime)) {
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    }

    if (!file.open(QFile::ReadWrite | QFile::Truncate)) {
        return file.errorString();
    }
    if (file.write(" ") != 1) {
        return file.errorString();
    }
    file.close();

    qCDebug(lcVfsSuffix) << "setModTime" << fn << item._modtime;
    FileSystem::setModTime(fn, item._modtime);
    return {};
}

Result<void, QString> VfsSuffix::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    for (const auto &item : items) {
        const auto result = createPlaceholder(*item);
        if (!result) {
            return result;
        }
    }
    return {};
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    const QString localFile = _setupParams.localPath + item._path;
    const bool replacesFile = item._path != item._renameTarget;

    // The file is about to be deleted: only the content that was synchronised may go. A file that changed since
    // its size and time were recorded keeps its data (and its new content reaches the server in a later run).
    if (replacesFile && item._modtime > 0 && QFile::exists(localFile)
        && !FileSystem::verifyFileUnchanged(localFile, item._size, item._modtime)) {
        return tr("Cannot make %1 online only: the file has changed since it was synchronized").arg(item._path);
    }

    SyncFileItem virtualItem(item);
    virtualItem._path = item._renameTarget;
    const auto created = createPlaceholder(virtualItem);
    if (!created) {
        return created;
    }

    if (replacesFile) {
        QFile::remove(localFile);
    }

    // The wish belongs to the placeholder's name from now on.
    const auto pin = _setupParams.journal ? _setupParams.journal->internalPinStates().rawForPath(item._path.toUtf8())
                                          : Optional<PinState>();
    if (pin && *pin != PinState::Inherited) {
        setPinState(item._renameTarget, *pin);
        setPinState(item._path, PinState::Inherited);
    }

    // A file that was just made online only cannot be meant to stay on the device.
    const auto effective = pinState(item._renameTarget);
    if (effective && *effective == PinState::AlwaysLocal) {
        setPinState(item._renameTarget, PinState::Unspecified);
    }
    return {};
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(fileSuffix())) {
        return false;
    }
    return FileSystem::fileExists(filePath) && FileSystem::getSize(filePath) == 1;
}

bool VfsSuffix::statTypeVirtualFile(rodid_file_stat_s *stat, void *)
{
    if (stat->path.endsWith(fileSuffix().toUtf8())) {
        stat->type = ROdidEnums::ItemTypeVirtualFile;
        return true;
    }
    return false;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Vfs::AvailabilityResult VfsSuffix::availability(const QString &folderPath, AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

} // namespace Quarn
