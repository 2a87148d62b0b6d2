#include "ownsql.h"

#include "asserts.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTime>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSql, "brelmont.sync.database.sql", QtInfoMsg)

namespace {
constexpr int maxBusyRetries = 20;
constexpr unsigned long busyRetryPauseUs = 100000;
constexpr qint64 lowDiskSpaceLimit = 1000000;

std::atomic<int> busyTimeoutMsec { 5000 };

bool isBusyOrLocked(int rc)
{
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

QString sqliteErrorText(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool startsWithNoCase(const QByteArray &text, const char *word)
{
    const qsizetype n = qstrlen(word);
    return text.size() >= n && qstrnicmp(text.constData(), word, n) == 0;
}

// SQLite keeps memory statistics under a process-wide mutex that every allocation and release takes,
// and reading a row allocates for each of its text columns: a look-up by path spent a fifth of its
// time there. Nothing in this program reads the statistics. The switch only works before SQLite
// initialises; when some other user of the library in this process came first, it changes nothing.
void turnOffMemoryStatistics()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        if (rc != SQLITE_OK)
            qCDebug(lcSql) << "SQLite memory statistics stay on:" << rc;
    });
}

// The name of SQLite's default file-system layer with one change: a file name is kept as given rather than have its
// symbolic links resolved. Resolved, the link of a folder descriptor would lead back to the path the folder was
// opened by, and through whatever has been mounted over it since. Registered once, at the first use.
const char *namesAsGivenVfs()
{
    static sqlite3_vfs *const base = sqlite3_vfs_find(nullptr);
    static const char *const name = [] {
        static sqlite3_vfs vfs = *base;
        vfs.zName = "names-as-given";
        vfs.xFullPathname = [](sqlite3_vfs *, const char *name, int size, char *out) -> int {
            // A relative name needs the working folder, which the default layer knows how to add.
            if (name[0] != '/')
                return base->xFullPathname(base, name, size, out);
            const size_t length = qstrlen(name);
            if (length + 1 > size_t(size))
                return SQLITE_CANTOPEN;
            memcpy(out, name, length + 1);
            return SQLITE_OK;
        };
        const int rc = sqlite3_vfs_register(&vfs, 0);
        if (rc != SQLITE_OK) {
            qCWarning(lcSql) << "Could not register the file-system layer that keeps names as given:" << rc;
            return static_cast<const char *>(nullptr);
        }
        return vfs.zName;
    }();
    return name;
}

// The pages of the cache that the consistency check reads the file through (see SqlDatabase::checkDb).
constexpr int checkCachePages = 16;

// The size of the connection's page cache as "PRAGMA cache_size" gives it: pages, or KiB when negative; 0 when it
// cannot be read. The schema must have been read: then nothing of the file is needed.
int pageCacheSize(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA cache_size;", -1, &stmt, nullptr) != SQLITE_OK)
        return 0;
    const int size = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return size;
}

bool setPageCacheSize(sqlite3 *db, int size)
{
    const QByteArray sql = "PRAGMA cache_size=" + QByteArray::number(size) + ';';
    return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}
} // namespace

void SqlDatabase::setBusyTimeout(int msec)
{
    busyTimeoutMsec = msec;
}

int SqlDatabase::busyTimeout()
{
    return busyTimeoutMsec;
}

SqlDatabase::SqlDatabase() = default;

SqlDatabase::~SqlDatabase()
{
    close();
}

bool SqlDatabase::isOpen() const
{
    return _connection != nullptr;
}

void SqlDatabase::storeResult(int rc)
{
    _errorCode = rc;
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        _errorText = _connection ? sqliteErrorText(_connection) : QString::fromUtf8(sqlite3_errstr(rc));
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    if (isOpen())
        return true;

    turnOffMemoryStatistics();
    sqliteFlags |= SQLITE_OPEN_NOMUTEX;
    const char *vfs = nullptr;
    if (_namesTakenAsGiven) {
        vfs = namesAsGivenVfs();
        if (!vfs) {
            _errorCode = SQLITE_ERROR;
            _errorText = QStringLiteral("No file-system layer that keeps names as given");
            return false;
        }
    }
    const int rc = sqlite3_open_v2(filename.toUtf8().constData(), &_connection, sqliteFlags, vfs);
    storeResult(rc);
    if (rc != SQLITE_OK) {
        qCWarning(lcSql) << "Error:" << _errorText << "for" << filename;
        if (rc == SQLITE_CANTOPEN && _connection) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_connection);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_connection);
        }
        // sqlite3_open_v2 hands out a handle even on failure.
        closeKeepingError();
        return false;
    }
    if (!_connection) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }
    sqlite3_busy_timeout(_connection, busyTimeoutMsec);
    return true;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quick_check(*this);
    if (quick_check.prepare("PRAGMA quick_check;", /*allow_failure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        _errorCode = quick_check.errorId();
        _errorText = quick_check.error();
        return CheckPrepareFailed;
    }
    // The check reads every page of the file about once. A cache of a few pages, taken again and again, stays in the
    // processor's cache, where one of the usual size takes fresh memory for each page read until it is full: in a
    // new process the check took an eighth less time so, and the verdict is the same. The size is set once the check
    // is prepared, which has read the schema: it then needs nothing of the file, and a locked or damaged file answers
    // the check as before. The connection's own size comes back once the check has passed; a file that fails it is
    // closed.
    const int cacheSize = pageCacheSize(_connection);
    const bool smallCache = cacheSize != 0 && setPageCacheSize(_connection, checkCachePages);
    if (!quick_check.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _errorCode = quick_check.errorId();
        _errorText = quick_check.error();
        return CheckRunFailed;
    }
    const auto row = quick_check.next();
    if (!row.succeeded) {
        // The check did not run to a verdict (locked, I/O error, damage found while reading).
        qCWarning(lcSql) << "Error running quick_check on database";
        _errorCode = quick_check.errorId();
        _errorText = quick_check.error();
        return CheckRunFailed;
    }
    const QString result = row.hasRow ? quick_check.stringValue(0) : QString();
    if (result == QLatin1String("ok")) {
        if (smallCache && !setPageCacheSize(_connection, cacheSize))
            qCWarning(lcSql) << "Could not give the page cache its size again:" << cacheSize;
        return CheckPassed;
    }
    qCWarning(lcSql) << "quick_check returned failure:" << result;
    _errorText = result;
    return CheckReportedDamage;
}

// Only a verdict of damage may cost the journal its contents. A file that another process
// holds locked, a full disk or an I/O error says nothing about the file itself.
bool SqlDatabase::isDamage(CheckDbResult result) const
{
    if (result == CheckReportedDamage)
        return true;
    const int primary = _errorCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool SqlDatabase::removeDatabaseFiles(const QString &filename)
{
    bool ok = true;
    // A stale write-ahead log or rollback journal would be replayed into the new file.
    for (const auto &suffix : { "", "-wal", "-shm", "-journal" }) {
        QFile file(filename + QLatin1String(suffix));
        if (file.exists() && !file.remove()) {
            qCWarning(lcSql) << "Could not remove" << file.fileName() << file.errorString();
            ok = false;
        }
    }
    return ok;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen())
        return true;

    if (!openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return false;

    const auto checkResult = checkDb();
    if (checkResult == CheckPassed)
        return true;

    if (checkResult == CheckPrepareFailed) {
        const auto freeSpace = Utility::freeDiskSpace(QFileInfo(filename).absolutePath());
        if (freeSpace != -1 && freeSpace < lowDiskSpaceLimit) {
            qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
            closeKeepingError();
            return false;
        }
        if (_errorCode == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
            closeKeepingError();
            return false;
        }
    }

    if (!isDamage(checkResult)) {
        const int primary = _errorCode & 0xff;
        if (isBusyOrLocked(primary)) {
            qCWarning(lcSql) << "Database" << filename
                             << "is locked by another process, leaving it untouched:" << _errorText;
        } else {
            qCWarning(lcSql) << "Consistency check could not run on" << filename
                             << "leaving it untouched:" << _errorCode << _errorText;
        }
        closeKeepingError();
        return false;
    }

    qCCritical(lcSql) << "Consistency check failed, removing broken db" << filename;
    close();
    if (!removeDatabaseFiles(filename)) {
        _errorText = QStringLiteral("Could not remove the damaged database %1").arg(filename);
        return false;
    }
    return openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen())
        return true;

    if (!openHelper(filename, SQLITE_OPEN_READONLY))
        return false;

    if (checkDb() != CheckPassed) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        closeKeepingError();
        return false;
    }
    return true;
}

QString SqlDatabase::error() const
{
    return _errorText;
}

int SqlDatabase::errorCode() const
{
    return _errorCode;
}

void SqlDatabase::closeKeepingError()
{
    const QString errorText = _errorText;
    const int errorCode = _errorCode;
    close();
    _errorText = errorText;
    _errorCode = errorCode;
}

void SqlDatabase::close()
{
    if (!_connection)
        return;
    const auto statements = _openStatements;
    for (auto *query : statements)
        query->finish();
    storeResult(sqlite3_close(_connection));
    if (_errorCode != SQLITE_OK)
        qCWarning(lcSql) << "Closing database failed" << _errorText;
    _connection = nullptr;
}

bool SqlDatabase::transaction()
{
    if (!_connection)
        return false;
    storeResult(sqlite3_exec(_connection, "BEGIN", nullptr, nullptr, nullptr));
    return _errorCode == SQLITE_OK;
}

bool SqlDatabase::commit()
{
    if (!_connection)
        return false;
    storeResult(sqlite3_exec(_connection, "COMMIT", nullptr, nullptr, nullptr));
    return _errorCode == SQLITE_OK;
}

sqlite3 *SqlDatabase::sqliteDb()
{
    return _connection;
}

SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
    , _connection(db.sqliteDb())
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : _sqldb(&db)
    , _connection(db.sqliteDb())
{
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    finish();
}

void SqlQuery::storeResult(int rc)
{
    _errorCode = rc;
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        _errorText = _connection ? sqliteErrorText(_connection) : QString::fromUtf8(sqlite3_errstr(rc));
}

int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    _sqlText = sql.trimmed();
    if (_stmt)
        finish();
    if (_sqlText.isEmpty())
        return _errorCode;
    if (!_connection) {
        _errorCode = SQLITE_MISUSE;
        _errorText = QStringLiteral("No database connection");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _errorText << "in" << _sqlText;
        return _errorCode;
    }

    int rc = SQLITE_OK;
    int attempts = 0;
    do {
        rc = sqlite3_prepare_v2(_connection, _sqlText.constData(), -1, &_stmt, nullptr);
        if (isBusyOrLocked(rc)) {
            QThread::usleep(busyRetryPauseUs);
            ++attempts;
        }
    } while (attempts < maxBusyRetries && isBusyOrLocked(rc));

    storeResult(rc);
    if (rc != SQLITE_OK) {
        _stmt = nullptr;
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _errorText << "in" << _sqlText;
        if (!allow_failure)
            qCCritical(lcSql) << "SQLITE Prepare error";
        return rc;
    }
    ROD_ASSERT(_stmt);
    if (_stmt && _sqldb)
        _sqldb->_openStatements.insert(this);
    return SQLITE_OK;
}

bool SqlQuery::isSelect() const
{
    return startsWithNoCase(_sqlText, "SELECT");
}

bool SqlQuery::isPragma() const
{
    return startsWithNoCase(_sqlText, "PRAGMA");
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }
    // Rows, and the effect of a PRAGMA, come with the first next().
    if (isSelect() || isPragma())
        return true;

    int rc = SQLITE_OK;
    int busyAnswers = 0;
    do {
        rc = sqlite3_step(_stmt);
        if (rc == SQLITE_LOCKED) {
            rc = sqlite3_reset(_stmt);
            QThread::usleep(busyRetryPauseUs);
            ++busyAnswers;
        } else if (rc == SQLITE_BUSY) {
            QThread::usleep(busyRetryPauseUs);
            ++busyAnswers;
        }
    } while (busyAnswers < maxBusyRetries && isBusyOrLocked(rc));

    storeResult(rc);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        qCWarning(lcSql) << "Sqlite exec statement error:" << rc << _errorText << "in" << _sqlText;
        if (rc == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_connection);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_connection);
        }
    }
    return rc == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    NextResult result;
    if (!_stmt) {
        qCWarning(lcSql) << "Can't step query, statement unprepared.";
        return result;
    }
    const bool firstStep = !sqlite3_stmt_busy(_stmt);
    int rc = sqlite3_step(_stmt);
    if (firstStep) {
        int retries = 0;
        while (isBusyOrLocked(rc) && retries < maxBusyRetries) {
            sqlite3_reset(_stmt);
            ++retries;
            QThread::usleep(busyRetryPauseUs);
            rc = sqlite3_step(_stmt);
        }
    }
    storeResult(rc);
    result.succeeded = rc == SQLITE_ROW || rc == SQLITE_DONE;
    result.hasRow = rc == SQLITE_ROW;
    if (!result.succeeded)
        qCWarning(lcSql) << "Sqlite step statement error:" << rc << _errorText << "in" << _sqlText;
    return result;
}

namespace {
// A null pointer would bind NULL: an empty array is empty text.
int bindBytes(sqlite3_stmt *stmt, int pos, const QByteArray &ba)
{
    const char *data = ba.constData() ? ba.constData() : "";
    return sqlite3_bind_text(stmt, pos, data, int(ba.size()), SQLITE_TRANSIENT);
}

// A null string binds NULL, an empty one empty text.
int bindString(sqlite3_stmt *stmt, int pos, const QString &str)
{
    if (str.isNull())
        return sqlite3_bind_null(stmt, pos);
    return sqlite3_bind_text16(stmt, pos, str.utf16(), int(str.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
}
} // namespace

void SqlQuery::bindValue(int pos, qint64 value)
{
    if (!_stmt) {
        ROD_ASSERT(false);
        return;
    }
    const int res = sqlite3_bind_int64(_stmt, pos, value);
    if (Q_UNLIKELY(res != SQLITE_OK))
        bindFailed(res, QVariant(value));
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    if (!_stmt) {
        ROD_ASSERT(false);
        return;
    }
    const int res = bindBytes(_stmt, pos, value);
    if (Q_UNLIKELY(res != SQLITE_OK))
        bindFailed(res, QVariant(value));
}

void SqlQuery::bindValue(int pos, const QString &value)
{
    if (!_stmt) {
        ROD_ASSERT(false);
        return;
    }
    const int res = bindString(_stmt, pos, value);
    if (Q_UNLIKELY(res != SQLITE_OK))
        bindFailed(res, QVariant(value));
}

void SqlQuery::bindFailed(int res, const QVariant &value)
{
    qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    ROD_ASSERT(res == 0);
}

void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    if (!_stmt) {
        ROD_ASSERT(false);
        return;
    }

    int res = SQLITE_OK;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        res = sqlite3_bind_int(_stmt, pos, value.toInt());
        break;
    case QMetaType::Double:
        res = sqlite3_bind_double(_stmt, pos, value.toDouble());
        break;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
        res = sqlite3_bind_int64(_stmt, pos, value.toLongLong());
        break;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // The bits go in unchanged; int64Value() hands them back.
        res = sqlite3_bind_int64(_stmt, pos, static_cast<sqlite3_int64>(value.toULongLong()));
        break;
    case QMetaType::QDateTime: {
        const QString str = value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), int(str.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QTime: {
        const QString str = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), int(str.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QString:
        res = bindString(_stmt, pos, value.toString());
        break;
    case QMetaType::QByteArray:
        res = bindBytes(_stmt, pos, value.toByteArray());
        break;
    default: {
        const QString str = value.toString();
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), int(str.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        break;
    }
    }
    if (res != SQLITE_OK)
        bindFailed(res, value);
}

void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt)
        return;
    storeResult(sqlite3_reset(_stmt));
    storeResult(sqlite3_clear_bindings(_stmt));
}

int SqlQuery::intValue(int index) const
{
    return sqlite3_column_int(_stmt, index);
}

quint64 SqlQuery::int64Value(int index) const
{
    return static_cast<quint64>(sqlite3_column_int64(_stmt, index));
}

QByteArray SqlQuery::baValue(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

QByteArray SqlQuery::rawBaValue(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray::fromRawData(data, sqlite3_column_bytes(_stmt, index));
}

QString SqlQuery::stringValue(int index) const
{
    // Decoded from the UTF-8 that the file holds: asking SQLite for UTF-16 would make it convert and
    // allocate a copy of every text column. NULL gives a null string, an empty text an empty one.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, index));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(_stmt, index));
}

bool SqlQuery::nullValue(int index) const
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

int SqlQuery::numRowsAffected() const
{
    return sqlite3_changes(_connection);
}

const QByteArray &SqlQuery::lastQuery() const
{
    return _sqlText;
}

QString SqlQuery::error() const
{
    return _errorText;
}

int SqlQuery::errorId() const
{
    return _errorCode;
}

void SqlQuery::finish()
{
    if (!_stmt)
        return;
    storeResult(sqlite3_finalize(_stmt));
    _stmt = nullptr;
    if (_sqldb)
        _sqldb->_openStatements.remove(this);
}

} // namespace Quarn
