/*
 * Locks or unlocks one file on the server and brings the journal's record of it in line with the
 * answer. start picks the remote path, headers and verb; finished sorts the outcomes and, for
 * success and for the two lock-related HTTP errors, lets handleReply decode the XML into members.
 * Those members are then copied into the journal record, which finished also uses to name the
 * lock's owner. Each reply ends in either finishedWithoutError or finishedWithError.
 */
#include "lockfilejobs.h"

#include "account.h"
#include "capabilities.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace Quarn {

Q_LOGGING_CATEGORY(lcLockFileJob, "brelmont.sync.networkjob.lockfile", QtInfoMsg)

LockFileJob::LockFileJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
    SyncFileItemEnums::LockStatus requestedLockState, SyncFileItemEnums::LockOwnerType lockOwnerType, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLockState(requestedLockState)
    , _requestedLockOwnerType(lockOwnerType)
    , _remoteSyncPathWithTrailingSlash(remoteSyncPathWithTrailingSlash)
    , _localSyncPath(localSyncPath)
    , _existingEtag(etag)
{
    // Relative paths are appended directly: without the slash, /home/sync and a.txt would give
    // /home/synca.txt.
    if (!_localSyncPath.endsWith(QLatin1Char('/'))) {
        _localSyncPath.append(QLatin1Char('/'));
    }
}

// Cuts the remote root off by length alone, so path() must begin with it: with root /Docs/ (6
// characters), /Docs/a/b.txt becomes a/b.txt. The result serves as journal key and as local path
// below the sync folder.
QString LockFileJob::relativePath() const
{
    return path().mid(_remoteSyncPathWithTrailingSlash.size());
}

void LockFileJob::start()
{
    auto lockPath = path();
    SyncJournalFileRecord record;
    // An encrypted file is known to the server by its mangled name, so the request must use that.
    // path() keeps the readable name, under which the journal is searched here and again in
    // handleReply. A file without a valid record is requested by its plain path.
    if (_journal->getFileRecord(relativePath(), &record) && record.isValid()
        && record._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) {
        lockPath = _remoteSyncPathWithTrailingSlash + record.e2eMangledName();
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << lockPath;
    }

    qCInfo(lcLockFileJob) << "start with path:" << lockPath << "lock state:" << _requestedLockState
                          << "lock owner type:" << _requestedLockOwnerType;

    QNetworkRequest request;
    request.setRawHeader(QByteArrayLiteral("X-User-Lock"), QByteArrayLiteral("1"));
    // The type is sent only to servers that announce support for it; for an app lock the header is
    // left out even then.
    if (_account->capabilities().filesLockTypeAvailable()) {
        switch (_requestedLockOwnerType) {
        case SyncFileItemEnums::LockOwnerType::UserLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("0"));
            break;
        case SyncFileItemEnums::LockOwnerType::TokenLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("2"));
            break;
        case SyncFileItemEnums::LockOwnerType::AppLock:
            break;
        }
    }

    QByteArray verb;
    if (_requestedLockState == SyncFileItemEnums::LockStatus::UnlockedItem) {
        verb = QByteArrayLiteral("UNLOCK");
    } else {
        // Makes the lock conditional on the version known here: a server whose file has another
        // ETag answers with a failed precondition. The header needs the ETag in quotes, so abc is
        // sent as "abc". An unlock carries no such condition.
        request.setRawHeader(QByteArrayLiteral("If-Match"), QByteArray('"' + _existingEtag.toLatin1() + '"'));
        verb = QByteArrayLiteral("LOCK");
    }
    sendRequest(verb, makeDavUrl(lockPath), request);
    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "success" << path() << _requestedLockState << _requestedLockOwnerType;
        handleReply();
        Q_EMIT finishedWithoutError();
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString() << _requestedLockState
                          << _requestedLockOwnerType;
    const int httpErrorCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The file is already locked. The reply's lock details are stored in the journal as after a
    // success, and the holder is reported by display name for a user lock, by editor name
    // otherwise.
    if (httpErrorCode == LOCKED_HTTP_ERROR_CODE) {
        const auto record = handleReply();
        if (static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType)
            == SyncFileItemEnums::LockOwnerType::UserLock) {
            Q_EMIT finishedWithError(httpErrorCode, {}, record._lockstate._lockOwnerDisplayName);
        } else {
            Q_EMIT finishedWithError(httpErrorCode, {}, record._lockstate._lockOwnerEditor);
        }
    } else if (httpErrorCode == PRECONDITION_FAILED_ERROR_CODE) {
        const auto record = handleReply();
        // An unlock that was refused although the record shows no lock has reached its goal, so it
        // counts as success. A refused lock request remains an error.
        if (_requestedLockState == SyncFileItemEnums::LockStatus::UnlockedItem && !record._lockstate._locked) {
            Q_EMIT finishedWithoutError();
        } else {
            Q_EMIT finishedWithError(httpErrorCode, reply()->errorString(), {});
        }
    } else {
        Q_EMIT finishedWithError(httpErrorCode, reply()->errorString(), {});
    }
    return true;
}

// Copies the decoded members into the given record without saving it; handleReply does that.
void LockFileJob::setFileRecordLocked(SyncJournalFileRecord &record) const
{
    record._lockstate._locked = (_lockStatus == SyncFileItemEnums::LockStatus::LockedItem);
    record._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    record._lockstate._lockOwnerDisplayName = _userDisplayName;
    record._lockstate._lockOwnerId = _userId;
    record._lockstate._lockOwnerEditor = _editorName;
    record._lockstate._lockTime = _lockTime;
    record._lockstate._lockTimeout = _lockTimeout;
    record._lockstate._lockToken = _lockToken;
    // A reply without an ETag must not wipe the one the journal already has.
    if (!_etag.isEmpty()) {
        record._etag = _etag;
    }
}

// Run before each decoding, so a reply that has no lock element reads as unlocked, and a lock time
// that is missing or not a number stays 0, which handleReply rejects for a locked file.
void LockFileJob::resetState()
{
    _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    _userDisplayName.clear();
    _editorName.clear();
    _userId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
    _lockToken.clear();
}

// Decodes the reply, updates the journal and returns the updated record. The record comes back
// without the new lock state when the reply is incomplete or the journal has no valid record for
// the file; nothing is written in those cases.
SyncJournalFileRecord LockFileJob::handleReply()
{
    const auto xml = reply()->readAll();
    QXmlStreamReader reader(xml);

    resetState();

    // atEnd also turns true on a parse error, so malformed XML ends the loop and what was decoded
    // up to there is judged below.
    while (!reader.atEnd()) {
        const auto type = reader.readNext();
        if (type == QXmlStreamReader::StartElement) {
            decodeStartElement(reader.name().toString(), reader);
        }
    }

    const bool isLocked = _lockStatus == SyncFileItemEnums::LockStatus::LockedItem;
    // An unlocked state needs no details. A locked one needs an owner id and a positive time, plus
    // the display name for a user lock or the editor name for an app lock; an app lock without an
    // editor, for example, is not stored.
    const bool complete = !isLocked
        || ((_lockOwnerType != SyncFileItemEnums::LockOwnerType::UserLock || !_userDisplayName.isEmpty())
            && (_lockOwnerType != SyncFileItemEnums::LockOwnerType::AppLock || !_editorName.isEmpty())
            && !_userId.isEmpty() && _lockTime > 0);
    if (!complete) {
        return {};
    }

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(relativePath(), &record) || !record.isValid()) {
        return record;
    }
    setFileRecordLocked(record);
    // The local file is write-protected when someone else holds the lock, or when an app holds it,
    // even under this user's own id. A user or token lock of one's own leaves the file writable.
    if (isLocked && (_lockOwnerType == SyncFileItemEnums::LockOwnerType::AppLock || _userId != _account->davUser())) {
        FileSystem::setFileReadOnly(_localSyncPath + relativePath(), true);
    }
    // A failed write is only logged; the caller still gets the record with the new lock state.
    const auto result = _journal->setFileRecord(record);
    if (!result) {
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record._path
                                 << result.error();
    }
    _journal->commit(QStringLiteral("lock file job"));
    return record;
}

// Takes over one property if its name is known and ignores other elements. The name comes without
// its namespace prefix. readElementText moves the reader on to the closing tag, so it may be
// called only once per element, which is why the text is held in a variable where it is needed
// twice.
void LockFileJob::decodeStartElement(const QString &name, QXmlStreamReader &reader)
{
    if (name == QLatin1String("lock")) {
        const auto valueText = reader.readElementText();
        bool ok = false;
        const auto value = valueText.toInt(&ok);
        // Empty or non-numeric text leaves the status at unlocked, as set by resetState.
        if (!valueText.isEmpty() && ok) {
            _lockStatus = static_cast<SyncFileItemEnums::LockStatus>(value);
        }
    } else if (name == QLatin1String("lock-owner-type")) {
        bool ok = false;
        const auto value = reader.readElementText().toInt(&ok);
        // An owner type that is not a number is taken as a user lock, which then requires a
        // display name to count as complete.
        _lockOwnerType
            = ok ? static_cast<SyncFileItemEnums::LockOwnerType>(value) : SyncFileItemEnums::LockOwnerType::UserLock;
    } else if (name == QLatin1String("lock-owner-displayname")) {
        _userDisplayName = reader.readElementText();
    } else if (name == QLatin1String("lock-owner")) {
        _userId = reader.readElementText();
    } else if (name == QLatin1String("lock-time")) {
        bool ok = false;
        const auto value = reader.readElementText().toLongLong(&ok);
        if (ok) {
            _lockTime = value;
        }
    } else if (name == QLatin1String("lock-timeout")) {
        bool ok = false;
        const auto value = reader.readElementText().toLongLong(&ok);
        if (ok) {
            _lockTimeout = value;
        }
    } else if (name == QLatin1String("lock-owner-editor")) {
        _editorName = reader.readElementText();
    } else if (name == QLatin1String("getetag")) {
        // the journal keeps ETags in the listing's form, without quotes
        _etag = Utility::normalizeEtag(reader.readElementText().toUtf8());
    } else if (name == QLatin1String("lock-token")) {
        _lockToken = reader.readElementText();
    }
}

} // namespace Quarn
