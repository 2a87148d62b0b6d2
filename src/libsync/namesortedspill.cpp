#include "namesortedspill.h"

#include "utility.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace Quarn {

namespace {

// An entry in the file: the name's length in UTF-16 code units and the record's in bytes (native order: the
// file never leaves this process), then the name's code units and the record's bytes.
constexpr qsizetype entryHeaderSize = 2 * sizeof(quint32);
constexpr quint64 maxLength = std::numeric_limits<quint32>::max();
// the bytes gathered before they go to the file, and read at once from a run
constexpr qsizetype writeChunk = 64 * 1024;
constexpr qsizetype readBuffer = 32 * 1024;

// what the files of every spill of the process hold together
std::atomic<qint64> bytesInSpillFiles { 0 };

QString shownFolder(const QString &folder)
{
    return QDir::toNativeSeparators(folder);
}

QString noSpaceText(const QString &folder)
{
    return NameSortedSpill::tr("No space left in the folder for temporary files \"%1\"").arg(shownFolder(folder));
}

QString writeError(const QString &folder, const QString &why)
{
    return NameSortedSpill::tr("Could not write the temporary file in \"%1\": %2").arg(shownFolder(folder), why);
}

QString readError(const QString &why)
{
    return NameSortedSpill::tr("Could not read the temporary file: %1").arg(why);
}

} // namespace

// Appends a run at the end of the file, gathering the bytes of many entries in one write. A failed write fails the
// spill.
class NameSortedSpill::Writer
{
public:
    explicit Writer(NameSortedSpill &spill)
        : _spill(spill)
        , _run { spill._fileEnd, 0, 0 }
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
    bool finish() { return flushChunk(); }

    [[nodiscard]] const Run &run() const { return _run; }

private:
    bool flushChunk()
    {
        if (_chunk.isEmpty()) {
            return true;
        }
        if (!_spill.writeAt(_run.offset + _run.size, _chunk)) {
            return false;
        }
        _run.size += _chunk.size();
        _chunk.resize(0);
        return true;
    }

    NameSortedSpill &_spill;
    Run _run;
    QByteArray _chunk;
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

NameSortedSpill::~NameSortedSpill()
{
    closeFile();
}

QString NameSortedSpill::temporaryFolder()
{
    const QString resolved = QDir::tempPath();
#ifdef Q_OS_UNIX
    if (resolved.isEmpty()) {
        // the folder the environment names does not exist; it is named as given
        const QString named = qEnvironmentVariable("TMPDIR");
        return QDir::cleanPath(named.isEmpty() ? QStringLiteral("/tmp") : named);
    }
#endif
    return resolved;
}

void NameSortedSpill::setBytesAtMost(qint64 runBytes, qint64 fileBytes)
{
    Q_ASSERT(_count == 0);
    _runBytes = std::max<qint64>(runBytes, 1);
    _fileBytes = std::max<qint64>(fileBytes, 0);
}

qint64 NameSortedSpill::heldBytes(const QString &name, const QByteArray &record)
{
    // the entry in the hold, and the name's and the record's blocks with their headers
    constexpr qint64 bookkeeping = qint64(sizeof(Entry)) + 64;
    return bookkeeping + name.size() * qint64(sizeof(QChar)) + record.size();
}

bool NameSortedSpill::add(QString name, QByteArray record)
{
    if (_failed) {
        return false;
    }
    if (_finished) {
        fail(Failure::Broken, tr("An entry was added after the last one."));
        return false;
    }
    if (quint64(name.size()) > maxLength || quint64(record.size()) > maxLength) {
        fail(Failure::Broken, tr("An entry is too large to be put in order."));
        return false;
    }
    // a full hold goes to the file only once more entries come: a folder of runSize entries stays in memory
    const qint64 bytes = heldBytes(name, record);
    if ((qsizetype(_held.size()) >= _runSize || (!_held.empty() && _heldBytes + bytes > _runBytes)) && !writeHeld()) {
        return false;
    }
    _held.push_back({ std::move(name), std::move(record) });
    _heldBytes += bytes;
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
            fail(Failure::Broken, _merger->error());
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
    _heldBytes = 0;
    closeFile();
    return false;
}

bool NameSortedSpill::openFile()
{
    // A relative name would put the file wherever the program happens to run.
    const QFileInfo folder(_folder);
    if (!QDir::isAbsolutePath(_folder) || !folder.isDir()) {
        fail(Failure::TemporaryFolder,
            tr("The folder for temporary files \"%1\" does not exist").arg(shownFolder(_folder)));
        return false;
    }
    auto file = std::make_unique<QTemporaryFile>(QDir(_folder).filePath(QStringLiteral("namesorted-XXXXXX.tmp")));
    if (!file->open()) {
        const QString why = file->errorString();
#ifdef Q_OS_UNIX
        if (::access(QFile::encodeName(_folder).constData(), W_OK | X_OK) != 0) {
            fail(Failure::TemporaryFolder,
                tr("The folder for temporary files \"%1\" cannot be written to").arg(shownFolder(_folder)));
            return false;
        }
#endif
        if (Utility::freeDiskSpace(_folder) == 0) {
            fail(Failure::TemporaryFolder, noSpaceText(_folder));
            return false;
        }
        fail(Failure::TemporaryFolder,
            tr("Could not create a temporary file in \"%1\": %2").arg(shownFolder(_folder), why));
        return false;
    }
    // The data stays reachable through the open file, and nothing is left behind should the program die. Where
    // an open file cannot be removed, the temporary file removes itself when it goes.
    if (QFile::remove(file->fileName())) {
        file->setAutoRemove(false);
    }
    _file = std::move(file);
    _fileEnd = 0;
    return true;
}

void NameSortedSpill::closeFile()
{
    if (_file) {
        bytesInSpillFiles -= _fileEnd;
        _file.reset();
    }
}

bool NameSortedSpill::mayGrow(qint64 bytes)
{
    if (_fileEnd + bytes > _fileBytes) {
        fail(Failure::TooLarge,
            tr("The entries of the folder would take more than %1 in the folder for temporary files \"%2\"")
                .arg(Utility::octetsToString(_fileBytes), shownFolder(_folder)));
        return false;
    }
#ifdef Q_OS_UNIX
    // Judged on the file system the file is on. The spills of the process together never hold more than is left
    // free beside them: a spill never fills the disk, and leaves room to the programs that need it.
    struct statvfs stat = {};
    if (::fstatvfs(_file->handle(), &stat) == 0) {
        const qint64 free = qint64(stat.f_bavail) * qint64(stat.f_frsize);
        if (bytesInSpillFiles.load() + 2 * bytes > free) {
            fail(Failure::TemporaryFolder,
                free <= 0 ? noSpaceText(_folder)
                          : tr("The entries of the folder would take more than half of the %1 free in the folder for "
                               "temporary files \"%2\"")
                                .arg(Utility::octetsToString(free), shownFolder(_folder)));
            return false;
        }
    }
#endif
    return true;
}

bool NameSortedSpill::writeAt(qint64 at, const QByteArray &bytes)
{
    Q_ASSERT(at == _fileEnd);
    if (!mayGrow(bytes.size())) {
        return false;
    }
#ifdef Q_OS_UNIX
    // Written past the file's buffer, which the reads of earlier runs use: the system's own error is kept.
    const int fd = _file->handle();
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t done = ::pwrite(fd, bytes.constData() + written, size_t(bytes.size() - written), at + written);
        if (done > 0) {
            written += done;
            continue;
        }
        const int error = done == 0 ? ENOSPC : errno;
        if (error == EINTR) {
            continue;
        }
        fail(Failure::TemporaryFolder,
            error == ENOSPC || error == EDQUOT ? noSpaceText(_folder) : writeError(_folder, qt_error_string(error)));
        return false;
    }
#else
    if (!_file->seek(at) || _file->write(bytes) != bytes.size()) {
        fail(Failure::TemporaryFolder,
            _file->error() == QFileDevice::ResourceError ? noSpaceText(_folder)
                                                         : writeError(_folder, _file->errorString()));
        return false;
    }
#endif
    _fileEnd += bytes.size();
    bytesInSpillFiles += bytes.size();
    return true;
}

bool NameSortedSpill::writeHeld()
{
    if (!_file && !openFile()) {
        return false;
    }
    std::stable_sort(_held.begin(), _held.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    Writer writer(*this);
    for (const auto &entry : _held) {
        if (!writer.add(entry.name, entry.record)) {
            return false;
        }
    }
    if (!writer.finish()) {
        return false;
    }
    _runs.append(writer.run());
    _spilled = true;
    // a fresh hold: clear() would keep the capacity of a whole run
    _held = std::vector<Entry>();
    _heldBytes = 0;
    return true;
}

bool NameSortedSpill::mergePass()
{
    // neighbouring runs merge, so the longer runs stay in the order their entries were added
    QList<Run> merged;
    for (qsizetype from = 0; from < _runs.size(); from += _mergeWidth) {
        Merger merger(*_file, _runs.mid(from, _mergeWidth));
        Writer writer(*this);
        QString name;
        QByteArray record;
        while (merger.next(name, record)) {
            if (!writer.add(name, record)) {
                return false;
            }
        }
        if (!merger.error().isEmpty()) {
            fail(Failure::Broken, merger.error());
            return false;
        }
        if (!writer.finish()) {
            return false;
        }
        merged.append(writer.run());
    }
    _runs = std::move(merged);
    ++_mergePasses;
    return true;
}

void NameSortedSpill::fail(Failure failure, const QString &message)
{
    if (_failed) {
        return;
    }
    _failed = true;
    _failure = failure;
    _errorString = message;
    _atEnd = true;
    _merger.reset();
    // what the file held goes now: a failed spill is not read any more
    _held = std::vector<Entry>();
    _heldBytes = 0;
    closeFile();
}

} // namespace Quarn
