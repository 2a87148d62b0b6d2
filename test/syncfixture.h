#pragma once

// One end-to-end sync scene for the sync tests: a temporary local folder with its journal, the test server
// with an account for its user, helpers that arrange files on both sides, and a run of discovery over them.

#include "account.h"
#include "corvelpropagator.h"
#include "discoveryphase.h"
#include "errorcategory.h"
#include "excludedfiles.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include "brelmonttestserver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class SyncFixture
{
public:
    // A modification time both sides agree on unless a test changes it.
    static constexpr qint64 defaultMtime = 1700000000;

    // The server must be running; every set-up resets it. remoteFolder is the synchronised server folder; empty
    // for the user's whole tree.
    explicit SyncFixture(BrelmontTestServer &server, const QString &remoteFolder = QStringLiteral("Sync"));
    ~SyncFixture();

    SyncFixture(const SyncFixture &) = delete;
    SyncFixture &operator=(const SyncFixture &) = delete;

    // Resets the server, makes the remote folder, a fresh local folder and journal. Empty on success, else why not.
    QString setUp();
    // Another client of the same server: a fresh local folder, journal and account, but the server (and its
    // remote folder) stay as they are. Empty on success, else why not.
    QString joinServer();

    BrelmontTestServer &server() { return _server; }
    Quarn::AccountPtr account() const { return _account; }
    Quarn::SyncJournalDb &journal() { return _journalInUse ? *_journalInUse : *_journal; }
    // A journal that its owner opened on the fixture's database file (a sync folder): the fixture closes its own
    // handle, which the database would refuse, and works with that one until the next set-up.
    void useJournalOf(Quarn::SyncJournalDb *journal)
    {
        _journal->close();
        _journalInUse = journal;
    }
    ExcludedFiles &excludes() { return *_excludes; }
    // Options handed to every run; the virtual-file backend lives as long as the fixture.
    Quarn::SyncOptions &options() { return _options; }
    // The folder the set-ups make the local folder in (one on another file system); the system's temporary folder
    // when empty.
    void setLocalParent(const QString &folder) { _localParent = folder; }
    // Absolute, ends with "/".
    QString localRoot() const;
    // "/<remoteFolder>/", or "/" when the whole of the user's files is synchronised
    QString remoteRoot() const
    {
        return _remoteFolder.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + _remoteFolder + QLatin1Char('/');
    }
    QString localPath(const QString &path) const { return localRoot() + path; }
    // The WebDAV URL of a path relative to the sync folder; every segment is encoded.
    QUrl remoteUrl(const QString &path) const;

    // --- arranging the local side (paths relative to the sync folder); false on failure
    bool writeLocal(const QString &path, const QByteArray &content = "x", qint64 mtime = defaultMtime);
    bool mkLocalDir(const QString &path);
    bool removeLocal(const QString &path);

    // --- arranging the server side through WebDAV requests
    bool putRemote(const QString &path, const QByteArray &content = "x", qint64 mtime = defaultMtime);
    bool mkRemoteDir(const QString &path);
    bool removeRemote(const QString &path);

    // The server's etag of a path, without quotes; empty when it has none.
    QByteArray remoteEtag(const QString &path);

    // Both sides at once: the same content and time.
    bool writeBoth(const QString &path, const QByteArray &content = "x");
    bool mkBothDirs(const QString &path);

    // The journal as a finished sync leaves it: one record for every name present on both sides, with the server's
    // etag, file id and permissions, the local inode, and the modification time and size of the file (a folder
    // records the server's time). Empty on success, else why not.
    QString recordSyncedState();

    struct Run
    {
        bool finished = false;
        bool timedOut = false;
        QString fatalError;
        Quarn::ErrorCategory fatalCategory = Quarn::ErrorCategory::NoError;
        // in the order the phase reported them
        QList<Quarn::SyncFileItemPtr> items;
        QStringList silentlyExcluded;
        QStringList newBigFolders;
        QStringList lockedFiles;
        bool anotherSyncNeeded = false;
        bool laterSyncNeeded = false;
        bool hasDownloadRemovedItems = false;
        QByteArray dataFingerprint;
        QStringList selectiveSyncWhiteList;
        int finishedSignals = 0;
        // What the root job reported for the sync folder itself.
        QByteArray rootEtag;
        qint64 rootFileId = 0;
        QList<std::pair<qint64, qint64>> rootQuotaReports;

        [[nodiscard]] Quarn::SyncFileItemPtr item(const QString &path) const;
        // "path: INSTRUCTION Direction" and, when set, ", Status" and ", error text"; in path order. With
        // withUnchanged false the items without instruction are left out.
        [[nodiscard]] QStringList tuples(bool withUnchanged = false) const;
        [[nodiscard]] static QString tuple(const Quarn::SyncFileItem &item);
    };

    // Runs discovery of the whole tree. setup may adjust the run's settings and the phase before the root job
    // starts.
    using DiscoverySetup = std::function<void(Quarn::DiscoveryPhase &, Quarn::DiscoverySettings &)>;
    Run runDiscovery(const DiscoverySetup &setup = {});

    // --- one propagation with the jobs of one kind

    struct Propagation
    {
        bool finished = false;
        // of the propagator's finished signal
        Quarn::SyncFileItem::Status status = Quarn::SyncFileItem::NoStatus;
        QMap<QString, Quarn::SyncFileItemPtr> completed;
        // seenLockedFile, in order
        QStringList lockedFiles;
        bool anotherSyncNeeded = false;

        [[nodiscard]] Quarn::SyncFileItem::Status statusOf(const QString &path) const;
        [[nodiscard]] QString errorOf(const QString &path) const;
    };

    // Propagates the items, in path order, with the jobs the factory makes (an item it makes none for is left
    // out), and waits for the propagator's finished signal.
    Propagation runPropagation(Quarn::SyncFileItemVector items, const Quarn::CorvelPropagator::JobFactory &factory);

    // --- whole runs with the sync engine

    // An engine over this scene's folder, journal, account and options.
    std::unique_ptr<Quarn::SyncEngine> makeEngine();

    struct EngineRun
    {
        bool finished = false;
        bool success = false;
        bool timedOut = false;
        int finishedSignals = 0;
        // syncError messages, in order
        QStringList errors;
        QList<Quarn::ErrorCategory> errorCategories;
        // itemCompleted, in order
        QList<Quarn::SyncFileItemPtr> completed;
        Quarn::AnotherSyncNeeded followUp = Quarn::NoFollowUp;

        // Run::tuple of every completed item, in path order.
        [[nodiscard]] QStringList tuples() const;
        [[nodiscard]] Quarn::SyncFileItemPtr item(const QString &path) const;
    };

    // Starts a run of the engine and waits for its finished (at most timeoutMs). beforeStart runs after the
    // spies are connected, before startSync.
    EngineRun runEngine(
        Quarn::SyncEngine &engine, int timeoutMs = 60000, const std::function<void()> &beforeStart = {});

    // Every file and folder below the sync folder: path -> content, folders with a trailing "/" and no content.
    // The journal's own files are left out.
    QMap<QString, QByteArray> localTree() const;
    // The same for the server. Empty, with error set, when a listing or download fails.
    QMap<QString, QByteArray> remoteTree(QString *error);
    // The conflict copies of such a tree, with their contents.
    static QMap<QString, QByteArray> conflictCopies(const QMap<QString, QByteArray> &tree);
    // Empty when local tree, server tree and journal agree (every name on both sides has a journal row of its
    // type and, for files, its size); else what differs. Conflict copies stay local unless the server asks for
    // them: with localConflictCopies they are left out of the comparison.
    QString checkInSync(bool localConflictCopies = true);

private:
    BrelmontTestServer &_server;
    QString _remoteFolder;
    QString _localParent;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<Quarn::SyncJournalDb> _journal;
    Quarn::SyncJournalDb *_journalInUse = nullptr;
    std::unique_ptr<ExcludedFiles> _excludes;
    Quarn::AccountPtr _account;
    Quarn::SyncOptions _options;
};
