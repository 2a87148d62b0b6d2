"""The WebDAV property registry and the core live properties.

Every live property is a getter `fn(ctx, node) -> value or None`; None means
"not available for this node" and lands in the 404 propstat. A value is text
(escaped on output) or davxml.RawXml. Later features register their own
properties here (sharing adds share-types, tags add tags, ...).
"""

import mimetypes
import os
from xml.sax.saxutils import escape

from . import davxml
from .davxml import BM, DAV, KQ, RawXml, element, render_value
from .httpcore import http_date
from .storage import parent_of

DEFAULT_FILE_PERMISSIONS = "RGDNVW"
DEFAULT_FOLDER_PERMISSIONS = "RGDNVCK"


class PropDef:
    def __init__(self, ns, name, getter, allprop=False, setter=None):
        self.ns = ns
        self.name = name
        self.getter = getter
        self.allprop = allprop
        # setter(ctx, node, value_xml or None for remove); without one the
        # property is protected and PROPPATCH answers 403 for it
        self.setter = setter


class PropContext:
    """Per-request data the getters need; caches what is shared by many nodes."""

    def __init__(self, app, req, target):
        self.app = app
        self.req = req
        self.target = target
        self.storage = app.storage
        self.config = app.config
        self._cache = {}

    def cached(self, key, fn):
        if key not in self._cache:
            self._cache[key] = fn()
        return self._cache[key]

    def href(self, node):
        return self.target.href(node.path, node.is_dir)

    def user_lock(self, node):
        # every node of a listing asks: the tree's user locks are read once per request
        locks = self.cached(("userlocks",), self._user_locks)
        return locks.get(node.path)

    def _user_locks(self):
        """{path: the first user lock on it} of the target's tree."""
        locks = {}
        for lock in self.app.locks.below(self.target.tree, ""):
            if lock.kind == "user":
                locks.setdefault(lock.path, lock)
        return locks


class PropertyRegistry:
    def __init__(self):
        self._defs = {}

    def register(self, ns, name, getter, allprop=False, setter=None):
        self._defs[(ns, name)] = PropDef(ns, name, getter, allprop, setter)

    def get(self, ns, name):
        return self._defs.get((ns, name))

    def definitions(self):
        return list(self._defs.values())

    def _plan(self, keys):
        """(ns, name, definition or None) of each distinct key, in the order of first appearance."""
        plan, seen = [], set()
        for key in keys:
            if key in seen:
                continue
            seen.add(key)
            plan.append((key[0], key[1], self._defs.get(key)))
        return plan

    def propfind_response(self, ctx, node, mode, names):
        """One <d:response> for node. mode: 'prop', 'allprop' or 'propname'."""
        found, missing = [], []
        # only allprop and propname list every dead property; a named one is looked up by itself below
        dead = ctx.storage.dead_props(node.fileid) if mode in ("allprop", "propname") else ()
        if mode == "propname":
            for d in self._defs.values():
                if d.getter(ctx, node) is not None:
                    found.append(element(d.ns, d.name))
            found.extend(element(ns, name) for ns, name, _ in dead)
        else:
            if mode == "allprop":
                wanted = [(d.ns, d.name) for d in self._defs.values() if d.allprop]
                wanted += [(ns, name) for ns, name, _ in dead]
                plan = self._plan(wanted + list(names))
            else:
                # the same names for every node of the request: resolved once
                plan = ctx.cached(("propfind-plan", tuple(names)), lambda: self._plan(names))
            for ns, name, d in plan:
                if d is not None:
                    value = render_value(d.getter(ctx, node))
                else:
                    stored = ctx.storage.dead_prop(node.fileid, ns, name)
                    value = None if stored is None else stored
                if value is None:
                    missing.append(element(ns, name))
                else:
                    found.append(element(ns, name, value))
        propstats = []
        if found or not missing:
            propstats.append((200, found))
        if missing:
            propstats.append((404, missing))
        return davxml.response_element(ctx.href(node), propstats)


# --- core properties ------------------------------------------------------------

def long_id(config, fileid):
    return "%08d%s" % (fileid, config.get("instanceid", "ocinstance"))


def permissions(ctx, node):
    override = ctx.config.permissions_override(ctx.target.tree, "/" + node.path)
    if override is not None:
        return override
    return DEFAULT_FOLDER_PERMISSIONS if node.is_dir else DEFAULT_FILE_PERMISSIONS


def _mtime(node):
    try:
        return os.stat(node.fs_path).st_mtime
    except OSError:
        return node.mtime


def _folder_size(ctx, node):
    return ctx.cached(("size", node.path), lambda: _compute_folder_size(ctx, node))


def _compute_folder_size(ctx, node):
    tree = ctx.target.tree
    # A listing asks for the size of the listed folder and of each folder in it: one pass over the listed
    # folder's subtree answers all of them (the request holds the storage lock, so nothing changes in between).
    listed = ctx.target.rel
    if ctx.req is not None and ctx.req.method == "PROPFIND" and (ctx.req.header("Depth") or "").strip() == "1" \
            and (node.path == listed or parent_of(node.path) == listed):
        sizes, total = ctx.cached(("child-sizes", listed), lambda: ctx.storage.child_folder_sizes(tree, listed))
        return total if node.path == listed else sizes.get(node.name, 0)
    return ctx.storage.folder_size(tree, node.path)


def _quota_available(ctx):
    quota = ctx.config.quota(ctx.target.tree)
    if quota < 0:
        return quota
    used = ctx.cached(("used",), lambda: ctx.storage.used_bytes(ctx.target.tree))
    return max(quota - used, 0)


def content_type(path):
    guessed, _ = mimetypes.guess_type(path)
    return guessed or "application/octet-stream"


def _lockdiscovery(ctx, node):
    locks = [l for l in ctx.app.locks.covering(ctx.target.tree, node.path) if l.kind == "dav"]
    return RawXml("".join(activelock_xml(ctx.target, l) for l in locks))


def activelock_xml(target, lock):
    owner = "<d:owner>%s</d:owner>" % lock.owner_xml if lock.owner_xml else ""
    return ("<d:activelock><d:locktype><d:write/></d:locktype>"
            "<d:lockscope><d:%s/></d:lockscope><d:depth>%s</d:depth>%s"
            "<d:timeout>%s</d:timeout><d:locktoken><d:href>%s</d:href></d:locktoken>"
            "<d:lockroot><d:href>%s</d:href></d:lockroot></d:activelock>"
            % (lock.scope, lock.depth, owner, lock.timeout_text(), escape(lock.token_uri),
               escape(target.href(lock.path, False))))


SUPPORTED_LOCK = RawXml(
    "<d:lockentry><d:lockscope><d:exclusive/></d:lockscope><d:locktype><d:write/></d:locktype></d:lockentry>"
    "<d:lockentry><d:lockscope><d:shared/></d:lockscope><d:locktype><d:write/></d:locktype></d:lockentry>")


def _user_lock_field(field):
    def getter(ctx, node):
        lock = ctx.user_lock(node)
        if lock is None:
            return None
        if field == "owner-displayname":
            return ctx.config.display_name(lock.owner)
        return {
            "owner": lock.owner,
            "owner-type": lock.owner_type,
            "owner-editor": lock.editor or "",
            "time": int(lock.created),
            "timeout": max(lock.timeout, 0),
            "token": lock.token,
        }[field]
    return getter


def register_core(registry):
    r = registry.register
    # DAV:
    r(DAV, "resourcetype", lambda ctx, n: RawXml("<d:collection/>") if n.is_dir else "", allprop=True)
    r(DAV, "getlastmodified", lambda ctx, n: http_date(_mtime(n)), allprop=True)
    r(DAV, "getcontentlength", lambda ctx, n: None if n.is_dir else str(n.size), allprop=True)
    r(DAV, "getcontenttype", lambda ctx, n: None if n.is_dir else content_type(n.path), allprop=True)
    r(DAV, "getetag", lambda ctx, n: n.quoted_etag, allprop=True)
    r(DAV, "quota-used-bytes", lambda ctx, n: str(_folder_size(ctx, n)) if n.is_dir else None, allprop=True)
    r(DAV, "quota-available-bytes", lambda ctx, n: str(_quota_available(ctx)) if n.is_dir else None,
      allprop=True)
    r(DAV, "supportedlock", lambda ctx, n: SUPPORTED_LOCK, allprop=True)
    r(DAV, "lockdiscovery", _lockdiscovery, allprop=True)
    # KQ
    r(KQ, "id", lambda ctx, n: long_id(ctx.config, n.fileid), allprop=True)
    r(KQ, "fileid", lambda ctx, n: str(n.fileid), allprop=True)
    r(KQ, "permissions", permissions, allprop=True)
    r(KQ, "size", lambda ctx, n: str(_folder_size(ctx, n) if n.is_dir else n.size), allprop=True)
    # "listing_checksums": false in the configuration plays a server that lists no checksums
    r(KQ, "checksums", lambda ctx, n: None if n.is_dir or not ctx.config.get("listing_checksums", True) else RawXml(
        "<kq:checksum>%s</kq:checksum>" % escape(ctx.storage.checksum_list(n))))
    r(KQ, "share-types", lambda ctx, n: "")
    r(KQ, "data-fingerprint", lambda ctx, n: ctx.config.get("data_fingerprint", "") if n.path == "" else None)
    r(KQ, "downloadURL", lambda ctx, n: "")
    r(KQ, "dDC", lambda ctx, n: "")
    r(KQ, "privatelink", lambda ctx, n: "%sindex.php/f/%d" % (ctx.req.base_url, n.fileid))
    r(KQ, "owner-id", lambda ctx, n: ctx.target.tree)
    r(KQ, "owner-display-name", lambda ctx, n: ctx.config.display_name(ctx.target.tree))
    # BM
    r(BM, "is-encrypted", lambda ctx, n: "0")
    r(BM, "is-mount-root", lambda ctx, n: "false")
    r(BM, "share-attributes", lambda ctx, n: "[]")
    # BM metadata-files-live-photo is deliberately not live: clients treat its mere
    # presence as "this is a live photo", so it exists only once set by PROPPATCH
    r(BM, "lock", lambda ctx, n: "1" if ctx.user_lock(n) is not None else "0")
    for field in ("owner", "owner-displayname", "owner-type", "owner-editor", "time", "timeout", "token"):
        r(BM, "lock-" + field, _user_lock_field(field))

