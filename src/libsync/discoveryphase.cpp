#include "discoveryphase.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryptionjobs.h"
#include "clientstatusreportingcommon.h"
#include "configfile.h"
#include "discovery.h"
#include "encryptedfoldermetadatahandler.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "foldermetadata.h"
#include "localdirectorylisting.h"
#include "lscoljob.h"
#include "mounttable.h"
#include "propfindjob.h"
#include "rodid_vio_local.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QByteArrayView>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDiscovery, "brelmont.sync.discovery", QtInfoMsg)

namespace {
// A local entry's fields but its name, as a spill keeps them; the record stays within the process.
struct LocalInfoRecord
{
    qint64 modtime;
    qint64 size;
    quint64 inode;
    qint32 type;
    quint8 flags;
};
enum LocalInfoFlag : quint8 {
    IsDirectory = 1,
    IsHidden = 2,
    IsVirtualFile = 4,
    IsSymLink = 8,
    IsMetadataMissing = 16,
    HasInvalidPermissions = 32,
    IsLocked = 64,
};
} // namespace

QByteArray LocalInfo::toRecord() const
{
    LocalInfoRecord record;
    std::memset(&record, 0, sizeof(record));
    record.modtime = modtime;
    record.size = size;
    record.inode = inode;
    record.type = type;
    record.flags = (isDirectory ? IsDirectory : 0) | (isHidden ? IsHidden : 0) | (isVirtualFile ? IsVirtualFile : 0)
        | (isSymLink ? IsSymLink : 0) | (isMetadataMissing ? IsMetadataMissing : 0)
        | (hasInvalidPermissions ? HasInvalidPermissions : 0) | (isLocked ? IsLocked : 0);
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof(record));
}

bool LocalInfo::fromRecord(const QString &name, QByteArrayView bytes, LocalInfo *info)
{
    LocalInfoRecord record;
    if (bytes.size() != qsizetype(sizeof(record))) {
        return false;
    }
    std::memcpy(&record, bytes.data(), sizeof(record));
    info->name = name;
    info->modtime = record.modtime;
    info->size = record.size;
    info->inode = record.inode;
    info->type = static_cast<ROdidEnums::ItemType>(record.type);
    info->isDirectory = record.flags & IsDirectory;
    info->isHidden = record.flags & IsHidden;
    info->isVirtualFile = record.flags & IsVirtualFile;
    info->isSymLink = record.flags & IsSymLink;
    info->isMetadataMissing = record.flags & IsMetadataMissing;
    info->hasInvalidPermissions = record.flags & HasInvalidPermissions;
    info->isLocked = record.flags & IsLocked;
    return true;
}

bool localFileUnchanged(qint64 size, qint64 modtime, const SyncJournalFileRecord &record, const QString &absolutePath)
{
    if (size != record._fileSize || modtime != record._modtime) {
        return false;
    }
    if (record.timeVouchesForContent()) {
        return true;
    }
    // Written in the second its record was made, or later with its time put back: only the content tells.
    QByteArray type;
    QByteArray recorded;
    if (!parseChecksumHeader(record._checksumHeader, &type, &recorded) || type.isEmpty() || recorded.isEmpty()) {
        qCInfo(lcDiscovery) << "The record of" << record.path()
                            << "was made in the second of the file's last write and has no checksum: taken as changed";
        return false;
    }
    const QByteArray now = ComputeChecksum::computeNowOnFile(absolutePath, type);
    const bool same = !now.isEmpty() && now.compare(recorded, Qt::CaseInsensitive) == 0;
    qCInfo(lcDiscovery) << "The record of" << record.path() << "was made in the second of the file's last write:"
                        << (same ? "its content is the recorded one" : "its content changed");
    return same;
}

bool itemGoesUp(const SyncFileItem &item)
{
    return item._direction == SyncFileItem::Up && item._instruction != ROdidEnums::RODID_INSTRUCTION_NONE
        && item._instruction != ROdidEnums::RODID_INSTRUCTION_IGNORE
        && item._instruction != ROdidEnums::RODID_INSTRUCTION_ERROR;
}

bool isValidModtime(qint64 modtime)
{
    return modtime > 0 && modtime < 4294967295LL;
}

bool isInsideFolder(const QString &path, const QString &folder)
{
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

bool checksumLocalFile(const QByteArray &checksumHeader, const QString &filePath, const SyncFileItemPtr &item)
{
    const QByteArray type = parseChecksumHeaderType(checksumHeader);
    if (type.isEmpty()) {
        return false;
    }
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(filePath, type);
    if (checksum.isEmpty()) {
        return false;
    }
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

namespace {

// Budget of the server's invalid-name pattern per match: ample for any sensible pattern over a path, and a
// pattern that backtracks without end gives up within a millisecond or so.
constexpr int invalidPatternMatchLimit = 100000;
constexpr int invalidPatternDepthLimit = 10000;

// A quota value as the server sends it, possibly in floating-point form; -1 when it is not a number.
qint64 quotaValue(const QString &text, bool *ok)
{
    bool parsed = false;
    const double value = text.toDouble(&parsed);
    // the conversion below is only defined for finite values in range
    if (!parsed || !std::isfinite(value) || value >= 9223372036854775807.0
        || value < static_cast<double>(std::numeric_limits<qint64>::min())) {
        *ok = false;
        return -1;
    }
    *ok = true;
    return static_cast<qint64>(value);
}

} // namespace

// ---- DiscoverySingleDirectoryJob -----------------------------------------------------------------------------

DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
    const QString &remoteRootFolderPath, const QSet<QString> &topLevelEncryptedFolderPaths,
    EncryptionStatusEnums::ItemEncryptionStatus parentEncryptionStatus, QObject *parent)
    : QObject(parent)
    , _subPath(remoteRootFolderPath + path)
    , _remoteRootFolderPath(remoteRootFolderPath)
    , _account(account)
    , _encryptionStatusCurrent(parentEncryptionStatus)
    , _topLevelEncryptedFolderPaths(topLevelEncryptedFolderPaths)
{
    qRegisterMetaType<HttpResult<QList<PackedRemoteInfo>>>();
}

void DiscoverySingleDirectoryJob::setJournal(SyncJournalDb *journal)
{
    _journal = journal;
}

void DiscoverySingleDirectoryJob::start()
{
    auto *lsColJob = new LsColJob(_account, _subPath);
    lsColJob->setProperties(
        LsColJob::defaultProperties(_isRootPath ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    // every entry's size and id come with the entry
    lsColJob->setGathersExtraFolderInfos(false);
    connect(lsColJob, &LsColJob::directoryListingIterated, this,
        &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(lsColJob, &LsColJob::directoryListingInvalidName, this,
        &DiscoverySingleDirectoryJob::directoryListingInvalidNameSlot);
    connect(
        lsColJob, &LsColJob::directoryListingOddName, this, &DiscoverySingleDirectoryJob::directoryListingOddNameSlot);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(
        lsColJob, &LsColJob::finishedWithoutError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    lsColJob->start();
    _lsColJob = lsColJob;
}

void DiscoverySingleDirectoryJob::abort()
{
    if (_lsColJob && _lsColJob->reply()) {
        _lsColJob->reply()->abort();
    }
}

QString DiscoverySingleDirectoryJob::listedFolderPath() const
{
    if (_listedFolderPath.isNull()) {
        // The parser checks every entry against the URL that was finally requested; take the same one.
        const QUrl url = _lsColJob && _lsColJob->reply() ? _lsColJob->reply()->request().url()
                                                         : Utility::concatUrlPath(_account->davUrl(), _subPath);
        _listedFolderPath = LsColXMLParser::entryName(url.path(QUrl::FullyDecoded));
    }
    return _listedFolderPath;
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &path, const QMap<QString, QString> &map)
{
    const auto mountRule = _account->serverHasMountRootProperty() ? RemotePermissions::ByMountRootProperty
                                                                  : RemotePermissions::WithoutMountRootProperty;
    if (!_ignoredFirst) {
        // The first entry is the listed folder itself.
        _ignoredFirst = true;
        if (map.contains(QStringLiteral("permissions"))) {
            const auto perm
                = RemotePermissions::fromServerString(map.value(QStringLiteral("permissions")), mountRule, map);
            report([this, perm] { Q_EMIT firstDirectoryPermissions(perm); });
        }
        if (map.contains(QStringLiteral("data-fingerprint"))) {
            _dataFingerprint = map.value(QStringLiteral("data-fingerprint")).toUtf8();
            if (_dataFingerprint.isEmpty()) {
                // The server knows fingerprints but has none set; not the same as a server without them.
                _dataFingerprint = "[empty]";
            }
        }
        if (map.contains(QStringLiteral("fileid"))) {
            _localFileId = map.value(QStringLiteral("fileid")).toUtf8();
            bool ok = false;
            const qint64 numericFileId = _localFileId.toLongLong(&ok);
            if (ok) {
                qCDebug(lcDiscovery) << "received numericFileId=" << numericFileId;
                report([this, numericFileId] { Q_EMIT firstDirectoryFileId(numericFileId); });
            } else {
                qCWarning(lcDiscovery) << "conversion to qint64 failed _localFileId=" << _localFileId;
            }
        }
        if (map.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
            _encryptionStatusCurrent = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        if (map.contains(QStringLiteral("quota-used-bytes")) && map.contains(QStringLiteral("quota-available-bytes"))) {
            bool okUsed = false;
            bool okAvailable = false;
            _folderQuota.bytesUsed = quotaValue(map.value(QStringLiteral("quota-used-bytes")), &okUsed);
            _folderQuota.bytesAvailable = quotaValue(map.value(QStringLiteral("quota-available-bytes")), &okAvailable);
            qCDebug(lcDiscovery) << "Setting quota for" << _subPath << "bytesUsed:" << _folderQuota.bytesUsed
                                 << "bytesAvailable:" << _folderQuota.bytesAvailable << "ok:" << okAvailable;
            report([this, quota = _folderQuota] { Q_EMIT setfolderQuota(quota); });
        }
    } else {
        const QString name = childName(path);
        if (name.isEmpty()) {
            qCWarning(lcDiscovery) << "Ignoring a listed entry that is no plain name inside" << listedFolderPath()
                                   << ":" << path;
        } else if (!_invalidNames.isEmpty() && _invalidNames.contains(name)) {
            qCWarning(lcDiscovery) << "Ignoring" << path << "beside an entry of the same name that is not UTF-8";
        } else {
            RemoteInfo result;
            result.name = name;
            // A missing size stays visible to the directory job.
            result.size = -1;
            LsColJob::propertyMapToRemoteInfo(map, mountRule, result);
            if (result.isDirectory) {
                result.size = 0;
            }
            if (const QString field = LsColJob::fieldOverBound(result); !field.isEmpty()) {
                // nothing of it is kept but what its error row needs
                qCWarning(lcDiscovery) << "Refusing" << path << ": its" << field << "is longer than a server sends";
                RemoteInfo refused;
                refused.name = result.name;
                refused.isDirectory = result.isDirectory;
                refused.fieldTooLong = true;
                result = refused;
            }
            appendEntry(result);
        }
    }

    if (_firstEtag.isEmpty() && map.contains(QStringLiteral("getetag"))) {
        _firstEtag = parseEtag(map.value(QStringLiteral("getetag")).toUtf8().constData());
    }
}

QString DiscoverySingleDirectoryJob::childName(const QString &path) const
{
    // Names become local paths: only a plain name directly inside the listed folder is taken. The parser
    // already refused entries outside the folder; what is left are the folder itself listed again
    // (".", "x/..") and deeper paths (an encoded "/" in a name).
    const QString folder = listedFolderPath();
    const QString name
        = path.startsWith(folder) && path.size() > folder.size() + 1 && path.at(folder.size()) == QLatin1Char('/')
        ? path.mid(folder.size() + 1)
        : QString();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(u'\0'))) {
        return {};
    }
    return name;
}

void DiscoverySingleDirectoryJob::directoryListingInvalidNameSlot(
    const QString &path, const QMap<QString, QString> &map)
{
    const QString name = childName(path);
    if (name.isEmpty() || _invalidNames.contains(name)) {
        return;
    }
    // The entry stands for its name: neither a listed entry that reads the same nor the local file of that name
    // may be taken for it. Discovery reports it as an error and leaves the name alone.
    // Spilled, an earlier entry of the name stays; this one, added after it, is the one the merge takes.
    _results.removeIf([&name](const PackedRemoteInfo &other) { return other.name() == name; });
    _invalidNames.insert(name);
    RemoteInfo result;
    result.name = name;
    if (Utility::holdsLineBreak(name)) {
        result.nameHoldsLineBreak = true;
    } else {
        result.nameIsNotUtf8 = true;
    }
    result.isDirectory = map.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
    appendEntry(result);
}

void DiscoverySingleDirectoryJob::directoryListingOddNameSlot(const QString &path, const QMap<QString, QString> &map)
{
    const QString folder = listedFolderPath() + QLatin1Char('/');
    const QString name = path.startsWith(folder) ? path.mid(folder.size()) : QString();
    if (name.isEmpty() || _oddNames.contains(name)) {
        return;
    }
    // no other entry has such a name: it only needs its error row
    _oddNames.insert(name);
    RemoteInfo result;
    result.name = name;
    result.nameIsNotOneEntry = true;
    result.isDirectory = map.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
    appendEntry(result);
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    if (!_ignoredFirst) {
        // Not even the folder itself was listed.
        emitFinishedAndRelease(HttpError { 0, tr("Server error: PROPFIND reply is not XML formatted!") });
        return;
    }
    // HTTP dates name the zone "GMT", which the RFC 2822 reader does not take.
    QString timestamp = QString::fromUtf8(_lsColJob ? _lsColJob->responseTimestamp() : QByteArray());
    timestamp.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    const QDateTime time = QDateTime::fromString(timestamp, Qt::RFC2822Date);

    if (_encryptionStatusCurrent != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        && _account->capabilities().clientSideEncryptionAvailable()) {
        // the metadata is fetched once the listing is taken, with the journal of the run that took it
        report([this, time] {
            Q_EMIT etag(_firstEtag, time);
            fetchE2eMetadata();
        });
        return;
    }
    report([this, time] { Q_EMIT etag(_firstEtag, time); });
    if (_spilled.entries && !_spilled.entries->finish()) {
        failSpill();
        return;
    }
    emitFinishedAndRelease(_results);
}

void DiscoverySingleDirectoryJob::appendEntry(const RemoteInfo &info)
{
    if (_finishedEmitted) {
        return;
    }
    if (_spilled.entries) {
        if (!_spilled.add(info)) {
            failSpill();
        }
        return;
    }
    PackedRemoteInfo packed(info);
    _heldBytes += packed.heldBytes();
    _results.append(std::move(packed));
    // Held by count and by bytes, whatever the entries hold; more go on through a spill, which takes the held ones
    // first (an encrypted folder's as well: they are renamed through another once its metadata is in).
    if (_entriesHeldAtMost > 0 && (_results.size() > _entriesHeldAtMost || _heldBytes > _bytesHeldAtMost)) {
        _spilled.entries = makeSpill();
        const auto held = std::exchange(_results, {});
        _heldBytes = 0;
        for (const auto &entry : held) {
            if (!_spilled.add(entry.unpack())) {
                failSpill();
                return;
            }
        }
    }
}

QSharedPointer<NameSortedSpill> DiscoverySingleDirectoryJob::makeSpill() const
{
    auto spill = QSharedPointer<NameSortedSpill>::create(std::max<qsizetype>(_entriesHeldAtMost, 1));
    spill->setBytesAtMost(_bytesHeldAtMost, _spillBytesAtMost);
    return spill;
}

bool DiscoverySingleDirectoryJob::renameSpilledEntries(const QHash<QString, QString> &originalNames)
{
    if (!_spilled.entries->finish()) {
        return false;
    }
    SpilledServerEntries renamed { makeSpill() };
    for (; !_spilled.entries->atEnd(); _spilled.entries->advance()) {
        RemoteInfo entry;
        if (!_spilled.current(&entry)) {
            return false;
        }
        const auto original = originalNames.constFind(entry.name);
        if (original != originalNames.cend()) {
            entry.isE2eEncrypted = true;
            entry.setE2eMangledName(_subPath.mid(1) + QLatin1Char('/') + entry.name);
            entry.name = *original;
        }
        if (!renamed.add(entry)) {
            _spilled = std::move(renamed);
            return false;
        }
    }
    if (_spilled.entries->failed()) {
        return false;
    }
    _spilled = std::move(renamed);
    return _spilled.entries->finish();
}

void DiscoverySingleDirectoryJob::failSpill()
{
    // a record that does not read back fails no spill of its own
    const bool broken = _spilled.entries->failure() == NameSortedSpill::Failure::None;
    const QString message
        = broken ? tr("The temporary file does not read back as it was written") : _spilled.entries->errorString();
    qCWarning(lcDiscovery) << "Could not put the entries of" << _subPath << "in order:" << message;
    _spillFailure = broken ? NameSortedSpill::Failure::Broken : _spilled.entries->failure();
    _spilled = {};
    if (_lsColJob) {
        // Called while the listing is parsed: the answer is cut off once the parser is out of it.
        disconnect(_lsColJob, nullptr, this, nullptr);
        QTimer::singleShot(0, _lsColJob, [job = _lsColJob] {
            if (job->reply()) {
                job->reply()->abort();
            }
        });
    }
    emitFinishedAndRelease(HttpError { 0, tr("Could not put the entries of the folder in order: %1").arg(message) });
}

bool SpilledServerEntries::add(const RemoteInfo &info)
{
    return entries->add(info.name, PackedRemoteInfo::toRecord(info));
}

bool SpilledServerEntries::current(RemoteInfo *info) const
{
    return PackedRemoteInfo::fromRecord(entries->name(), entries->record(), info);
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const bool invalidContentType = !contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        && !contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message = _lsColJob ? _lsColJob->errorString() : reply->errorString();
    qCWarning(lcDiscovery) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();

    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::AuthenticationRequiredError:
        // no answer about the folder came at all; a closed connection or a time-out may be the folder's answer
        _failedForTheRun = true;
        break;
    default:
        break;
    }
    const bool listingRefused = _lsColJob && _lsColJob->listingFailure() != LsColXMLParser::Failure::None;
    if (reply->error() == QNetworkReply::NoError && !listingRefused) {
        // The request went through but its reply is no listing: not XML, or a listing that names anything but
        // the folder and its children. The reply's own error text would only say "no error".
        message = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your "
                     "server administrator.”");
        if (invalidContentType) {
            qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
        }
    }
    if (reply->error() == QNetworkReply::ContentAccessDenied) {
        report([account = _account] { Q_EMIT account->termsOfServiceNeedToBeChecked(); });
    }
    emitFinishedAndRelease(HttpError { httpCode, message });
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    auto *job = new GetMetadataApiJob(_account, _localFileId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &DiscoverySingleDirectoryJob::metadataError);
    job->start();
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    if (httpReturnCode == 404 && _results.isEmpty() && !_spilled.entries) {
        // Flagged but without metadata yet (being encrypted right now): there is nothing in it to name.
        qCInfo(lcDiscovery) << "Encrypted folder" << _subPath << "has no metadata yet and no entries";
        emitFinishedAndRelease(_results);
        return;
    }
    // Without the metadata the entries carry only their mangled names. Going on with them would make every
    // local file in the folder look removed on the server: the folder is not synchronised in this run.
    qCWarning(lcDiscovery) << "E2EE Metadata job error, the folder is left out of this run." << _subPath << fileId
                           << httpReturnCode;
    emitFinishedAndRelease(HttpError { httpReturnCode,
        tr("The metadata of the end-to-end encrypted folder could not be fetched; the folder is left out of this "
           "synchronization.") });
}

void DiscoverySingleDirectoryJob::metadataReceived(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcDiscovery) << "metadataReceived must be called from GetMetadataApiJob's signal";
        emitFinishedAndRelease(HttpError { 0, tr("Encrypted metadata setup error!") });
        return;
    }

    QString topLevelFolderPath = QStringLiteral("/");
    for (const auto &path : std::as_const(_topLevelEncryptedFolderPaths)) {
        if (_subPath == path) {
            break;
        }
        if (_subPath.startsWith(path + QLatin1Char('/'))) {
            topLevelFolderPath = path;
            break;
        }
    }

    const QByteArray bytes = statusCode == 404 ? QByteArray() : json.toJson(QJsonDocument::Compact);
    const auto version = FolderMetadata::setupVersionFromExistingMetadata(bytes);
    if ((version == FolderMetadata::MetadataVersion::Version2_0
            || version == FolderMetadata::MetadataVersion::Version2_1)
        && job->signature().isEmpty()) {
        qCDebug(lcDiscovery) << "Initial signature is empty.";
        _account->reportClientStatus(ClientStatusReportingStatus::E2eeGeneralError);
        emitFinishedAndRelease(
            HttpError { 0, tr("Encrypted metadata setup error: initial signature from server is empty.") });
        return;
    }

    // The highest counter accepted for this folder so far, as the metadata handler of the transfers keeps it. It is
    // checked here once the document is read, not handed to the document, so that an older document the server
    // hands out again is told apart from a broken one: going by it would undo later changes in the folder, local
    // files deleted included.
    const auto counterFloor = EncryptedFolderMetadataHandler::counterFloor(_account, _journal, _localFileId);
    const RootEncryptedFolderInfo rootInfo(
        Utility::fullRemotePathToRemoteSyncRootRelative(topLevelFolderPath, _remoteRootFolderPath));
    const auto folderType = _topLevelEncryptedFolderPaths.contains(_subPath) ? FolderMetadata::FolderType::Root
                                                                             : FolderMetadata::FolderType::Nested;
    // A child of this job: when the run is aborted meanwhile, it goes with the job.
    auto *metadata
        = new FolderMetadata(_account, _remoteRootFolderPath, bytes, rootInfo, job->signature(), folderType, this);
    connect(metadata, &FolderMetadata::setupComplete, this, [this, metadata, counterFloor]() {
        metadata->deleteLater();
        if (!metadata->isValid()) {
            emitFinishedAndRelease(HttpError { 0, tr("Encrypted metadata setup error!") });
            return;
        }
        // A document without a counter (version 1) after one with a counter is a rollback as well.
        const quint64 counter = metadata->isVersion2AndUp() ? metadata->counter() : 0;
        if (counter < counterFloor) {
            qCWarning(lcDiscovery) << "The metadata of" << _subPath << "has counter" << counter
                                   << "below the one accepted before" << counterFloor
                                   << "; the folder is left out of this run";
            _metadataRolledBack = true;
            _account->reportClientStatus(ClientStatusReportingStatus::E2eeGeneralError);
            emitFinishedAndRelease(HttpError { 0,
                tr("The server sent an older version of the end-to-end encrypted folder's metadata than this client "
                   "has seen before; the folder is left out of this synchronization.") });
            return;
        }
        if (metadata->isVersion2AndUp()) {
            EncryptedFolderMetadataHandler::recordAcceptedCounter(_account, _journal, _localFileId, counter);
        }
        _isFileDropDetected = metadata->isFileDropPresent();
        _encryptedMetadataNeedUpdate = metadata->encryptedMetadataNeedUpdate();
        _encryptionStatusRequired
            = EncryptionStatusEnums::itemStatusForApiVersion(_account->capabilities().clientSideEncryptionVersion());
        _encryptionStatusCurrent = metadata->existingMetadataEncryptionStatus();

        // looked up by name: a folder of many files is renamed in the time of its files, not of their square
        QHash<QString, QString> originalNames;
        for (const auto &file : metadata->files()) {
            // the first of a name holds, as a search through the list finds it
            if (!originalNames.contains(file.encryptedFilename)) {
                originalNames.insert(file.encryptedFilename, file.originalFilename);
            }
        }
        if (_spilled.entries) {
            if (!renameSpilledEntries(originalNames)) {
                failSpill();
            } else {
                emitFinishedAndRelease(_results);
            }
            return;
        }
        for (auto &packed : _results) {
            const auto original = originalNames.constFind(packed.name().toString());
            if (original == originalNames.cend()) {
                continue;
            }
            RemoteInfo result = packed.unpack();
            result.isE2eEncrypted = true;
            result.setE2eMangledName(_subPath.mid(1) + QLatin1Char('/') + result.name);
            result.name = *original;
            packed = PackedRemoteInfo(result);
        }
        emitFinishedAndRelease(_results);
    });
}

void DiscoverySingleDirectoryJob::emitFinishedAndRelease(const HttpResult<QList<PackedRemoteInfo>> &result)
{
    if (_finishedEmitted) {
        return;
    }
    _finishedEmitted = true;
    report([this, result] {
        Q_EMIT finished(result);
        deleteLater();
    });
    // The receiver keeps what it took of the listing; held here too, none of it could go before this job does.
    _results = {};
}

void DiscoverySingleDirectoryJob::report(std::function<void()> report)
{
    if (_reportsHeld) {
        _heldReports.append(std::move(report));
    } else {
        report();
    }
}

DiscoverySingleDirectoryJob *DiscoverySingleDirectoryJob::syncFolderListing(
    const AccountPtr &account, const QString &remoteRoot, const SyncOptions &options, QObject *parent)
{
    auto *listing = new DiscoverySingleDirectoryJob(
        account, QString(), remoteRoot, {}, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, parent);
    listing->setEntriesHeldAtMost(options._entriesHeldAtMost);
    listing->setBytesAtMost(options._bytesHeldAtMost, options._spillBytesAtMost);
    listing->setIsRootPath();
    return listing;
}

void DiscoverySingleDirectoryJob::startHeld()
{
    _reportsHeld = true;
    start();
}

void DiscoverySingleDirectoryJob::handOver()
{
    QTimer::singleShot(0, this, [this] {
        _reportsHeld = false;
        const QPointer<DiscoverySingleDirectoryJob> self(this);
        for (const auto &held : std::exchange(_heldReports, {})) {
            held();
            if (!self) {
                return;
            }
        }
    });
}

void DiscoverySingleDirectoryJob::drop()
{
    _heldReports.clear();
    _reportsHeld = true;
    _finishedEmitted = true;
    if (_lsColJob) {
        disconnect(_lsColJob, nullptr, this, nullptr);
        if (_lsColJob->reply()) {
            _lsColJob->reply()->abort();
        }
    }
    deleteLater();
}

// ---- DiscoverySingleLocalDirectoryJob ------------------------------------------------------------------------

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(
    const AccountPtr &, const QString &localPath, Vfs *vfs, bool fileSystemReliablePermissions, QObject *parent)
    : QObject(parent)
    , QRunnable()
    , _localPath(localPath)
    , _vfs(vfs)
    , _fileSystemReliablePermissions(fileSystemReliablePermissions)
{
    qRegisterMetaType<QVector<LocalInfo>>("QVector<Quarn::LocalInfo>");
    qRegisterMetaType<SpilledLocalEntries>();
    qRegisterMetaType<SyncFileItemPtr>();
}

void DiscoverySingleLocalDirectoryJob::run()
{
    QString dirPath = _localPath;
    if (dirPath.endsWith(QLatin1Char('/'))) {
        dirPath.chop(1);
    }

    errno = 0;
    rodid_vio_handle_t *handle = rodid_vio_local_opendir(dirPath);
    if (!handle) {
        const int error = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << dirPath << error;
        if (error == EACCES) {
            Q_EMIT finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        } else if (error == ENOTDIR) {
            // Not a folder: nothing in it.
            Q_EMIT finished({});
        } else if (error == ENOENT) {
            Q_EMIT finishedFatalError(tr("Directory not found: %1").arg(dirPath));
        } else if (const QString dead = MountTable::deadMountMessage(dirPath); !dead.isEmpty()) {
            Q_EMIT finishedFatalError(dead);
        } else {
            Q_EMIT finishedFatalError(tr("Error while opening directory %1").arg(dirPath));
        }
        return;
    }

    QVector<LocalInfo> results;
    // A folder of more entries than are held goes on through a spill, which puts them in name order with little
    // memory; the names of its sub-folders are kept beside it.
    SpilledLocalEntries spilled;
    const auto spill = [&spilled](const LocalInfo &info) {
        if (info.isDirectory && !info.isSymLink && !info.isVirtualFile) {
            spilled.folderNames.append(info.name);
        }
        return spilled.entries->add(info.name, info.toRecord());
    };
#ifdef Q_OS_UNIX
    // Read once for the run (or for the folder, without the run's list): only the files that some lock names get
    // the lock test.
    const int dirFd = rodid_vio_local_dirfd(handle);
    const auto locks = _lockList ? _lockList->snapshotFor(dirFd) : FileSystem::LockSnapshot::take(dirFd);
#endif
    errno = 0;
    while (auto entry = rodid_vio_local_readdir(handle, _vfs, _fileSystemReliablePermissions)) {
        if (entry->type == ROdidEnums::ItemTypeSkip) {
            errno = 0;
            continue;
        }
        if (!QByteArrayView(entry->path).isValidUtf8()) {
            // Such a name can be neither compared with the server's nor uploaded.
            Q_EMIT childIgnored(true);
            auto item = SyncFileItemPtr::create();
            item->_path = dirPath + QLatin1Char('/') + QString::fromUtf8(entry->path);
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            Q_EMIT itemDiscovered(item);
            errno = 0;
            continue;
        }

        LocalInfo info;
        info.name = QString::fromUtf8(entry->path);
        info.modtime = entry->modtime;
        info.size = entry->size;
        info.inode = entry->inode;
        info.type = entry->type;
        info.isDirectory
            = entry->type == ROdidEnums::ItemTypeDirectory || entry->type == ROdidEnums::ItemTypeVirtualDirectory;
        info.isHidden = entry->isHidden;
        info.isVirtualFile
            = entry->type == ROdidEnums::ItemTypeVirtualFile || entry->type == ROdidEnums::ItemTypeVirtualFileDownload;
        info.isSymLink = entry->type == ROdidEnums::ItemTypeSoftLink;
        info.isMetadataMissing = entry->metadataMissing;
        info.hasInvalidPermissions = entry->spareFlag;
        // A journal's files are never synced, and this process's journal holds locks on its own: a descriptor of
        // the file opened and closed for the test would end them all, and another process could then write the
        // journal while it is open here.
        if (!info.isDirectory && !info.isVirtualFile && !info.isSymLink && !ExcludedFiles::isJournalFileName(info.name)) {
#ifdef Q_OS_UNIX
            // Relative to the open folder: the folder's path is not walked again for every file. A file that no
            // lock of the snapshot names is not locked, as the test would find.
            info.isLocked = locks.mayBeLocked(entry->inode)
                && FileSystem::isFileLockedAt(dirFd, entry->path, dirPath, FileSystem::LockMode::SharedRead);
#else
            info.isLocked
                = FileSystem::isFileLocked(dirPath + QLatin1Char('/') + info.name, FileSystem::LockMode::SharedRead);
#endif
            qCDebug(lcDiscovery) << "File" << dirPath + QLatin1Char('/') + info.name << "isLocked" << info.isLocked;
        }
        if (spilled.entries) {
            if (!spill(info)) {
                // the spill's failure is the folder's; the listing itself did not fail
                errno = 0;
                break;
            }
        } else {
            results.push_back(std::move(info));
            if (results.size() > _entriesHeldAtMost) {
                spilled.entries = QSharedPointer<NameSortedSpill>::create(_entriesHeldAtMost);
                spilled.entries->setBytesAtMost(_bytesHeldAtMost, _spillBytesAtMost);
                for (const auto &held : std::as_const(results)) {
                    if (!spill(held)) {
                        break;
                    }
                }
                results = {};
                if (spilled.entries->failed()) {
                    errno = 0;
                    break;
                }
            }
        }
        errno = 0;
    }

    if (errno != 0) {
        const int error = errno;
        rodid_vio_local_closedir(handle);
        qCWarning(lcDiscovery) << "readdir failed for file in " << dirPath << " - errno: " << error;
        const QString dead = error == ENOTCONN ? MountTable::deadMountMessage(dirPath) : QString();
        Q_EMIT finishedFatalError(dead.isEmpty() ? tr("Error while reading directory %1").arg(dirPath) : dead);
        return;
    }

    errno = 0;
    if (rodid_vio_local_closedir(handle) != 0 || errno != 0) {
        qCWarning(lcDiscovery) << "closedir failed for file in " << dirPath << " - errno: " << errno;
    }
    if (spilled.entries) {
        // A folder whose entries cannot be put in order (the temporary file cannot be written) costs only itself.
        if (spilled.entries->failed() || !spilled.entries->finish()) {
            qCWarning(lcDiscovery) << "Could not put the entries of" << dirPath
                                   << "in order:" << spilled.entries->errorString();
            Q_EMIT finishedSpillFailed(
                tr("Could not put the entries of the folder in order: %1").arg(spilled.entries->errorString()),
                spilled.entries->failure() == NameSortedSpill::Failure::TemporaryFolder);
            return;
        }
        Q_EMIT finishedSpilled(spilled);
        return;
    }
    // In name order, as the directory job merges them with the journal's records.
    std::sort(results.begin(), results.end(), [](const LocalInfo &a, const LocalInfo &b) { return a.name < b.name; });
    Q_EMIT finished(results);
}

// ---- DiscoveryPhase ------------------------------------------------------------------------------------------

DiscoveryPhase::DiscoveryPhase()
{
    qRegisterMetaType<SyncFileItemPtr>();
    qRegisterMetaType<ErrorCategory>();
    // the journal takes one reader at a time
    _journalReader.setMaxThreadCount(1);
}

DiscoveryPhase::~DiscoveryPhase()
{
    if (_rootListingAhead) {
        _rootListingAhead->drop();
    }
    endJournalReads();
}

void DiscoveryPhase::setRootListingAhead(DiscoverySingleDirectoryJob *listing)
{
    if (_rootListingAhead) {
        _rootListingAhead->drop();
    }
    _rootListingAhead = listing;
    if (listing) {
        listing->setParent(this);
    }
}

DiscoverySingleDirectoryJob *DiscoveryPhase::takeRootListingAhead()
{
    return std::exchange(_rootListingAhead, nullptr);
}

void DiscoveryPhase::endJournalReads()
{
    // the reads not started yet end at once, their listings without records
    *_journalReadsEnded = true;
    _journalReader.waitForDone();
}

bool DiscoveryPhase::mergesInNameOrder() const
{
    return _noCaseClashRecordsInJournal && !usesSuffixPlaceholders();
}

#ifdef Q_OS_UNIX
QSharedPointer<FileSystem::LockList> DiscoveryPhase::lockList()
{
    if (!_lockList) {
        _lockList = QSharedPointer<FileSystem::LockList>::create();
    }
    return _lockList;
}
#endif

LocalDirectoryListing *DiscoveryPhase::takeLocalListing(const QString &localPath)
{
    const auto it = _listingsAhead.find(localPath);
    if (it != _listingsAhead.end()) {
        QPointer<LocalDirectoryListing> listing = it->listing;
        const qsizetype index = it->index;
        _listingsAhead.erase(it);
        // The walk reaches the folders in the order they were listed ahead: one that comes earlier and was not
        // taken will not be, and its place goes to the next ones.
        for (auto earlier = _listingsAhead.begin(); earlier != _listingsAhead.end();) {
            if (earlier->index < index) {
                delete earlier->listing;
                earlier = _listingsAhead.erase(earlier);
            } else {
                ++earlier;
            }
        }
        listMoreAhead();
        if (listing) {
            listing->setParent(nullptr);
            return listing;
        }
    }
    return new LocalDirectoryListing(this, localPath);
}

void DiscoveryPhase::listAhead(const QStringList &folders)
{
    dropListingsAhead();
    _foldersAhead = folders;
    _nextFolderAhead = 0;
    listMoreAhead();
}

void DiscoveryPhase::listMoreAhead()
{
    // Enough to keep the pool busy ahead of the walk, and to have much of the local side read while the server's
    // first listing is on its way. A listing held costs the memory of its folder's entries and journal records:
    // few run at a time, and none starts while those done and not taken hold many entries.
    constexpr qsizetype maxListingsAhead = 256;
    constexpr qsizetype maxRunningAhead = 16;
    constexpr qsizetype maxEntriesAhead = 25000;
    qsizetype running = 0;
    qsizetype entries = 0;
    for (const auto &ahead : std::as_const(_listingsAhead)) {
        if (!ahead.listing) {
            continue;
        }
        if (ahead.listing->isDone()) {
            entries += ahead.listing->entryCount();
        } else {
            ++running;
        }
    }
    while (_listingsAhead.size() < maxListingsAhead && running < maxRunningAhead && entries < maxEntriesAhead
        && _nextFolderAhead < _foldersAhead.size()) {
        const qsizetype index = _nextFolderAhead++;
        const QString &folder = _foldersAhead.at(index);
        if (!_listingsAhead.contains(folder)) {
            auto *listing = new LocalDirectoryListing(this, folder, this);
            // its place among the running ones is free once it is done
            connect(listing, &LocalDirectoryListing::done, this, &DiscoveryPhase::listMoreAhead);
            _listingsAhead.insert(folder, { listing, index });
            ++running;
        }
    }
}

void DiscoveryPhase::dropListingsAhead()
{
    for (const auto &ahead : std::as_const(_listingsAhead)) {
        delete ahead.listing;
    }
    _listingsAhead.clear();
    _foldersAhead.clear();
    _nextFolderAhead = 0;
}

ProcessDirectoryJob *DiscoveryPhase::currentRootJob() const
{
    return _currentRootJob;
}

void DiscoveryPhase::setSettings(DiscoverySettings settings)
{
    _settings = std::move(settings);
    std::sort(_settings.selectiveSyncBlackList.begin(), _settings.selectiveSyncBlackList.end());
    std::sort(_settings.selectiveSyncWhiteList.begin(), _settings.selectiveSyncWhiteList.end());
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _settings.selectiveSyncBlackList = list;
    std::sort(_settings.selectiveSyncBlackList.begin(), _settings.selectiveSyncBlackList.end());
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _settings.selectiveSyncWhiteList = list;
    std::sort(_settings.selectiveSyncWhiteList.begin(), _settings.selectiveSyncWhiteList.end());
}

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered, Qt::UniqueConnection);
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] {
        _currentRootJob = nullptr;
        dropListingsAhead();
        setRootListingAhead(nullptr);
        if (job->dirItem()) {
            Q_EMIT itemDiscovered(job->dirItem());
        }
        job->deleteLater();

        if (auto *nextJob = _heldBackJobs.take(_moves.takeNextHeldBackFolder())) {
            startJob(nextJob);
        } else {
            _moves.keepRemovedFoldersMovedInto();
            _moves.markPermanentDeletionRequests();
            Q_EMIT finished();
        }
    });
    _currentRootJob = job;
    job->start();
}

void DiscoveryPhase::scheduleMoreJobsSoon()
{
    if (_scheduleMoreJobsPending) {
        return;
    }
    _scheduleMoreJobsPending = true;
    QTimer::singleShot(0, this, &DiscoveryPhase::scheduleMoreJobs);
}

void DiscoveryPhase::scheduleMoreJobs()
{
    _scheduleMoreJobsPending = false;
    const int limit = qMax(1, _settings.options._maxParallel);
    if (_currentRootJob && _activeJobCount < limit) {
        _currentRootJob->processSubJobs(limit - _activeJobCount);
    }
}

void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up) {
        _outcome.noteUploadErrorItem();
    }
    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down) {
        _outcome.noteDownloadRemovedItem();
    }
    const bool transfer = item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
        || item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC
        || item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT
        || item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
    if (transfer && item->_renameTarget.isEmpty() && _currentRootJob && _currentRootJob->dirItem()
        && item != _currentRootJob->dirItem()) {
        _moves.noteTransferBelowRemovedFolder(item);
    }
}

bool DiscoveryPhase::isInSelectiveSyncBlackList(const QString &path) const
{
    if (_settings.selectiveSyncBlackList.isEmpty()) {
        return false;
    }
    return SyncJournalDb::findPathInSelectiveSyncList(_settings.selectiveSyncBlackList, path);
}

bool DiscoveryPhase::isSyncedElsewhere(const QString &path) const
{
    const auto &elsewhere = _settings.options._foldersSyncedElsewhere;
    if (elsewhere.isEmpty()) {
        return false;
    }
    // A few entries, one for each nested sync folder; they may nest themselves, so each one is asked.
    const auto pathSlash = Utility::trailingSlashPath(path);
    return std::any_of(elsewhere.cbegin(), elsewhere.cend(),
        [&pathSlash](const QString &entry) { return !entry.isEmpty() && pathSlash.startsWith(entry); });
}

bool DiscoveryPhase::activeFolderSizeLimit() const
{
    return _settings.options._newBigFolderSizeLimit > 0 && (!_settings.options._vfs || _settings.options._vfs->mode() == Vfs::Off);
}

bool DiscoveryPhase::notifyExistingFolderOverLimit() const
{
    return activeFolderSizeLimit() && ConfigFile().notifyExistingFoldersOverLimit();
}

void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &callback)
{
    if (!activeFolderSizeLimit()) {
        callback(false);
        return;
    }

    auto *propfindJob = new PropfindJob(_settings.account, _settings.remoteRoot + path, this);
    propfindJob->setProperties({ "resourcetype", QByteArray(kqPropertyNamespace) + ":size" });
    connect(propfindJob, &PropfindJob::finishedWithError, this, [callback](QNetworkReply *) {
        // A folder whose size cannot be read counts as small.
        callback(false);
    });
    connect(propfindJob, &PropfindJob::result, this, [this, path, callback](const QVariantMap &values) {
        const qint64 result = values.value(QStringLiteral("size")).toLongLong();
        const qint64 limit = _settings.options._newBigFolderSizeLimit;
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << result << "limit:" << limit;
        callback(result >= limit);
    });
    propfindJob->start();
}

void DiscoveryPhase::checkSelectiveSyncNewFolder(
    const QString &path, RemotePermissions remotePerm, const std::function<void(bool)> &callback)
{
    const bool vfsOff = !_settings.options._vfs || _settings.options._vfs->mode() == Vfs::Off;
    if (_settings.options._confirmExternalStorage && vfsOff && remotePerm.hasPermission(RemotePermissions::Mounted)) {
        // External storage is held back until the user accepts exactly this folder.
        if (_settings.selectiveSyncWhiteList.contains(path + QLatin1Char('/'))) {
            callback(false);
            return;
        }
        Q_EMIT newBigFolder(path, true);
        callback(true);
        return;
    }

    if (SyncJournalDb::findPathInSelectiveSyncList(_settings.selectiveSyncWhiteList, path)) {
        callback(false);
        return;
    }

    checkFolderSizeLimit(path, [this, path, callback](bool bigFolder) {
        if (bigFolder) {
            Q_EMIT newBigFolder(path, false);
            callback(true);
            return;
        }
        // Later questions about this folder and its children are answered without a request.
        const QString entry = Utility::trailingSlashPath(path);
        const auto position = std::upper_bound(_settings.selectiveSyncWhiteList.begin(), _settings.selectiveSyncWhiteList.end(), entry);
        _settings.selectiveSyncWhiteList.insert(position, entry);
        callback(false);
    });
}

void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    if (!notifyExistingFolderOverLimit() || SyncJournalDb::findPathInSelectiveSyncList(_settings.selectiveSyncWhiteList, path)
        || SyncJournalDb::findPathInSelectiveSyncList(_settings.selectiveSyncBlackList, path)) {
        return;
    }
    checkFolderSizeLimit(path, [this, path](bool bigFolder) {
        if (bigFolder) {
            Q_EMIT existingFolderNowBig(path);
        }
    });
}

std::pair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &originalPath)
{
    const auto takenBack = _moves.takeBackRemoval(originalPath);
    if (takenBack.unexpected) {
        _outcome.setAnotherSyncNeeded();
    }
    for (const auto &folder : takenBack.droppedHeldBackFolders) {
        delete _heldBackJobs.take(folder);
    }
    return { takenBack.found, takenBack.etag };
}

void DiscoveryPhase::queueDeletedDirectoryJob(const QString &path, ProcessDirectoryJob *job)
{
    // Held back beyond the life of the job that found it.
    job->setParent(this);
    _heldBackJobs.insert(path, job);
    _moves.holdBackRemovedFolder(path, job->dirItem());
}

bool DiscoveryPhase::shouldDiscoverLocally(const QString &path) const
{
    return !_settings.localDiscoveryPredicate || _settings.localDiscoveryPredicate(path);
}

bool DiscoveryPhase::localNamesFoldCase() const
{
    return _settings.options._localFoldsCase.value_or(Utility::fsCasePreserving());
}

bool DiscoveryPhase::usesSuffixPlaceholders() const
{
    return _settings.options._vfs && _settings.options._vfs->mode() == Vfs::WithSuffix;
}

bool DiscoveryPhase::hasPlaceholderSuffix(const QString &name) const
{
    if (!usesSuffixPlaceholders()) {
        return false;
    }
    const QString suffix = _settings.options._vfs->fileSuffix();
    return !suffix.isEmpty() && name.endsWith(suffix, Qt::CaseSensitive);
}

void DiscoveryPhase::chopPlaceholderSuffix(QString &name) const
{
    if (!usesSuffixPlaceholders()) {
        return;
    }
    if (hasPlaceholderSuffix(name)) {
        name.chop(_settings.options._vfs->fileSuffix().size());
    } else {
        qCDebug(lcDiscovery) << "has no suffix" << name;
    }
}

void DiscoveryPhase::appendPlaceholderSuffix(QString &path) const
{
    if (_settings.options._vfs) {
        path += _settings.options._vfs->fileSuffix();
    }
}

bool DiscoveryPhase::matchesInvalidFilenamePattern(const QString &path) const
{
    const QString source = _settings.invalidFilenamePattern.pattern();
    if (source.isEmpty()) {
        return false;
    }
    if (source != _boundedPatternSource
        || _boundedPattern.patternOptions() != _settings.invalidFilenamePattern.patternOptions()) {
        _boundedPatternSource = source;
        // Wrapped in a group so that the server's text cannot put start-of-pattern settings of its own first.
        _boundedPattern = QRegularExpression(QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_DEPTH=%2)(?:%3)")
                                                 .arg(invalidPatternMatchLimit)
                                                 .arg(invalidPatternDepthLimit)
                                                 .arg(source),
            _settings.invalidFilenamePattern.patternOptions());
        if (!_boundedPattern.isValid()) {
            qCWarning(lcDiscovery) << "The server's invalid file name pattern cannot be used:" << source
                                   << _boundedPattern.errorString();
        }
    }
    if (!_boundedPattern.isValid()) {
        return false;
    }
    return _boundedPattern.match(path).hasMatch();
}

} // namespace Quarn
