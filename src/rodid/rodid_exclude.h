#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QStringView>

// Why an entry is kept out of synchronisation; 0 means it is not.
enum RODID_EXCLUDE_TYPE {
    RODID_EXCLUDE_NONE = 0,
    RODID_EXCLUDE_SILENT = 1,
    RODID_EXCLUDE_PATTERN_REMOVABLE = 2,
    RODID_EXCLUDE_PATTERN = 3,
    RODID_EXCLUDE_BAD_NAME = 4,
    RODID_EXCLUDE_TRAILING_BLANK = 5,
    RODID_EXCLUDE_NAME_TOO_LONG = 6,
    RODID_EXCLUDE_HIDDEN_ENTRY = 7,
    RODID_EXCLUDE_STAT_ERROR = 8,
    RODID_EXCLUDE_CONFLICT_COPY = 9,
    RODID_EXCLUDE_CASE_CLASH_COPY = 10,
    RODID_EXCLUDE_UNENCODABLE = 11,
    RODID_EXCLUDE_SERVER_FORBIDDEN = 12,
    RODID_EXCLUDE_LEADING_BLANK = 13,
    RODID_EXCLUDE_LEADING_TRAILING_BLANK = 14,
    RODID_EXCLUDE_LOCKED = 15,
};

// Names that Windows reserves for drives and devices ("C:", "CON", "nul.txt", "COM1", "CLOCK$", ...).
RODID_EXPORT bool rodid_is_windows_reserved_word(const QStringView &name);

// Expands the backslash escapes of one exclude-list line in place ("\#" -> "#", "\t" -> tab, ...).
// Escapes the pattern compiler understands ("\*", "\[", "\\") are left as they are.
RODID_EXPORT void rodid_exclude_expand_escapes(QByteArray &line);
