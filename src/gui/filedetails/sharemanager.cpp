/*
 * Sends the requests that list and create the shares of a path, and turns the JSON replies into
 * share objects. Each request gets its own job from newJob(), which routes errors to serverError,
 * while the caller connects the success signal to a slot that parses the reply and emits the
 * result. A plain share goes out only after a check request has been answered; an encrypted one
 * first updates the folder's users and then takes the plain path. After a creation the result is
 * emitted before the folders that hold the path are refreshed.
 */
#include "sharemanager.h"

#include "ocssharejob.h"
#include "syncfolders.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace Quarn {

// The threshold is info, so the debug lines in parseShares() stay silent unless the category is
// turned up.
Q_LOGGING_CATEGORY(lcSharing, "brelmont.gui.sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUserGroupShare, "brelmont.gui.usergroupshare", QtInfoMsg)

namespace {
QJsonObject replyData(const QJsonDocument &reply)
{
    // A missing or differently typed level reads as an empty object in Qt's JSON classes, so
    // callers get an object without keys instead of a failure.
    return reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

QString textOf(const QJsonObject &data, const QString &key)
{
    // The way through QVariant turns numbers into text as well: 42 gives "42", where stringOf()
    // gives an empty string.
    return data.value(key).toVariant().toString();
}

QString stringOf(const QJsonObject &data, const QString &key)
{
    return data.value(key).toString();
}

// Bits the server does not know are dropped, so a record with nonsense in it grants nothing extra.
Share::Permissions permissionsOf(const QJsonObject &data)
{
    const auto value = data.value(QLatin1String("permissions")).toInt();
    // A value out of range loses everything, not just the excess: a negative one or one above
    // PermissionAll gives no permission at all.
    if (value < 0 || value > Share::PermissionAll) {
        return {};
    }
    return Share::Permissions(value);
}

Share::ShareType shareTypeOf(const QJsonObject &data)
{
    // A missing or non-numeric share_type reads as 0, the default of toInt().
    return static_cast<Share::ShareType>(data.value(QLatin1String("share_type")).toInt());
}

// The id of a share is handed back to the server as it came, number or text; no other type makes an id.
QString idOf(const QJsonObject &data)
{
    const auto value = data.value(QLatin1String("id"));
    if (value.isDouble()) {
        // The integer conversion keeps the digits: 1234567 stays "1234567", while formatting the
        // double with the defaults would give "1.23457e+06" and name no share.
        return QString::number(value.toInteger());
    }
    return value.toString();
}
} // namespace

ShareManager::ShareManager(const AccountPtr &account, SyncFolders *folders, FolderCommands *commands, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _folders(folders)
    , _commands(commands)
{
}

// Only the error route is common to all requests. Each caller still connects shareJobFinished to
// its own handler, and does so before it starts the request.
OcsShareJob *ShareManager::newJob()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    return job;
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    // The reply goes to the same slot as that of an ordinary link, so a demand for a password is
    // handled alike for both.
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createSecureFileDropLinkShare(path, name, password);
}

void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    // The shares shared with the user at the path first: only when the server answers that does the share go
    // out (an error of either request ends in serverError).
    auto *check = newJob();
    // The content of the answer is not looked at; its arrival alone starts the second job. The
    // arguments are captured by value because the caller's references may be gone by then, and
    // with the manager as context the lambda no longer runs once the manager is destroyed.
    connect(check, &OcsShareJob::shareJobFinished, this,
        [this, path, shareType, shareWith, permissions, password](const QJsonDocument &, const QVariant &) {
            auto *job = newJob();
            connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
            job->createShare(path, shareType, shareWith, permissions, password);
        });
    check->getSharedWithMe(path);
}

void ShareManager::createE2eeShare(const QString &fullRemotePath, const ShareePtr &sharee,
    Share::Permissions permissions, const QString &password)
{
    // The folder-users job works relative to the sync folder that holds the path, so that one it must be.
    const auto folder = _folders ? _folders->innermostFolder(_account, fullRemotePath) : std::nullopt;
    // Without a holding folder there is neither a journal nor a base path for the job. The code 0
    // is set here and is not a status from the server.
    if (!folder || !sharee) {
        Q_EMIT serverError(0, QStringLiteral("Failed creating share"));
        return;
    }
    auto *job = new UpdateE2eeFolderUsersMetadataJob(_account, folder->journal, folder->remotePath,
        UpdateE2eeFolderUsersMetadataJob::Add, fullRemotePath, sharee->shareWith(), sharee->displayName(),
        QSslCertificate(QByteArray()), this);
    // Recipient, permissions and password travel with the job, because
    // slotCreateE2eeShareJobFinised() needs them to make the actual share after the folder's users
    // are updated.
    job->setUserData({ sharee, static_cast<qint32>(permissions.toInt()), password });
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    job->start(false);
}

void ShareManager::fetchShares(const QString &path)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    job->getSharedWithMe(path);
}

QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    const auto array = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    qCDebug(lcSharing) << _account->serverVersion() << "Fetched" << array.count() << "shares";
    QList<SharePtr> shares;
    for (const auto &element : array) {
        if (!element.isObject()) {
            continue;
        }
        const auto data = element.toObject();
        const auto type = shareTypeOf(data);
        // The order decides the class of the row: links first, then the user and group kinds, and
        // every other non-negative type becomes a plain Share. A type this code has no name for
        // therefore still shows up.
        if (type == Share::TypeLink) {
            shares.append(parseLinkShare(data));
        } else if (Share::isUserGroupShareType(type)) {
            shares.append(parseUserGroupShare(data));
        } else if (type >= 0) {
            shares.append(parseShare(data));
        }
        // The negative kinds are the client's own rows; a server that sends one gets no row for it.
    }
    qCDebug(lcSharing) << "Sending" << shares.count() << "shares";
    return shares;
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const auto token = stringOf(data, QStringLiteral("token"));
    QUrl link;
    // The link is taken from the reply if it has one. Otherwise it is built from the token:
    // servers below 0x080000 get public.php with the service and the token as query items, later
    // ones the short form, where the token "abc" gives "index.php/s/abc" below the account's URL.
    if (data.contains(QLatin1String("url"))) {
        link = QUrl(data.value(QLatin1String("url")).toString());
    } else if (_account->serverVersionInt() < 0x080000) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        link = QUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query).toString());
    } else {
        link = QUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token).toString());
    }
    const auto note = data.value(QLatin1String("note")).isString() ? stringOf(data, QStringLiteral("note")) : QString();
    // For a link, a text in share_with counts as "has a password"; a null or missing value means
    // none. Downloads count as hidden only if hide_download is the number 1.
    return QSharedPointer<LinkShare>::create(_account, _folders.data(), _commands, idOf(data),
        stringOf(data, QStringLiteral("uid_owner")), stringOf(data, QStringLiteral("uid_file_owner")),
        stringOf(data, QStringLiteral("displayname_owner")), stringOf(data, QStringLiteral("path")), token,
        permissionsOf(data), data.value(QLatin1String("share_with")).isString(), link,
        expirationOf(data.value(QLatin1String("expiration"))), note, stringOf(data, QStringLiteral("label")),
        data.value(QLatin1String("hide_download")).toInt() == 1);
}

namespace {
ShareePtr shareeOf(const QJsonObject &data)
{
    return ShareePtr::create(stringOf(data, QStringLiteral("share_with")),
        stringOf(data, QStringLiteral("share_with_displayname")),
        static_cast<Sharee::Type>(data.value(QLatin1String("share_type")).toInt()));
}
} // namespace

QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    const auto note = data.value(QLatin1String("note")).isString() ? stringOf(data, QStringLiteral("note")) : QString();
    // Unlike a link, this kind tells its password from the password field, and share_with names
    // the recipient, which shareeOf() wraps together with the display name and type.
    return QSharedPointer<UserGroupShare>::create(_account, _folders.data(), _commands, idOf(data),
        textOf(data, QStringLiteral("uid_owner")), textOf(data, QStringLiteral("uid_file_owner")),
        textOf(data, QStringLiteral("displayname_owner")), stringOf(data, QStringLiteral("path")), shareTypeOf(data),
        !stringOf(data, QStringLiteral("password")).isEmpty(), permissionsOf(data), shareeOf(data),
        expirationOf(data.value(QLatin1String("expiration"))), note);
}

// Reads what all kinds have in common and leaves out note and expiration. slotShareCreated() uses
// it for a new share of any type, so receivers of shareCreated get a plain Share and need a fetch
// for the fuller class.
SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    return SharePtr::create(_account, _folders.data(), _commands, idOf(data), textOf(data, QStringLiteral("uid_owner")),
        textOf(data, QStringLiteral("uid_file_owner")), textOf(data, QStringLiteral("displayname_owner")),
        stringOf(data, QStringLiteral("path")), shareTypeOf(data),
        !stringOf(data, QStringLiteral("password")).isEmpty(), permissionsOf(data), shareeOf(data));
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    Q_EMIT sharesFetched(parseShares(reply));
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    Q_EMIT sharedWithMeFetched(parseShares(reply));
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // The code is checked before parsing, because a 403 reply is treated as a demand for a
    // password: its message is passed on and no share is announced or refreshed.
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        Q_EMIT linkShareRequiresPassword(message);
        return;
    }
    const auto share = parseLinkShare(replyData(reply));
    Q_EMIT linkShareCreated(share);
    refreshFoldersOf(share->path());
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    const auto share = parseShare(replyData(reply));
    Q_EMIT shareCreated(share);
    refreshFoldersOf(share->path());
}

void ShareManager::refreshFoldersOf(const QString &sharePath)
{
    if (_folders) {
        refreshFolderForSharePath(*_folders, *_commands, _account, sharePath);
    }
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    // sender() is set only while the slot runs from a signal, so a direct call finds no job and
    // ends at the warning.
    auto *job = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!job) {
        qCWarning(lcUserGroupShare)
            << "slotCreateE2eeShareJobFinised must be called by UpdateE2eeShareMetadataJob::finished signal!";
        return;
    }
    // One result for each job: a repeated finished signal would otherwise create the share a
    // second time.
    disconnect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    const auto userData = job->userData();
    if (!userData.sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        Q_EMIT serverError(-1, tr("Error"));
        return;
    }
    // Anything but 200 ends here, so no share is made for a recipient who was not added to the
    // folder's users.
    if (statusCode != 200) {
        Q_EMIT serverError(statusCode, message);
        return;
    }
    // From here the share is an ordinary one and still passes the check request in createShare().
    createShare(job->path(), static_cast<Share::ShareType>(userData.sharee->type()), userData.sharee->shareWith(),
        Share::Permissions(userData.desiredPermissions), userData.password);
}

} // namespace Quarn
