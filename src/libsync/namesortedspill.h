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
class VORLANSYNC_EXPORT NameSortedSpill
{
    Q_DECLARE_TR_FUNCTIONS(NameSortedSpill)

public:
    static constexpr qsizetype DefaultRunSize = 16384;
    // runs merged at once, a read buffer each
    static constexpr int DefaultMergeWidth = 64;

    // runSize: how many entries are held before a run is sorted and written out; folder: where the temporary file
    // lies; mergeWidth: at least 2
    explicit NameSortedSpill(qsizetype runSize = DefaultRunSize, const QString &folder = QDir::tempPath(),
        int mergeWidth = DefaultMergeWidth);
    ~NameSortedSpill();
    Q_DISABLE_COPY_MOVE(NameSortedSpill)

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
    [[nodiscard]] QString errorString() const { return _errorString; }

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
    bool mergePass();
    void fail(const QString &message);

    const qsizetype _runSize;
    const QString _folder;
    const int _mergeWidth;

    std::vector<Entry> _held;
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
    QString _errorString;
};

} // namespace Quarn
