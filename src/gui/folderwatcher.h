#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;
class FolderWatcherPrivate;

// Tells a sync folder which local paths changed below its root, so that it can schedule a run and restrict
// the next local discovery to them. A platform back end reads the system's change notifications on a thread
// of its own; the watcher expands changed folders, drops repeated batches, reports lock files of office
// applications debounced, and checks at start whether notifications arrive at all. When they cannot be
// trusted (the self-test failed, the back end could not start or not watch every folder) isReliable turns
// false and the folder's discovery looks at the whole tree again.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    // The owning folder is the parent.
    explicit FolderWatcher(QObject *parent = nullptr);
    ~FolderWatcher() override;

    // Follows the account's file locking support: without it, vanished lock files are not reported.
    void setAccount(const AccountPtr &account);

    // Starts the back end on the tree below root; an earlier one is stopped first.
    void startWatching(const QString &root);
    // Touches the file (inside the watched tree) and expects its notification; requires startWatching.
    void startNotificationTest(const QString &path);
    // Whether read-only can be set and lifted on files of the folder's file system.
    void performSetPermissionsTest(const QString &path);

    [[nodiscard]] bool isReliable() const { return _isReliable; }
    [[nodiscard]] bool filesystemPermissionsReliable() const { return _filesystemPermissionsReliable; }
    // The back end has placed its watches: notifications are seen from now on.
    [[nodiscard]] bool isReady() const;
    // The path whose notification the self-test waits for; empty when none is pending.
    [[nodiscard]] QString testNotificationPath() const { return _testNotificationPath; }

    // A run has taken the paths reported so far: a batch like the last one is news again, however soon it comes.
    void forgetLastBatch();

    // The sync engine found a lock file that was not reported: treated as a change of that path.
    void slotLockFileDetectedExternally(const QString &path);

    // Waiting times; tests shorten them.
    struct Timings
    {
        int repeatedBatchMs = 1000;
        int lockDebounceMs = 500;
        int readyPollMs = 1000;
        int notificationTestMs = 5000;
        // A file written again and again is reported at most once per this while (after its first write).
        // Longer than repeatedBatchMs: the gathered report is never dropped as a repeat.
        int modificationIntervalMs = 2000;
    };
    void setTimings(const Timings &timings) { _timings = timings; }
    [[nodiscard]] const Timings &timings() const { return _timings; }

    // Folders that came to be in the tree without a notification (a backend made them beneath its mount): they and
    // the folders below them are watched from now on. What they hold is not reported.
    void watchFolders(const QStringList &paths);

    // Tests: the back end behaves as if the system had dropped notifications.
    void injectLostChanges();
    // Tests: the back end places at most this many watches, then behaves as on an exhausted system limit;
    // negative: no limit but the system's. Applies to back ends started afterwards.
    static void setWatchLimitForTests(int limit);

signals:
    // One local path changed; once per distinct path of an accepted batch. Absolute, "/" separators.
    void pathChanged(const QString &path);
    // Lock files of these documents disappeared.
    void filesLockReleased(const QSet<QString> &files);
    // Lock files of these documents appeared.
    void filesLockImposed(const QSet<QString> &files);
    // The same set as filesLockImposed, right after it.
    void lockedFilesFound(const QSet<QString> &files);
    // The back end lost notifications; the next run must not trust the journal for unchanged folders.
    void lostChanges();
    // Notifications cannot be trusted from now on; the message is for the user.
    void becameUnreliable(const QString &message);
    // The watched root is gone: removed, moved away, or no longer a folder. Sent once per absence.
    void rootMissing();
    // The root is back after rootMissing and watched again; what changed meanwhile was not seen.
    void rootAvailable();

protected slots:
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);
    void folderAccountCapabilitiesChanged();

private slots:
    void startNotificationTestWhenReady();
    void lockChangeDebouncingTimerTimedOut();

private:
    friend class FolderWatcherPrivate;

    // Called by the back end on the GUI thread.
    // The paths the system notified since the last report; the folders that arrived among them are expanded.
    // A folder whose own entry changed (its times, its permissions) says nothing about its contents.
    void changesReported(const QStringList &paths, const QStringList &arrivedFolders);
    void backendFailed(const QString &message);
    void watchLimitReached(int limit);
    void markUnreliable(const QString &message);

    static void collectSubPaths(const QString &directory, QStringList *paths);

    std::unique_ptr<FolderWatcherPrivate> _d;
    QWeakPointer<Account> _account;
    QMetaObject::Connection _capabilitiesConnection;
    Timings _timings;
    QElapsedTimer _timer;
    QSet<QString> _lastPaths;
    bool _isReliable = true;
    bool _filesystemPermissionsReliable = true;
    bool _shouldWatchForFileUnlocking = false;
    bool _watchLimitReported = false;
    QString _testNotificationPath;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
};

} // namespace Quarn
