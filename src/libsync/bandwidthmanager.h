#pragma once

#include "vorlansynclib.h"

#include <QList>
#include <QObject>
#include <QTimer>

namespace Quarn {

// A transfer that the bandwidth manager throttles: the body device of an upload, or a download job. The manager
// only hands it state through these calls; a transfer that may move on again queues its own read attempt.
// A limited transfer moves at most its remaining quota and lowers the quota by what it moves; a choked one
// moves nothing; one that is neither moves freely.
class VORLANSYNC_EXPORT ThrottledTransfer
{
public:
    virtual ~ThrottledTransfer();

    // The object whose destruction ends the registration (the transfer itself).
    virtual QObject *transferObject() = 0;
    virtual void setBandwidthLimited(bool limited) = 0;
    virtual void setChoked(bool choked) = 0;
    // Replaces the remaining quota (bytes); what was left of the previous one is lost.
    virtual void giveBandwidthQuota(qint64 bytes) = 0;
};

// Holds everything one account moves to its limits: the uploads and downloads of the sync runs of all its folders
// and the downloads that answer reads through their mounts. Transfers register themselves, whoever started them;
// once a second every registered transfer of a limited direction gets an equal share of that direction's limit,
// so that all of them together keep to it. A changed limit reaches the registered transfers at once.
class VORLANSYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT
public:
    explicit BandwidthManager(QObject *parent = nullptr);
    ~BandwidthManager() override;

    // bytes per second; 0 or below is no limit
    void setUploadLimit(qint64 bytesPerSecond);
    void setDownloadLimit(qint64 bytesPerSecond);

    [[nodiscard]] qsizetype uploadDeviceCount() const { return _uploadDevices.size(); }
    [[nodiscard]] qsizetype downloadJobCount() const { return _downloadJobs.size(); }
    [[nodiscard]] qint64 currentUploadLimit() const { return _currentUploadLimit; }
    [[nodiscard]] qint64 currentDownloadLimit() const { return _currentDownloadLimit; }
    // Whether the quotas are handed out: while either direction is limited.
    [[nodiscard]] bool isGranting() const { return _absoluteLimitTimer.isActive(); }

public Q_SLOTS:
    void registerUploadDevice(Quarn::ThrottledTransfer *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(Quarn::ThrottledTransfer *job);
    void unregisterDownloadJob(QObject *job);
    // Hands out the quotas of the coming second.
    void absoluteLimitTimerExpired();

private:
    struct Entry
    {
        QObject *object;
        ThrottledTransfer *transfer;
    };

    void registerTransfer(QList<Entry> &list, ThrottledTransfer *transfer, qint64 limit, bool upload);
    static void removeTransfer(QList<Entry> &list, QObject *object);
    static void applyLimit(const QList<Entry> &list, qint64 limit);
    // Takes the new limit of one direction (none below zero) to its transfers, where it changed.
    void setLimit(qint64 &current, const QList<Entry> &list, qint64 bytesPerSecond, const char *direction);
    static void giveQuotas(const QList<Entry> &list, qint64 limit);
    // The timer runs only while there is a limit to keep: an account without one costs nothing a second.
    void updateTimer();

    QTimer _absoluteLimitTimer;
    QList<Entry> _uploadDevices;
    qint64 _currentUploadLimit = 0;
    QList<Entry> _downloadJobs;
    qint64 _currentDownloadLimit = 0;
};

} // namespace Quarn
