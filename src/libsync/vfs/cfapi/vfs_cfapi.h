#pragma once

#include "cfapiwrapper.h"
#include "placeholdercreateinfo.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QList>
#include <QString>

#include <memory>

namespace Quarn {

class HydrationJob;

// The virtual-file backend on the cloud-files layer: the sync folder is a sync root, files that exist only on the
// server are placeholders whose state and pin state live on the placeholders themselves, and a program that reads a
// dehydrated file or lists an unpopulated folder gets its data through the callbacks (cfapicallbacks.h), which post
// their work to this object on the main thread.
class VfsCfApi : public Vfs
{
    Q_OBJECT

public:
    explicit VfsCfApi(QObject *parent = nullptr);
    ~VfsCfApi() override;

    Mode mode() const override;
    QString fileSuffix() const override;

    Result<void, QString> clearDeadMount(const QString &path) override;
    void stop() override;
    void unregisterFolder() override;
    bool socketApiPinStateActionsShown() const override;
    bool isHydrating() const override;

    Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &filePath, const SyncFileItem &item) override;
    bool isPlaceHolderInSync(const QString &filePath) const override;

    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &replacesFile, UpdateMetadataTypes updateType) override;

    bool isDehydratedPlaceholder(const QString &filePath) override;
    // A dehydrated file (sparse and locked) is a virtual file. The entry's own placeholder state cannot be read
    // from its stat record, so pinned and unpinned entries are left to discovery.
    bool statTypeVirtualFile(rodid_file_stat_s *stat, void *statData) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck) override;

    // --- on-demand requests, on the backend's thread
    void cancelHydration(const QString &requestId, const QString &path);
    // Answers a HydrationJob::Status; Error when no job of that request runs.
    int finalizeHydrationJob(const QString &requestId);
    // Journal records for the placeholders that a listing of folderPath has just created; 0 on failure.
    int finalizeNewPlaceholders(const QList<PlaceholderCreateInfo> &newEntries, const QString &folderPath);
    Optional<PinState> pinStateLocal(const QString &localPath) const;

    // The private folder the hydration sockets live in; fixed for the life of the backend.
    QString socketDirectory() const;
    // How long a hydration may make no progress before it is cancelled.
    void setHydrationInactivityTimeout(int milliseconds);
    int hydrationInactivityTimeout() const;
    CfApiWrapper::ConnectionKey connectionKey() const;

signals:
    void hydrationRequestReady(const QString &requestId);
    void hydrationRequestFailed(const QString &requestId);
    void hydrationRequestFinished(const QString &requestId);

public slots:
    void requestHydration(const QString &requestId, const QString &path);
    void fileStatusChanged(const QString &systemFileName, Quarn::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;

private:
    struct SubtreeStates
    {
        Optional<PinState> commonPin;
        bool anyHydrated = false;
        bool anyDehydrated = false;
    };

    void scheduleHydrationJob(const QString &requestId, const QString &folderPath, const SyncJournalFileRecord &record);
    void onHydrationJobFinished(HydrationJob *job);
    SubtreeStates subtreeStates(const QString &folderPath, const Optional<PinState> &basePin);
    QString localPathOf(const QString &folderPath) const;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Quarn
