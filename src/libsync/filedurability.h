#pragma once

#include "vorlansynclib.h"

#include <QString>
#include <QtGlobal>

#include <memory>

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

// What tells one state of a file from another: which file it is on the disk, its size and when its content last
// changed. A write, a truncation or a replacement under the same name all make a different one; a rename of the
// file itself does not.
struct FileState
{
    bool exists = false;
    bool directory = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    friend bool operator==(const FileState &, const FileState &) = default;
};

// The state of the entry at path, links not followed; exists is false when there is none.
VORLANSYNC_EXPORT FileState fileState(const QString &path);

// Swaps the names of two existing entries in one step: nothing can come between them. False, with the error text
// set when error is not null, when the file system cannot do it or the swap failed: nothing changed then.
VORLANSYNC_EXPORT bool exchangeFiles(const QString &first, const QString &second, QString *error = nullptr);

// A duplicate of the open file descriptor fd, closed on exec; -1 when there is none.
VORLANSYNC_EXPORT int duplicateFileDescriptor(int fd);

// Starts writing a growing file's content from the system's cache to the disk while the file is still being
// written, so that the flush before its move into place finds little left to do and the disk works while the
// bytes arrive: each step is started on its way, and every durableStep() the written part is flushed, so that the
// disk's own cache does not keep it all for the end. Only a head start: it guarantees nothing, the flush stays
// needed, and a write error one of these flushes met is reported by that flush (flushFileContentToDisk and
// moveNewFileIntoPlace) all the same. The write-out runs on the thread pool, so written() never waits for the
// disk; one thread calls it.
class VORLANSYNC_EXPORT FileWriteBehind
{
public:
    // Works on its own duplicate of the descriptor; does nothing when there is none.
    explicit FileWriteBehind(int fd);
    // Does not wait for a write-out that is under way; it ends on its own.
    ~FileWriteBehind();

    Q_DISABLE_COPY_MOVE(FileWriteBehind)

    // The first end bytes of the file have been written: starts their way to the disk once a step has gathered.
    void written(qint64 end);
    [[nodiscard]] static constexpr qint64 step() { return 8 * 1024 * 1024; }
    [[nodiscard]] static constexpr qint64 durableStep() { return 64 * 1024 * 1024; }

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace Quarn
