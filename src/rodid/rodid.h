#pragma once

#include "rodidlib.h"

#include <QObject>

// The vocabulary of the synchronisation core: item types, instructions and status codes.
// Item types are stored in the journal: never renumber.
namespace ROdidEnums {
Q_NAMESPACE_EXPORT(RODID_EXPORT)

enum ItemType {
    ItemTypeFile = 0,
    ItemTypeSoftLink = 1,
    ItemTypeDirectory = 2,
    // Neither file, link nor folder, or an entry that could not be examined.
    ItemTypeSkip = 3,
    ItemTypeVirtualFile = 4,
    // A placeholder that is to be fetched.
    ItemTypeVirtualFileDownload = 5,
    // A full file that is to become a placeholder.
    ItemTypeVirtualFileDehydration = 6,
    ItemTypeVirtualDirectory = 7,
};
Q_ENUM_NS(ItemType)

// One bit each, so that groups can be tested with a mask.
enum SyncInstructions {
    RODID_INSTRUCTION_NONE = 0,
    RODID_INSTRUCTION_EVAL = 1 << 0,
    RODID_INSTRUCTION_REMOVE = 1 << 1,
    RODID_INSTRUCTION_RENAME = 1 << 2,
    RODID_INSTRUCTION_EVAL_RENAME = 1 << 11,
    RODID_INSTRUCTION_NEW = 1 << 3,
    RODID_INSTRUCTION_CONFLICT = 1 << 4,
    RODID_INSTRUCTION_IGNORE = 1 << 5,
    RODID_INSTRUCTION_SYNC = 1 << 6,
    RODID_INSTRUCTION_STAT_ERROR = 1 << 7,
    RODID_INSTRUCTION_ERROR = 1 << 8,
    RODID_INSTRUCTION_TYPE_CHANGE = 1 << 9,
    RODID_INSTRUCTION_UPDATE_METADATA = 1 << 10,
    RODID_INSTRUCTION_CASE_CLASH_CONFLICT = 1 << 12,
    RODID_INSTRUCTION_UPDATE_VFS_METADATA = 1 << 13,
    RODID_INSTRUCTION_UPDATE_ENCRYPTION_METADATA = 1 << 14,
};
Q_ENUM_NS(SyncInstructions)

enum rodid_status_codes_e {
    RODID_STATUS_OK = 0,
    RODID_STATUS_ERROR = 1024,
    RODID_STATUS_UNSUCCESSFUL,
    RODID_STATUS_STATEDB_LOAD_ERROR,
    RODID_STATUS_UPDATE_ERROR,
    RODID_STATUS_TIMEOUT,
    RODID_STATUS_HTTP_ERROR,
    RODID_STATUS_PERMISSION_DENIED,
    RODID_STATUS_NOT_FOUND,
    RODID_STATUS_FILE_EXISTS,
    RODID_STATUS_OUT_OF_SPACE,
    RODID_STATUS_SERVICE_UNAVAILABLE,
    RODID_STATUS_STORAGE_UNAVAILABLE,
    RODID_STATUS_FILE_SIZE_ERROR,
    RODID_STATUS_OPENDIR_ERROR,
    RODID_STATUS_READDIR_ERROR,
    RODID_STATUS_OPEN_ERROR,
    RODID_STATUS_ABORTED,
    RODID_STATUS_INDIVIDUAL_IS_SYMLINK,
    RODID_STATUS_INDIVIDUAL_IGNORE_LIST,
    RODID_STATUS_INDIVIDUAL_IS_INVALID_CHARS,
    RODID_STATUS_INDIVIDUAL_TRAILING_SPACE,
    RODID_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME,
    RODID_STATUS_INDIVIDUAL_EXCLUDE_HIDDEN,
    RODID_STATUS_INVALID_CHARACTERS,
    RODID_STATUS_INDIVIDUAL_STAT_FAILED,
    RODID_STATUS_FORBIDDEN,
    RODID_STATUS_INDIVIDUAL_TOO_DEEP,
    RODID_STATUS_INDIVIDUAL_IS_CONFLICT_FILE,
    RODID_STATUS_INDIVIDUAL_CANNOT_ENCODE,
};
Q_ENUM_NS(rodid_status_codes_e)

} // namespace ROdidEnums
