#pragma once

#include "ownsql.h"
#include "rodidlib.h"

#include <array>

namespace Quarn {

class PreparedSqlQueryManager;

// A statement lent out by the cache for the length of one operation. Letting it go resets the
// statement and its bindings, so the next user finds it clean.
class RODID_EXPORT PreparedSqlQuery
{
public:
    ~PreparedSqlQuery();
    PreparedSqlQuery(const PreparedSqlQuery &) = default;
    PreparedSqlQuery &operator=(const PreparedSqlQuery &) = default;

    explicit operator bool() const { return _prepared; }

    // Also usable when not prepared, to read the error.
    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const & { return *_query; }

private:
    PreparedSqlQuery(SqlQuery *query, bool ok = true);

    SqlQuery *_query;
    bool _prepared;

    friend class PreparedSqlQueryManager;
};

// The statements of one journal connection, prepared once and reused.
class RODID_EXPORT PreparedSqlQueryManager
{
public:
    enum Key {
        FileRecordByPathHash,
        FileRecordByMangledName,
        FileRecordByInode,
        FileRecordsByFileId,
        FileRecordsBelowPath,
        AllFileRecords,
        FileRecordsInFolder,
        StoreFileRecord,
        StoreFileRecordChecksum,
        StoreFileRecordLocalMetadata,
        DownloadInfoByPath,
        StoreDownloadInfo,
        DeleteDownloadInfo,
        UploadInfoByPath,
        StoreUploadInfo,
        DeleteUploadInfo,
        DeleteFileRecord,
        DeleteFileRecordsBelowPath,
        BlacklistEntryByPath,
        BlacklistEntryByPathIgnoringCase,
        StoreBlacklistEntry,
        SelectiveSyncListByType,
        ChecksumTypeIdByName,
        ChecksumTypeNameById,
        InsertChecksumType,
        DataFingerprint,
        DeleteDataFingerprint,
        InsertDataFingerprint,
        StoreKeyValue,
        KeyValueByKey,
        DeleteKeyValue,
        ConflictRecordByPath,
        StoreConflictRecord,
        CaseClashByBasePath,
        CaseClashByPath,
        StoreCaseClash,
        DeleteCaseClash,
        CaseClashPaths,
        DeleteConflictRecord,
        RawPinState,
        EffectivePinState,
        PinStatesBelowPath,
        ItemTypesAtOrBelowPath,
        StorePinState,
        DeletePinStatesAtOrBelowPath,
        StoreLockedFolder,
        LockedFolderToken,
        AllLockedFolders,
        DeleteLockedFolder,
        EncryptedFoldersByStatus,
        FixMigratedEncryptionStatus,
        // Number 50 is kept free: stored statements are addressed by number.
        AnyFileIdPresent = 51,
        FolderRecordsUnsorted,

        KeyCount,
    };

    PreparedSqlQueryManager() = default;
    ~PreparedSqlQueryManager() = default;
    Q_DISABLE_COPY_MOVE(PreparedSqlQueryManager)

    // A statement that an earlier call prepared; fetching one that is not prepared is a programming error.
    const PreparedSqlQuery get(Key key);
    // The statement of the key, prepared from sql on first use. A slot serves one database for its life.
    const PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);

private:
    std::array<SqlQuery, KeyCount> _queries;
};

} // namespace Quarn
