#pragma once

#include "errorcategory.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace Quarn {

// The counters of one sync run of one folder: what the run will transfer, what is done, what is in flight,
// smoothed transfer rates and the time the rest of the run should take. The sync engine owns one for its
// whole life and drives it; everything runs on the main thread.
class VORLANSYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT
public:
    ProgressInfo();

    enum Status {
        Starting = 0,
        Discovery = 1,
        Reconcile = 2,
        Propagation = 3,
        Done = 4,
    };
    Q_ENUM(Status)

    struct Estimates
    {
        // units per second
        qint64 estimatedBandwidth = 0;
        // milliseconds
        quint64 estimatedEta = 0;
    };

    // Counters of one item or of the whole run, with a rate smoothed over the estimate ticks.
    class VORLANSYNC_EXPORT Progress
    {
    public:
        [[nodiscard]] qint64 completed() const { return _completed; }
        [[nodiscard]] qint64 remaining() const { return _total - _completed; }
        [[nodiscard]] Estimates estimates() const;

    private:
        // Cut to the total; the previous value follows a decrease so that a rate never goes negative.
        void setCompleted(qint64 completed);
        // One estimate tick (once a second).
        void update();

        // units per estimate tick, that is per second
        double _progressPerSec = 0;
        qint64 _prevCompleted = 0;
        // the weight of the history grows from 0 towards 0.9 with every tick
        double _initialSmoothing = 1.0;
        qint64 _completed = 0;
        qint64 _total = 0;

        friend class ProgressInfo;
    };

    struct ProgressItem
    {
        SyncFileItem _item;
        // in bytes
        Progress _progress;
    };

    // Back to the state before a run: no totals, no running items, rate maxima at their floors, no estimates.
    void reset();
    // Runs the once-a-second estimate updates until the next reset.
    void startEstimateUpdates();
    [[nodiscard]] bool isUpdatingEstimates() const;

    [[nodiscard]] Status status() const { return _status; }

    // Whether the item's transfer counts towards the byte totals.
    static bool isSizeDependent(const SyncFileItem &item);

    void adjustTotalsForFile(const SyncFileItem &item);
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    [[nodiscard]] qint64 totalFiles() const { return _fileProgress._total; }
    [[nodiscard]] qint64 completedFiles() const { return _fileProgress._completed; }
    [[nodiscard]] qint64 totalSize() const { return _sizeProgress._total; }
    [[nodiscard]] qint64 completedSize() const { return _sizeProgress._completed; }
    // The number of the item being worked on.
    [[nodiscard]] qint64 currentFile() const { return completedFiles() + _currentItems.size(); }

    [[nodiscard]] Estimates fileProgress(const SyncFileItem &item) const;
    [[nodiscard]] Estimates totalProgress() const;
    // The time the rest of the run would take at the best rates seen so far, in milliseconds.
    [[nodiscard]] quint64 optimisticEta() const;
    [[nodiscard]] bool trustEta() const;

    Status _status = Starting;
    // running transfers by item path
    QHash<QString, ProgressItem> _currentItems;
    // the item completed last; empty after a progress report and at the end of a run
    SyncFileItem _lastCompletedItem;
    QString _currentDiscoveredRemoteFolder;
    QString _currentDiscoveredLocalFolder;

private Q_SLOTS:
    void updateEstimates();

private:
    void recomputeCompletedSize();

    QTimer _updateEstimatesTimer;
    Progress _sizeProgress;
    Progress _fileProgress;
    // bytes of the size-dependent items that have completed
    qint64 _totalSizeOfCompletedJobs = 0;
    // items per second
    double _maxFilesPerSecond = 10.0;
    // bytes per second
    double _maxBytesPerSecond = 2000000.0;
};

// User texts and classifications of item results.
namespace Progress {
// "Uploading", "Deleting", ...: what is being done with the item.
VORLANSYNC_EXPORT QString asActionString(const SyncFileItem &item);
// "Uploaded", "Deleted", ...: what was done with the item.
VORLANSYNC_EXPORT QString asResultString(const SyncFileItem &item);
// Every status that is neither NoStatus nor Success.
VORLANSYNC_EXPORT bool isWarningKind(SyncFileItem::Status status);
VORLANSYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status status);
} // namespace Progress

// The process-wide carrier of progress, completed items and errors of all folders to the GUI. The GUI's
// folder objects publish through it, its views subscribe. Main thread only.
class VORLANSYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT
public:
    // Created on first use, never destroyed.
    static ProgressDispatcher *instance();

    // Publishes the progress of a folder; an empty folder name publishes nothing.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

Q_SIGNALS:
    void progressInfo(const QString &folder, const ProgressInfo &progress);
    void itemCompleted(const QString &folder, const SyncFileItemPtr &item, ErrorCategory category);
    void syncError(const QString &folder, const QString &message, ErrorCategory category);
    void addErrorToGui(const QString &folder, SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

private:
    explicit ProgressDispatcher(QObject *parent = nullptr);
};

} // namespace Quarn
