#pragma once

#include "result.h"
#include "rodidlib.h"

#include <QByteArray>
#include <QString>

namespace Quarn {

// What the location check of the Cloud Files mode learns about a folder. Each platform half gathers the facts
// of its own platform (vfsLocationFacts); the rules that judge them are shared (vfsCheckCloudFilesLocation), so
// that the rules of every platform can be checked anywhere.
struct VfsLocationFacts
{
    enum Platform {
        // The Cloud Files API: placeholders live on NTFS volumes of the machine.
        Windows,
        // The user-space file system mounted over the folder, placeholders kept in extended attributes.
        Linux,
    };
    Platform platform = Linux;
    // The file system of the folder's volume as the platform names it: "NTFS", "FAT32", ... on Windows; the
    // type of the mount table ("ext4", "nfs4", "fuse.sshfs", ...) on Linux. Empty when it cannot be told.
    QString fileSystem;
    // Windows: the folder lies on a remote drive.
    bool networkDrive = false;
    // Linux: why the user-space file-system device cannot be opened; empty when it can.
    QString fuseDeviceError;
    // Linux: the mount helper is needed (the client does not run as root) and cannot be found.
    bool mountHelperMissing = false;
    // Linux: the file system refuses the user extended attributes that hold the placeholder state.
    bool noUserAttributes = false;
};

// The facts of this platform that hold for every folder (the device and helper a mount needs); those of a location
// are left empty.
RODID_EXPORT VfsLocationFacts vfsMachineFacts();
// The user-space file-system device the facts are read from: "/dev/fuse"; tests name one that cannot be opened.
RODID_EXPORT void vfsSetFuseDevicePath(const QByteArray &path);

// The facts of this platform for the folder at absolutePath, which need not exist yet: what holds for it is
// what holds for the nearest existing folder above it.
RODID_EXPORT VfsLocationFacts vfsLocationFacts(const QString &absolutePath);

// Whether the facts allow virtual files of the Cloud Files mode; the error, for the user, names the folder by
// nativePath. The drive-root rule is the caller's.
RODID_EXPORT Result<void, QString> vfsCheckCloudFilesLocation(const QString &nativePath, const VfsLocationFacts &facts);

} // namespace Quarn
