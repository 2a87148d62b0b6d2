#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

namespace Quarn {

// What the server lets the user do with an entry, as one bit per permission letter.
// Stored in the journal as the letter string: the letters and their bits are a format.
class RODID_EXPORT RemotePermissions
{
public:
    enum Permissions {
        Readable = 1, // G
        Writable = 2, // W
        Deletable = 3, // D
        Renamable = 4, // N
        Movable = 5, // V
        CanCreateFile = 6, // C
        CanCreateFolder = 7, // K
        Reshareable = 8, // R
        Shared = 9, // S
        Mounted = 10, // M
        MountedSub = 11, // m: inside a mounted folder; the server never sends it
    };

    enum MountedPermissionAlgorithm {
        // The server reports "is-mount-root": only the mount root keeps M.
        ByMountRootProperty = 0,
        // The server lacks it: letters stay as sent.
        WithoutMountRootProperty = 1,
    };

    // Set when the server sent a permission string at all, even an empty one.
    static constexpr quint16 notNullMask = 0x1;

    RemotePermissions() = default;

    bool isNull() const { return !(_value & notNullMask); }
    bool hasPermission(Permissions p) const { return _value & (1 << p); }
    bool hasPermissionsForReadWrite() const;
    void setPermission(Permissions p) { _value |= (1 << p) | notNullMask; }
    void unsetPermission(Permissions p) { _value &= ~(1 << p); }

    QByteArray toDbValue() const;
    QString toString() const;
    static RemotePermissions fromDbValue(const QByteArray &value);

    static RemotePermissions fromServerString(
        const QString &value, MountedPermissionAlgorithm algorithm, const QMap<QString, QString> &otherProperties);
    static RemotePermissions fromServerString(
        const QString &value, MountedPermissionAlgorithm algorithm, const QVariantMap &otherProperties);

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }

private:
    template<typename Char> static RemotePermissions fromLetters(const Char *letters, qsizetype size);
    template<typename Properties>
    static RemotePermissions fromServerStringImpl(
        const QString &value, MountedPermissionAlgorithm algorithm, const Properties &otherProperties);

    quint16 _value = 0;
};

} // namespace Quarn
