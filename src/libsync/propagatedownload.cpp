#include "propagatedownload.h"

#include "abstractcredentials.h"
#include "account.h"
#include "asserts.h"
#include "backgroundchecksums.h"
#include "backgroundfilewriter.h"
#include "clientstatusreportingcommon.h"
#include "conflictnames.h"
#include "curlreply.h"
#include "discoveryphase.h"
#include "encryptionhelper.h"
#include "filedurability.h"
#include "filesystem.h"
#include "logger.h"
#include "networkjobs.h"
#include "propagatedownloadencrypted.h"
#include "propagatorconflicts.h"
#include "utility.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QtConcurrentRun>

#include <algorithm>
#include <concepts>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateDownload, "brelmont.sync.propagator.download", QtInfoMsg)

namespace {

std::filesystem::path toFsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// --- Conflict copies and case clashes of the download: the propagator's shared operations.

bool createConflictFor(
    CorvelPropagator *propagator, const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    return createConflict(propagator, item, composite, error);
}

bool localFileNameClashFor(CorvelPropagator *propagator, const QString &relativePath)
{
    return localFileNameClash(propagator, relativePath);
}

// Empty on success, else why not.
QString createCaseClashConflictFor(CorvelPropagator *propagator, const SyncFileItemPtr &item, const QString &file)
{
    const auto result = createCaseClashConflict(propagator, item, file);
    return result ? *result : QString();
}

// Whether something stands at the path. Where a drive that folds case is mounted through FUSE, the kernel keeps a
// name that reached a file under another spelling for a moment after that file went: a look at the name still finds
// the file, opening it does not. Such a name is free.
bool entryStandsAt(const QString &path, bool foldsCase)
{
    if (!FileSystem::fileExists(path)) {
        return false;
    }
#ifdef Q_OS_UNIX
    if (foldsCase) {
        // a link stands there, wherever it leads
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return errno != ENOENT;
        }
        ::close(fd);
    }
#else
    Q_UNUSED(foldsCase)
#endif
    return true;
}

// A download is read-only when the server's permissions are known and lack "W": the other letters (delete,
// rename, move, add below) say nothing about writing the file's content.
bool lacksWritePermission(const SyncFileItem &item)
{
    return !item._remotePerm.isNull() && !item._remotePerm.hasPermission(RemotePermissions::Writable);
}

} // namespace

// ---- free functions ------------------------------------------------------------------------------------------

SyncFileItem::Status classifyNetworkError(
    QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded, const QByteArray &errorBody)
{
    if (nerror == QNetworkReply::RemoteHostClosedError) {
        // the server may be restarting: try again in the next run
        return SyncFileItem::NormalError;
    }
    if (nerror > QNetworkReply::NoError && nerror < QNetworkReply::ContentAccessDenied) {
        // Transport and proxy failures (refused, host not found, timeout, cancelled, TLS and the like): the
        // server cannot be reached, so the whole run is off.
        return SyncFileItem::FatalError;
    }
    if (httpCode == 503) {
        // Maintenance mode ends the run; a single unavailable storage only fails its items.
        const bool serviceUnavailable = errorBody.contains(R"(>Sabre\DAV\Exception\ServiceUnavailable<)");
        const bool storageUnavailable = errorBody.contains("Storage is temporarily not available");
        return serviceUnavailable && !storageUnavailable ? SyncFileItem::FatalError : SyncFileItem::NormalError;
    }
    if (httpCode == 412) {
        // the precondition (an ETag) no longer holds: discovery will sort it out
        return SyncFileItem::SoftError;
    }
    if (httpCode == 423) {
        if (anotherSyncNeeded) {
            *anotherSyncNeeded = true;
        }
        return SyncFileItem::FileLocked;
    }
    return SyncFileItem::NormalError;
}

QByteArray transmissionChecksumHeader(QNetworkReply *reply)
{
    if (!reply) {
        return {};
    }
    QByteArray header = findBestChecksum(reply->rawHeader("KQ-Checksum"));
    if (header.isEmpty() && reply->hasRawHeader("Content-MD5")) {
        header = "MD5:" + reply->rawHeader("Content-MD5");
    }
    return header;
}

QByteArray getEtagFromReply(QNetworkReply *reply)
{
    if (!reply) {
        return {};
    }
    const QByteArray kqEtag = parseEtag(reply->rawHeader("KQ-ETag").constData());
    const QByteArray etag = parseEtag(reply->rawHeader("ETag").constData());
    if (!kqEtag.isEmpty() && kqEtag != etag) {
        qCDebug(lcPropagator) << "Quite peculiar, we have an etag != KQ-Etag [no problem!]" << etag << kqEtag;
    }
    return kqEtag.isEmpty() ? etag : kqEtag;
}

QString createDownloadTmpFileName(const QString &previous)
{
    const qsizetype slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QString() : previous.left(slash);
    const QString name = slash < 0 ? previous : previous.mid(slash + 1);
    // 254 characters minus "/", ".", ".~" and eight hex digits
    constexpr qsizetype overhead = 1 + 1 + 2 + 8;
    const QString kept = name.left(std::min<qsizetype>(name.size(), 254 - overhead));
    const auto random = static_cast<quint32>(static_cast<quint64>(Utility::rand()) % 4294967295ULL);
    const QString tmpName = QLatin1Char('.') + kept + QStringLiteral(".~") + QString::number(random, 16);
    return directory.isEmpty() ? tmpName : directory + QLatin1Char('/') + tmpName;
}

// ---- PropagateDownloadFile -----------------------------------------------------------------------------------

PropagateDownloadFile::PropagateDownloadFile(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

PropagateDownloadFile::~PropagateDownloadFile() = default;

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    return _item->_size < CorvelPropagator::smallFileSize();
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running) {
        return 0;
    }
    return std::clamp<qint64>(_item->_size - _resumeStart - _downloadProgress, 0, std::max<qint64>(_item->_size, 0));
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (abortType == Asynchronous) {
        Q_EMIT abortFinished(SyncFileItem::NormalError);
    }
}

void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    const bool failed = status == SyncFileItem::FatalError || status == SyncFileItem::NormalError
        || status == SyncFileItem::SoftError || status == SyncFileItem::DetailError
        || status == SyncFileItem::FileLocked || status == SyncFileItem::BlacklistedError;
    if (failed && removeMovedTmpFile()) {
        // Whatever failed on the way, the cause is the move: the next run finds the folder at its new place and
        // downloads the file there.
        propagator()->_anotherSyncNeeded = true;
        PropagateDownloadFile::done(status == SyncFileItem::FatalError ? status : SyncFileItem::SoftError,
            tr("The folder of %1 was moved while the file downloaded. The file will be downloaded to the folder's "
               "new place.")
                .arg(QDir::toNativeSeparators(_item->_path)),
            ErrorCategory::GenericError);
        return;
    }
    _tmpFileAnchor.close();
    if (_restoreParentReadOnly) {
        restoreParentFolderReadOnly();
    }
    if (!_claimedName.isEmpty()) {
        // placed or not, the disk answers for the name from now on
        propagator()->localCaseClashes().release(_claimedFolder, _claimedName);
        _claimedName.clear();
    }
    PropagateItemJob::done(status, errorString, category);
}

void PropagateDownloadFile::claimLocalName()
{
    auto *p = propagator();
    if (!p->localFoldsCase() || !_claimedName.isEmpty()) {
        return;
    }
    const QFileInfo target(p->fullLocalPath(_item->_path));
    // No other spelling is claimed: the look for a clash just before found none.
    if (p->localCaseClashes().claim(target.path(), target.fileName())) {
        _claimedFolder = target.path();
        _claimedName = target.fileName();
        _nameThereAtFirstLook = FileSystem::fileExists(target.filePath());
    }
}

QString PropagateDownloadFile::spellingTakenMeanwhile()
{
    auto *p = propagator();
    const auto &vfs = p->syncOptions()._vfs;
    if (!_nameThereAtFirstLook || _item->_type != ROdidEnums::ItemTypeFile || (vfs && vfs->mode() != Vfs::Off)) {
        return {};
    }
    // On a drive that ignores letter case the folder holds one entry of the name: the file that stood under the
    // name at the first look, under its new spelling, or another file that took its place. Either way it is what
    // the download replaces, as the look for a change since discovery below tells.
    auto &index = p->localCaseClashes();
    const QStringList others = index.otherSpellingsOf(_claimedFolder, _claimedName);
    return others.size() == 1 ? others.first() : QString();
}

void PropagateDownloadFile::anchorTmpFile()
{
    _tmpFileAnchor.close();
    _tmpFileAnchor.setFileName(_tmpFile.fileName());
    if (!_tmpFileAnchor.open(QIODevice::ReadOnly)) {
        qCInfo(lcPropagateDownload) << "Could not hold" << _tmpFile.fileName() << _tmpFileAnchor.errorString();
    }
}

bool PropagateDownloadFile::removeMovedTmpFile()
{
    if (!_tmpFileAnchor.isOpen()) {
        return false;
    }
    const QString current = FileSystem::currentPathOfOpenFile(static_cast<int>(_tmpFileAnchor.handle()));
    _tmpFileAnchor.close();
    if (current.isEmpty() || current == QFileInfo(_tmpFile.fileName()).canonicalFilePath()) {
        return false;
    }
    auto *p = propagator();
    const QString root = QFileInfo(p->localPath()).canonicalFilePath();
    if (!root.isEmpty() && current.startsWith(root + QLatin1Char('/'))) {
        qCInfo(lcPropagateDownload) << "The temporary file of" << _item->_path << "was moved to" << current
                                    << "while the file downloaded: removing it";
        FileSystem::remove(current);
    } else {
        qCWarning(lcPropagateDownload) << "The temporary file of" << _item->_path << "left the sync folder for"
                                       << current;
    }
    // the journal's name for it leads nowhere now
    p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
    p->_journal->commit(QStringLiteral("download file moved away"));
    return true;
}

void PropagateDownloadFile::makeParentFolderModifiable(const QString &path)
{
    const qsizetype separator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (separator > 0) {
        qsizetype end = separator;
        while (end > 1 && (path.at(end - 1) == QLatin1Char('/') || path.at(end - 1) == QLatin1Char('\\'))) {
            --end;
        }
        _parentFolderPath = path.left(end);
    }
    if (_parentFolderPath.isEmpty() || _restoreParentReadOnly) {
        return;
    }
    if (FileSystem::isFolderReadOnly(toFsPath(_parentFolderPath))) {
        FileSystem::setFolderPermissions(_parentFolderPath, FileSystem::FolderPermissions::ReadWrite);
        Q_EMIT propagator()->touchedFile(_parentFolderPath);
        _restoreParentReadOnly = true;
    }
}

void PropagateDownloadFile::restoreParentFolderReadOnly()
{
    FileSystem::setFolderPermissions(_parentFolderPath, FileSystem::FolderPermissions::ReadOnly);
    Q_EMIT propagator()->touchedFile(_parentFolderPath);
    _restoreParentReadOnly = false;
}

QUrl PropagateDownloadFile::usableDirectDownloadUrl() const
{
    if (_item->_directDownloadUrl.isEmpty()) {
        return {};
    }
    // The server names the URL in its listing. It is followed only to the account's own server and only over
    // HTTP: a URL elsewhere would carry the download cookie to another host, and a file URL would copy a local
    // file into the sync folder.
    const QUrl url = QUrl::fromUserInput(_item->_directDownloadUrl);
    const QUrl accountUrl = propagator()->account()->url();
    const QString scheme = url.scheme().toLower();
    const bool httpScheme = scheme == QLatin1String("https") || scheme == QLatin1String("http");
    const bool noDowngrade = accountUrl.scheme() != QLatin1String("https") || scheme == QLatin1String("https");
    const bool sameHost = url.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0;
    if (!url.isValid() || !httpScheme || !noDowngrade || !sameHost || url.host().isEmpty()) {
        return {};
    }
    return url;
}

void PropagateDownloadFile::start()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    _isEncrypted = false;
    const qsizetype slash = _item->_path.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_path.left(slash);

    SyncJournalFileRecord parentRecord;
    if (!p->_journal->getFileRecord(parentPath, &parentRecord)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath),
            ErrorCategory::GenericError);
        return;
    }

    const auto account = p->account();
    if (account && account->capabilities().clientSideEncryptionAvailable() && parentRecord.isValid()
        && parentRecord.isE2eEncrypted()) {
        // The file's key is in the folder's encrypted metadata: find it first. Without it the encrypted bytes are
        // never stored as if they were the file.
        delete _encryptedDownload;
        _encryptedDownload = new PropagateDownloadEncrypted(p, parentPath, _item, this);
        connect(_encryptedDownload, &PropagateDownloadEncrypted::fileMetadataFound, this, [this] {
            if (propagator()->_abortPending) {
                return;
            }
            _isEncrypted = true;
            startAfterIsEncryptedIsChecked();
        });
        connect(_encryptedDownload, &PropagateDownloadEncrypted::failed, this, [this] {
            done(SyncFileItem::NormalError,
                tr("File %1 cannot be downloaded because encryption information is missing.")
                    .arg(QDir::toNativeSeparators(_item->_path)),
                ErrorCategory::GenericError);
        });
        _encryptedDownload->start();
        return;
    }
    startAfterIsEncryptedIsChecked();
}

void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    auto *p = propagator();
    _elapsedTimer.start();
    const auto &vfs = p->syncOptions()._vfs;
    const Vfs::Mode mode = vfs ? vfs->mode() : Vfs::Off;
    const bool readOnlyByPermissions = lacksWritePermission(*_item);

    if (_item->_type == ROdidEnums::ItemTypeVirtualFileDehydration) {
        const QString fsPath = p->fullLocalPath(_item->_path);
        makeParentFolderModifiable(fsPath);
        if (!FileSystem::verifyFileUnchanged(fsPath, _item->_localSizeAtDiscovery, _item->_localModtimeAtDiscovery)) {
            p->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_path;
        if (!vfs) {
            done(SyncFileItem::NormalError, tr("The folder has no virtual-file backend."), ErrorCategory::GenericError);
            return;
        }
        if (FileSystem::isLnkFile(fsPath)) {
            const auto converted = vfs->convertToPlaceholder(fsPath, *_item, QString(), Vfs::AllMetadata);
            if (!converted) {
                qCWarning(lcPropagateDownload)
                    << "error when converting a shortcut file to placeholder" << converted.error();
            }
        }
        const auto dehydrated = vfs->dehydratePlaceholder(*_item);
        if (!dehydrated) {
            done(SyncFileItem::NormalError, dehydrated.error(), ErrorCategory::GenericError);
            return;
        }
        if (!p->_journal->deleteFileRecord(_item->_initialPath)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_initialPath;
            done(SyncFileItem::NormalError,
                tr("Could not delete file record %1 from local DB").arg(_item->_initialPath),
                ErrorCategory::GenericError);
            return;
        }
        if (readOnlyByPermissions) {
            FileSystem::setFileReadOnly(fsPath, true);
        }
        updateMetadata(false);
        return;
    }

    if (mode == Vfs::Off && _item->_type == ROdidEnums::ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_path;
        _item->_type = ROdidEnums::ItemTypeFile;
    }
    if (_item->_type == ROdidEnums::ItemTypeVirtualFile && !localFileNameClashFor(p, _item->_path)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_path;
        const QString fsPath = p->fullLocalPath(_item->_path);
        makeParentFolderModifiable(fsPath);
        const auto created = vfs->createPlaceholder(*_item);
        if (!created) {
            done(SyncFileItem::NormalError, created.error(), ErrorCategory::GenericError);
            return;
        }
        if (readOnlyByPermissions) {
            FileSystem::setFileReadOnly(fsPath, true);
        }
        updateMetadata(false);
        return;
    }

    if (_deleteExisting && !removeExistingFolder()) {
        return;
    }

    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_path << _item->_modtime;
    }

    const bool sameSize = _item->_size == _item->_localSizeAtDiscovery;
    const bool strongChecksum = _item->_checksumHeader.startsWith("SHA") || _item->_checksumHeader.startsWith("MD5:");
    if (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT && sameSize && !_item->_checksumHeader.isEmpty()
        && (strongChecksum || _item->_modtime == _item->_localModtimeAtDiscovery)) {
        qCDebug(lcPropagateDownload) << _item->_path << "may not need download, computing checksum";
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        p->_activeJobList.append(this);
        computeChecksum->start(p->fullLocalPath(_item->_path));
        return;
    }

    startDownload();
}

bool PropagateDownloadFile::removeExistingFolder()
{
    auto *p = propagator();
    const QString existingDir = p->fullLocalPath(_item->_path);
    if (!QFileInfo(existingDir).isDir()) {
        return true;
    }
    if (removeUnchangedBelowFolderInTheWay()) {
        return true;
    }
    QString error;
    if (!createConflictFor(p, _item, _associatedComposite, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return false;
    }
    forgetRecordsBelow();
    return true;
}

void PropagateDownloadFile::forgetRecordsBelow()
{
    // What was below the folder now lies in its conflict copy, which the next run takes as new: records left under
    // the file's name would stand for items there once a folder takes that name again.
    if (!propagator()->_journal->deleteFileRecord(_item->_path, true)) {
        qCWarning(lcPropagateDownload) << "could not delete the records below" << _item->_path;
    }
}

bool PropagateDownloadFile::removeUnchangedBelowFolderInTheWay()
{
    auto *p = propagator();
    const QString folder = p->fullLocalPath(_item->_path);
    const QString root = p->fullLocalPath(QString());
    const bool toTrash = p->syncOptions()._moveToTrash;
    const auto recordOf = [&](const QString &absolutePath, SyncJournalFileRecord *record) {
        return p->_journal->getFileRecord(absolutePath.mid(root.size()), record) && record->isValid();
    };

    QStringList folders { folder };
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink()) {
            folders.append(path);
            continue;
        }
        SyncJournalFileRecord record;
        // a placeholder holds nothing of the user's; a file of the journal's size and time is the one last synced
        const bool unchanged = recordOf(path, &record) && !record.isDirectory() && !info.isSymLink()
            && (record.isVirtualFile()
                || localFileUnchanged(FileSystem::getSize(path), FileSystem::getModTime(path), record, path));
        if (!unchanged) {
            qCInfo(lcPropagateDownload) << "kept, changed or made here:" << path;
            continue;
        }
        qCInfo(lcPermanentLog) << "delete" << path.mid(root.size());
        QString error;
        Q_EMIT p->touchedFile(path);
        if (!(toTrash ? FileSystem::moveToTrash(path, &error) : FileSystem::remove(path, &error))) {
            qCWarning(lcPropagateDownload) << "could not remove" << path << error;
            continue;
        }
        if (!p->_journal->deleteFileRecord(record.path())) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << record.path();
        }
    }
    // deepest first: a folder holds nothing any more once the ones below it went
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const auto &path : std::as_const(folders)) {
        SyncJournalFileRecord record;
        if ((path == folder || recordOf(path, &record)) && QDir(path).rmdir(path)) {
            Q_EMIT p->touchedFile(path);
            if (path != folder && !p->_journal->deleteFileRecord(record.path(), true)) {
                qCWarning(lcPropagateDownload) << "could not delete folder from local DB" << record.path();
            }
        }
    }
    return !QFileInfo::exists(folder);
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);
    if (auto *computer = qobject_cast<ComputeChecksum *>(sender())) {
        computer->deleteLater();
    }
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }

    qCInfo(lcPropagateDownload) << _item->_path << "remote and local checksum match";
    const QString invalidTime = tr("File %1 has invalid modified time reported by server. Do not save it.")
                                    .arg(QDir::toNativeSeparators(_item->_path));
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_path << _item->_modtime;
        done(SyncFileItem::NormalError, invalidTime, ErrorCategory::GenericError);
        return;
    }
    const QString fsPath = p->fullLocalPath(_item->_path);
    if (_item->_modtime != _item->_localModtimeAtDiscovery) {
        qCDebug(lcPropagateDownload) << "setModTime" << fsPath << _item->_modtime;
        FileSystem::setModTime(fsPath, _item->_modtime);
        Q_EMIT p->touchedFile(fsPath);
    }
    _item->_modtime = FileSystem::getModTime(fsPath);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_path << _item->_modtime;
        done(SyncFileItem::NormalError, invalidTime, ErrorCategory::GenericError);
        return;
    }
    updateMetadata(false);
}

void PropagateDownloadFile::startDownload()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }

    if (!localFileNameClashFor(p, _item->_path)) {
        claimLocalName();
    } else {
        _item->_instruction = ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_path;
        if (_item->_type == ROdidEnums::ItemTypeVirtualFile) {
            _item->_type = ROdidEnums::ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << "setting type to" << _item->_type << _item->_path;
            const auto &vfs = p->syncOptions()._vfs;
            if (vfs && vfs->mode() == Vfs::WithSuffix && _item->_path.endsWith(vfs->fileSuffix())) {
                _item->_path.chop(vfs->fileSuffix().size());
            }
        }
    }

    p->reportProgress(*_item, 0);

    QString tmpFileName;
    QByteArray expectedEtagForResume;
    const SyncJournalDb::DownloadInfo info = p->_journal->getDownloadInfo(_item->_path);
    if (info._valid) {
        if (info._etag == _item->_etag && !_isEncrypted) {
            tmpFileName = info._tmpfile;
            expectedEtagForResume = info._etag;
        } else {
            // The file changed on the server since the partial download: start over. An encrypted file always
            // starts over: what an earlier run left may be cipher text, or plain text after its decryption, and
            // neither may be continued or taken for the complete download.
            const QString oldTmp = p->fullLocalPath(info._tmpfile);
            qCInfo(lcPropagateDownload) << "Removing the partial download of an older version" << oldTmp;
            const OwnLocalChange removal(p->localFoldsCase(), {}, oldTmp);
            if (FileSystem::remove(oldTmp)) {
                removal.made(p);
            }
            p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
        }
    }
    if (tmpFileName.isEmpty()) {
        tmpFileName = createDownloadTmpFileName(_item->_path);
    }
    _tmpFile.setFileName(p->fullLocalPath(tmpFileName));
    makeParentFolderModifiable(_tmpFile.fileName());

    _resumeStart = _tmpFile.size();
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        // A leftover of the right size is only as good as its bytes: it is checked against the listing's
        // checksum like a download, and a damaged one is removed and fetched again in the next run.
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
        anchorTmpFile();
        _transmissionChecksumHeader = _item->_checksumHeader;
        validateTransmissionChecksum();
        return;
    }

    if (_tmpFile.exists()) {
        FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
    }
    // The journal knows the temporary file before it is made: a process killed from here on leaves a partial
    // download that the next run resumes or removes, never one that nobody knows of.
    SyncJournalDb::DownloadInfo newInfo;
    newInfo._tmpfile = tmpFileName;
    newInfo._etag = _item->_etag;
    newInfo._errorCount = 0;
    newInfo._valid = true;
    p->_journal->setDownloadInfo(_item->_path, newInfo);
    p->_journal->commit(QStringLiteral("download file start"));
    const bool makesTmpFile = !_tmpFile.exists();
    const OwnLocalChange tmpFileMade(p->localFoldsCase(), makesTmpFile ? _tmpFile.fileName() : QString(), {});
    if (!_tmpFile.open(QIODevice::Append | QIODevice::Unbuffered)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
        if (_resumeStart == 0) {
            p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
        }
        done(SyncFileItem::NormalError, _tmpFile.errorString(), ErrorCategory::GenericError);
        return;
    }
    if (makesTmpFile) {
        tmpFileMade.made(p);
    }
    FileSystem::setFileHidden(_tmpFile.fileName(), true);
    anchorTmpFile();

    const auto diskSpace = p->diskSpaceCheck();
    if (diskSpace != CorvelPropagator::DiskSpaceOk) {
        _tmpFile.close();
        if (_resumeStart == 0) {
            FileSystem::remove(_tmpFile.fileName());
            p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
        }
        if (diskSpace == CorvelPropagator::DiskSpaceFailure) {
            // Nothing is wrong with the file: the run after there is space again takes it. The engine asks for
            // that run.
            Q_EMIT p->insufficientLocalStorage();
            done(SyncFileItem::SoftError,
                tr("The download would reduce free local disk space below the limit. It will be tried again once "
                   "more space is free."),
                ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::FatalError,
                tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                ErrorCategory::GenericError);
        }
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    const QUrl directUrl = usableDirectDownloadUrl();
    if (!_item->_directDownloadUrl.isEmpty() && directUrl.isEmpty()) {
        qCWarning(lcPropagateDownload) << "Not using the direct-download URL of" << _item->_path
                                       << "outside the account's server";
        _item->_directDownloadUrl.clear();
    }
    if (!directUrl.isEmpty()) {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_path << "on" << directUrl.host();
        if (!_item->_directDownloadCookies.isEmpty()) {
            headers[QByteArrayLiteral("Cookie")] = _item->_directDownloadCookies.toUtf8();
        }
        _job = new GETFileJob(p->account(), directUrl, &_tmpFile, headers, expectedEtagForResume, _resumeStart, this);
    } else {
        const QString remotePath = p->fullRemotePath(
            _isEncrypted && !_item->_e2eMangledName.isEmpty() ? _item->_e2eMangledName : _item->_path);
        _job = new GETFileJob(p->account(), remotePath, &_tmpFile, headers, expectedEtagForResume, _resumeStart, this);
    }
    if (_item->_size >= 0) {
        _job->setDecompressionThresholdBase(_item->_size);
    }
    // The checksums the completion needs are digested while the bytes arrive: the content type, and the type the
    // listing names, which the reply is likely to vouch with (the GET adds the reply's own type).
    const auto account = p->account();
    _job->setComputeChecksums({ account ? account->capabilities().preferredUploadChecksumType() : QByteArray(),
        parseChecksumHeaderType(_item->_checksumHeader) });
    // the move into place flushes the file: its way to the disk starts while it arrives
    _job->setWriteBehind(true);
    _job->setBandwidthManager(p->_bandwidthManager);
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    p->_activeJobList.append(this);
    _job->start();
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64 total)
{
    Q_UNUSED(total)
    if (!_job) {
        return;
    }
    // the GET may have moved its start (a continued body, or a server that ignored the range)
    const qint64 position = _job->resumeStart() + received;
    _downloadProgress = position - _resumeStart;
    propagator()->reportProgress(*_item, position);
}

void PropagateDownloadFile::slotGetFinished()
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    GETFileJob *job = _job;
    ROD_ASSERT(job);
    if (!job) {
        return;
    }
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    _item->_httpResultCode = static_cast<quint16>(status);
    _item->_requestId = job->requestId();

    if (err != QNetworkReply::NoError || (status != 200 && status != 206)) {
        getFailed(job, err, status);
        return;
    }

    if (job->errorStatus() != SyncFileItem::NoStatus) {
        // The server sent the body, but it did not reach the file whole (a write failed): the bytes in the file are
        // the body's start, which the next run may go on from.
        qCWarning(lcPropagateDownload) << "The download of" << _item->_path << "failed:" << job->errorString();
        _tmpFile.close();
        if (_tmpFile.exists() && _tmpFile.size() == 0) {
            FileSystem::remove(_tmpFile.fileName());
            p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
        }
        done(job->errorStatus(), job->errorString(), ErrorCategory::GenericError);
        return;
    }

    _item->_responseTimestamp = job->responseTimestamp();
    const QByteArray listedEtag = _item->_etag;
    if (!job->etag().isEmpty()) {
        _item->_etag = parseEtag(job->etag().constData());
    }
    if (job->lastModified() != 0) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime <= 0) {
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_path << _item->_modtime;
        }
    }

    _tmpFile.close();

    if (!bodyIsComplete(job, listedEtag)) {
        return;
    }

    if (reply->rawHeader("KQ-Conflict") == "1") {
        _conflictRecord._path = _item->_path.toUtf8();
        _conflictRecord._initialBasePath = reply->rawHeader("KQ-ConflictInitialBasePath");
        _conflictRecord._baseFileId = reply->rawHeader("KQ-ConflictBaseFileId");
        _conflictRecord._baseEtag = reply->rawHeader("KQ-ConflictBaseEtag");
        const QByteArray baseMtime = reply->rawHeader("KQ-ConflictBaseMtime");
        if (!baseMtime.isEmpty()) {
            _conflictRecord._baseModtime = baseMtime.toLongLong();
        }
    }

    _transmissionChecksumHeader = transmissionChecksumHeader(reply);
    // The digests count only when they cover the whole file, byte for byte; else the file is read back.
    _checksums = job->takeChecksums();
    if (_checksums && _checksums->bytesAdded() == _tmpFile.size()) {
        connect(_checksums.get(), &BackgroundChecksums::finished, this,
            &PropagateDownloadFile::validateTransmissionChecksum, Qt::QueuedConnection);
        _checksums->finish();
        return;
    }
    if (_checksums) {
        qCWarning(lcPropagateDownload) << "The checksums computed during the download of" << _item->_path << "cover"
                                       << _checksums->bytesAdded() << "of" << _tmpFile.size()
                                       << "bytes, reading the file back";
        _checksums.reset();
    }
    validateTransmissionChecksum();
}

void PropagateDownloadFile::getFailed(GETFileJob *job, QNetworkReply::NetworkError err, int status)
{
    auto *p = propagator();
    QNetworkReply *reply = job->reply();
    const bool badRange = job->resumeStart() > 0 && status == 416;
    if (badRange) {
        qCInfo(lcPropagateDownload) << _item->_path << "server replied 416 to our range request, trying again without";
        p->_anotherSyncNeeded = true;
    }
    if (status == 404) {
        qCInfo(lcPropagateDownload) << _item->_path << "server replied 404, assuming file was deleted";
    } else if (status == 423) {
        qCInfo(lcPropagateDownload) << _item->_path << "server replied 423, file is Locked";
    }

    _tmpFile.close();
    if (_tmpFile.exists() && (_tmpFile.size() == 0 || badRange || status == 404)) {
        FileSystem::remove(_tmpFile.fileName());
        p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
    }

    if (!_item->_directDownloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
        qCInfo(lcPropagateDownload) << "Direct download of" << _item->_path << "failed. Retrying through corvel.";
        _item->_directDownloadUrl.clear();
        start();
        return;
    }

    if (err == QNetworkReply::NoError) {
        // No transport error, and yet no content: a redirect that was not followed, or an answer without a
        // body of the file. Never a finished download.
        qCWarning(lcPropagateDownload) << "unexpected status" << status << "for the download of" << _item->_path;
        done(SyncFileItem::NormalError,
            tr("The server answered the download with the unexpected status %1.").arg(status),
            ErrorCategory::GenericError);
        return;
    }

    const QVariant customSoftError = reply ? reply->property("corvel-custom-soft-error-string") : QVariant();
    if (err == QNetworkReply::OperationCanceledError && customSoftError.isValid()) {
        job->setErrorString(customSoftError.toString());
        job->setErrorStatus(SyncFileItem::SoftError);
    } else if (badRange) {
        job->setErrorStatus(SyncFileItem::SoftError);
    } else if (status == 404) {
        job->setErrorString(tr("File was deleted from server"));
        job->setErrorStatus(SyncFileItem::SoftError);
        p->_journal->schedulePathForRemoteDiscovery(_item->_path);
    }

    QByteArray errorBody;
    const QString errorString = status < 400 ? job->errorString() : job->errorStringParsingBody(&errorBody);
    SyncFileItem::Status itemStatus = job->errorStatus();
    if (itemStatus == SyncFileItem::NoStatus) {
        itemStatus = classifyNetworkError(err, status, &p->_anotherSyncNeeded, errorBody);
    }
    done(itemStatus, errorString, errorCategoryFromNetworkError(err));
}

bool PropagateDownloadFile::bodyIsComplete(GETFileJob *job, const QByteArray &listedEtag)
{
    QNetworkReply *reply = job->reply();
    const QByteArray rawLength = reply->rawHeader("Content-Length");
    const bool hasLength = reply->hasRawHeader("Content-Length");
    const qint64 contentLength = rawLength.toLongLong();
    const QByteArray encoding = reply->rawHeader("content-encoding").toLower();
    const bool compressedOverHttp2 = (encoding == "gzip" || encoding == "deflate")
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    if (!compressedOverHttp2) {
        if (hasLength && _tmpFile.size() > 0 && contentLength == 0) {
            FileSystem::remove(_tmpFile.fileName());
            done(SyncFileItem::SoftError,
                QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"),
                ErrorCategory::GenericError);
            return false;
        }
        if (contentLength > 0 && contentLength != _tmpFile.size() - job->resumeStart()) {
            qCWarning(lcPropagateDownload) << "Content-Length" << contentLength << "but received"
                                           << _tmpFile.size() - job->resumeStart() << "bytes of" << _item->_path;
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."),
                ErrorCategory::GenericError);
            return false;
        }
    }

    // A body can end early without the transfer telling: an answer without a length ends where its connection
    // closed, and an announced length may be short itself. The listing's size is what the file has while the
    // answer is of the listed version; a version that changed since, or the answer of a direct-download URL (which
    // names no version), vouches for its size only by a length of its own.
    const bool listedVersion = !job->etag().isEmpty() && _item->_etag == listedEtag;
    const qint64 received = _tmpFile.size();
    if (received > 0 && received < _item->_size && (listedVersion || contentLength <= 0)) {
        qCWarning(lcPropagateDownload) << "The body of" << _item->_path << "ended after" << received << "of"
                                       << _item->_size << "bytes" << (listedVersion ? "" : "of a changed version");
        auto *p = propagator();
        p->_anotherSyncNeeded = true;
        if (!listedVersion) {
            // bytes of a version no listing named (the next run's listing has the file's new ETag and size): of no
            // use to it
            FileSystem::remove(_tmpFile.fileName());
            p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
        }
        done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), ErrorCategory::GenericError);
        return false;
    }

    if (_tmpFile.size() == 0 && _item->_size > 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.")
                .arg(Utility::octetsToString(_item->_size)),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

void PropagateDownloadFile::validateTransmissionChecksum()
{
    auto *validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    QByteArray type;
    QByteArray expected;
    const QByteArray computed = _checksums && parseChecksumHeader(_transmissionChecksumHeader, &type, &expected)
        ? _checksums->checksum(type)
        : QByteArray();
    if (!computed.isNull()) {
        validator->validate(_transmissionChecksumHeader, type, computed);
        return;
    }
    validator->start(_tmpFile.fileName(), _transmissionChecksumHeader);
}

// ---- validation and completion -------------------------------------------------------------------------------

void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const auto account = propagator()->account();
    const QByteArray contentType = account ? account->capabilities().preferredUploadChecksumType() : QByteArray();
    if (!contentType.isEmpty() && contentType != checksumType) {
        const QByteArray computed = _checksums ? _checksums->checksum(contentType) : QByteArray();
        if (!computed.isNull()) {
            contentChecksumComputed(contentType, computed);
            return;
        }
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(contentType);
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
        computeChecksum->start(_tmpFile.fileName());
        return;
    }
    contentChecksumComputed(checksumType, checksum);
}

void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
    const QByteArray &calculatedChecksum, ValidateChecksumHeader::FailureReason reason)
{
    auto *p = propagator();
    const auto account = p->account();
    if (reason == ValidateChecksumHeader::ChecksumMismatch && account
        && account->isChecksumRecalculateRequestSupported()) {
        const QByteArray calculatedHeader = calculatedChecksumType + ':' + calculatedChecksum;
        const QString remotePath = p->fullRemotePath(
            _isEncrypted && !_item->_e2eMangledName.isEmpty() ? _item->_e2eMangledName : _item->_path);
        auto *job = new SimpleFileJob(account, remotePath);
        connect(job, &SimpleFileJob::finishedSignal, this, [this, calculatedHeader, errMsg](QNetworkReply *reply) {
            processChecksumRecalculate(reply, calculatedHeader, errMsg);
        });
        qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << remotePath
                                       << " Requesting checksum recalculation on the server...";
        QNetworkRequest req;
        req.setRawHeader("X-Recalculate-Hash", calculatedChecksumType);
        job->startRequest(QByteArrayLiteral("PATCH"), req);
        return;
    }
    checksumValidateFailedAbortDownload(errMsg);
}

void PropagateDownloadFile::processChecksumRecalculate(
    QNetworkReply *reply, const QByteArray &originalChecksumHeader, const QString &errorMessage)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url()
                                        << " Recalculation request has finished with error:" << reply->errorString();
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray serverChecksum = reply->rawHeader("KQ-Checksum");
    const auto parts = serverChecksum.split(':');
    if (serverChecksum != originalChecksumHeader || parts.size() <= 1) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url() << " "
                                        << "KQ-Checksum"
                                        << " received is:" << serverChecksum;
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    // the server now agrees with the bytes we received
    transmissionChecksumValidated(parts.first(), parts.last());
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    FileSystem::remove(_tmpFile.fileName());
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, errMsg, ErrorCategory::GenericError);
}

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (auto *computer = qobject_cast<ComputeChecksum *>(sender())) {
        computer->deleteLater();
    }
    auto *p = propagator();
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    const QString fsPath = p->fullLocalPath(_item->_path);
    if (_item->_instruction != ROdidEnums::RODID_INSTRUCTION_CONFLICT && FileSystem::fileExists(fsPath)
        && _item->_type == ROdidEnums::ItemTypeFile) {
        SyncJournalFileRecord record;
        if (p->_journal->getFileRecord(_item->_path, &record) && record.isValid() && _item->_modtime == record._modtime
            && record._checksumHeader != _item->_checksumHeader) {
            auto *computeChecksum = new ComputeChecksum(this);
            computeChecksum->setChecksumType(checksumType);
            connect(computeChecksum, &ComputeChecksum::done, this,
                &PropagateDownloadFile::localFileContentChecksumComputed);
            computeChecksum->start(fsPath);
            return;
        }
    }
    finalizeDownload();
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (auto *computer = qobject_cast<ComputeChecksum *>(sender())) {
        computer->deleteLater();
    }
    if (makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader) {
        // the local file already holds the new content
        qCInfo(lcPropagateDownload) << _item->_path << "already has the downloaded content";
        _tmpFileAnchor.close();
        FileSystem::remove(_tmpFile.fileName());
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::finalizeDownload()
{
    if (_isEncrypted) {
        // The tag is checked here, before anything is moved into place.
        auto *p = propagator();
        const bool decrypted = _encryptedDownload && _encryptedDownload->decryptFile(_tmpFile);
        if (!decrypted) {
            // Nothing of this download is worth keeping: the next run fetches the file again.
            FileSystem::remove(_tmpFile.fileName());
            p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
            p->_journal->commit(QStringLiteral("download file decryption"));
            done(SyncFileItem::NormalError, _encryptedDownload ? _encryptedDownload->errorString() : QString(),
                ErrorCategory::GenericError);
            return;
        }
        // The journal follows the temporary file to its plain copy, so that a run that ends before the move into
        // place leaves nothing behind that the next run does not know of.
        SyncJournalDb::DownloadInfo info = p->_journal->getDownloadInfo(_item->_path);
        info._tmpfile = QDir(p->localPath()).relativeFilePath(_tmpFile.fileName());
        info._etag = _item->_etag;
        info._valid = true;
        p->_journal->setDownloadInfo(_item->_path, info);
        p->_journal->commit(QStringLiteral("download file decrypted"));
        anchorTmpFile();
    }

    // The content goes to the disk on the thread pool first. The move into place flushes it again before the name
    // points at it, but then there is nothing left to write: a flush of the whole content on this thread would hold
    // up every other transfer of the run for as long as the disk takes. The modification time is set before, so
    // that the flush covers it too (downloadFinished checks it and leaves a time that is already right alone).
    if (_item->_modtime > 0) {
        FileSystem::setModTime(_tmpFile.fileName(), _item->_modtime);
    }
    if (!FileSystem::fileExists(propagator()->fullLocalPath(_item->_path))) {
        // a new file: its move into place flushes it on the thread pool anyway
        downloadFinished();
        return;
    }
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        if (!watcher->result()) {
            qCInfo(lcPropagateDownload) << "Could not flush" << _tmpFile.fileName() << "ahead of its move";
        }
        watcher->deleteLater();
        downloadFinished();
    });
    watcher->setFuture(QtConcurrent::run(flushFileContentToDisk, _tmpFile.fileName()));
}

void PropagateDownloadFile::removeTmpFileAndEnd(SyncFileItem::Status status, const QString &error)
{
    FileSystem::remove(_tmpFile.fileName());
    done(status, error, ErrorCategory::GenericError);
}

void PropagateDownloadFile::applyReadOnlyState(const QString &path, bool withTokenLock)
{
    const auto account = propagator()->account();
    const QString davUser = account ? account->davUser() : QString();
    const bool ownLockType = _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
        || (withTokenLock && _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock);
    const bool lockedForUs = _item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem
        && !(ownLockType && _item->_lockOwnerId == davUser);
    if (lockedForUs) {
        qCDebug(lcPropagateDownload) << "file is locked: making it read only" << path;
        FileSystem::setFileReadOnly(path, true);
        return;
    }
    const bool readOnly = lacksWritePermission(*_item);
    qCDebug(lcPropagateDownload) << "file is not locked: making it" << (readOnly ? "read only" : "read write") << path;
    FileSystem::setFileReadOnlyWeak(path, readOnly);
}

void PropagateDownloadFile::downloadFinished()
{
    auto *p = propagator();
    ROD_ASSERT(!_tmpFile.isOpen());
    QString fn = p->fullLocalPath(_item->_path);
    if (!settleModificationTime()) {
        return;
    }

    if (_beforeSecondLookHook) {
        _beforeSecondLookHook(fn);
    }
    // The second look, as close to the placing as it gets: the file the download replaces may have taken another
    // spelling meanwhile (the user renamed it), or another entry or download may have taken the name.
    if (const QString renamedTo = spellingTakenMeanwhile(); !renamedTo.isEmpty()) {
        qCInfo(lcPropagateDownload) << "the local file was renamed to" << renamedTo
                                    << "during the download: the download goes there" << _item->_path;
        fn = QFileInfo(fn).path() + QLatin1Char('/') + renamedTo;
    } else if (localFileNameClashFor(p, _item->_path)) {
        _item->_instruction = ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_path;
    }
    const bool isCaseClash = _item->_instruction == ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT;
    bool previousFileExists = !isCaseClash && entryStandsAt(fn, p->localFoldsCase());
    if (previousFileExists && !takeOverTargetAttributes(fn)) {
        return;
    }

    applyReadOnlyState(_tmpFile.fileName(), false);

    // A conflict whose two sides hold the same bytes is none: the target is simply replaced. Nothing needs
    // protecting when the local file is gone by now.
    const bool isConflict = isCaseClash
        || (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT && FileSystem::fileExists(fn)
            && (QFileInfo(fn).isDir() || !FileSystem::fileEquals(fn, _tmpFile.fileName())));

    if (isCaseClash) {
        doneCaseClash();
        return;
    }
    bool copyKept = false;
    if (!settleCaseClashCopy(&copyKept)) {
        return;
    }
    if (isConflict) {
        if (!moveConflictAside(fn)) {
            return;
        }
        previousFileExists = false;
    }

    // What the target is at the last look: the replacement below must find it so, or it was written meanwhile.
    const FileState seenTarget = previousFileExists ? fileState(fn) : FileState();

    // A file the user changed after discovery is never overwritten: the next run sees the change.
    const auto &vfs = p->syncOptions()._vfs;
    if (previousFileExists
        && (!vfs || vfs->mode() == Vfs::WindowsCfApi || _item->_type != ROdidEnums::ItemTypeVirtualFileDownload)
        && !FileSystem::verifyFileUnchanged(fn, _item->_localSizeAtDiscovery, _item->_localModtimeAtDiscovery)) {
        p->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    Q_EMIT p->touchedFile(fn);

    if (!previousFileExists) {
        moveIntoFreePlace(fn, isConflict || copyKept);
        return;
    }

    if (_beforeReplaceHook) {
        _beforeReplaceHook(fn);
    }
    replaceTarget(fn, seenTarget, isConflict || copyKept);
}

bool PropagateDownloadFile::settleModificationTime()
{
    const QString invalidTime = tr("File %1 has invalid modified time reported by server. Do not save it.")
                                    .arg(QDir::toNativeSeparators(_item->_path));
    if (_item->_modtime <= 0) {
        removeTmpFileAndEnd(SyncFileItem::NormalError, invalidTime);
        return false;
    }
    if (FileSystem::getModTime(_tmpFile.fileName()) != _item->_modtime) {
        qCDebug(lcPropagateDownload) << "setModTime" << _tmpFile.fileName() << _item->_modtime;
        FileSystem::setModTime(_tmpFile.fileName(), _item->_modtime);
    }
    // the file system may store the time with less precision
    _item->_modtime = FileSystem::getModTime(_tmpFile.fileName());
    if (_item->_modtime <= 0) {
        removeTmpFileAndEnd(SyncFileItem::NormalError, invalidTime);
        return false;
    }
    return true;
}

bool PropagateDownloadFile::takeOverTargetAttributes(const QString &fn)
{
    try {
        const auto targetPermissions = FileSystem::filePermissionsWin(fn);
        if (FileSystem::filePermissionsWin(_tmpFile.fileName()) != targetPermissions) {
            FileSystem::setFilePermissionsWin(_tmpFile.fileName(), targetPermissions);
        }
    } catch (const std::filesystem::filesystem_error &e) {
        qCWarning(lcPropagateDownload) << "exception when copying permissions" << e.what() << fn;
    } catch (const std::system_error &e) {
        qCWarning(lcPropagateDownload) << "exception when copying permissions" << e.what() << fn;
    } catch (...) {
        qCWarning(lcPropagateDownload) << "exception when copying permissions" << fn;
    }
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (vfs) {
        const auto converted = vfs->convertToPlaceholder(_tmpFile.fileName(), *_item, fn, Vfs::AllMetadata);
        if (!converted) {
            done(SyncFileItem::NormalError, converted.error(), ErrorCategory::GenericError);
            return false;
        }
    }
    return true;
}

void PropagateDownloadFile::doneCaseClash()
{
    qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_path;
    _tmpFileAnchor.close();
    auto *p = propagator();
    const QString error = createCaseClashConflictFor(p, _item, _tmpFile.fileName());
    // The temporary file is the copy now, or of no use: a download that ends here is never resumed from it.
    p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
    p->_journal->commit(QStringLiteral("case clash download"));
    if (!error.isEmpty()) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
    } else {
        // What the journal knew of a local file under this spelling is gone with it (the file took the other
        // spelling here): the server's file stands in the copy now, and the next runs leave it there instead of
        // downloading it again.
        forgetRecordOfClashedName();
        done(SyncFileItem::FileNameClash,
            tr("File %1 downloaded but it resulted in a local file name clash!")
                .arg(QDir::toNativeSeparators(_item->_path)),
            ErrorCategory::GenericError);
    }
}

bool PropagateDownloadFile::settleCaseClashCopy(bool *keptAsConflict)
{
    auto *p = propagator();
    const auto record = p->_journal->caseConflictRecordByBasePath(_item->_path);
    if (!record.isValid()) {
        return true;
    }
    const QString copyName = QString::fromUtf8(record._path);
    const QString copy = p->fullLocalPath(copyName);
    if (QFileInfo(copy).isFile()) {
        Q_EMIT p->touchedFile(copy);
        // as it came down then, or holding what comes down now
        if (holdsWhatCameDown(record, copy) || FileSystem::fileEquals(copy, _tmpFile.fileName())) {
            qCInfo(lcPropagateDownload) << "the case clash copy" << copyName << "was not changed here: it goes";
            QString removeError;
            if (!FileSystem::remove(copy, &removeError)) {
                removeTmpFileAndEnd(SyncFileItem::SoftError, removeError);
                return false;
            }
        } else {
            qCInfo(lcPropagateDownload) << "the case clash copy" << copyName << "was changed: kept as a conflict copy";
            QString conflictError;
            if (!createConflictOf(p, _item, _associatedComposite, copy, &conflictError)) {
                removeTmpFileAndEnd(SyncFileItem::SoftError, conflictError);
                return false;
            }
            *keptAsConflict = true;
        }
    }
    p->_journal->deleteCaseClashConflictByPathRecord(copyName);
    return true;
}

void PropagateDownloadFile::forgetRecordOfClashedName()
{
    auto *p = propagator();
    SyncJournalFileRecord record;
    if (!p->_journal->getFileRecord(_item->_path, &record) || !record.isValid() || record.isDirectory()) {
        return;
    }
    qCInfo(lcPropagateDownload) << "the local file of" << _item->_path << "took another spelling: its record goes";
    if (!p->_journal->deleteFileRecord(_item->_path)) {
        qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_path;
    }
}

bool PropagateDownloadFile::moveConflictAside(const QString &fn)
{
    if (QFileInfo(fn).isDir() && removeUnchangedBelowFolderInTheWay()) {
        // the folder held only what the server removed with it: nothing is left to keep as a conflict copy
        return true;
    }
    const bool folderInTheWay = QFileInfo(fn).isDir();
    QString error;
    if (!createConflictFor(propagator(), _item, _associatedComposite, &error)) {
        removeTmpFileAndEnd(SyncFileItem::SoftError, error);
        return false;
    }
    if (folderInTheWay) {
        forgetRecordsBelow();
    }
    return true;
}

void PropagateDownloadFile::moveIntoFreePlace(const QString &fn, bool isConflict)
{
    // Nothing stands at the target: the flush and the move run on the thread pool, so that waiting for the disk
    // holds up no other transfer. The move never replaces a file that appeared there in the meantime.
    using Moved = std::pair<QString, OwnLocalChange>;
    auto *watcher = new QFutureWatcher<Moved>(this);
    connect(watcher, &QFutureWatcher<Moved>::finished, this, [this, watcher, fn, isConflict] {
        const Moved moved = watcher->result();
        watcher->deleteLater();
        if (moved.first.isEmpty()) {
            moved.second.made(propagator());
        }
        movedIntoFreePlace(fn, isConflict, moved.first);
    });
    watcher->setFuture(QtConcurrent::run([from = _tmpFile.fileName(), fn, foldsCase = propagator()->localFoldsCase()] {
        Moved moved;
        moved.second = OwnLocalChange(foldsCase, fn, from);
        if (!moveNewFileIntoPlace(from, fn, &moved.first) && moved.first.isEmpty()) {
            moved.first = QStringLiteral("Could not move the downloaded file into place");
        }
        return moved;
    }));
}

void PropagateDownloadFile::movedIntoFreePlace(const QString &fn, bool isConflict, const QString &moveError)
{
    if (!moveError.isEmpty()) {
        // the target is taken by now, or the move failed: the next run looks again
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(_tmpFile.fileName(), fn)
                                       << moveError;
        propagator()->_anotherSyncNeeded = true;
        removeTmpFileAndEnd(SyncFileItem::SoftError, moveError);
        return;
    }
    finishMove(fn, isConflict);
}

void PropagateDownloadFile::replaceTarget(const QString &fn, const FileState &seenTarget, bool isConflict)
{
    // The user may save the file at any moment, also after the look above. The swap puts the download in place in
    // one step and leaves what it replaced under the temporary name, where it is looked at once more.
    QString renameError;
    auto *p = propagator();
    const QString tmpName = _tmpFile.fileName();
    // in the end the temporary name is gone
    const OwnLocalChange swap(p->localFoldsCase(), {}, tmpName);
    if (!seenTarget.directory && exchangeFiles(tmpName, fn, &renameError)) {
        swappedIntoPlace(fn, seenTarget, swap, renameError);
        return;
    }

    // No swap on this file system: one more look, as close to the replacement as it gets. The download goes to
    // the disk before that look, so that the replacement right after it has nothing left to flush (on a drive
    // that flushes as a whole, exFAT through FUSE among them, that can take seconds, long enough for a save).
    if (!flushFileContentToDisk(tmpName)) {
        qCWarning(lcPropagateDownload) << "could not flush the download before its move into place" << tmpName;
    }
    if (fileState(fn) != seenTarget) {
        p->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }
    renameError.clear();
    const OwnLocalChange replacement(p->localFoldsCase(), {}, tmpName);
    if (!FileSystem::uncheckedRenameReplace(tmpName, fn, &renameError)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(tmpName, fn);
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead)) {
            Q_EMIT p->seenLockedFile(fn);
        } else {
            p->_anotherSyncNeeded = true;
        }
        removeTmpFileAndEnd(SyncFileItem::SoftError, renameError);
        return;
    }
    replacement.made(p);
    finishMove(fn, isConflict);
}

void PropagateDownloadFile::swappedIntoPlace(
    const QString &fn, const FileState &seenTarget, const OwnLocalChange &swap, QString &renameError)
{
    auto *p = propagator();
    const QString tmpName = _tmpFile.fileName();
    // the download stands at the target now: the temporary name holds what it replaced
    _tmpFileAnchor.close();
    if (fileState(tmpName) == seenTarget) {
        if (FileSystem::remove(tmpName, &renameError)) {
            swap.made(p);
        } else {
            qCWarning(lcPropagateDownload) << "could not remove the replaced file" << tmpName << renameError;
        }
        finishMove(fn, false);
        return;
    }
    // Written in the meantime: the user's version goes back in place and then aside as a conflict copy,
    // and the download takes its name.
    qCWarning(lcPropagateDownload) << "the local file changed while the download replaced it" << fn;
    if (!exchangeFiles(tmpName, fn, &renameError)) {
        // the user's version now sits under the temporary name: it must never be taken for a partial download
        qCWarning(lcPropagateDownload) << "could not put the local file back; it is kept as" << tmpName << fn
                                       << renameError;
        p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
        p->_anotherSyncNeeded = true;
        done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
        return;
    }
    QString conflictError;
    if (!createConflictFor(p, _item, _associatedComposite, &conflictError)) {
        p->_anotherSyncNeeded = true;
        removeTmpFileAndEnd(SyncFileItem::SoftError, conflictError);
        return;
    }
    if (!moveNewFileIntoPlace(tmpName, fn, &renameError)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(tmpName, fn) << renameError;
        p->_anotherSyncNeeded = true;
        removeTmpFileAndEnd(SyncFileItem::SoftError, renameError);
        return;
    }
    finishMove(fn, true);
}

void PropagateDownloadFile::finishMove(const QString &fn, bool isConflict)
{
    // the temporary file is the target now
    _tmpFileAnchor.close();
    auto *p = propagator();
    const auto &vfs = p->syncOptions()._vfs;
    FileSystem::setFileHidden(fn, false);
    if (_restoreParentReadOnly) {
        restoreParentFolderReadOnly();
    }

    _item->_size = FileSystem::getSize(fn);

    if (_conflictRecord.isValid()) {
        p->_journal->setConflictRecord(_conflictRecord);
    }

    if (vfs && vfs->mode() == Vfs::WithSuffix) {
        if (_item->_type == ROdidEnums::ItemTypeVirtualFileDownload && !takeOverVirtualFile()) {
            return;
        }
        const auto pin = vfs->pinState(_item->_path);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_path, PinState::Unspecified)) {
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_path << "to unspecified";
        }
    }

    updateMetadata(isConflict);
}

bool PropagateDownloadFile::takeOverVirtualFile()
{
    auto *p = propagator();
    const auto &vfs = p->syncOptions()._vfs;
    const QString virtualFile = _item->_path + vfs->fileSuffix();
    qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << virtualFile;
    const QString virtualFsPath = p->fullLocalPath(virtualFile);
    Q_EMIT p->touchedFile(virtualFsPath);
    FileSystem::remove(virtualFsPath);
    if (!p->_journal->deleteFileRecord(virtualFile)) {
        qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile),
            ErrorCategory::GenericError);
        return false;
    }
    auto pinStates = p->_journal->internalPinStates();
    const auto pin = pinStates.rawForPath(virtualFile.toUtf8());
    if (pin && *pin != PinState::Inherited) {
        if (!vfs->setPinState(_item->_path, *pin)) {
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_path;
        }
        if (!vfs->setPinState(virtualFile, PinState::Inherited)) {
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << virtualFile << " to inherited";
        }
    }
    return true;
}

void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    auto *p = propagator();
    const QString fn = p->fullLocalPath(_item->_path);
    const auto result = p->updateMetadata(*_item, Vfs::AllMetadata);
    if (doneIfMetadataUpdateFailed(result, _item->_path)) {
        return;
    }

    p->_journal->setDownloadInfo(_item->_path, SyncJournalDb::DownloadInfo());
    p->_journal->commit(QStringLiteral("download file start2"));

    // the read-only state is in place before anybody hears of the finished item
    if (FileSystem::fileExists(fn)) {
        applyReadOnlyState(fn, true);
    }

    if (isLikelyFinishedQuickly() && _elapsedTimer.isValid() && _elapsedTimer.elapsed() > 5000) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << _elapsedTimer.elapsed()
                                       << "msec for" << _item->_size - _resumeStart << "bytes for" << _item->_path;
    }

    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success);
}

} // namespace Quarn
