#pragma once

#include "namesortedspill.h"
#include "vfs.h"
#include "vorlansynclib.h"

#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace Quarn {

// What configures one folder's sync runs. The owner fills it from its settings, lets the environment override
// the tuning values (fillFromEnvironmentVariables) and then makes the chunk sizes consistent (verifyChunkSizes).
class VORLANSYNC_EXPORT SyncOptions
{
public:
    SyncOptions();

    // A new remote folder larger than this (bytes) needs the user's confirmation; -1: no limit.
    qint64 _newBigFolderSizeLimit = -1;
    // A new remote folder on external storage needs the user's confirmation.
    bool _confirmExternalStorage = false;
    // Local deletions go to the trash.
    bool _moveToTrash = false;
    // The folder's virtual-file backend; shared, not copied, with the options.
    QSharedPointer<Vfs> _vfs;
    // Initial upload chunk size in bytes.
    qint64 _chunkSize = 100LL * 1024 * 1024;
    // How long one chunk upload should take, in milliseconds; the chunked upload sizes its chunks by it. 0 keeps
    // the chunk size fixed.
    qint64 _targetChunkUploadDuration = 60 * 1000;
    // The largest number of parallel network jobs.
    int _maxParallel = 6;
    // Discovery holds up to this many entries of one side of a folder; those of a larger folder are put in name
    // order through a temporary file instead. What the run finds is the same either way.
    qsizetype _entriesHeldAtMost = 16384;
    // ... and up to this many bytes of them (their strings and the bookkeeping of their allocations), whatever
    // fields they set.
    qint64 _bytesHeldAtMost = NameSortedSpill::DefaultRunBytes;
    // The most one folder's temporary file may take.
    qint64 _spillBytesAtMost = NameSortedSpill::DefaultFileBytes;
    // Whether the sync folder's file system looks names up without regard to letter case (FAT, exFAT, most
    // shares of Windows servers). Empty: each run asks the drive at its start (FileSystem::foldsCase) and hands
    // the answer on in the options of its discovery and propagation.
    std::optional<bool> _localFoldsCase;
    // Server folders below the sync folder that other sync folders of the account sync, relative to the sync
    // folder's server path and each ending in "/". A run leaves them and everything below them out as it leaves out
    // a folder unticked in selective sync, whatever the selective-sync lists say: two journals never keep one server
    // folder.
    QStringList _foldersSyncedElsewhere;
    // When the run began to read the local folder, in whole seconds since the epoch: each run sets it in the options
    // of its discovery and propagation, and the journal records it writes from what it read locally keep it
    // (SyncJournalFileRecord::_localSeenAt). 0 outside a run.
    qint64 _localReadSince = 0;

    static constexpr qint64 chunkV2MinChunkSize = 5LL * 1000 * 1000;
    static constexpr qint64 chunkV2MaxChunkSize = 5LL * 1000 * 1000 * 1000;

    [[nodiscard]] qint64 minChunkSize() const { return _minChunkSize; }
    // The minimum can only grow, and never beyond the current maximum.
    void setMinChunkSize(qint64 value);
    [[nodiscard]] qint64 maxChunkSize() const { return _maxChunkSize; }
    // The maximum can only shrink, and never below the current minimum.
    void setMaxChunkSize(qint64 value);

    // Overrides from "CORVEL_CHUNK_SIZE", "CORVEL_MIN_CHUNK_SIZE", "CORVEL_MAX_CHUNK_SIZE",
    // "CORVEL_TARGET_CHUNK_UPLOAD_DURATION" and "CORVEL_MAX_PARALLEL", read as 64-bit numbers. The chunk sizes
    // and the parallel count take only positive values, the target duration also 0 (fixed-size chunks); an
    // unset, empty, negative or unreadable value, or one beyond 64 bits, leaves the value as it was. Afterwards
    // the parallel job count is at least 1.
    void fillFromEnvironmentVariables();

    // Widens the chunk range so that it holds the initial chunk size. A chunk size that is not positive, or a
    // negative target duration, first falls back to its default, so that uploads always make progress.
    void verifyChunkSizes();

    // The console client: never asks before a mass deletion.
    [[nodiscard]] bool isCmd() const { return _isCmd; }
    void setIsCmd(bool isCmd) { _isCmd = isCmd; }

    // When valid, only paths it matches, with their parent folders, are propagated. The default is invalid.
    [[nodiscard]] QRegularExpression fileRegex() const { return _fileRegex; }
    // The pattern must match the whole last component of a path (a file name in any folder).
    void setFilePattern(const QString &pattern);
    // The pattern is searched anywhere in a path; case-insensitive where the file system ignores case.
    void setPathPattern(const QString &pattern);

private:
    // An invalid pattern: no path filter.
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));
    qint64 _minChunkSize = chunkV2MinChunkSize;
    qint64 _maxChunkSize = chunkV2MaxChunkSize;
    bool _isCmd = false;
};

} // namespace Quarn
