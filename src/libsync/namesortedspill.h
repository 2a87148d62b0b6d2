#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QTemporaryFile;

namespace Quarn {

// Puts a folder's entries (a name and an opaque record each) in name order with bounded memory, so that discovery
// can walk a folder of hundreds of thousands of entries in name order without holding all of them. Up to runSize
// entries are held; a folder of no more than that never touches the disk. Beyond it every full hold is sorted and
// written as one run to a single temporary file, whose name is removed right after it is opened (nothing stays
// behind, not even when the program dies); finish() merges the runs, a small read buffer for each, in passes of at
// most mergeWidth runs (the longer runs of a pass are appended to the same file). Names come in QString's order (UTF-16
// code units), entries of one name in the order they were added. A null record comes back empty when it went through
// the file. Not thread-safe: one thread at a time, which may change after finish().
//
// What a spill costs is bounded: a run is written once the held entries take runBytes too (their strings and their
// bookkeeping), the file never grows beyond fileBytes, and the spills of the process together never hold more of
// the folder's file system than is left free there (at most half of what was free before they began). Past
// either bound, or where the folder is missing, cannot be written or is full, the spill fails (failure() tells
// whether the folder for temporary files was at fault, which may change by itself).
class VORLANSYNC_EXPORT NameSortedSpill
{
    Q_DECLARE_TR_FUNCTIONS(NameSortedSpill)

public:
    static constexpr qsizetype DefaultRunSize = 16384;
    static constexpr qint64 DefaultRunBytes = 16 * 1024 * 1024;
    // What the entries of a million files of real folders take in the file (their names of some dozens of
    // characters, up to the longest a file system holds, with the metadata of each), with room to spare.
    static constexpr qint64 DefaultFileBytes = qint64(1024) * 1024 * 1024;
    // runs merged at once, a read buffer each
    static constexpr int DefaultMergeWidth = 64;

    // Why a spill failed.
    enum class Failure {
        None,
        // the folder for temporary files is missing, cannot be written to, is full, or its file could not be
        // read or written: the same entries may go through once that changed
        TemporaryFolder,
        // the entries take more than the file may hold
        TooLarge,
        // misuse, or a file that does not read back as it was written
        Broken,
    };

    // runSize: how many entries are held before a run is sorted and written out; folder: where the temporary file
    // lies; mergeWidth: at least 2
    explicit NameSortedSpill(qsizetype runSize = DefaultRunSize, const QString &folder = temporaryFolder(),
        int mergeWidth = DefaultMergeWidth);
    ~NameSortedSpill();
    Q_DISABLE_COPY_MOVE(NameSortedSpill)

    // The folder for temporary files as the environment names it ("TMPDIR", else the system's), also when it
    // does not exist (QDir::tempPath() is empty then).
    [[nodiscard]] static QString temporaryFolder();

    // runBytes: the bytes of entries held before a run is written out; fileBytes: the most the file may take.
    // Before the first add().
    void setBytesAtMost(qint64 runBytes, qint64 fileBytes);
    // The bytes an entry takes while it is held.
    [[nodiscard]] static qint64 heldBytes(const QString &name, const QByteArray &record);

    // Adds an entry; false when a run could not be written (errorString()). Nothing may be added after a failure
    // nor after finish().
    bool add(QString name, QByteArray record);
    // No more entries; the first one in order becomes current. False on a failure.
    bool finish();

    // After finish(): the current entry.
    [[nodiscard]] bool atEnd() const { return _atEnd; }
    [[nodiscard]] const QString &name() const { return _name; }
    [[nodiscard]] const QByteArray &record() const { return _record; }
    // Moves to the next entry; false at the end and on a read failure (failed() tells them apart).
    bool advance();

    // entries added
    [[nodiscard]] qsizetype count() const { return _count; }
    // whether any run went to the file
    [[nodiscard]] bool spilled() const { return _spilled; }
    // how many passes merged runs into longer ones before the last merge
    [[nodiscard]] int mergePasses() const { return _mergePasses; }
    [[nodiscard]] bool failed() const { return _failed; }
    [[nodiscard]] Failure failure() const { return _failure; }
    [[nodiscard]] QString errorString() const { return _errorString; }
    // bytes in the file
    [[nodiscard]] qint64 fileBytes() const { return _fileEnd; }

private:
    struct Entry
    {
        QString name;
        QByteArray record;
    };
    // where a sorted run lies in the file
    struct Run
    {
        qint64 offset = 0;
        qint64 size = 0;
        qint64 count = 0;
    };
    class Writer;
    class Reader;
    class Merger;

    bool writeHeld();
    bool openFile();
    // The file goes, and its bytes leave the count of the process's spills.
    void closeFile();
    bool mergePass();
    // Whether the file may grow by bytes more at its end; fails the spill when not.
    bool mayGrow(qint64 bytes);
    // Writes at the end of the file; fails the spill when the bytes did not go.
    bool writeAt(qint64 at, const QByteArray &bytes);
    void fail(Failure failure, const QString &message);

    const qsizetype _runSize;
    const QString _folder;
    const int _mergeWidth;
    qint64 _runBytes = DefaultRunBytes;
    qint64 _fileBytes = DefaultFileBytes;

    std::vector<Entry> _held;
    qint64 _heldBytes = 0;
    // the next held entry to walk when nothing was spilled
    size_t _heldAt = 0;
    std::unique_ptr<QTemporaryFile> _file;
    qint64 _fileEnd = 0;
    QList<Run> _runs;
    std::unique_ptr<Merger> _merger;

    QString _name;
    QByteArray _record;
    qsizetype _count = 0;
    int _mergePasses = 0;
    bool _finished = false;
    bool _atEnd = true;
    bool _spilled = false;
    bool _failed = false;
    Failure _failure = Failure::None;
    QString _errorString;
};

} // namespace Quarn
