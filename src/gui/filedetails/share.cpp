/*
 * Turns calls on a share into server requests and folds the accepted replies back into its
 * members. Both subclasses build on the job factory of the base, which routes refusals to
 * serverError; the password of a share and the note of a user or group share skip it and report
 * refusals through signals of their own. A confirmed deletion also makes the sync folders that
 * hold the path look at it again.
 */
#include "share.h"

#include "foldercommands.h"
#include "ocssharejob.h"
#include "syncfolders.h"
#include "syncjournaldb.h"

#include <QJsonObject>

namespace Quarn {


QDate expirationOf(const QJsonValue &value)
{
    // Anything but text, such as null or a missing key, yields the invalid date that stands for no
    // expiry. Text in another format ends up invalid too.
    if (!value.isString()) {
        return {};
    }
    return QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
}

QDate expirationFromReply(const QJsonDocument &reply, const QDate &fallback)
{
    const auto value = reply.object()
                           .value(QLatin1String("ocs"))
                           .toObject()
                           .value(QLatin1String("data"))
                           .toObject()
                           .value(QLatin1String("expiration"));
    // Only a missing or non-text value takes the fallback; text that does not parse gives an
    // invalid date instead.
    return value.isString() ? expirationOf(value) : fallback;
}

void refreshFolderForSharePath(
    const SyncFolders &folders, FolderCommands &commands, const AccountPtr &account, const QString &sharePath)
{
    for (const auto &folder : folders.foldersHoldingServerPath(account, sharePath)) {
        const auto prefix = folder.remotePathTrailingSlash();
        auto path = sharePath;
        // The cut below counts characters, so path and prefix must both start with the slash. With
        // the prefix "/Photos/", "Photos/a.jpg" becomes "/Photos/a.jpg" and is cut to "a.jpg".
        if (!path.startsWith(QLatin1Char('/')) && prefix.startsWith(QLatin1Char('/'))) {
            path.prepend(QLatin1Char('/'));
        }
        // A share of the folder's root itself has the path "/Photos", 7 characters against the
        // prefix's 8, and gets an empty relative path.
        const auto relative = path.size() < prefix.size() ? QString() : path.mid(prefix.size());
        // The path is marked before the run is scheduled, so that run can find the mark; a folder
        // without a journal is only scheduled.
        if (folder.journal) {
            folder.journal->schedulePathForRemoteDiscovery(relative);
        }
        commands.scheduleFolderSoon(folder.alias);
    }
}

Share::Share(const AccountPtr &account, SyncFolders *folders, FolderCommands *commands, const QString &id,
    const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path,
    ShareType shareType, bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith)
    : _account(account)
    , _folders(folders)
    , _commands(commands)
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(shareWith)
{
}

bool Share::isUserGroupShareType(ShareType type)
{
    switch (type) {
    case TypeUser:
    case TypeGroup:
    case TypeEmail:
    case TypeRemote:
    case TypeRoom:
        return true;
    default:
        return false;
    }
}

OcsShareJob *Share::newJob()
{
    // The share is the receiver of the connections, so a reply that arrives after its destruction
    // reaches no slot.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    return job;
}

void Share::deleteShare()
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    job->deleteShare(_id);
}

void Share::setPermissions(Permissions permissions)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    job->setPermissions(_id, permissions);
}

void Share::setPassword(const QString &password)
{
    // newJob would also send a refusal to serverError; built by hand, the job reports it through
    // passwordSetError alone.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    // The password itself is not kept, only whether the accepted one was non-empty; an empty
    // password thus counts as none.
    _isPasswordSet = !value.toString().isEmpty();
    Q_EMIT passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    Q_EMIT passwordSetError(statusCode, message);
}

void Share::slotDeleted()
{
    // The guarded pointer is null once the folders are destroyed, and the refresh is then skipped.
    // Whoever passes folders must pass commands too, since both are dereferenced here.
    if (_folders) {
        refreshFolderForSharePath(*_folders, *_commands, _account, _path);
    }
    Q_EMIT shareDeleted();
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    // The flags travel as one integer: 19 is read (1), update (2) and share (16).
    _permissions = Permissions(value.toInt());
    Q_EMIT permissionsSet();
}

LinkShare::LinkShare(const AccountPtr &account, SyncFolders *folders, FolderCommands *commands, const QString &id,
    const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path,
    const QString &token, Permissions permissions, bool isPasswordSet, const QUrl &link, const QDate &expireDate,
    const QString &note, const QString &label, bool hideDownload)
    : Share(account, folders, commands, id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet,
        permissions)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _link(link)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    auto url = _link;
    // Reading the path fully decoded and writing it in decoded mode belong together: a literal
    // percent sign is encoded again, not taken for an escape. The path "/s/abc" becomes
    // "/s/abc/download", and a query stays in place.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

void LinkShare::setNote(const QString &note)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNoteSet);
    job->setNote(_id, note);
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotExpireDateSet);
    job->setExpireDate(_id, expireDate);
}

void LinkShare::setLabel(const QString &label)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotLabelSet);
    job->setLabel(_id, label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotHideDownloadSet);
    job->setHideDownload(_id, hideDownload);
}

void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    Q_EMIT noteSet();
}

void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    // The date in the reply wins: if the 20th was sent and the reply says the 15th, the 15th is
    // kept. After clearing, a reply without expiration falls back to the invalid date that was
    // sent.
    _expireDate = expirationFromReply(reply, value.toDate());
    Q_EMIT expireDateSet();
}

void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    const auto label = value.toString();
    // Accepting the label already held emits nothing, so labelSet does not answer each setLabel
    // call.
    if (_label != label) {
        _label = label;
        Q_EMIT labelSet();
    }
}

void LinkShare::slotHideDownloadSet(const QJsonDocument &, const QVariant &hideDownload)
{
    _hideDownload = hideDownload.toBool();
    Q_EMIT hideDownloadSet();
}

UserGroupShare::UserGroupShare(const AccountPtr &account, SyncFolders *folders, FolderCommands *commands,
    const QString &id, const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName,
    const QString &path, ShareType shareType, bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith,
    const QDate &expireDate, const QString &note)
    : Share(account, folders, commands, id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet,
        permissions, shareWith)
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, [this] { Q_EMIT noteSetError(); });
    job->setNote(_id, note);
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // An unchanged date needs no request, yet the signal still comes, before this call returns.
    // Two invalid dates compare equal, so clearing an expiry that is not set ends here as well.
    if (date == _expireDate) {
        Q_EMIT expireDateSet();
        return;
    }
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    job->setExpireDate(_id, date);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &note)
{
    _note = note.toString();
    Q_EMIT noteSet();
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = expirationFromReply(reply, value.toDate());
    Q_EMIT expireDateSet();
}

} // namespace Quarn
