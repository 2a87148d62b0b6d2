#include "namesortedspill.h"

#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Quarn {

namespace {

// An entry in the file: the name's length in UTF-16 code units and the record's in bytes (native order: the
// file never leaves this process), then the name's code units and the record's bytes.
constexpr qsizetype entryHeaderSize = 2 * sizeof(quint32);
constexpr quint64 maxLength = std::numeric_limits<quint32>::max();
// the bytes gathered before they go to the file, and read at once from a run
constexpr qsizetype writeChunk = 64 * 1024;
constexpr qsizetype readBuffer = 32 * 1024;

QString writeError(const QString &why)
{
    return NameSortedSpill::tr("Could not write the temporary file: %1").arg(why);
}

QString readError(const QString &why)
{
    return NameSortedSpill::tr("Could not read the temporary file: %1").arg(why);
}

} // namespace

// Appends runs at the end of the file, gathering the bytes of many entries in one write.
class NameSortedSpill::Writer
{
public:
    Writer(QFile &file, qint64 at)
        : _file(file)
        , _run { at, 0, 0 }
    {
        _chunk.reserve(writeChunk);
    }

    bool add(const QString &name, const QByteArray &record)
    {
        const quint32 lengths[2] = { quint32(name.size()), quint32(record.size()) };
        _chunk.append(reinterpret_cast<const char *>(lengths), entryHeaderSize);
        _chunk.append(reinterpret_cast<const char *>(name.constData()), name.size() * qsizetype(sizeof(QChar)));
        _chunk.append(record);
        ++_run.count;
        return _chunk.size() < writeChunk || flushChunk();
    }

    // the run written, once its last bytes are in the file
    bool finish()
    {
        if (!flushChunk()) {
            return false;
        }
        if (!_file.flush()) {
            _error = _file.errorString();
            return false;
        }
        return true;
    }

    [[nodiscard]] const Run &run() const { return _run; }
    [[nodiscard]] const QString &error() const { return _error; }

private:
    bool flushChunk()
    {
        if (_chunk.isEmpty()) {
            return true;
        }
        // readers of other runs move the file's position between writes
        const qint64 at = _run.offset + _run.size;
        if (!_file.seek(at) || _file.write(_chunk) != _chunk.size()) {
            _error = _file.errorString();
            return false;
        }
        _run.size += _chunk.size();
        _chunk.resize(0);
        return true;
    }

    QFile &_file;
    Run _run;
    QByteArray _chunk;
    QString _error;
};

// Reads one run's entries in turn through a buffer of its own; the file is shared with the other runs' readers.
class NameSortedSpill::Reader
{
public:
    Reader(QFile &file, const Run &run)
        : _file(file)
        , _at(run.offset)
        , _end(run.offset + run.size)
        , _left(run.count)
        , _capacity(qsizetype(std::min<qint64>(readBuffer, run.size)))
        , _buffer(new char[size_t(std::max<qsizetype>(_capacity, 1))])
    {
    }

    // Reads the next entry into name and record; false at the run's end and on a failure (error() set).
    bool next()
    {
        if (_left == 0) {
            if (unread() != 0) {
                _error = readError(tr("a run holds more than its entries"));
            }
            return false;
        }
        quint32 lengths[2];
        if (!take(reinterpret_cast<char *>(lengths), entryHeaderSize)) {
            return false;
        }
        // a broken length must not allocate more than the run holds
        const qint64 nameBytes = qint64(lengths[0]) * qint64(sizeof(QChar));
        if (nameBytes + qint64(lengths[1]) > unread()) {
            _error = readError(tr("an entry is longer than its run"));
            return false;
        }
        name = QString(qsizetype(lengths[0]), Qt::Uninitialized);
        record = QByteArray(qsizetype(lengths[1]), Qt::Uninitialized);
        if (!take(reinterpret_cast<char *>(name.data()), nameBytes) || !take(record.data(), lengths[1])) {
            return false;
        }
        --_left;
        return true;
    }

    [[nodiscard]] const QString &error() const { return _error; }

    QString name;
    QByteArray record;

private:
    [[nodiscard]] qint64 unread() const { return (_end - _at) + (_filled - _taken); }

    bool take(char *to, qint64 size)
    {
        while (size > 0) {
            if (_taken == _filled && !refill()) {
                return false;
            }
            const qsizetype piece = qsizetype(std::min<qint64>(size, _filled - _taken));
            std::memcpy(to, _buffer.get() + _taken, size_t(piece));
            to += piece;
            size -= piece;
            _taken += piece;
        }
        return true;
    }

    bool refill()
    {
        const qsizetype want = qsizetype(std::min<qint64>(_capacity, _end - _at));
        if (want <= 0) {
            _error = readError(tr("an entry goes past the end of its run"));
            return false;
        }
        if (!_file.seek(_at)) {
            _error = readError(_file.errorString());
            return false;
        }
        const qint64 got = _file.read(_buffer.get(), want);
        if (got != want) {
            _error = readError(got < 0 ? _file.errorString() : tr("the file ends early"));
            return false;
        }
        _at += want;
        _filled = want;
        _taken = 0;
        return true;
    }

    QFile &_file;
    // where the next read starts in the file, and where the run ends
    qint64 _at;
    const qint64 _end;
    qint64 _left;
    const qsizetype _capacity;
    std::unique_ptr<char[]> _buffer;
    qsizetype _filled = 0;
    qsizetype _taken = 0;
    QString _error;
};

// Merges runs given in the order their entries were added: the least name first, of equal names the one of the
// earliest run, which each run's stable order carries on to the entries added first.
class NameSortedSpill::Merger
{
public:
    Merger(QFile &file, const QList<Run> &runs)
    {
        _readers.reserve(size_t(runs.size()));
        for (const auto &run : runs) {
            _readers.push_back(std::make_unique<Reader>(file, run));
        }
        for (int i = 0; i < int(_readers.size()); ++i) {
            if (!readNext(i)) {
                return;
            }
        }
    }

    // Moves the least entry into name and record; false at the end and on a failure (error() set).
    bool next(QString &name, QByteArray &record)
    {
        if (!_error.isEmpty() || _heap.empty()) {
            return false;
        }
        std::pop_heap(_heap.begin(), _heap.end(), [this](int a, int b) { return later(a, b); });
        const int least = _heap.back();
        _heap.pop_back();
        name = std::move(_readers[size_t(least)]->name);
        record = std::move(_readers[size_t(least)]->record);
        return readNext(least);
    }

    [[nodiscard]] const QString &error() const { return _error; }

private:
    // Takes run i's next entry into the heap; false on a failure only.
    bool readNext(int i)
    {
        auto &reader = *_readers[size_t(i)];
        if (reader.next()) {
            _heap.push_back(i);
            std::push_heap(_heap.begin(), _heap.end(), [this](int a, int b) { return later(a, b); });
            return true;
        }
        if (!reader.error().isEmpty()) {
            _error = reader.error();
            return false;
        }
        // the run is done: its buffer goes now
        _readers[size_t(i)].reset();
        return true;
    }

    // whether run a's waiting entry comes after run b's: the heap's order, which puts the least on top
    [[nodiscard]] bool later(int a, int b) const
    {
        const int order = _readers[size_t(a)]->name.compare(_readers[size_t(b)]->name);
        return order > 0 || (order == 0 && a > b);
    }

    std::vector<std::unique_ptr<Reader>> _readers;
    // the indices of the runs with an entry waiting
    std::vector<int> _heap;
    QString _error;
};

NameSortedSpill::NameSortedSpill(qsizetype runSize, const QString &folder, int mergeWidth)
    : _runSize(std::max<qsizetype>(runSize, 1))
    , _folder(folder)
    , _mergeWidth(std::max(mergeWidth, 2))
{
}

NameSortedSpill::~NameSortedSpill() = default;

bool NameSortedSpill::add(QString name, QByteArray record)
{
    if (_failed) {
        return false;
    }
    if (_finished) {
        fail(tr("An entry was added after the last one."));
        return false;
    }
    if (quint64(name.size()) > maxLength || quint64(record.size()) > maxLength) {
        fail(tr("An entry is too large to be put in order."));
        return false;
    }
    // a full hold goes to the file only once more entries come: a folder of runSize entries stays in memory
    if (qsizetype(_held.size()) >= _runSize && !writeHeld()) {
        return false;
    }
    _held.push_back({ std::move(name), std::move(record) });
    ++_count;
    return true;
}

bool NameSortedSpill::finish()
{
    if (_failed) {
        return false;
    }
    if (_finished) {
        return true;
    }
    _finished = true;
    if (!_spilled) {
        std::stable_sort(_held.begin(), _held.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
        advance();
        return true;
    }
    // the last run goes to the file as well: the merge then treats every run alike, and the hold's memory is free
    if (!_held.empty() && !writeHeld()) {
        return false;
    }
    while (_runs.size() > _mergeWidth) {
        if (!mergePass()) {
            return false;
        }
    }
    _merger = std::make_unique<Merger>(*_file, _runs);
    // the first entry: a run that cannot be read fails here already
    advance();
    return !_failed;
}

bool NameSortedSpill::advance()
{
    if (_failed || !_finished) {
        return false;
    }
    if (_merger) {
        if (_merger->next(_name, _record)) {
            _atEnd = false;
            return true;
        }
        if (!_merger->error().isEmpty()) {
            fail(_merger->error());
        }
    } else if (_heldAt < _held.size()) {
        auto &entry = _held[_heldAt++];
        _name = std::move(entry.name);
        _record = std::move(entry.record);
        _atEnd = false;
        return true;
    }
    // the walk is over: buffers, hold and file go
    _atEnd = true;
    _name = QString();
    _record = QByteArray();
    _merger.reset();
    _held = std::vector<Entry>();
    _file.reset();
    return false;
}

bool NameSortedSpill::openFile()
{
    // QDir::tempPath() is empty when the folder the environment names does not exist; a relative name would put
    // the file wherever the program happens to run.
    if (!QDir::isAbsolutePath(_folder)) {
        fail(tr("Could not create a temporary file: the folder for temporary files \"%1\" does not exist")
                 .arg(QDir::toNativeSeparators(_folder)));
        return false;
    }
    auto file = std::make_unique<QTemporaryFile>(QDir(_folder).filePath(QStringLiteral("namesorted-XXXXXX.tmp")));
    if (!file->open()) {
        fail(tr("Could not create a temporary file in %1: %2")
                 .arg(QDir::toNativeSeparators(_folder), file->errorString()));
        return false;
    }
    // The data stays reachable through the open file, and nothing is left behind should the program die. Where
    // an open file cannot be removed, the temporary file removes itself when it goes.
    if (QFile::remove(file->fileName())) {
        file->setAutoRemove(false);
    }
    _file = std::move(file);
    return true;
}

bool NameSortedSpill::writeHeld()
{
    if (!_file && !openFile()) {
        return false;
    }
    std::stable_sort(_held.begin(), _held.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    Writer writer(*_file, _fileEnd);
    for (const auto &entry : _held) {
        if (!writer.add(entry.name, entry.record)) {
            fail(writeError(writer.error()));
            return false;
        }
    }
    if (!writer.finish()) {
        fail(writeError(writer.error()));
        return false;
    }
    _runs.append(writer.run());
    _fileEnd += writer.run().size;
    _spilled = true;
    // a fresh hold: clear() would keep the capacity of a whole run
    _held = std::vector<Entry>();
    return true;
}

bool NameSortedSpill::mergePass()
{
    // neighbouring runs merge, so the longer runs stay in the order their entries were added
    QList<Run> merged;
    for (qsizetype from = 0; from < _runs.size(); from += _mergeWidth) {
        Merger merger(*_file, _runs.mid(from, _mergeWidth));
        Writer writer(*_file, _fileEnd);
        QString name;
        QByteArray record;
        while (merger.next(name, record)) {
            if (!writer.add(name, record)) {
                fail(writeError(writer.error()));
                return false;
            }
        }
        if (!merger.error().isEmpty()) {
            fail(merger.error());
            return false;
        }
        if (!writer.finish()) {
            fail(writeError(writer.error()));
            return false;
        }
        merged.append(writer.run());
        _fileEnd += writer.run().size;
    }
    _runs = std::move(merged);
    ++_mergePasses;
    return true;
}

void NameSortedSpill::fail(const QString &message)
{
    _failed = true;
    _errorString = message;
    _atEnd = true;
    _merger.reset();
}

} // namespace Quarn
