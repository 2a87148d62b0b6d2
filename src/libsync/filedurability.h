#pragma once

#include "vorlansynclib.h"

#include <QString>

namespace Quarn {

// Writes the content of the file at path from the system's cache to the disk and returns once it is there.
// False when the file cannot be opened or the flush fails. Blocks: callers on the sync thread run it on the
// thread pool, so that one slow disk write does not hold up the transfers running beside it.
VORLANSYNC_EXPORT bool flushFileContentToDisk(const QString &path);

// Moves the file origin to destination, where nothing may stand: an existing destination (a file or folder that
// appeared there meanwhile) is never replaced, the move fails instead. Returns once content and name are on the
// disk (a folder that cannot be flushed is only logged). False, with the error text set when error is not null,
// means that nothing was moved. Blocks, like flushFileContentToDisk.
VORLANSYNC_EXPORT bool moveNewFileIntoPlace(
    const QString &origin, const QString &destination, QString *error = nullptr);

} // namespace Quarn
