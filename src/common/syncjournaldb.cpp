/*
 * Stores and looks up the synchronisation state of one local folder in an SQLite database: file
 * records, resumable transfers, failed items, conflicts, pin states and small settings. An
 * operation usually takes the Locker, calls checkConnect(), which opens, configures and migrates
 * the database on first use, and then runs a prepared statement kept by the query manager. Locked
 * methods call each other, so the mutex has to be recursive. A failed schema or set-up statement
 * goes through sqlFail(), which closes the connection, and the next operation connects again. Each
 * released lock publishes a state number, by which records read earlier are recognised as still
 * current.
 */
#include "syncjournaldb.h"

#include "asserts.h"
#include "checksums.h"
#include "conflictnames.h"
#include "filesystembase.h"
#include "utility.h"
#include "vorlanversion.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGlobalStatic>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace Quarn {

Q_LOGGING_CATEGORY(lcDb, "brelmont.sync.database", QtInfoMsg)

namespace {

// Takes the place of a folder's real ETag, so that the stored value differs from the server's and
// the folder is listed again. The same text stands spelled out in the SQL of
// forceRemoteDiscoveryNextSyncLocked, markVirtualFileForDownloadRecursively and
// schedulePathForRemoteDiscovery, so a change has to be made in all of these places together.
constexpr auto invalidEtag = "_invalid_";

// How long one look at the file system vouches for the database file of an open connection. A system
// call for every operation took nearly half the time of a look-up by path; a journal deleted under the
// connection is still noticed, at most this much later, and at once by the first operation after a
// connect, an open, a begin or a commit.
constexpr std::chrono::milliseconds databaseFileCheckInterval { 10 };

// The record query: the same columns for every read of whole records, followed by a tail. The checksum
// header is built while the row is read, from the type id and the checksum (see
// SyncJournalDb::readRecordRow): joining the type's name in SQL cost a third cursor and two allocations
// per row.
const QByteArray getFileRecordQuery = QByteArrayLiteral(
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize, ignoredChildrenRemote, "
    "contentChecksumTypeId, contentChecksum, e2eMangledName, isE2eEncrypted, lock, lockOwnerDisplayName, "
    "lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
    "lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable, "
    "localSeenAt "
    "FROM metadata");

// The columns of getFileRecordQuery.
enum RecordColumn {
    // The enumerators are used directly as SQLite column numbers, counted from 0, so their order
    // has to be the order of the SELECT list: RecordPath is 0, RecordEtag is 4, RecordLocalSeenAt
    // is 28. A column put into the middle of one list but not the other shifts every later value
    // by one, without any error from SQLite. The end of both lists is the easiest place for a new
    // one.
    RecordPath,
    RecordInode,
    RecordModtime,
    RecordType,
    // The table's column for the ETag is called md5; the statements that invalidate folders write
    // to it under that name.
    RecordEtag,
    RecordFileId,
    RecordRemotePerm,
    RecordFileSize,
    RecordIgnoredChildrenRemote,
    RecordChecksumTypeId,
    RecordChecksum,
    RecordE2eMangledName,
    // The column isE2eEncrypted holds a status number rather than a yes or no, so it is read as an
    // integer and cast, not through flag().
    RecordE2eEncryptionStatus,
    RecordLocked,
    RecordLockOwnerDisplayName,
    RecordLockOwnerId,
    RecordLockOwnerType,
    RecordLockOwnerEditor,
    RecordLockTime,
    RecordLockTimeout,
    RecordLockToken,
    RecordIsShared,
    RecordLastShareStateFetched,
    RecordSharedByMe,
    RecordIsLivePhoto,
    RecordLivePhotoFile,
    RecordQuotaBytesUsed,
    RecordQuotaBytesAvailable,
    RecordLocalSeenAt,
};

// Whether target can take size bytes without a buffer of its own being allocated.
bool fitsInPlace(const QByteArray &target, qsizetype size)
{
    // The test for being detached comes first because a buffer shared with another array may not
    // be written over: that array would change too. The parts that assignInOneBlock hands out
    // share one block, so while several of them live none counts as detached, and reading a new
    // row into such a record gives it fresh buffers.
    return target.isDetached() && target.capacity() >= size;
}

// The values of a row, taken once per column: each column call of SQLite's interface does the
// work of a whole call (statement checks, error state), while the value calls below do only the
// conversion. The values belong to the statement and are read on its thread under the journal's lock.
class RowValues
{
public:
    explicit RowValues(sqlite3_stmt *stmt)
        : _stmt(stmt)
    {
    }

    // The value stays good until the statement is stepped, reset or finalised, so nothing taken
    // from it may be kept past the current row without a copy.
    sqlite3_value *operator[](int column) const { return sqlite3_column_value(_stmt, column); }

    // The bytes as SqlQuery::baValue gives them (NULL: a null array), written into target. A target
    // that holds a buffer of its own large enough keeps it, so that a record read again and again
    // allocates only when a value outgrows it; any other gets one of the value's size.
    void assignBytes(int column, QByteArray &target) const
    {
        sqlite3_value *value = (*this)[column];
        // The bytes are asked for before the size. Asking for them may convert the value, for
        // instance a number into text, and the size that counts is the one after the conversion.
        const auto *data = static_cast<const char *>(sqlite3_value_blob(value));
        const int size = sqlite3_value_bytes(value);
        // SQLite gives no pointer for an empty value, just as for NULL, so both end up here and
        // give a null array. A caller that must tell an empty value from NULL has to ask the
        // statement itself, as checksumTypeName() does.
        if (!data || size == 0) {
            target = QByteArray(data, 0);
            return;
        }
        if (!fitsInPlace(target, size)) {
            target = QByteArray(data, size);
            return;
        }
        // The capacity was checked above, so resize() keeps the buffer and merely sets the length
        // and the closing zero. It has to come before the copy, because the new value may be
        // longer than the one the array held.
        target.resize(size);
        std::memcpy(target.data(), data, size_t(size));
    }

    // The text as SqlQuery::stringValue gives it: NULL as a null string.
    QString string(int column) const
    {
        sqlite3_value *value = (*this)[column];
        // Asking for the text first makes SQLite convert the value to UTF-8, and the byte count
        // below is then that of the UTF-8 form. The count is passed on so that the string does not
        // have to be measured again.
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
        if (!text)
            return QString();
        return QString::fromUtf8(text, sqlite3_value_bytes(value));
    }

    qint64 int64(int column) const { return static_cast<qint64>(sqlite3_value_int64((*this)[column])); }
    int integer(int column) const { return sqlite3_value_int((*this)[column]); }
    // NULL reads as 0 and is therefore false, which is what a row gives for a column that was
    // added after the row was written.
    bool flag(int column) const { return integer(column) > 0; }

    // Whether the column holds exactly these bytes.
    bool holds(int column, const QByteArray &bytes) const
    {
        // Used by getFileRecord() to tell the wanted path from another one with the same hash. The
        // comparison is byte by byte, so "a.txt" and "A.txt" are different paths. An empty value
        // has no pointer, which is why the size is looked at before memcmp() is reached.
        sqlite3_value *value = (*this)[column];
        const auto *data = static_cast<const char *>(sqlite3_value_blob(value));
        const int size = sqlite3_value_bytes(value);
        return size == bytes.size() && (size == 0 || std::memcmp(data, bytes.constData(), size_t(size)) == 0);
    }

private:
    sqlite3_stmt *_stmt;
};

// Fills every member of rec but the path, the ETag, the file id and the checksum header from the current row
// of a getFileRecordQuery statement.
void readRecordColumns(sqlite3_stmt *stmt, SyncJournalFileRecord &rec)
{
    const RowValues row(stmt);
    // SQLite integers are signed, so a large inode number may come back negative. The cast
    // restores the unsigned number: -1 becomes 18446744073709551615.
    rec._inode = static_cast<quint64>(row.int64(RecordInode));
    rec._modtime = row.int64(RecordModtime);
    // NULL in the rows of older versions: unknown
    rec._localSeenAt = row.int64(RecordLocalSeenAt);
    rec._type = static_cast<ROdidEnums::ItemType>(row.integer(RecordType));
    {
        sqlite3_value *letters = row[RecordRemotePerm];
        const auto *data = static_cast<const char *>(sqlite3_value_blob(letters));
        // fromRawData() makes no copy: the array points at the bytes of the current row, which are
        // gone after the next step. It serves for the length of this call, and what is kept is the
        // permission value made from it.
        rec._remotePerm = RemotePermissions::fromDbValue(QByteArray::fromRawData(data, sqlite3_value_bytes(letters)));
    }
    rec._fileSize = row.int64(RecordFileSize);
    rec._ignoredChildrenRemote = row.flag(RecordIgnoredChildrenRemote);

    row.assignBytes(RecordE2eMangledName, rec._e2eMangledName);
    rec._e2eEncryptionStatus
        = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(row.integer(RecordE2eEncryptionStatus));
    rec._lockstate._locked = row.flag(RecordLocked);
    rec._lockstate._lockOwnerDisplayName = row.string(RecordLockOwnerDisplayName);
    rec._lockstate._lockOwnerId = row.string(RecordLockOwnerId);
    rec._lockstate._lockOwnerType = row.int64(RecordLockOwnerType);
    rec._lockstate._lockOwnerEditor = row.string(RecordLockOwnerEditor);
    rec._lockstate._lockTime = row.int64(RecordLockTime);
    rec._lockstate._lockTimeout = row.int64(RecordLockTimeout);
    rec._lockstate._lockToken = row.string(RecordLockToken);
    rec._isShared = row.flag(RecordIsShared);
    rec._lastShareStateFetchedTimestamp = row.int64(RecordLastShareStateFetched);
    rec._sharedByMe = row.flag(RecordSharedByMe);
    rec._isLivePhoto = row.flag(RecordIsLivePhoto);
    rec._livePhotoFile = row.string(RecordLivePhotoFile);
    rec._folderQuota.bytesUsed = row.int64(RecordQuotaBytesUsed);
    rec._folderQuota.bytesAvailable = row.int64(RecordQuotaBytesAvailable);
}

// Whether there is a checksum header: either part missing (NULL) gives none, as the concatenation in SQL did.
bool hasChecksumHeader(const QByteArray &typeName, sqlite3_value *checksum)
{
    // The name is tested for null and not for emptiness. A type whose stored name is the empty
    // text still gives a header, such as ":ab12", while an unknown type id gives none. The
    // checksum is tested by its SQLite type for the same reason: an empty checksum is a value, and
    // "MD5:" is its header.
    return !typeName.isNull() && sqlite3_value_type(checksum) != SQLITE_NULL;
}

// The path, ETag, file id and checksum header of a record that is held a while, in one allocation that they
// share: each is a part of it, followed by a zero. An array changed later gets a buffer of its own, as any
// shared array does; the block goes with the last of them. Empty and NULL values are as assignBytes gives them.
void assignInOneBlock(
    const RowValues &row, const QByteArray &typeName, sqlite3_value *checksum, SyncJournalFileRecord &rec)
{
    struct Part
    {
        // Where the value goes. It is set to null once the value has been dealt with outside the
        // block, which tells the copying loop to pass the part over.
        QByteArray *target;
        const char *data;
        qsizetype size;
    };
    std::array<Part, 3> parts { { { &rec._path, nullptr, 0 }, { &rec._etag, nullptr, 0 },
        { &rec._fileId, nullptr, 0 } } };
    // Runs parallel to parts: the column at place i is read into the target at place i, so both
    // lists have to be changed together.
    const std::array<int, 3> columns { RecordPath, RecordEtag, RecordFileId };
    qsizetype total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        sqlite3_value *value = row[columns[i]];
        Part &part = parts[i];
        part.data = static_cast<const char *>(sqlite3_value_blob(value));
        part.size = sqlite3_value_bytes(value);
        if (!part.data || part.size == 0) {
            *part.target = QByteArray(part.data, 0);
            part.target = nullptr;
        } else {
            // Each part takes its bytes and one zero. With the path "a/b", the ETag "x1", the file
            // id "77" and the header "MD5:ab" the sum is 4 + 3 + 3 + 7 = 17. The block is then
            // asked for with 16 bytes, since QByteArray adds the seventeenth for its own closing
            // zero.
            total += part.size + 1;
        }
    }
    const bool header = hasChecksumHeader(typeName, checksum);
    // All pointers into the row are collected before anything is copied. They stay good because
    // the statement is not stepped and none of these values is converted to another form in
    // between.
    const auto *checksumData = header ? static_cast<const char *>(sqlite3_value_blob(checksum)) : nullptr;
    const qsizetype checksumSize = header ? sqlite3_value_bytes(checksum) : 0;
    const qsizetype headerSize = typeName.size() + 1 + checksumSize;
    if (header)
        total += headerSize + 1;
    else
        rec._checksumHeader = QByteArray();
    // All values were empty or missing and have been assigned already. Going on would ask for a
    // block of -1 bytes.
    if (total == 0)
        return;

    // the last zero is the block's own
    QByteArray block(total - 1, Qt::Uninitialized);
    // The write pointer is taken while the block is the sole owner of its buffer. Once parts have
    // been handed out the buffer is shared, and a call of data() then would detach the block into
    // a copy that the parts do not point to.
    char *out = block.data();
    auto *shared = block.data_ptr().d_ptr();
    const auto takePart = [&out, shared](QByteArray &target, qsizetype size) {
        // A DataPointer built from a header takes over a reference without counting it, so the
        // reference is counted by hand first. Without this the buffer would be freed while some
        // parts still pointed into it. The block's own reference goes at the end of the function,
        // and from then on the parts alone keep the buffer.
        shared->ref();
        target = QByteArray(QByteArray::DataPointer(shared, out, size));
        // Each part gets a zero behind it, so that its constData() can be used as a C string
        // although it ends in the middle of the block. For the last part this is the place of the
        // block's own closing zero, still inside the allocation.
        out[size] = '\0';
        out += size + 1;
    };
    for (const Part &part : parts) {
        if (!part.target)
            continue;
        // Empty parts were sorted out above by their null target, so the source pointer and the
        // size are both non-zero here.
        std::memcpy(out, part.data, size_t(part.size));
        takePart(*part.target, part.size);
    }
    if (header) {
        if (!typeName.isEmpty())
            std::memcpy(out, typeName.constData(), size_t(typeName.size()));
        // For the type "MD5" and the checksum "ab" the name fills the bytes 0 to 2, the colon is
        // byte 3 and the checksum the bytes 4 and 5, which makes the header size 6.
        out[typeName.size()] = ':';
        // An empty checksum has a null pointer, which memcpy() must not be given even for a length
        // of 0.
        if (checksumSize > 0)
            std::memcpy(out + typeName.size() + 1, checksumData, size_t(checksumSize));
        takePart(rec._checksumHeader, headerSize);
    }
}

// The checksum header "name:checksum" from the type's name and the checksum. Either missing (NULL)
// gives no header, as the concatenation in SQL did.
void assignChecksumHeader(const QByteArray &typeName, sqlite3_value *checksum, QByteArray &header)
{
    // The counterpart to assignInOneBlock for a record that is filled again and again: the header
    // keeps a buffer of its own, which is used anew as long as it is large enough. Both build the
    // header in the same form, "name:checksum", which setFileRecord() later takes apart again.
    if (!hasChecksumHeader(typeName, checksum)) {
        header = QByteArray();
        return;
    }
    const auto *checksumData = static_cast<const char *>(sqlite3_value_blob(checksum));
    const int checksumSize = sqlite3_value_bytes(checksum);
    const qsizetype size = typeName.size() + 1 + checksumSize;
    // Either way the array has exactly the wanted length afterwards and its old or undefined
    // content is written over completely below, so nothing of the previous record's header is
    // left.
    if (fitsInPlace(header, size))
        header.resize(size);
    else
        header = QByteArray(size, Qt::Uninitialized);
    char *out = header.data();
    if (!typeName.isEmpty())
        std::memcpy(out, typeName.constData(), size_t(typeName.size()));
    out[typeName.size()] = ':';
    if (checksumSize > 0)
        std::memcpy(out + typeName.size() + 1, checksumData, size_t(checksumSize));
}

// The columns baseFileId, baseModtime, baseEtag and basePath of a conflict row, from column first on.
void readConflictColumns(const SqlQuery &query, int first, ConflictRecord &entry)
{
    // The caller says where the four columns begin: 0 for the conflicts table, whose query leaves
    // the path out, and 1 for caseconflicts, where the path comes first. With 1 the file id is
    // read from column 1, the modification time from 2, the ETag from 3 and the base path from 4.
    entry._baseFileId = query.baValue(first);
    entry._baseModtime = static_cast<qint64>(query.int64Value(first + 1));
    entry._baseEtag = query.baValue(first + 2);
    entry._initialBasePath = query.baValue(first + 3);
}

// The values a conflict row is stored with, in the column order path, baseFileId, baseModtime,
// baseEtag, basePath.
QVariantList conflictRecordValues(const ConflictRecord &record)
{
    // The list is bound by position, so its order has to match ?1 to ?5 in both INSERT statements
    // that use it. setCaseConflictRecord() appends the content checksum as the sixth value.
    return { record._path, record._baseFileId, record._baseModtime, record._baseEtag, record._initialBasePath };
}

// Binds values to ?1, ?2, ... in order and runs the statement; a failure is logged as a database error.
bool bindAndExec(const PreparedSqlQuery &query, const QVariantList &values)
{
    // A false query is one that could not be prepared. It can still be asked for its error, which
    // is why it is dereferenced in this branch.
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    // SQLite counts parameters from 1 and the list from 0, so the value at place 0 is bound to ?1.
    // Statements that use a parameter several times, such as the range conditions on paths, need
    // its value just once in the list.
    for (qsizetype i = 0; i < values.size(); ++i)
        query->bindValue(int(i) + 1, values.at(i));
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

// Steps through the rows of a statement that has run; a failed step is logged as a database error.
bool forEachRow(SqlQuery &query, const std::function<void(const SqlQuery &)> &onRow)
{
    // Returns true when the rows are used up, also when there were none, and false when a step
    // fails. Rows handed out before a failure have already reached the callback, so a caller that
    // needs all or nothing has to drop what it collected, as conflictRecordPaths() and rawList()
    // do.
    forever
    {
        const auto next = query.next();
        if (!next.succeeded) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
        if (!next.hasRow)
            return true;
        onRow(query);
    }
}

// Values that reach PRAGMA statements from the environment: only SQLite's own words pass.
QByteArray validatedEnvValue(const char *name, std::initializer_list<const char *> allowed)
{
    const QByteArray value = qgetenv(name).trimmed();
    if (value.isEmpty())
        return {};
    for (const char *word : allowed) {
        if (value.compare(word, Qt::CaseInsensitive) == 0)
            return value;
    }
    qCWarning(lcDb) << "Ignoring" << name << "=" << value << "- it is not one of" << QList<const char *>(allowed);
    return {};
}

// The static makes the environment count once per process: a variable changed after the first
// journal was made has no effect. An empty result leaves the choice to defaultJournalMode().
QByteArray journalModeFromEnv()
{
    static const QByteArray mode
        = validatedEnvValue("CORVEL_SQLITE_JOURNAL_MODE", { "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF" });
    return mode;
}

// An empty result makes applyConnectionSettings() use EXCLUSIVE.
QByteArray lockingModeFromEnv()
{
    static const QByteArray mode = validatedEnvValue("CORVEL_SQLITE_LOCKING_MODE", { "NORMAL", "EXCLUSIVE" });
    return mode;
}

// An empty result means that temp_store is not touched at all. The numbers are accepted beside the
// words because SQLite knows both.
QByteArray tempStoreFromEnv()
{
    static const QByteArray value
        = validatedEnvValue("CORVEL_SQLITE_TEMP_STORE", { "DEFAULT", "FILE", "MEMORY", "0", "1", "2" });
    return value;
}

// SQLite takes temp_store as a word or a number but reports a number, so the wanted value is
// translated before the two are compared: "memory" and "2" both give 2. "DEFAULT" and "0" reach
// the end and give 0. The caller passes a value that validatedEnvValue() has let through.
int tempStoreNumber(const QByteArray &value)
{
    if (value.compare("FILE", Qt::CaseInsensitive) == 0 || value == "1")
        return 1;
    if (value.compare("MEMORY", Qt::CaseInsensitive) == 0 || value == "2")
        return 2;
    return 0;
}

// Chooses the mode for a journal when the environment names none. The file system's name is
// searched for the letters, so FAT32 and exFAT both lead to DELETE, which works without the shared
// memory that WAL uses. This is the mode asked for: connectAndSetUp() may still fall back to
// DELETE when the mapping of shared memory fails.
QByteArray defaultJournalMode(const QString &dbPath)
{
    const QString fileSystem = FileSystem::fileSystemForPath(dbPath);
    qCInfo(lcDb) << "Detected filesystem" << fileSystem << "for" << dbPath;
    if (fileSystem.contains(QLatin1String("FAT"))) {
        qCInfo(lcDb) << "Filesystem contains FAT - using DELETE journal mode";
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("WAL");
}

// Bob Jenkins' 64-bit hash (lookup8), level 0 for every caller. Stored journals hold its values.
quint64 pathHash64(const unsigned char *k, int length, quint64 level)
{
    // Mixes the three words so that every input bit spreads over all of them. The shifts and their
    // order are part of the stored format: the results are the primary keys of the metadata table,
    // so any change here would make every existing record impossible to find. The arithmetic is
    // unsigned and wraps around by definition.
    auto mix64 = [](quint64 &a, quint64 &b, quint64 &c) {
        a -= b;
        a -= c;
        a ^= (c >> 43);
        b -= c;
        b -= a;
        b ^= (a << 9);
        c -= a;
        c -= b;
        c ^= (b >> 8);
        a -= b;
        a -= c;
        a ^= (c >> 38);
        b -= c;
        b -= a;
        b ^= (a << 23);
        c -= a;
        c -= b;
        c ^= (b >> 5);
        a -= b;
        a -= c;
        a ^= (c >> 35);
        b -= c;
        b -= a;
        b ^= (a << 49);
        c -= a;
        c -= b;
        c ^= (b >> 11);
        a -= b;
        a -= c;
        a ^= (c >> 12);
        b -= c;
        b -= a;
        b ^= (a << 18);
        c -= a;
        c -= b;
        c ^= (b >> 22);
    };
    // Puts eight bytes together with the first one lowest, by shifts rather than by a memory copy.
    // The result is thus the same on machines of either byte order, and k needs no alignment: the
    // bytes 01 02 followed by zeros give 0x0201.
    auto word = [](const unsigned char *p) {
        quint64 w = 0;
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | p[i];
        return w;
    };

    quint64 a = level;
    quint64 b = level;
    quint64 c = 0x9e3779b97f4a7c13ULL;
    int len = length;
    // Takes whole blocks of 24 bytes, eight for each word. A path of 30 bytes goes through once
    // and leaves 6 bytes for the end; one of less than 24 bytes skips the loop.
    while (len >= 24) {
        a += word(k);
        b += word(k + 8);
        c += word(k + 16);
        mix64(a, b, c);
        k += 24;
        len -= 24;
    }

    // The full length goes in, not that of the rest, so that inputs that differ by trailing zero
    // bytes get different hashes.
    c += static_cast<quint64>(length);
    // Adds the remaining bytes, at most 23. Bytes 0 to 7 go to a and 8 to 15 to b, from the lowest
    // place up. Bytes from 16 on go to c one place higher, because its lowest byte belongs to the
    // length: byte 16 is shifted by 8 and byte 22 by 56.
    for (int i = len - 1; i >= 0; --i) {
        const quint64 byte = k[i];
        if (i >= 16)
            c += byte << (8 * (i - 15));
        else if (i >= 8)
            b += byte << (8 * (i - 8));
        else
            a += byte << (8 * i);
    }
    mix64(a, b, c);
    return c;
}

// Each rule has a statement of its own: the rule may change while the connection stays.
PreparedSqlQueryManager::Key blacklistLookupKey(bool caseInsensitive)
{
    // The key and the text from blacklistLookupSql() have to be chosen with the same flag, since
    // the manager finds a statement by its key.
    return caseInsensitive ? PreparedSqlQueryManager::BlacklistEntryByPathIgnoringCase
                           : PreparedSqlQueryManager::BlacklistEntryByPath;
}

// The order of the columns is what errorBlacklistEntry() reads by number, from lastTryEtag at 0 to
// requestId at 8.
QByteArray blacklistLookupSql(bool caseInsensitive)
{
    QByteArray sql(
        "SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, renameTarget, "
        "errorCategory, requestId FROM blacklist WHERE path=?1");
    // NOCASE makes ASCII letters equal and leaves all others distinct, and the index
    // blacklist_index is built with the same collation, so this look-up can use it. Without the
    // suffix the table's primary key serves the exact comparison.
    if (caseInsensitive)
        sql += " COLLATE NOCASE";
    return sql;
}

// The SQL function parent_hash(path): the hash of everything before the last "/". For "a/b/c" that
// is the hash of "a/b", the same number as the phash of that folder's own record, so the children
// of a folder are found by comparing one number. A path without a slash, an empty one and NULL all
// give the hash of the empty path, which stands for the root.
void parentHashFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    int parentLength = 0;
    if (text) {
        for (int i = size - 1; i >= 0; --i) {
            if (text[i] == '/') {
                parentLength = i;
                break;
            }
        }
    }
    // The index metadata_parent stores the results of this function, so it has to give the same
    // value for the same path in every run and release. The null text is replaced because the hash
    // expects a pointer, even though no byte is read at length 0.
    const auto hash = pathHash64(reinterpret_cast<const unsigned char *>(text ? text : ""), parentLength, 0);
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(hash));
}

} // namespace

// The key under which a path's record is stored. SQLite integers are signed, so the hash is
// reinterpreted as signed, just as parentHashFunction does, and the two stay comparable. Two paths
// can have the same hash; every user of this key therefore also compares the path, in SQL or after
// reading the row.
qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    return static_cast<qint64>(
        pathHash64(reinterpret_cast<const unsigned char *>(path.constData()), int(path.size()), 0));
}

namespace {
// Every journal of the program, for releaseAllCachedPages. The list's lock is taken before a journal's own; a
// journal that outlives the list (one destroyed at the program's exit) has nothing to leave.
struct JournalList
{
    QMutex mutex;
    QSet<SyncJournalDb *> journals;
};
Q_GLOBAL_STATIC(JournalList, journalList)
} // namespace

SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFilePath(dbFilePath)
    , _openPath(dbFilePath)
    , _openPathEncoded(QFile::encodeName(dbFilePath))
{
    // A valid setting in the environment goes before the choice by file system. Nothing is opened
    // here: the database is connected by the first operation that needs it, through
    // checkConnect().
    _journalMode = journalModeFromEnv();
    if (_journalMode.isEmpty())
        _journalMode = defaultJournalMode(_dbFilePath);
    // The pointer is null once the program's static objects are being destroyed, so it is tested
    // at each use.
    if (auto *list = journalList()) {
        QMutexLocker lock(&list->mutex);
        list->journals.insert(this);
    }
}

SyncJournalDb::~SyncJournalDb()
{
    // Leaves the list before anything else is torn down. releaseAllCachedPages() holds the list's
    // lock for its whole round, so this waits for a round under way and no later one can meet a
    // half-destroyed journal. The lock is dropped again before close() takes the journal's own,
    // which keeps to the order list first, journal second.
    if (auto *list = journalList()) {
        QMutexLocker lock(&list->mutex);
        list->journals.remove(this);
    }
    if (isOpen())
        close();
}

// Frees the memory of pages that SQLite keeps for speed; they are read from the file again when
// needed. A closed journal is left closed: the connection is looked at but not made.
void SyncJournalDb::releaseCachedPages()
{
    const Locker locker(this);
    if (auto *db = _connection.sqliteDb()) {
        sqlite3_db_release_memory(db);
    }
}

void SyncJournalDb::releaseAllCachedPages()
{
    auto *list = journalList();
    if (!list) {
        return;
    }
    // Held for the whole round so that no journal can be destroyed between being found in the list
    // and being used. The round waits for each journal that is busy with an operation, and so do
    // journals being made or destroyed meanwhile.
    QMutexLocker lock(&list->mutex);
    for (auto *journal : std::as_const(list->journals)) {
        journal->releaseCachedPages();
    }
}

// The bytes of page cache that SQLite reports for this connection, and 0 when it is closed. The
// call wants a place for the highest value too, which is not used here.
qint64 SyncJournalDb::cachedPagesSize()
{
    const Locker locker(this);
    auto *db = _connection.sqliteDb();
    if (!db) {
        return 0;
    }
    int current = 0;
    int highest = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
    return current;
}

QString SyncJournalDb::makeDbName(
    const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    // The name depends on nothing but the account, the server and the remote folder, joined as
    // "user@url:path". The same three have to give the same name in every run, otherwise the
    // existing journal would not be found and the folder would look as if it had never been
    // synchronised.
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    // The first 6 bytes of the digest give 12 hexadecimal digits, so the name has 21 characters:
    // ".sync_", the digits and ".db".
    const QString journalPath
        = QLatin1String(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QLatin1String(".db");

    // Warn early when the folder cannot hold a journal; an existing journal is left alone.
    const QString fullPath
        = localPath.endsWith(QLatin1Char('/')) ? localPath + journalPath : localPath + QLatin1Char('/') + journalPath;
    QFile file(fullPath);
    if (!file.exists()) {
        // Making and removing an empty file is the test for write access. NewOnly refuses a file
        // that has appeared since the check above, so a journal made in the meantime is neither
        // emptied nor removed. The name is returned even when the test fails; the failure is just
        // logged.
        if (file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
            file.close();
            file.remove();
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << fullPath << file.errorString();
        }
    }
    return journalPath;
}

bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    // The folder is joined to the name as it stands, so localPath has to end in a slash. The
    // result is true when there is nothing to migrate and false when files are in the way or could
    // not be moved.
    const QString oldDbName = localPath + QLatin1String(".rodid_journal.db");
    if (!FileSystem::fileExists(oldDbName))
        return true;

    const QString &newDbName = absoluteJournalPath;
    // A current journal holds the newer state: never replace it with the old one.
    if (FileSystem::fileExists(newDbName)) {
        qCWarning(lcDb) << "Database migration: a journal already exists at" << newDbName << "- keeping it and leaving"
                        << oldDbName << "alone";
        return true;
    }

    // The files that SQLite may keep beside a database. They belong to it by name, so they have to
    // follow every rename of it.
    static const char *const companionSuffixes[] = { "-wal", "-shm", "-journal" };

    // Companions without their database would be replayed into the moved one.
    for (const char *suffix : companionSuffixes) {
        const QString stale = newDbName + QLatin1String(suffix);
        if (!FileSystem::fileExists(stale))
            continue;
        QString error;
        if (!FileSystem::remove(stale, &error)) {
            qCWarning(lcDb) << "Database migration: Could not remove stale file" << stale << "due to" << error;
            return false;
        }
    }

    // The database moves together with its companions, or not at all.
    QList<QPair<QString, QString>> moves { { oldDbName, newDbName } };
    // The list of moves is completed before the first rename, with the database itself at place 0.
    // What has to be undone after a failure is then simply everything before the failed place.
    for (const char *suffix : companionSuffixes) {
        const QString from = oldDbName + QLatin1String(suffix);
        if (FileSystem::fileExists(from))
            moves.append({ from, newDbName + QLatin1String(suffix) });
    }
    for (qsizetype i = 0; i < moves.size(); ++i) {
        QString error;
        if (FileSystem::rename(moves[i].first, moves[i].second, &error))
            continue;
        qCWarning(lcDb) << "Database migration: could not rename" << moves[i].first << "to" << moves[i].second << ":"
                        << error;
        // Goes back from the last successful move to the first. When the third of three moves
        // fails, i is 2 and the moves 1 and 0 are reversed, so the old journal is whole again and
        // a later start can try once more.
        for (qsizetype j = i - 1; j >= 0; --j) {
            QString undoError;
            if (!FileSystem::rename(moves[j].second, moves[j].first, &undoError))
                qCWarning(lcDb) << "Database migration: could not move back" << moves[j].second << "to"
                                << moves[j].first << ":" << undoError;
        }
        return false;
    }
    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << newDbName;
    return true;
}

bool SyncJournalDb::open()
{
    const Locker locker(this);
    // Asked for the state of the journal: look at the file itself, and let the next operation look again.
    forgetDatabaseFileCheck();
    // The check on both sides is thrown away because checkConnect() would otherwise trust a look
    // at the file made up to 10 ms ago, and the operation after this one would trust the look made
    // here.
    const bool connected = checkConnect();
    forgetDatabaseFileCheck();
    return connected;
}

// Says whether there is a connection, without looking at the file or connecting. A database file
// deleted under the connection is noticed by checkConnect(), not here.
bool SyncJournalDb::isOpen()
{
    const Locker locker(this);
    return _connection.isOpen();
}

bool SyncJournalDb::exists()
{
    const Locker locker(this);
    // Looks at the file and not at the connection, so it can be true for a journal that has not
    // been opened yet.
    return !_dbFilePath.isEmpty() && QFile::exists(_openPath);
}

QString SyncJournalDb::databaseFilePath() const
{
    return _dbFilePath;
}

void SyncJournalDb::reachFilesThrough(Utility::Handle folder)
{
    const Locker locker(this);
    // An open connection would go on using the files under the old path, so it is closed, which
    // also commits what is pending. The next operation connects through the new path.
    if (_connection.isOpen())
        close();
    // The handle is kept in the member because the path built from it names the descriptor: with
    // the descriptor 12 and a journal x.db the path is /proc/self/fd/12/x.db, which leads nowhere
    // once the descriptor is closed. An empty handle brings back the ordinary path. _dbFilePath
    // stays as it was and goes on serving for messages and the hidden flag.
    _folder = std::move(folder);
    _openPath = _folder ? QStringLiteral("/proc/self/fd/%1/%2").arg(int(_folder)).arg(QFileInfo(_dbFilePath).fileName())
                        : _dbFilePath;
    _openPathEncoded = QFile::encodeName(_openPath);
    // The descriptor's link is the way to the folder: SQLite must not resolve it to the folder's path.
    _connection.setNamesTakenAsGiven(bool(_folder));
    qCInfo(lcDb) << "The journal" << _dbFilePath << "is reached as" << _openPath;
}

void SyncJournalDb::close()
{
    const Locker locker(this);
    qCInfo(lcDb) << "Closing DB" << _dbFilePath;
    // The commit comes first because closing a connection rolls an open transaction back, and the
    // writes made since the last commit would be lost.
    commitTransaction();
    _connection.close();
    forgetDatabaseFileCheck();
    // Closing the connection ends any transaction that a failed commit left behind.
    _transactionOpen = 0;
    _etagStorageFilter.clear();
    // False is the value that is right for any database: it merely makes look-ups ask SQLite. True
    // would be a claim about a file that may have been exchanged by the time of the next
    // connection.
    _metadataTableEmpty = false;
}

void SyncJournalDb::startTransaction()
{
    // The first operation of a transaction looks at the database file again.
    forgetDatabaseFileCheck();
    // There is one transaction at a time, noted in _transactionOpen, since SQLite does not nest
    // them. A caller that starts one while another runs simply joins it.
    if (_transactionOpen) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    if (!_connection.transaction()) {
        qCWarning(lcDb) << "ERROR starting transaction:" << _connection.error();
        return;
    }
    _transactionOpen = 1;
}

void SyncJournalDb::commitTransaction()
{
    forgetDatabaseFileCheck();
    if (!_transactionOpen) {
        qCDebug(lcDb) << "No database Transaction to commit";
        return;
    }
    // After a failed commit the flag stays set, because SQLite may still have the transaction
    // open; a later commit then tries again. close() and sqlFail() reset it when the connection
    // goes.
    if (!_connection.commit()) {
        qCWarning(lcDb) << "ERROR committing to the database:" << _connection.error();
        return;
    }
    _transactionOpen = 0;
}

// Expects the journal's lock to be held. With startTrans the work is cut into a new transaction at
// this point, so that a crash later loses nothing written up to here.
void SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    commitTransaction();
    if (startTrans)
        startTransaction();
}

void SyncJournalDb::commit(const QString &context, bool startTrans)
{
    const Locker locker(this);
    commitInternal(context, startTrans);
}

void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    const Locker locker(this);
    // Without a transaction there is nothing to commit, since each statement then took effect by
    // itself, and one is just begun. After a successful call writes are collected in a new
    // transaction in both cases.
    if (_transactionOpen)
        commitInternal(context, true);
    else
        startTransaction();
}

// The common way out for a statement that should not fail. It keeps the writes made so far by
// committing, closes the connection so that the next checkConnect() sets everything up afresh, and
// returns false so that callers can pass its result on. After it the connection is closed: a
// caller that goes on must not expect its statements to work.
bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    _connection.close();
    forgetDatabaseFileCheck();
    _transactionOpen = 0;
    ROD_ASSERT(false);
    return false;
}

void SyncJournalDb::walCheckpoint()
{
    QElapsedTimer t;
    t.start();
    SqlQuery pragma(_connection);
    pragma.prepare("PRAGMA wal_checkpoint(FULL);");
    // A PRAGMA does its work when stepped.
    if (pragma.next().succeeded)
        qCDebug(lcDb) << "took" << t.elapsed() << "msec";
}

bool SyncJournalDb::databaseFileExists() const
{
#ifdef Q_OS_UNIX
    // One system call, no file information object.
    return ::access(_openPathEncoded.constData(), F_OK) == 0;
#else
    return FileSystem::fileExists(_openPath);
#endif
}

bool SyncJournalDb::databaseFileStillThere()
{
    const auto now = std::chrono::steady_clock::now();
    // Most operations end here without a system call. With a look at time 0 an operation after 4
    // ms trusts it and one after 12 ms looks again. The steady clock is used so that setting the
    // system's time neither stretches nor cuts the interval.
    if (now < _databaseFileSeenUntil)
        return true;
    if (!databaseFileExists()) {
        forgetDatabaseFileCheck();
        return false;
    }
    _databaseFileSeenUntil = now + databaseFileCheckInterval;
    return true;
}

// The gate before the use of the database: operations call it under the lock and give up when it
// returns false. An open connection costs at most one look at the file, a closed one is opened and
// set up here.
bool SyncJournalDb::checkConnect()
{
    if (_connection.isOpen()) {
        if (databaseFileStillThere())
            return true;
        // The connection would go on writing into a file that no longer has a name. It is closed
        // and this call fails; the next one finds no connection and makes a new database.
        qCWarning(lcDb) << "Database open, but file" << _dbFilePath << "does not exist";
        close();
        return false;
    }

    if (_dbFilePath.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFilePath << "is empty";
        return false;
    }

    // The set-up itself uses methods that call checkConnect(), such as tableColumns(). When
    // sqlFail() has closed the connection during the set-up, such a call would start a second
    // set-up inside the first and could go on like that without end.
    if (_connecting) {
        qCWarning(lcDb) << "Database connection lost while connecting to" << _dbFilePath << "- giving up this attempt";
        return false;
    }

    _connecting = true;
    bool retryInDeleteMode = false;
    bool result = connectAndSetUp(&retryInDeleteMode);
    // The second attempt follows the switch to DELETE mode. It cannot ask for a third, since the
    // request is made only while the mode is something else.
    if (retryInDeleteMode)
        result = connectAndSetUp(&retryInDeleteMode);
    _connecting = false;
    // What the set-up saw of the file does not stand in for the first operation's own look.
    forgetDatabaseFileCheck();
    return result;
}

// Runs one statement and hands back the first column of its first row, or an empty array when it
// gives none. On failure the connection is already closed by sqlFail(), so callers have nothing to
// clean up and simply return false.
bool SyncJournalDb::runPragma(const QByteArray &sql, const QByteArray &context, QByteArray *reported)
{
    SqlQuery pragma(_connection);
    if (pragma.prepare(sql) != SQLITE_OK)
        return sqlFail(QString::fromLatin1(context), pragma);
    const auto row = pragma.next();
    if (!row.succeeded)
        return sqlFail(QString::fromLatin1(context), pragma);
    if (reported)
        *reported = row.hasRow ? pragma.baValue(0) : QByteArray();
    return true;
}

bool SyncJournalDb::applyConnectionSettings()
{
    QByteArray reported;
    if (!runPragma("SELECT sqlite_version();", "SELECT sqlite_version()", &reported))
        return false;
    qCInfo(lcDb) << "sqlite3 version" << reported;

    // Comes before the journal mode on purpose or not, the order matters: a connection that is
    // exclusive before it first uses a database in WAL mode keeps the index of the log in its own
    // memory rather than in shared memory.
    QByteArray lockingMode = lockingModeFromEnv();
    if (lockingMode.isEmpty())
        lockingMode = "EXCLUSIVE";
    if (!runPragma("PRAGMA locking_mode=" + lockingMode + ";", "Set PRAGMA locking_mode", &reported))
        return false;
    qCInfo(lcDb) << "sqlite3 locking_mode=" << reported;
    if (reported.compare(lockingMode, Qt::CaseInsensitive) != 0) {
        qCWarning(lcDb) << "SQLite did not take locking_mode" << lockingMode << "and reports" << reported;
        return sqlFail(QStringLiteral("Set PRAGMA locking_mode"), SqlQuery());
    }

    if (!runPragma("PRAGMA journal_mode=" + _journalMode + ";", "Set PRAGMA journal_mode", &reported))
        return false;
    qCInfo(lcDb) << "sqlite3 journal_mode=" << reported;
    // Some volumes refuse a mode (WAL needs shared memory); the synchronous level follows the mode in use.
    if (reported.compare(_journalMode, Qt::CaseInsensitive) != 0)
        qCWarning(lcDb) << "SQLite did not take journal_mode" << _journalMode << "and uses" << reported;
    // Kept apart because the next statements write their answers into the same variable, while the
    // synchronous level further down still needs to know the journal mode in use.
    const QByteArray effectiveJournalMode = reported;

    const QByteArray tempStore = tempStoreFromEnv();
    if (!tempStore.isEmpty()) {
        if (!runPragma("PRAGMA temp_store = " + tempStore + ";", "Set PRAGMA temp_store", nullptr))
            return false;
        qCInfo(lcDb) << "sqlite3 with temp_store =" << tempStore;
        // Setting temp_store gives no answer, so the value is read back by a second statement. It
        // comes as a number, hence the translation before the comparison.
        if (!runPragma("PRAGMA temp_store;", "Set PRAGMA temp_store", &reported))
            return false;
        if (reported.toInt() != tempStoreNumber(tempStore)) {
            qCWarning(lcDb) << "SQLite did not take temp_store" << tempStore << "and reports" << reported;
            return sqlFail(QStringLiteral("Set PRAGMA temp_store"), SqlQuery());
        }
    }

    // In WAL mode NORMAL is enough to keep the database intact over a power failure, at the price
    // that the latest commits may be missing. With a rollback journal FULL is used, so that each
    // commit has reached the disk before it counts.
    const bool wal = effectiveJournalMode.compare("wal", Qt::CaseInsensitive) == 0;
    const QByteArray synchronousMode = wal ? "NORMAL" : "FULL";
    if (!runPragma("PRAGMA synchronous = " + synchronousMode + ";", "Set PRAGMA synchronous", nullptr))
        return false;
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;
    if (!runPragma("PRAGMA synchronous;", "Set PRAGMA synchronous", &reported))
        return false;
    // SQLite reports the level as a number: 1 for NORMAL and 2 for FULL.
    if (reported.toInt() != (wal ? 1 : 2)) {
        qCWarning(lcDb) << "SQLite did not take synchronous" << synchronousMode << "and reports" << reported;
        return sqlFail(QStringLiteral("Set PRAGMA synchronous"), SqlQuery());
    }

    if (!runPragma("PRAGMA case_sensitive_like = ON;", "Set PRAGMA case_sensitivity", nullptr))
        return false;
    // This setting cannot be read back, so its effect is tested: with case-sensitive LIKE the
    // comparison gives 0, without it 1.
    if (!runPragma("SELECT 'a' LIKE 'A';", "Set PRAGMA case_sensitivity", &reported))
        return false;
    if (reported != "0") {
        qCWarning(lcDb) << "SQLite did not take case_sensitive_like";
        return sqlFail(QStringLiteral("Set PRAGMA case_sensitivity"), SqlQuery());
    }
    return true;
}

bool SyncJournalDb::connectAndSetUp(bool *retryInDeleteMode)
{
    *retryInDeleteMode = false;

    // Type ids are those of the file about to be opened.
    forgetChecksumTypes();
    if (!_connection.openOrCreateReadWrite(_openPath)) {
        qCWarning(lcDb) << "Error opening the db:" << _connection.error();
        return false;
    }
    // Counted for each connection, because SQLite's count of changed rows begins at 0 again with
    // it. Together the two numbers never repeat, which isCurrent() relies on. A transaction that
    // ends by closing the connection does not call the hook below; the count for the next
    // connection covers that case.
    ++_connectionsAndRollbacks;
    // A rolled back transaction takes the types it stored with it, and a later type may get the same id. The rows
    // it wrote go back to what they were: records read meanwhile are not current.
    sqlite3_rollback_hook(
        _connection.sqliteDb(),
        [](void *journal) {
            auto *db = static_cast<SyncJournalDb *>(journal);
            db->forgetChecksumTypes();
            ++db->_connectionsAndRollbacks;
        },
        this);

    if (!FileSystem::fileExists(_openPath)) {
        qCWarning(lcDb) << "Database file" << _dbFilePath << "does not exist";
        return false;
    }

    if (!applyConnectionSettings())
        return false;

    // Has to be registered before the tables are touched: the index metadata_parent is built on
    // this function, and writing to a metadata table that has the index fails without it. An index
    // expression also requires the function to be marked as deterministic.
    const int rc = sqlite3_create_function(_connection.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
        nullptr, &parentHashFunction, nullptr, nullptr);
    if (rc != SQLITE_OK)
        qCWarning(lcDb) << "Error creating the SQL function parent_hash:" << rc;
    // The order of names for the query that readFilesInPath() uses on large folders. It has to
    // agree with FolderRecords::putInNameOrder(), which sorts the small ones, so that the caller
    // meets the same order whatever the size of the folder.
    const int collationRc = sqlite3_create_collation_v2(
        _connection.sqliteDb(), "utf16order", SQLITE_UTF8, nullptr,
        [](void *, int lengthA, const void *a, int lengthB, const void *b) {
            return Utility::compareUtf8AsUtf16(QByteArrayView(static_cast<const char *>(a), lengthA),
                QByteArrayView(static_cast<const char *>(b), lengthB));
        },
        nullptr);
    if (collationRc != SQLITE_OK)
        qCWarning(lcDb) << "Error creating the SQL collation utf16order:" << collationRc;

    startTransaction();

    // The tables in their basic form. IF NOT EXISTS leaves a table that is already there as it is,
    // so a column added to one of these texts would not reach existing journals. New columns
    // therefore belong in the functions behind updateDatabaseStructure(), which run for new and
    // old journals alike.
    static const std::pair<const char *, const char *> createStatements[] = {
        { "metadata",
            "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid "
            "INTEGER,"
            "gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));" },
        { "key_value_store",
            "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));" },
        { "downloadinfo",
            "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag "
            "VARCHAR(32),errorcount INTEGER,"
            "PRIMARY KEY(path));" },
        { "uploadinfo",
            "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount "
            "INTEGER,"
            "size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));" },
        { "blacklist",
            "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime "
            "INTEGER[8],"
            "retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));" },
        { "async_poll",
            "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath "
            "VARCHAR(4096));" },
        { "selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);" },
        { "checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);" },
        { "datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);" },
        { "flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);" },
        { "conflicts",
            "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
            "INTEGER);" },
        { "caseconflicts",
            "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
            "INTEGER,"
            "basePath TEXT UNIQUE,contentChecksum TEXT);" },
        { "version",
            "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom "
            "VARCHAR(256));" },
        { "e2EeLockedFolders",
            "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));" },
    };

    bool first = true;
    for (const auto &[table, sql] : createStatements) {
        SqlQuery createQuery(_connection);
        createQuery.prepare(sql);
        if (!createQuery.exec()) {
            // The first table is the first real access to the file, and a volume without shared
            // memory for WAL shows itself there. In that one case the connection is dropped and
            // the caller tries again with DELETE, which this object then keeps for all its later
            // connections. Any other error, or one at a later table, ends the attempt.
            if (first && _journalMode != "DELETE" && createQuery.errorId() == SQLITE_IOERR
                && sqlite3_extended_errcode(_connection.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
                qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
                _journalMode = "DELETE";
                commitTransaction();
                _connection.close();
                _transactionOpen = 0;
                *retryInDeleteMode = true;
                return false;
            }
            return sqlFail(QStringLiteral("Create table ") + QLatin1String(table), createQuery);
        }
        first = false;
    }

    bool forceRemoteDiscovery = false;
    if (!checkVersionRow(&forceRemoteDiscovery))
        return false;

    commitInternal(QStringLiteral("checkConnect"));

    // A failed migration does not stop the set-up here, but it becomes the result at the end, so
    // checkConnect() reports the failure to the operation that asked.
    const bool rc2 = updateDatabaseStructure();
    if (!rc2)
        qCWarning(lcDb) << "Failed to update the database structure!";

    // The wish from checkVersionRow() is carried out here, after the tables have been brought up
    // to date, and not where it was noticed.
    if (forceRemoteDiscovery)
        forceRemoteDiscoveryNextSyncLocked();

    // This statement and the two after it are prepared now, so that a table that cannot be used
    // shows itself while connecting and not in the middle of a sync. The places that use them
    // later pass the same key with the same text.
    const auto deleteDownloadInfo = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfo,
        QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), _connection);
    if (!deleteDownloadInfo) {
        qCWarning(lcDb) << "database error:" << deleteDownloadInfo->error();
        return sqlFail(QStringLiteral("prepare _deleteDownloadInfoQuery"), *deleteDownloadInfo);
    }

    const auto deleteUploadInfoQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfo,
        QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), _connection);
    if (!deleteUploadInfoQuery) {
        qCWarning(lcDb) << "database error:" << deleteUploadInfoQuery->error();
        return sqlFail(QStringLiteral("prepare _deleteUploadInfoQuery"), *deleteUploadInfoQuery);
    }

    // A rule set through setBlacklistIgnoresCase() outlives reconnecting; without one the answer
    // for the platform is used.
    _blacklistCaseInsensitive = _blacklistIgnoresCaseByDrive.value_or(Utility::fsCasePreserving());
    const auto getErrorBlacklistQuery = _queryManager.get(
        blacklistLookupKey(_blacklistCaseInsensitive), blacklistLookupSql(_blacklistCaseInsensitive), _connection);
    if (!getErrorBlacklistQuery) {
        qCWarning(lcDb) << "database error:" << getErrorBlacklistQuery->error();
        return sqlFail(QStringLiteral("prepare _getErrorBlacklistQuery"), *getErrorBlacklistQuery);
    }

    // No new transaction follows: after the set-up each write takes effect by itself until someone
    // calls for a transaction.
    commitInternal(QStringLiteral("checkConnect End"), false);

    // Lets look-ups in a new journal answer at once without any SQL. It is determined last, when
    // nothing in the set-up can change the table any more, and setFileRecord() clears it with the
    // first record written.
    _metadataTableEmpty = metadataTableKnownEmpty();

    // The empty suffix stands for the database itself, the others for the files that SQLite may
    // keep beside it.
    for (const char *suffix : { "", "-wal", "-shm", "-journal" })
        FileSystem::setFileHidden(_dbFilePath + QLatin1String(suffix), true);

    return rc2;
}

// Compares the version kept in the journal with the running one and brings the row up to date. A
// version row is missing in a database that has just been created; then the row is written and
// rediscovery asked for. The request is passed back through the argument, since the tables may
// still lack columns at this point.
bool SyncJournalDb::checkVersionRow(bool *rediscoveryDue)
{
    constexpr int major = VORLAN_VERSION_MAJOR;
    constexpr int minor = VORLAN_VERSION_MINOR;
    constexpr int patch = VORLAN_VERSION_PATCH;
    constexpr int build = VORLAN_VERSION_BUILD;

    SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _connection);
    const auto row = versionQuery.next();
    if (!row.succeeded)
        return sqlFail(QStringLiteral("Read version"), versionQuery);

    if (!row.hasRow) {
        // A new or re-created file: ids cached from an earlier file mean nothing here.
        _checksumTypeCache.clear();
        SqlQuery insert(_connection);
        insert.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        insert.bindValue(1, major);
        insert.bindValue(2, minor);
        insert.bindValue(3, patch);
        insert.bindValue(4, build);
        if (!insert.exec())
            return sqlFail(QStringLiteral("Update version"), insert);
        *rediscoveryDue = true;
        return true;
    }

    const int storedMajor = versionQuery.intValue(0);
    const int storedMinor = versionQuery.intValue(1);
    const int storedPatch = versionQuery.intValue(2);

    // Journals of 1.8.0 and 1.8.1, and those of 2.0 to 2.2, have their folders listed again: a
    // stored 2.2.4 sets the flag, a stored 2.3.0 does not.
    if (storedMajor == 1 && storedMinor == 8 && (storedPatch == 0 || storedPatch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromPrevak_1_8_0_or_1 detected!";
        *rediscoveryDue = true;
    }
    if (storedMajor == 2 && storedMinor < 3) {
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *rediscoveryDue = true;
    }

    if (storedMajor == major && storedMinor == minor && storedPatch == patch)
        return true;

    const auto stored = std::make_tuple(storedMajor, storedMinor, storedPatch);
    // Tuples compare the major number first, then the minor, then the patch, so 3.17.0 is newer
    // than 3.16.9. A newer journal is reported and used all the same.
    if (stored > std::make_tuple(major, minor, patch)) {
        qCWarning(lcDb).nospace() << "The journal " << _dbFilePath << " was last opened by a newer client ("
                                  << storedMajor << "." << storedMinor << "." << storedPatch << "); this client ("
                                  << major << "." << minor << "." << patch
                                  << ") rewrites its version and may not know what the newer client stored";
    }

    SqlQuery update(_connection);
    // The old version in the condition picks out the row that was read above. The build number
    // goes into the column custom and takes no part in the comparisons.
    update.prepare(
        "UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 WHERE major=?5 AND minor=?6 AND patch=?7;");
    update.bindValue(1, major);
    update.bindValue(2, minor);
    update.bindValue(3, patch);
    update.bindValue(4, build);
    update.bindValue(5, storedMajor);
    update.bindValue(6, storedMinor);
    update.bindValue(7, storedPatch);
    if (!update.exec())
        return sqlFail(QStringLiteral("Update version"), update);

    // Applies to journals last used by 3.16 or anything older: 3.16.4 is treated, 3.17.0 is not.
    // As the stored version has just been raised, the correction is not repeated at the next
    // connect. When it fails, that is logged and connecting goes on.
    if (storedMajor < 3 || (storedMajor == 3 && storedMinor <= 16)) {
        if (!ensureCorrectEncryptionStatus())
            qCWarning(lcDb) << "Failed to update the encryption status";
    }
    return true;
}

bool SyncJournalDb::metadataTableKnownEmpty()
{
    const Locker locker(this);
    // The first row, not a count of them all: a count reads a whole index at every open.
    SqlQuery query(_connection);
    query.prepare("SELECT NOT EXISTS (SELECT 1 FROM metadata)");
    // An error gives false, which says no more than that nothing is known; look-ups then simply go
    // to the table. True, on the other hand, is a promise that there is no record at all.
    if (!query.exec())
        return false;
    return query.next().hasRow && query.intValue(0) == 1;
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    const Locker locker(this);
    if (!checkConnect())
        return;
    forceRemoteDiscoveryNextSyncLocked();
}

// Expects the lock and an open connection. It does not call checkConnect() itself, because it is
// also used in the middle of connecting. Type 2 stands for folders; files keep their ETags, so an
// unchanged file is not transferred again just because its folder is listed anew.
void SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    SqlQuery deleteRemoteFolderEtagsQuery(_connection);
    deleteRemoteFolderEtagsQuery.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;");
    if (!deleteRemoteFolderEtagsQuery.exec())
        sqlFail(QStringLiteral("forceRemoteDiscoveryNextSyncLocked"), deleteRemoteFolderEtagsQuery);
}

// --- schema migrations

QList<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    // The list is empty when the table does not exist, since SQLite answers with no rows then, and
    // also when the question fails. Most callers take it as a failure, while
    // updateErrorTimesTableStructure() takes it as the sign that the table has yet to be created.
    // The table's name becomes part of the statement, so it must be a fixed name from the code.
    QList<QByteArray> columns;
    if (!checkConnect())
        return columns;
    SqlQuery query("PRAGMA table_info('" + table + "');", _connection);
    if (!query.exec())
        return columns;
    while (query.next().hasRow)
        columns.append(query.baValue(1));
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

// Drops a column of the metadata table together with its values. The name is put into the
// statement's text, so it has to be one fixed in the code.
bool SyncJournalDb::removeColumn(const QString &columnName)
{
    SqlQuery query(_connection);
    query.prepare(QStringLiteral("ALTER TABLE metadata DROP COLUMN %1;").arg(columnName).toLatin1());
    if (!query.exec())
        return sqlFail(QStringLiteral("update metadata structure: drop %1 column").arg(columnName), query);
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(columnName));
    return true;
}

// SQLite keeps the default of a column as text: for "DEFAULT -1" the answer is "-1", and NULL when
// none was declared. A column that does not exist gives no row and is reported as having no
// default, so callers first check that it is there.
bool SyncJournalDb::hasDefaultValue(const QString &columnName)
{
    SqlQuery query(_connection);
    query.prepare(QStringLiteral("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = '%1';")
                      .arg(columnName)
                      .toLatin1());
    if (!query.exec())
        return sqlFail(QStringLiteral("check default value for: %1").arg(columnName), query);
    const auto row = query.next();
    if (row.succeeded && row.hasRow)
        return !query.nullValue(0);
    qCWarning(lcDb) << "database error:" << query.error();
    return false;
}

// The steps run in this order and stop at the first that fails, so the result is true when all
// three went through.
bool SyncJournalDb::updateDatabaseStructure()
{
    if (!updateMetadataTableStructure())
        return false;
    if (!updateErrorTimesTableStructure())
        return false;
    return updateErrorBlacklistTableStructure();
}

bool SyncJournalDb::updateErrorTimesTableStructure()
{
    if (!tableColumns("errortimes").isEmpty())
        return true;
    // A journal that has synced before this table came holds errors whose beginning nobody noted.
    SqlQuery synced("SELECT 1 FROM metadata LIMIT 1;", _connection);
    // Asked before the new table is created and remembered until after. A record means that the
    // journal was in use before error times were kept; an empty table means a journal without a
    // past, whose times are complete from the beginning.
    const auto row = synced.next();
    if (!row.succeeded)
        return sqlFail(QStringLiteral("updateErrorTimesTableStructure: read metadata"), synced);
    SqlQuery create(_connection);
    create.prepare("CREATE TABLE IF NOT EXISTS errortimes(path TEXT PRIMARY KEY,status INTEGER,since INTEGER(8));");
    if (!create.exec())
        return sqlFail(QStringLiteral("updateErrorTimesTableStructure: create table"), create);
    // The mark is what errorTimesKnown() looks for. A journal without it counts as complete, so
    // the mark has to be set in the same upgrade that adds the table: the next run finds the table
    // and returns at the top.
    if (row.hasRow) {
        SqlQuery unknown(_connection);
        unknown.prepare("INSERT OR REPLACE INTO key_value_store (key, value) VALUES('errorTimesUnknown', 1);");
        if (!unknown.exec())
            return sqlFail(QStringLiteral("updateErrorTimesTableStructure: mark times unknown"), unknown);
    }
    commitInternal(QStringLiteral("update database structure: add errortimes table"));
    return true;
}

bool SyncJournalDb::updateMetadataTableStructure()
{
    // Read once at the start; each addition below is decided by this list. Adding a column that
    // exists would be an SQL error, so whatever changes the existing columns in between has to
    // read the list again, as the rebuilding of the quota columns does.
    auto columns = tableColumns("metadata");
    if (columns.isEmpty())
        return false;

    // Cleared by any failed statement and returned at the end. A failure does not stop the
    // function by itself.
    bool re = true;

    auto runStatement = [this, &re](const QByteArray &sql, const QString &failContext) {
        SqlQuery query(_connection);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(failContext, query);
            re = false;
        }
    };

    // Adds a column unless the table has it already, so the whole sequence can run at every
    // connect and costs nothing on a current journal but the check. Existing rows get NULL in a
    // new column, or the default where one is given; a column that is NOT NULL therefore needs a
    // default clause. The index is made along with its column, not for a column found in place.
    auto addMetadataColumn
        = [&](const QString &name, const QString &type, bool withIndex = false, const QString &defaultClause = {}) {
              if (columns.contains(name.toLatin1()))
                  return;
              QString sql = QStringLiteral("ALTER TABLE metadata ADD COLUMN %1 %2").arg(name, type);
              if (!defaultClause.isEmpty())
                  sql += QLatin1Char(' ') + defaultClause;
              sql += QLatin1Char(';');
              runStatement(sql.toLatin1(), QStringLiteral("updateMetadataTableStructure: add %1 column").arg(name));
              if (withIndex) {
                  runStatement(QStringLiteral("CREATE INDEX metadata_%1 ON metadata(%1);").arg(name).toLatin1(),
                      QStringLiteral("updateMetadataTableStructure: create index %1").arg(name));
              }
              commitInternal(QStringLiteral("update database structure: add %1 column").arg(name));
          };

    addMetadataColumn(QStringLiteral("fileid"), QStringLiteral("VARCHAR(128)"), true);
    addMetadataColumn(QStringLiteral("remotePerm"), QStringLiteral("VARCHAR(128)"));
    addMetadataColumn(QStringLiteral("filesize"), QStringLiteral("BIGINT"));

    runStatement("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
        QStringLiteral("updateMetadataTableStructure: create index inode"));
    commitInternal(QStringLiteral("update database structure: add inode index"));

    runStatement("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
        QStringLiteral("updateMetadataTableStructure: create index path"));
    commitInternal(QStringLiteral("update database structure: add path index"));

    // Serves the listing of a folder's direct children. SQLite uses an index on an expression when
    // the query contains the same expression, so the queries have to be written with
    // parent_hash(path) as it stands here.
    runStatement("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
        QStringLiteral("updateMetadataTableStructure: create index parent"));
    commitInternal(QStringLiteral("update database structure: add parent index"));

    addMetadataColumn(QStringLiteral("ignoredChildrenRemote"), QStringLiteral("INT"));
    addMetadataColumn(QStringLiteral("contentChecksum"), QStringLiteral("TEXT"));
    addMetadataColumn(QStringLiteral("contentChecksumTypeId"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("e2eMangledName"), QStringLiteral("TEXT"));
    addMetadataColumn(QStringLiteral("isE2eEncrypted"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("e2eCertificateFingerprint"), QStringLiteral("TEXT"));
    addMetadataColumn(QStringLiteral("isShared"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("lastShareStateFetchedTimestmap"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("sharedByMe"), QStringLiteral("INTEGER"));

    const auto uploadInfoColumns = tableColumns("uploadinfo");
    if (uploadInfoColumns.isEmpty())
        return false;
    if (!uploadInfoColumns.contains("contentChecksum")) {
        runStatement("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;",
            QStringLiteral("updateMetadataTableStructure: add contentChecksum column"));
        commitInternal(QStringLiteral("update database structure: add contentChecksum col for uploadinfo"));
    }

    const auto conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty())
        return false;
    // Adds the column that conflictRecord() and setConflictRecord() read and write as basePath;
    // the CREATE statement for this table does not have it.
    if (!conflictsColumns.contains("basePath")) {
        runStatement("ALTER TABLE conflicts ADD COLUMN basePath TEXT;",
            QStringLiteral("updateMetadataTableStructure: add basePath column"));
    }

    runStatement("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
        QStringLiteral("updateMetadataTableStructure: create index e2eMangledName"));
    runStatement("CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
        QStringLiteral("updateMetadataTableStructure: create index metadata_e2e_status"));
    // The encrypted folders alone, which the start of every run looks through: most journals have none.
    runStatement("CREATE INDEX IF NOT EXISTS metadata_e2e_folders ON metadata(isE2eEncrypted) WHERE type == 2 AND "
                 "isE2eEncrypted > 0;",
        QStringLiteral("updateMetadataTableStructure: create index metadata_e2e_folders"));
    commitInternal(QStringLiteral("update database structure: add e2eMangledName index"));

    addMetadataColumn(QStringLiteral("lock"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("lockType"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("lockOwnerDisplayName"), QStringLiteral("TEXT"));
    addMetadataColumn(QStringLiteral("lockOwnerId"), QStringLiteral("TEXT"));
    addMetadataColumn(QStringLiteral("lockOwnerEditor"), QStringLiteral("TEXT"));
    addMetadataColumn(QStringLiteral("lockTime"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("lockTimeout"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("lockToken"), QStringLiteral("TEXT"));

    const auto caseConflictsColumns = tableColumns("caseconflicts");
    if (caseConflictsColumns.isEmpty())
        return false;
    if (!caseConflictsColumns.contains("contentChecksum")) {
        runStatement("ALTER TABLE caseconflicts ADD COLUMN contentChecksum TEXT;",
            QStringLiteral("updateMetadataTableStructure: add contentChecksum column to caseconflicts"));
        commitInternal(QStringLiteral("update database structure: add contentChecksum col for caseconflicts"));
    }

    {
        SqlQuery query(_connection);
        query.prepare("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);");
        if (!query.exec()) {
            sqlFail(QStringLiteral("caseconflictsTableStructure: create index basePath"), query);
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add basePath index"));
    }

    addMetadataColumn(QStringLiteral("isLivePhoto"), QStringLiteral("INTEGER"));
    addMetadataColumn(QStringLiteral("livePhotoFile"), QStringLiteral("TEXT"));

    // Quota columns of some releases had no default; they are rebuilt with one.
    const QString quotaColumns[] = { QStringLiteral("quotaBytesUsed"), QStringLiteral("quotaBytesAvailable") };
    bool removed = false;
    for (const auto &column : quotaColumns) {
        // A quota column that is there but has no default is dropped, with whatever it held, and
        // added again below. All rows then have -1 in it until a new value is stored.
        if (columns.contains(column.toLatin1()) && !hasDefaultValue(column))
            removed = removeColumn(column);
    }
    // The list still names the dropped columns. Without reading it again addMetadataColumn() would
    // take them for present and leave the table without them.
    if (removed)
        columns = tableColumns("metadata");
    for (const auto &column : quotaColumns)
        addMetadataColumn(column, QStringLiteral("BIGINT"), false, QStringLiteral("DEFAULT -1 NOT NULL"));

    // Nullable and left out by the writes of older versions, which name their columns: a row they write anew
    // holds NULL (unknown), one they update keeps the time of an earlier reading, which only asks for more checks.
    addMetadataColumn(QStringLiteral("localSeenAt"), QStringLiteral("INTEGER"));

    return re;
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    // Brings the blacklist table up to date in the same way as the metadata table: the columns are
    // listed once, and what is missing is added and committed piece by piece.
    const auto columns = tableColumns("blacklist");
    if (columns.isEmpty())
        return false;

    bool re = true;
    auto runStatement = [this, &re](const QByteArray &sql, const QString &failContext) {
        SqlQuery query(_connection);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(failContext, query);
            re = false;
        }
    };

    // The two columns came together, so the presence of the first decides about both.
    if (!columns.contains("lastTryTime")) {
        runStatement("ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);",
            QStringLiteral("updateBlacklistTableStructure: Add lastTryTime fileid"));
        runStatement("ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);",
            QStringLiteral("updateBlacklistTableStructure: Add ignoreDuration fileid"));
        commitInternal(QStringLiteral("update database structure: add lastTryTime, ignoreDuration cols"));
    }
    if (!columns.contains("renameTarget")) {
        runStatement("ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);",
            QStringLiteral("updateBlacklistTableStructure: Add renameTarget"));
        commitInternal(QStringLiteral("update database structure: add renameTarget col"));
    }
    if (!columns.contains("errorCategory")) {
        runStatement("ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);",
            QStringLiteral("updateBlacklistTableStructure: Add errorCategory"));
        commitInternal(QStringLiteral("update database structure: add errorCategory col"));
    }
    if (!columns.contains("requestId")) {
        runStatement("ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);",
            QStringLiteral("updateBlacklistTableStructure: Add requestId"));
        commitInternal(QStringLiteral("update database structure: add requestId col"));
    }

    // Made for the look-ups that ignore case; the primary key on path compares exactly and could
    // not serve them.
    runStatement("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
        QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"));

    return re;
}

// Gives the status 4 to files and folders (types 0 and 2) that have the status 0 although the
// folder they lie in has another. With "a" at a status other than 0 and "a/b.txt" at 0, the file
// gets 4. The parent is found by comparing parent_hash() of the path with the folder's key. Rows
// with a status of their own are not touched.
bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";
    const auto query = _queryManager.get(PreparedSqlQueryManager::FixMigratedEncryptionStatus,
        QByteArrayLiteral(
            "UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 AND "
            "(invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata parentFolder "
            "WHERE parent_hash(invalidItem.path) = parentFolder.phash AND parentFolder.isE2eEncrypted <> 0)"),
        _connection);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

// --- prepared statements

bool SyncJournalDb::execPrepared(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values)
{
    // For callers that already hold the lock and have checked the connection; storeRow() does both
    // for those that have not. Places that share a key also share the text, since the key is what
    // identifies the prepared statement.
    return bindAndExec(_queryManager.get(key, sql, _connection), values);
}

bool SyncJournalDb::storeRow(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values)
{
    const Locker locker(this);
    // The connection is checked first, because the statement is prepared on it. The result says
    // that the statement ran, not that it changed a row.
    return checkConnect() && execPrepared(key, sql, values);
}

bool SyncJournalDb::readPreparedRow(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
    const std::function<void(const SqlQuery &)> &readRow)
{
    // Reads at most one row. The result is true even when there is none: the callback is just not
    // called, and what the caller prepared as the default stays. False means that the database
    // failed.
    const auto query = _queryManager.get(key, sql, _connection);
    if (!bindAndExec(query, values))
        return false;
    const auto next = query->next();
    if (!next.succeeded) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    if (next.hasRow)
        readRow(*query);
    return true;
}

bool SyncJournalDb::readPreparedRows(PreparedSqlQueryManager::Key key, const QByteArray &sql,
    const QVariantList &values, const std::function<void(const SqlQuery &)> &readRow)
{
    // Like readPreparedRow(), but for all rows. False can come after some rows have been handed
    // out.
    const auto query = _queryManager.get(key, sql, _connection);
    return bindAndExec(query, values) && forEachRow(*query, readRow);
}

// --- file records: reads

bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    const Locker locker(this);
    // Every answer but a row of this path leaves the record invalid. The path is emptied on the way out
    // rather than first, so that a record that is read again and again keeps its buffers.
    auto leaveInvalid = qScopeGuard([rec] { rec->_path.clear(); });

    // The record is invalid and the answer is true: "no such record" is a success here. False is
    // kept for a database that could not be asked, and callers have to tell the two apart.
    if (_metadataTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (filename.isEmpty())
        return true;

    // Built once: the look-up runs for every name of a sync.
    static const QByteArray byPathHashSql = getFileRecordQuery + " WHERE phash=?1";
    const auto query = _queryManager.get(PreparedSqlQueryManager::FileRecordByPathHash, byPathHashSql, _connection);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, getPHash(filename));
    // After a failure the connection is closed, so that the next operation starts with a new one
    // rather than with whatever state led to the error.
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        close();
        return false;
    }
    const auto next = query->next();
    if (!next.succeeded) {
        // The message is fetched before close(), while the connection it comes from still exists.
        const QString err = query->error();
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << err;
        close();
        return false;
    }
    if (next.hasRow) {
        sqlite3_stmt *stmt = query->sqliteStatement();
        // Another path with the same hash owns the row: not this path's record.
        if (!RowValues(stmt).holds(RecordPath, filename)) {
            qCWarning(lcDb) << "hash collision" << filename << query->baValue(RecordPath);
            return true;
        }
        if (!readRecordRow(stmt, *rec))
            return false;
        // Reached only when the row belongs to the path and was read completely; on every other
        // way out the guard empties the path, which makes the record invalid.
        leaveInvalid.dismiss();
    }
    return true;
}

bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    const Locker locker(this);
    // Cleared first, so every early return below leaves the record invalid. As with
    // getFileRecord(), true together with an invalid record means that there is none of this name.
    rec->_path.clear();

    if (_metadataTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (mangledName.isEmpty())
        return true;

    static const QByteArray byMangledNameSql = getFileRecordQuery + " WHERE e2eMangledName=?1";
    const auto query
        = _queryManager.get(PreparedSqlQueryManager::FileRecordByMangledName, byMangledNameSql, _connection);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, mangledName);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        close();
        return false;
    }
    const auto next = query->next();
    if (!next.succeeded) {
        const QString err = query->error();
        qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << err;
        close();
        return false;
    }
    // The name itself is the condition, so no check for a hash collision is needed here. A row
    // that fails halfway may have filled in the path already, hence the second clearing.
    if (next.hasRow && !readRecordRow(query->sqliteStatement(), *rec)) {
        rec->_path.clear();
        return false;
    }
    return true;
}

bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    const Locker locker(this);
    rec->_path.clear();

    // An inode of 0 stands for "not known" and would match the records whose number
    // avoidRenamesOnNextSync() has wiped.
    if (!inode || _metadataTableEmpty)
        return true;
    if (!checkConnect())
        return false;

    // An inode names one file, so two records with the same number leave open which is meant. The
    // second row is fetched just to notice this; more would add nothing.
    static const QByteArray byInodeSql = getFileRecordQuery + " WHERE inode=?1 LIMIT 2";
    bool read = true;
    int rows = 0;
    const bool stepped = readPreparedRows(PreparedSqlQueryManager::FileRecordByInode, byInodeSql, { inode },
        [this, rec, &read, &rows](const SqlQuery &query) {
            if (++rows == 1)
                read = readRecordRow(query.sqliteStatement(), *rec);
        });
    // Neither of the records is returned: the caller gets an invalid one and true, as if the inode
    // were not in the journal. A wrong guess would tie a file to the record of another.
    if (stepped && read && rows > 1) {
        qCInfo(lcDb) << "More than one record holds the inode" << inode << "among them" << rec->path();
        *rec = SyncJournalFileRecord();
        return true;
    }
    if (!read)
        rec->_path.clear();
    return stepped && read;
}

bool SyncJournalDb::enumerateRecords(PreparedSqlQueryManager::Key key, const QByteArray &sql,
    const QVariantList &values, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    // A row that cannot be read ends the enumeration as a failure: no callback for it or for any after it.
    bool read = true;
    const bool stepped = readPreparedRows(key, sql, values, [this, &rowCallback, &read](const SqlQuery &query) {
        if (!read)
            return;
        // Made anew for each row, so that the callback may keep a copy without the next row
        // changing its buffers.
        SyncJournalFileRecord rec;
        read = readRecordRow(query.sqliteStatement(), rec);
        if (read)
            rowCallback(rec);
    });
    return stepped && read;
}

bool SyncJournalDb::readRecordRow(sqlite3_stmt *stmt, SyncJournalFileRecord &rec, RecordBuffers buffers)
{
    // Fills everything that needs no other statement. Looking up the type's name below may run a
    // statement of its own; this does not disturb the row, since that is a different statement on
    // the same connection.
    readRecordColumns(stmt, rec);
    // Only an integer id finds a type, as only an integer equals the type's row id in SQL.
    sqlite3_value *typeId = sqlite3_column_value(stmt, RecordChecksumTypeId);
    // A null name, which stands for "no type" and leads to no header. A column holding NULL, or
    // anything but an integer, stays with it.
    static const QByteArray noType;
    const QByteArray *typeName = &noType;
    QByteArray readName;
    if (sqlite3_value_type(typeId) == SQLITE_INTEGER) {
        // the name known already is used where it is kept
        const qint64 id = sqlite3_value_int64(typeId);
        // Points into the cache rather than copying, which spares work for every row. Nothing is
        // added to the cache between here and the last use of the name; a name that has just been
        // looked up is taken from readName instead.
        if (const auto known = _checksumTypeNames.constFind(id); known != _checksumTypeNames.cend())
            typeName = &*known;
        else if (checksumTypeName(id, &readName))
            typeName = &readName;
        else
            return false;
    }
    sqlite3_value *checksum = sqlite3_column_value(stmt, RecordChecksum);
    const RowValues row(stmt);
    // OneBlock is for records that are kept for a while, as in readFilesInPath(): one allocation
    // for the four values. The other way suits a record that is overwritten by the next look-up,
    // whose separate buffers can be used again.
    if (buffers == RecordBuffers::OneBlock) {
        assignInOneBlock(row, *typeName, checksum, rec);
        return true;
    }
    row.assignBytes(RecordPath, rec._path);
    row.assignBytes(RecordEtag, rec._etag);
    row.assignBytes(RecordFileId, rec._fileId);
    assignChecksumHeader(*typeName, checksum, rec._checksumHeader);
    return true;
}

// True means that the question was answered, also when the id is unknown; the name is null then.
// False means that the database failed. Expects the lock and an open connection.
bool SyncJournalDb::checksumTypeName(qint64 id, QByteArray *name)
{
    const auto cached = _checksumTypeNames.constFind(id);
    if (cached != _checksumTypeNames.cend()) {
        *name = *cached;
        return true;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::ChecksumTypeNameById,
        QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _connection);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, id);
    const auto next = query->next();
    if (!next.succeeded) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    // An id without a type gives no name, and is not remembered: a type stored later may take it.
    if (!next.hasRow) {
        *name = QByteArray();
        return true;
    }
    // An empty name is a name (SQLite hands out no bytes for it), only NULL is none.
    if (query->nullValue(0))
        *name = QByteArray();
    else if (const QByteArray stored = query->baValue(0); !stored.isNull())
        *name = stored;
    else
        *name = QByteArray("");
    _checksumTypeNames.insert(id, *name);
    return true;
}

void SyncJournalDb::forgetChecksumTypes()
{
    // One cache leads from the name to the id, the other from the id to the name. They have to go
    // together, since either one could otherwise bring back an id that now belongs to another
    // type.
    _checksumTypeCache.clear();
    _checksumTypeNames.clear();
}

bool SyncJournalDb::getFileRecordsByFileId(
    const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    const Locker locker(this);
    // Without an id there is nothing to look for, and an empty one would match every record whose
    // id avoidRenamesOnNextSync() has emptied. Several records can share an id; the callback gets
    // them all, in no particular order.
    if (fileId.isEmpty() || _metadataTableEmpty)
        return true;
    if (!checkConnect())
        return false;

    static const QByteArray byFileIdSql = getFileRecordQuery + " WHERE fileid=?1";
    return enumerateRecords(PreparedSqlQueryManager::FileRecordsByFileId, byFileIdSql, { fileId }, rowCallback);
}

bool SyncJournalDb::getFilesBelowPath(
    const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    const Locker locker(this);
    if (_metadataTableEmpty)
        return true;
    if (!checkConnect())
        return false;

    if (path.isEmpty()) {
        // The appended "/" keeps a folder and its content together. Sorted by the bare path, "a-b"
        // would come between "a" and "a/c", because "-" is less than "/". With the slash the order
        // is "a-b/", "a/", "a/c/".
        static const QByteArray allSql = getFileRecordQuery + " ORDER BY path||'/' ASC";
        return enumerateRecords(PreparedSqlQueryManager::AllFileRecords, allSql, {}, rowCallback);
    }

    // "0" is the byte after "/": the range holds exactly the paths below, at any depth.
    static const QByteArray belowSql = getFileRecordQuery
        + " WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND e2eMangledName < "
          "(?1||'0')) "
          "ORDER BY path||'/' ASC";
    // For the path "a" the range runs from "a/" to "a0", both excluded: "a/x" and "a/x/y" are in
    // it, "a" itself and "ab" are not. The mangled name is tested the same way, so the content of
    // an encrypted folder is also found by the name the folder has on the server.
    return enumerateRecords(PreparedSqlQueryManager::FileRecordsBelowPath, belowSql, { path }, rowCallback);
}

bool SyncJournalDb::listFilesInPath(
    const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    const Locker locker(this);
    if (_metadataTableEmpty)
        return true;
    if (!checkConnect())
        return false;

    // The root is the empty path; its children carry no prefix, and parent_hash() gives them the
    // hash of the empty path, the same as getPHash() here.
    const QByteArray prefix = path.isEmpty() ? QByteArray() : path + '/';
    static const QByteArray inFolderSql = getFileRecordQuery + " WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC";
    // The index finds the rows whose parent has the same hash, which may belong to another folder
    // in the case of a collision. For the path "a" a row "a/b" passes, while "x/y" fails on the
    // prefix and "a/b/c" on the slash after it.
    return enumerateRecords(PreparedSqlQueryManager::FileRecordsInFolder, inFolderSql, { getPHash(path) },
        [&](const SyncJournalFileRecord &rec) {
            // Only a direct child: the parent's path, a "/" and a name without "/".
            if (!rec._path.startsWith(prefix) || rec._path.indexOf('/', prefix.size()) != -1) {
                qCWarning(lcDb) << "hash collision" << path << rec.path();
                return;
            }
            rowCallback(rec);
        });
}

SyncJournalDb::FolderRecords::FolderRecords(SyncJournalDb *journal, const QByteArray &prefix)
    : _journal(journal)
    , _prefix(prefix)
{
}

SyncJournalDb::FolderRecords::~FolderRecords()
{
    // Releasing a statement uses the connection, so it is done under the journal's lock. A reader
    // that still has its query thus needs the journal to be alive when it is destroyed.
    if (_query) {
        const Locker locker(_journal);
        _query.reset();
    }
}

void SyncJournalDb::FolderRecords::putInNameOrder()
{
    // The records stay where they are read; only their places are put in order, by keys taken once. The paths
    // share the folder's prefix, which ends in "/", so they compare as their names do. Names of ASCII alone
    // compare as their bytes in UTF-16 too; any other pair is compared whole by the general comparison.
    struct Key
    {
        QByteArrayView name;
        qsizetype place;
        bool ascii;
    };
    const qsizetype count = _held.size();
    std::vector<Key> keys;
    keys.reserve(size_t(count));
    for (qsizetype place = 0; place < count; ++place) {
        // A view into the held record, not a copy: _held must not change its records or their
        // number until the sorting is done.
        const QByteArrayView name = QByteArrayView(_held.at(place)._path).sliced(_prefix.size());
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
        keys.push_back({ name, place, ascii });
    }
    const auto inNameOrder = [this](const Key &a, const Key &b) {
        if (a.ascii && b.ascii)
            return a.name.compare(b.name) < 0;
        // The order of UTF-8 bytes and that of UTF-16 units differ for characters beyond the basic
        // plane. U+FF21 comes before U+1F600 by its bytes, EF against F0, but after it in UTF-16,
        // where the latter begins with D83D. The whole paths can be compared since they begin with
        // the same prefix.
        return Utility::compareUtf8AsUtf16(_held.at(a.place)._path, _held.at(b.place)._path) < 0;
    };
    // records written in the walk's order come back in it
    if (!std::is_sorted(keys.begin(), keys.end(), inNameOrder))
        std::sort(keys.begin(), keys.end(), inNameOrder);
    // After this _order.at(0) is the place in _held of the first name, and so on; next() walks
    // through this list.
    _order.resize(count);
    for (qsizetype i = 0; i < count; ++i)
        _order[i] = keys[size_t(i)].place;
}

// Without the query next() gives no more records. The flag tells a reading that broke off from one
// that came to its end, so that a listing cut short is not taken for the whole folder.
void SyncJournalDb::FolderRecords::end(bool failed)
{
    _failed = failed;
    _query.reset();
}

bool SyncJournalDb::FolderRecords::next(SyncJournalFileRecord *record)
{
    // Small folders have been read completely, so handing them out needs neither the lock nor the
    // database. Each record is given once, as it is swapped out of its place.
    if (_nextHeld < _order.size()) {
        // the buffers of the record taken before go with the one given up
        record->swap(_held[_order.at(_nextHeld++)]);
        return true;
    }
    if (!_query) {
        return false;
    }
    // Taken for each step of a large folder and not for the whole reading, so other threads can
    // use the journal between two records.
    const Locker locker(_journal);
    for (;;) {
        // A connection closed since the last step has finished the statement: that step fails.
        const auto step = _query->next();
        if (!step.succeeded || !step.hasRow) {
            end(!step.succeeded);
            return false;
        }
        if (!_journal->readRecordRow(_query->sqliteStatement(), *record)) {
            end(true);
            return false;
        }
        // Only a direct child: the parent's path, a "/" and a name without "/".
        if (record->_path.startsWith(_prefix) && record->_path.indexOf('/', _prefix.size()) == -1) {
            return true;
        }
        qCWarning(lcDb) << "hash collision" << _prefix << record->path();
    }
}

// A pair that changes with every row written over the connection, in any table, and with every new
// connection or rollback. SQLite's count starts at 0 for each connection, so by itself it could
// come back to an earlier value.
SyncJournalDb::WriteStamp SyncJournalDb::writeStamp()
{
    auto *db = _connection.sqliteDb();
    return { _connectionsAndRollbacks, db ? qint64(sqlite3_total_changes64(db)) : 0 };
}

SyncJournalDb::Locker::Locker(SyncJournalDb *journal)
    : _journal(journal)
{
    // May be taken again by a thread that holds it already, which happens whenever one public
    // method calls another.
    _journal->_journalMutex.lock();
}

SyncJournalDb::Locker::~Locker()
{
    // Published before the lock is released: a thread that then takes the lock, or asks
    // isCurrent() without it, already sees what this operation has written. In the other order
    // there would be a moment in which an outdated reading passed for current.
    _journal->publishState();
    _journal->_journalMutex.unlock();
}

quint64 SyncJournalDb::publishState()
{
    const bool open = _connection.isOpen();
    const WriteStamp stamp = writeStamp();
    // Relaxed is enough here, because the value is written under the lock, which the caller holds.
    // Readers without the lock use an acquiring load against the release below.
    quint64 state = _state.load(std::memory_order_relaxed);
    // A stamp never comes back: the rows changed only grow on one connection, and a new connection or a rollback
    // counts one more.
    if (open != _publishedOpen || stamp != _publishedStamp) {
        _publishedOpen = open;
        _publishedStamp = stamp;
        // The lowest bit says whether the connection is open, the rest counts up. From 5 (open)
        // the next state is 7 when open and 6 when closed; from 6 it is 9 or 8. Each change thus
        // gives a number not used before.
        state = ((state | 1) + 1) | (open ? 1 : 0);
        _state.store(state, std::memory_order_release);
    }
    return state;
}

bool SyncJournalDb::isCurrent(const FolderRecords &records)
{
    // Asked by the walk for every folder while the journal's reader may hold the lock for the next folder's read:
    // the state published by the operations finished so far answers then, and an operation under way on another
    // thread counts as one after this question. Free, or held by this thread, the lock is taken, and what this
    // thread has written within an operation of its own counts too.
    quint64 state = 0;
    if (_journalMutex.tryLock()) {
        state = publishState();
        _journalMutex.unlock();
    } else {
        state = _state.load(std::memory_order_acquire);
    }
    // The records must have been read to their end, from this journal, and the connection must be
    // open with nothing written since. The state covers all tables, so a write that has nothing to
    // do with the folder also gives false, which costs a new reading but never hides a change.
    return records.readWhole() && records._journal == this && (state & 1) && records._readAt == state;
}

SyncJournalDb::FolderRecords SyncJournalDb::readFilesInPath(const QByteArray &path, qsizetype heldAtMost)
{
    const Locker locker(this);
    FolderRecords records(this, path.isEmpty() ? QByteArray() : path + '/');
    if (_metadataTableEmpty) {
        // An empty journal gives an empty listing that is still a complete and successful one, so
        // it gets its state like any other reading.
        records._readAt = publishState();
        return records;
    }
    if (!checkConnect()) {
        records._failed = true;
        return records;
    }
    // Taken after checkConnect(), since connecting changes the state, and before the rows are
    // read. Both happen under one lock, so no write can slip in between the number and the rows it
    // vouches for.
    records._readAt = publishState();
    // A folder of few records is read here, in the index's order, and put in the names' order by the comparison
    // that the collation below makes: the paths share the folder's prefix, so they compare as the names do.
    static const QByteArray unsortedSql = getFileRecordQuery + " WHERE parent_hash(path) = ?1";
    // One prepared statement for all folders. That works because its rows are used up before the
    // lock is released.
    const auto unsorted = _queryManager.get(PreparedSqlQueryManager::FolderRecordsUnsorted, unsortedSql, _connection);
    if (!bindAndExec(unsorted, { getPHash(path) })) {
        records._failed = true;
        return records;
    }
    bool tooMany = false;
    forever
    {
        const auto step = unsorted->next();
        if (!step.succeeded) {
            qCWarning(lcDb) << "database error:" << unsorted->error();
            records._held.clear();
            records._failed = true;
            return records;
        }
        if (!step.hasRow) {
            break;
        }
        if (heldAtMost > 0 && records._held.size() >= heldAtMost) {
            // Noticed when one more row arrives than may be held: with a limit of 100 the 101st
            // row ends the loop before it is read. A limit of 0 or less means that there is none,
            // and the folder is held whatever its size.
            tooMany = true;
            break;
        }
        // read where it is held
        SyncJournalFileRecord &record = records._held.emplaceBack();
        if (!readRecordRow(unsorted->sqliteStatement(), record, RecordBuffers::OneBlock)) {
            records._held.clear();
            records._failed = true;
            return records;
        }
        // Only a direct child: the parent's path, a "/" and a name without "/".
        if (!record._path.startsWith(records._prefix) || record._path.indexOf('/', records._prefix.size()) != -1) {
            qCWarning(lcDb) << "hash collision" << records._prefix << record.path();
            records._held.removeLast();
            continue;
        }
    }
    if (!tooMany) {
        records.putInNameOrder();
        return records;
    }
    // What was collected is dropped, as the second query gives the folder again from its first
    // name on.
    records._held.clear();

    // A large folder: a sort rather than an index gives the names' order, so the rows are all read at the first
    // step and writes of this folder's records later leave the rows given unchanged.
    static const QByteArray inNameOrderSql
        = getFileRecordQuery + " WHERE parent_hash(path) = ?1 ORDER BY path COLLATE utf16order ASC";
    // A statement of its own, not one of the manager's: it lives on in the returned object, while
    // other operations, including the reading of another large folder, run on the journal.
    auto query = std::make_unique<SqlQuery>(_connection);
    if (query->prepare(inNameOrderSql) != SQLITE_OK) {
        qCWarning(lcDb) << "database error:" << query->error();
        records._failed = true;
        return records;
    }
    query->bindValue(1, getPHash(path));
    records._query = std::move(query);
    return records;
}

// Tells whether any of the ids occurs in the journal. False also stands for an empty list and for
// a failed query.
bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty())
        return false;

    const Locker locker(this);
    if (!checkConnect())
        return false;

    // Both sides are compared as integers. The cast takes the leading digits of a text, so the
    // number 42 matches a stored id such as "00000042abc".
    const auto query = _queryManager.get(PreparedSqlQueryManager::AnyFileIdPresent,
        QByteArrayLiteral("SELECT 1 FROM metadata, json_each(?1) file_ids WHERE CAST(metadata.fileid AS INTEGER) = "
                          "CAST(file_ids.value AS INTEGER) LIMIT 1;"),
        _connection);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }

    QJsonArray ids;
    // The ids travel as one JSON array of texts, such as ["42","77"], so one prepared statement
    // serves a list of any length.
    for (const auto id : fileIds)
        ids.append(QString::number(id));
    query->bindValue(1, QJsonDocument(ids).toJson(QJsonDocument::Compact));
    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }
    const auto next = query->next();
    return next.succeeded && next.hasRow && query->intValue(0) == 1;
}

// --- file records: writes

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty())
        return 0;

    const auto it = _checksumTypeCache.constFind(checksumType);
    if (it != _checksumTypeCache.cend())
        return *it;

    // Insert first and ask afterwards: OR IGNORE makes the insert harmless for a type that is
    // there already, so the select finds the row in either case.
    if (!execPrepared(PreparedSqlQueryManager::InsertChecksumType,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), { checksumType })) {
        return 0;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::ChecksumTypeIdByName,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _connection);
    if (!bindAndExec(query, { checksumType }))
        return 0;
    if (!query->next().hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    // Remembered after a success only, so a failure is tried again next time. A rollback can take
    // the inserted row away, which is why the hook set in connectAndSetUp() clears this cache.
    _checksumTypeCache[checksumType] = id;
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    const Locker locker(this);
    if (!checkConnect())
        return {};

    const auto query = _queryManager.get(PreparedSqlQueryManager::ChecksumTypeNameById,
        QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _connection);
    if (!bindAndExec(query, { checksumTypeId }))
        return {};
    if (!query->next().hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return {};
    }
    return query->baValue(0);
}

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    // Worked on as a copy, because the ETag may have to be replaced before storing.
    SyncJournalFileRecord record = _record;
    const Locker locker(this);

    if (record._modtime <= 0)
        qCCritical(lcDb) << "invalid modification time";

    if (!_etagStorageFilter.isEmpty()) {
        // The filter holds folders with a closing slash, set by schedulePathForRemoteDiscovery().
        // With "a/b/" in it, the records "a" and "a/b" are stored with the invalid ETag and
        // "a/b/c" with its own. The slash added here keeps a record "a" from matching an entry
        // "ab/".
        const QByteArray prefix = record._path + "/";
        for (const auto &it : std::as_const(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                record._etag = invalidEtag;
                break;
            }
        }
    }

    qCInfo(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode
                 << "modtime:" << record._modtime << "seen at:" << record._localSeenAt << "type:" << record._type
                 << "etag:" << record._etag << "fileId:" << record._fileId
                 << "remotePerm:" << record._remotePerm.toString() << "fileSize:" << record._fileSize
                 << "checksum:" << record._checksumHeader << "e2eMangledName:" << record.e2eMangledName()
                 << "isE2eEncrypted:" << record.isE2eEncrypted()
                 << "lock:" << (record._lockstate._locked ? "true" : "false")
                 << "lock owner type:" << record._lockstate._lockOwnerType
                 << "lock owner:" << record._lockstate._lockOwnerDisplayName
                 << "lock owner id:" << record._lockstate._lockOwnerId
                 << "lock editor:" << record._lockstate._lockOwnerEditor << "sharedByMe:" << record._sharedByMe
                 << "isShared:" << record._isShared
                 << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp << "isLivePhoto"
                 << record._isLivePhoto << "livePhotoFile" << record._livePhotoFile
                 << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                 << "bytesAvailable:" << record._folderQuota.bytesAvailable;

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    // Bound as byte arrays, empty values become empty text, never NULL.
    const QByteArray etag = record._etag;
    const QByteArray fileId = record._fileId;
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    // A header that cannot be taken apart is treated as if there were none: the record is stored
    // with the type 0 and an empty checksum rather than refused.
    if (!parseChecksumHeader(record._checksumHeader, &checksumType, &checksum)) {
        checksumType.clear();
        checksum.clear();
    }
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    // A row of another path with the same hash stays: the update only applies to the same path.
    const auto query = _queryManager.get(PreparedSqlQueryManager::StoreFileRecord,
        QByteArrayLiteral(
            "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
            "remotePerm, filesize, "
            "ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, isE2eEncrypted, "
            "e2eCertificateFingerprint, "
            "lock, lockType, lockOwnerDisplayName, lockOwnerId, lockOwnerEditor, lockTime, lockTimeout, lockToken, "
            "isShared, "
            "lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
            "quotaBytesAvailable, localSeenAt) "
            "VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
            "?20, ?21, ?22, ?23, "
            "?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35) "
            "ON CONFLICT(phash) DO UPDATE SET pathlen=excluded.pathlen, path=excluded.path, inode=excluded.inode, "
            "uid=excluded.uid, "
            "gid=excluded.gid, mode=excluded.mode, modtime=excluded.modtime, type=excluded.type, md5=excluded.md5, "
            "fileid=excluded.fileid, remotePerm=excluded.remotePerm, filesize=excluded.filesize, "
            "ignoredChildrenRemote=excluded.ignoredChildrenRemote, contentChecksum=excluded.contentChecksum, "
            "contentChecksumTypeId=excluded.contentChecksumTypeId, e2eMangledName=excluded.e2eMangledName, "
            "isE2eEncrypted=excluded.isE2eEncrypted, e2eCertificateFingerprint=excluded.e2eCertificateFingerprint, "
            "lock=excluded.lock, lockType=excluded.lockType, lockOwnerDisplayName=excluded.lockOwnerDisplayName, "
            "lockOwnerId=excluded.lockOwnerId, lockOwnerEditor=excluded.lockOwnerEditor, lockTime=excluded.lockTime, "
            "lockTimeout=excluded.lockTimeout, lockToken=excluded.lockToken, isShared=excluded.isShared, "
            "lastShareStateFetchedTimestmap=excluded.lastShareStateFetchedTimestmap, sharedByMe=excluded.sharedByMe, "
            "isLivePhoto=excluded.isLivePhoto, livePhotoFile=excluded.livePhotoFile, "
            "quotaBytesUsed=excluded.quotaBytesUsed, "
            "quotaBytesAvailable=excluded.quotaBytesAvailable, localSeenAt=excluded.localSeenAt "
            "WHERE metadata.path = excluded.path;"),
        _connection);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }

    query->bindValue(1, phash);
    query->bindValue(2, int(record._path.size()));
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    // The columns uid, gid and mode are written as zeros; the record query does not read them.
    query->bindValue(5, 0);
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, int(record._type));
    query->bindValue(10, etag);
    query->bindValue(11, fileId);
    query->bindValue(12, remotePerm);
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._ignoredChildrenRemote ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, static_cast<int>(record._e2eEncryptionStatus));
    // The same goes for the certificate's fingerprint, which is written empty.
    query->bindValue(19, QByteArray());
    query->bindValue(20, record._lockstate._locked ? 1 : 0);
    query->bindValue(21, record._lockstate._lockOwnerType);
    query->bindValue(22, record._lockstate._lockOwnerDisplayName);
    query->bindValue(23, record._lockstate._lockOwnerId);
    query->bindValue(24, record._lockstate._lockOwnerEditor);
    query->bindValue(25, record._lockstate._lockTime);
    query->bindValue(26, record._lockstate._lockTimeout);
    query->bindValue(27, record._lockstate._lockToken);
    query->bindValue(28, record._isShared);
    query->bindValue(29, record._lastShareStateFetchedTimestamp);
    query->bindValue(30, record._sharedByMe);
    query->bindValue(31, record._isLivePhoto);
    query->bindValue(32, record._livePhotoFile);
    query->bindValue(33, record._folderQuota.bytesUsed);
    query->bindValue(34, record._folderQuota.bytesAvailable);
    query->bindValue(35, record._localSeenAt);

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }
    // The condition at the end of the statement makes the update apply to a row of the same path.
    // No affected row means that the key belongs to another path, whose record is left as it was.
    // The caller gets an error, as the item is not in the journal.
    if (query->numRowsAffected() == 0) {
        qCWarning(lcDb) << "hash collision: the record of" << record.path()
                        << "shares its key with another path, not written";
        return tr("The record of %1 could not be written: another path has the same key.").arg(record.path());
    }

    // From here on look-ups have to ask the table. With the flag still set they would go on
    // answering "no record" for what has just been stored.
    _metadataTableEmpty = false;
    return {};
}

bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    const Locker locker(this);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const QByteArray path = filename.toUtf8();
    // The key finds the row quickly and the path makes sure that it is the right one: another path
    // with the same hash keeps its record. Deleting a record that does not exist is a success.
    if (!execPrepared(PreparedSqlQueryManager::DeleteFileRecord,
            QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1 AND path=?2"), { getPHash(path), path })) {
        return false;
    }
    if (!recursively)
        return true;
    // Takes everything below at any depth: for "a" the records "a/x" and "a/x/y", but not "ab".
    // The folder's own record was deleted above.
    return execPrepared(PreparedSqlQueryManager::DeleteFileRecordsBelowPath,
        QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), { path });
}

void SyncJournalDb::clearFileTable()
{
    const Locker locker(this);
    SqlQuery query(_connection);
    query.prepare("DELETE FROM metadata;");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

bool SyncJournalDb::updateFileRecordChecksum(
    const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    const Locker locker(this);
    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const QByteArray path = filename.toUtf8();
    const qint64 phash = getPHash(path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // A type not seen before is stored on the way, so that the update can refer to it by its id.
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    // Changes an existing record and nothing else. For a path without one no row is affected, and
    // the result is still true.
    return execPrepared(PreparedSqlQueryManager::StoreFileRecordChecksum,
        QByteArrayLiteral(
            "UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1 AND path == ?4;"),
        { phash, contentChecksum, checksumTypeId, path });
}

bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
    qint64 localSeenAt, const SyncJournalFileLockInfo &lockInfo)
{
    const Locker locker(this);
    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode << "seen at" << localSeenAt;

    const QByteArray path = filename.toUtf8();
    const qint64 phash = getPHash(path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // Replaces what can be learned from the local file, together with the lock information. ETag,
    // file id, permissions and checksum stay as they are. The values are bound by position: the
    // path is ?13 and the time of the reading ?14, although the latter comes first in the text of
    // the statement.
    return execPrepared(PreparedSqlQueryManager::StoreFileRecordLocalMetadata,
        QByteArrayLiteral(
            "UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, lockOwnerDisplayName=?7, "
            "lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, lockTimeout=?11, lockToken=?12, localSeenAt=?14 "
            "WHERE phash == ?1 AND path == ?13;"),
        { phash, inode, modtime, size, lockInfo._locked ? 1 : 0, lockInfo._lockOwnerType,
            lockInfo._lockOwnerDisplayName, lockInfo._lockOwnerId, lockInfo._lockOwnerEditor, lockInfo._lockTime,
            lockInfo._lockTimeout, lockInfo._lockToken, path, localSeenAt });
}

// --- error blacklist

QString SyncJournalDb::blacklistKey(const QString &path) const
{
    if (!_blacklistCaseInsensitive)
        return path;
    // SQLite's NOCASE folds ASCII letters only; keep sets are folded the same way.
    QString key = path;
    // "Ä.TXT" becomes "Ä.txt": the same letters change as in SQLite's comparison. A general
    // lower-casing would also change the first letter and could make two entries equal that SQLite
    // keeps apart.
    for (QChar &c : key) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return key;
}

void SyncJournalDb::setBlacklistIgnoresCase(bool ignores)
{
    const Locker locker(this);
    // Two members on purpose: the first is remembered for later connections, which work out the
    // rule anew, and the second makes the rule count at once.
    _blacklistIgnoresCaseByDrive = ignores;
    _blacklistCaseInsensitive = ignores;
}

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    const Locker locker(this);
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty())
        return entry;
    if (!checkConnect())
        return entry;

    // Nothing is reported on failure: the entry then stays as empty as for a file that is not on
    // the list.
    readPreparedRow(blacklistLookupKey(_blacklistCaseInsensitive), blacklistLookupSql(_blacklistCaseInsensitive),
        { file }, [&entry, &file](const SqlQuery &query) {
            entry._lastTryEtag = query.baValue(0);
            entry._lastTryModtime = static_cast<qint64>(query.int64Value(1));
            entry._retryCount = query.intValue(2);
            entry._errorString = query.stringValue(3);
            entry._lastTryTime = static_cast<qint64>(query.int64Value(4));
            entry._ignoreDuration = static_cast<qint64>(query.int64Value(5));
            entry._renameTarget = query.stringValue(6);
            entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query.intValue(7));
            entry._requestId = query.baValue(8);
            // The spelling asked for, which may differ in case from the stored one. It is set in
            // the callback, so the path is filled exactly when an entry was found.
            entry._path = file;
        });
    return entry;
}

void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    const Locker locker(this);
    qCInfo(lcDb) << "Setting blacklist entry for" << item._path << item._retryCount << item._errorString
                 << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                 << item._renameTarget << int(item._errorCategory);

    if (!checkConnect())
        return;

    // The primary key compares exactly, so REPLACE alone would leave "A.txt" in place when "a.txt"
    // is written, and a look-up would then find either of the two. If the deletion fails nothing
    // is written, which keeps it at one entry.
    if (_blacklistCaseInsensitive && !item._path.isEmpty()) {
        // Where case does not tell files apart, an entry under another spelling is this item's entry.
        SqlQuery query(_connection);
        query.prepare("DELETE FROM blacklist WHERE path=?1 COLLATE NOCASE");
        query.bindValue(1, item._path);
        if (!query.exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return;
        }
    }

    execPrepared(PreparedSqlQueryManager::StoreBlacklistEntry,
        QByteArrayLiteral("INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, "
                          "errorstring, lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId) VALUES ( "
                          "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        { item._path, item._lastTryEtag, item._lastTryModtime, item._retryCount, item._errorString, item._lastTryTime,
            item._ignoreDuration, item._renameTarget, int(item._errorCategory), item._requestId });
}

void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty())
        return;

    const Locker locker(this);
    if (!checkConnect())
        return;

    SqlQuery query(_connection);
    // Follows the same rule of comparison as the look-up, so that an entry that can be found can
    // also be removed.
    query.prepare(_blacklistCaseInsensitive ? QByteArrayLiteral("DELETE FROM blacklist WHERE path=?1 COLLATE NOCASE")
                                            : QByteArrayLiteral("DELETE FROM blacklist WHERE path=?1"));
    query.bindValue(1, file);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
}

void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    SqlQuery query(_connection);
    query.prepare("DELETE FROM blacklist WHERE errorCategory=?1");
    query.bindValue(1, int(category));
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
}

// Returns the number of entries removed. 0 means that the list was empty and -1 that the database
// failed.
int SyncJournalDb::wipeErrorBlacklist()
{
    const Locker locker(this);
    if (!checkConnect())
        return -1;

    SqlQuery query(_connection);
    query.prepare("DELETE FROM blacklist");
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

// Runs a statement that counts. The result 0 stands for no rows as well as for a failure, which is
// logged through sqlFail() under the given context.
int SyncJournalDb::countRows(const QByteArray &sql, const QString &failureContext)
{
    const Locker locker(this);
    if (!checkConnect())
        return 0;

    SqlQuery query(_connection);
    query.prepare(sql);
    const auto next = query.next();
    if (!next.succeeded) {
        sqlFail(failureContext, query);
        return 0;
    }
    return next.hasRow ? query.intValue(0) : 0;
}

int SyncJournalDb::errorBlackListEntryCount()
{
    return countRows("SELECT count(*) FROM blacklist", QStringLiteral("Count number of blacklist entries failed"));
}

bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    const Locker locker(this);
    if (!checkConnect())
        return false;

    SqlQuery query(_connection);
    query.prepare("SELECT path FROM blacklist");
    if (!query.exec())
        return false;

    // Both sides go through blacklistKey(). With a rule that ignores case, "Docs/A.txt" in the set
    // keeps a stored "docs/a.TXT"; with the exact rule it does not.
    QSet<QString> keepKeys;
    for (const auto &path : keep)
        keepKeys.insert(blacklistKey(path));

    // Collected first and deleted after the reading is finished, so the table does not change
    // under the statement that is walking through it.
    QStringList stale;
    forever
    {
        const auto next = query.next();
        if (!next.succeeded)
            return false;
        if (!next.hasRow)
            break;
        const QString path = query.stringValue(0);
        if (!keepKeys.contains(blacklistKey(path)))
            stale.append(path);
    }

    SqlQuery deleteQuery(_connection);
    // The exact comparison is right under both rules here, because the paths come from the table
    // itself.
    deleteQuery.prepare("DELETE FROM blacklist WHERE path = ?");
    for (const auto &path : std::as_const(stale)) {
        deleteQuery.reset_and_clear_bindings();
        deleteQuery.bindValue(1, path);
        if (!deleteQuery.exec())
            return false;
    }
    return true;
}

// --- error times

std::optional<QList<SyncJournalDb::ErrorTime>> SyncJournalDb::errorTimes(int atMost)
{
    const Locker locker(this);
    if (!checkConnect())
        return std::nullopt;

    SqlQuery query(_connection);
    query.prepare("SELECT path, status, since FROM errortimes LIMIT ?1");
    query.bindValue(1, atMost);
    if (!query.exec())
        return std::nullopt;
    QList<ErrorTime> times;
    forever
    {
        const auto next = query.next();
        if (!next.succeeded)
            return std::nullopt;
        if (!next.hasRow)
            break;
        ErrorTime time;
        time.path = query.stringValue(0);
        time.status = query.intValue(1);
        // NULL reads as 0: not known.
        time.since = std::max<qint64>(0, static_cast<qint64>(query.int64Value(2)));
        times.append(time);
    }
    return times;
}

bool SyncJournalDb::setErrorTimes(const QList<ErrorTime> &times)
{
    const Locker locker(this);
    if (!checkConnect())
        return false;

    SqlQuery wipe(_connection);
    // The new list replaces the old one as a whole, so an empty list just clears the table.
    wipe.prepare("DELETE FROM errortimes");
    if (!wipe.exec())
        return sqlFail(QStringLiteral("Deletion of the error times failed"), wipe);
    SqlQuery insert(_connection);
    insert.prepare("INSERT OR REPLACE INTO errortimes (path, status, since) VALUES (?1, ?2, ?3)");
    for (const auto &time : times) {
        // Clearing the bindings matters here: an entry without a known time binds no third value
        // and would otherwise be stored with the time of the entry before it.
        insert.reset_and_clear_bindings();
        insert.bindValue(1, time.path);
        insert.bindValue(2, time.status);
        // Left unbound, a time not known is NULL.
        if (time.since > 0)
            insert.bindValue(3, time.since);
        if (!insert.exec())
            return sqlFail(QStringLiteral("Storing an error time failed"), insert);
    }
    return true;
}

bool SyncJournalDb::errorTimesKnown()
{
    // The mark is set by updateErrorTimesTableStructure() for journals older than the table of
    // error times. A journal without the mark reads the default 0 and counts as known.
    return keyValueStoreGetInt(QStringLiteral("errorTimesUnknown"), 0) == 0;
}

void SyncJournalDb::setErrorTimesKnown()
{
    keyValueStoreDelete(QStringLiteral("errorTimesUnknown"));
}

// --- transfer resume and poll state

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    const Locker locker(this);
    DownloadInfo info;
    if (!checkConnect())
        return info;

    // The info becomes valid in the callback alone, so an invalid one is the answer for a path
    // without a row and for a failure.
    readPreparedRow(PreparedSqlQueryManager::DownloadInfoByPath,
        QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"), { file },
        [&info](const SqlQuery &query) {
            info._tmpfile = query.stringValue(0);
            info._etag = query.baValue(1);
            info._errorCount = query.intValue(2);
            info._valid = true;
        });
    return info;
}

void SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &info)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    // An info that is not valid means "delete the entry". moveDownloadInfosBelow() uses this by
    // passing a default one.
    if (info._valid) {
        execPrepared(PreparedSqlQueryManager::StoreDownloadInfo,
            QByteArrayLiteral(
                "INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) VALUES ( ?1 , ?2, ?3, ?4 )"),
            { file, info._tmpfile, info._etag, info._errorCount });
        return;
    }
    execPrepared(PreparedSqlQueryManager::DeleteDownloadInfo,
        QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), { file });
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep, bool *ok)
{
    QList<DownloadInfo> deleted;
    bool complete = false;
    // Reports on every way out, including the early returns, where the flag is still false. A
    // caller can thus trust a true: all entries were looked at and all stale ones deleted.
    auto report = qScopeGuard([&complete, ok] {
        if (ok)
            *ok = complete;
    });

    const Locker locker(this);
    if (!checkConnect())
        return deleted;

    SqlQuery query(_connection);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return deleted;
    }

    // From here on the result counts as complete until something goes wrong. A reading that breaks
    // off clears the flag, but the stale rows found until then are still deleted.
    complete = true;
    // The two lists run in parallel. deleteRowsByPath() works from the front and returns how many
    // rows it deleted, so the same number of infos from the front belongs to those rows.
    QStringList stalePaths;
    QList<DownloadInfo> staleInfos;
    forever
    {
        const auto next = query.next();
        if (!next.succeeded) {
            complete = false;
            break;
        }
        if (!next.hasRow)
            break;
        const QString path = query.stringValue(3);
        if (keep.contains(path))
            continue;
        DownloadInfo info;
        info._tmpfile = query.stringValue(0);
        info._etag = query.baValue(1);
        info._errorCount = query.intValue(2);
        info._valid = true;
        stalePaths.append(path);
        staleInfos.append(info);
    }

    // Only what is really gone is handed back: the caller removes those temporary files, and a row
    // that stays must keep its file.
    return staleInfos.first(deleteRowsByPath(PreparedSqlQueryManager::DeleteDownloadInfo,
        QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), stalePaths, &complete));
}

qsizetype SyncJournalDb::deleteRowsByPath(
    PreparedSqlQueryManager::Key key, const QByteArray &sql, const QStringList &paths, bool *complete)
{
    const auto deleteQuery = _queryManager.get(key, sql, _connection);
    if (!deleteQuery) {
        qCWarning(lcDb) << "database error:" << deleteQuery->error();
        *complete = false;
        return 0;
    }
    // Stops at the first failure and returns the number deleted so far: with three paths and a
    // failure at the second the result is 1, and *complete becomes false. *complete is not set to
    // true here, so a failure noted earlier by the caller is kept.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        deleteQuery->reset_and_clear_bindings();
        deleteQuery->bindValue(1, paths.at(i));
        if (!deleteQuery->exec()) {
            qCWarning(lcDb) << "database error:" << deleteQuery->error();
            *complete = false;
            return i;
        }
    }
    return paths.size();
}

QList<QPair<QString, SyncJournalDb::DownloadInfo>> SyncJournalDb::downloadInfosBelow(const QString &folder)
{
    QList<QPair<QString, DownloadInfo>> below;
    // Expects the lock and an open connection. The slash leaves out the folder itself and
    // neighbours with a longer name: for "a" the entry "a/x" is taken, "a" and "ab" are not.
    const QString prefix = folder + QLatin1Char('/');
    SqlQuery query(_connection);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return below;
    }
    // All entries are collected before the function returns, so callers can change the table while
    // they go through the result.
    forever
    {
        const auto next = query.next();
        if (!next.succeeded || !next.hasRow)
            break;
        const QString path = query.stringValue(3);
        if (!path.startsWith(prefix))
            continue;
        DownloadInfo info;
        info._tmpfile = query.stringValue(0);
        info._etag = query.baValue(1);
        info._errorCount = query.intValue(2);
        info._valid = true;
        below.append({ path, info });
    }
    return below;
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::moveDownloadInfosBelow(const QString &from, const QString &to)
{
    QList<DownloadInfo> displaced;
    const Locker locker(this);
    if (from.isEmpty() || to.isEmpty() || from == to || !checkConnect())
        return displaced;

    // Moving "a" to "b" turns the entry "a/x.txt" into "b/x.txt". The name of the temporary file
    // gets the same treatment if it lies below the old folder, and is otherwise left alone.
    const QString prefix = from + QLatin1Char('/');
    for (auto &[path, info] : downloadInfosBelow(from)) {
        const QString newPath = to + path.mid(from.size());
        if (info._tmpfile.startsWith(prefix))
            info._tmpfile = to + info._tmpfile.mid(from.size());
        // An entry that exists at the new path wins. The moved one is then not stored but
        // returned, with its temporary file already named as it is after the move, so that the
        // caller can deal with that file. The entry at the old path goes in both cases.
        const bool taken = getDownloadInfo(newPath)._valid;
        if (!taken)
            setDownloadInfo(newPath, info);
        setDownloadInfo(path, DownloadInfo());
        if (taken)
            displaced.append(info);
    }
    return displaced;
}

QStringList SyncJournalDb::downloadTmpFilesBelow(const QString &folder)
{
    QStringList tmpFiles;
    const Locker locker(this);
    if (folder.isEmpty() || !checkConnect())
        return tmpFiles;
    for (const auto &[path, info] : downloadInfosBelow(folder)) {
        if (!info._tmpfile.isEmpty())
            tmpFiles.append(info._tmpfile);
    }
    return tmpFiles;
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::deleteDownloadInfosBelow(const QString &folder)
{
    QList<DownloadInfo> below;
    const Locker locker(this);
    if (folder.isEmpty() || !checkConnect())
        return below;

    QStringList paths;
    // Both lists are filled in the same order, so that the number of deleted rows can be used to
    // cut the infos.
    for (const auto &[path, info] : downloadInfosBelow(folder)) {
        paths.append(path);
        below.append(info);
    }
    bool complete = true;
    // a row that stays keeps its file
    return below.first(deleteRowsByPath(PreparedSqlQueryManager::DeleteDownloadInfo,
        QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), paths, &complete));
}

int SyncJournalDb::downloadInfoCount()
{
    return countRows(
        "SELECT count(*) FROM downloadinfo", QStringLiteral("Count number of downloadinfo entries failed"));
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    const Locker locker(this);
    UploadInfo info;
    if (!checkConnect())
        return info;

    readPreparedRow(PreparedSqlQueryManager::UploadInfoByPath,
        QByteArrayLiteral(
            "SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM uploadinfo WHERE path=?1"),
        { file }, [&info](const SqlQuery &query) {
            info._chunk = query.intValue(0);
            // Read as 64 bits and then narrowed, because an unsigned id above 2147483647 would not
            // fit the signed int that intValue() gives. setUploadInfo() widens it in the same way
            // for storing.
            info._transferid = static_cast<uint>(query.int64Value(1));
            info._errorCount = query.intValue(2);
            info._size = static_cast<qint64>(query.int64Value(3));
            info._modtime = static_cast<qint64>(query.int64Value(4));
            info._contentChecksum = query.baValue(5);
            info._valid = true;
        });
    return info;
}

void SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &info)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    // As with downloads, an info that is not valid deletes the entry.
    if (info._valid) {
        execPrepared(PreparedSqlQueryManager::StoreUploadInfo,
            QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, "
                              "contentChecksum) VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"),
            { file, info._chunk, qint64(info._transferid), info._errorCount, info._size, info._modtime,
                info._contentChecksum });
        return;
    }
    execPrepared(
        PreparedSqlQueryManager::DeleteUploadInfo, QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), { file });
}

QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep, bool *ok)
{
    QList<uint> deletedIds;
    bool complete = false;
    // The caller's flag is set on every way out. It is true when all rows were read and all stale
    // ones deleted.
    auto report = qScopeGuard([&complete, ok] {
        if (ok)
            *ok = complete;
    });

    const Locker locker(this);
    if (!checkConnect())
        return deletedIds;

    SqlQuery query(_connection);
    query.prepare("SELECT path,transferid FROM uploadinfo");
    if (!query.exec())
        return deletedIds;

    complete = true;
    // Paths and transfer ids run in parallel, so the number of deleted rows from the front also
    // picks out their ids.
    QStringList stalePaths;
    QList<uint> staleIds;
    forever
    {
        const auto next = query.next();
        if (!next.succeeded) {
            complete = false;
            break;
        }
        if (!next.hasRow)
            break;
        const QString path = query.stringValue(0);
        if (keep.contains(path))
            continue;
        stalePaths.append(path);
        staleIds.append(static_cast<uint>(query.int64Value(1)));
    }

    // A transfer whose row stays may still be resumed: only the ids of deleted rows are handed back
    // for cancelling on the server.
    return staleIds.first(deleteRowsByPath(PreparedSqlQueryManager::DeleteUploadInfo,
        QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), stalePaths, &complete));
}

QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    const Locker locker(this);
    QList<PollInfo> infos;
    if (!checkConnect())
        return infos;

    SqlQuery query(_connection);
    query.prepare("SELECT path, modtime, filesize, pollpath FROM async_poll");
    if (!query.exec())
        return infos;

    forever
    {
        const auto next = query.next();
        if (!next.succeeded || !next.hasRow)
            break;
        PollInfo info;
        info._path = query.stringValue(0);
        info._modtime = static_cast<qint64>(query.int64Value(1));
        info._fileSize = static_cast<qint64>(query.int64Value(2));
        info._pollPath = query.stringValue(3);
        infos.append(info);
    }
    return infos;
}

void SyncJournalDb::setPollInfo(const PollInfo &info)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    // An empty poll path says that there is nothing left to ask the server about: the entry is
    // deleted rather than stored.
    if (info._pollPath.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._path;
        SqlQuery query(_connection);
        query.prepare("DELETE FROM async_poll WHERE path=?");
        query.bindValue(1, info._path);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
        return;
    }

    SqlQuery query(_connection);
    query.prepare("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )");
    query.bindValue(1, info._path);
    query.bindValue(2, info._modtime);
    query.bindValue(3, info._fileSize);
    query.bindValue(4, info._pollPath);
    if (!query.exec())
        sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
}

// --- conflict and case-clash records

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    const Locker locker(this);
    ConflictRecord entry;
    if (!checkConnect())
        return entry;

    readPreparedRow(PreparedSqlQueryManager::ConflictRecordByPath,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"), { path },
        [&entry, &path](const SqlQuery &query) {
            // The path is not among the selected columns, as it is the condition, so it is taken
            // from the argument. It stays empty when there is no row.
            entry._path = path;
            readConflictColumns(query, 0, entry);
        });
    return entry;
}

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    storeRow(PreparedSqlQueryManager::StoreConflictRecord,
        QByteArrayLiteral("INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);"),
        conflictRecordValues(record));
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    storeRow(PreparedSqlQueryManager::DeleteConflictRecord, QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"),
        { path });
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    const Locker locker(this);
    QByteArrayList paths;
    if (!checkConnect())
        return paths;

    SqlQuery query(_connection);
    query.prepare("SELECT path FROM conflicts");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return paths;
    }
    const bool read = forEachRow(query, [&paths](const SqlQuery &row) { paths.append(row.baValue(0)); });
    // A list that broke off midway is dropped rather than passed on, since it would look like the
    // complete one.
    return read ? paths : QByteArrayList();
}

QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    // The record leads to the file by its id, so the base file is found even after it was renamed
    // since the conflict arose. When several records have the id, the last one read is taken.
    const auto conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        const bool found = getFileRecordsByFileId(conflict._baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty())
                result = record._path;
        });
        if (!found)
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
    }
    // Without a record, or with none that has the id any more, the name is worked out from the
    // pattern of the conflict file's own name.
    if (result.isEmpty())
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    return result;
}

ConflictRecord SyncJournalDb::caseConflictRecord(
    PreparedSqlQueryManager::Key key, const QByteArray &sql, const QString &value)
{
    const Locker locker(this);
    ConflictRecord entry;
    if (!checkConnect())
        return entry;

    // Serves both look-ups of case conflicts, which differ in their condition alone. Both
    // statements have to select the same six columns: the path at 0, the four shared ones from 1
    // on and the checksum at 5.
    readPreparedRow(key, sql, { value }, [&entry](const SqlQuery &query) {
        entry._path = query.baValue(0);
        readConflictColumns(query, 1, entry);
        entry._contentChecksum = query.baValue(5);
    });
    return entry;
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    return caseConflictRecord(PreparedSqlQueryManager::CaseClashByPath,
        QByteArrayLiteral(
            "SELECT path, baseFileId, baseModtime, baseEtag, basePath, contentChecksum FROM caseconflicts "
            "WHERE path=?1;"),
        path);
}

ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    return caseConflictRecord(PreparedSqlQueryManager::CaseClashByBasePath,
        QByteArrayLiteral(
            "SELECT path, baseFileId, baseModtime, baseEtag, basePath, contentChecksum FROM caseconflicts "
            "WHERE basePath=?1;"),
        baseNamePath);
}

void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    // The sixth value is appended to the five that both kinds of conflict share. basePath is
    // unique in this table, so REPLACE also removes a record of another path that names the same
    // base.
    storeRow(PreparedSqlQueryManager::StoreCaseClash,
        QByteArrayLiteral("INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, basePath, "
                          "contentChecksum) VALUES (?1, ?2, ?3, ?4, ?5, ?6);"),
        conflictRecordValues(record) << record._contentChecksum);
}

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    storeRow(PreparedSqlQueryManager::DeleteCaseClash, QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"),
        { path });
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    const Locker locker(this);
    QByteArrayList paths;
    if (!checkConnect())
        return paths;

    const bool read = readPreparedRows(PreparedSqlQueryManager::CaseClashPaths,
        QByteArrayLiteral("SELECT path FROM caseconflicts;"), {},
        [&paths](const SqlQuery &row) { paths.append(row.baValue(0)); });
    return read ? paths : QByteArrayList();
}

void SyncJournalDb::moveCaseClashConflictRecordsBelow(const QString &from, const QString &to)
{
    const Locker locker(this);
    if (from.isEmpty() || to.isEmpty() || from == to || !checkConnect())
        return;

    const QByteArray prefix = from.toUtf8() + '/';
    const QByteArray newPrefix = to.toUtf8() + '/';
    // Moves a path if it lies below the old folder: with "a" moved to "b", "a/x" becomes "b/x" and
    // "c/x" stays. The two paths of a record are treated separately, as one may lie inside the
    // folder and the other outside.
    const auto moved
        = [&](const QByteArray &path) { return path.startsWith(prefix) ? newPrefix + path.mid(prefix.size()) : path; };
    const auto paths = caseClashConflictRecordPaths();
    for (const auto &path : paths) {
        if (!path.startsWith(prefix))
            continue;
        const QString copyPath = QString::fromUtf8(path);
        ConflictRecord record = caseConflictRecordByPath(copyPath);
        if (!record.isValid())
            continue;
        // The path is the primary key, so storing the record under its new path would not replace
        // the old row. It is deleted first, after its content has been read.
        deleteCaseClashConflictByPathRecord(copyPath);
        record._path = moved(record._path);
        record._initialBasePath = moved(record._initialBasePath);
        setCaseConflictRecord(record);
    }
}

// --- pin states

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    const Locker locker(_db);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::RawPinState,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), _db->_connection);
    if (!bindAndExec(query, { path }))
        return {};
    const auto next = query->next();
    if (!next.succeeded)
        return {};
    if (!next.hasRow)
        return PinState::Inherited;
    return static_cast<PinState>(query->intValue(0));
}

// Finds the state that counts for a path: its own, or else that of the nearest folder above. For
// "a/b/c" the entries "a/b/c", "a/b", "a" and the root's, which is the empty path, qualify. The
// longest path is the nearest, hence the order by length and the limit of one. Entries with the
// state 0 are passed over, as they decide nothing.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    const Locker locker(_db);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::EffectivePinState,
        QByteArrayLiteral(
            "SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR "
            "path == '') AND pinState is not null AND pinState != 0 ORDER BY length(path) DESC LIMIT 1;"),
        _db->_connection);
    if (!bindAndExec(query, { path }))
        return {};
    const auto next = query->next();
    if (!next.succeeded)
        return {};
    // Nothing set anywhere: the whole folder is kept local.
    if (!next.hasRow)
        return PinState::AlwaysLocal;
    return static_cast<PinState>(query->intValue(0));
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // The state that the path itself has is compared with each explicit state below it. Entries
    // below that hold 0 are left out by the query. If all others agree with the base the answer is
    // that state.
    const auto basePin = effectiveForPath(path);
    if (!basePin)
        return {};

    const Locker locker(_db);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::PinStatesBelowPath,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == "
                          "'') AND pinState is not null and pinState != 0;"),
        _db->_connection);
    if (!bindAndExec(query, { path }))
        return {};
    forever
    {
        const auto next = query->next();
        if (!next.succeeded) {
            qCWarning(lcDb) << "database error:" << query->error();
            return {};
        }
        if (!next.hasRow)
            break;
        // Inherited here means: the states at and below the path are mixed.
        if (static_cast<PinState>(query->intValue(0)) != *basePin)
            return PinState::Inherited;
    }
    return *basePin;
}

bool SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    return _db->storeRow(PreparedSqlQueryManager::StorePinState,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"),
        { path, static_cast<int>(state) });
}

bool SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    // Clears the path's own entry and all below it. The empty path means everything, including the
    // entry of the root.
    return _db->storeRow(PreparedSqlQueryManager::DeletePinStatesAtOrBelowPath,
        QByteArrayLiteral(
            "DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        { path });
}

Optional<QList<std::pair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    const Locker locker(_db);
    if (!_db->checkConnect())
        return {};

    SqlQuery query(_db->_connection);
    query.prepare("SELECT path, pinState FROM flags;");
    if (!query.exec()) {
        qCWarning(lcDb) << "SQL Error"
                        << "PinStateInterface::rawList" << query.error();
        _db->close();
        ROD_ASSERT(false);
        return {};
    }

    QList<std::pair<QByteArray, PinState>> result;
    const bool read = forEachRow(query, [&result](const SqlQuery &row) {
        result.append({ row.baValue(0), static_cast<PinState>(row.intValue(1)) });
    });
    if (!read)
        return {};
    return result;
}

void SyncJournalDb::deleteStaleFlagsEntries()
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    SqlQuery query(_connection);
    // Removes the states of paths that have no record any more. The entry of the root is kept,
    // since the root itself has no record and would look stale each time.
    query.prepare("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);");
    if (!query.exec())
        sqlFail(QStringLiteral("deleteStaleFlagsEntries"), query);
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    SqlQuery query(_connection);
    // Changes the type 4 to 5 for everything below the path, and for the whole journal when the
    // path is empty. A record at the path itself keeps its type.
    query.prepare("UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;");
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1")
                    .arg(QString::fromUtf8(path)),
            query);
        return;
    }

    // The folders on the way must be listed from the server again for the downloads to happen.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR "
                  "(?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    // The statement was prepared anew with another text, so the path has to be bound again. This
    // one reaches further than the first: besides the folders below, it covers the path itself and
    // all folders above it.
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1")
                    .arg(QString::fromUtf8(path)),
            query);
    }
}

Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    const Locker locker(this);
    if (!checkConnect())
        return {};

    HasHydratedDehydrated result;
    // DISTINCT leaves one row for each type in use, so the work in the callback does not grow with
    // the number of files. With folders alone both flags stay false.
    const bool read = readPreparedRows(PreparedSqlQueryManager::ItemTypesAtOrBelowPath,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata WHERE ((path == ?1 OR (path > (?1||'/') AND path < "
                          "(?1||'0'))) OR ?1 == '');"),
        { filename }, [&result](const SqlQuery &query) {
            // An item with a change pending is counted by what it is now: one marked for
            // dehydration still has its content, one marked for download does not have it yet.
            switch (static_cast<ROdidEnums::ItemType>(query.intValue(0))) {
            case ROdidEnums::ItemTypeFile:
            case ROdidEnums::ItemTypeVirtualFileDehydration:
                result.hasHydrated = true;
                break;
            case ROdidEnums::ItemTypeVirtualFile:
            case ROdidEnums::ItemTypeVirtualFileDownload:
                result.hasDehydrated = true;
                break;
            default:
                break;
            }
        });
    if (!read)
        return {};
    return result;
}

// --- selective sync and discovery hints

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    QStringList result;
    ROD_ASSERT(ok);
    bool dummy = false;
    // Gives the writes below a place to go if the assertion lets a null pointer pass.
    if (!ok)
        ok = &dummy;

    const Locker locker(this);
    if (!checkConnect()) {
        *ok = false;
        return result;
    }

    *ok = readPreparedRows(PreparedSqlQueryManager::SelectiveSyncListByType,
        QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"), { int(type) },
        [&result](const SqlQuery &query) { result.append(Utility::trailingSlashPath(query.stringValue(0))); });
    return result;
}

void SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    // Deleting the old list and writing the new one belong together: without a transaction an
    // interruption in between would leave a part of the list. If a transaction is running already
    // this joins it, and the commit at the end then takes in all its earlier writes as well.
    startTransaction();

    SqlQuery deleteQuery(_connection);
    deleteQuery.prepare("DELETE FROM selectivesync WHERE type == ?1");
    deleteQuery.bindValue(1, int(type));
    if (!deleteQuery.exec())
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << deleteQuery.error();

    SqlQuery insQuery(_connection);
    insQuery.prepare("INSERT INTO selectivesync VALUES (?1, ?2)");
    for (const auto &path : list) {
        // The same statement is used for each path; it has to be reset before it can take new
        // values.
        insQuery.reset_and_clear_bindings();
        insQuery.bindValue(1, path);
        insQuery.bindValue(2, int(type));
        if (!insQuery.exec())
            qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insQuery.error();
    }

    commitInternal(QStringLiteral("setSelectiveSyncList"));
}

QStringList SyncJournalDb::changeSelectiveSyncList(SelectiveSyncListType type, const QString &path, bool add, bool *ok)
{
    const QString folder = Utility::trailingSlashPath(path);

    bool readOk = false;
    const QStringList stored = getSelectiveSyncList(type, &readOk);
    // Set right after the reading, so it says whether the list could be read. The caller may pass
    // null.
    if (ok)
        *ok = readOk;
    if (!readOk) {
        // A list built from a failed read would replace the user's choice.
        qCWarning(lcDb) << "Could not read the selective sync list" << type << "- leaving it unchanged";
        return {};
    }

    // The set makes adding a path twice harmless, and so is removing one that is not on the list.
    // Its order is arbitrary, which is why the list is sorted afterwards.
    auto entries = QSet<QString>(stored.cbegin(), stored.cend());
    if (add)
        entries.insert(folder);
    else
        entries.remove(folder);
    QStringList list(entries.cbegin(), entries.cend());
    // findPathInSelectiveSyncList() uses a binary search, so the returned list is put in the order
    // it expects.
    std::sort(list.begin(), list.end());

    setSelectiveSyncList(type, list);
    qCInfo(lcSql) << (add ? "add" : "remove") << path << (add ? "into" : "from") << type << list;
    return list;
}

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok)
{
    return changeSelectiveSyncList(type, path, true, ok);
}

QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok)
{
    return changeSelectiveSyncList(type, path, false, ok);
}

bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    // The list has to be sorted by QString's plain comparison, as changeSelectiveSyncList()
    // returns it; the binary search below misses entries in any other order.
    if (list.isEmpty())
        return false;
    const auto listed = [&list](QStringView entry) {
        return std::binary_search(
            list.cbegin(), list.cend(), entry, [](QStringView lhs, QStringView rhs) { return lhs.compare(rhs) < 0; });
    };
    if (listed(u"/"))
        return true;

    // Every folder on the way down is looked up, the way it is stored ("a/") and the way a hand-written entry may
    // name it ("a"): an entry below another takes nothing from the one above, "a/" does not hold "ab", and an
    // empty entry holds nothing.
    const QString folder = Utility::trailingSlashPath(path);
    const QChar slash = QLatin1Char('/');
    // For "a/b" the folder is "a/b/", and the entries tried are "a/", "a", "a/b/" and "a/b", from
    // the top down. The search starts at 1 so that a leading slash does not count as an entry of
    // its own; the entry "/" was dealt with above.
    for (auto end = folder.indexOf(slash, 1); end > 0; end = folder.indexOf(slash, end + 1)) {
        const auto withSlash = QStringView(folder).left(end + 1);
        if (listed(withSlash) || listed(withSlash.chopped(1)))
            return true;
    }
    return false;
}

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    // Records hold their paths without a closing slash, so it is taken off for the comparison.
    // "a/b/" becomes "a/b", and the folders "a/b" and "a" lose their ETags.
    const QByteArray argument = fileName.endsWith('/') ? fileName.left(fileName.size() - 1) : fileName;

    SqlQuery query(_connection);
    // The folder and every folder above it: discovery only descends into folders it lists again.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < "
                  "(path||'0'))) AND type == 2;");
    query.bindValue(1, argument);
    if (!query.exec())
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);

    // A sync under way must not write the real etags back over the placeholder.
    _etagStorageFilter.append(argument + '/');
}

void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    SqlQuery query(_connection);
    // Wipes the two marks by which a moved file is recognised. getFileRecordsByFileId() and
    // getFileRecordByInode() pass over the empty id and the inode 0, so these records are no
    // longer found as the origin of a rename. The path's own record is included.
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
                  "(?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec())
        sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);

    // Wiping the ids alone would not be noticed while the ETags still match, so the folders on the
    // way are marked for listing as well. The lock is taken a second time by the same thread.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::clearEtagStorageFilter()
{
    const Locker locker(this);
    _etagStorageFilter.clear();
}

// --- key-value store and data fingerprint

void SyncJournalDb::keyValueStoreSet(const QString &key, QVariant value)
{
    // A value stored before under the same key is replaced, as the key is the table's primary key.
    storeRow(PreparedSqlQueryManager::StoreKeyValue,
        QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"), { key, value });
}

qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    // The default is returned for a missing key and also when the database cannot be read, so it
    // has to be a value with which the caller can go on in both cases.
    const Locker locker(this);
    if (!checkConnect())
        return defaultValue;

    const auto query = _queryManager.get(PreparedSqlQueryManager::KeyValueByKey,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"), _connection);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    query->bindValue(1, key);
    query->exec();
    const auto next = query->next();
    if (!next.succeeded) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    if (!next.hasRow)
        return defaultValue;
    return static_cast<qint64>(query->int64Value(0));
}

void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    const Locker locker(this);
    if (!checkConnect())
        return;

    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteKeyValue,
        QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), _connection);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return;
    }
    query->bindValue(1, key);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
    }
}

QByteArray SyncJournalDb::dataFingerprint()
{
    const Locker locker(this);
    if (!checkConnect())
        return {};

    // The table is meant to hold a single row, which setDataFingerprint() sees to, so the first
    // row is the answer.
    const auto query = _queryManager.get(PreparedSqlQueryManager::DataFingerprint,
        QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"), _connection);
    if (!bindAndExec(query, {}))
        return {};
    const auto next = query->next();
    if (!next.succeeded || !next.hasRow)
        return {};
    return query->baValue(0);
}

bool SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    const Locker locker(this);
    if (!checkConnect())
        return false;

    // Every finished run stores its fingerprint, mostly the one already stored: that table is left as it is, so
    // that a run that changes nothing writes no pages of it.
    {
        SqlQuery stored(_connection);
        if (stored.prepare("SELECT COUNT(*), COUNT(CASE WHEN fingerprint IS ?1 THEN 1 END) FROM datafingerprint;")
            == 0) {
            stored.bindValue(1, dataFingerprint);
            const auto next = stored.next();
            // The first number is that of all rows and the second that of the rows equal to the
            // new value. Both have to be 1: with two rows, one of them matching, the table is
            // written afresh. IS is used rather than "=" because it also finds NULL equal to NULL.
            if (next.succeeded && next.hasRow && stored.int64Value(0) == 1 && stored.int64Value(1) == 1)
                return true;
        }
    }

    // Both statements are prepared before anything is changed, so an error in either leaves the
    // stored fingerprint untouched.
    const auto deleteQuery = _queryManager.get(
        PreparedSqlQueryManager::DeleteDataFingerprint, QByteArrayLiteral("DELETE FROM datafingerprint;"), _connection);
    if (!deleteQuery) {
        qCWarning(lcDb) << "database error:" << deleteQuery->error();
        return false;
    }
    const auto insertQuery = _queryManager.get(PreparedSqlQueryManager::InsertDataFingerprint,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _connection);
    if (!insertQuery) {
        qCWarning(lcDb) << "database error:" << insertQuery->error();
        return false;
    }

    // Delete and insert take effect together or not at all: the table holds one fingerprint, and a
    // failed write keeps the old one.
    auto runSavepointStatement = [this](const char *sql) {
        SqlQuery query(_connection);
        query.prepare(sql);
        if (!query.exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
        return true;
    };
    // A savepoint works inside a running transaction as well as outside one, where it opens its
    // own. BEGIN would fail in the first case.
    if (!runSavepointStatement("SAVEPOINT setDataFingerprint;"))
        return false;

    bool written = deleteQuery->exec();
    if (!written) {
        qCWarning(lcDb) << "database error:" << deleteQuery->error();
    } else {
        insertQuery->bindValue(1, dataFingerprint);
        written = insertQuery->exec();
        if (!written)
            qCWarning(lcDb) << "database error:" << insertQuery->error();
    }

    // Undoes the deletion when the insert failed, but leaves the savepoint itself open.
    if (!written)
        runSavepointStatement("ROLLBACK TO setDataFingerprint;");
    // Needed after success and after a rollback alike: it removes the savepoint, and where that
    // had opened the transaction it commits it. Left out, the transaction would stay open without
    // _transactionOpen knowing of it.
    if (!runSavepointStatement("RELEASE setDataFingerprint;"))
        return false;
    return written;
}

// --- encrypted-folder bookkeeping

QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    const Locker locker(this);
    if (!checkConnect())
        return {};

    const auto query = _queryManager.get(PreparedSqlQueryManager::LockedFolderToken,
        QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"), _connection);
    // The token comes back empty for a folder without an entry and also when the database fails.
    if (!bindAndExec(query, { folderId }))
        return {};
    const auto next = query->next();
    if (!next.succeeded || !next.hasRow)
        return {};
    return query->baValue(0);
}

QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    const Locker locker(this);
    QList<QPair<QByteArray, QByteArray>> folders;
    if (!checkConnect())
        return folders;

    const auto query = _queryManager.get(
        PreparedSqlQueryManager::AllLockedFolders, QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"), _connection);
    if (!bindAndExec(query, {}))
        return folders;
    while (query->next().hasRow)
        folders.append({ query->baValue(0), query->baValue(1) });
    return folders;
}

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    storeRow(PreparedSqlQueryManager::StoreLockedFolder,
        QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"),
        { folderId, folderToken });
}

void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    storeRow(PreparedSqlQueryManager::DeleteLockedFolder,
        QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"), { folderId });
}

bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();

    // The search begins with the folder that holds the item, not with the item itself. A name
    // without a slash lies in the root and leads to an empty path, for which getFileRecord() finds
    // no record.
    const qsizetype slash = filename.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : filename.left(slash);
    QStringList parts = parent.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // Goes upwards: for "a/b/c.txt" it asks for "a/b" and then for "a" and stops at the first
    // encrypted one, which is the nearest. True says that the look-ups worked, not that such a
    // folder exists: rec then holds the result of the last look-up, so the caller has to ask it
    // whether it is encrypted.
    while (!parts.isEmpty()) {
        const QString current = parts.join(QLatin1Char('/'));
        if (!getFileRecord(current, rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << current;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted())
            return true;
        parts.removeLast();
    }
    return true;
}

bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();

    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // Empty parts are left out, so that "/a/b/" and "a/b" both lead to the journal's way of
    // writing paths, without slashes at the ends.
    QStringList parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // Tries the folder itself first and then those above it: "a/b/c", "a/b", "a". Here too the
    // result is true when nothing was found, and the record has to be asked.
    while (!parts.isEmpty()) {
        if (!getFileRecord(parts.join(QLatin1Char('/')), rec))
            return false;
        // The root of an encrypted tree is the one encrypted folder whose own name is not mangled.
        if (rec->isValid() && rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty())
            return true;
        parts.removeLast();
    }
    return true;
}

bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(
    int status, const std::function<void(const SyncJournalFileRecord &)> &completionCallback)
{
    // The status is an upper limit that is not included itself, and the lower limit is the first
    // of the encrypted states. A limit at or below that state gives no folders and still the
    // result true.
    const Locker locker(this);
    if (_metadataTableEmpty)
        return true;
    if (!checkConnect())
        return false;

    // Asked at the start of every run. The condition repeats the terms of the index of encrypted folders, so that
    // the folders are read from it rather than from every record.
    return enumerateRecords(PreparedSqlQueryManager::EncryptedFoldersByStatus,
        getFileRecordQuery
            + " WHERE type == 2 AND isE2eEncrypted > 0 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 ORDER BY "
              "path||'/' ASC",
        { static_cast<int>(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted), status }, completionCallback);
}

} // namespace Quarn
