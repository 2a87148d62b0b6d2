#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

namespace Quarn {

namespace Utility {
// "report.txt" -> "report (conflicted copy Alice 2024-03-05 142233).txt"; the user part is left out when empty.
RODID_EXPORT QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user);

// "report.txt" -> "report (case clash from 2024-03-05 142233).txt"
RODID_EXPORT QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime);

// True for conflict, legacy conflict and case-clash names; only the last path component is looked at.
RODID_EXPORT bool isConflictFile(const QString &name);

RODID_EXPORT bool isCaseClashConflictFile(const QString &path);

// False when the text (a name or a path) holds neither "(" nor "_", which every tag of a copy holds: then it is no
// copy, as most names are not. One pass without a stop at the first find, which compiles to compares of many
// characters at once.
RODID_EXPORT bool mayHoldConflictTag(QStringView text);

// The path with its conflict tag removed, or empty when it carries none. Case-clash tags are not known here.
RODID_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);

// Drops characters that cannot appear in file names, and control and format characters.
RODID_EXPORT QString sanitizeForFileName(const QString &name);
} // namespace Utility

} // namespace Quarn
