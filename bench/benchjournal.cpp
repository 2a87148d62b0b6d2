// Journal throughput: writing records in one transaction, opening the journal again, reading the records back by
// path, listing folders and a full enumeration. The open is measured beside the consistency check alone, and the
// look-ups beside the same look-ups, on a bare SQLite connection to the same file, which is the floor the journal
// can reach.
// Usage: benchjournal [record count] [passes] (defaults 100000 and 5). Every read phase runs that many passes
// over all records and reports the fastest, so that a busy machine disturbs the figures less.

#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Quarn;

namespace {

QByteArray pathOf(int i)
{
    // About a hundred files per folder, two levels deep.
    return "folder" + QByteArray::number(i / 10000) + "/sub" + QByteArray::number((i / 100) % 100) + "/file"
        + QByteArray::number(i) + ".txt";
}

void report(const char *name, double value, const char *unit)
{
    std::printf("%s: %.0f %s\n", name, value, unit);
}

double perSecond(int count, qint64 nsecs)
{
    return nsecs > 0 ? count * 1e9 / double(nsecs) : 0.0;
}

// The fastest of a number of passes, in nanoseconds; -1 when a pass failed.
qint64 fastestPass(int passes, const std::function<bool()> &pass)
{
    qint64 best = -1;
    for (int i = 0; i < passes; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!pass())
            return -1;
        const qint64 ns = timer.nsecsElapsed();
        best = best < 0 ? ns : std::min(best, ns);
    }
    return best;
}

// A bare connection to the journal's file, set up as the journal sets up its own: exclusive locking, the
// write-ahead log, SQLite's default page cache and no memory map on both sides; SQLite's memory statistics
// are off for the whole process (the journal's connection turns them off before SQLite starts), so for
// both. The checksum type names are read once, as the journal keeps them. Opened after the journal has
// closed, since the journal holds its file exclusively.
class BareConnection
{
public:
    explicit BareConnection(const QString &dbPath)
    {
        // No mutex, as on the journal's connection, which the journal's own lock guards. The first write takes
        // the exclusive lock and opens the write-ahead log for good, as the journal's set-up does; without it
        // SQLite would look for the log file at every read.
        const char *setUp = "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA user_version=1;";
        if (sqlite3_open_v2(
                QFile::encodeName(dbPath).constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
                != SQLITE_OK
            || sqlite3_exec(_db, setUp, nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_create_function(
                   _db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &parentHash, nullptr, nullptr)
                != SQLITE_OK) {
            return;
        }
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(_db, "SELECT id, name FROM checksumtype", -1, &stmt, nullptr) != SQLITE_OK)
            return;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            _typeNames.insert(sqlite3_column_int64(stmt, 0),
                QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, 1)), sqlite3_column_bytes(stmt, 1)));
        }
        _ok = sqlite3_finalize(stmt) == SQLITE_OK;
    }
    ~BareConnection()
    {
        sqlite3_finalize(_stmt);
        sqlite3_close(_db);
    }

    // One prepared statement with the journal's column list and this tail.
    bool prepare(const char *where)
    {
        const QByteArray sql
            = QByteArray("SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize, ignoredChildrenRemote, "
                         "contentChecksumTypeId, contentChecksum, e2eMangledName, isE2eEncrypted, lock, "
                         "lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, "
                         "lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, "
                         "quotaBytesUsed, quotaBytesAvailable FROM metadata ")
            + where;
        return _ok && sqlite3_prepare_v2(_db, sql.constData(), -1, &_stmt, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt *statement() const { return _stmt; }

    // Every column of the current row into a record, the checksum header built from the type's name.
    void readRow(SyncJournalFileRecord &rec) const
    {
        sqlite3_stmt *stmt = _stmt;
        const auto bytes = [stmt](int column) {
            return QByteArray(
                static_cast<const char *>(sqlite3_column_blob(stmt, column)), sqlite3_column_bytes(stmt, column));
        };
        const auto text = [stmt](int column) {
            const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
            return utf8 ? QString::fromUtf8(utf8, sqlite3_column_bytes(stmt, column)) : QString();
        };
        const auto int64 = [stmt](int column) { return qint64(sqlite3_column_int64(stmt, column)); };
        const auto flag = [stmt](int column) { return sqlite3_column_int(stmt, column) > 0; };
        rec._path = bytes(0);
        rec._inode = quint64(int64(1));
        rec._modtime = int64(2);
        rec._type = static_cast<ROdidEnums::ItemType>(sqlite3_column_int(stmt, 3));
        rec._etag = bytes(4);
        rec._fileId = bytes(5);
        rec._remotePerm = RemotePermissions::fromDbValue(bytes(6));
        rec._fileSize = int64(7);
        rec._ignoredChildrenRemote = flag(8);
        const auto typeName = _typeNames.constFind(int64(9));
        if (sqlite3_column_type(stmt, 9) == SQLITE_INTEGER && typeName != _typeNames.cend()
            && sqlite3_column_type(stmt, 10) != SQLITE_NULL) {
            rec._checksumHeader = *typeName + ':' + bytes(10);
        }
        rec._e2eMangledName = bytes(11);
        rec._e2eEncryptionStatus
            = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(sqlite3_column_int(stmt, 12));
        rec._lockstate._locked = flag(13);
        rec._lockstate._lockOwnerDisplayName = text(14);
        rec._lockstate._lockOwnerId = text(15);
        rec._lockstate._lockOwnerType = int64(16);
        rec._lockstate._lockOwnerEditor = text(17);
        rec._lockstate._lockTime = int64(18);
        rec._lockstate._lockTimeout = int64(19);
        rec._lockstate._lockToken = text(20);
        rec._isShared = flag(21);
        rec._lastShareStateFetchedTimestamp = int64(22);
        rec._sharedByMe = flag(23);
        rec._isLivePhoto = flag(24);
        rec._livePhotoFile = text(25);
        rec._folderQuota.bytesUsed = int64(26);
        rec._folderQuota.bytesAvailable = int64(27);
    }

private:
    // The journal's own function: the hash of the path up to its last "/".
    static void parentHash(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const auto *text = static_cast<const char *>(sqlite3_value_blob(argv[0]));
        const QByteArray path = QByteArray::fromRawData(text, sqlite3_value_bytes(argv[0]));
        const qsizetype slash = path.lastIndexOf('/');
        sqlite3_result_int64(ctx, SyncJournalDb::getPHash(path.left(slash < 0 ? 0 : slash)));
    }

    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QHash<qint64, QByteArray> _typeNames;
    bool _ok = false;
};

// The look-up of getFileRecord on a bare connection: the floor the journal can reach.
qint64 bareSqliteLookups(const QString &dbPath, int count, int passes)
{
    BareConnection bare(dbPath);
    if (!bare.prepare("WHERE phash=?1"))
        return -1;
    sqlite3_stmt *stmt = bare.statement();
    return fastestPass(passes, [&] {
        for (int i = 0; i < count; ++i) {
            const QByteArray path = pathOf(i);
            sqlite3_bind_int64(stmt, 1, SyncJournalDb::getPHash(path));
            if (sqlite3_step(stmt) != SQLITE_ROW)
                return false;
            SyncJournalFileRecord rec;
            bare.readRow(rec);
            sqlite3_reset(stmt);
            if (rec._path != path || rec._checksumHeader.isEmpty())
                return false;
        }
        return true;
    });
}

QByteArray folderOf(int folder);

// The rows of every folder through the journal's index of parents on a bare connection, each value in an array of
// its own as a plain reader builds them, held until the folder is done, in the journal's order: the peer of
// readFilesInPath (which also puts them in name order). A function of its own for an instruction count, as
// readFoldersInNameOrder ('*bareFolderReads(*', which leaves out bareFolderReadsFastest).
Q_NEVER_INLINE bool bareFolderReads(BareConnection &bare, int count)
{
    sqlite3_stmt *stmt = bare.statement();
    int taken = 0;
    std::vector<SyncJournalFileRecord> held;
    for (int folder = 0; folder * 100 < count; ++folder) {
        held.clear();
        sqlite3_bind_int64(stmt, 1, SyncJournalDb::getPHash(folderOf(folder)));
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            held.emplace_back();
            bare.readRow(held.back());
        }
        if (sqlite3_reset(stmt) != SQLITE_OK)
            return false;
        taken += int(held.size());
    }
    return taken == count;
}

qint64 bareFolderReadsFastest(const QString &dbPath, int count, int passes)
{
    BareConnection bare(dbPath);
    if (!bare.prepare("WHERE parent_hash(path) = ?1"))
        return -1;
    return fastestPass(passes, [&] { return bareFolderReads(bare, count); });
}

// The folders of pathOf's records, in the order in which they are read.
QByteArray folderOf(int folder)
{
    return "folder" + QByteArray::number(folder / 100) + "/sub" + QByteArray::number(folder % 100);
}

// Every folder read whole by readFilesInPath and its records taken; false unless each came whole and in name
// order. A function of its own, never inlined, so that an instruction count can be limited to it
// (valgrind --tool=callgrind --toggle-collect='*readFoldersInNameOrder*').
Q_NEVER_INLINE bool readFoldersInNameOrder(SyncJournalDb &db, int count)
{
    int taken = 0;
    SyncJournalFileRecord rec;
    for (int folder = 0; folder * 100 < count; ++folder) {
        auto records = db.readFilesInPath(folderOf(folder));
        if (!records.readWhole()) {
            std::fprintf(stderr, "readFilesInPath failed at %d\n", folder);
            return false;
        }
        QByteArray last;
        while (records.next(&rec)) {
            if (!last.isNull() && last >= rec._path) {
                std::fprintf(stderr, "readFilesInPath gave %s after %s\n", rec._path.constData(), last.constData());
                return false;
            }
            last = rec._path;
            ++taken;
        }
        if (records.failed())
            return false;
    }
    if (taken != count) {
        std::fprintf(stderr, "readFilesInPath returned %d of %d records\n", taken, count);
        return false;
    }
    return true;
}

// The journal opened again and again, as a program's start opens it: the fastest of the opens, each after a close
// (a close is not part of the time); -1 when an open failed.
qint64 fastestOpen(SyncJournalDb &db, int passes)
{
    qint64 best = -1;
    for (int i = 0; i < passes; ++i) {
        db.close();
        QElapsedTimer timer;
        timer.start();
        if (!db.open())
            return -1;
        const qint64 ns = timer.nsecsElapsed();
        best = best < 0 ? ns : std::min(best, ns);
    }
    return best;
}

// The consistency check alone on a bare connection to the journal's file, opened as the journal opens it, with
// SQLite's defaults: the floor of the journal's open. The fastest of the passes; -1 when a check failed.
qint64 bareCheckFastest(const QString &dbPath, int passes)
{
    qint64 best = -1;
    for (int i = 0; i < passes; ++i) {
        sqlite3 *db = nullptr;
        QElapsedTimer timer;
        timer.start();
        bool ok = sqlite3_open_v2(
                      QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
            == SQLITE_OK;
        sqlite3_stmt *stmt = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW
            && qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "ok") == 0;
        const qint64 ns = timer.nsecsElapsed();
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        if (!ok)
            return -1;
        best = best < 0 ? ns : std::min(best, ns);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("brelmont.*.info=false\nbrelmont.*.debug=false"));

    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int passes = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    if (count <= 0 || passes <= 0) {
        std::fprintf(stderr, "usage: %s [record count] [passes]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString dbPath = dir.filePath(QStringLiteral(".sync_bench.db"));
    SyncJournalDb db(dbPath);
    if (!db.open())
        return 1;

    SyncJournalFileRecord rec;
    rec._type = ROdidEnums::ItemTypeFile;
    rec._modtime = 1700000000;
    rec._etag = "\"5f1c0a7e2d\"";
    rec._fileSize = 4096;
    rec._checksumHeader = "SHA1:2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
    rec._remotePerm = RemotePermissions::fromDbValue("WDNVR");

    QElapsedTimer timer;
    timer.start();
    db.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (int i = 0; i < count; ++i) {
        rec._path = pathOf(i);
        rec._inode = quint64(i) + 1;
        rec._fileId = QByteArray::number(i) + "bench";
        if (!db.setFileRecord(rec)) {
            std::fprintf(stderr, "setFileRecord failed at %d\n", i);
            return 1;
        }
    }
    db.commit(QStringLiteral("bench"), false);
    report("setFileRecord", perSecond(count, timer.nsecsElapsed()), "records/s");

    // What the start of every run does: the journal of earlier runs opened and checked.
    const qint64 openNs = fastestOpen(db, passes);
    if (openNs < 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    std::printf("open of the journal of %d records: %.2f ms\n", count, openNs / 1e6);

    // What discovery does for every name: one look-up by path, outside a transaction.
    const qint64 lookupNs = fastestPass(passes, [&] {
        SyncJournalFileRecord got;
        for (int i = 0; i < count; ++i) {
            if (!db.getFileRecord(pathOf(i), &got) || !got.isValid() || got._checksumHeader != rec._checksumHeader) {
                std::fprintf(stderr, "getFileRecord failed at %d\n", i);
                return false;
            }
        }
        return true;
    });
    if (lookupNs < 0)
        return 1;
    report("getFileRecord", perSecond(count, lookupNs), "records/s");

    // What discovery does for every folder: one query for all of its records.
    const qint64 listNs = fastestPass(passes, [&] {
        int listed = 0;
        for (int folder = 0; folder * 100 < count; ++folder) {
            const QByteArray folderPath
                = "folder" + QByteArray::number(folder / 100) + "/sub" + QByteArray::number(folder % 100);
            if (!db.listFilesInPath(folderPath, [&listed](const SyncJournalFileRecord &) { ++listed; })) {
                std::fprintf(stderr, "listFilesInPath failed at %d\n", folder);
                return false;
            }
        }
        if (listed != count) {
            std::fprintf(stderr, "listFilesInPath returned %d of %d records\n", listed, count);
            return false;
        }
        return true;
    });
    if (listNs < 0)
        return 1;
    report("listFilesInPath (one query per folder of 100)", perSecond(count, listNs), "records/s");

    // What discovery's journal reader does for every folder: all of its records read at once, then taken in
    // name order. The records were written in the numbers' order, which is not the names' ("file10" before
    // "file2"), so the read puts them in order as it does for a folder synchronised in parallel.
    const qint64 folderReadNs = fastestPass(passes, [&] { return readFoldersInNameOrder(db, count); });
    if (folderReadNs < 0)
        return 1;
    report("readFilesInPath (one read per folder of 100, taken in name order)", perSecond(count, folderReadNs),
        "records/s");

    const qint64 enumerationNs = fastestPass(passes, [&] {
        int seen = 0;
        if (!db.getFilesBelowPath(QByteArray(), [&seen](const SyncJournalFileRecord &) { ++seen; }) || seen != count) {
            std::fprintf(stderr, "enumeration returned %d of %d records\n", seen, count);
            return false;
        }
        return true;
    });
    if (enumerationNs < 0)
        return 1;
    report("full enumeration", enumerationNs / 1e6, "ms");
    report("full enumeration rate", perSecond(count, enumerationNs), "records/s");

    db.close();
    const qint64 bareNs = bareSqliteLookups(dbPath, count, passes);
    if (bareNs < 0) {
        std::fprintf(stderr, "the bare SQLite look-ups failed\n");
        return 1;
    }
    report("bare SQLite look-up by path hash (peer of getFileRecord)", perSecond(count, bareNs), "records/s");
    const qint64 bareCheckNs = bareCheckFastest(dbPath, passes);
    if (bareCheckNs < 0) {
        std::fprintf(stderr, "the bare consistency check failed\n");
        return 1;
    }
    std::printf("bare SQLite consistency check of the same file (peer of the open): %.2f ms\n", bareCheckNs / 1e6);
    const qint64 bareFolderNs = bareFolderReadsFastest(dbPath, count, passes);
    if (bareFolderNs < 0) {
        std::fprintf(stderr, "the bare SQLite folder reads failed\n");
        return 1;
    }
    report("bare SQLite read of each folder's rows (peer of readFilesInPath)", perSecond(count, bareFolderNs),
        "records/s");
    return 0;
}
