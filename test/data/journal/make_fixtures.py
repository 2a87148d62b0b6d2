#!/usr/bin/env python3
"""Writes the journal fixtures of older layouts used by testjournalmigrations.

Each fixture is a small SQLite file as an older client left it. Run from anywhere:
    python3 test/data/journal/make_fixtures.py
"""
import os
import sqlite3

HERE = os.path.dirname(os.path.abspath(__file__))
MASK = (1 << 64) - 1


def _mix(a, b, c):
    for shift_a, shift_b, shift_c in ((43, 9, 8), (38, 23, 5), (35, 49, 11), (12, 18, 22)):
        a = (a - b - c) & MASK
        a ^= c >> shift_a
        b = (b - c - a) & MASK
        b ^= (a << shift_b) & MASK
        c = (c - a - b) & MASK
        c ^= b >> shift_c
    return a, b, c


def path_hash(data: bytes, level: int = 0) -> int:
    """The 64-bit path hash that keys journal rows, as a signed value."""
    a = b = level
    c = 0x9E3779B97F4A7C13
    pos, remaining = 0, len(data)
    while remaining >= 24:
        a = (a + int.from_bytes(data[pos:pos + 8], "little")) & MASK
        b = (b + int.from_bytes(data[pos + 8:pos + 16], "little")) & MASK
        c = (c + int.from_bytes(data[pos + 16:pos + 24], "little")) & MASK
        a, b, c = _mix(a, b, c)
        pos += 24
        remaining -= 24
    c = (c + len(data)) & MASK
    for i, byte in enumerate(data[pos:]):
        if i < 8:
            a = (a + (byte << (8 * i))) & MASK
        elif i < 16:
            b = (b + (byte << (8 * (i - 8)))) & MASK
        else:
            c = (c + (byte << (8 * (i - 15)))) & MASK
    _, _, c = _mix(a, b, c)
    return c - (1 << 64) if c >= 1 << 63 else c


def parent_hash(path: str) -> int:
    data = path.encode()
    cut = data.rfind(b"/")
    return path_hash(data[:cut] if cut >= 0 else b"")


COMMON_TABLES = [
    "CREATE TABLE key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));",
    "CREATE TABLE downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount INTEGER,PRIMARY KEY(path));",
    "CREATE TABLE async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath VARCHAR(4096));",
    "CREATE TABLE selectivesync (path VARCHAR(4096),type INTEGER);",
    "CREATE TABLE checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);",
    "CREATE TABLE datafingerprint(fingerprint TEXT UNIQUE);",
    "CREATE TABLE flags (path TEXT PRIMARY KEY,pinState INTEGER);",
    "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));",
]

METADATA_BASE = ("phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid INTEGER,"
                 "mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32)")


def fresh(name):
    path = os.path.join(HERE, name)
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = sqlite3.connect(path)
    db.execute("PRAGMA page_size=512")  # keeps the committed files small
    db.create_function("parent_hash", 1, parent_hash, deterministic=True)
    for sql in COMMON_TABLES:
        db.execute(sql)
    return db


def insert_rows(db, columns, rows):
    names = ", ".join(["phash", "pathlen", "path"] + columns)
    marks = ", ".join("?" * (3 + len(columns)))
    for path, *values in rows:
        data = path.encode()
        db.execute(f"INSERT INTO metadata ({names}) VALUES ({marks})", (path_hash(data), len(data), path, *values))


def v1_8():
    """A 1.8.0 journal: metadata with its first ten columns, the oldest blacklist, conflicts and uploadinfo."""
    db = fresh("v1_8_0.db")
    db.execute(f"CREATE TABLE metadata({METADATA_BASE},PRIMARY KEY(phash));")
    db.execute("CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
               "size INTEGER(8),modtime INTEGER(8),PRIMARY KEY(path));")
    db.execute("CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
               "retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));")
    db.execute("CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);")
    db.execute("CREATE TABLE caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,"
               "basePath TEXT UNIQUE);")
    insert_rows(db, ["inode", "uid", "gid", "mode", "modtime", "type", "md5"], [
        ("docs", 11, 0, 0, 0, 1500000000, 2, "etag-docs"),
        ("docs/report.txt", 12, 0, 0, 0, 1500000001, 0, "etag-report"),
        ("photo.jpg", 13, 0, 0, 0, 1500000002, 0, "etag-photo"),
    ])
    db.execute("INSERT INTO blacklist VALUES ('docs/bad.txt', 'e', 1, 2, 'failed')")
    db.execute("INSERT INTO version VALUES (1, 8, 0, '')")
    db.commit()
    db.close()


def v3_16():
    """A 3.16 journal: e2e columns, lock columns, blacklist up to lastTryTime/ignoreDuration."""
    db = fresh("v3_16_0.db")
    columns = ("fileid VARCHAR(128),remotePerm VARCHAR(128),filesize BIGINT,ignoredChildrenRemote INT,contentChecksum TEXT,"
               "contentChecksumTypeId INTEGER,e2eMangledName TEXT,isE2eEncrypted INTEGER,e2eCertificateFingerprint TEXT,"
               "isShared INTEGER,lastShareStateFetchedTimestmap INTEGER,sharedByMe INTEGER")
    db.execute(f"CREATE TABLE metadata({METADATA_BASE},{columns},PRIMARY KEY(phash));")
    db.execute("CREATE INDEX metadata_fileid ON metadata(fileid);")
    db.execute("CREATE INDEX metadata_parent ON metadata(parent_hash(path));")
    db.execute("CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
               "size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));")
    db.execute("CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
               "retrycount INTEGER,errorstring VARCHAR[4096],lastTryTime INTEGER(8),ignoreDuration INTEGER(8),"
               "PRIMARY KEY(path));")
    db.execute("CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath TEXT);")
    db.execute("CREATE TABLE caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,"
               "basePath TEXT UNIQUE);")
    db.execute("CREATE TABLE e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));")
    db.execute("INSERT INTO checksumtype (id, name) VALUES (1, 'SHA1')")
    cols = ["inode", "modtime", "type", "md5", "fileid", "remotePerm", "filesize", "contentChecksum",
            "contentChecksumTypeId", "isE2eEncrypted"]
    insert_rows(db, cols, [
        # An encrypted folder and what lies in it, written before the status was kept per item.
        ("secret", 21, 1600000000, 2, "etag-s", "00000021ab", "GWDNVCK", 0, "", 0, 1),
        ("secret/a.txt", 22, 1600000001, 0, "etag-a", "00000022ab", "GWDNV", 5, "abc", 1, 0),
        ("secret/sub", 23, 1600000002, 2, "etag-sub", "00000023ab", "GWDNVCK", 0, "", 0, 0),
        ("secret/virtual", 24, 1600000003, 4, "etag-v", "00000024ab", "GWDNV", 0, "", 0, 0),
        ("secret/done.txt", 25, 1600000004, 0, "etag-d", "00000025ab", "GWDNV", 7, "", 0, 3),
        ("plain.txt", 26, 1600000005, 0, "etag-p", "00000026ab", "GWDNV", 9, "", 0, 0),
    ])
    db.execute("INSERT INTO blacklist VALUES ('x', 'e', 1, 2, 'failed', 100, 60)")
    db.execute("INSERT INTO version VALUES (3, 16, 2, '3.16.2')")
    db.commit()
    db.close()


def quota_without_default():
    """A journal whose quota columns were added without a default."""
    db = fresh("quota_no_default.db")
    columns = ("fileid VARCHAR(128),remotePerm VARCHAR(128),filesize BIGINT,ignoredChildrenRemote INT,contentChecksum TEXT,"
               "contentChecksumTypeId INTEGER,e2eMangledName TEXT,isE2eEncrypted INTEGER,e2eCertificateFingerprint TEXT,"
               "isShared INTEGER,lastShareStateFetchedTimestmap INTEGER,sharedByMe INTEGER,lock INTEGER,lockType INTEGER,"
               "lockOwnerDisplayName TEXT,lockOwnerId TEXT,lockOwnerEditor TEXT,lockTime INTEGER,lockTimeout INTEGER,"
               "lockToken TEXT,quotaBytesUsed BIGINT,quotaBytesAvailable BIGINT,isLivePhoto INTEGER,livePhotoFile TEXT")
    db.execute(f"CREATE TABLE metadata({METADATA_BASE},{columns},PRIMARY KEY(phash));")
    db.execute("CREATE INDEX metadata_fileid ON metadata(fileid);")
    db.execute("CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
               "size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));")
    db.execute("CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
               "retrycount INTEGER,errorstring VARCHAR[4096],lastTryTime INTEGER(8),ignoreDuration INTEGER(8),"
               "renameTarget VARCHAR(4096),errorCategory INTEGER(8),requestId VARCHAR(36),PRIMARY KEY(path));")
    db.execute("CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath TEXT);")
    db.execute("CREATE TABLE caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,"
               "basePath TEXT UNIQUE);")
    db.execute("CREATE TABLE e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));")
    insert_rows(db, ["inode", "modtime", "type", "md5", "fileid", "quotaBytesUsed", "quotaBytesAvailable"], [
        ("shared", 31, 1700000000, 2, "etag-sh", "31", 1000, 5000),
        ("shared/file.bin", 32, 1700000001, 0, "etag-f", "32", None, None),
    ])
    db.execute("INSERT INTO version VALUES (33, 0, 0, '20250101')")
    db.commit()
    db.close()


def newer():
    """A journal last opened by a client newer than this one."""
    db = fresh("newer_client.db")
    db.execute(f"CREATE TABLE metadata({METADATA_BASE},PRIMARY KEY(phash));")
    db.execute("CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
               "size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));")
    db.execute("CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
               "retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));")
    db.execute("CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath TEXT);")
    db.execute("CREATE TABLE caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,"
               "basePath TEXT UNIQUE);")
    insert_rows(db, ["inode", "modtime", "type", "md5"], [("dir", 41, 1700000000, 2, "etag-dir")])
    db.execute("INSERT INTO version VALUES (35, 1, 0, '20270101')")
    db.commit()
    db.close()


if __name__ == "__main__":
    v1_8()
    v3_16()
    quota_without_default()
    newer()
