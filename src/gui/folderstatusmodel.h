#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QFileIconProvider>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <set>

class QNetworkReply;

namespace Quarn {

Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

class AccountState;
class Folder;
class LsColJob;
class SyncJournalDb;
class ProgressInfo;
class FolderMan;

// The folder tree of one account's page: one row per sync folder of the account, then one row for the
// add-folder button. Below a folder row hang its server subfolders, listed one level at a time and checkable
// for selective sync; below a node whose listing is slow or failed hangs one text row instead. A folder row
// also carries what the row painter shows: texts, status icon, messages and the live progress of its runs.
//
// The internal pointer of an index is the node of the row's parent; top-level rows have none.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum {
        FileIdRole = Qt::UserRole + 1,
    };

    // What a folder row holds beside its display text, for the row painter and the account page to read.
    enum DataRole {
        AliasRole = Qt::UserRole + 100,
        HeaderTextRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        SyncPausedRole,
        StatusIconRole,
        AccountConnectedRole,
        OverallPercentRole,
        OverallProgressTextRole,
        ItemProgressTextRole,
        AddButtonRole,
        // the status line: "Synchronizing files in local folder" or its virtual-files form
        SyncTextRole,
        // always false; nothing is painted for it
        ReservedRole,

        SyncCaptionRole = SyncTextRole,
        GrantAccessRole = ReservedRole,
    };
    Q_ENUM(DataRole)

    enum ItemType {
        FolderRow = 0,
        SubFolderRow = 1,
        AddButtonRow = 2,
        LabelRow = 3,
    };
    Q_ENUM(ItemType)

    // One node of the tree: a folder row or a server subfolder. Copying copies the whole subtree.
    struct SubFolderInfo
    {
        struct Progress
        {
            [[nodiscard]] bool isNull() const
            {
                return _itemProgressText.isEmpty() && _overallProgressText.isEmpty() && _warningCount == 0;
            }
            QString _itemProgressText;
            QString _overallProgressText;
            int _warningCount = 0;
            // 0 to 100
            int _overallPercent = 0;
        };

        Folder *_folder = nullptr;
        // the alias of a folder row; the readable name of a subfolder
        QString _name;
        // relative to the folder's root: "/" for a folder row, else the readable path ending in "/"
        QString _path;
        // the path as the server lists it when the subfolder is encrypted and its readable path is known
        QString _e2eMangledName;
        // row numbers from the top level down to this node
        QList<int> _pathIdx;
        QList<SubFolderInfo> _subs;
        // bytes; -1 when unknown
        qint64 _size = 0;
        bool _isExternal = false;
        bool _isEncrypted = false;
        bool _fetched = false;
        // Synced here in full, and its local copy holds no folder: shown without an expand arrow until listed.
        bool _knownWithoutSubfolders = false;
        QPointer<LsColJob> _fetchingJob;
        bool _hasError = false;
        QString _errorString;
        bool _fetchingLabel = false;
        bool _isUndecided = false;
        QByteArray _fileId;
        Qt::CheckState _checked = Qt::Checked;
        // encrypted while the account's encryption identity is not set up on this device
        bool _cannotDecrypt = false;
        // Another folder of the account syncs this server folder, into this local folder: the node stays unticked,
        // can not be ticked and is not listed.
        QString _syncedElsewhereIn;
        // The folder's selective-sync lists could not be read when this node was listed: its label row says so,
        // and the folder's lists are never written from this tree (its choices below are unknown).
        bool _listsUnreadable = false;
        Progress _progress;
        // A folder row's own problem with its place (the lines of its message): looked for when the row is made
        // and at each change of the folder's sync state, not at each paint, as it lists the folder's top.
        QStringList _placeProblem;

        // The node shows one label row (listing slow or failed) instead of its children.
        [[nodiscard]] bool hasLabel() const { return _hasError || _fetchingLabel; }
        // Forgets the listing: stops a running job, removes the label row or the children (with the model's
        // row notifications under index).
        void resetSubs(FolderStatusModel *model, const QModelIndex &index);
    };

    // When listings started and when the check for slow ones runs; tests install their own.
    class Clock
    {
    public:
        virtual ~Clock();
        [[nodiscard]] virtual std::chrono::milliseconds now() const;
        virtual void callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn);
    };

    // A model over the program's folders.
    explicit FolderStatusModel(FolderMan *folders, QObject *parent = nullptr);
    ~FolderStatusModel() override;

    // Rebuilds the rows for the folders of that account and lists their first level. Not null.
    void setAccountState(const AccountState *accountState);
    // Not owned; null goes back to the real clock.
    void setClock(Clock *clock);

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    void fetchMore(const QModelIndex &parent) override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

    [[nodiscard]] ItemType itemType(const QModelIndex &index) const;
    // The node of a folder or subfolder row; null for the add-button row, label rows and invalid indexes.
    [[nodiscard]] SubFolderInfo *infoForIndex(const QModelIndex &index) const;
    // Whether a node above the index (not the index's own) is encrypted.
    [[nodiscard]] bool hasEncryptedAncestor(const QModelIndex &index) const;
    // The node of the folder at a path relative to its root, matched by name; only listed nodes are found.
    [[nodiscard]] QModelIndex indexForPath(Folder *folder, const QString &path) const;
    // The block list that the check states below root make; nodes never listed keep their oldBlackList entries.
    [[nodiscard]] QStringList createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const;

    void resetAndFetch(const QModelIndex &index);

    // Check states were changed and not yet applied or discarded.
    [[nodiscard]] bool isDirty() const { return _dirty; }

signals:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

public slots:
    void slotUpdateFolderState(Quarn::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const Quarn::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);

private slots:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(Quarn::Folder *folder);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    [[nodiscard]] QVariant folderRowData(const SubFolderInfo &info, int role) const;
    [[nodiscard]] QVariant subFolderRowData(const QModelIndex &index, int role) const;
    [[nodiscard]] int folderRow(const Folder *folder) const;
    void gatherProperty(
        const QString &href, const QMap<QString, QString> &properties, const QString &key, const char *jobProperty);
    [[nodiscard]] LsColJob *listingJobOf(QObject *sender) const;

    // ---- the steps of a listing's answer
    // The selective-sync lists a listing's children are judged by: the excluded folders (read where the node is
    // partly excluded), the undecided ones, and those of the undecided at or below the node, not yet met.
    struct ListedFolderLists
    {
        QStringList blackList;
        QStringList undecidedList;
        std::set<QString> undecided;
    };
    // The node's listing is in: its label row goes.
    void markListed(SubFolderInfo &info, const QModelIndex &index);
    // The node's children as the listing names them, in name order; the rows of those with undecided folders below
    // them are added to undecidedRows, and what they met is taken out of lists.undecided.
    [[nodiscard]] QList<SubFolderInfo> listedSubFolders(const LsColJob &job, const SubFolderInfo &parentInfo,
        const QStringList &list, ListedFolderLists &lists, QList<int> *undecidedRows) const;
    // The child's name (and, in an encrypted folder, its path) as the journal knows it.
    static void nameFromJournal(SubFolderInfo &info, SyncJournalDb *journal, const QString &relativePath);
    // Whether a child is synced, from its parent's state and the folders excluded.
    static Qt::CheckState checkStateBelow(
        Qt::CheckState parentState, const QStringList &blackList, const QString &relativePath);
    static void takeUndecided(SubFolderInfo &info, std::set<QString> &undecided, QList<int> *undecidedRows);
    // The folder's block list as the tree makes it, with the server folders other folders of the account sync.
    [[nodiscard]] QStringList blackListToWrite(const SubFolderInfo &folderInfo, const QStringList &oldBlackList) const;
    // The undecided folders below the node that the server no longer lists are forgotten.
    void forgetUndecidedNoLongerListed(SyncJournalDb *journal, ListedFolderLists &lists);
    // Fills the item and overall lines and the percentage of a propagation report.
    void setPropagationProgress(SubFolderInfo::Progress &progress, const ProgressInfo &info);
    void notifyProgress(int row);

    // Rows of a node are being inserted or removed: no listing starts meanwhile, also not from a view or a
    // tester that asks canFetchMore while it is told of the change.
    int _changingRows = 0;
    struct RowChange
    {
        explicit RowChange(FolderStatusModel *model)
            : _model(model)
        {
            ++_model->_changingRows;
        }
        ~RowChange() { --_model->_changingRows; }
        FolderStatusModel *_model;
    };

    // The account may go before the tree of its page does (its removal deletes the page later).
    QPointer<const AccountState> _accountState;
    QList<SubFolderInfo> _folders;
    bool _dirty = false;
    // a time-left estimate was shown in the current run
    bool _etaShown = false;
    // when the running listings started, by the node listed, in the order they started (a list: persistent
    // indexes change their order when rows move, which a sorted map would not survive)
    QList<QPair<QPersistentModelIndex, std::chrono::milliseconds>> _fetchTimers;
    QFileIconProvider _iconProvider;
    FolderMan *_syncFolders;
    Clock _defaultClock;
    Clock *_clock = &_defaultClock;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::FolderStatusModel::SubFolderInfo *)
