/*
 * Presents the shares of one local item to QML as a list model, with the limits set by the account
 * and the item as properties beside the rows. Input comes in through the four writable properties,
 * and inputChanged decides when it leads to reading the item again. Requests from the view enter
 * through the public slots; private slots take the answers, many of them naming a share by id
 * alone, from which its row has to be found. Rows reach QML through roles, single values through
 * properties and their notify signals, while display order is left to SortedShareModel.
 */
#pragma once

#include "accountstate.h"
#include "share.h"
#include "sharee.h"
#include "syncfolders.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSharedPointer>
#include <QVariantList>

#include <optional>

namespace Quarn {

// A forward declaration is enough here because the class is only held through a QSharedPointer,
// which remembers how to delete the object from the place where it was made.
class ShareManager;

// The shares of one local file or folder, with the rows that offer to create a link and that show the file's
// internal link, and what the server and the file permit. Changes go through the share objects and show once
// the server has accepted them. The item's folder is the one named by folderAlias when whoever opened the share
// view found it already; a model told only a path finds the folder of the path. Made by QML, the model reads the
// item once its properties are all set.
class ShareModel : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // The sync folders that hold the model's file; until it has them the model shows nothing.
    Q_PROPERTY(Quarn::SyncFolders *syncFolders READ syncFolders WRITE setSyncFolders NOTIFY syncFoldersChanged)
    Q_PROPERTY(Quarn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString folderAlias READ folderAlias WRITE setFolderAlias NOTIFY folderAliasChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY sharedWithMeRemainingTimeStringChanged)

public:
    // The numbers count up by one from 257, just past Qt::UserRole (256), so they can't collide
    // with the roles Qt keeps for itself. ShareRole hands out the SharePtr itself, which
    // SortedShareModel::lessThan relies on.
    enum Roles {
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        // A role like its neighbours despite the missing suffix, as is
        // IsHideDownloadEnabledChangeInProgress below; both take their place in the numbering.
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    Q_ENUM(Roles)

    enum ShareType {
        // Each value is copied from Share, so a number means the same kind in either enum and can
        // be cast across. A kind added to Share needs its line here before QML can name it.
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeTeam = Share::TypeTeam,
        ShareTypeRoom = Share::TypeRoom,
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    // Q_ENUM puts the names into the meta-object, so that QML can use them once the class is
    // registered and debug output prints them instead of numbers.
    Q_ENUM(ShareType)

    enum class SharedItemType {
        // Starting at -1 keeps "not known yet" apart from a plain file, which gets 0; the folder
        // follows with 1, and the encrypted kinds run from 2 to 4.
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile,
        SharedItemTypeFolder,
        SharedItemTypeEncryptedFile,
        SharedItemTypeEncryptedFolder,
        SharedItemTypeEncryptedTopLevelFolder,
    };
    Q_ENUM(SharedItemType)

    enum class SharePermissionsMode {
        // The choices that changePermissionModeFromQml takes. It is one value, not a set of flags:
        // the modes are numbered 0, 1 and 2 and can't be combined.
        ModeViewOnly,
        ModeUploadAndEditing,
        ModeFileDropOnly,
    };
    Q_ENUM(SharePermissionsMode)

    static const QString placeholderLinkShareId;
    static const QString internalLinkShareId;
    static const QString secureFileDropPlaceholderLinkShareId;

    // The share view makes its model itself and hands it the sync folders of its file details; the folders'
    // commands are the program's.
    explicit ShareModel(QObject *parent = nullptr);
    // A model that finds the folder of its file in folders and has them look at changed shares again through
    // commands (neither owned; the folders may go first, the commands outlive the model).
    ShareModel(SyncFolders *folders, FolderCommands *commands, QObject *parent = nullptr);
    ~ShareModel() override;

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    // The default argument is the invalid index, which stands for the root of the list; views ask
    // with it for the number of top-level rows.
    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Ties the numbers in Roles to the names that QML delegates use. A role left out of this map
    // can still be read from C++ by its number, but not by name in a delegate.
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Null when no folders were set and also once they have been destroyed, since the member is a
    // QPointer. Callers have to check; the same goes for accountState below.
    [[nodiscard]] SyncFolders *syncFolders() const { return _folders; }
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString folderAlias() const { return _folderAlias; }
    [[nodiscard]] bool accountConnected() const;
    [[nodiscard]] bool validCapabilities() const;
    [[nodiscard]] bool sharingEnabled() const;
    [[nodiscard]] bool publicLinkSharesEnabled() const;
    [[nodiscard]] bool userGroupSharingEnabled() const;
    [[nodiscard]] bool canShare() const;
    // Hands out a stored value, as do the other inline getters. Code that changes such a field
    // must also emit the matching signal, or bindings keep showing the old value.
    [[nodiscard]] bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    [[nodiscard]] bool fetchOngoing() const { return _fetchOngoing; }
    [[nodiscard]] bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    [[nodiscard]] bool serverAllowsResharing() const;
    // Built as a list of variants because QML can't walk a QList of shared pointers by itself.
    [[nodiscard]] QVariantList sharees() const;
    [[nodiscard]] bool displayShareOwner() const { return _displayShareOwner; }
    [[nodiscard]] QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    [[nodiscard]] QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    [[nodiscard]] bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    [[nodiscard]] QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }
    // The server path of the item; empty until the model found its sync folder.
    [[nodiscard]] QString sharePath() const { return _sharePath; }

    // A password of 24 to 28 printable ASCII characters with a digit, an upper- and a lower-case letter and a
    // special character.
    Q_INVOKABLE static QString generatePassword();

    // The QML engine calls this before it assigns the first property. A model made in C++ never
    // gets the call, so its flag stays false and its inputs aren't held back.
    void classBegin() override { _inQmlMaking = true; }
    // The engine calls this after the initial properties are assigned, which ends the time that
    // classBegin began. It is the point where an update held back by inputChanged can run with all
    // inputs in place.
    void componentComplete() override;

Q_SIGNALS:
    // The signals down to sharedWithMeRemainingTimeStringChanged serve the NOTIFY clauses above,
    // and a binding reads its property again only when that signal comes. Mind that canShare is
    // announced by sharePermissionsChanged, the one whose name doesn't follow its property.
    void syncFoldersChanged();
    void accountStateChanged();
    void localPathChanged();
    void folderAliasChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void serverAllowsResharingChanged();
    void shareesChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();

    // From here on the signals belong to no property: they report events, and a view that isn't
    // connected at that moment misses them.
    void serverError(int code, const QString &message);
    void passwordSetError(const QString &shareId, int code, const QString &message);
    void requestPasswordForLinkShare();
    // Carries the sharee along because createNewUserGroupShareWithPassword needs it again together
    // with the password. The type is written with its namespace since moc records parameter types
    // as spelled, and QML and string-based connections look them up by that text.
    void requestPasswordForEmailSharee(const Quarn::ShareePtr &sharee);
    void sharesChanged();
    void internalLinkReady();

public Q_SLOTS:
    void setSyncFolders(Quarn::SyncFolders *folders);
    void setAccountState(Quarn::AccountState *accountState);
    void setLocalPath(const QString &localPath);
    void setFolderAlias(const QString &folderAlias);

    void createNewLinkShare();
    void createNewLinkShareWithPassword(const QString &password);
    void createNewUserGroupShare(const Quarn::ShareePtr &sharee);
    // The slots ending in FromQml take a QVariant because QML can't look into a shared pointer; it
    // only passes on the value it got, for instance from ShareRole. C++ callers use the typed slot
    // where there is one.
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const Quarn::ShareePtr &sharee, const QString &password);
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password);
    void deleteShare(const Quarn::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);
    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    void toggleShareAllowEditing(const Quarn::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const Quarn::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const Quarn::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const Quarn::SharePtr &share, bool enable);
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable);
    // Has no typed twin, unlike most slots here. The mode can be passed directly because its enum
    // is known to the meta-object system through Q_ENUM.
    void changePermissionModeFromQml(const QVariant &share, Quarn::ShareModel::SharePermissionsMode permissionMode);
    // Takes a LinkShare rather than a Share, so a caller holding a SharePtr has to cast it first,
    // and the cast gives null for another kind of share.
    void setLinkShareLabel(const QSharedPointer<Quarn::LinkShare> &linkShare, const QString &label);
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label);
    // The argument is 64 bits wide because a 32-bit count of milliseconds overflows after about
    // 24.8 days.
    void setShareExpireDate(const Quarn::SharePtr &share, qint64 milliseconds);
    // JavaScript numbers are doubles, which hold whole numbers exactly up to 2^53, far more than a
    // date in milliseconds needs.
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds);
    void setSharePassword(const Quarn::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const Quarn::SharePtr &share, const QString &note);
    void setShareNoteFromQml(const QVariant &share, const QString &note);

private Q_SLOTS:
    void resetData();
    void updateData();
    void initShareManager();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void handleLinkShare();
    void setupInternalLinkShare();
    void slotPropfindReceived(const QVariantMap &result);
    void slotAddShare(const Quarn::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotSharesFetched(const QList<Quarn::SharePtr> &shares);
    void slotSharedWithMeFetched(const QList<Quarn::SharePtr> &shares);
    void slotAddSharee(const Quarn::ShareePtr &sharee);
    void slotRemoveSharee(const Quarn::ShareePtr &sharee);

    void setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress);
    // This slot and the five setters' answers around it get an id and not a row number, as rows
    // may have moved or gone between request and answer.
    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);
    void slotDeleteE2EeShare(const Quarn::SharePtr &share);

private:
    [[nodiscard]] QString displayStringForShare(const SharePtr &share, bool verbose = false) const;
    [[nodiscard]] QString iconUrlForShare(const SharePtr &share) const;
    [[nodiscard]] QString avatarUrlForShare(const SharePtr &share) const;
    [[nodiscard]] bool expireDateEnforcedForShare(const SharePtr &share) const;
    [[nodiscard]] qint64 enforcedMaxExpireDateForShare(const SharePtr &share) const;
    [[nodiscard]] bool isEncryptedItem() const;
    [[nodiscard]] bool isSecureFileDropSupportedFolder() const;
    [[nodiscard]] QModelIndex rowOfShare(const QString &shareId) const;
    void emitRowChanged(const QString &shareId, const QList<int> &roles);
    void setInitialShareFetchCompleted();
    // Const, so it only builds and returns the share; keeping it in a member or adding it as a row
    // is up to the caller.
    SharePtr makeClientShare(const QString &id, Share::ShareType type) const;
    void rebuildDuplicateNameGroups();
    // Reads the item again, or, while QML is still making the model, once the making is done.
    void inputChanged();

    // Becomes null by itself when the folders are destroyed, which is what lets them go before the
    // model. Test it before each use.
    QPointer<SyncFolders> _folders;
    // A plain pointer that doesn't notice destruction, hence the rule that the commands outlive
    // the model. It has no initial value here, so each constructor must set it.
    FolderCommands *_commands;
    QPointer<AccountState> _accountState;
    QString _localPath;
    QString _folderAlias;
    bool _inQmlMaking = false;
    // Remembers that an input changed while _inQmlMaking was set. Several changes in that time
    // leave just one update to do.
    bool _updatePending = false;
    // Empty until the item's folder is known, so check it before reading the value.
    std::optional<SyncFolder> _folder;
    QString _sharePath;
    Share::Permissions _maxSharingPermissions;
    SharedItemType _sharedItemType = SharedItemType::SharedItemTypeUndefined;
    bool _isShareDisabledEncryptedFolder = false;
    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    // This and the next two are shares made on the client, held apart from the list so that they
    // can be reached without a search. They start out null.
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;
    QString _privateLinkUrl;
    QByteArray _fileId;
    QSharedPointer<ShareManager> _manager;
    // The order in this list is not the order on screen, which SortedShareModel works out.
    QList<SharePtr> _shares;
    // Persistent indexes follow their rows when others are inserted or removed through the model's
    // begin and end calls, and turn invalid when their own row goes or the model is reset. Plain
    // indexes kept here would point at the wrong share after the first removal.
    QHash<QString, QPersistentModelIndex> _shareIdIndexHash;
    QHash<QString, QString> _shareIdRecentlySetPasswords;
    QList<ShareePtr> _sharees;
    // Shares whose sharees read alike are shown with their ids; groups are kept by share id.
    QHash<QString, QSharedPointer<QSet<QString>>> _duplicateNameShareIds;
    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    // Counts the items the model was pointed at; a reply for an earlier one is dropped.
    quint64 _dataSerial = 0;
};

} // namespace Quarn
