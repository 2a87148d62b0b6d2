"""WebDAV on the users' files: /remote.php/dav/files/<user>/ and /remote.php/webdav/.

Each method is a function of (request, target); `WebDav.methods` maps verbs to
them, so a later module can add or wrap a verb. Every change runs under the
storage lock, so checks (parent exists, locks, conditions, quota) and the change
itself are atomic with respect to other requests.
"""

import logging
import os
import urllib.parse

from . import davxml
from .davprops import PropContext, activelock_xml, content_type, long_id
from .davxml import XML_CONTENT_TYPE, exception_name, parse_xml, split_tag
from .httpcore import FileBody, HTTPError, Response, http_date
from .locks import (APP_LOCK, TOKEN_LOCK, USER_LOCK, normalize_token, parse_if_header,
                    parse_timeout)
from .storage import COMPUTED_TYPES, checksum_file, format_checksums, is_within, parent_of

log = logging.getLogger("brelmont.webdav")

FILES_PREFIX = "/remote.php/dav/files"
ALIAS_PREFIX = "/remote.php/webdav"
FILES_PATTERN = r"^/remote\.php/dav/files(?:/(?P<rest>.*))?$"
ALIAS_PATTERN = r"^/remote\.php/webdav(?P<rest>/.*)?$"

ALLOWED = "OPTIONS, GET, HEAD, DELETE, PROPFIND, PUT, PROPPATCH, COPY, MOVE, LOCK, UNLOCK, MKCOL, PATCH"


def quote_segment(name):
    return urllib.parse.quote(name, safe="")


def decode_segments(raw):
    """Split a raw (percent-encoded) path into names, refusing anything that
    could step outside the tree or smuggle a separator."""
    segments = []
    for part in raw.split("/"):
        if part == "":
            continue
        try:
            name = urllib.parse.unquote(part, errors="strict")
        except UnicodeDecodeError:
            raise HTTPError(400, "Path is not valid UTF-8")
        if name in (".", "..") or "/" in name or "\x00" in name:
            raise HTTPError(400, "Invalid path segment %r" % name,
                            exception=exception_name("InvalidPath"))
        segments.append(name)
    return segments


def norm_etag(value):
    value = value.strip()
    if value.startswith("W/"):
        value = value[2:]
    if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
        value = value[1:-1]
    return value


def etag_list(header):
    return [norm_etag(item) for item in header.split(",") if item.strip()]


def body_checksums(req, path):
    """The checksums a stored file gets, of a request body now at `path`: taken
    from the hashing done while the body arrived when that covered them."""
    hasher = req.body_hasher
    if hasher is not None and not hasher.continued and set(COMPUTED_TYPES) <= set(hasher.types):
        req.body_hasher = None
        values = hasher.result()
        return {t: values[t] for t in COMPUTED_TYPES}
    return checksum_file(path, COMPUTED_TYPES)


class Target:
    """A resolved WebDAV path: the tree (owning user) and the path inside it."""

    def __init__(self, tree, segments, prefix):
        self.tree = tree
        self.segments = segments
        self.rel = "/".join(segments)
        self.prefix = prefix

    def href(self, rel, is_dir):
        href = self.prefix + "/"
        if rel:
            href += "/".join(quote_segment(s) for s in rel.split("/"))
            if is_dir:
                href += "/"
        return href

    @property
    def parent_rel(self):
        return parent_of(self.rel) or ""


def parse_range(header, size):
    """(start, end) inclusive, "unsatisfiable", or None to send everything."""
    if not header:
        return None
    unit, sep, ranges = header.partition("=")
    if unit.strip().lower() != "bytes" or not sep or "," in ranges:
        return None
    first, dash, last = ranges.strip().partition("-")
    if not dash:
        return None
    try:
        if first == "":
            count = int(last)
            if count <= 0 or size == 0:
                return "unsatisfiable"
            return (max(size - count, 0), size - 1)
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start < 0:
        return None
    if start >= size:
        return "unsatisfiable"
    if end < start:
        return None
    return (start, min(end, size - 1))


class Mounts:
    """What a later module may mount into a user's tree (the shares a user received): by default nothing.

    resolve(target, user) maps a target of the user's tree onto the tree that holds it; listed(target, node, depth)
    names the extra (target, nodes) pairs a listing of node shows; check_write(target, action) raises unless the
    action ("create", "update", "rename" or "delete") is allowed there; unmount(req, target) and rename(target, dest) take
    a DELETE or MOVE of a mount point itself and answer True when they did."""

    def resolve(self, target, user):
        return target

    def listed(self, target, node, depth):
        return []

    def check_write(self, target, action):
        pass

    def unmount(self, req, target):
        return False

    def rename(self, target, dest):
        return False


class WebDav:
    def __init__(self, app):
        self.app = app
        self.storage = app.storage
        self.locks = app.locks
        self.config = app.config
        self.mounts = Mounts()
        self.methods = {
            "OPTIONS": self.options,
            "PROPFIND": self.propfind,
            "PROPPATCH": self.proppatch,
            "GET": self.get,
            "HEAD": self.get,
            "PUT": self.put,
            "MKCOL": self.mkcol,
            "DELETE": self.delete,
            "MOVE": self.move_or_copy,
            "COPY": self.move_or_copy,
            "LOCK": self.lock,
            "UNLOCK": self.unlock,
            "PATCH": self.patch,
        }

    # --- routing -----------------------------------------------------------------

    def resolve_path(self, raw_path, user):
        """Map a raw URL path to a Target inside `user`'s tree, or raise."""
        if raw_path == FILES_PREFIX or raw_path.startswith(FILES_PREFIX + "/"):
            rest = raw_path[len(FILES_PREFIX) + 1:]
            user_part, _, sub = rest.partition("/")
            if not user_part:
                raise HTTPError(404, "No user given in the path")
            try:
                tree = urllib.parse.unquote(user_part, errors="strict")
            except UnicodeDecodeError:
                raise HTTPError(400, "Path is not valid UTF-8")
            if tree != user:
                if self.config.user_exists(tree):
                    raise HTTPError(403, "Access to another user's files is not allowed")
                raise HTTPError(404, "No such user")
            return self.mounts.resolve(Target(tree, decode_segments(sub), FILES_PREFIX + "/" + quote_segment(tree)), user)
        if raw_path == ALIAS_PREFIX or raw_path.startswith(ALIAS_PREFIX + "/"):
            sub = raw_path[len(ALIAS_PREFIX):]
            return self.mounts.resolve(Target(user, decode_segments(sub), ALIAS_PREFIX), user)
        raise HTTPError(502, "The destination is not in this server's WebDAV tree")

    def resolve_url(self, url, user):
        parts = urllib.parse.urlsplit(url.strip())
        if parts.scheme and parts.scheme.lower() not in ("http", "https"):
            raise HTTPError(400, "Unsupported URL scheme")
        return self.resolve_path(parts.path, user)

    def handle(self, req, match):
        target = self.resolve_path(req.path, req.user)
        if self.config.get("autoscan", True):
            self.storage.scan(target.tree)
        handler = self.methods.get(req.method)
        if handler is None:
            raise HTTPError(501, "Method %s is not implemented" % req.method)
        return handler(req, target)

    # --- shared checks -------------------------------------------------------------

    def node(self, target, rel=None):
        return self.storage.node(target.tree, target.rel if rel is None else rel)

    def require_node(self, target):
        node = self.node(target)
        if node is None:
            raise HTTPError(404, "File with name %s could not be located" % (target.rel or "/"))
        return node

    def require_parent_folder(self, target):
        parent = self.node(target, target.parent_rel)
        if parent is None or not parent.is_dir:
            raise HTTPError(409, "Parent folder of %s does not exist" % target.rel)
        return parent

    def conditions(self, req, target, node, reading=False):
        """Evaluate If-Match, If-None-Match and If. Returns the lock tokens the
        request submitted. Raises 412 (or 304 for reads)."""
        if_match = req.header("If-Match")
        if if_match is not None:
            if node is None:
                raise HTTPError(412, "An If-Match header was given, but the resource does not exist",
                                exception=exception_name("PreconditionFailed"))
            if if_match.strip() != "*" and node.etag not in etag_list(if_match):
                raise HTTPError(412, "An If-Match header was specified, but none of the specified ETags matched",
                                exception=exception_name("PreconditionFailed"))
        if_none = req.header("If-None-Match")
        if if_none is not None and node is not None:
            if if_none.strip() == "*" or node.etag in etag_list(if_none):
                if reading:
                    raise HTTPError(304, "Not modified")
                raise HTTPError(412, "An If-None-Match header was specified and the resource exists",
                                exception=exception_name("PreconditionFailed"))
        if_header = req.header("If")
        if not if_header:
            return set()
        return self.evaluate_if(req, target, node, if_header)

    def evaluate_if(self, req, target, node, value):
        try:
            lists = parse_if_header(value)
        except (ValueError, IndexError):
            raise HTTPError(400, "Malformed If header")
        tokens = {normalize_token(text) for _, conds in lists
                  for negate, kind, text in conds if kind == "token" and not negate}
        for tag, conds in lists:
            res_target, res_node = target, node
            if tag is not None:
                try:
                    res_target = self.resolve_url(tag, req.user)
                    res_node = self.node(res_target)
                except HTTPError:
                    res_target, res_node = None, None
            if all(self._condition(res_target, res_node, c) for c in conds):
                return tokens
        raise HTTPError(412, "The If header did not match the resource state",
                        exception=exception_name("PreconditionFailed"))

    def _condition(self, target, node, cond):
        negate, kind, text = cond
        if kind == "etag":
            result = node is not None and node.etag == norm_etag(text)
        else:
            lock = self.locks.find(text)
            result = (lock is not None and target is not None and lock.tree == target.tree
                      and lock.covers(target.rel))
        return result != negate

    def check_quota(self, tree, added):
        quota = self.config.quota(tree)
        if quota >= 0 and added > 0 and self.storage.used_bytes(tree) + added > quota:
            raise HTTPError(507, "Insufficient space in %s" % tree,
                            exception=exception_name("InsufficientStorage"))

    def guard_e2ee(self, req, tree, rel, token=None):
        """Writes into an end-to-end encrypted folder need the e2e-token of its lock (see e2ee.py)."""
        guard = getattr(self.app, "e2ee_guard", None)
        if guard is not None:
            guard(req, tree, rel, token)

    def file_headers(self, node):
        return [("ETag", node.quoted_etag), ("KQ-ETag", node.quoted_etag),
                ("KQ-FileID", long_id(self.config, node.fileid)),
                ("Last-Modified", http_date(node.mtime))]

    # --- methods -------------------------------------------------------------------

    def options(self, req, target):
        return Response(200, b"", headers=[("DAV", "1, 2"), ("Allow", ALLOWED),
                                           ("MS-Author-Via", "DAV"), ("Accept-Ranges", "bytes")])

    def propfind(self, req, target):
        depth = (req.header("Depth") or "infinity").strip().lower()
        if depth not in ("0", "1", "infinity"):
            raise HTTPError(400, "Invalid Depth header")
        mode, names = self.parse_propfind(req.body_bytes())
        ctx = PropContext(self.app, req, target)
        # one consistent snapshot: no change can interleave with building the reply
        with self.storage.lock:
            node = self.require_node(target)
            nodes = [node]
            if node.is_dir and depth == "1":
                nodes += self.storage.children(target.tree, node.path)
            elif node.is_dir and depth == "infinity":
                nodes += self.storage.descendants(target.tree, node.path)
            responses = [self.app.props.propfind_response(ctx, n, mode, names) for n in nodes]
            if node.is_dir and depth != "0":
                for extra_target, extra_nodes in self.mounts.listed(target, node, depth):
                    extra_ctx = PropContext(self.app, req, extra_target)
                    responses += [self.app.props.propfind_response(extra_ctx, n, mode, names) for n in extra_nodes]
            body = davxml.multistatus(responses)
        return Response(207, body, XML_CONTENT_TYPE)

    @staticmethod
    def parse_propfind(body):
        if not body.strip():
            return "allprop", []
        root = parse_xml(body)
        if root.tag != "{DAV:}propfind":
            raise HTTPError(400, "The request body must be a DAV:propfind element")
        mode, names, include = None, [], []
        for child in root:
            if child.tag == "{DAV:}prop":
                mode = "prop"
                names = [split_tag(p.tag) for p in child]
            elif child.tag == "{DAV:}allprop":
                mode = "allprop"
            elif child.tag == "{DAV:}propname":
                mode = "propname"
            elif child.tag == "{DAV:}include":
                include = [split_tag(p.tag) for p in child]
        if mode is None:
            mode = "allprop"
        if mode == "allprop":
            names = include
        return mode, names

    def proppatch(self, req, target):
        root = parse_xml(req.body_bytes())
        if root.tag != "{DAV:}propertyupdate":
            raise HTTPError(400, "The request body must be a DAV:propertyupdate element")
        operations = []
        for instruction in root:
            if instruction.tag not in ("{DAV:}set", "{DAV:}remove"):
                continue
            for prop in instruction.findall("{DAV:}prop"):
                for el in prop:
                    operations.append((instruction.tag == "{DAV:}set", el))
        if not operations:
            raise HTTPError(400, "No properties to change")
        ctx = PropContext(self.app, req, target)
        with self.storage.lock:
            node = self.require_node(target)
            tokens = self.conditions(req, target, node)
            self.locks.check_write(target.tree, target.rel, req.user, tokens)
            results = []
            for is_set, el in operations:
                ns, name = split_tag(el.tag)
                definition = self.app.props.get(ns, name)
                if definition is not None and definition.setter is None:
                    results.append((403, ns, name))
                else:
                    results.append((200, ns, name))
            failed = any(status != 200 for status, _, _ in results)
            if failed:
                results = [(status if status != 200 else 424, ns, name) for status, ns, name in results]
            else:
                with self.storage.transaction():
                    for is_set, el in operations:
                        ns, name = split_tag(el.tag)
                        definition = self.app.props.get(ns, name)
                        value = davxml.inner_xml(el) if is_set else None
                        if definition is not None:
                            definition.setter(ctx, node, value)
                        elif is_set:
                            self.storage.set_dead_prop(node.fileid, ns, name, value)
                        else:
                            self.storage.remove_dead_prop(node.fileid, ns, name)
        by_status = {}
        for status, ns, name in results:
            by_status.setdefault(status, []).append(davxml.element(ns, name))
        body = davxml.multistatus([davxml.response_element(ctx.href(node), sorted(by_status.items()))])
        return Response(207, body, XML_CONTENT_TYPE)

    def get(self, req, target):
        with self.storage.lock:
            node = self.require_node(target)
            try:
                self.conditions(req, target, node, reading=True)
            except HTTPError as e:
                if e.status == 304:
                    return Response(304, b"", headers=[("ETag", node.quoted_etag)])
                raise
            headers = self.file_headers(node)
            if node.is_dir:
                listing = "".join(c.name + ("/" if c.is_dir else "") + "\n"
                                  for c in self.storage.children(target.tree, node.path))
                return Response(200, listing, "text/plain; charset=utf-8", headers)
            checksum = self.storage.checksum_header(node)
            fileobj = open(node.fs_path, "rb")
        size = os.fstat(fileobj.fileno()).st_size
        headers += [("Accept-Ranges", "bytes"), ("Content-Type", content_type(node.path))]
        if checksum:
            headers.append(("KQ-Checksum", checksum))
        wanted = parse_range(req.header("Range"), size)
        if wanted == "unsatisfiable":
            fileobj.close()
            raise HTTPError(416, "Requested range not satisfiable",
                            headers=[("Content-Range", "bytes */%d" % size)])
        if wanted is None:
            return Response(200, FileBody(fileobj, 0, size), headers=headers)
        start, end = wanted
        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
        return Response(206, FileBody(fileobj, start, end - start + 1), headers=headers)

    def put(self, req, target):
        if not target.segments:
            raise HTTPError(405, "PUT is not allowed on a folder", exception=exception_name("MethodNotAllowed"))
        if req.header("Content-Range"):
            raise HTTPError(400, "Content-Range is not allowed on PUT")
        mtime = None
        mtime_header = req.header("X-KQ-MTime")
        if mtime_header:
            try:
                value = float(mtime_header.strip())
            except ValueError:
                raise HTTPError(400, "X-KQ-MTime must be a number of seconds")
            if value > 0:
                mtime = value
        checksum = (req.header("KQ-Checksum") or "").strip() or None

        # the body was spooled next to the data; only a complete file is renamed into place
        temp = req.take_body_file(self.storage.temp_path)
        try:
            size = os.path.getsize(temp)
            hashes = body_checksums(req, temp)
            with self.storage.lock:
                node = self.node(target)
                if node is not None and node.is_dir:
                    raise HTTPError(405, "PUT is not allowed on a folder",
                                    exception=exception_name("MethodNotAllowed"))
                self.require_parent_folder(target)
                tokens = self.conditions(req, target, node)
                self.locks.check_write(target.tree, target.rel, req.user, tokens)
                self.mounts.check_write(target, "update" if node is not None else "create")
                self.guard_e2ee(req, target.tree, target.parent_rel)
                self.check_quota(target.tree, size - (node.size if node else 0))
                node, created = self.storage.put_file(target.tree, target.rel, temp, mtime, checksum,
                                                      format_checksums(hashes))
        finally:
            if os.path.exists(temp):
                os.unlink(temp)
        resp = Response(201 if created else 204, b"", headers=self.file_headers(node))
        if mtime is not None:
            resp.add_header("X-KQ-MTime", "accepted")
        return resp

    def mkcol(self, req, target):
        if req.body_size > 0:
            raise HTTPError(415, "MKCOL with a request body is not supported",
                            exception=exception_name("UnsupportedMediaType"))
        with self.storage.lock:
            node = self.node(target)
            if node is not None:
                raise HTTPError(405, "The resource you tried to create already exists",
                                exception=exception_name("MethodNotAllowed"))
            self.require_parent_folder(target)
            tokens = self.conditions(req, target, node)
            self.locks.check_write(target.tree, target.rel, req.user, tokens)
            self.mounts.check_write(target, "create")
            self.guard_e2ee(req, target.tree, target.parent_rel)
            node = self.storage.mkcol(target.tree, target.rel)
        return Response(201, b"", headers=[("KQ-FileId", long_id(self.config, node.fileid)),
                                           ("ETag", node.quoted_etag), ("KQ-ETag", node.quoted_etag)])

    def delete(self, req, target):
        with self.storage.lock:
            node = self.require_node(target)
            if not target.segments:
                raise HTTPError(403, "The root folder cannot be deleted", exception=exception_name("Forbidden"))
            tokens = self.conditions(req, target, node)
            # the recipient's removal of a share's mount point ends the share for the recipient
            if self.mounts.unmount(req, target):
                return Response(204)
            self.locks.check_write(target.tree, target.rel, req.user, tokens, recursive=True)
            self.mounts.check_write(target, "delete")
            # a folder's removal takes its contents along: a write into the folder itself
            self.guard_e2ee(req, target.tree, target.rel if node.is_dir else target.parent_rel)
            self.storage.delete(target.tree, target.rel)
        return Response(204)

    def move_or_copy(self, req, target):
        is_move = req.method == "MOVE"
        destination = req.header("Destination")
        if not destination:
            raise HTTPError(400, "The Destination header is missing")
        dest = self.resolve_url(destination, req.user)
        overwrite = (req.header("Overwrite") or "T").strip().upper()
        if overwrite not in ("T", "F"):
            raise HTTPError(400, "The Overwrite header must be T or F")
        depth = (req.header("Depth") or "infinity").strip().lower()
        with self.storage.lock:
            node = self.require_node(target)
            if node.is_dir:
                if is_move and depth != "infinity":
                    raise HTTPError(400, "MOVE of a folder needs Depth: infinity")
                if not is_move and depth not in ("0", "infinity"):
                    raise HTTPError(400, "COPY of a folder needs Depth 0 or infinity")
            if not target.segments or not dest.segments:
                raise HTTPError(403, "The root folder cannot be moved or replaced",
                                exception=exception_name("Forbidden"))
            if is_move and self.mounts.rename(target, dest):
                return Response(201)
            if dest.tree != target.tree:
                raise HTTPError(403, "Moving or copying between another user's share and your own files is not "
                                     "supported here", exception=exception_name("Forbidden"))
            if dest.tree == target.tree and dest.rel == target.rel:
                raise HTTPError(403, "Source and destination are the same", exception=exception_name("Forbidden"))
            if dest.tree == target.tree and is_within(dest.rel, target.rel):
                raise HTTPError(409, "A folder cannot be moved or copied into itself")
            self.require_parent_folder(dest)
            existing = self.node(dest)
            if existing is not None and overwrite == "F":
                raise HTTPError(412, "The destination exists and Overwrite is F",
                                exception=exception_name("PreconditionFailed"))
            tokens = self.conditions(req, target, node)
            if is_move:
                self.locks.check_write(target.tree, target.rel, req.user, tokens, recursive=True)
                self.mounts.check_write(target, "rename" if target.parent_rel == dest.parent_rel else "delete")
            self.locks.check_write(dest.tree, dest.rel, req.user, tokens, recursive=existing is not None)
            self.mounts.check_write(dest, "create" if existing is None else "update")
            if is_move:
                self.guard_e2ee(req, target.tree, target.parent_rel)
            self.guard_e2ee(req, dest.tree, dest.parent_rel)
            if not is_move:
                added = self.storage.folder_size(target.tree, node.path) if node.is_dir else node.size
                if existing is not None:
                    added -= self.storage.folder_size(dest.tree, dest.rel) if existing.is_dir else existing.size
                self.check_quota(dest.tree, added)
            if existing is not None:
                self.storage.delete(dest.tree, dest.rel)
            if is_move:
                moved = self.storage.move(target.tree, target.rel, dest.rel)
            else:
                moved = self.storage.copy(target.tree, target.rel, dest.rel, depth_infinity=depth != "0")
        headers = [("KQ-FileID", long_id(self.config, moved.fileid)),
                   ("ETag", moved.quoted_etag), ("KQ-ETag", moved.quoted_etag)]
        return Response(201 if existing is None else 204, b"", headers=headers)

    def patch(self, req, target):
        kind = req.header("X-Recalculate-Hash")
        if not kind:
            raise HTTPError(501, "PATCH is only supported with X-Recalculate-Hash")
        with self.storage.lock:
            node = self.require_node(target)
            if node.is_dir:
                raise HTTPError(400, "Folders have no checksum")
            value = self.storage.recalculate_checksum(node, kind.strip())
            node = self.node(target)
        return Response(200, b"", headers=self.file_headers(node) + [("KQ-Checksum", value)])

    # --- locks ---------------------------------------------------------------------

    @staticmethod
    def is_user_lock(req):
        return (req.header("X-User-Lock") or "").strip() not in ("", "0")

    def lock(self, req, target):
        if self.is_user_lock(req):
            return self.user_lock(req, target)
        timeout = parse_timeout(req.header("Timeout"), int(self.config.get("lock_timeout", 1800)))
        body = req.body_bytes()
        if not body.strip():
            return self.refresh_lock(req, target, timeout)
        root = parse_xml(body)
        if root.tag != "{DAV:}lockinfo":
            raise HTTPError(400, "The request body must be a DAV:lockinfo element")
        scope_el = root.find("{DAV:}lockscope")
        type_el = root.find("{DAV:}locktype")
        if scope_el is None or len(scope_el) != 1 or type_el is None:
            raise HTTPError(400, "lockinfo needs lockscope and locktype")
        scope = split_tag(scope_el[0].tag)[1]
        if scope not in ("exclusive", "shared") or type_el.find("{DAV:}write") is None:
            raise HTTPError(400, "Only exclusive or shared write locks are supported")
        owner_el = root.find("{DAV:}owner")
        owner_xml = davxml.inner_xml(owner_el) if owner_el is not None else None
        depth = (req.header("Depth") or "infinity").strip().lower()
        if depth not in ("0", "infinity"):
            raise HTTPError(400, "LOCK needs Depth 0 or infinity")
        created = False
        with self.storage.lock:
            node = self.node(target)
            tokens = self.conditions(req, target, node)
            if node is None:
                self.require_parent_folder(target)
                self.locks.check_write(target.tree, target.rel, req.user, tokens)
                temp = self.storage.temp_path()
                open(temp, "wb").close()
                try:
                    node, created = self.storage.put_file(target.tree, target.rel, temp)
                finally:
                    if os.path.exists(temp):
                        os.unlink(temp)
            existing = self.locks.covering(target.tree, target.rel)
            if depth == "infinity":
                existing += self.locks.below(target.tree, target.rel)
            for other in existing:
                if scope == "exclusive" or other.scope == "exclusive" or other.kind == "user":
                    raise HTTPError(423, "The resource is already locked", exception=exception_name("Locked"))
            lock = self.locks.add(target.tree, target.rel, req.user, "dav", depth if node.is_dir else "0",
                                  scope, owner_xml, timeout=timeout)
        body = (davxml.XML_DECL + '<d:prop xmlns:d="DAV:"><d:lockdiscovery>%s</d:lockdiscovery></d:prop>\n'
                % activelock_xml(target, lock))
        return Response(201 if created else 200, body, XML_CONTENT_TYPE,
                        headers=[("Lock-Token", "<%s>" % lock.token_uri)])

    def refresh_lock(self, req, target, timeout):
        if_header = req.header("If")
        if not if_header:
            raise HTTPError(400, "A lock refresh needs an If header with the lock token")
        with self.storage.lock:
            node = self.require_node(target)
            tokens = self.conditions(req, target, node)
            for token in tokens:
                lock = self.locks.find(token)
                if lock is not None and lock.covers(target.rel) and lock.owner == req.user:
                    lock = self.locks.refresh(lock.token, timeout)
                    body = (davxml.XML_DECL +
                            '<d:prop xmlns:d="DAV:"><d:lockdiscovery>%s</d:lockdiscovery></d:prop>\n'
                            % activelock_xml(target, lock))
                    return Response(200, body, XML_CONTENT_TYPE)
        raise HTTPError(412, "No lock to refresh", exception=exception_name("PreconditionFailed"))

    def unlock(self, req, target):
        if self.is_user_lock(req):
            return self.user_unlock(req, target)
        token = req.header("Lock-Token")
        if not token:
            raise HTTPError(400, "UNLOCK needs a Lock-Token header")
        with self.storage.lock:
            self.require_node(target)
            lock = self.locks.find(token)
            if lock is None or lock.tree != target.tree or not lock.covers(target.rel):
                raise HTTPError(409, "The lock token does not match this resource",
                                exception=exception_name("Conflict"))
            if lock.owner != req.user:
                raise HTTPError(403, "The lock belongs to another user", exception=exception_name("Forbidden"))
            self.locks.remove(lock.token)
        return Response(204)

    def _user_lock_reply(self, status, lock, node):
        body, ctype = self.locks.user_lock_props(lock, node.quoted_etag if node else None)
        if status >= 400:
            raise HTTPError(status, "", body=body, content_type=ctype)
        return Response(status, body, ctype)

    def _blocking_lock(self, target):
        """A lock (of any kind) held on the node, as seen by a user-lock request."""
        lock = self.locks.user_lock(target.tree, target.rel)
        if lock is not None:
            return lock
        for other in self.locks.covering(target.tree, target.rel):
            return other
        return None

    def user_lock(self, req, target):
        type_header = (req.header("X-User-Lock-Type") or "0").strip()
        try:
            owner_type = int(type_header)
        except ValueError:
            owner_type = -1
        if owner_type not in (USER_LOCK, APP_LOCK, TOKEN_LOCK):
            raise HTTPError(400, "X-User-Lock-Type must be 0, 1 or 2")
        with self.storage.lock:
            node = self.require_node(target)
            existing = self._blocking_lock(target)
            if_match = req.header("If-Match")
            if if_match is not None and if_match.strip() != "*" and node.etag not in etag_list(if_match):
                return self._user_lock_reply(412, existing, node)
            if existing is not None:
                if existing.kind == "user" and existing.owner == req.user and existing.owner_type == owner_type:
                    return self._user_lock_reply(200, existing, node)
                return self._user_lock_reply(423, existing, node)
            editor = "" if owner_type == USER_LOCK else self.config.display_name(req.user)
            lock = self.locks.add(target.tree, target.rel, req.user, "user", owner_type=owner_type,
                                  editor=editor)
            # folders above show the new lock state to listings; the file keeps its etag
            if target.rel:
                self.storage.bump(target.tree, [target.parent_rel])
            return self._user_lock_reply(200, lock, node)

    def user_unlock(self, req, target):
        with self.storage.lock:
            node = self.require_node(target)
            existing = self._blocking_lock(target)
            if existing is None:
                return self._user_lock_reply(412, None, node)
            if existing.kind != "user" or existing.owner != req.user:
                return self._user_lock_reply(423, existing, node)
            self.locks.remove(existing.token)
            if target.rel:
                self.storage.bump(target.tree, [target.parent_rel])
            return self._user_lock_reply(200, None, node)


def register(app):
    dav = WebDav(app)
    app.webdav = dav
    app.add_route(FILES_PATTERN, dav.handle, errors="dav")
    app.add_route(ALIAS_PATTERN, dav.handle, errors="dav")
