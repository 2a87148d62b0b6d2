#pragma once

#include "registrystore.h"

#include <QVariant>

#include <functional>

namespace Quarn {

// The registry functions: each opens and closes its own key and keeps no state. Failures never throw: they
// give false or an invalid value and log a soft assertion, except for a missing key or value, which is an
// expected answer.
namespace Utility {
// False only when the key does not exist (a key that may not be read counts as existing).
RODID_EXPORT bool registryKeyExists(HKEY hRootKey, const QString &subKey);
// Strings come back as text (an expandable one unexpanded), a binary value as its byte at offset 12 (the
// screen edge in the taskbar's settings), any other type as a 32-bit number; invalid when missing.
RODID_EXPORT QVariant registryGetKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName);
// Strings are written with their terminating 0; every other type is written as a 32-bit number.
RODID_EXPORT bool registrySetKeyValue(
    HKEY hRootKey, const QString &subKey, const QString &valueName, DWORD type, const QVariant &value);
RODID_EXPORT bool registryDeleteKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName);
// Deletes the key with everything below it.
RODID_EXPORT bool registryDeleteKeyTree(HKEY hRootKey, const QString &subKey);
// Calls back with the open key and the name of each direct subkey; false when the key cannot be read.
RODID_EXPORT bool registryWalkSubKeys(
    HKEY hRootKey, const QString &subKey, const std::function<void(HKEY, const QString &)> &callback);
// Calls back with the name of each value; the walk ends after a callback that sets the flag.
RODID_EXPORT bool registryWalkValues(
    HKEY hRootKey, const QString &subKey, const std::function<void(const QString &, bool *)> &callback);
} // namespace Utility

} // namespace Quarn
