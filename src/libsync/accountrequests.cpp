// Requests the account makes on behalf of others: its copy of the app password in the keychain and the
// app token's revocation, file lock requests, and the folder listing that feeds new placeholders.

#include "account.h"

#include "abstractcredentials.h"
#include "lockfilejobs.h"
#include "lscoljob.h"
#include "simpleapijob.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <qt6keychain/keychain.h>

namespace Quarn {

// Runs keychain jobs and server requests that return at once and report later through account
// signals or, for a folder listing, through a promise. The app password is read, written and
// deleted under keys built by one method; reading may go on from this configuration's entry to an
// older shared one, and two flags keep writes from overlapping or repeating. Lock requests are
// tracked per path and wanted status until their job ends, while the lock queries answer from the
// sync journal alone. A folder listing turns each accepted direct child into a promise result and
// settles the promise when the job ends or fails.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

// ---- app password --------------------------------------------------------------------------------------------

namespace {
// Appended to the user name, so the app password gets an entry apart from one keyed by the plain
// name.
const char appPasswordC[] = "_app-password";
} // namespace

// The user part of the key is the name from the credentials, or the user id if that is empty, plus
// the suffix: "anna" becomes "anna_app-password". With neither name known the suffix is left off,
// because the suffix alone would look like a valid user and give a key shared by every nameless
// account.
QString Account::appPasswordKey(KeychainLayout layout) const
{
    // One user name for writing, reading and deleting, so all three meet the same entry.
    auto user = userFromCredentials();
    // The order matters: where login name and user id differ, swapping them would look under
    // another key and no longer find entries already stored.
    if (user.isEmpty()) {
        user = davUser();
    }
    if (user.isEmpty()) {
        // Refused (and logged) like any key without a user.
        return AbstractCredentials::keychainKey(url().toString(), user, keychainId(layout));
    }
    return AbstractCredentials::keychainKey(url().toString(), user + QLatin1String(appPasswordC), keychainId(layout));
}

void Account::retrieveAppPassword()
{
    // Starts with this configuration's own entry; readAppPassword moves on to the older layout by
    // itself if that entry is missing.
    readAppPassword(KeychainLayout::Configuration);
}

// Every path ends in one appPasswordRetrieved, with an empty string when there is no password or
// the keychain failed. When the first read hands over to the older layout, the signal comes from
// that second read instead.
void Account::readAppPassword(KeychainLayout layout)
{
    const auto key = appPasswordKey(layout);
    if (key.isEmpty()) {
        // Nothing can be stored without a user, so there is nothing to find.
        Q_EMIT appPasswordRetrieved(QString());
        return;
    }
    const auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // Without a usable keychain the job fails instead of falling back to plain text settings.
    job->setInsecureFallback(false);
    job->setKey(key);
    // The captured shared pointer keeps the account alive until the job is gone, so the callback
    // can still use its members.
    connect(job, &QKeychain::Job::finished, job, [account = sharedFromThis(), layout](QKeychain::Job *incoming) {
        const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
        QString appPassword;
        if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
            appPassword = QString::fromUtf8(readJob->binaryData());
            qCDebug(lcAccount) << "Found appPassword";
        }
        if (!account) {
            return;
        }
        // Only a missing entry leads on to the older layout; an error such as a locked keychain
        // does not, since this configuration's entry may well exist. The second read runs with
        // another layout, so this branch cannot be taken twice in a row.
        if (readJob->error() == QKeychain::EntryNotFound && layout == KeychainLayout::Configuration
            && account->mayReadOldKeychainEntries(KeychainSecret::AppPassword)) {
            // Written by an older version under the name every configuration with this account shared.
            account->readAppPassword(KeychainLayout::AccountId);
            return;
        }
        if (layout != KeychainLayout::Configuration && !appPassword.isEmpty()) {
            // This configuration's copy from now on. The shared entry stays: it may be another configuration's.
            qCInfo(lcAccount) << "Moving the appPassword of" << account->id() << "to an entry of this configuration";
            // The write runs on its own; the password found is announced below without waiting for
            // it to be stored.
            account->writeAppPassword(appPassword);
        }
        // The older entries count as read only after a definite answer, found or not found. After
        // any other error they stay unmarked, so the shared entry is not given up because the
        // keychain was briefly unavailable.
        if (readJob->error() == QKeychain::NoError || readJob->error() == QKeychain::EntryNotFound) {
            account->setOldKeychainEntriesRead(KeychainSecret::AppPassword);
        }
        Q_EMIT account->appPasswordRetrieved(appPassword);
    });
    job->start();
}

// Skips the write if one is under way or has finished since the last deletion. deleteAppPassword
// clears the finished flag, after which the next call writes again.
void Account::writeAppPasswordOnce(const QString &appPassword)
{
    if (_wroteAppPassword || _writingAppPassword) {
        return;
    }
    writeAppPassword(appPassword);
}

// Writes regardless of the two flags; callers wanting at most one write go through
// writeAppPasswordOnce. With an empty id, password or key it returns before starting a job, so
// neither flag changes and appPasswordWriteFinished is not emitted.
void Account::writeAppPassword(const QString &appPassword)
{
    if (id().isEmpty() || appPassword.isEmpty()) {
        return;
    }
    const auto key = appPasswordKey();
    if (key.isEmpty()) {
        return;
    }

    // Set before the job starts, so a writeAppPasswordOnce call arriving before the keychain
    // answers is dropped.
    _writingAppPassword = true;
    const auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    // The same encoding as the read: a password outside Latin-1 comes back unchanged.
    job->setBinaryData(appPassword.toUtf8());
    connect(job, &QKeychain::Job::finished, job, [account = sharedFromThis()](QKeychain::Job *incoming) {
        if (incoming->error() != QKeychain::NoError) {
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
        } else {
            qCInfo(lcAccount) << "appPassword stored in keychain";
        }
        // A failed write is not repeated by later calls.
        if (account) {
            account->_wroteAppPassword = true;
            account->_writingAppPassword = false;
            // Emitted after a failure too: it says that the attempt is over, not that the password
            // is stored. Both flags are already settled when receivers run.
            Q_EMIT account->appPasswordWriteFinished();
        }
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const auto key = appPasswordKey();
    // An empty key means no user name is known, and under the same condition writeAppPassword
    // stores nothing.
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    const auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, job, [account = sharedFromThis()](QKeychain::Job *incoming) {
        if (incoming->error() == QKeychain::NoError) {
            qCInfo(lcAccount) << "appPassword deleted from keychain";
        } else if (incoming->error() == QKeychain::EntryNotFound) {
            qCInfo(lcAccount) << "no appPassword entry found";
        } else {
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
        }
        if (account) {
            // Cleared whatever the outcome, even when the entry was missing or could not be
            // deleted, so that a new login can store its password.
            account->_wroteAppPassword = false;
        }
    });
    job->start();
}

void Account::deleteAppToken()
{
    const auto job = new SimpleApiJob(sharedFromThis(), QStringLiteral("/ocs/v2.php/core/apppassword"));
    job->setVerb(SimpleApiJob::Verb::Delete);
    connect(job, &SimpleApiJob::resultReceived, this, [this](int statusCode) {
        // The v2 endpoint reports success as 200, unlike the v1 user request in
        // slotCredentialsFetched, which expects 100.
        if (statusCode == 200) {
            qCInfo(lcAccount) << "AppToken for user: " << davDisplayName() << " has been removed.";
        } else {
            qCWarning(lcAccount) << "AppToken remove failed for user: " << davDisplayName()
                                 << " with code: " << statusCode;
        }
    });
    job->start();
}

// ---- file locks ----------------------------------------------------------------------------------------------

void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
    const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
    const SyncFileItemEnums::LockStatus lockStatus, const SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    // Creates an empty list for a path not seen before. The early return below needs a non-empty
    // list, so it never leaves an empty one behind.
    auto &lockStatusJobInProgress = _lockStatusChangeInprogress[serverRelativePath];
    // Only the same change on the same path is a duplicate: while a lock of "/a.txt" runs, a
    // second lock is dropped without any signal, but an unlock still starts its own job.
    if (lockStatusJobInProgress.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus
                             << " for: " << serverRelativePath;
        return;
    }
    lockStatusJobInProgress.push_back(lockStatus);

    const auto job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash,
        localSyncPath, etag, lockStatus, lockOwnerType);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus]() {
        // Removed before the signal, so a receiver that asks for the same change again is not
        // turned away as a duplicate.
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        Q_EMIT lockFileSuccess();
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [this, serverRelativePath, lockStatus](
            const int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            // Drops the leading slash for display: "/Docs/a.txt" is shown as "Docs/a.txt".
            const auto fileName = serverRelativePath.mid(1);
            QString message;
            // Tested first, because this code means that someone else holds the lock, and naming
            // the owner tells the user more than the general lock or unlock message.
            if (httpErrorCode == LockFileJob::LOCKED_HTTP_ERROR_CODE) {
                message = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
            } else if (lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
                message = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
            } else {
                message = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
            }
            Q_EMIT lockFileError(message);
        });
    job->start();
}

void Account::removeLockStatusChangeInprogress(
    const QString &serverRelativePath, const SyncFileItemEnums::LockStatus lockStatus)
{
    // Looked up with find, since the index operator would insert an empty list for an unknown
    // path.
    const auto it = _lockStatusChangeInprogress.find(serverRelativePath);
    if (it == _lockStatusChangeInprogress.end()) {
        return;
    }
    it->removeAll(lockStatus);
    // Dropping the emptied list keeps the map down to paths with a job under way.
    if (it->isEmpty()) {
        _lockStatusChangeInprogress.erase(it);
    }
}

// Answers from the journal without asking the server, so it is as current as the last recorded
// state. A failed lookup counts as unlocked.
SyncFileItemEnums::LockStatus Account::fileLockStatus(
    SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (journal->getFileRecord(folderRelativePath, &record) && record._lockstate._locked) {
        return SyncFileItemEnums::LockStatus::LockedItem;
    }
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

// Decides by the recorded lock owner: an app lock never qualifies, a user lock only if its owner
// is this account's user id, a token lock only if its token is known. It does not look at whether
// the file is locked at all; fileLockStatus answers that.
bool Account::fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(folderRelativePath, &record)) {
        return false;
    }

    const auto ownerType = static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    if (ownerType == SyncFileItemEnums::LockOwnerType::AppLock) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    }
    if (ownerType == SyncFileItemEnums::LockOwnerType::UserLock && record._lockstate._lockOwnerId != davUser()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from"
                             << record._lockstate._lockOwnerId;
        return false;
    }
    if (ownerType == SyncFileItemEnums::LockOwnerType::TokenLock && record._lockstate._lockToken.isEmpty()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    return true;
}

// ---- listing for placeholders --------------------------------------------------------------------------------

RemoteListingError::RemoteListingError(int httpCode, const QString &message)
    : _httpCode(httpCode)
    , _message(message)
{
}

// Throws with the concrete type, so code waiting on the future can catch RemoteListingError and
// read its HTTP code; the base class would throw a plain QException without it.
void RemoteListingError::raise() const
{
    throw *this;
}

// The copy keeps the concrete type and belongs to the caller.
RemoteListingError *RemoteListingError::clone() const
{
    return new RemoteListingError(*this);
}

// With root "/Photos/", the folder "Photos/2024/" gives "2024" and "/Photos" gives an empty
// string, meaning the root itself. An empty root, or a folder outside the root, gives the folder
// back with only its outer slashes removed.
QString Account::remoteListingRelativePath(const QString &remoteSyncRootPath, const QString &subPath)
{
    // Both sides without leading and trailing slashes, so "Photos" and "Photos/" name the same folder.
    const auto strip = [](const QString &path) {
        auto result = path;
        while (result.startsWith(QLatin1Char('/'))) {
            result.remove(0, 1);
        }
        while (result.endsWith(QLatin1Char('/'))) {
            result.chop(1);
        }
        return result;
    };
    const auto root = strip(remoteSyncRootPath);
    const auto folder = strip(subPath);
    if (root.isEmpty()) {
        return folder;
    }
    if (folder == root) {
        return {};
    }
    // The added slash keeps a sibling such as "Photos2" from passing as part of "Photos".
    if (folder.startsWith(root + QLatin1Char('/'))) {
        return folder.mid(root.size() + 1);
    }
    return folder;
}

// Returns once the job has started; results arrive through the promise as entries are parsed. The
// callbacks hold promise and journalForFolder as plain pointers, so both must outlive the listing.
void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;

    if (!_credentials || !_credentials->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        // Not an empty folder: the caller learns that nothing could be listed.
        promise->setException(RemoteListingError(0, tr("The account is not logged in.")));
        promise->finish();
        return;
    }

    const auto listJob = new LsColJob(sharedFromThis(), subPath);
    listJob->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, sharedFromThis()));

    // Serves both failure signals. The first report settles the promise; a later one, or one after
    // the caller cancelled, is only logged.
    const auto failed = [promise, subPath](QNetworkReply *reply) {
        QString message;
        int httpCode = 0;
        if (reply) {
            message = reply->errorString();
            // Without an HTTP answer, as when the connection failed, the attribute is empty and
            // the code becomes 0, the same value used for missing credentials.
            httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            qCWarning(lcAccount) << "ls col job" << subPath << "error" << message;
        } else {
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        }
        const auto future = promise->future();
        if (future.isFinished() || future.isCanceled()) {
            return;
        }
        promise->setException(RemoteListingError(httpCode, message));
        promise->finish();
    };
    connect(listJob, &LsColJob::networkError, this, failed);
    connect(listJob, &LsColJob::finishedWithError, this, failed);
    connect(listJob, &LsColJob::finishedWithoutError, this, [promise, subPath]() {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        promise->finish();
    });

    const auto relativePath = remoteListingRelativePath(remoteSyncRootPath, subPath);
    // A child that becomes no placeholder although a sync run gives it a row: the caller learns of it, so that a
    // run lists the folder and tells of it as it tells of it in any folder.
    const auto leaveOut = [promise, relativePath, listJob](const QString &name, const char *reason) {
        const auto future = promise->future();
        if (future.isFinished() || future.isCanceled()) {
            return;
        }
        // as listed below the folder; an odd name may hold a "/"
        const auto *reply = listJob->reply();
        const auto folderName
            = reply ? LsColXMLParser::entryName(reply->request().url().path(QUrl::FullyDecoded)) : QString();
        // Cutting off the folder's name keeps a slash within the entry: below "x/Photos",
        // "x/Photos/a/b" gives "a/b", where cutting at the last slash would give "b".
        const auto fileName = name.startsWith(folderName + QLatin1Char('/'))
            ? name.mid(folderName.size() + 1)
            : name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        qCWarning(lcAccount) << "ls col job" << relativePath << "leaves out" << fileName << ":" << reason;
        PlaceholderCreateInfo info;
        info.name = fileName;
        info.relativePath = relativePath.isEmpty() ? fileName : relativePath + QLatin1Char('/') + fileName;
        // Such a result carries only its name and path besides this mark, so the receiver has to
        // check the mark before treating it as a placeholder to create.
        info.transferResult = PlaceholderCreateInfo::LeftOut;
        promise->addResult(std::move(info));
    };
    connect(listJob, &LsColJob::directoryListingInvalidName, this,
        [leaveOut](const QString &name, const QMap<QString, QString> &) {
            leaveOut(name, "its name is not UTF-8 or holds a line break");
        });
    connect(listJob, &LsColJob::directoryListingOddName, this,
        [leaveOut](const QString &name, const QMap<QString, QString> &) { leaveOut(name, "it names no one entry"); });
    connect(listJob, &LsColJob::directoryListingIterated, this,
        [promise, relativePath, journalForFolder, listJob, leaveOut, this](
            const QString &name, const QMap<QString, QString> &properties) {
            // The listed folder's own entry, normally the first, becomes no placeholder; it is told by its
            // name, so that neither it nor anything deeper is ever taken for a child.
            const auto *reply = listJob->reply();
            const auto folderName
                = reply ? LsColXMLParser::entryName(reply->request().url().path(QUrl::FullyDecoded)) : QString();
            if (reply && name == folderName) {
                qCDebug(lcAccount) << "skip first item";
                listJob->setProperty("ignoredFirst", true);
                return;
            }
            const auto slash = name.lastIndexOf(QLatin1Char('/'));
            // The last slash must sit right after the folder's name. For "x/Photos", 8 characters
            // long, "x/Photos/a.jpg" has it at 8 and passes; "x/Photos/sub/a.jpg" has it at 12 and
            // is skipped, as is "x/Photos/", which has no name after the slash.
            if (!reply || slash != folderName.size() || !name.startsWith(folderName) || slash + 1 == name.size()) {
                qCWarning(lcAccount) << "skip entry outside the listed folder" << name;
                return;
            }
            qCInfo(lcAccount) << "ls col job" << relativePath << "new file" << name;

            const auto fileName = name.mid(slash + 1);
            const auto entryPath = relativePath.isEmpty() ? fileName : relativePath + QLatin1Char('/') + fileName;

            SyncJournalFileRecord record;
            // An entry the journal already knows is left to its existing row and not reported
            // through leaveOut. A failed lookup does not skip the entry: it is treated as new.
            if (journalForFolder->getFileRecord(entryPath, &record) && record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << entryPath;
                return;
            }

            RemoteInfo remoteInfo;
            remoteInfo.name = fileName;
            remoteInfo.size = -1;
            LsColJob::propertyMapToRemoteInfo(properties,
                serverHasMountRootProperty() ? RemotePermissions::ByMountRootProperty
                                             : RemotePermissions::WithoutMountRootProperty,
                remoteInfo);
            // Replaces the -1 start value, and any size reported for the folder, so directories
            // always go out with size 0.
            if (remoteInfo.isDirectory) {
                remoteInfo.size = 0;
            }
            if (const auto field = LsColJob::fieldOverBound(remoteInfo); !field.isEmpty()) {
                // nothing of it is kept: its fields would go to the placeholder and the journal
                leaveOut(name, "one of its properties is longer than a server sends");
                return;
            }

            // Null permissions mean none were given, and the entry passes. Only permissions that
            // are present and lack the read right exclude it, with a log line but no left-out
            // result.
            if (!remoteInfo.remotePerm.isNull() && !remoteInfo.remotePerm.hasPermission(RemotePermissions::Readable)) {
                qCWarning(lcAccount) << "skip non-readable item" << entryPath;
                return;
            }

            // Asked again for each entry, as the caller may cancel while the listing is still
            // being parsed; the remaining entries are then dropped.
            const auto future = promise->future();
            if (future.isFinished() || future.isCanceled()) {
                return;
            }
            PlaceholderCreateInfo info;
            info.name = fileName;
            info.wideName = fileName.toStdWString();
            info.relativePath = entryPath;
            info.remoteInfo = remoteInfo;
            promise->addResult(std::move(info));
        });
    listJob->setProperty("ignoredFirst", false);

    // The promise is started before the job, and all signals are connected by now, so the first
    // entry meets a running future.
    promise->start();
    listJob->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace Quarn
