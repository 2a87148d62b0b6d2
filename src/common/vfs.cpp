#include "vfs.h"

#include "plugin.h"
#include "syncjournaldb.h"
#include "vfs_p.h"
#include "vorlanversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QStringList>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

QString Vfs::modeToString(Mode mode)
{
    switch (mode) {
    case Off:
        return QStringLiteral("off");
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    }
    return QStringLiteral("off");
}

Optional<Vfs::Mode> Vfs::modeFromString(const QString &str)
{
    // Every name that modeToString gives must read back: a folder stores its mode by name.
    for (const Mode mode : { Off, WithSuffix, WindowsCfApi, XAttr }) {
        if (str == modeToString(mode))
            return mode;
    }
    return {};
}

Result<void, QString> Vfs::checkAvailability(const QString &path, Mode mode)
{
    if (mode != WindowsCfApi)
        return {};

    const QString native = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (QDir(info.canonicalFilePath()).isRoot())
        return tr("Please choose a different location. %1 is a drive. It doesn't support virtual files.").arg(native);

    return vfsCheckCloudFilesLocation(native, vfsLocationFacts(info.absoluteFilePath()));
}

Result<void, QString> Vfs::checkMachineAvailability(Mode mode)
{
    if (mode != WindowsCfApi)
        return {};
    const auto facts = vfsMachineFacts();
    if (facts.platform == VfsLocationFacts::Windows)
        return {};
    return vfsCheckCloudFilesLocation({}, facts);
}

namespace {

// Types of the mount table that reach their files over the network.
bool isNetworkFileSystem(const QString &type)
{
    static const QStringList network { QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"),
        QStringLiteral("smb2"), QStringLiteral("smb3"), QStringLiteral("smbfs"), QStringLiteral("ncpfs"),
        QStringLiteral("9p"), QStringLiteral("afs"), QStringLiteral("ceph"), QStringLiteral("coda"),
        QStringLiteral("glusterfs"), QStringLiteral("lustre"), QStringLiteral("gpfs"), QStringLiteral("beegfs") };
    return network.contains(type);
}

// A file system in user space: often a network one, and the client's own mount cannot lie over it. Those on a
// block device of the machine are local.
bool isUserSpaceFileSystem(const QString &type)
{
    return type == QLatin1String("fuse") || type.startsWith(QLatin1String("fuse."));
}

} // namespace

Result<void, QString> vfsCheckCloudFilesLocation(const QString &nativePath, const VfsLocationFacts &facts)
{
    if (facts.platform == VfsLocationFacts::Windows) {
        if (facts.fileSystem != QLatin1String("NTFS")) {
            return Vfs::tr("Please choose a different location. %1 isn't a NTFS file system. It doesn't support "
                           "virtual files.")
                .arg(nativePath);
        }
        if (facts.networkDrive) {
            return Vfs::tr(
                "Please choose a different location. %1 is a network drive. It doesn't support virtual files.")
                .arg(nativePath);
        }
        return {};
    }

    // What the machine lacks holds for every folder: it comes first.
    if (!facts.fuseDeviceError.isEmpty()) {
        return Vfs::tr("Virtual files are not available: the FUSE device /dev/fuse can't be opened (%1).")
            .arg(facts.fuseDeviceError);
    }
    if (facts.mountHelperMissing)
        return Vfs::tr("Virtual files are not available: the mount helper fusermount3 is not installed.");
    if (isNetworkFileSystem(facts.fileSystem)) {
        return Vfs::tr("Please choose a different location. %1 is a network drive. It doesn't support virtual files.")
            .arg(nativePath);
    }
    if (isUserSpaceFileSystem(facts.fileSystem)) {
        return Vfs::tr("Please choose a different location. %1 is on a user-space file system (%2). It doesn't "
                       "support virtual files.")
            .arg(nativePath, facts.fileSystem);
    }
    if (facts.noUserAttributes) {
        return Vfs::tr("Please choose a different location. The file system of %1 (%2) can't keep the extended "
                       "attributes that virtual files need.")
            .arg(nativePath, facts.fileSystem);
    }
    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    _setupParams = params;
    startImpl(_setupParams);
}

Vfs::AvailabilityResult Vfs::availabilityInDb(const QString &folderPath)
{
    ROD_ASSERT(_setupParams.journal);
    if (!_setupParams.journal)
        return AvailabilityError::DbError;

    const QByteArray path = folderPath.toUtf8();
    auto pinStates = _setupParams.journal->internalPinStates();
    const auto pin = pinStates.effectiveForPathRecursive(path);
    const auto hydrationAndPin = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    if (!hydrationAndPin)
        return AvailabilityError::DbError;

    const bool pinIs = bool(pin);
    if (hydrationAndPin->hasDehydrated) {
        if (hydrationAndPin->hasHydrated)
            return VfsItemAvailability::Mixed;
        if (pinIs && *pin == PinState::OnlineOnly)
            return VfsItemAvailability::OnlineOnly;
        return VfsItemAvailability::AllDehydrated;
    }
    if (hydrationAndPin->hasHydrated) {
        if (pinIs && *pin == PinState::AlwaysLocal)
            return VfsItemAvailability::AlwaysLocal;
        return VfsItemAvailability::AllHydrated;
    }
    return AvailabilityError::NoSuchItem;
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    ROD_ASSERT(_setupParams.journal);
    if (!_setupParams.journal)
        return {};
    return _setupParams.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    ROD_ASSERT(_setupParams.journal);
    if (!_setupParams.journal)
        return false;

    const QByteArray path = folderPath.toUtf8();
    auto pinStates = _setupParams.journal->internalPinStates();
    // A state that is only half written would leave the states below the path in force.
    if (!pinStates.wipeForPathAndBelow(path))
        return false;
    if (state != PinState::Inherited)
        return pinStates.setForPath(path, state);
    return true;
}

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

// --- plug-in loading

namespace {

const QLatin1String pluginIid("org.corvel.PluginFactory");

QString buildPluginLibraryName(const QString &type, const QString &name)
{
    return QStringLiteral("%1sync_%2_%3").arg(QStringLiteral("vorlan"), type, name);
}

QString pluginNameForMode(Vfs::Mode mode)
{
    switch (mode) {
    case Vfs::Off:
        return QString();
    case Vfs::WithSuffix:
        return QStringLiteral("suffix");
    case Vfs::WindowsCfApi:
        return QStringLiteral("cfapi");
    case Vfs::XAttr:
        return QStringLiteral("xattr");
    }
    return QString();
}

// The plug-in file in the installation's own folders: the program's folder and the plug-in
// folders of the library path. Folders given relative to the working directory are not
// searched, nor is the working directory itself. Empty when there is none.
QString locatePlugin(const QString &libraryName)
{
#if defined(Q_OS_WIN)
    const QStringList fileNames { libraryName + QLatin1String(".dll") };
#elif defined(Q_OS_MACOS)
    const QStringList fileNames { QLatin1String("lib") + libraryName + QLatin1String(".dylib"),
        libraryName + QLatin1String(".dylib"), QLatin1String("lib") + libraryName + QLatin1String(".so"),
        libraryName + QLatin1String(".so") };
#else
    const QStringList fileNames { QLatin1String("lib") + libraryName + QLatin1String(".so"),
        libraryName + QLatin1String(".so") };
#endif
    QStringList folders;
    if (QCoreApplication::instance())
        folders.append(QCoreApplication::applicationDirPath());
    for (const auto &folder : QCoreApplication::libraryPaths()) {
        if (QDir::isAbsolutePath(folder) && !folders.contains(folder))
            folders.append(folder);
    }
    for (const auto &folder : std::as_const(folders)) {
        for (const auto &fileName : fileNames) {
            const QFileInfo candidate(QDir(folder), fileName);
            if (candidate.isFile())
                return candidate.absoluteFilePath();
        }
    }
    return QString();
}

} // namespace

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return true;

    const QString name = pluginNameForMode(mode);
    if (name.isEmpty())
        return false;

    const QString pluginPath = locatePlugin(buildPluginLibraryName(QStringLiteral("vfs"), name));
    if (pluginPath.isEmpty()) {
        qCDebug(lcPlugin) << "Plugin doesn't exist" << buildPluginLibraryName(QStringLiteral("vfs"), name);
        return false;
    }
    QPluginLoader loader(pluginPath);

    const QJsonObject baseMeta = loader.metaData();
    if (baseMeta.isEmpty() || !baseMeta.contains(QLatin1String("IID"))) {
        qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
        return false;
    }
    const QString iid = baseMeta.value(QLatin1String("IID")).toString();
    if (iid != pluginIid) {
        qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName() << iid;
        return false;
    }

    const QJsonObject metadata = baseMeta.value(QLatin1String("MetaData")).toObject();
    const QString type = metadata.value(QLatin1String("type")).toString();
    if (type != QLatin1String("vfs")) {
        qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName() << type;
        return false;
    }
    const QString version = metadata.value(QLatin1String("version")).toString();
    if (version != QLatin1String(VORLAN_VERSION_STRING)) {
        qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName() << version;
        return false;
    }

    // Stays loaded: the loader shares the library with every later loader of the same file.
    if (!loader.load()) {
        qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
        return false;
    }
    return true;
}

Vfs::Mode bestAvailableVfsMode()
{
    if (isVfsPluginAvailable(Vfs::WindowsCfApi))
        return Vfs::WindowsCfApi;
    if (isVfsPluginAvailable(Vfs::WithSuffix))
        return Vfs::WithSuffix;
    if (isVfsPluginAvailable(Vfs::XAttr))
        return Vfs::XAttr;
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return std::make_unique<VfsOff>();

    const QString name = pluginNameForMode(mode);
    if (name.isEmpty())
        return nullptr;

    const QString pluginPath = buildPluginLibraryName(QStringLiteral("vfs"), name);
    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugin) << "Could not load plugin: not existent or bad metadata" << pluginPath;
        return nullptr;
    }

    QPluginLoader loader(locatePlugin(pluginPath));
    QObject *plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugin) << "Could not load plugin" << pluginPath << loader.errorString();
        return nullptr;
    }

    auto *factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    QObject *created = factory->create(nullptr);
    std::unique_ptr<Vfs> vfs(qobject_cast<Vfs *>(created));
    if (!vfs) {
        delete created;
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }

    qCInfo(lcPlugin) << "Created VFS instance from plugin" << pluginPath;
    return vfs;
}

} // namespace Quarn
