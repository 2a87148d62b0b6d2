#pragma once

#include "discovery.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace Quarn {

// What a directory job knows of its folder while the folder's names are decided: its paths, how each side of it is
// obtained, its pin state, its quota and the items of the folder and of the folder above. The job owns it and sets it
// up before the merge; the rooms the names pass through read it and change nothing in it.
class VORLANSYNC_EXPORT DiscoveryTurn
{
public:
    using PathTuple = ProcessDirectoryJob::PathTuple;
    using QueryMode = ProcessDirectoryJob::QueryMode;

    DiscoveryTurn(const PathTuple &folderPaths, const SyncFileItemPtr &dirItem, const SyncFileItemPtr &dirParentItem,
        QueryMode serverQueryMode, QueryMode localQueryMode, qint64 lastSyncTimestamp);

    // The folder's paths; empty for the sync folder itself.
    [[nodiscard]] const PathTuple &folderPaths() const { return _folderPaths; }
    // The item of the folder; null for the sync folder itself.
    [[nodiscard]] const SyncFileItemPtr &dirItem() const { return _dirItem; }
    // The item of the folder above; null for the sync folder and its sub-folders.
    [[nodiscard]] const SyncFileItemPtr &dirParentItem() const { return _dirParentItem; }
    [[nodiscard]] QueryMode serverQueryMode() const { return _serverQueryMode; }
    [[nodiscard]] QueryMode localQueryMode() const { return _localQueryMode; }
    // When the run before this one ended, in seconds since the epoch.
    [[nodiscard]] qint64 lastSyncTimestamp() const { return _lastSyncTimestamp; }
    [[nodiscard]] PinState pinState() const { return _pinState; }
    // The quota the server listed for the folder.
    [[nodiscard]] const FolderQuota &quota() const { return _quota; }
    [[nodiscard]] bool isInsideEncryptedTree() const { return _isInsideEncryptedTree; }
    // The permissions that govern additions to the folder; null when the server sent none.
    [[nodiscard]] RemotePermissions destinationPermissions() const;

    // Set by the job that owns the turn.
    void setLocalQueryMode(QueryMode mode) { _localQueryMode = mode; }
    void setPinState(PinState state) { _pinState = state; }
    void setQuota(const FolderQuota &quota) { _quota = quota; }
    void setFolderPermissions(const RemotePermissions &permissions) { _folderPermissions = permissions; }
    void setInsideEncryptedTree(bool inside) { _isInsideEncryptedTree = inside; }

private:
    PathTuple _folderPaths;
    SyncFileItemPtr _dirItem;
    SyncFileItemPtr _dirParentItem;
    QueryMode _serverQueryMode;
    QueryMode _localQueryMode;
    qint64 _lastSyncTimestamp;
    PinState _pinState = PinState::Unspecified;
    FolderQuota _quota;
    RemotePermissions _folderPermissions;
    bool _isInsideEncryptedTree = false;
};

// A question a room put for its folder (the server asked whether a name is still where it was, say): the folder's
// turn is not over until the question is answered. The handle may be copied into the answer's callback; the first
// done() ends the check, and an answer is taken only while context() lives.
class VORLANSYNC_EXPORT DiscoveryCheck
{
public:
    DiscoveryCheck(QObject *context, std::function<void()> onDone);

    // The object that answers are delivered in; the question's own job may be its child.
    [[nodiscard]] QObject *context() const { return _state->context.data(); }
    void done() const;

private:
    struct State
    {
        QPointer<QObject> context;
        std::function<void()> onDone;
        bool isDone = false;
    };
    std::shared_ptr<State> _state;
};

// What the rooms of a folder's turn change, as calls to the job that owns the turn.
class VORLANSYNC_EXPORT DiscoveryTurnHost
{
public:
    using PathTuple = ProcessDirectoryJob::PathTuple;
    using QueryMode = ProcessDirectoryJob::QueryMode;

    // A sub-folder walked by a job of its own.
    struct SubFolderWalk
    {
        PathTuple path;
        SyncFileItemPtr item;
        QueryMode queryLocal;
        QueryMode queryServer;
        bool insideEncryptedTree = false;
        // Held back until the rest of the tree is known, in the phase's queue of removed folders (a rename found
        // later takes the removal back); otherwise walked in the folder's own turn.
        bool heldBackAsRemoval = false;
    };

    virtual ~DiscoveryTurnHost() = default;

    // A name of the folder is left out of the sync: a removal of the folder must not take it along.
    virtual void childIgnored() = 0;
    // A name of the folder changed on one side: a removal of the folder on the other side must not take it along.
    virtual void childModified() = 0;
    // A question begun; the folder's turn ends once every check is done.
    virtual DiscoveryCheck beginCheck() = 0;
    // A name's item is decided and goes to the run.
    virtual void nameFinished(const SyncFileItemPtr &item) = 0;
    // A name is a folder whose own names are decided in a turn of their own.
    virtual void walkSubFolder(const SubFolderWalk &walk) = 0;
    // The journal could not be read: the run ends.
    virtual void databaseError() = 0;
};

} // namespace Quarn
