#pragma once

// Shared by the placeholder functions and the mounted file system: the placeholder state kept in
// extended attributes, and the way past a mount to the real folder underneath.

#include "cloudfilesplatform.h"

#include <QByteArray>

#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

namespace Quarn::CloudFiles::detail {

// The names of the extended attributes; programs other than the client neither see nor change them.
inline constexpr char AttributePrefix[] = "user.vorlan.cf.";
inline constexpr char StateAttribute[] = "user.vorlan.cf.state";
inline constexpr char IdentityAttribute[] = "user.vorlan.cf.identity";
inline constexpr char SyncRootAttribute[] = "user.vorlan.cf.syncroot";

struct PlaceholderState
{
    PinState pin = PinState::Unspecified;
    bool hydrated = true;
    bool populated = true;
    // In sync: the (modification time, size) the file had when it was marked; an edit changes either.
    bool inSync = false;
    qint64 syncMtimeNs = 0;
    qint64 syncSize = -1;
    // The real mode of a dehydrated file locked while no connection intercepts reads; -1 when not locked.
    int lockedMode = -1;

    QByteArray serialize() const;
    static Optional<PlaceholderState> parse(const QByteArray &data);
};

// localPath is a path the kernel resolves without passing through our own mount (see Resolved).
// NotACloudFile when the entry carries no state.
Result<PlaceholderState, Error> readState(const QByteArray &localPath);
Result<void, Error> writeState(const QByteArray &localPath, const PlaceholderState &state);
Result<QByteArray, Error> readIdentity(const QByteArray &localPath);
Result<void, Error> writeIdentity(const QByteArray &localPath, const QByteArray &identity);
// Whether the entry as it is now matches the state's in-sync snapshot.
bool snapshotMatches(const PlaceholderState &state, const struct stat &st);
void takeSnapshot(PlaceholderState &state, const struct stat &st);

// Creates the records in the directory at localDirectory.
Result<void, Error> createPlaceholdersAt(
    const QByteArray &localDirectory, QList<PlaceholderCreateRecord> &records, quint32 *entriesProcessed);

// A dehydrated file is locked on disk (mode 000, its mode kept in the state) whether or not a mount
// intercepts reads, so that neither a disconnected root nor one left behind by a crash or a restart shows
// holes as contents. The mount presents the kept mode; the data's arrival unlocks the file.
Result<void, Error> lockFile(const QByteArray &path, PlaceholderState &state, const struct stat &st);
Result<void, Error> unlockFile(const QByteArray &path, PlaceholderState &state);
// The contents are all there now: hydrated, and unlocked.
Result<void, Error> markHydrated(const QByteArray &localPath);

Error errnoError(int error, const QString &what, const QByteArray &path);

} // namespace Quarn::CloudFiles::detail
