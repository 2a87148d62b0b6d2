#pragma once

#include "pinstate.h"
#include "result.h"
#include "rodidlib.h"
#include "syncfilestatus.h"
#include "vfssetupparams.h"

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

struct rodid_file_stat_s;
struct stat;

namespace Quarn {

// The platform's record of a directory entry that local listing hands statTypeVirtualFile on Unix: the entry's
// file status (which the backend may change) and its full path, for backends that keep state beside the data.
struct LocalEntryStat
{
    struct stat *stat = nullptr;
    QByteArray fullPath;
};

class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;

// A folder's virtual-file backend: how files can exist on disk as placeholders whose content is
// fetched on demand. Real backends come from plug-ins; VfsOff is the backend without placeholders.
// Everything runs on the main thread except statTypeVirtualFile, which local listing calls from
// its worker thread.
class RODID_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    // Stored by name in the folder definitions: see modeToString.
    enum Mode : int {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum UpdateMetadataType {
        DatabaseMetadata = 1,
        FileMetadata = 2,
        AllMetadata = 3,
    };
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)
    Q_ENUM(UpdateMetadataType)

    enum class AvailabilityError {
        DbError = 0,
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity {
        RecursiveAvailability = 0,
        NotRecursiveAvailability = 1,
    };
    Q_ENUM(AvailabilityRecursivity)

    using AvailabilityResult = Result<VfsItemAvailability, AvailabilityError>;

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    static QString modeToString(Mode mode);
    static Optional<Mode> modeFromString(const QString &str);
    // Whether the folder at path can hold virtual files of the mode; the error is for the user.
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);
    // Whether this machine can hold virtual files of the mode in any folder at all (the Cloud Files mode needs the
    // FUSE device and, unless the client runs as root, the mount helper); the error is for the user.
    static Result<void, QString> checkMachineAvailability(Mode mode);

    virtual Mode mode() const = 0;
    // The file-name suffix of placeholders; empty when the backend marks them otherwise.
    virtual QString fileSuffix() const = 0;

    // Copies the parameters and hands them to startImpl.
    void start(const VfsSetupParams &params);
    const VfsSetupParams &params() const { return _setupParams; }

    // Before the folder at path is first looked at: a backend that mounts over the folder takes away a mount of its
    // own that a process that ended left there. The error is for the user; the folder then cannot start.
    virtual Result<void, QString> clearDeadMount(const QString &path)
    {
        Q_UNUSED(path);
        return {};
    }

    virtual void stop() = 0;
    virtual void unregisterFolder() = 0;
    virtual bool socketApiPinStateActionsShown() const = 0;
    virtual bool isHydrating() const = 0;

    // replacesFile is passed on to the placeholder conversion; it may be empty.
    virtual Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &syncItem, const QString &filePath, const QString &replacesFile)
        = 0;
    virtual Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &filePath, const SyncFileItem &syncItem)
        = 0;
    virtual bool isPlaceHolderInSync(const QString &filePath) const = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) = 0;
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filename, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType)
        = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;
    // During local listing: when the entry is one of the backend's placeholders, set stat's type
    // (and metadataMissing) and answer true. statData is the platform's record of the entry
    // (a LocalEntryStat here), which the backend may change.
    virtual bool statTypeVirtualFile(rodid_file_stat_s *stat, void *statData) = 0;
    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    virtual Optional<PinState> pinState(const QString &folderPath) = 0;
    virtual AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck) = 0;

public slots:
    virtual void fileStatusChanged(const QString &systemFileName, Quarn::SyncFileStatus fileStatus) = 0;

signals:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);
    // The backend made these folders (absolute paths) in the sync folder without the system telling of them: the
    // folders a listing fetched on demand brings are made beneath the mount. A change watcher watches them from
    // now on.
    void foldersMadeUnannounced(const QStringList &paths);
    // A listing fetched on demand gave some of the server's entries of the folder (relative to the sync root) no
    // record: names that cannot be made here, entries a run refuses, placeholders the platform did not make. The
    // journal has the folder listed by the next run, which tells of each as it does in any folder.
    void listingLeftEntriesOut(const QString &folderPath);

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // The journal functions shared by the backends; only valid after start. The path is relative
    // to the sync root.
    AvailabilityResult availabilityInDb(const QString &folderPath);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    // False when the journal could not store the state.
    bool setPinStateInDb(const QString &folderPath, PinState state);

    VfsSetupParams _setupParams;
};

// The backend of a folder without virtual files.
class RODID_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Vfs::Off; }
    QString fileSuffix() const override { return QString(); }

    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }

    Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &, const QString &, const QString &) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &, const SyncFileItem &) override
    {
        return QString();
    }
    bool isPlaceHolderInSync(const QString &) const override { return true; }
    Result<void, QString> createPlaceholder(const SyncFileItem &) override { return {}; }
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &) override { return {}; }
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    bool isDehydratedPlaceholder(const QString &) override { return false; }
    bool statTypeVirtualFile(rodid_file_stat_s *, void *) override { return false; }
    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    AvailabilityResult availability(const QString &, AvailabilityRecursivity) override
    {
        return VfsItemAvailability::AlwaysLocal;
    }

public slots:
    void fileStatusChanged(const QString &, Quarn::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }
};

// Whether the plug-in of the mode is installed, has the right metadata and loads. Off always is.
RODID_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);
// The preferred mode whose plug-in is available.
RODID_EXPORT Vfs::Mode bestAvailableVfsMode();
// A new backend, not started, or null.
RODID_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

} // namespace Quarn

Q_DECLARE_OPERATORS_FOR_FLAGS(Quarn::Vfs::UpdateMetadataTypes)
