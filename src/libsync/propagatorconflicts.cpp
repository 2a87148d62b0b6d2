#include "propagatorconflicts.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "conflictnames.h"
#include "corvelpropagator.h"
#include "filesystem.h"
#include "utility.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace Quarn {

namespace {

QString trPropagator(const char *text)
{
    return QCoreApplication::translate("Quarn::CorvelPropagator", text);
}

bool conflictUploadsWanted(const CorvelPropagator *propagator)
{
    const auto account = propagator->account();
    return account && account->capabilities().uploadConflictFiles();
}

// The base of a copy: the journal's record of the item as it was before this run, when there is one.
ConflictRecord baseRecordFor(CorvelPropagator *propagator, const SyncFileItem &item, const QString &copyName)
{
    ConflictRecord record;
    record._path = copyName.toUtf8();
    record._baseModtime = item._otherModtime;
    SyncJournalFileRecord baseRecord;
    if (propagator->_journal && propagator->_journal->getFileRecord(item._initialPath, &baseRecord)
        && baseRecord.isValid()) {
        record._baseEtag = baseRecord._etag;
        record._baseFileId = baseRecord._fileId;
    }
    return record;
}

} // namespace

bool createConflict(
    CorvelPropagator *propagator, const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    return createConflictOf(propagator, item, composite, propagator->fullLocalPath(item->_path), error);
}

bool createConflictOf(CorvelPropagator *propagator, const SyncFileItemPtr &item, PropagatorCompositeJob *composite,
    const QString &fn, QString *error, QString *copyName)
{
    const qint64 conflictModTime = FileSystem::getModTime(fn);
    if (conflictModTime <= 0) {
        if (error) {
            *error = trPropagator("Impossible to get modification time for file in conflict %1").arg(fn);
        }
        return false;
    }

    const bool uploadConflictFiles = conflictUploadsWanted(propagator);
    const QString conflictUserName = uploadConflictFiles ? propagator->account()->davDisplayName() : QString();
    const QString conflictFileName
        = Utility::makeConflictFileName(item->_path, Utility::qDateTimeFromTime_t(conflictModTime), conflictUserName);
    const QString conflictFilePath = propagator->fullLocalPath(conflictFileName);

    Q_EMIT propagator->touchedFile(fn);
    Q_EMIT propagator->touchedFile(conflictFilePath);

    // A copy of the same name from earlier stays as it is: the rename refuses an existing target.
    QString renameError;
    const OwnLocalChange copyMade(propagator->localFoldsCase(), conflictFilePath, fn);
    if (!FileSystem::rename(fn, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead)) {
            Q_EMIT propagator->seenLockedFile(fn);
        }
        if (error) {
            *error = renameError;
        }
        return false;
    }
    copyMade.made(propagator);
    qCInfo(lcPropagator) << "Created conflict file" << fn << "->" << conflictFileName;

    ConflictRecord conflictRecord = baseRecordFor(propagator, *item, conflictFileName);
    conflictRecord._initialBasePath = item->_path.toUtf8();
    propagator->_journal->setConflictRecord(conflictRecord);
    if (copyName) {
        *copyName = conflictFileName;
    }

    // A folder moved aside is never uploaded as a file.
    if (uploadConflictFiles && composite && !QFileInfo(conflictFilePath).isDir()) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_path = conflictFileName;
        conflictItem->_type = ROdidEnums::ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictModTime;
        // another file than the item's own is as large as the disk has it
        const bool itemsOwnFile = fn == propagator->fullLocalPath(item->_path);
        conflictItem->_size = itemsOwnFile ? item->_otherSize : FileSystem::getSize(conflictFilePath);
        Q_EMIT propagator->newItem(conflictItem);
        composite->appendTask(conflictItem);
    }

    // the next run discovers the copy
    propagator->_anotherSyncNeeded = true;
    return true;
}

Optional<QString> createCaseClashConflict(
    CorvelPropagator *propagator, const SyncFileItemPtr &item, const QString &fileToMove)
{
    QString filename;
    if (item->_type == ROdidEnums::ItemTypeFile) {
        filename = propagator->fullLocalPath(item->_path);
    } else if (item->_type == ROdidEnums::ItemTypeVirtualFileDownload) {
        const auto &vfs = propagator->syncOptions()._vfs;
        filename = propagator->fullLocalPath(item->_path + (vfs ? vfs->fileSuffix() : QString()));
    }

    qint64 conflictModTime = filename.isEmpty() ? 0 : FileSystem::getModTime(filename);
    if (conflictModTime <= 0 && !filename.isEmpty()) {
        // The other spelling may be a download of this run that is not in place yet: the copy then bears the time
        // of what it holds.
        const QFileInfo info(propagator->fullLocalPath(item->_path));
        if (!propagator->localCaseClashes().claimedOtherwise(info.path(), info.fileName()).isEmpty()) {
            conflictModTime = FileSystem::getModTime(fileToMove);
        }
    }
    if (conflictModTime <= 0) {
        return trPropagator("Impossible to get modification time for file in conflict %1").arg(filename);
    }

    const QString conflictFileName
        = Utility::makeCaseClashConflictFileName(item->_path, Utility::qDateTimeFromTime_t(conflictModTime));
    const QString conflictFilePath = propagator->fullLocalPath(conflictFileName);

    Q_EMIT propagator->touchedFile(filename);
    Q_EMIT propagator->touchedFile(conflictFilePath);
    qCInfo(lcPropagator) << "rename from" << fileToMove << "to" << conflictFilePath;

    // The copy made before, which its record no longer names (a folder above it moved since), holds what came
    // down: it is that copy, and the download is not kept twice.
    QString renameError;
    if (QFileInfo(conflictFilePath).isFile() && FileSystem::fileEquals(conflictFilePath, fileToMove)) {
        qCInfo(lcPropagator) << "The case clash conflict file" << conflictFilePath << "is there already";
        const OwnLocalChange removal(propagator->localFoldsCase(), {}, fileToMove);
        if (!FileSystem::remove(fileToMove, &renameError)) {
            return renameError;
        }
        removal.made(propagator);
    } else if (const OwnLocalChange copyMade(propagator->localFoldsCase(), conflictFilePath, fileToMove);
               !FileSystem::rename(fileToMove, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(filename, FileSystem::LockMode::SharedRead)) {
            Q_EMIT propagator->seenLockedFile(filename);
        }
        return renameError;
    } else {
        copyMade.made(propagator);
        // a downloaded temporary file is hidden; the copy is for the user to see
        FileSystem::setFileHidden(conflictFilePath, false);
        qCInfo(lcPropagator) << "Created case clash conflict file" << filename << "->" << conflictFilePath;
    }

    ConflictRecord conflictRecord = baseRecordFor(propagator, *item, conflictFileName);
    conflictRecord._initialBasePath
        = item->_renameTarget.isEmpty() ? item->_path.toUtf8() : item->_renameTarget.toUtf8();
    // what came down, so that a later run can tell the copy as it came from one changed here
    conflictRecord._contentChecksum = item->_checksumHeader;
    propagator->_journal->setCaseConflictRecord(conflictRecord);

    if (const auto account = propagator->account()) {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadConflictCaseClash);
    }

    propagator->_anotherSyncNeeded = true;
    return {};
}

bool holdsWhatCameDown(const ConflictRecord &record, const QString &file)
{
    QByteArray type;
    QByteArray checksum;
    if (!parseChecksumHeader(record._contentChecksum, &type, &checksum) || type.isEmpty() || checksum.isEmpty()) {
        return false;
    }
    const QByteArray now = ComputeChecksum::computeNowOnFile(file, type);
    return !now.isEmpty() && now == checksum;
}

bool localFileNameClash(CorvelPropagator *propagator, const QString &relFile, LocalClaims claims)
{
    // Where the file system keeps letter case apart, another spelling is another file.
    if (relFile.isEmpty() || !propagator->localFoldsCase()) {
        return false;
    }
    const QString file = propagator->localPath() + relFile;
    const QFileInfo info(file);
    auto &index = propagator->localCaseClashes();
    // The entry that a case-insensitive lookup of the name finds: the exact spelling where it exists.
    const QStringList matches = index.otherSpellingsOf(info.path(), info.fileName());
    if (!matches.isEmpty()) {
        qCWarning(lcPropagator) << "Detected case clash between" << file << "and" << matches.first();
        return true;
    }
    if (claims == LocalClaims::Count) {
        const QString claimed = index.claimedOtherwise(info.path(), info.fileName());
        if (!claimed.isEmpty()) {
            qCWarning(lcPropagator) << "Detected case clash between" << file << "and the download under way of"
                                    << claimed;
            return true;
        }
    }
    return false;
}

bool hasCaseClashAccessibilityProblem(CorvelPropagator *propagator, const QString &relFile)
{
    // Where the file system keeps letter case apart, each of the names is a file of its own.
    if (!propagator->localFoldsCase()) {
        return false;
    }
    const QFileInfo info(propagator->localPath() + relFile);
    const QStringList matches = propagator->localCaseClashes().spellingsOf(info.path(), info.fileName());
    if (matches.size() < 2 || matches.at(0) == matches.at(1)) {
        return false;
    }
    qCWarning(lcPropagator) << "Found two filepaths that only differ in case: " << matches.at(0) << matches.at(1);
    return true;
}

OwnLocalChange::OwnLocalChange(bool localFoldsCase, const QString &added, const QString &removed)
{
    // only a drive that ignores letter case asks the index
    if (!localFoldsCase) {
        return;
    }
    for (auto [side, path] : { std::pair(&_added, &added), std::pair(&_removed, &removed) }) {
        if (!path->isEmpty()) {
            const QFileInfo info(*path);
            side->folder = info.path();
            side->name = info.fileName();
            side->before = side == &_removed && _removed.folder == _added.folder
                ? _added.before
                : CaseClashIndex::stampNow(side->folder);
        }
    }
}

void OwnLocalChange::made(CorvelPropagator *propagator) const
{
    auto &index = propagator->localCaseClashes();
    if (!_added.name.isEmpty() && _added.folder == _removed.folder) {
        index.noteOwnChange(_added.folder, _added.before, _added.name, _removed.name);
        return;
    }
    if (!_added.name.isEmpty()) {
        index.noteOwnChange(_added.folder, _added.before, _added.name);
    }
    if (!_removed.name.isEmpty()) {
        index.noteOwnChange(_removed.folder, _removed.before, {}, _removed.name);
    }
}

void addConflictHeaders(const ConflictRecord &record, QMap<QByteArray, QByteArray> &headers)
{
    if (!record.isValid()) {
        return;
    }
    headers[QByteArrayLiteral("KQ-Conflict")] = QByteArrayLiteral("1");
    if (!record._initialBasePath.isEmpty()) {
        headers[QByteArrayLiteral("KQ-ConflictInitialBasePath")] = record._initialBasePath;
    }
    if (!record._baseFileId.isEmpty()) {
        headers[QByteArrayLiteral("KQ-ConflictBaseFileId")] = record._baseFileId;
    }
    if (record._baseModtime != -1) {
        headers[QByteArrayLiteral("KQ-ConflictBaseMtime")] = QByteArray::number(record._baseModtime);
    }
    if (!record._baseEtag.isEmpty()) {
        headers[QByteArrayLiteral("KQ-ConflictBaseEtag")] = record._baseEtag;
    }
}

} // namespace Quarn
