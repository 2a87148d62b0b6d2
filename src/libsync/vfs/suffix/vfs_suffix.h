#pragma once

#include "plugin.h"
#include "vfs.h"

namespace Quarn {

// Online-only files without help from the operating system: a file that exists only on the server is a one-byte
// placeholder named after it with the suffix ".Vorlan_virtual" appended, carrying the file's modification time.
// The sync run creates, hydrates and dehydrates the placeholders; pin states and availability live in the journal.
// The backend keeps no state of its own beyond the setup parameters.
class VfsSuffix : public Vfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

    Mode mode() const override;
    QString fileSuffix() const override;

    void stop() override;
    void unregisterFolder() override;
    bool socketApiPinStateActionsShown() const override { return true; }
    bool isHydrating() const override;

    Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &) override;
    // Nothing to mark: answers an error with an empty message, which callers only log.
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &, const SyncFileItem &) override
    {
        return QString();
    }
    bool isPlaceHolderInSync(const QString &) const override { return true; }

    // The item's _path must end with the suffix already.
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    // The file at _path becomes the placeholder at _renameTarget and hands its pin state on.
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        return ConvertToPlaceholderResult::Ok;
    }

    bool isDehydratedPlaceholder(const QString &filePath) override;
    // Every suffixed name counts as a virtual file while a folder is listed, whatever its size.
    bool statTypeVirtualFile(rodid_file_stat_s *stat, void *) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity) override;

public slots:
    void fileStatusChanged(const QString &, Quarn::SyncFileStatus) override { }

protected:
    // Drops the journal rows of suffixed names that are not virtual files: left-overs of an earlier mode.
    void startImpl(const VfsSetupParams &params) override;
};

// The plug-in's root object.
class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.corvel.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(Quarn::PluginFactory)
};

} // namespace Quarn
