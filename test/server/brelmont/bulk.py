"""Many small files in one request: POST /remote.php/dav/bulk (auth).

The body is multipart/related (RFC 2046/2387); every part is one file:

    X-File-Path     the file's path below the user's files root ("/Sync/a.txt"), UTF-8
    X-File-Mtime    seconds since the epoch (optional; stored when above 0)
    Content-Length  the number of bytes of the part's body (required, must match)
    If-Match        optional condition on the existing file's ETag
    KQ-Checksum     optional "type:value"; a computable type that does not match fails the file
    X-File-MD5      optional lower-case hex MD5 of the body; a mismatch fails the file

The answer is 200 with a JSON object keyed by each part's X-File-Path:

    stored: {"error": false, "etag": <quoted etag>, "KQ-ETag": ..., "fileid": <long id>,
             "KQ-FileID": ..., "permissions": "RGDNVW", "X-KQ-MTime": "accepted" (when a time was taken)}
    failed: {"error": true, "message": <why>}

A file fails alone (bad path, missing parent folder, conditions, locks, quota,
checksums, a length that does not match); the other files of the request are
stored all the same. A body that is not multipart/related, or whose framing is
broken, is refused as a whole with 400. Configuration "bulk_omit" (a list of
X-File-Path values) leaves those files out of the answer without storing them,
and "bulk_results" ({path: object}) answers a given object for a path instead
of storing it, so that tests can play a server that forgets or misreports a file.
"""

import hashlib
import json
import os
import re

from .davprops import DEFAULT_FILE_PERMISSIONS, long_id
from .davxml import exception_name
from .httpcore import HTTPError, Response
from .storage import Hasher, format_checksums
from .webdav import FILES_PREFIX, etag_list, quote_segment

BULK_PATTERN = r"^/remote\.php/dav/bulk/?$"
JSON_TYPE = "application/json; charset=utf-8"


def boundary_of(content_type):
    if not content_type:
        return None
    kind, _, params = content_type.partition(";")
    if kind.strip().lower() != "multipart/related":
        return None
    match = re.search(r'boundary\s*=\s*("([^"]+)"|([^;\s]+))', params, re.IGNORECASE)
    if match is None:
        return None
    return (match.group(2) or match.group(3)).encode("latin-1")


def split_parts(body, boundary):
    """[(headers dict with lower-case names, payload bytes)]; raises ValueError on broken framing."""
    delimiter = b"--" + boundary
    data = b"\r\n" + body
    pieces = data.split(b"\r\n" + delimiter)
    if len(pieces) < 2:
        raise ValueError("no boundary found")
    parts = []
    closed = False
    for piece in pieces[1:]:
        if piece.startswith(b"--"):
            closed = True
            break
        # transport padding up to the end of the boundary line
        line_end = piece.find(b"\r\n")
        if line_end < 0 or piece[:line_end].strip(b" \t"):
            raise ValueError("garbage after a boundary")
        piece = piece[line_end + 2:]
        head_end = piece.find(b"\r\n\r\n")
        if head_end < 0:
            if piece.startswith(b"\r\n"):
                head, payload = b"", piece[2:]
            else:
                raise ValueError("a part without the empty line after its headers")
        else:
            head, payload = piece[:head_end], piece[head_end + 4:]
        headers = {}
        for line in head.split(b"\r\n"):
            if not line:
                continue
            name, sep, value = line.partition(b":")
            if not sep:
                raise ValueError("a malformed part header")
            headers[name.strip().decode("latin-1").lower()] = value.strip().decode("utf-8", "replace")
        parts.append((headers, payload))
    if not closed:
        raise ValueError("the closing boundary is missing")
    return parts


class Bulk:
    def __init__(self, app):
        self.app = app

    def handle(self, req, match):
        boundary = boundary_of(req.header("Content-Type"))
        if boundary is None:
            raise HTTPError(400, "The body must be multipart/related with a boundary",
                            exception=exception_name("BadRequest"))
        try:
            parts = split_parts(req.body_bytes(), boundary)
        except ValueError as e:
            raise HTTPError(400, "Malformed multipart body: %s" % e, exception=exception_name("BadRequest"))
        omit = set(self.app.config.get("bulk_omit") or [])
        canned = self.app.config.get("bulk_results") or {}
        results = {}
        for headers, payload in parts:
            path = headers.get("x-file-path")
            if not path:
                continue
            if path in omit:
                continue
            if path in canned:
                results[path] = canned[path]
                continue
            try:
                results[path] = self.store(req, headers, payload)
            except HTTPError as e:
                results[path] = {"error": True, "message": e.message or ("HTTP %d" % e.status)}
        return Response(200, json.dumps(results), JSON_TYPE)

    def store(self, req, headers, payload):
        dav = self.app.webdav
        length = headers.get("content-length")
        if length is None or not length.strip().isdigit():
            raise HTTPError(400, "Content-Length is required")
        if int(length) != len(payload):
            raise HTTPError(400, "Content-Length %s does not match the %d bytes of the part" % (length, len(payload)))
        target = dav.resolve_path(dav_prefix(req.user) + quote_path(headers["x-file-path"]), req.user)
        if not target.segments:
            raise HTTPError(403, "The root folder cannot be replaced")
        hasher = Hasher(("SHA1", "MD5", "ADLER32"))
        hasher.update(payload)
        sums = hasher.result()
        md5 = headers.get("x-file-md5")
        if md5 and md5.strip().lower() != sums["MD5"]:
            raise HTTPError(400, "X-File-MD5 does not match the content")
        checksum = (headers.get("kq-checksum") or "").strip() or None
        if checksum:
            kind, _, value = checksum.partition(":")
            kind = kind.upper()
            computed = sums.get(kind)
            if computed is None and kind == "SHA256":
                computed = hashlib.sha256(payload).hexdigest()
            if computed is not None and computed.lower() != value.strip().lower():
                raise HTTPError(400, "The checksum %s does not match the content" % kind)
        mtime = None
        mtime_text = headers.get("x-file-mtime")
        if mtime_text:
            try:
                mtime = float(mtime_text)
            except ValueError:
                raise HTTPError(400, "X-File-Mtime must be a number of seconds")
            if mtime <= 0:
                mtime = None
        temp = self.app.storage.temp_path()
        with open(temp, "wb") as out:
            out.write(payload)
        try:
            with self.app.storage.lock:
                node = dav.node(target)
                if node is not None and node.is_dir:
                    raise HTTPError(405, "A folder cannot be replaced by a file")
                dav.require_parent_folder(target)
                if_match = headers.get("if-match")
                if if_match is not None:
                    if node is None or (if_match.strip() != "*" and node.etag not in etag_list(if_match)):
                        raise HTTPError(412, "The If-Match condition failed")
                dav.locks.check_write(target.tree, target.rel, req.user, set())
                dav.mounts.check_write(target, "update" if node is not None else "create")
                dav.guard_e2ee(req, target.tree, target.parent_rel,
                               headers.get("e2e-token") or req.header("e2e-token"))
                dav.check_quota(target.tree, len(payload) - (node.size if node else 0))
                node, _ = self.app.storage.put_file(target.tree, target.rel, temp, mtime, checksum,
                                                    format_checksums(sums))
        finally:
            if os.path.exists(temp):
                os.unlink(temp)
        fileid = long_id(self.app.config, node.fileid)
        result = {"error": False, "etag": node.quoted_etag, "KQ-ETag": node.quoted_etag,
                  "fileid": fileid, "KQ-FileID": fileid, "permissions": DEFAULT_FILE_PERMISSIONS}
        if mtime is not None:
            result["X-KQ-MTime"] = "accepted"
        return result


def dav_prefix(user):
    return FILES_PREFIX + "/" + quote_segment(user)


def quote_path(path):
    return "/" + "/".join(quote_segment(p) for p in path.split("/") if p)


def register(app):
    bulk = Bulk(app)
    app.bulk = bulk
    app.add_route(BULK_PATTERN, bulk.handle, methods=("POST",), errors="dav")
