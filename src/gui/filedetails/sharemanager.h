#pragma once

#include "share.h"

#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>

namespace Quarn {

class FolderCommands;
class SyncFolders;

// Fetches, creates and reads the shares of a path. Keeps no share and no job: every request is a job of its own
// and every result a signal.
class ShareManager : public QObject
{
    Q_OBJECT
public:
    // The shares of the account; an end-to-end encrypted share finds its sync folder among the folders, and the
    // folders holding a share made or deleted look at it again through their commands (neither owned; the
    // folders may go first, the commands outlive the manager).
    ShareManager(const AccountPtr &account, SyncFolders *folders, FolderCommands *commands, QObject *parent = nullptr);

    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = {});
    // A share inside an end-to-end encrypted folder: the recipient joins the folder's users first.
    void createE2eeShare(const QString &fullRemotePath, const ShareePtr &sharee, Share::Permissions permissions,
        const QString &password = {});
    void fetchShares(const QString &path);
    void fetchSharedWithMe(const QString &path);

    [[nodiscard]] QList<SharePtr> parseShares(const QJsonDocument &reply) const;
    [[nodiscard]] QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    [[nodiscard]] QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;
    [[nodiscard]] SharePtr parseShare(const QJsonObject &data) const;

Q_SIGNALS:
    void shareCreated(const Quarn::SharePtr &share);
    void linkShareCreated(const QSharedPointer<Quarn::LinkShare> &share);
    void sharesFetched(const QList<Quarn::SharePtr> &shares);
    void sharedWithMeFetched(const QList<Quarn::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private Q_SLOTS:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    class OcsShareJob *newJob();
    // The folders holding the share path look at it again; nothing once the folders are gone.
    void refreshFoldersOf(const QString &sharePath);

    AccountPtr _account;
    QPointer<SyncFolders> _folders;
    FolderCommands *_commands;
};

} // namespace Quarn
