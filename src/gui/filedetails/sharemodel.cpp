/*
 * Presents the shares of one local item as list rows and carries out the user's changes to them. A
 * new account, path, alias or folder set runs updateData(), which empties the model, works out the
 * server path and starts a PROPFIND beside the share requests of a ShareManager. Replies arrive in
 * slots that add, replace or remove rows; placeholder rows depend on whether a link share exists.
 * Edits go out through the share objects, whose signals return through the connections made in
 * slotAddShare(). The index hash, recipient list and name groups have to follow the rows.
 */
#include "sharemodel.h"

#include "account.h"
#include "capabilities.h"
#include "foldercommands.h"
#include "propfindjob.h"
#include "sharemanager.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimeZone>

#include <openssl/rand.h>

#include <utility>

namespace Quarn {

Q_LOGGING_CATEGORY(lcShareModel, "com.brelmont.sharemodel")

const QString ShareModel::placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
// These ids belong to rows made by the client. They share the id space with the server's shares,
// so they have to be texts that no server id equals.
const QString ShareModel::internalLinkShareId = QStringLiteral("__internalLinkShareId__");
const QString ShareModel::secureFileDropPlaceholderLinkShareId =
    QStringLiteral("__secureFileDropPlaceholderLinkShareId__");

namespace {
constexpr qint64 propfindTimeoutMs = 10000;
const QByteArray ocsNamespace = QByteArrayLiteral("http://open-collaboration-services.org/ns:");
const QByteArray kqNamespace = QByteArrayLiteral("http://kq.brelmont.org/ns:");

// Dates leave the model as milliseconds of midnight in UTC, and setShareExpireDate() reads them
// back in UTC, so a day survives the round trip whatever the local time zone is. 2 January 1970
// gives 86400000.
qint64 utcMidnightMs(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
}

// One path segment of a URL: "/", "?" and "#" in server strings must not change the URL's shape.
QString pathSegment(const QString &text)
{
    // The user id "a/b" becomes "a%2Fb" and stays one segment. Percent-encoded text is plain
    // ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

// A model made this way has no folders yet, and updateData() leaves it empty until
// setSyncFolders() supplies them.
ShareModel::ShareModel(QObject *parent)
    : ShareModel(nullptr, FolderCommands::instance(), parent)
{
}

ShareModel::ShareModel(SyncFolders *folders, FolderCommands *commands, QObject *parent)
    : QAbstractListModel(parent)
    , _folders(folders)
    , _commands(commands)
{
}

ShareModel::~ShareModel() = default;

int ShareModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no rows below a row, hence 0 for a valid parent. Without an account state or
    // a path nothing is offered either, whatever _shares holds.
    if (parent.isValid() || !_accountState || _localPath.isEmpty()) {
        return 0;
    }
    return static_cast<int>(_shares.count());
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    // Starting from the base class keeps its names, among them "display", which data() answers
    // with the text of the row.
    auto roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ResharingAllowedRole] = "resharingAllowed";
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the list as well, since an index kept by a caller may name a row
    // that has gone.
    if (!index.isValid() || index.row() < 0 || index.row() >= _shares.count()) {
        return {};
    }
    const auto share = _shares.at(index.row());
    if (!share) {
        return {};
    }
    // Each cast gives null for the other kinds, and both are null for a plain Share. The roles
    // below choose by these pointers, so a kind without a note, label or expiration falls through
    // to false or an empty value.
    const auto linkShare = share.objectCast<LinkShare>();
    const auto userGroupShare = share.objectCast<UserGroupShare>();
    const auto permissions = share->getPermissions();

    switch (role) {
    case Qt::DisplayRole:
        // A share whose name also belongs to another row is shown with its user id as well, so
        // that the two can be told apart.
        return displayStringForShare(share, _duplicateNameShareIds.contains(share->getId()));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return static_cast<int>(share->getShareType());
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return iconUrlForShare(share);
    case AvatarUrlRole:
        return avatarUrlForShare(share);
    case LinkRole:
        if (linkShare) {
            return linkShare->getLink();
        }
        // The internal link row is a plain client share without a link of its own; its address
        // comes from the PROPFIND answer and is kept in the model.
        if (share->getShareType() == Share::TypeInternalLink) {
            return _privateLinkUrl;
        }
        return {};
    case LinkShareNameRole:
        return {};
    case LinkShareLabelRole:
        return linkShare ? QVariant(linkShare->getLabel()) : QVariant();
    case NoteEnabledRole:
        return linkShare ? linkShare->isNoteSet() : userGroupShare ? userGroupShare->isNoteSet() : false;
    case NoteRole:
        return linkShare ? QVariant(linkShare->getNote()) : userGroupShare ? QVariant(userGroupShare->getNote()) : QVariant();
    case ExpireDateEnabledRole:
        return linkShare ? linkShare->getExpireDate().isValid()
                         : userGroupShare ? userGroupShare->getExpireDate().isValid() : false;
    case ExpireDateEnforcedRole:
        return expireDateEnforcedForShare(share);
    case ExpireDateRole: {
        const auto date = linkShare ? linkShare->getExpireDate() : userGroupShare ? userGroupShare->getExpireDate() : QDate();
        // Kinds that cannot expire give an empty value instead of a number.
        if (!linkShare && !userGroupShare) {
            return {};
        }
        return utcMidnightMs(date);
    }
    case EnforcedMaximumExpireDateRole:
        return enforcedMaxExpireDateForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // The plain text is available only for passwords set through this model, and only while
        // the share reports one. A password that was set elsewhere shows as protected but has no
        // text.
        if (share->isPasswordSet() && _shareIdRecentlySetPasswords.contains(share->getId())) {
            return _shareIdRecentlySetPasswords.value(share->getId());
        }
        return {};
    case PasswordEnforcedRole: {
        // Until the capabilities are known nothing counts as enforced.
        if (!validCapabilities()) {
            return false;
        }
        const auto caps = _accountState->account()->capabilities();
        if (share->getShareType() == Share::TypeLink) {
            return caps.sharePublicLinkEnforcePassword();
        }
        if (share->getShareType() == Share::TypeEmail) {
            return caps.shareEmailPasswordEnforced();
        }
        return false;
    }
    case EditingAllowedRole:
        return permissions.testFlag(Share::PermissionUpdate);
    case CurrentPermissionModeRole: {
        const Share::Permissions editing = Share::PermissionRead | Share::PermissionUpdate | Share::PermissionCreate
            | Share::PermissionDelete;
        // File drop needs an exact match, while editing only needs its four bits to be present.
        // Read, update, create, delete and share together still give ModeUploadAndEditing, whereas
        // read and update without create and delete give ModeViewOnly.
        if (permissions == Share::Permissions(Share::PermissionCreate)) {
            return static_cast<int>(SharePermissionsMode::ModeFileDropOnly);
        }
        if ((permissions & editing) == editing) {
            return static_cast<int>(SharePermissionsMode::ModeUploadAndEditing);
        }
        return static_cast<int>(SharePermissionsMode::ModeViewOnly);
    }
    case SharedItemTypeRole:
        return static_cast<int>(_sharedItemType);
    case IsSharePermissionsChangeInProgress:
        // One flag serves the whole model, so this answer is the same for each row; the same goes
        // for the hide-download flag below.
        return _sharePermissionChangeInProgress;
    case HideDownloadEnabledRole:
        return linkShare ? linkShare->getHideDownload() : false;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return permissions.testFlag(Share::PermissionShare);
    default:
        return {};
    }
}

// --- properties ---------------------------------------------------------------------------------------------------

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::validCapabilities() const
{
    // The checks run from left to right, so the later parts never touch a null account state or
    // account. The other capability getters put this call first for the same reason.
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::sharingEnabled() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    // Both the theme and the server have to allow public links; if either does not,
    // handlePlaceholderLinkShare() offers no placeholder row.
    return Theme::instance()->linkSharing() && validCapabilities()
        && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::canShare() const
{
    // Rests on a value that changes during loading: updateData() fills it with a provisional one,
    // and the PROPFIND answer may replace it.
    return _maxSharingPermissions.testFlag(Share::PermissionShare);
}

bool ShareModel::serverAllowsResharing() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    QVariantList list;
    for (const auto &sharee : _sharees) {
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}

bool ShareModel::isEncryptedItem() const
{
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedFile
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
}

bool ShareModel::isSecureFileDropSupportedFolder() const
{
    // Only the top folder of an encrypted tree qualifies. Encrypted subfolders and files do not,
    // and createNewLinkShare() turns them away on that ground.
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder && _accountState
        && _accountState->account() && _accountState->account()->secureFileDropSupported();
}

void ShareModel::setSyncFolders(SyncFolders *folders)
{
    // Setting the same value again has to do nothing, because inputChanged() would throw away all
    // rows and fetch them anew.
    if (_folders == folders) {
        return;
    }
    _folders = folders;
    Q_EMIT syncFoldersChanged();
    inputChanged();
}

void ShareModel::setAccountState(AccountState *accountState)
{
    if (_accountState == accountState) {
        return;
    }
    _accountState = accountState;
    if (accountState) {
        // The properties behind these signals are computed on each read from the account state and
        // the capabilities, so a change of state has to be announced for bindings to read them
        // again. The connections only announce; they start no fetch.
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::accountConnectedChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::sharingEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::publicLinkSharesEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::userGroupSharingEnabledChanged);
    }
    Q_EMIT accountStateChanged();
    Q_EMIT accountConnectedChanged();
    Q_EMIT sharingEnabledChanged();
    Q_EMIT publicLinkSharesEnabledChanged();
    Q_EMIT userGroupSharingEnabledChanged();
    Q_EMIT serverAllowsResharingChanged();
    inputChanged();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    if (_localPath == localPath) {
        return;
    }
    _localPath = localPath;
    Q_EMIT localPathChanged();
    inputChanged();
}

void ShareModel::setFolderAlias(const QString &folderAlias)
{
    if (_folderAlias == folderAlias) {
        return;
    }
    _folderAlias = folderAlias;
    Q_EMIT folderAliasChanged();
    inputChanged();
}

void ShareModel::inputChanged()
{
    // While QML is still creating the object, the properties arrive one by one. Their changes are
    // only noted here, so that setting account, folders and path leads to one update in
    // componentComplete() instead of three.
    if (_inQmlMaking) {
        _updatePending = true;
        return;
    }
    updateData();
}

void ShareModel::componentComplete()
{
    _inQmlMaking = false;
    // The exchange clears the mark before the update runs, so an object that got no properties
    // starts nothing and a noted change is used once.
    if (std::exchange(_updatePending, false)) {
        updateData();
    }
}

// --- fetch and refresh ---------------------------------------------------------------------------------------------

void ShareModel::resetData()
{
    // The fields are emptied between the begin and the end of the reset, so that views drop their
    // indexes and read the rows again only when the new state is complete.
    beginResetModel();
    _folder.reset();
    _sharePath.clear();
    _maxSharingPermissions = {};
    _privateLinkUrl.clear();
    // Dropping the manager also cuts the connections of its running requests, so a late reply for
    // the previous item cannot add rows here.
    _manager.reset();
    _shares.clear();
    _sharees.clear();
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    // The rows are gone, so are the indexes and groups that named them.
    _shareIdIndexHash.clear();
    _duplicateNameShareIds.clear();
    Q_EMIT sharePermissionsChanged();
    Q_EMIT fetchOngoingChanged();
    Q_EMIT hasInitialShareFetchCompletedChanged();
    Q_EMIT shareesChanged();
    Q_EMIT displayShareOwnerChanged();
    Q_EMIT shareOwnerDisplayNameChanged();
    Q_EMIT shareOwnerAvatarChanged();
    Q_EMIT sharedWithMeExpiresChanged();
    Q_EMIT sharedWithMeRemainingTimeStringChanged();
    endResetModel();
}

SharePtr ShareModel::makeClientShare(const QString &id, Share::ShareType type) const
{
    // Needs an account and a finished _sharePath, since both are built into the share.
    // updateData() therefore calls it only after the path has its final form. The account itself
    // stands in as owner, with all permissions and no password.
    const auto account = _accountState->account();
    return SharePtr::create(account, _folders.data(), _commands, id, account->id(), account->id(),
        account->davDisplayName(), _sharePath, type, false, Share::PermissionAll);
}

void ShareModel::updateData()
{
    // Counting up before anything else makes every PROPFIND answer still on its way outdated, even
    // if the update ends at one of the returns below.
    ++_dataSerial;
    resetData();

    // With an input missing, the model stays in its emptied state. This is normal while the
    // properties are being filled in; the setter of the missing input runs the update again.
    if (_localPath.isEmpty() || !_accountState || !_accountState->account() || !_folders) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath
                                << "Is account state null:" << !_accountState << "Has sync folders:" << !!_folders;
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    const auto account = _accountState->account();
    // A given alias names the folder directly; otherwise the path decides. In both cases the
    // folder has to belong to the current account, or the requests would go to the wrong server.
    auto folder = _folderAlias.isEmpty() ? _folders->folderForPath(_localPath) : _folders->record(_folderAlias);
    if (!folder || folder->account != account) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath << "no responsible folder found";
        resetData();
        return;
    }
    _folder = folder;

    qCDebug(lcShareModel) << "Updating share model data now.";
    // The folder's path has no trailing slash, so one more character is skipped: with
    // "/home/u/sync" (12 characters), "/home/u/sync/a/b" from position 13 gives "a/b". For the
    // folder itself the position lies past the end and the result is empty.
    const auto relativePath = _localPath.mid(folder->cleanPath.size() + 1);
    _sharePath = folder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    // The journal may be gone. The record then stays as constructed and not valid, and the checks
    // on validity below treat the item as neither barred from resharing nor encrypted.
    if (folder->journal) {
        folder->journal->getFileRecord(relativePath, &record);
    }
    bool resharingAllowed = true;
    // Only a valid record with known permissions can forbid resharing. Missing knowledge leaves it
    // allowed, and the server's answer decides later.
    if (record.isValid() && !record._remotePerm.isNull()
        && !record._remotePerm.hasPermission(RemotePermissions::Reshareable)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        resharingAllowed = false;
    }

    const bool isVirtual = record._type == ROdidEnums::ItemTypeVirtualFile
        || record._type == ROdidEnums::ItemTypeVirtualFileDownload;
    // In suffix mode a placeholder file has a longer name on disk than on the server. With the
    // suffix ".ext", the local "report.pdf.ext" is "report.pdf" there, so the suffix has to go
    // before the path is used in any request.
    if (isVirtual && folder->vfsMode == Vfs::WithSuffix && !folder->vfsFileSuffix.isEmpty()
        && _sharePath.endsWith(folder->vfsFileSuffix)) {
        _sharePath.chop(folder->vfsFileSuffix.size());
    }

    // A first estimate, so that shares can be fetched without waiting for the PROPFIND. The mask
    // keeps only the bits that Share knows. Without resharing nothing is allowed, and
    // initShareManager() makes no manager for now.
    _maxSharingPermissions = resharingAllowed
        ? Share::Permissions(account->capabilities().shareDefaultPermissions() & Share::PermissionAll)
        : Share::Permissions();
    Q_EMIT sharePermissionsChanged();

    const bool encrypted = record.isValid() && record.isE2eEncrypted();
    if (record._type == ROdidEnums::ItemTypeDirectory || record._type == ROdidEnums::ItemTypeVirtualDirectory) {
        if (encrypted) {
            // An encrypted folder without a mangled name is taken as the top of its encrypted
            // tree; one that has such a name lies inside.
            _sharedItemType = record.e2eMangledName().isEmpty() ? SharedItemType::SharedItemTypeEncryptedTopLevelFolder
                                                                : SharedItemType::SharedItemTypeEncryptedFolder;
        } else {
            _sharedItemType = SharedItemType::SharedItemTypeFolder;
        }
    } else {
        _sharedItemType = encrypted ? SharedItemType::SharedItemTypeEncryptedFile : SharedItemType::SharedItemTypeFile;
    }

    // Encrypted items cannot be shared, with one exception: a top-level folder whose encryption
    // status is at least EncryptedMigratedV2_0. Items that are not encrypted are never disabled
    // here.
    const bool disabled = encrypted
        && !(_sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder
            && record._e2eEncryptionStatus >= EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    if (disabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = disabled;
        Q_EMIT isShareDisabledEncryptedFolderChanged();
    }

    // The rows for these are added later: the placeholders by handleLinkShare(), the internal link
    // once its address is known.
    _placeholderLinkShare = makeClientShare(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = makeClientShare(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare =
        makeClientShare(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    auto *job = new PropfindJob(account, _sharePath, this);
    // The names are asked for with their namespaces, while slotPropfindReceived() looks them up in
    // the result by the bare name, such as "fileid".
    job->setProperties({ ocsNamespace + "share-permissions", kqNamespace + "fileid", kqNamespace + "privatelink",
        kqNamespace + "owner-id", kqNamespace + "owner-display-name" });
    job->setTimeout(propfindTimeoutMs);
    // Both handlers keep the number of this update. If the user moves on to another item
    // meanwhile, _dataSerial is higher and the answer is dropped instead of being written over the
    // new item's data.
    const auto serial = _dataSerial;
    connect(job, &PropfindJob::result, this, [this, serial](const QVariantMap &result) {
        if (serial == _dataSerial) {
            slotPropfindReceived(result);
        }
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, serial](QNetworkReply *reply) {
        if (serial != _dataSerial) {
            return;
        }
        qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
        _fetchOngoing = false;
        Q_EMIT fetchOngoingChanged();
        Q_EMIT serverError(reply ? reply->error() : 0, reply ? reply->errorString() : QString());
    });
    // Raised before the job starts, because either handler of the job lowers it again.
    _fetchOngoing = true;
    Q_EMIT fetchOngoingChanged();
    job->start();

    // Runs beside the PROPFIND and may return without a manager if the estimate forbids sharing.
    // slotPropfindReceived() then tries again if the server's answer allows it.
    initShareManager();
}

void ShareModel::setInitialShareFetchCompleted()
{
    // Announced once for each item; later fetches, such as the one after a new share, leave it
    // alone until resetData() lowers it.
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        Q_EMIT hasInitialShareFetchCompletedChanged();
    }
}

void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account() || !_folders) {
        return;
    }
    // Without a manager the methods that create shares return quietly, so this check also keeps an
    // item without share permission from being shared.
    if (!canShare()) {
        qCWarning(lcShareModel) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // One manager for each item: a second call would connect and fetch everything twice.
    if (_manager) {
        return;
    }
    _manager = QSharedPointer<ShareManager>::create(_accountState->account(), _folders.data(), _commands);
    connect(_manager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // The manager delivers a new user or group share as a plain Share, without note or expiration.
    // Fetching the list again brings the fuller object, and slotAddShare() gives it a row.
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        if (_manager) {
            _manager->fetchShares(_sharePath);
        }
    });
    // A link share comes back fully parsed and can take its row at once, without another fetch.
    connect(_manager.data(), &ShareManager::linkShareCreated, this,
        [this](const QSharedPointer<LinkShare> &share) { slotAddShare(share); });
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    // A failed fetch also counts as completed, so that whoever waits for the first result is not
    // left waiting.
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        setInitialShareFetchCompleted();
        qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
        Q_EMIT serverError(code, message);
    });
    // Sent only after all connections stand. The first request brings the rows, the second tells
    // whether the item was shared with this user and by whom.
    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    Q_EMIT fetchOngoingChanged();

    const auto sharePermissions = result.value(QStringLiteral("share-permissions")).toString();
    // An empty text means the server sent no such property; the estimate from updateData() then
    // stays in force.
    if (!sharePermissions.isEmpty()) {
        // The old answer has to be read before the permissions are replaced, since only the change
        // from "may not" to "may" calls for a manager. If sharing was possible before, the manager
        // was set up by updateData() already.
        const bool couldShare = canShare();
        _maxSharingPermissions = Share::Permissions(sharePermissions.toInt() & Share::PermissionAll);
        Q_EMIT sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << _maxSharingPermissions;
        if (!couldShare && canShare()) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    _fileId = result.value(QStringLiteral("fileid")).toByteArray();
    const auto privateLink = result.value(QStringLiteral("privatelink")).toString();
    // The link sent by the server comes first; without it one is built from the file id. If both
    // are missing the address stays empty and setupInternalLinkShare() adds no row.
    if (!privateLink.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLink;
        _privateLinkUrl = privateLink;
    } else if (!_fileId.isEmpty()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << _fileId;
        _privateLinkUrl = _accountState->account()->deprecatedPrivateLinkUrl(_fileId).toString(QUrl::FullyEncoded);
    }
    setupInternalLinkShare();
}

void ShareModel::setupInternalLinkShare()
{
    // The row needs an account, a path and an address, and encrypted items get none. Failing a
    // condition is no error, just an item without an internal link.
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty()
        || isEncryptedItem() || !_internalLinkShare) {
        return;
    }
    // Once per item: a second PROPFIND answer must not add a second row.
    if (_shares.contains(_internalLinkShare)) {
        return;
    }
    // Appended directly and not through slotAddShare(), so this row has no entry in
    // _shareIdIndexHash. rowOfShare() does not find it, and slotRemoveShareWithId() leaves it in
    // place; it goes with the next reset.
    const auto row = static_cast<int>(_shares.count());
    beginInsertRows({}, row, row);
    _shares.append(_internalLinkShare);
    endInsertRows();
    Q_EMIT internalLinkReady();
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    setInitialShareFetchCompleted();
    qCInfo(lcShareModel) << "Fetched" << shares.count() << "shares";
    const auto davUser = _accountState ? _accountState->account()->davUser() : QString();
    for (const auto &share : shares) {
        // Only shares of files that this user owns become rows. A share made by somebody else of
        // the same item, or one with an unknown account, is passed over.
        if (!share || !share->account() || share->uidFileOwner() != davUser) {
            continue;
        }
        slotAddShare(share);
    }
    // Comes after the loop, because names can be compared only when all rows are in.
    rebuildDuplicateNameGroups();
    handleLinkShare();
}

// Finds the rows whose recipients read the same and puts their ids into one set that all of them
// point to. With the names "Ann", "Ben", "Ann" for the ids 1, 2 and 3, row 1 finds 3, both get the
// set {1, 3}, and 2 gets no entry.
void ShareModel::rebuildDuplicateNameGroups()
{
    const auto previous = _duplicateNameShareIds;
    _duplicateNameShareIds.clear();
    for (int i = 0; i < _shares.count(); ++i) {
        const auto &share = _shares.at(i);
        // A share that already has a group was caught by an earlier row of the same name, and rows
        // without a recipient have no name to compare.
        if (!share || !share->getShareWith() || _duplicateNameShareIds.contains(share->getId())) {
            continue;
        }
        const auto format = share->getShareWith()->format();
        auto group = QSharedPointer<QSet<QString>>::create();
        for (int j = i + 1; j < _shares.count(); ++j) {
            const auto &other = _shares.at(j);
            if (other && other->getShareWith() && other->getShareWith()->format() == format) {
                group->insert(other->getId());
                _duplicateNameShareIds.insert(other->getId(), group);
            }
        }
        // A row joins its own group only if it found a partner, so a single name never gets an
        // entry.
        if (!group->isEmpty()) {
            group->insert(share->getId());
            _duplicateNameShareIds.insert(share->getId(), group);
        }
    }
    // Both the old and the new members are told, since a row can lose its added user id as well as
    // gain it.
    auto ids = QSet<QString>(previous.keyBegin(), previous.keyEnd());
    for (auto it = _duplicateNameShareIds.keyBegin(); it != _duplicateNameShareIds.keyEnd(); ++it) {
        ids.insert(*it);
    }
    for (const auto &id : ids) {
        emitRowChanged(id, { Qt::DisplayRole });
    }
}

void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcShareModel) << "Fetched" << shares.count() << "shares that have been shared_with_me";
    if (!_accountState || !_accountState->account()) {
        return;
    }
    const auto account = _accountState->account();
    for (const auto &share : shares) {
        // A share that this user made says nothing about a foreign owner, so only those from
        // others go on.
        if (!share || share->getUidOwner() == account->davUser()) {
            continue;
        }
        // Each share from somebody else overwrites the one before, so with several of them the
        // last one names the owner.
        _displayShareOwner = true;
        Q_EMIT displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        Q_EMIT shareOwnerDisplayNameChanged();
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2")
                                .arg(pathSegment(share->getUidOwner()), pathSegment(account->displayName()));
        Q_EMIT shareOwnerAvatarChanged();

        const auto sharee = share->getShareWith();
        // The expiration shown is that of a share made out to this very user. One that reached
        // them through a group, for example, sets the owner but leaves these fields as they are.
        if (share->getShareType() == Share::TypeUser && sharee && sharee->shareWith() == account->davUser()) {
            const auto userShare = share.objectCast<UserGroupShare>();
            const auto expireDate = userShare ? userShare->getExpireDate() : QDate();
            // An invalid date gives 0 days in Qt and so the text "Today", but _sharedWithMeExpires
            // is false then and tells that the text does not apply. With a valid date, 3 days
            // ahead gives "3 days" and 1 gives "1 day".
            const auto days = QDate::currentDate().daysTo(expireDate);
            _sharedWithMeExpires = expireDate.isValid();
            Q_EMIT sharedWithMeExpiresChanged();
            if (days >= 2) {
                _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
            } else if (days == 1) {
                _sharedWithMeRemainingTimeString = tr("%1 day").arg(days);
            } else {
                _sharedWithMeRemainingTimeString = tr("Today");
            }
            Q_EMIT sharedWithMeRemainingTimeStringChanged();
        }
    }
}

// Adds a share as a new last row, or puts it in the place of the row with the same id, and then
// connects its signals. A repeated fetch thus refreshes the rows where they are instead of
// doubling them.
void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    const auto shareId = share->getId();
    const auto existing = rowOfShare(shareId);
    if (existing.isValid()) {
        const auto old = _shares.at(existing.row());
        // This happens with the placeholder rows, which are kept as objects. Returning here keeps
        // the connections below from being made twice, which would run each handler twice.
        if (old == share) {
            // the row shows this object already, connected
            Q_EMIT dataChanged(existing, existing, {});
            return;
        }
        _shares[existing.row()] = share;
        // The old object may live on elsewhere, for instance in a QML variable. Cutting its
        // signals keeps it from changing the row that now shows its successor, and its recipient
        // leaves the list before the new one enters.
        if (old) {
            disconnect(old.data(), nullptr, this, nullptr);
            slotRemoveSharee(old->getShareWith());
        }
        slotAddSharee(share->getShareWith());
        Q_EMIT dataChanged(existing, existing, {});
    } else {
        const auto row = static_cast<int>(_shares.count());
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        slotAddSharee(share->getShareWith());
        // Made after endInsertRows(), when the row exists. Being persistent, the index follows its
        // share: if row 1 is removed, the entry for row 3 then says 2.
        _shareIdIndexHash.insert(shareId, QPersistentModelIndex(index(row)));
    }

    // The handlers capture the id and not the share. A shared pointer held by a connection on that
    // same share would keep it alive for good.
    connect(share.data(), &Share::serverError, this, [this, shareId](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        // A refused change leaves the share as it was: its controls become usable again.
        setSharePermissionChangeInProgress(shareId, false);
        setHideDownloadEnabledChangeInProgress(shareId, false);
        emitRowChanged(shareId, {});
        Q_EMIT serverError(code, message);
    });
    // The remembered text is dropped first, so that the view, told to read the password again,
    // does not get one that the server refused.
    connect(share.data(), &Share::passwordSetError, this, [this, shareId](int code, const QString &message) {
        _shareIdRecentlySetPasswords.remove(shareId);
        slotSharePasswordSet(shareId);
        Q_EMIT passwordSetError(shareId, code, message);
    });
    connect(share.data(), &Share::shareDeleted, this, [this, shareId] { slotRemoveShareWithId(shareId); });
    connect(share.data(), &Share::permissionsSet, this, [this, shareId] { slotSharePermissionsSet(shareId); });
    connect(share.data(), &Share::passwordSet, this, [this, shareId] { slotSharePasswordSet(shareId); });
    // Notes and expiration dates exist in two unrelated classes with signals of their own, hence
    // two branches; a plain Share or a client row needs neither.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        connect(linkShare.data(), &LinkShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(linkShare.data(), &LinkShare::labelSet, this, [this, shareId] { slotShareLabelSet(shareId); });
        connect(linkShare.data(), &LinkShare::expireDateSet, this, [this, shareId] { slotShareExpireDateSet(shareId); });
        connect(linkShare.data(), &Share::hideDownloadSet, this, [this, shareId] { slotHideDownloadSet(shareId); });
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        connect(userGroupShare.data(), &UserGroupShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(userGroupShare.data(), &UserGroupShare::expireDateSet, this,
            [this, shareId] { slotShareExpireDateSet(shareId); });
    }

    // Must come after the row is in, since it looks at the rows to decide on the placeholder. It
    // may call slotAddShare() again with the placeholder; that inner call finds the placeholder
    // present and adds nothing more, so the recursion ends.
    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    // An id without an entry in the hash is passed over, so a repeated deletion signal does no
    // harm to other rows.
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    _shareIdRecentlySetPasswords.remove(shareId);
    // Taking the entry out removes it from the hash in the same step, so the hash names no row
    // that is about to go.
    const auto shareIndex = _shareIdIndexHash.take(shareId);
    if (!shareIndex.isValid() || shareIndex.parent().isValid()) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }
    const auto row = shareIndex.row();
    const auto share = _shares.at(row);
    if (share) {
        // No further signal of the removed share should reach the model, as its handlers would
        // look for a row that is no longer there.
        disconnect(share.data(), nullptr, this, nullptr);
        slotRemoveSharee(share->getShareWith());
    }
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    // The set is shared by all its members, so removing the id here is seen by the others. If {1,
    // 3} loses 1, only 3 is left: its name is unique again, its entry goes, and its text is read
    // anew without the user id.
    if (const auto group = _duplicateNameShareIds.take(shareId)) {
        group->remove(shareId);
        if (group->count() == 1) {
            const auto last = *group->cbegin();
            _duplicateNameShareIds.remove(last);
            emitRowChanged(last, { Qt::DisplayRole });
        }
    }

    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    // Kept in step with the rows so that the recipients can be read as one list, for example to
    // leave them out of a search.
    _sharees.append(sharee);
    Q_EMIT shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    // Shared pointers compare by object, so another recipient object with the same name or id
    // stays.
    _sharees.removeAll(sharee);
    Q_EMIT shareesChanged();
}

// Called after each change of the rows. Ordinary items get the link placeholder, a suitable
// encrypted top folder gets the file drop one, and other encrypted items get none.
void ShareModel::handleLinkShare()
{
    if (!isEncryptedItem()) {
        handlePlaceholderLinkShare();
    } else if (isSecureFileDropSupportedFolder()) {
        handleSecureFileDropLinkShare();
    }
}

namespace {
bool containsType(const QList<SharePtr> &shares, Share::ShareType type)
{
    return std::any_of(shares.cbegin(), shares.cend(),
        [type](const SharePtr &share) { return share && share->getShareType() == type; });
}
} // namespace

void ShareModel::handlePlaceholderLinkShare()
{
    const bool hasLink = containsType(_shares, Share::TypeLink);
    const bool hasPlaceholder = containsType(_shares, Share::TypePlaceholderLink);
    // The placeholder stands for "no link yet": it leaves when a real link has come and returns
    // when the last one is deleted. With neither present it is added only if public links are
    // enabled. In the two remaining cases nothing changes, which is what ends the recursion
    // through slotAddShare().
    if (hasLink && hasPlaceholder) {
        slotRemoveShareWithId(placeholderLinkShareId);
    } else if (!hasLink && !hasPlaceholder && publicLinkSharesEnabled() && _placeholderLinkShare) {
        slotAddShare(_placeholderLinkShare);
    }
    Q_EMIT sharesChanged();
}

void ShareModel::handleSecureFileDropLinkShare()
{
    const bool hasLink = containsType(_shares, Share::TypeLink);
    const bool hasPlaceholder = containsType(_shares, Share::TypeSecureFileDropPlaceholderLink);
    // The same exchange as for ordinary items, with the placeholder of the secure file drop. The
    // caller has already made sure that the folder supports it.
    if (hasLink && hasPlaceholder) {
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    } else if (!hasLink && !hasPlaceholder && _secureFileDropPlaceholderLinkShare) {
        slotAddShare(_secureFileDropPlaceholderLinkShare);
    }
}

// --- texts of a row -----------------------------------------------------------------------------------------------

QString ShareModel::displayStringForShare(const SharePtr &share, bool verbose) const
{
    // Links come first because they have no recipient to name. A label goes in brackets, so the
    // label "Team" gives "Share link (Team)".
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        const auto base = isSecureFileDropSupportedFolder() && share->getPermissions().testFlag(Share::PermissionCreate)
            ? tr("Secure file drop link")
            : tr("Share link");
        return linkShare->getLabel().isEmpty() ? base : QStringLiteral("%1 (%2)").arg(base, linkShare->getLabel());
    }
    // The client's own rows have fixed texts and have to be dealt with before the recipient is
    // asked for.
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    const auto sharee = share->getShareWith();
    if (!sharee) {
        qCWarning(lcShareModel) << "Unable to provide good display string for share";
        return QStringLiteral("Share");
    }
    // With two recipients called "Ann", the verbose form gives "Ann (ann1)" and "Ann (ann2)".
    return verbose ? QStringLiteral("%1 (%2)").arg(sharee->format(), sharee->shareWith()) : sharee->format();
}

QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    QString icon;
    switch (share->getShareType()) {
    case Share::TypeUser:
        icon = QStringLiteral("user.svg");
        break;
    case Share::TypeGroup:
        icon = QStringLiteral("wizard-groupware.svg");
        break;
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        icon = QStringLiteral("public.svg");
        break;
    case Share::TypeEmail:
        icon = QStringLiteral("email.svg");
        break;
    case Share::TypeRoom:
        icon = QStringLiteral("wizard-conflo.svg");
        break;
    case Share::TypeInternalLink:
        icon = QStringLiteral("external.svg");
        break;
    // Kinds without a picture get an empty address and not just the provider's prefix, which would
    // ask for an image without a name.
    default:
        return {};
    }
    return QStringLiteral("image://svgimage-custom-color/") + icon;
}

QString ShareModel::avatarUrlForShare(const SharePtr &share) const
{
    const auto sharee = share->getShareWith();
    // Only users have an avatar; for the other kinds the icon from iconUrlForShare() has to do.
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account()) {
        return {};
    }
    // Through the avatar provider, as the share owner's and every other avatar: round, fetched with the account.
    // The user id is one segment, whatever characters it holds.
    return QStringLiteral("image://avatars/user-id=%1/local-account:%2")
        .arg(pathSegment(sharee->shareWith()), pathSegment(_accountState->account()->displayName()));
}

bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    if (!validCapabilities()) {
        return false;
    }
    const auto caps = _accountState->account()->capabilities();
    // The server has one rule each for public, remote and internal shares. Mail shares follow the
    // public rule, while teams and rooms count as internal.
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return caps.sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return caps.shareRemoteEnforceExpireDate();
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return caps.shareInternalEnforceExpireDate();
    default:
        return false;
    }
}

qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    // 0 stands for "no limit". The check also ensures that the capabilities can be read below,
    // since it is false without them.
    if (!expireDateEnforcedForShare(share)) {
        return 0;
    }
    const auto caps = _accountState->account()->capabilities();
    int days = 0;
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        days = caps.sharePublicLinkExpireDateDays();
        break;
    case Share::TypeRemote:
        days = caps.shareRemoteExpireDateDays();
        break;
    // The check above lets only known kinds through, so what is left here are the internal ones.
    default:
        days = caps.shareInternalExpireDateDays();
        break;
    }
    // The limit counts from today: with 7 days, on 10 March it is midnight UTC at the start of 17
    // March.
    return utcMidnightMs(QDate::currentDate().addDays(days));
}

QModelIndex ShareModel::rowOfShare(const QString &shareId) const
{
    const auto it = _shareIdIndexHash.constFind(shareId);
    // The end test keeps an unknown id apart from a known one; callers get an invalid index and
    // have to check it.
    return it == _shareIdIndexHash.constEnd() ? QModelIndex() : QModelIndex(it.value());
}

void ShareModel::emitRowChanged(const QString &shareId, const QList<int> &roles)
{
    const auto row = rowOfShare(shareId);
    // An id without a row is ignored, so handlers may report on shares that have gone meanwhile.
    // In Qt an empty list of roles means that all of them may have changed.
    if (row.isValid()) {
        Q_EMIT dataChanged(row, row, roles);
    }
}

// --- operations ----------------------------------------------------------------------------------------------------

namespace {
SharePtr shareFrom(const QVariant &value)
{
    // A value of another type gives a null pointer. The methods for QML pass it on unchecked and
    // rely on the null check of the method they call.
    return value.value<SharePtr>();
}

ShareePtr shareeFrom(const QVariant &value)
{
    return value.value<ShareePtr>();
}

// An unbiased draw from 0..bound-1 out of the cryptographic random source.
std::optional<int> randomBelow(int bound)
{
    Q_ASSERT(bound > 0 && bound <= 256);
    // The largest multiple of the bound within 256. For 94 it is 188: bytes from 188 on are drawn
    // again, because otherwise the remainders 0 to 67 would come up three times among the 256
    // bytes and the others only twice.
    const int limit = 256 - (256 % bound);
    for (;;) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) {
            return std::nullopt;
        }
        if (byte < limit) {
            return byte % bound;
        }
    }
}
} // namespace

// Draws 24 printable characters and then makes sure that each of four character groups is present.
// An empty result means that the random source failed.
QString ShareModel::generatePassword()
{
    static const QString digits = QStringLiteral("0123456789");
    static const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    static const QString special = QStringLiteral("\\/|\"'*+-_{}#$%&()=[]<>;:@~");
    constexpr int length = 24;
    constexpr int firstPrintable = 33;
    constexpr int printableCount = 94;

    QString password;
    for (int i = 0; i < length; ++i) {
        const auto draw = randomBelow(printableCount);
        if (!draw) {
            // Without a working random source there is no password worth offering.
            qCWarning(lcShareModel) << "The random source failed; no password generated";
            return {};
        }
        // The draw of 0 to 93 lands on the codes 33 to 126, that is "!" to "~", without the space.
        password.append(QChar(firstPrintable + *draw));
    }
    // A missing group gets one random character at a random place. It is inserted and does not
    // replace another, as that could remove the only member of a group already checked. The result
    // has 24 to 28 characters.
    for (const auto *alphabet : { &digits, &upper, &lower, &special }) {
        const bool present = std::any_of(password.cbegin(), password.cend(), [alphabet](QChar c) { return alphabet->contains(c); });
        if (present) {
            continue;
        }
        const auto character = randomBelow(static_cast<int>(alphabet->size()));
        const auto position = randomBelow(static_cast<int>(password.size()));
        if (!character || !position) {
            qCWarning(lcShareModel) << "The random source failed; no password generated";
            return {};
        }
        password.insert(*position, alphabet->at(*character));
    }
    return password;
}

void ShareModel::createNewLinkShare()
{
    // An encrypted item takes a link only as a secure file drop on its top folder; the ordinary
    // path below must not be reached for the others.
    if (isEncryptedItem() && !isSecureFileDropSupportedFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    if (!_manager) {
        return;
    }
    // A password is proposed only where the server asks for an optional one. If a link is refused
    // for want of a password, the manager's linkShareRequiresPassword leads to
    // requestPasswordForLinkShare, and the entered text comes in through
    // createNewLinkShareWithPassword().
    const auto askPassword = validCapabilities() && _accountState->account()->capabilities().sharePublicLinkAskOptionalPassword();
    const auto password = askPassword ? generatePassword() : QString();
    if (isSecureFileDropSupportedFolder()) {
        _manager->createSecureFileDropShare(_sharePath, {}, password);
    } else {
        _manager->createLinkShare(_sharePath, {}, password);
    }
}

void ShareModel::createNewLinkShareWithPassword(const QString &password)
{
    if (_manager) {
        _manager->createLinkShare(_sharePath, {}, password);
    }
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();
    // Nothing is sent yet in this case: the signal asks for a password, and the share is made when
    // the answer comes in through createNewUserGroupShareWithPassword().
    if (sharee->type() == Sharee::Email && validCapabilities()
        && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        Q_EMIT requestPasswordForEmailSharee(sharee);
        return;
    }
    if (!_manager) {
        return;
    }
    if (isSecureFileDropSupportedFolder()) {
        if (!_folder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
            return;
        }
        // The recipient has to join the users of the encrypted folder before the share is made,
        // which the manager does in that order.
        _manager->createE2eeShare(_sharePath, sharee, _maxSharingPermissions, {});
        return;
    }
    // A new share gets all the permissions that this item allows; the user narrows them afterwards
    // on the row.
    _manager->createShare(_sharePath, static_cast<Share::ShareType>(sharee->type()), sharee->shareWith(),
        _maxSharingPermissions, {});
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(shareeFrom(sharee));
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password)
{
    if (!sharee || !_manager) {
        return;
    }
    _manager->createShare(_sharePath, static_cast<Share::ShareType>(sharee->type()), sharee->shareWith(),
        _maxSharingPermissions, password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password)
{
    createNewUserGroupShareWithPassword(shareeFrom(sharee), password);
}

void ShareModel::deleteShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    // In an encrypted item the recipient must also leave the folder's metadata, so the deletion
    // takes a detour. Links have no such recipient and are deleted directly, as are all shares of
    // other items. The row goes only when the share reports shareDeleted.
    if (isEncryptedItem() && Share::isUserGroupShareType(share->getShareType())) {
        slotDeleteE2EeShare(share);
        return;
    }
    share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    deleteShare(shareFrom(share));
}

void ShareModel::slotDeleteE2EeShare(const SharePtr &share)
{
    if (!share || !_accountState || !_accountState->account() || !_folders) {
        return;
    }
    const auto account = _accountState->account();
    // The metadata job works relative to the sync folder that holds the path, so with nested
    // folders the innermost one is needed.
    const auto folder = _folders->innermostFolder(account, share->path());
    if (!folder) {
        Q_EMIT serverError(404, tr("Could not find local folder for %1").arg(share->path()));
        return;
    }
    const auto sharee = share->getShareWith();
    auto *job = new UpdateE2eeFolderUsersMetadataJob(account, folder->journal, folder->remotePath,
        UpdateE2eeFolderUsersMetadataJob::Remove, share->path(), sharee ? sharee->shareWith() : QString(), QString(),
        QSslCertificate(QByteArray()), _manager.data());
    // The share is deleted only after the metadata was updated; on an error it stays and so does
    // its row. The lambda holds the share, which keeps it alive until the job is done even if the
    // row is replaced meanwhile.
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this, share](int code, const QString &message) {
        if (code != 200) {
            qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
            Q_EMIT serverError(code, message);
            return;
        }
        share->deleteShare();
    });
    job->start(false);
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &share, bool enable)
{
    const auto linkShare = shareFrom(share).objectCast<LinkShare>();
    // While one change is under way, a second one is dropped, for whichever share it is meant.
    if (!linkShare || _hideDownloadEnabledChangeInProgress) {
        return;
    }
    // Raised before the request, because the answer lowers it: slotHideDownloadSet() on success,
    // the serverError handler otherwise.
    setHideDownloadEnabledChangeInProgress(linkShare->getId(), true);
    linkShare->setHideDownload(enable);
}

namespace {
// Works on a copy, so that the share keeps its present permissions until the server has accepted
// the new ones.
Share::Permissions withFlag(Share::Permissions permissions, Share::SharePermission flag, bool enable)
{
    permissions.setFlag(flag, enable);
    return permissions;
}
} // namespace

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    // Only the one bit changes; the others go back to the server as they were.
    const auto permissions = withFlag(share->getPermissions(), Share::PermissionUpdate, enable);
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(shareFrom(share), enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    const auto permissions = withFlag(share->getPermissions(), Share::PermissionShare, enable);
    // Uses the same flag as the editing switch, since both send the whole set of permissions: two
    // at once would start from the same old set, and the later would undo the earlier.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(shareFrom(share), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &shareValue, SharePermissionsMode permissionMode)
{
    const auto share = shareFrom(shareValue);
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    // The row is needed because the present mode is read through its index. A share that is no
    // longer listed is not changed.
    const auto shareIndex = rowOfShare(share->getId());
    if (!shareIndex.isValid() || shareIndex.parent().isValid()) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << share->getId()
                                << ", invalid share index: " << shareIndex;
        return;
    }
    // The same mode again needs no request. The check comes before the flag is raised, so nothing
    // is left waiting for an answer.
    if (shareIndex.data(CurrentPermissionModeRole).toInt() == static_cast<int>(permissionMode)) {
        return;
    }
    // View only is the start, and it also covers any value not named below. The three sets match
    // the tests in data(), so the mode sent is the mode shown afterwards.
    Share::Permissions permissions = Share::PermissionRead;
    if (permissionMode == SharePermissionsMode::ModeUploadAndEditing) {
        permissions = Share::PermissionRead | Share::PermissionUpdate | Share::PermissionCreate | Share::PermissionDelete;
    } else if (permissionMode == SharePermissionsMode::ModeFileDropOnly) {
        permissions = Share::PermissionCreate;
    }
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share) {
        return;
    }
    if (!enable) {
        // An empty password takes the protection off.
        share->setPassword({});
        return;
    }
    const auto password = generatePassword();
    // Remembered before the request goes out, so that the text is at hand when the answer makes
    // the view read PasswordRole.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(shareFrom(share), enable);
}

namespace {
void setExpireDateOf(const SharePtr &share, const QDate &date)
{
    // The two classes have no common setter for the date. Any other kind of share is left as it
    // is.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        linkShare->setExpireDate(date);
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        userGroupShare->setExpireDate(date);
    }
}
} // namespace

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable)
{
    if (share) {
        // Switching on needs some date, and tomorrow is the start the user can change; switching
        // off sends an invalid date, which stands for none.
        setExpireDateOf(share, enable ? QDate::currentDate().addDays(1) : QDate());
    }
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
{
    toggleShareExpirationDate(shareFrom(share), enable);
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label)
{
    if (linkShare) {
        linkShare->setLabel(label);
    }
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label)
{
    setLinkShareLabel(shareFrom(linkShare).objectCast<LinkShare>(), label);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds)
{
    if (share) {
        // The time of day is cut off in UTC, the zone in which data() hands dates out: 90000000 is
        // 01:00 on 2 January 1970 and gives that day. In local time, a zone west of UTC could give
        // the day before.
        setExpireDateOf(share, QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).date());
    }
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds)
{
    setShareExpireDate(shareFrom(share), milliseconds.toLongLong());
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share) {
        return;
    }
    // Keeps the text for PasswordRole; if the server refuses it, the passwordSetError handler
    // takes it out again.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(shareFrom(share), password);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note)
{
    // The same choice by class as for the expiration date; a null share fails both casts, so
    // nothing happens.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        linkShare->setNote(note);
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        userGroupShare->setNote(note);
    }
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note)
{
    setShareNote(shareFrom(share), note);
}

void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress)
{
    // Setting the present value again says nothing to the view. This lets the serverError handler
    // lower both flags without knowing which change failed.
    if (_sharePermissionChangeInProgress == isInProgress) {
        return;
    }
    _sharePermissionChangeInProgress = isInProgress;
    emitRowChanged(shareId, { IsSharePermissionsChangeInProgress });
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (_hideDownloadEnabledChangeInProgress == isInProgress) {
        return;
    }
    _hideDownloadEnabledChangeInProgress = isInProgress;
    emitRowChanged(shareId, { IsHideDownloadEnabledChangeInProgress });
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    emitRowChanged(shareId, { EditingAllowedRole, CurrentPermissionModeRole });
    // Lowered last, when the row has already been told of its new permissions, so that the control
    // becomes usable with the new state showing.
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    // Also reached after a refused password: both roles are then read again and show the share as
    // it really is.
    emitRowChanged(shareId, { PasswordProtectEnabledRole, PasswordRole });
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    // Both roles change together, as an emptied note also turns the "has a note" answer to false.
    emitRowChanged(shareId, { NoteEnabledRole, NoteRole });
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    emitRowChanged(shareId, { HideDownloadEnabledRole });
    // The next change is accepted from here on; until then toggleHideDownloadFromQml() drops it.
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    emitRowChanged(shareId, { LinkShareLabelRole });
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    // Setting and clearing a date both end here, so the switch and the date are read again
    // together.
    emitRowChanged(shareId, { ExpireDateEnabledRole, ExpireDateRole });
}

} // namespace Quarn
