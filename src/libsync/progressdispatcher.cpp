/*
 * Keeps count of how far a sync run has come, derives rates and remaining times from that, words
 * each item's action and result for display, and signals the progress to listeners. Bytes and
 * files are tracked side by side, with one more tracker per running item, keyed by path. Items
 * must first be added to the totals, since completed amounts are capped at them; progress reports
 * then raise the completed amounts, and a timer tick turns the change since the last tick into a
 * smoothed rate. The estimates only read that state.
 */
#include "progressdispatcher.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quarn {

namespace {
// A duration in milliseconds from a double, saturated to the unsigned range: a rate that has decayed
// to almost nothing gives an enormous quotient.
quint64 saturatedMsecs(double msecs)
{
    // Written as a negation so that NaN ends here too, along with zero and negative values.
    if (!(msecs > 0)) {
        return 0;
    }
    // As a double the limit rounds up to 2^64, so the >= below catches every value the cast could
    // not hold.
    constexpr auto limit = static_cast<double>(std::numeric_limits<quint64>::max());
    if (msecs >= limit) {
        return std::numeric_limits<quint64>::max();
    }
    return static_cast<quint64>(msecs);
}
} // namespace

// Time left is the remaining amount over the smoothed rate, rounded to whole seconds: 1000 in
// total, 400 completed and a rate of 100 give 6000 ms. With a rate of zero nothing can be divided,
// and estimatedEta keeps its default.
ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates est;
    // The rate is never negative: completed only moves down together with the previous value.
    est.estimatedBandwidth = static_cast<qint64>(std::min(_progressPerSec, 9.0e18));
    if (_progressPerSec != 0) {
        const double seconds = std::round(static_cast<double>(_total - _completed) / _progressPerSec);
        est.estimatedEta = saturatedMsecs(seconds * 1000.0);
    }
    return est;
}

// Caps the amount at the total and pulls the previous value down with it. If completed falls to
// 300 while the last tick saw 450, the previous value becomes 300 too, and the next tick counts 0
// instead of -150.
void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    _completed = std::min(completed, _total);
    _prevCompleted = std::min(_prevCompleted, _completed);
}

void ProgressInfo::Progress::update()
{
    // The first tick takes the raw amount of that second; later ones weigh the history more, up to 0.9.
    const double initial = _initialSmoothing;
    _initialSmoothing = initial * 0.7;
    // With _initialSmoothing at 1 the history weighs 0; the next ticks use 0.7 and 0.49, which
    // give weights of 0.27 and 0.459.
    const double smoothing = (1.0 - initial) * 0.9;
    _progressPerSec
        = static_cast<double>(_completed - _prevCompleted) * (1.0 - smoothing) + smoothing * _progressPerSec;
    // Only after the difference has been taken, or each tick would measure zero.
    _prevCompleted = _completed;
}

ProgressInfo::ProgressInfo()
{
    connect(&_updateEstimatesTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

void ProgressInfo::reset()
{
    _status = Starting;
    _currentItems.clear();
    _currentDiscoveredRemoteFolder.clear();
    _currentDiscoveredLocalFolder.clear();
    // Fresh objects also restart the smoothing, so no rate of the previous run lingers.
    _sizeProgress = Progress();
    _fileProgress = Progress();
    _totalSizeOfCompletedJobs = 0;
    // Starting values for the best rates seen. updateEstimates() only raises them, so
    // optimisticEta() never divides by zero.
    _maxBytesPerSecond = 2000000.0;
    _maxFilesPerSecond = 10.0;
    _updateEstimatesTimer.stop();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    // The rates count the amount per tick and are read as per second, so this interval has to stay
    // at one second unless update() takes the elapsed time into account.
    _updateEstimatesTimer.start(1000);
}

bool ProgressInfo::isUpdatingEstimates() const
{
    return _updateEstimatesTimer.isActive();
}

// Decides whether an item counts in bytes besides counting as a file. Totals, running sums and
// completions all ask this one test; if they differed, the byte progress could not end exactly at
// its total. A rename or a removal moves no content and counts only as files.
bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    return !item.isDirectory()
        && (item._instruction == ROdidEnums::RODID_INSTRUCTION_NEW
            || item._instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT
            || item._instruction == ROdidEnums::RODID_INSTRUCTION_SYNC
            || item._instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE)
        && item._type != ROdidEnums::ItemTypeVirtualFile && item._type != ROdidEnums::ItemTypeVirtualFileDehydration;
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!item.needsPropagation()) {
        return;
    }
    // setProgressComplete() adds the same _affectedCount to the completed side, so both sides
    // count in the same unit.
    _fileProgress._total += item._affectedCount;
    if (isSizeDependent(item)) {
        _sizeProgress._total += item._size;
    }
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!item.needsPropagation()) {
        return;
    }
    // The first report for a path creates the entry; later ones overwrite it.
    auto &running = _currentItems[item._path];
    running._item = item;
    // Must come before setCompleted(), which caps at this total.
    running._progress._total = item._size;
    running._progress.setCompleted(completed);
    recomputeCompletedSize();
    // Thus _lastCompletedItem is filled only from a completion until the next progress report or
    // reset.
    _lastCompletedItem = SyncFileItem();
}

// Meant to be called once per item: another call would add its count and size again, with only the
// caps at the totals to limit the effect.
void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!item.needsPropagation()) {
        return;
    }
    // Removed before the sum is rebuilt, or the item's bytes would count twice, as running and as
    // completed.
    _currentItems.remove(item._path);
    _fileProgress.setCompleted(_fileProgress._completed + item._affectedCount);
    if (isSizeDependent(item)) {
        _totalSizeOfCompletedJobs += item._size;
    }
    recomputeCompletedSize();
    _lastCompletedItem = item;
}

// Rebuilds the sum from the finished sizes and the running items instead of adding differences, so
// an item that starts over simply lowers it. With 700 bytes finished, a download at 100 and a
// rename running, the result is 800.
void ProgressInfo::recomputeCompletedSize()
{
    qint64 sum = _totalSizeOfCompletedJobs;
    for (const auto &running : std::as_const(_currentItems)) {
        if (isSizeDependent(running._item)) {
            sum += running._progress._completed;
        }
    }
    _sizeProgress.setCompleted(sum);
}

void ProgressInfo::updateEstimates()
{
    _sizeProgress.update();
    _fileProgress.update();
    for (auto &running : _currentItems) {
        running._progress.update();
    }
    // Follows the updates above so that the new rates take part in the maximum.
    _maxFilesPerSecond = std::max(_maxFilesPerSecond, _fileProgress._progressPerSec);
    _maxBytesPerSecond = std::max(_maxBytesPerSecond, _sizeProgress._progressPerSec);
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    const auto it = _currentItems.constFind(item._path);
    if (it == _currentItems.constEnd()) {
        // An item that is not running, whether waiting or finished, gets the estimates of an
        // untouched Progress.
        return Progress().estimates();
    }
    return it->_progress.estimates();
}

// Adds the time for the files to the time for the bytes, each at its best rate: 50 files at 10 per
// second and 20,000,000 bytes at 2,000,000 per second give 5 s + 10 s, so 15000 ms.
quint64 ProgressInfo::optimisticEta() const
{
    const double msecs = static_cast<double>(_fileProgress.remaining()) / _maxFilesPerSecond * 1000.0
        + static_cast<double>(_sizeProgress.remaining()) / _maxBytesPerSecond * 1000.0;
    return saturatedMsecs(msecs);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    // Nothing to transfer, as in a run of removals only: the file count is the sole measure.
    if (_sizeProgress._total == 0) {
        return _fileProgress.estimates();
    }
    Estimates est = _sizeProgress.estimates();

    // Many small items going through fast while bytes flow slowly: the byte rate says little, so lean
    // towards the time at the best rates seen. Slow items or a good byte rate: trust the byte estimate.
    const double fileRate = _fileProgress._progressPerSec;
    const double byteRate = _sizeProgress._progressPerSec;
    // Rises from 0 at half the best file rate to 1 at 80 percent of it: with a best of 10, a rate
    // of 6.5 gives 0.5.
    const double fileFactor
        = std::clamp((fileRate - 0.5 * _maxFilesPerSecond) / ((0.8 - 0.5) * _maxFilesPerSecond), 0.0, 1.0);
    // Rises from 0 at 1 percent of the best byte rate to 1 at 10 percent: with a best of
    // 2,000,000, a rate of 110,000 gives 0.5.
    const double byteFactor
        = std::clamp((byteRate - 0.01 * _maxBytesPerSecond) / ((0.1 - 0.01) * _maxBytesPerSecond), 0.0, 1.0);
    const double optimism = fileFactor * (1.0 - byteFactor);
    // With both factors at 0.5, optimism is 0.25; an optimistic 15000 ms and a byte estimate of
    // 60000 ms blend to 48750 ms. The bandwidth stays that of the bytes.
    est.estimatedEta = saturatedMsecs(
        static_cast<double>(optimisticEta()) * optimism + (1.0 - optimism) * static_cast<double>(est.estimatedEta));
    return est;
}

bool ProgressInfo::trustEta() const
{
    const quint64 optimistic = optimisticEta();
    // 100 times the optimistic time, saturated instead of wrapping around.
    const quint64 bound = optimistic > std::numeric_limits<quint64>::max() / 100 ? std::numeric_limits<quint64>::max()
                                                                                 : optimistic * 100;
    // The comparison is strict, so a saturated estimate is never trusted, and neither is an
    // optimistic time of zero, where the bound is zero as well.
    return totalProgress().estimatedEta < bound;
}

namespace Progress {

QString asActionString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case ROdidEnums::RODID_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleting");
    case ROdidEnums::RODID_INSTRUCTION_RENAME:
    case ROdidEnums::RODID_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moving");
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    case ROdidEnums::RODID_INSTRUCTION_CONFLICT:
    case ROdidEnums::RODID_INSTRUCTION_SYNC:
    case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE:
    case ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT:
        if (item._instruction == ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT
            && item._direction == SyncFileItem::None) {
            // a case-clash copy kept as a conflict copy only takes another name
            return QCoreApplication::translate("progress", "Moving");
        }
        if (item._direction == SyncFileItem::Up) {
            return QCoreApplication::translate("progress", "Uploading");
        }
        // Any direction other than Up reads as a download, None included.
        return QCoreApplication::translate("progress", "Downloading");
    case ROdidEnums::RODID_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignoring");
    case ROdidEnums::RODID_INSTRUCTION_STAT_ERROR:
    case ROdidEnums::RODID_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updating local metadata");
    case ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updating local virtual files metadata");
    case ROdidEnums::RODID_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updating end-to-end encryption metadata");
    case ROdidEnums::RODID_INSTRUCTION_NONE:
    case ROdidEnums::RODID_INSTRUCTION_EVAL:
        break;
    }
    // Also reached by a value the switch does not list, as there is no default label; callers get
    // a null string, where asResultString() says "Unknown".
    return QString();
}

QString asResultString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case ROdidEnums::RODID_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleted");
    case ROdidEnums::RODID_INSTRUCTION_RENAME:
    case ROdidEnums::RODID_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moved to %1").arg(item._renameTarget);
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    case ROdidEnums::RODID_INSTRUCTION_SYNC:
    case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE:
        // Direction goes first, so an uploaded item reads as uploaded even when its type is a
        // virtual one.
        if (item._direction == SyncFileItem::Up) {
            return QCoreApplication::translate("progress", "Uploaded");
        }
        if (item._type == ROdidEnums::ItemTypeVirtualFile) {
            return QCoreApplication::translate("progress", "Virtual file created");
        }
        if (item._type == ROdidEnums::ItemTypeVirtualFileDehydration) {
            return QCoreApplication::translate("progress", "Replaced by virtual file");
        }
        return QCoreApplication::translate("progress", "Downloaded");
    case ROdidEnums::RODID_INSTRUCTION_CONFLICT:
        return QCoreApplication::translate(
            "progress", "Server version downloaded, copied changed local file into conflict file");
    case ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT:
        if (item._direction == SyncFileItem::None) {
            return QCoreApplication::translate("progress", "Moved to %1").arg(item._renameTarget);
        }
        return QCoreApplication::translate(
            "progress", "Server version downloaded, copied changed local file into case conflict conflict file");
    case ROdidEnums::RODID_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignored");
    case ROdidEnums::RODID_INSTRUCTION_STAT_ERROR:
        return QCoreApplication::translate("progress", "Filesystem access error");
    case ROdidEnums::RODID_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updated local metadata");
    case ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updated local virtual files metadata");
    case ROdidEnums::RODID_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updated end-to-end encryption metadata");
    case ROdidEnums::RODID_INSTRUCTION_NONE:
    case ROdidEnums::RODID_INSTRUCTION_EVAL:
        break;
    }
    return QCoreApplication::translate("progress", "Unknown");
}

bool isWarningKind(SyncFileItem::Status status)
{
    // A range test that relies on the order of the Status enumerators: one inserted between these
    // two becomes a warning as well.
    return status >= SyncFileItem::FatalError && status <= SyncFileItem::BlacklistedError;
}

bool isIgnoredKind(SyncFileItem::Status status)
{
    return status == SyncFileItem::FileIgnored;
}

} // namespace Progress

ProgressDispatcher::ProgressDispatcher(QObject *parent)
    : QObject(parent)
{
}

ProgressDispatcher *ProgressDispatcher::instance()
{
    // Lives until the process ends; the GUI may still publish while static objects are torn down.
    static auto *const dispatcher = new ProgressDispatcher();
    return dispatcher;
}

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty()) {
        return;
    }
    // Listeners connected directly run before this returns.
    Q_EMIT progressInfo(folder, progress);
}

} // namespace Quarn
