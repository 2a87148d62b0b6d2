#pragma once

#include "discoverymerge.h"
#include "discoveryphase.h"
#include "packedremoteinfo.h"
#include "pinstate.h"
#include "remoteinfo.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QVector>

#include <algorithm>
#include <memory>
#include <optional>

namespace Quarn {

class DiscoveryDecision;
class DiscoveryExclusion;
class DiscoveryLocalMoves;
class DiscoveryNameEnd;
class DiscoverySingleDirectoryJob;
class DiscoveryTurn;
class LocalDirectoryListing;

// Discovers one directory of a sync run: lists it on the server and on the disk, has the merge (DiscoveryMerge) hand
// each name with what the journal and both listings hold of it to the decision (DiscoveryDecision), and walks the
// sub-directories through sub-jobs. The jobs of a run form a tree below one root job that the discovery phase
// starts.
class VORLANSYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT

public:
    // What a run says of an end-to-end encrypted folder that waits for this device's encryption identity.
    static QString waitingForEncryptionText();
    // How one side of a directory is obtained.
    enum QueryMode {
        // the side is listed
        NormalQuery = 0,
        // the directory does not exist on that side: every name counts as absent there
        ParentDontExist = 1,
        // nothing below the directory changed on that side: the journal stands in for the listing
        ParentNotChanged = 2,
        // server side only: the directory is in the selective-sync block list
        InBlackList = 3,
    };
    Q_ENUM(QueryMode)

    // The four paths of one item, relative to the sync root, without leading or trailing "/".
    struct PathTuple
    {
        // as the journal recorded it before this run
        QString _journalPath;
        // after this run (differs below a renamed directory)
        QString _targetPath;
        // on the server before this run
        QString _serverPath;
        // on the local disk before this run
        QString _localPath;

        static QString joinPath(const QString &base, const QString &name)
        {
            if (base.isEmpty()) {
                return name;
            }
            // one allocation of the joined size, written in place
            QString path(base.size() + 1 + name.size(), Qt::Uninitialized);
            QChar *out = std::copy(base.cbegin(), base.cend(), path.data());
            *out++ = QLatin1Char('/');
            std::copy(name.cbegin(), name.cend(), out);
            return path;
        }

        // The tuple of a child; paths equal to the journal path stay one shared string.
        [[nodiscard]] PathTuple appendName(const QString &name) const
        {
            PathTuple result;
            result._journalPath = joinPath(_journalPath, name);
            // most paths of a tuple are one string: known at its data, without a comparison of the characters
            const auto buildString = [&](const QString &other) {
                const bool same = other.size() == _journalPath.size()
                    && (other.constData() == _journalPath.constData() || other == _journalPath);
                return same ? result._journalPath : joinPath(other, name);
            };
            result._targetPath = buildString(_targetPath);
            result._serverPath = buildString(_serverPath);
            result._localPath = buildString(_localPath);
            return result;
        }
    };

    // The root job of a run.
    explicit ProcessDirectoryJob(
        DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent);
    // A sub-directory job; the phase and the parent directory item come from the parent job.
    explicit ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
        QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent);
    // The job of a run restricted to one item.
    explicit ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
        const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal,
        qint64 lastSyncTimestamp, QObject *parent);

    ~ProcessDirectoryJob() override;

    void start();
    // Starts at most nbJobs sub-jobs below this one, depth first; returns how many it started.
    int processSubJobs(int nbJobs);

    void setInsideEncryptedTree(bool isInsideEncryptedTree);
    [[nodiscard]] bool isInsideEncryptedTree() const;

    // The item of the directory this job walks; null for the root job.
    [[nodiscard]] const SyncFileItemPtr &dirItem() const;

Q_SIGNALS:
    // The job and all its sub-jobs are done; emitted once.
    void finished();
    void etag(const QByteArray &, const QDateTime &time);
    void updatedRootFolderQuota(int64_t bytesUsed, int64_t bytesAvailable);
    void rootFileIdReceived(qint64 fileId);

private Q_SLOTS:
    void setFolderQuota(const Quarn::FolderQuota &folderQuota);

public:
    // One name on its way through the decision, from its merged entries to its end: its item, its paths, what
    // each side holds of it, and how the item's own sub-directory is listed on the server.
    struct NameContext
    {
        SyncFileItemPtr item;
        PathTuple path;
        LocalInfo localEntry;
        RemoteInfo serverEntry;
        SyncJournalFileRecord dbEntry;
        // the server query mode of the item's own sub-directory
        QueryMode recurseQueryServer = NormalQuery;
        // the server holds nothing that stands for the name
        bool noServerEntry = false;
        // the comparison line is made at the name's end, from the entries as they still are then, and only where
        // it is written
        bool traceAtEnd = false;
    };

private:
    // What the rooms change of the folder's turn, as calls to this job.
    class RoomHost;

    // A sub-job that walks a sub-directory of this folder, started in its turn.
    void enqueueSubJob(ProcessDirectoryJob *job);
    void subJobFinished(ProcessDirectoryJob *job);
    DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void startAsyncLocalQuery();
    void localListingDone();
    // The root folder's sub-folders are listed ahead while the server's listing is on its way.
    void listSubFoldersAhead();
    void computeFolderPinState(PinState basePinState);
    void makeRooms();

    // The merge of the folder's three sides, each name handed to the decision.
    void process();
    // process() from the event loop, once both listings are in
    void processSoon();

    void reportDatabaseError();
    void reportSpillError(const QString &errorString);

    // Hands a skipped directory back to the parent: nothing below it was seen.
    void skipDirectory(const QString &message);

    // the folder's turn, read by the rooms
    std::unique_ptr<DiscoveryTurn> _turn;
    std::unique_ptr<RoomHost> _host;
    // the folder's two listings until the merge takes them over
    FolderListings _listings;
    QPointer<LocalDirectoryListing> _localListingJob;
    // a root-level job: it reads the run-wide state of the journal that the sub-jobs share
    bool _isRootLevel = true;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    QPointer<DiscoverySingleDirectoryJob> _serverListingJob;
    int _pendingAsyncChecks = 0;
    QQueue<ProcessDirectoryJob *> _waitingSubJobs;
    QList<ProcessDirectoryJob *> _startedSubJobs;
    DiscoveryPhase *_phase;
    bool _anyChildModified = false;
    bool _anyChildIgnored = false;
    // something below goes to the server
    bool _anyChildGoesUp = false;
    // The disk was read for this folder (not the journal in its place), and held that many entries.
    bool _localListed = false;
    qsizetype _localEntryCount = 0;
    // Kept here when the server removed it, for what never syncs, it holds nothing any more: it goes here too.
    bool _keptFolderGoesAsRemoved = false;
    // sub-folders of this folder that do so
    qsizetype _keptFoldersGoingAsRemoved = 0;
    // Listings started and not yet reported back; a skipped directory gives their slots back at once.
    bool _serverListingInFlight = false;
    bool _localListingInFlight = false;
    // finished was emitted before the merge; late listing results are dropped
    bool _finishedEarly = false;

    // the rooms each name of the folder passes through, each made with those it hands names on to
    std::unique_ptr<DiscoveryNameEnd> _nameEnd;
    std::unique_ptr<DiscoveryExclusion> _exclusion;
    std::unique_ptr<DiscoveryLocalMoves> _localMoves;
    std::unique_ptr<DiscoveryDecision> _decision;
};

} // namespace Quarn
