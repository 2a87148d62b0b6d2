"""The file-sharing API: shares of a user's files and the search for people to share with.

State lives in memory and is dropped on reset. Paths are those of the owner's tree, with a leading "/".

  /ocs/v2.php/apps/files_sharing/api/v1/shares          GET: the shares the user made ("path" narrows them to
        one item, 404 when the item does not exist; "reshares" is accepted); with "shared_with_me=true" the
        user shares made to the user instead ("path" then matches the item's name in the recipient's root).
        POST (form): "path", "shareType" (0 user, 1 group, 3 link, 4 e-mail), "shareWith", "permissions",
        "password", "expireDate" (yyyy-MM-dd), "note", "label", "name"; answers the new share
  /ocs/v2.php/apps/files_sharing/api/v1/shares/<id>     GET one, PUT (form) one of "permissions", "password",
        "expireDate" (empty clears it), "note", "label", "hideDownload"; DELETE
  /ocs/v2.php/apps/files_sharing/api/v1/sharees         GET "search", "itemType", "page", "perPage", "lookup":
        the configured users (not the asking one) and groups whose id or name contain the text, an e-mail
        entry for a text with "@", the configuration's "lookup_sharees" when "lookup" is "true"; exact
        matches of id or name go under "exact"

Rules a real server applies and this one applies too: only the owner changes or deletes a share; a link or
e-mail share without a password is refused with 403 while the capabilities enforce one; permissions must lie
within 1..31, a file's never hold create (4) or delete (8), and without "permissions" a user or group share
gets the capabilities' "default_permissions" and a link read only.

Configuration: "groups": {"staff": ["alice", "bob"]}, "lookup_sharees": [{"label", "value": {...}}].
WebDAV: "share-types" (KQ) lists the types of the shares the asking user made on an item; "share-permissions"
in the Open Collaboration Services namespace is what the user may grant (31 for a folder, 19 for a file, 0
where the configured permission letters lack "R", and for a received item the share's permissions when they
allow resharing, else 0).

Received shares: a user or group share appears in the recipient's own tree as its mount point "file_target"
(the item's name, made unique against the recipient's root when the share is made: "Docs (2)"). PROPFIND, GET,
PUT, MKCOL, DELETE, MOVE, COPY, uploads in pieces and bulk uploads below it work on the owner's files; the share's permissions decide what the
recipient may write (create 4 for new items, update 2 for changes and renames, delete 8), else 403. The
recipient sees the permission letters of the share: "S", "R" with resharing, "G", "D", "NV" and "W" (files)
with update, "CK" (folders) with create; the mount point of a user share has "D" and "NV" always, BM
"is-mount-root" "true", and DELETE on it ends the share, MOVE to another free name in the root renames it.
Moves between a share and the recipient's own files are refused (403). The recipient's root etag changes with
the mount points' etags, so a change inside a share shows at the top of the recipient's tree. The owner's
removal of an item removes its shares; a move takes them along.
"""

import datetime
import hashlib
import secrets
import threading
import urllib.parse

from .davprops import permissions as own_permissions
from .davxml import BM, DAV, KQ, RawXml, exception_name
from .httpcore import HTTPError
from .ocs import ocs_route, reply
from .storage import is_within
from .webdav import Mounts, Target

OCS_NS = "http://open-collaboration-services.org/ns"
SHARES = "apps/files_sharing/api/v1/shares"
SHAREES = "apps/files_sharing/api/v1/sharees"
TYPE_USER, TYPE_GROUP, TYPE_LINK, TYPE_EMAIL = 0, 1, 3, 4
SUPPORTED_TYPES = (TYPE_USER, TYPE_GROUP, TYPE_LINK, TYPE_EMAIL)
PERMISSION_UPDATE, PERMISSION_CREATE, PERMISSION_DELETE, PERMISSION_SHARE, PERMISSION_ALL = 2, 4, 8, 16, 31
FILE_PERMISSION_MASK = PERMISSION_ALL & ~(PERMISSION_CREATE | PERMISSION_DELETE)
KINDS = ("users", "groups", "emails", "remotes", "circles", "rooms", "lookup")


def form(req):
    body = req.body_bytes().decode("utf-8", errors="replace")
    return dict(urllib.parse.parse_qsl(body, keep_blank_values=True))


def ocs_fail(status, message, ocs_status=None):
    return HTTPError(status, message, ocs_status=ocs_status if ocs_status is not None else status)


def parse_date(text):
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%d").date()
    except ValueError:
        raise ocs_fail(400, "Invalid date, date format must be YYYY-MM-DD")


def sharing_caps(config):
    return (config.get("capabilities") or {}).get("files_sharing") or {}


class ShareStore:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.shares = {}  # id -> share record
            self.next_id = 1

    def add(self, record):
        with self.lock:
            record["id"] = self.next_id
            self.next_id += 1
            self.shares[record["id"]] = record
            return dict(record)

    def find(self, accept):
        with self.lock:
            return [dict(s) for s in sorted(self.shares.values(), key=lambda s: s["id"]) if accept(s)]

    def get(self, share_id):
        with self.lock:
            record = self.shares.get(share_id)
            return dict(record) if record else None

    def update(self, share_id, changes):
        with self.lock:
            self.shares[share_id].update(changes)
            return dict(self.shares[share_id])

    def remove(self, share_id):
        with self.lock:
            self.shares.pop(share_id, None)

    def types_on(self, owner, path):
        with self.lock:
            return sorted({s["share_type"] for s in self.shares.values()
                           if s["uid_owner"] == owner and s["path"] == path})

    def owner_deleted(self, owner, rel):
        """The owner's item rel went: its shares and those of everything below it go too."""
        with self.lock:
            for share_id in [i for i, s in self.shares.items()
                             if s["uid_owner"] == owner and is_within(s["path"].strip("/"), rel)]:
                del self.shares[share_id]

    def owner_moved(self, owner, src, dst):
        with self.lock:
            for share in self.shares.values():
                path = share["path"].strip("/")
                if share["uid_owner"] == owner and is_within(path, src):
                    share["path"] = "/" + dst + path[len(src):]


def recipient_letters(share_permissions, is_dir, user_mount_root):
    """The WebDAV permission letters of an item the recipient reaches through a share."""
    letters = "S"
    if share_permissions & PERMISSION_SHARE:
        letters += "R"
    letters += "G"
    if share_permissions & PERMISSION_DELETE or user_mount_root:
        letters += "D"
    if share_permissions & PERMISSION_UPDATE or user_mount_root:
        letters += "NV"
    if share_permissions & PERMISSION_UPDATE and not is_dir:
        letters += "W"
    if share_permissions & PERMISSION_CREATE and is_dir:
        letters += "CK"
    return letters


class MountedTarget(Target):
    """A path below a share's mount point in the recipient's tree: the tree and path are the owner's, the hrefs
    the recipient's."""

    def __init__(self, share, mount_name, inner, prefix):
        self.share = share
        self.mount_root = share["path"].strip("/")
        self.mount_name = mount_name
        super().__init__(share["uid_owner"], self.mount_root.split("/") + list(inner), prefix)

    @property
    def at_mount_root(self):
        return self.rel == self.mount_root

    def is_mount_root(self, rel):
        return rel == self.mount_root

    def href(self, rel, is_dir):
        if not is_within(rel, self.mount_root):
            # something of the owner's above the share (a lock's root): the recipient sees the mount point
            rel, is_dir = self.mount_root, self.share["item_type"] == "folder"
        inner = rel[len(self.mount_root):].lstrip("/")
        return Target.href(self, self.mount_name + ("/" + inner if inner else ""), is_dir)


class ShareMounts(Mounts):
    """The shares a user received, mounted in the user's tree."""

    def __init__(self, app, store, groups):
        self.app = app
        self.store = store
        self.groups = groups

    def received(self, user):
        """The user and group shares made to user, one per item (the oldest), as {mount name: share}."""
        names = {user} | {g for g, members in self.groups().items() if isinstance(members, list) and user in members}
        mounts, items = {}, set()
        for share in self.store.find(lambda s: s["share_type"] in (TYPE_USER, TYPE_GROUP)
                                     and s["share_with"] in names and s["uid_owner"] != user):
            key = (share["uid_owner"], share["path"])
            name = share["file_target"].strip("/")
            if key in items or name in mounts:
                continue
            items.add(key)
            mounts[name] = share
        return mounts

    def free_name(self, user, name):
        """name, or "name (2)", "name (3)", ... so that it names nothing in user's root nor another mount."""
        taken = set(self.received(user))
        stem, dot, extension = name.rpartition(".") if "." in name.lstrip(".") else (name, "", "")
        candidate, number = name, 1
        while candidate in taken or self.app.storage.node(user, candidate) is not None:
            number += 1
            candidate = "%s (%d)%s%s" % (stem, number, dot, extension)
        return candidate

    def owner_node(self, share):
        if self.app.config.get("autoscan", True):
            self.app.storage.scan(share["uid_owner"])
        return self.app.storage.node(share["uid_owner"], share["path"].strip("/"))

    def resolve(self, target, user):
        if not target.segments or target.tree != user:
            return target
        share = self.received(user).get(target.segments[0])
        if share is None or self.owner_node(share) is None:
            return target
        return MountedTarget(share, target.segments[0], target.segments[1:], target.prefix)

    def listed(self, target, node, depth):
        if isinstance(target, MountedTarget) or node.path != "":
            return []
        found = []
        for name, share in sorted(self.received(target.tree).items()):
            root = self.owner_node(share)
            if root is None:
                continue
            nodes = [root]
            if root.is_dir and depth == "infinity":
                nodes += self.app.storage.descendants(root.user, root.path)
            found.append((MountedTarget(share, name, [], target.prefix), nodes))
        return found

    def mount_etags(self, user):
        etags = []
        for _, share in sorted(self.received(user).items()):
            root = self.owner_node(share)
            if root is not None:
                etags.append(root.etag)
        return etags

    @staticmethod
    def forbidden(message):
        return HTTPError(403, message, exception=exception_name("Forbidden"))

    def check_write(self, target, action):
        if not isinstance(target, MountedTarget):
            return
        if target.at_mount_root and action in ("delete", "rename"):
            raise self.forbidden("The mount point of a share cannot be moved into or out of another folder")
        needed = {"create": PERMISSION_CREATE, "update": PERMISSION_UPDATE, "rename": PERMISSION_UPDATE,
                  "delete": PERMISSION_DELETE}[action]
        if not target.share["permissions"] & needed:
            raise self.forbidden("The share does not allow this change")

    def unmount(self, req, target):
        if not isinstance(target, MountedTarget) or not target.at_mount_root:
            return False
        if target.share["share_type"] != TYPE_USER:
            raise self.forbidden("A group share cannot be left from here")
        self.store.remove(target.share["id"])
        return True

    def rename(self, target, dest):
        if not isinstance(target, MountedTarget) or not target.at_mount_root:
            return False
        if target.share["share_type"] != TYPE_USER or isinstance(dest, MountedTarget) or len(dest.segments) != 1:
            raise self.forbidden("The mount point of a share can only be renamed within the root")
        name = dest.segments[0]
        if self.app.storage.node(dest.tree, name) is not None:
            raise HTTPError(412, "The destination exists", exception=exception_name("PreconditionFailed"))
        self.store.update(target.share["id"], {"file_target": "/" + name})
        return True


def register(app):
    store = ShareStore()
    app.share_store = store
    app.reset_hooks.append(store.reset)
    config = app.config

    def groups():
        value = config.get("groups") or {}
        return value if isinstance(value, dict) else {}

    mounts = ShareMounts(app, store, groups)
    app.webdav.mounts = mounts
    app.storage.delete_hooks.append(store.owner_deleted)
    app.storage.move_hooks.append(store.owner_moved)

    def item(user, path):
        node = app.storage.node(user, path.strip("/"))
        if node is None:
            raise ocs_fail(404, "Wrong path, file/folder does not exist")
        return node

    def document(req, share):
        """The share as the API shows it; the password itself never leaves the server."""
        expiration = share["expiration"]
        data = {
            "id": str(share["id"]),
            "share_type": share["share_type"],
            "uid_owner": share["uid_owner"],
            "displayname_owner": config.display_name(share["uid_owner"]),
            "uid_file_owner": share["uid_owner"],
            "displayname_file_owner": config.display_name(share["uid_owner"]),
            "permissions": share["permissions"],
            "path": share["path"],
            "item_type": share["item_type"],
            "file_source": share["file_source"],
            "file_target": share["file_target"],
            "share_with": share["share_with"],
            "share_with_displayname": share["share_with_displayname"],
            "expiration": expiration.strftime("%Y-%m-%d 00:00:00") if expiration else None,
            "note": share["note"],
            "label": share["label"],
            "hide_download": 1 if share["hide_download"] else 0,
            "token": share["token"],
            "url": None,
            "password": None,
        }
        if share["share_type"] == TYPE_LINK:
            data["url"] = "%sindex.php/s/%s" % (req.base_url, share["token"])
            # a protected link names a stand-in as its recipient, as real servers do
            data["share_with"] = "***redacted***" if share["password"] else None
        elif share["password"]:
            data["password"] = "***redacted***"
        return data

    def check_permissions(value, is_dir):
        try:
            permissions = int(value)
        except ValueError:
            raise ocs_fail(400, "Wrong or no update parameter given")
        if not 1 <= permissions <= PERMISSION_ALL:
            raise ocs_fail(400, "Invalid permissions")
        if not is_dir and permissions & ~FILE_PERMISSION_MASK:
            raise ocs_fail(400, "File shares cannot have create or delete permissions")
        return permissions

    def password_enforced(share_type):
        caps = sharing_caps(config)
        if share_type == TYPE_LINK:
            return bool(((caps.get("public") or {}).get("password") or {}).get("enforced"))
        if share_type == TYPE_EMAIL:
            return bool(((caps.get("sharebymail") or {}).get("password") or {}).get("enforced"))
        return False

    def recipient(share_type, share_with):
        if share_type == TYPE_USER:
            if not config.user_exists(share_with):
                raise ocs_fail(404, "Please specify a valid user")
            return share_with, config.display_name(share_with)
        if share_type == TYPE_GROUP:
            if share_with not in groups():
                raise ocs_fail(404, "Please specify a valid group")
            return share_with, share_with
        if share_type == TYPE_EMAIL:
            if "@" not in share_with:
                raise ocs_fail(400, "Please specify a valid e-mail address")
            return share_with, share_with
        return None, None

    def list_shares(req, match):
        user = req.user
        path = req.query_value("path")
        if (req.query_value("shared_with_me") or "").lower() == "true":
            names = {user} | {g for g, members in groups().items() if user in members}

            def received(s):
                return (s["share_type"] in (TYPE_USER, TYPE_GROUP) and s["share_with"] in names
                        and (path is None or s["file_target"] == "/" + path.strip("/")))
            return reply(req, [document(req, s) for s in store.find(received)])
        if path is not None:
            node = item(user, path)
            wanted = "/" + node.path
            return reply(req, [document(req, s) for s in store.find(
                lambda s: s["uid_owner"] == user and s["path"] == wanted)])
        return reply(req, [document(req, s) for s in store.find(lambda s: s["uid_owner"] == user)])

    def create_share(req, match):
        fields = form(req)
        user = req.user
        node = item(user, fields.get("path") or "")
        try:
            share_type = int(fields.get("shareType", ""))
        except ValueError:
            raise ocs_fail(400, "Unknown share type")
        if share_type not in SUPPORTED_TYPES:
            raise ocs_fail(400, "Unknown share type")
        share_with, display = recipient(share_type, fields.get("shareWith") or "")
        if share_type == TYPE_USER and share_with == user:
            raise ocs_fail(403, "Cannot share with yourself")
        password = fields.get("password") or ""
        if not password and password_enforced(share_type):
            raise ocs_fail(403, "Password required")
        if "permissions" in fields:
            permissions = check_permissions(fields["permissions"], node.is_dir)
        elif share_type == TYPE_LINK:
            permissions = 1
        else:
            permissions = int(sharing_caps(config).get("default_permissions", PERMISSION_ALL))
            if not node.is_dir:
                permissions &= FILE_PERMISSION_MASK
        expiration = parse_date(fields["expireDate"]) if fields.get("expireDate") else None
        record = {
            "share_type": share_type,
            "uid_owner": user,
            "path": "/" + node.path,
            "item_type": "folder" if node.is_dir else "file",
            "file_source": node.fileid,
            "file_target": "/" + (mounts.free_name(share_with, node.name) if share_type == TYPE_USER else node.name),
            "share_with": share_with,
            "share_with_displayname": display,
            "permissions": permissions,
            "password": password,
            "expiration": expiration,
            "note": fields.get("note", ""),
            "label": fields.get("label", fields.get("name", "")),
            "hide_download": False,
            "token": secrets.token_urlsafe(12) if share_type == TYPE_LINK else None,
        }
        return reply(req, document(req, store.add(record)))

    def owned(req, match):
        share = store.get(int(match.group("id")))
        if share is None or share["uid_owner"] != req.user:
            raise ocs_fail(404, "Wrong share ID, share does not exist")
        return share

    def one_share(req, match):
        share = owned(req, match)
        if req.method == "GET":
            return reply(req, [document(req, share)])
        if req.method == "DELETE":
            store.remove(share["id"])
            return reply(req, [])
        fields = form(req)
        changes = {}
        if "permissions" in fields:
            changes["permissions"] = check_permissions(fields["permissions"], share["item_type"] == "folder")
        if "password" in fields:
            if not fields["password"] and password_enforced(share["share_type"]):
                raise ocs_fail(400, "Password required")
            changes["password"] = fields["password"]
        if "expireDate" in fields:
            changes["expiration"] = parse_date(fields["expireDate"]) if fields["expireDate"] else None
        if "note" in fields:
            changes["note"] = fields["note"]
        if "label" in fields:
            changes["label"] = fields["label"]
        if "hideDownload" in fields:
            if fields["hideDownload"] not in ("true", "false"):
                raise ocs_fail(400, "hideDownload must be true or false")
            changes["hide_download"] = fields["hideDownload"] == "true"
        if not changes:
            raise ocs_fail(400, "Wrong or no update parameter given")
        return reply(req, document(req, store.update(share["id"], changes)))

    def sharee_entry(label, share_type, share_with):
        return {"label": label, "value": {"shareType": share_type, "shareWith": share_with}}

    def sharees(req, match):
        text = (req.query_value("search") or "").strip()
        try:
            page = int(req.query_value("page") or 1)
            per_page = int(req.query_value("perPage") or 200)
        except ValueError:
            raise ocs_fail(400, "page and perPage must be numbers")
        if page < 1 or per_page < 1:
            raise ocs_fail(400, "page and perPage must be positive")
        found = {kind: [] for kind in KINDS}
        exact = {kind: [] for kind in KINDS}
        needle = text.lower()
        for user in config.users():
            if user == req.user:
                continue
            name = config.display_name(user)
            entry = sharee_entry(name, TYPE_USER, user)
            if needle in (user.lower(), name.lower()):
                exact["users"].append(entry)
            elif needle and (needle in user.lower() or needle in name.lower()):
                found["users"].append(entry)
        for group in sorted(groups()):
            entry = sharee_entry(group, TYPE_GROUP, group)
            if needle == group.lower():
                exact["groups"].append(entry)
            elif needle and needle in group.lower():
                found["groups"].append(entry)
        if "@" in text:
            exact["emails"].append(sharee_entry(text, TYPE_EMAIL, text))
        if (req.query_value("lookup") or "").lower() == "true":
            lookup = config.get("lookup_sharees") or []
            found["lookup"] = [e for e in lookup if isinstance(e, dict)
                               and needle in str(e.get("label", "")).lower()]
        start = (page - 1) * per_page
        data = {kind: entries[start:start + per_page] for kind, entries in found.items()}
        data["exact"] = exact
        return reply(req, data)

    ocs_route(app, SHARES, list_shares)
    ocs_route(app, SHARES, create_share, methods=("POST",))
    ocs_route(app, SHARES + r"/(?P<id>\d+)", one_share, methods=("GET", "PUT", "DELETE"))
    ocs_route(app, SHAREES, sharees)

    # --- WebDAV properties ------------------------------------------------------------

    def share_types(ctx, node):
        if ctx.req is not None and ctx.req.user != ctx.target.tree:
            return RawXml("")  # a received item: the asking user made no share of it
        types = store.types_on(ctx.target.tree, "/" + node.path)
        return RawXml("".join("<kq:share-type>%d</kq:share-type>" % t for t in types))

    def received_permissions(ctx, node):
        if not isinstance(ctx.target, MountedTarget):
            return own_permissions(ctx, node)
        share = ctx.target.share
        return recipient_letters(share["permissions"], node.is_dir,
                                 ctx.target.is_mount_root(node.path) and share["share_type"] == TYPE_USER)

    def mount_root(ctx, node):
        return "true" if isinstance(ctx.target, MountedTarget) and ctx.target.is_mount_root(node.path) else "false"

    own_etag = app.props.get(DAV, "getetag").getter

    def root_etag(ctx, node):
        """The root of a tree with mount points changes its etag with theirs."""
        if node.path == "" and not isinstance(ctx.target, MountedTarget):
            etags = mounts.mount_etags(ctx.target.tree)
            if etags:
                combined = hashlib.sha1(" ".join([node.etag] + etags).encode()).hexdigest()[:20]
                return '"%s"' % combined
        return own_etag(ctx, node)

    def share_permissions(ctx, node):
        if isinstance(ctx.target, MountedTarget):
            granted = ctx.target.share["permissions"]
            if not granted & PERMISSION_SHARE:
                return "0"
            return str(granted if node.is_dir else granted & FILE_PERMISSION_MASK)
        letters = ctx.config.permissions_override(ctx.target.tree, "/" + node.path)
        if letters is not None and "R" not in letters:
            return "0"
        return str(PERMISSION_ALL if node.is_dir else FILE_PERMISSION_MASK)

    app.props.register(KQ, "share-types", share_types)
    app.props.register(OCS_NS, "share-permissions", share_permissions)
    app.props.register(KQ, "permissions", received_permissions, allprop=True)
    app.props.register(BM, "is-mount-root", mount_root)
    app.props.register(DAV, "getetag", root_etag, allprop=True)
