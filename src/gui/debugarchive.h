#pragma once

#include <QString>

namespace Quarn {

class SyncFolders;

// Packs what support needs into a zip file at destination: the settings file, the log files under "logs/",
// the journal of each of folders with its "-wal" and "-shm" companions, the program's arguments with their
// secrets blanked and the build information. The archive is written beside the destination and takes its
// place only when complete. Every failure is logged and shown; true when the archive is in place.
bool createDebugArchive(const SyncFolders &folders, const QString &destination);

} // namespace Quarn
