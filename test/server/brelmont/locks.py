"""WebDAV write locks and user locks.

Two kinds of locks share one table:
  dav   classic LOCK/UNLOCK with a lockinfo body, Lock-Token and If headers
  user  a lock taken with "X-User-Lock: 1"; owner type 0 (user), 1 (app) or
        2 (token). A user lock lets its owner write; app and token locks also
        need the token in an If header.

Locks are stored by the path of the tree they live in; user locks follow their
file on MOVE, classic locks are dropped from a moved source.
"""

import time
import uuid
from xml.sax.saxutils import escape

from .davxml import BM, DAV, XML_CONTENT_TYPE, XML_DECL, exception_name
from .httpcore import HTTPError
from .storage import is_within

SCHEMA = """
CREATE TABLE IF NOT EXISTS locks (
    token      TEXT PRIMARY KEY,
    tree       TEXT NOT NULL,
    path       TEXT NOT NULL,
    owner      TEXT NOT NULL,
    kind       TEXT NOT NULL,
    depth      TEXT NOT NULL DEFAULT '0',
    scope      TEXT NOT NULL DEFAULT 'exclusive',
    owner_xml  TEXT,
    owner_type INTEGER NOT NULL DEFAULT 0,
    editor     TEXT,
    created    REAL NOT NULL,
    timeout    INTEGER NOT NULL
);
"""

USER_LOCK = 0
APP_LOCK = 1
TOKEN_LOCK = 2

INFINITE = -1
MAX_TIMEOUT = 7 * 24 * 3600


def normalize_token(token):
    token = (token or "").strip()
    if token.startswith("<") and token.endswith(">"):
        token = token[1:-1].strip()
    if token.lower().startswith("opaquelocktoken:"):
        token = token[len("opaquelocktoken:"):]
    return token


class Lock:
    def __init__(self, row):
        for key in row.keys():
            setattr(self, key, row[key])

    @property
    def expires(self):
        if self.timeout is None or self.timeout < 0:
            return None
        return self.created + self.timeout

    def expired(self, now=None):
        exp = self.expires
        return exp is not None and (now or time.time()) >= exp

    def covers(self, rel):
        if rel == self.path:
            return True
        return self.depth == "infinity" and is_within(rel, self.path)

    @property
    def token_uri(self):
        return "opaquelocktoken:" + self.token

    def timeout_text(self):
        if self.timeout is None or self.timeout < 0:
            return "Infinite"
        remaining = max(0, int(round(self.created + self.timeout - time.time())))
        return "Second-%d" % remaining


def parse_timeout(value, default):
    """Parse a Timeout header ("Second-600, Infinite") into seconds or INFINITE."""
    if not value:
        return default
    for item in value.split(","):
        item = item.strip()
        if item.lower() == "infinite":
            return INFINITE
        if item.lower().startswith("second-"):
            try:
                return min(int(item[7:]), MAX_TIMEOUT)
            except ValueError:
                continue
    return default


def parse_if_header(value):
    """Parse an If header into [(tag or None, [(negate, 'token'|'etag', text)])]."""
    lists = []
    tag = None
    i, n = 0, len(value)

    def skip(i):
        while i < n and value[i].isspace():
            i += 1
        return i

    while True:
        i = skip(i)
        if i >= n:
            break
        c = value[i]
        if c == "<":
            j = value.index(">", i)
            tag = value[i + 1:j]
            i = j + 1
        elif c == "(":
            i += 1
            conds = []
            while True:
                i = skip(i)
                if i >= n:
                    raise ValueError("unterminated list")
                if value[i] == ")":
                    i += 1
                    break
                negate = False
                if value[i:i + 3].lower() == "not":
                    negate = True
                    i = skip(i + 3)
                if i < n and value[i] == "<":
                    j = value.index(">", i)
                    conds.append((negate, "token", value[i + 1:j]))
                    i = j + 1
                elif i < n and value[i] == "[":
                    j = value.index("]", i)
                    conds.append((negate, "etag", value[i + 1:j]))
                    i = j + 1
                else:
                    raise ValueError("bad condition")
            if not conds:
                raise ValueError("empty list")
            lists.append((tag, conds))
        else:
            raise ValueError("unexpected character %r" % c)
    if not lists:
        raise ValueError("empty If header")
    return lists


class LockManager:
    def __init__(self, storage, config):
        self.storage = storage
        self.config = config
        storage.add_schema(SCHEMA)
        storage.delete_hooks.append(self._on_delete)
        storage.move_hooks.append(self._on_move)

    # --- queries ---------------------------------------------------------------

    def _locks(self, tree):
        db = self.storage.db
        with self.storage.lock:
            now = time.time()
            locks = [Lock(r) for r in db.execute("SELECT * FROM locks WHERE tree=?", (tree,))]
            live = []
            for lock in locks:
                if lock.expired(now):
                    db.execute("DELETE FROM locks WHERE token=?", (lock.token,))
                else:
                    live.append(lock)
            return live

    def find(self, token):
        token = normalize_token(token)
        with self.storage.lock:
            row = self.storage.db.execute("SELECT * FROM locks WHERE token=?", (token,)).fetchone()
            if row is None:
                return None
            lock = Lock(row)
            if lock.expired():
                self.remove(lock.token)
                return None
            return lock

    def covering(self, tree, rel):
        """Locks that apply to rel: on rel itself or on a folder above with depth infinity."""
        return [l for l in self._locks(tree) if l.covers(rel)]

    def below(self, tree, rel):
        """Locks on rel or anything inside it."""
        return [l for l in self._locks(tree) if is_within(l.path, rel)]

    def user_lock(self, tree, rel):
        for lock in self._locks(tree):
            if lock.path == rel and lock.kind == "user":
                return lock
        return None

    # --- changes ---------------------------------------------------------------

    def add(self, tree, rel, owner, kind, depth="0", scope="exclusive", owner_xml=None,
            owner_type=USER_LOCK, editor=None, timeout=None):
        if timeout is None:
            timeout = int(self.config.get("lock_timeout", 1800))
        token = str(uuid.uuid4())
        with self.storage.lock:
            self.storage.db.execute(
                "INSERT INTO locks (token, tree, path, owner, kind, depth, scope, owner_xml, owner_type,"
                " editor, created, timeout) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                (token, tree, rel, owner, kind, depth, scope, owner_xml, owner_type, editor,
                 time.time(), timeout))
            row = self.storage.db.execute("SELECT * FROM locks WHERE token=?", (token,)).fetchone()
        return Lock(row)

    def refresh(self, token, timeout):
        with self.storage.lock:
            self.storage.db.execute("UPDATE locks SET created=?, timeout=? WHERE token=?",
                                    (time.time(), timeout, normalize_token(token)))
        return self.find(token)

    def remove(self, token):
        with self.storage.lock:
            self.storage.db.execute("DELETE FROM locks WHERE token=?", (normalize_token(token),))

    def _on_delete(self, tree, rel):
        for lock in self.below(tree, rel):
            self.remove(lock.token)

    def _on_move(self, tree, src, dst):
        for lock in self.below(tree, src):
            if lock.kind == "user":
                new_path = dst + lock.path[len(src):]
                self.storage.db.execute("UPDATE locks SET path=? WHERE token=?", (new_path, lock.token))
            else:
                self.remove(lock.token)

    # --- checks ----------------------------------------------------------------

    @staticmethod
    def satisfied(lock, user, tokens):
        if lock.owner != user:
            return False
        if lock.kind == "user" and lock.owner_type == USER_LOCK:
            return True
        return lock.token in tokens

    def check_write(self, tree, rel, user, tokens, recursive=False):
        """Raise 423 unless `user` (having submitted `tokens`) may change rel
        (and, with recursive, everything below it)."""
        locks = {l.token: l for l in self.covering(tree, rel)}
        if recursive:
            locks.update({l.token: l for l in self.below(tree, rel)})
        shared_ok = any(self.satisfied(l, user, tokens) for l in locks.values()
                        if l.kind == "dav" and l.scope == "shared")
        for lock in locks.values():
            if self.satisfied(lock, user, tokens):
                continue
            if shared_ok and lock.kind == "dav" and lock.scope == "shared":
                continue
            raise self.locked_error(lock)

    def locked_error(self, lock):
        if lock.kind == "user":
            message = "File is locked by %s" % self.config.display_name(lock.owner)
        else:
            message = "Resource is locked"
        return HTTPError(423, message, exception=exception_name("Locked"))

    # --- user lock reply bodies ---------------------------------------------------

    def user_lock_props(self, lock, etag):
        """The <d:prop> document answered to LOCK/UNLOCK with X-User-Lock."""
        def el(name, value):
            return "  <bm:%s>%s</bm:%s>\n" % (name, escape(str(value)), name)

        parts = [XML_DECL, '<d:prop xmlns:d="%s" xmlns:bm="%s">\n' % (DAV, BM)]
        if lock is None:
            parts.append(el("lock", "0"))
        else:
            owner_type = lock.owner_type if lock.kind == "user" else USER_LOCK
            parts.append(el("lock", "1"))
            parts.append(el("lock-owner-type", owner_type))
            parts.append(el("lock-owner", lock.owner))
            parts.append(el("lock-owner-displayname", self.config.display_name(lock.owner)))
            parts.append(el("lock-owner-editor", lock.editor or ""))
            parts.append(el("lock-time", int(lock.created)))
            parts.append(el("lock-timeout", max(lock.timeout, 0)))
            parts.append(el("lock-token", lock.token))
        if etag is not None:
            parts.append("  <d:getetag>%s</d:getetag>\n" % escape(etag))
        parts.append("</d:prop>\n")
        return "".join(parts).encode("utf-8"), XML_CONTENT_TYPE
