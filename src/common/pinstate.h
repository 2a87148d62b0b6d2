#pragma once

#include "rodidlib.h"

#include <QObject>

namespace Quarn {
Q_NAMESPACE_EXPORT(RODID_EXPORT)

// The user's wish for a path's content. Stored as an integer in the journal: never renumber.
enum class PinState {
    // Take the state of the nearest ancestor that has one.
    Inherited = 0,
    AlwaysLocal = 1,
    OnlineOnly = 2,
    Unspecified = 3,
    Excluded = 4,
};
Q_ENUM_NS(PinState)

// The observed hydration state of a path and what lies below it.
enum class VfsItemAvailability {
    AlwaysLocal = 0,
    AllHydrated = 1,
    Mixed = 2,
    AllDehydrated = 3,
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

// Encryption state of a sync item (in memory) and of its journal row (stored: never renumber).
namespace EncryptionStatusEnums {
Q_NAMESPACE_EXPORT(RODID_EXPORT)

enum class ItemEncryptionStatus {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2 = 2,
    EncryptedMigratedV2_0 = 3,
};
Q_ENUM_NS(ItemEncryptionStatus)

enum class JournalDbEncryptionStatus {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2Invalid = 2,
    EncryptedMigratedV1_2 = 3,
    EncryptedMigratedV2_0 = 4,
};
Q_ENUM_NS(JournalDbEncryptionStatus)
} // namespace EncryptionStatusEnums

// Lock state of an item on the server; stored in the journal: never renumber.
namespace SyncFileItemEnums {
Q_NAMESPACE_EXPORT(RODID_EXPORT)

enum class LockStatus {
    UnlockedItem = 0,
    LockedItem = 1,
};
Q_ENUM_NS(LockStatus)

enum class LockOwnerType {
    UserLock = 0,
    AppLock = 1,
    TokenLock = 2,
};
Q_ENUM_NS(LockOwnerType)
} // namespace SyncFileItemEnums

} // namespace Quarn
