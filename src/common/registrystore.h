#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace Quarn {

namespace Utility {
#ifndef Q_OS_WIN
// The registry's vocabulary, so that code written against the registry reads the same here.
using DWORD = quint32;

// An open key: its full path, beginning with the name of its root ("HKEY_CURRENT_USER\Software\...").
struct RegistryKey
{
    QString path;
};
using HKEY = const RegistryKey *;

RODID_EXPORT extern const RegistryKey registryCurrentUserRoot;
RODID_EXPORT extern const RegistryKey registryLocalMachineRoot;
inline const HKEY HKEY_CURRENT_USER = &registryCurrentUserRoot;
inline const HKEY HKEY_LOCAL_MACHINE = &registryLocalMachineRoot;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
#endif
} // namespace Utility

/**
 * The key/value store behind the registry functions: keys form a tree under a root, each key holds named values
 * of a registry type with their raw bytes. Key paths use "\" as separator; key and value names are compared
 * without regard to case and keep the case they were created with.
 *
 * Every call returns a registry error code: 0 on success, 2 for a missing key or value, 5 when the store cannot
 * be read or written, 259 when there is nothing more to enumerate.
 *
 * Here the store is one INI file (by default "Vorlan/registry.ini" in the user's configuration folder), one
 * section per key; all calls may come from any thread and any process.
 */
class RODID_EXPORT RegistryStore
{
public:
    enum : long {
        Success = 0,
        FileNotFound = 2,
        AccessDenied = 5,
        NoMoreItems = 259,
    };

    // Where the store lives; an empty name restores the default location.
    static void setFileName(const QString &fileName);
    static QString fileName();

    static long keyExists(Utility::HKEY root, const QString &subKey);
    // Creates the key and every missing key above it.
    static long createKey(Utility::HKEY root, const QString &subKey);
    static long queryValue(
        Utility::HKEY root, const QString &subKey, const QString &name, Utility::DWORD *type, QByteArray *data);
    // Creates the key when needed.
    static long setValue(
        Utility::HKEY root, const QString &subKey, const QString &name, Utility::DWORD type, const QByteArray &data);
    static long deleteValue(Utility::HKEY root, const QString &subKey, const QString &name);
    // Removes every subkey and every value of the key; the key itself stays.
    static long deleteContents(Utility::HKEY root, const QString &subKey);
    // Removes a key that has no subkeys; a root key cannot be removed.
    static long deleteKey(Utility::HKEY root, const QString &subKey);
    // Names of the direct subkeys, sorted without regard to case.
    static long subKeyNames(Utility::HKEY root, const QString &subKey, QStringList *names);
    // Names of the values in the order they were first written.
    static long valueNames(Utility::HKEY root, const QString &subKey, QStringList *names);

#ifndef Q_OS_WIN
    // The key below a root, as a handle for the calls above.
    static Utility::RegistryKey keyAt(Utility::HKEY root, const QString &subKey);
#endif
};

} // namespace Quarn
