"""Files on disk plus their metadata in sqlite.

Layout of the data folder:

  DIR/<user>/files/...        the user's files, as plain files and folders
  DIR/.brelmont/metadata.sqlite  file ids, etags, checksums, dead properties, locks
  DIR/.brelmont/tmp/          upload staging (same file system, so renames are atomic)

The file system holds the content; the database holds what a file system cannot
(stable ids, etags, stored checksums, properties). `scan` reconciles the two, so
files changed directly in the data folder are picked up with new etags.

Relative paths ("rel") are "/"-joined names without leading slash; "" is the
user's root folder. Every public method takes the storage lock; callers that
need several steps to be atomic hold `storage.lock` themselves (it is re-entrant).
"""

import hashlib
import logging
import os
import queue
import secrets
import shutil
import sqlite3
import stat
import threading
import zlib

from .httpcore import HTTPError

log = logging.getLogger("brelmont.storage")

META_DIRNAME = ".brelmont"

SCHEMA = """
CREATE TABLE IF NOT EXISTS nodes (
    fileid    INTEGER PRIMARY KEY AUTOINCREMENT,
    user      TEXT NOT NULL,
    path      TEXT NOT NULL,
    parent    TEXT,
    is_dir    INTEGER NOT NULL,
    etag      TEXT NOT NULL,
    size      INTEGER NOT NULL DEFAULT 0,
    mtime_ns  INTEGER NOT NULL DEFAULT 0,
    ino       INTEGER NOT NULL DEFAULT 0,
    checksum  TEXT,
    computed  TEXT,
    UNIQUE (user, path)
);
CREATE INDEX IF NOT EXISTS nodes_parent ON nodes (user, parent);
-- the bytes a user's files take, summed from the index alone: the user request asks it each time
CREATE INDEX IF NOT EXISTS nodes_file_sizes ON nodes (user, is_dir, size);
CREATE TABLE IF NOT EXISTS props (
    fileid INTEGER NOT NULL,
    ns     TEXT NOT NULL,
    name   TEXT NOT NULL,
    value  TEXT NOT NULL,
    PRIMARY KEY (fileid, ns, name)
);
"""

COMPUTED_TYPES = ("SHA1", "MD5", "ADLER32")
# files are read for hashing in blocks of this size
HASH_BLOCK = 1 << 20


def parent_of(rel):
    if rel == "":
        return None
    return rel.rpartition("/")[0]


def ancestors(rel):
    """rel itself and every folder above it up to the root ("")."""
    out = [rel]
    while rel:
        rel = rel.rpartition("/")[0]
        out.append(rel)
    return out


def join_rel(parent, name):
    return name if parent == "" else parent + "/" + name


def is_within(rel, root):
    return root == "" or rel == root or rel.startswith(root + "/")


def new_etag():
    return secrets.token_hex(8)


class Adler32:
    """ADLER32 with the interface of a hashlib object."""

    __slots__ = ("value",)

    def __init__(self, value=1):
        self.value = value

    def update(self, data):
        self.value = zlib.adler32(data, self.value)

    def copy(self):
        return Adler32(self.value)

    def hexdigest(self):
        return "%x" % self.value


def new_digest(kind):
    """A running digest of one checksum type (ValueError for types we cannot compute)."""
    if kind.upper() == "ADLER32":
        return Adler32()
    return new_hash(kind)


# streams up to this size are hashed on the caller's thread
HASH_INLINE_LIMIT = 4 * 1024 * 1024
# blocks queued per hashing thread before update() waits for it
HASH_QUEUE_BLOCKS = 16


class _HashWorker(threading.Thread):
    """Feeds queued blocks to one digest; hashlib and zlib release the GIL on large blocks,
    so the types of one stream are computed side by side and beside the caller."""

    def __init__(self, digest):
        super().__init__(name="brelmont-hash", daemon=True)
        self.digest = digest
        self.queue = queue.Queue(HASH_QUEUE_BLOCKS)

    def run(self):
        while True:
            block = self.queue.get()
            if block is None:
                return
            self.digest.update(block)


class Hasher:
    """Computes the server-side checksums of a stream of bytes.

    Short streams are hashed on the caller's thread; once a stream grows past
    HASH_INLINE_LIMIT, every type gets a thread of its own, so hashing overlaps
    with whatever produces the bytes (a request body arriving, a file being read).
    `digests` continues running digests (copies of another Hasher's `digests()`),
    so a stream can be hashed in pieces that arrive one after the other."""

    def __init__(self, types=COMPUTED_TYPES, digests=None):
        # whether the digests continue an earlier stream
        self.continued = digests is not None
        if digests is None:
            digests = {t: new_digest(t) for t in types}
        self._digests = dict(digests)
        self._fed = 0
        self._workers = None
        self._done = False

    @property
    def types(self):
        return tuple(self._digests)

    def update(self, data):
        if self._done:
            raise ValueError("the hasher has finished")
        if self._workers is None and self._fed + len(data) > HASH_INLINE_LIMIT:
            self._workers = [_HashWorker(d) for d in self._digests.values()]
            for worker in self._workers:
                worker.start()
        self._fed += len(data)
        if self._workers is None:
            for digest in self._digests.values():
                digest.update(data)
        else:
            data = bytes(data)
            for worker in self._workers:
                worker.queue.put(data)

    def _finish(self):
        if self._workers is not None:
            for worker in self._workers:
                worker.queue.put(None)
            for worker in self._workers:
                worker.join()
            self._workers = None
        self._done = True

    def digests(self):
        """The running digests of everything fed (waits for the hashing threads)."""
        self._finish()
        return dict(self._digests)

    def result(self):
        self._finish()
        return {t: d.hexdigest() for t, d in self._digests.items()}

    def close(self):
        """Stop hashing; the result is not wanted."""
        self._finish()


def new_hash(kind):
    kind = kind.upper()
    if kind == "SHA1":
        return hashlib.sha1()
    if kind == "MD5":
        return hashlib.md5()
    if kind == "SHA256":
        return hashlib.sha256()
    if kind == "SHA3-256":
        return hashlib.sha3_256()
    raise ValueError("unsupported checksum type %r" % kind)


SUPPORTED_CHECKSUM_TYPES = ("SHA1", "MD5", "ADLER32", "SHA256", "SHA3-256")


def checksum_file(path, kinds):
    hasher = Hasher(kinds)
    try:
        with open(path, "rb") as f:
            while True:
                block = f.read(HASH_BLOCK)
                if not block:
                    break
                hasher.update(block)
    finally:
        hasher.close()
    return hasher.result()


def format_checksums(values):
    return " ".join("%s:%s" % (t, values[t]) for t in COMPUTED_TYPES if t in values)


def parse_checksum_header(text):
    """'SHA1:abc MD5:def' -> [('SHA1', 'abc'), ('MD5', 'def')]."""
    out = []
    for item in (text or "").split():
        kind, sep, value = item.partition(":")
        if sep and kind and value:
            out.append((kind, value))
    return out


class Node:
    __slots__ = ("fileid", "user", "path", "is_dir", "etag", "size", "mtime_ns",
                 "checksum", "computed", "fs_path")

    def __init__(self, row, fs_path):
        self.fileid = row["fileid"]
        self.user = row["user"]
        self.path = row["path"]
        self.is_dir = bool(row["is_dir"])
        self.etag = row["etag"]
        self.size = row["size"]
        self.mtime_ns = row["mtime_ns"]
        self.checksum = row["checksum"]
        self.computed = row["computed"]
        self.fs_path = fs_path

    @property
    def name(self):
        return self.path.rpartition("/")[2]

    @property
    def quoted_etag(self):
        return '"%s"' % self.etag

    @property
    def mtime(self):
        return self.mtime_ns / 1e9

    def __repr__(self):
        return "Node(%s:%r id=%s)" % (self.user, self.path, self.fileid)


class Storage:
    def __init__(self, data_dir, config):
        self.config = config
        self.data_dir = os.path.realpath(data_dir)
        self.meta_dir = os.path.join(self.data_dir, META_DIRNAME)
        self.tmp_dir = os.path.join(self.meta_dir, "tmp")
        os.makedirs(self.tmp_dir, exist_ok=True)
        self.lock = threading.RLock()
        self.db = sqlite3.connect(os.path.join(self.meta_dir, "metadata.sqlite"),
                                  check_same_thread=False, isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=OFF")
        self.db.executescript(SCHEMA)
        # callbacks of other modules: fn(user, rel) / fn(user, src, dst)
        self.delete_hooks = []
        self.move_hooks = []
        self.wipe_hooks = []
        self.protected_paths = set()
        self._clean_tmp()

    # --- schema and lifecycle --------------------------------------------------

    def add_schema(self, sql):
        with self.lock:
            self.db.executescript(sql)

    def tables(self):
        with self.lock:
            return [r[0] for r in self.db.execute(
                "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")]

    def _clean_tmp(self):
        for name in os.listdir(self.tmp_dir):
            try:
                os.unlink(os.path.join(self.tmp_dir, name))
            except OSError:
                pass

    def wipe(self):
        """Remove every user's folder and all metadata (ids keep counting up).
        Plain files in the data folder (a port file, say) are left alone."""
        with self.lock:
            for name in os.listdir(self.data_dir):
                path = os.path.join(self.data_dir, name)
                if name == META_DIRNAME or path in self.protected_paths:
                    continue
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path, ignore_errors=True)
            with self.transaction():
                for table in self.tables():
                    self.db.execute('DELETE FROM "%s"' % table)
            self._clean_tmp()
            for hook in self.wipe_hooks:
                hook()

    def close(self):
        with self.lock:
            self.db.close()

    # --- users and paths -----------------------------------------------------

    @staticmethod
    def valid_user_name(user):
        return bool(user) and "/" not in user and "\\" not in user and "\x00" not in user \
            and not user.startswith(".")

    def user_files_dir(self, user):
        if not self.valid_user_name(user):
            raise HTTPError(404, "No such user")
        return os.path.join(self.data_dir, user, "files")

    def ensure_user(self, user):
        if not self.valid_user_name(user):
            log.warning("ignoring user with unusable name %r", user)
            return
        with self.lock:
            os.makedirs(self.user_files_dir(user), exist_ok=True)
            self.scan(user)

    def fs_path(self, user, rel):
        """Absolute path of a node; refuses anything that would leave the user's
        files folder (including through symbolic links)."""
        return self._checked_path(user, rel)[0]

    def _checked_path(self, user, rel):
        """fs_path and the lstat result of the path (None when it does not exist).

        Every existing component from the data folder down is looked at without
        following links: a symbolic link anywhere on the way is refused, just as
        comparing the path with its resolved form would, at a fraction of the cost
        (one lstat per component, the last of which the callers want anyway)."""
        base = self.user_files_dir(user)
        parts = rel.split("/") if rel else []
        for part in parts:
            if part in ("", ".", "..") or "\x00" in part:
                raise HTTPError(400, "Invalid path segment")
        path = self.data_dir
        st = None
        for part in [user, "files"] + parts:
            path = os.path.join(path, part)
            try:
                st = os.lstat(path)
            except (FileNotFoundError, NotADirectoryError):
                # nothing below a missing component can be a link
                path = os.path.join(base, *parts) if parts else base
                return path, None
            if stat.S_ISLNK(st.st_mode):
                raise HTTPError(403, "Path leaves the user's folder")
        return path, st

    def temp_path(self):
        return os.path.join(self.tmp_dir, "upload-" + secrets.token_hex(12))

    # --- rows ----------------------------------------------------------------

    def _row(self, user, rel):
        return self.db.execute("SELECT * FROM nodes WHERE user=? AND path=?", (user, rel)).fetchone()

    def _node(self, row):
        return Node(row, self._join(row["user"], row["path"]))

    def _join(self, user, rel):
        base = os.path.join(self.data_dir, user, "files")
        return os.path.join(base, *rel.split("/")) if rel else base

    def _insert(self, user, rel, is_dir, st, checksum=None, computed=None):
        self.db.execute(
            "INSERT INTO nodes (user, path, parent, is_dir, etag, size, mtime_ns, ino, checksum, computed)"
            " VALUES (?,?,?,?,?,?,?,?,?,?)",
            (user, rel, parent_of(rel), 1 if is_dir else 0, new_etag(),
             0 if is_dir else st.st_size, st.st_mtime_ns, st.st_ino, checksum, computed))
        return self.db.execute("SELECT last_insert_rowid()").fetchone()[0]

    @staticmethod
    def _subtree_clause():
        return "(path = ? OR (path > ? AND path < ?))"

    @staticmethod
    def _subtree_args(rel):
        if rel == "":
            # every path sorts at or above "" and below U+10FFFF
            return ("", "", "\U0010ffff")
        return (rel, rel + "/", rel + "0")

    def _delete_rows(self, user, rel):
        args = (user,) + self._subtree_args(rel)
        self.db.execute("DELETE FROM props WHERE fileid IN (SELECT fileid FROM nodes WHERE user=? AND %s)"
                        % self._subtree_clause(), args)
        self.db.execute("DELETE FROM nodes WHERE user=? AND %s" % self._subtree_clause(), args)
        for hook in self.delete_hooks:
            hook(user, rel)

    def bump(self, user, rels):
        """Give each path and all folders above it new etags."""
        with self.lock:
            targets = set()
            for rel in rels:
                targets.update(ancestors(rel))
            self.db.executemany("UPDATE nodes SET etag=? WHERE user=? AND path=?",
                                [(new_etag(), user, rel) for rel in targets])

    # --- reconciliation with the file system -----------------------------------

    def scan(self, user):
        """Bring the metadata of one user in line with the files on disk."""
        with self.lock:
            base = self.user_files_dir(user)
            if not os.path.isdir(base):
                os.makedirs(base, exist_ok=True)
            rows = {r["path"]: r for r in self.db.execute(
                "SELECT path, is_dir, size, mtime_ns, ino FROM nodes WHERE user=?", (user,))}
            seen = set()
            changed = set()
            with self.transaction():
                def visit(rel, st, is_dir):
                    seen.add(rel)
                    row = rows.get(rel)
                    if row is not None and bool(row["is_dir"]) != is_dir:
                        self._delete_rows(user, rel)
                        row = None
                    if row is None:
                        self._insert(user, rel, is_dir, st)
                        changed.add(parent_of(rel) if rel else rel)
                    elif not is_dir and (row["size"], row["mtime_ns"], row["ino"]) != \
                            (st.st_size, st.st_mtime_ns, st.st_ino):
                        self.db.execute(
                            "UPDATE nodes SET size=?, mtime_ns=?, ino=?, etag=?, checksum=NULL, computed=NULL"
                            " WHERE user=? AND path=?",
                            (st.st_size, st.st_mtime_ns, st.st_ino, new_etag(), user, rel))
                        changed.add(rel)

                visit("", os.lstat(base), True)
                stack = [("", base)]
                while stack:
                    rel_dir, abs_dir = stack.pop()
                    try:
                        entries = list(os.scandir(abs_dir))
                    except OSError:
                        continue
                    for entry in entries:
                        if entry.is_symlink():
                            continue
                        is_dir = entry.is_dir(follow_symlinks=False)
                        if not is_dir and not entry.is_file(follow_symlinks=False):
                            continue
                        rel = join_rel(rel_dir, entry.name)
                        visit(rel, entry.stat(follow_symlinks=False), is_dir)
                        if is_dir:
                            stack.append((rel, entry.path))
                for rel in rows:
                    if rel not in seen and self._row(user, rel) is not None:
                        self._delete_rows(user, rel)
                        changed.add(parent_of(rel) or "")
                if changed:
                    self.bump(user, changed)

    # --- lookups ---------------------------------------------------------------

    def node(self, user, rel):
        """The node at rel, or None. A node the database does not know yet is
        added; one that vanished from disk is dropped."""
        with self.lock:
            path, st = self._checked_path(user, rel)
            row = self._row(user, rel)
            if st is None or stat.S_ISLNK(st.st_mode) or not (stat.S_ISDIR(st.st_mode) or stat.S_ISREG(st.st_mode)):
                if row is not None:
                    self._delete_rows(user, rel)
                    self.bump(user, [parent_of(rel) or ""])
                return None
            is_dir = stat.S_ISDIR(st.st_mode)
            if row is None or bool(row["is_dir"]) != is_dir:
                if row is not None:
                    self._delete_rows(user, rel)
                self._insert(user, rel, is_dir, st)
                if rel:
                    self.bump(user, [parent_of(rel)])
                row = self._row(user, rel)
            elif not is_dir and (row["size"], row["mtime_ns"], row["ino"]) != \
                    (st.st_size, st.st_mtime_ns, st.st_ino):
                self.db.execute(
                    "UPDATE nodes SET size=?, mtime_ns=?, ino=?, etag=?, checksum=NULL, computed=NULL"
                    " WHERE user=? AND path=?",
                    (st.st_size, st.st_mtime_ns, st.st_ino, new_etag(), user, rel))
                self.bump(user, [rel])
                row = self._row(user, rel)
            return self._node(row)

    def node_by_id(self, fileid):
        with self.lock:
            row = self.db.execute("SELECT * FROM nodes WHERE fileid=?", (fileid,)).fetchone()
            return self._node(row) if row else None

    def children(self, user, rel):
        with self.lock:
            # "+path" keeps the look-up on the parent index; a plain ORDER BY path walks every node of the user
            rows = self.db.execute("SELECT * FROM nodes WHERE user=? AND parent=? ORDER BY +path",
                                   (user, rel)).fetchall()
            return [self._node(r) for r in rows]

    def descendants(self, user, rel):
        """Every node below rel (not rel itself), parents before children."""
        with self.lock:
            args = (user,) + self._subtree_args(rel)
            rows = self.db.execute("SELECT * FROM nodes WHERE user=? AND %s ORDER BY path"
                                   % self._subtree_clause(), args).fetchall()
            return [self._node(r) for r in rows if r["path"] != rel]

    def folder_size(self, user, rel):
        with self.lock:
            args = (user,) + self._subtree_args(rel)
            return self.db.execute("SELECT COALESCE(SUM(size), 0) FROM nodes WHERE user=? AND is_dir=0 AND %s"
                                   % self._subtree_clause(), args).fetchone()[0]

    def child_folder_sizes(self, user, rel):
        """(sizes, total): {name: bytes} of every direct child folder of rel that has files below it (one
        without is missing: 0 bytes) and folder_size(user, rel). One pass over the subtree's folders instead of
        one query per child."""
        with self.lock:
            if rel == "":
                rows = self.db.execute(
                    "SELECT parent, SUM(size) FROM nodes WHERE user=? AND is_dir=0 GROUP BY parent", (user,))
            else:
                # the range holds rel, every folder below it and a few neighbours ("rel-x"), dropped below
                rows = self.db.execute(
                    "SELECT parent, SUM(size) FROM nodes WHERE user=? AND parent >= ? AND parent < ? AND is_dir=0"
                    " GROUP BY parent", (user, rel, rel + "0"))
            sizes = {}
            total = 0
            prefix = rel + "/" if rel else ""
            for parent, size in rows:
                if parent == rel:
                    total += size
                elif parent is not None and parent.startswith(prefix):
                    child = parent[len(prefix):].partition("/")[0]
                    sizes[child] = sizes.get(child, 0) + size
                    total += size
            return sizes, total

    def used_bytes(self, user):
        # every path of the user is in the root's subtree
        with self.lock:
            return self.db.execute("SELECT COALESCE(SUM(size), 0) FROM nodes WHERE user=? AND is_dir=0",
                                   (user,)).fetchone()[0]

    # --- checksums -------------------------------------------------------------

    def computed_checksums(self, node):
        """'SHA1:.. MD5:.. ADLER32:..' of a file, cached in the database."""
        if node.is_dir:
            return ""
        if node.computed:
            return node.computed
        try:
            values = format_checksums(checksum_file(node.fs_path, COMPUTED_TYPES))
        except OSError:
            # removed behind our back; the next scan drops the node
            return ""
        with self.lock:
            self.db.execute("UPDATE nodes SET computed=? WHERE fileid=? AND etag=?",
                            (values, node.fileid, node.etag))
        node.computed = values
        return values

    def checksum_list(self, node):
        """Stored checksum of the upload first, then computed types it lacks."""
        if node.is_dir:
            return ""
        items = parse_checksum_header(node.checksum)
        have = {kind.upper() for kind, _ in items}
        for kind, value in parse_checksum_header(self.computed_checksums(node)):
            if kind.upper() not in have:
                items.append((kind, value))
        return " ".join("%s:%s" % item for item in items)

    def checksum_header(self, node):
        """The value for the KQ-Checksum reply header."""
        if node.is_dir:
            return None
        if node.checksum:
            return node.checksum.split()[0]
        for kind, value in parse_checksum_header(self.computed_checksums(node)):
            if kind == "SHA1":
                return "SHA1:" + value
        return None

    def recalculate_checksum(self, node, kind):
        kind = kind.upper()
        if kind not in SUPPORTED_CHECKSUM_TYPES:
            raise HTTPError(400, "Unsupported checksum type %s" % kind)
        value = "%s:%s" % (kind, checksum_file(node.fs_path, [kind])[kind])
        with self.lock:
            self.db.execute("UPDATE nodes SET checksum=? WHERE fileid=?", (value, node.fileid))
        return value

    # --- changes ---------------------------------------------------------------

    def put_file(self, user, rel, temp_path, mtime=None, checksum=None, computed=None):
        """Move a fully written temp file into place. Returns (node, created).
        The caller holds `lock` and has checked the preconditions."""
        with self.transaction():
            target = self.fs_path(user, rel)
            old = self._row(user, rel)
            if mtime is not None:
                os.utime(temp_path, (mtime, mtime))
            os.replace(temp_path, target)
            st = os.lstat(target)
            if old is None:
                self._insert(user, rel, False, st, checksum, computed)
            else:
                self.db.execute(
                    "UPDATE nodes SET size=?, mtime_ns=?, ino=?, etag=?, checksum=?, computed=? WHERE fileid=?",
                    (st.st_size, st.st_mtime_ns, st.st_ino, new_etag(), checksum, computed, old["fileid"]))
            self.bump(user, [rel])
            return self._node(self._row(user, rel)), old is None

    def mkcol(self, user, rel):
        with self.transaction():
            path = self.fs_path(user, rel)
            os.mkdir(path)
            self._insert(user, rel, True, os.lstat(path))
            self.bump(user, [parent_of(rel)])
            return self._node(self._row(user, rel))

    def delete(self, user, rel):
        with self.lock:
            path = self.fs_path(user, rel)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
            self._delete_rows(user, rel)
            self.bump(user, [parent_of(rel) or ""])

    def move(self, user, src, dst):
        """Rename src to dst (dst must not exist). File ids and etags of the
        moved nodes stay; the folders above both places get new etags."""
        with self.lock:
            src_path = self.fs_path(user, src)
            dst_path = self.fs_path(user, dst)
            os.rename(src_path, dst_path)
            args = (user,) + self._subtree_args(src)
            rows = self.db.execute("SELECT fileid, path FROM nodes WHERE user=? AND %s ORDER BY path DESC"
                                   % self._subtree_clause(), args).fetchall()
            for row in rows:
                new_rel = dst + row["path"][len(src):]
                self.db.execute("UPDATE nodes SET path=?, parent=? WHERE fileid=?",
                                (new_rel, parent_of(new_rel), row["fileid"]))
            st = os.lstat(dst_path)
            self.db.execute("UPDATE nodes SET mtime_ns=?, ino=? WHERE user=? AND path=? AND is_dir=0",
                            (st.st_mtime_ns, st.st_ino, user, dst))
            for hook in self.move_hooks:
                hook(user, src, dst)
            self.bump(user, [parent_of(src) or "", parent_of(dst) or ""])
            return self._node(self._row(user, dst))

    def copy(self, user, src, dst, depth_infinity=True):
        """Copy src to dst (dst must not exist). Copies get new ids; stored
        checksums and dead properties are copied along."""
        with self.lock:
            src_node = self.node(user, src)
            sources = [src_node]
            if src_node.is_dir and depth_infinity:
                sources += self.descendants(user, src)
            for node in sources:
                rel = dst + node.path[len(src):]
                target = self.fs_path(user, rel)
                if node.is_dir:
                    os.mkdir(target)
                    shutil.copystat(node.fs_path, target)
                else:
                    shutil.copy2(node.fs_path, target)
                fileid = self._insert(user, rel, node.is_dir, os.lstat(target), node.checksum, node.computed)
                self.db.execute("INSERT INTO props (fileid, ns, name, value)"
                                " SELECT ?, ns, name, value FROM props WHERE fileid=?",
                                (fileid, node.fileid))
            self.bump(user, [parent_of(dst) or ""])
            return self._node(self._row(user, dst))

    # --- dead properties -------------------------------------------------------

    def dead_props(self, fileid):
        with self.lock:
            return [(r["ns"], r["name"], r["value"]) for r in self.db.execute(
                "SELECT ns, name, value FROM props WHERE fileid=? ORDER BY ns, name", (fileid,))]

    def dead_prop(self, fileid, ns, name):
        with self.lock:
            row = self.db.execute("SELECT value FROM props WHERE fileid=? AND ns=? AND name=?",
                                  (fileid, ns, name)).fetchone()
            return None if row is None else row["value"]

    def set_dead_prop(self, fileid, ns, name, value):
        with self.lock:
            self.db.execute("INSERT OR REPLACE INTO props (fileid, ns, name, value) VALUES (?,?,?,?)",
                            (fileid, ns, name, value))

    def remove_dead_prop(self, fileid, ns, name):
        with self.lock:
            self.db.execute("DELETE FROM props WHERE fileid=? AND ns=? AND name=?", (fileid, ns, name))

    def transaction(self):
        return _Transaction(self)


class _Transaction:
    """`with storage.transaction():` groups database writes (and takes the lock)."""

    def __init__(self, storage):
        self.storage = storage

    def __enter__(self):
        self.storage.lock.acquire()
        self.storage.db.execute("SAVEPOINT tx")
        return self

    def __exit__(self, exc_type, exc, tb):
        try:
            if exc_type is None:
                self.storage.db.execute("RELEASE tx")
            else:
                self.storage.db.execute("ROLLBACK TO tx")
                self.storage.db.execute("RELEASE tx")
        finally:
            self.storage.lock.release()
        return False
