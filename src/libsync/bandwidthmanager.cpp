/*
 * Shares a byte-per-second limit evenly among the registered transfers of one direction. Uploads
 * and downloads keep separate lists and limits but pass through the same helpers. Registering a
 * transfer or changing a limit only sets its limited and choked state; the bytes themselves come
 * from a one-second timer that runs while at least one direction is limited. An entry leaves its
 * list on an explicit unregister call or when its object is destroyed.
 */
#include "bandwidthmanager.h"

#include <QLoggingCategory>

#include <algorithm>

namespace Quarn {

Q_LOGGING_CATEGORY(lcBandwidthManager, "brelmont.sync.bandwidthmanager", QtInfoMsg)

ThrottledTransfer::~ThrottledTransfer() = default;

BandwidthManager::BandwidthManager(QObject *parent)
    : QObject(parent)
{
    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.setInterval(1000);
}

BandwidthManager::~BandwidthManager() = default;

void BandwidthManager::registerTransfer(QList<Entry> &list, ThrottledTransfer *transfer, qint64 limit, bool upload)
{
    if (!transfer) {
        return;
    }
    QObject *object = transfer->transferObject();
    list.append(Entry { object, transfer });
    if (object) {
        if (upload) {
            connect(object, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice);
        } else {
            connect(object, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob);
        }
    }
    // No quota is given here: under a limit the transfer gets its first share at the next timer
    // tick.
    transfer->setBandwidthLimited(limit > 0);
    transfer->setChoked(false);
}

// Compares stored pointers only. destroyed() arrives when the derived part of the object is
// already gone, so the transfer must not be called here. An object that is not in the list changes
// nothing.
void BandwidthManager::removeTransfer(QList<Entry> &list, QObject *object)
{
    list.removeIf([object](const Entry &entry) { return entry.object == object; });
}

void BandwidthManager::registerUploadDevice(ThrottledTransfer *device)
{
    registerTransfer(_uploadDevices, device, _currentUploadLimit, true);
}

void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    removeTransfer(_uploadDevices, device);
}

void BandwidthManager::registerDownloadJob(ThrottledTransfer *job)
{
    registerTransfer(_downloadJobs, job, _currentDownloadLimit, false);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    removeTransfer(_downloadJobs, job);
}

void BandwidthManager::applyLimit(const QList<Entry> &list, qint64 limit)
{
    // a copy: a transfer may react by unregistering
    const auto entries = list;
    for (const auto &entry : entries) {
        entry.transfer->setBandwidthLimited(limit > 0);
        entry.transfer->setChoked(false);
    }
}

void BandwidthManager::setLimit(qint64 &current, const QList<Entry> &list, qint64 bytesPerSecond, const char *direction)
{
    // Negative values become 0, so a change from 0 to -1 counts as no change.
    const qint64 limit = std::max<qint64>(bytesPerSecond, 0);
    if (limit == current) {
        return;
    }
    qCInfo(lcBandwidthManager) << direction << "Bandwidth limit changed" << current << limit;
    // Stored before updateTimer(), which reads the member behind this reference.
    current = limit;
    applyLimit(list, limit);
    updateTimer();
}

void BandwidthManager::setUploadLimit(qint64 bytesPerSecond)
{
    setLimit(_currentUploadLimit, _uploadDevices, bytesPerSecond, "Upload");
}

void BandwidthManager::setDownloadLimit(qint64 bytesPerSecond)
{
    setLimit(_currentDownloadLimit, _downloadJobs, bytesPerSecond, "Download");
}

void BandwidthManager::updateTimer()
{
    if (_currentUploadLimit > 0 || _currentDownloadLimit > 0) {
        // Starting an active timer again would restart its second and delay the next quotas.
        if (!_absoluteLimitTimer.isActive()) {
            _absoluteLimitTimer.start();
        }
    } else {
        _absoluteLimitTimer.stop();
    }
}

void BandwidthManager::giveQuotas(const QList<Entry> &list, qint64 limit)
{
    // The empty check also prevents a division by zero. A limit of 1000 with 3 transfers gives 333
    // to each; a limit below the number of transfers gives 0.
    if (limit <= 0 || list.isEmpty()) {
        return;
    }
    // an equal share; the remainder of the division is not handed out
    const auto quota = static_cast<qint64>(static_cast<quint64>(limit) / static_cast<quint64>(list.size()));
    qCDebug(lcBandwidthManager) << "Quota" << quota << "for" << list.size() << "transfers at limit" << limit;
    // A copy here too, so a transfer that unregisters during the call does not disturb the loop.
    const auto entries = list;
    for (const auto &entry : entries) {
        entry.transfer->giveBandwidthQuota(quota);
        qCDebug(lcBandwidthManager) << "Gave " << quota / 1024.0 << " kB to" << entry.object;
    }
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    giveQuotas(_uploadDevices, _currentUploadLimit);
    giveQuotas(_downloadJobs, _currentDownloadLimit);
}

} // namespace Quarn
