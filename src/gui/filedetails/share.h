#pragma once

#include "account.h"
#include "sharee.h"

#include <QDate>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QUrl>

namespace Quarn {

class FolderCommands;
class SyncFolders;

// One share of a file or folder on the server. Values change only once the server has accepted them: a setter
// sends the request, its reply stores the value and emits the notify signal.
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account READ account CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(Quarn::ShareePtr shareWith READ getShareWith CONSTANT)
    Q_PROPERTY(Permissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)

public:
    // The server's kinds, and three rows of the share list that are no server shares.
    enum ShareType : qint32 {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeTeam = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)

    enum SharePermission : qint32 {
        PermissionRead = 1,
        PermissionUpdate = 2,
        PermissionCreate = 4,
        PermissionDelete = 8,
        PermissionShare = 16,
        PermissionAll = 31,
    };
    Q_DECLARE_FLAGS(Permissions, SharePermission)
    Q_FLAG(Permissions)

    // A share of the account; once it is deleted, the sync folders that hold its path look at it again through
    // their commands (neither owned; the folders may go first, the commands outlive the share).
    Share(const AccountPtr &account, SyncFolders *folders, FolderCommands *commands, const QString &id,
        const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path,
        ShareType shareType, bool isPasswordSet = false, Permissions permissions = {}, const ShareePtr &shareWith = {});

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] QString getId() const { return _id; }
    [[nodiscard]] QString getUidOwner() const { return _uidOwner; }
    [[nodiscard]] QString uidFileOwner() const { return _uidFileOwner; }
    [[nodiscard]] QString getOwnerDisplayName() const { return _ownerDisplayName; }
    [[nodiscard]] ShareType getShareType() const { return _shareType; }
    [[nodiscard]] ShareePtr getShareWith() const { return _shareWith; }
    [[nodiscard]] Permissions getPermissions() const { return _permissions; }
    [[nodiscard]] bool isPasswordSet() const { return _isPasswordSet; }

    // User, group, e-mail, remote and room shares (not teams).
    static bool isUserGroupShareType(ShareType type);

public Q_SLOTS:
    void deleteShare();
    void setPermissions(Quarn::Share::Permissions permissions);
    void setPassword(const QString &password);

Q_SIGNALS:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int statusCode, const QString &message);

protected Q_SLOTS:
    void slotOcsError(int statusCode, const QString &message);
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);

private Q_SLOTS:
    void slotDeleted();
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);

protected:
    // A job for this share whose refusals become serverError.
    class OcsShareJob *newJob();

    AccountPtr _account;
    QPointer<SyncFolders> _folders;
    FolderCommands *_commands;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    Permissions _permissions;
    ShareePtr _shareWith;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Share::Permissions)

using SharePtr = QSharedPointer<Share>;

// A public link.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing CONSTANT)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)

public:
    LinkShare(const AccountPtr &account, SyncFolders *folders, FolderCommands *commands, const QString &id,
        const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path,
        const QString &token, Permissions permissions, bool isPasswordSet, const QUrl &link, const QDate &expireDate,
        const QString &note, const QString &label, bool hideDownload);

    [[nodiscard]] QUrl getLink() const { return _link; }
    [[nodiscard]] QUrl getDirectDownloadLink() const;
    [[nodiscard]] bool getPublicUpload() const { return _permissions.testFlag(PermissionCreate); }
    [[nodiscard]] bool getShowFileListing() const { return _permissions.testFlag(PermissionRead); }
    [[nodiscard]] QString getNote() const { return _note; }
    [[nodiscard]] QString getLabel() const { return _label; }
    [[nodiscard]] bool getHideDownload() const { return _hideDownload; }
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }
    [[nodiscard]] QString getToken() const { return _token; }
    [[nodiscard]] bool isNoteSet() const { return !_note.isEmpty(); }

public Q_SLOTS:
    void setNote(const QString &note);
    void setExpireDate(const QDate &expireDate);
    void setLabel(const QString &label);
    void setHideDownload(bool hideDownload);

Q_SIGNALS:
    void expireDateSet();
    void noteSet();
    void labelSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &reply, const QVariant &value);
    void slotHideDownloadSet(const QJsonDocument &jsonDoc, const QVariant &hideDownload);

private:
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _link;
    QString _label;
    bool _hideDownload;
};

// A share with a user, group, e-mail address, remote user or room.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)

public:
    UserGroupShare(const AccountPtr &account, SyncFolders *folders, FolderCommands *commands, const QString &id,
        const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path,
        ShareType shareType, bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith,
        const QDate &expireDate, const QString &note);

    [[nodiscard]] QString getNote() const { return _note; }
    [[nodiscard]] bool isNoteSet() const { return !_note.isEmpty(); }
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }

public Q_SLOTS:
    void setNote(const QString &note);
    void setExpireDate(const QDate &date);

Q_SIGNALS:
    void noteSet();
    void noteSetError();
    void expireDateSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &json, const QVariant &note);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    QDate _expireDate;
};

// The date of the "ocs"/"data"/"expiration" text of a share reply; the fallback when there is none.
QDate expirationFromReply(const QJsonDocument &reply, const QDate &fallback);
// A share record's "expiration" ("yyyy-MM-dd hh:mm:ss"); invalid unless it is such a text.
QDate expirationOf(const QJsonValue &value);

// Marks the share path for rediscovery in every sync folder of the account that holds it and schedules a run.
void refreshFolderForSharePath(
    const SyncFolders &folders, FolderCommands &commands, const AccountPtr &account, const QString &sharePath);

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::SharePtr)
