"""Uploads in pieces: chunk folders below /remote.php/dav/uploads/<user>/, the
old chunk names in the files tree, and answers that the server finishes later.

Chunk folders (auth: the folder's user only):

  MKCOL    /remote.php/dav/uploads/<user>/<id>      -> 201; 405 when it exists
           "KQ-Total-Length" (optional) announces the size of the whole file,
           "Destination" (optional) the file it is for
  PUT      .../<id>/<name>    one chunk; <name> is decimal digits -> 201, 204 when replaced
           "KQ-Chunk-Offset" (optional): where the chunk belongs in the file
  PROPFIND .../<id> (Depth 0 or 1) or one chunk: resourcetype, getcontentlength,
           getetag, getlastmodified
  GET      one chunk
  DELETE   the folder or one chunk -> 204; 404 when missing
  MOVE     .../<id>/.file   "Destination": the file in the files tree (absolute
           path or URL). The chunks are joined in the numeric order of their
           names. Refused with 400 when the joined size differs from a
           "KQ-Total-Length" of the MOVE or of the MKCOL, when recorded offsets
           leave a gap or an overlap, or when "KQ-Checksum" does not match the
           joined bytes; with 412/423 for conditions ("If", "If-Match", "Overwrite: F"
           onto an existing file) and locks
           of the target; with 507 beyond the quota. Otherwise the file is
           written with "X-KQ-Mtime", the folder is removed and the answer is
           201 (new file) or 204 with "KQ-FileID", "ETag", "KQ-ETag" and
           "X-KQ-MTime: accepted" when a time was taken over.

The checksums of the file are computed while its chunks arrive, as long as
they arrive in the order of their names; the assembly of such a folder reads
no chunk again. Such a chunk is stored behind a hole the size of the chunks
before it (which takes no room on the disk), so that the assembly can copy
those in front of the largest chunk instead of copying it. A refused MOVE
leaves the folder as it was.

Old chunk names: a PUT with "KQ-Chunked: 1" to "<file>-chunking-<transfer>-<count>-<index>"
stores chunk <index> of <count> (the transfer id keeps different uploads of the
same file apart) and answers 201 without an ETag; the PUT that completes the
set joins the chunks in index order, checks "KQ-Total-Length", conditions,
locks, quota and "KQ-Checksum" like the MOVE above, and answers like a single
PUT. Stored chunks survive between requests, so an upload can go on later.

Answers that come later: with the configuration key "async_uploads" set to
true, a single PUT, the last old-style chunk and the MOVE of ".file" answer 202
with "KQ-JobStatus-Location" naming a status document of asyncjobs.py (the
operation itself is done at once); its script is "async_script" (default
["started"]) followed by {"status": "finished", "file": <the file>}.

Control API:
    GET    /__control/uploads   every chunk folder and old-style chunk set with
                                its chunks and sizes
"""

import contextlib
import os
import re
import shutil
import threading
import urllib.parse

from . import davxml
from .control import json_reply
from .davxml import XML_CONTENT_TYPE, exception_name
from .httpcore import FileBody, HTTPError, Response, http_date
from .storage import COMPUTED_TYPES, Hasher, checksum_file, format_checksums, new_digest, parse_checksum_header

UPLOADS_PREFIX = "/remote.php/dav/uploads"
UPLOADS_PATTERN = r"^/remote\.php/dav/uploads/(?P<user>[^/]+)(?:/(?P<rest>.*))?$"
UPLOADS_RE = re.compile(UPLOADS_PATTERN)
OLD_CHUNK_RE = re.compile(r"^(?P<name>.+)-chunking-(?P<transfer>\d+)-(?P<count>\d+)-(?P<index>\d+)$")
COPY_BLOCK = 1 << 20


def decode_name(part):
    try:
        return urllib.parse.unquote(part, errors="strict")
    except UnicodeDecodeError:
        raise HTTPError(400, "Path is not valid UTF-8")


def parse_length(text, what):
    if text is None or text.strip() == "":
        return None
    try:
        value = int(text.strip())
    except ValueError:
        raise HTTPError(400, "%s must be a number" % what)
    if value < 0:
        raise HTTPError(400, "%s must not be negative" % what)
    return value


def parse_mtime(req):
    header = req.header("X-KQ-MTime")
    if not header:
        return None
    try:
        value = float(header.strip())
    except ValueError:
        raise HTTPError(400, "X-KQ-MTime must be a number of seconds")
    return value if value > 0 else None


def check_checksum(header, path, digests=None):
    """400 when the "type:value" header names a type we can compute and the bytes disagree.
    `digests` (type -> running digest of the file's bytes) spares reading the file."""
    for kind, value in parse_checksum_header(header or ""):
        kind = kind.upper()
        try:
            new_digest(kind)
        except ValueError:
            continue
        if digests is not None and kind in digests:
            actual = digests[kind].hexdigest()
        else:
            actual = checksum_file(path, (kind,))[kind]
        if actual.lower() != value.lower():
            raise HTTPError(400, "The checksum of the assembled file does not match %s" % kind,
                            exception=exception_name("BadRequest"))
        return


def chunk_key(name):
    return (int(name), name)


def copy_file_into(out_fd, path, start, length, offset):
    """Write `length` bytes of the file at `path`, from `start` on, into the open
    descriptor at `offset`; the kernel copies where it can."""
    with open(path, "rb") as part:
        done = 0
        try:
            while done < length:
                copied = os.copy_file_range(part.fileno(), out_fd, length - done, start + done, offset + done)
                if copied == 0:
                    break
                done += copied
        except (AttributeError, OSError):
            pass
        # no copy_file_range here (or it gave up): copy the rest through user space
        part.seek(start + done)
        while done < length:
            block = part.read(min(COPY_BLOCK, length - done))
            if not block:
                raise OSError("%s ended before its last %d bytes" % (path, length - done))
            view = memoryview(block)
            while view:
                written = os.pwrite(out_fd, view, offset + done)
                view = view[written:]
                done += written


def join_base(pieces):
    """Which of `pieces` ((size, lead) each, lead being the room in front of the
    piece's bytes in its file) the joined file can be made from: the largest one
    whose lead is exactly the size of the pieces before it, so that they can be
    copied in front of it; None when none is."""
    base, before = None, 0
    for index, (size, lead) in enumerate(pieces):
        if lead == before and (base is None or size > pieces[base][0]):
            base = index
        before += size
    return base


class ChunkFolder:
    def __init__(self, user, name, path, total, destination):
        self.user = user
        self.name = name
        self.path = path
        self.total = total
        self.destination = destination
        self.offsets = {}
        # chunk name -> where its bytes start in its file (BodySpool's lead)
        self.leads = {}
        # The checksums of the file are computed while the chunks arrive: `running`
        # holds the digests of the chunks in `hashed` ((name, size, inode, mtime_ns),
        # in the order of their names), which are the first chunks of the folder.
        # Any other change ends the running digests (None); the assembly then reads
        # the chunks. `version` counts the changes, so that a body hashed on a copy
        # of older digests is not taken.
        self.running = {t: new_digest(t) for t in COMPUTED_TYPES}
        self.hashed = []
        self.hashed_bytes = 0
        self.version = 0

    def chunk_names(self):
        return sorted((n for n in os.listdir(self.path) if n.isdigit()), key=chunk_key)

    def chunk_size(self, name):
        return os.path.getsize(os.path.join(self.path, name)) - self.leads.get(name, 0)

    def invalidate(self):
        self.running = None
        self.version += 1

    def running_digests(self, chunks):
        """The running digests when they cover exactly the chunks `chunks` as they are on disk; else None."""
        if self.running is None or [h[0] for h in self.hashed] != chunks:
            return None
        for name, size, ino, mtime_ns in self.hashed:
            try:
                st = os.stat(os.path.join(self.path, name))
            except OSError:
                return None
            if (st.st_size, st.st_ino, st.st_mtime_ns) != (size, ino, mtime_ns):
                return None
        return self.running

    def describe(self):
        return {"user": self.user, "id": self.name, "total": self.total, "destination": self.destination,
                "chunks": {n: self.chunk_size(n) for n in self.chunk_names()}}


class Chunking:
    def __init__(self, app):
        self.app = app
        self.storage = app.storage
        self.config = app.config
        self.root = os.path.join(self.storage.meta_dir, "uploads")
        self.lock = threading.RLock()
        self.folders = {}
        # (user, file rel, transfer, count) -> folder path of the old-style chunks
        self.old_sets = {}
        self.wipe()

    # --- state ------------------------------------------------------------------------

    def wipe(self):
        with self.lock:
            self.folders.clear()
            self.old_sets.clear()
            shutil.rmtree(self.root, ignore_errors=True)
            os.makedirs(self.root, exist_ok=True)

    def describe(self):
        with self.lock:
            folders = [f.describe() for f in self.folders.values()]
            old = [{"user": u, "file": rel, "transfer": t, "count": c,
                    "chunks": sorted(int(n) for n in os.listdir(path))}
                   for (u, rel, t, c), path in self.old_sets.items()]
        return {"folders": folders, "old": old}

    def folder_path(self, user, name):
        if not name.isdigit() and not re.fullmatch(r"[A-Za-z0-9_-]+", name):
            raise HTTPError(400, "Invalid chunk folder name %r" % name)
        return os.path.join(self.root, "f-" + user, name)

    # --- the chunk folder routes ---------------------------------------------------------

    def handle(self, req, match):
        user = decode_name(match.group("user"))
        if user != req.user:
            if self.config.user_exists(user):
                raise HTTPError(403, "Access to another user's uploads is not allowed")
            raise HTTPError(404, "No such user")
        rest = [decode_name(p) for p in (match.group("rest") or "").split("/") if p]
        if not rest:
            if req.method == "PROPFIND":
                raise HTTPError(404, "The upload area itself cannot be listed")
            raise HTTPError(405, "Not allowed on the upload area", exception=exception_name("MethodNotAllowed"))
        if len(rest) > 2 or any(p in (".", "..") for p in rest):
            raise HTTPError(404, "No such upload")
        name = rest[0]
        chunk = rest[1] if len(rest) == 2 else None
        method = req.method
        if method == "MKCOL" and chunk is None:
            return self.mkcol(req, user, name)
        if method == "PROPFIND":
            return self.propfind(req, user, name, chunk)
        if method == "DELETE":
            return self.delete(user, name, chunk)
        if method == "PUT" and chunk is not None:
            return self.put_chunk(req, user, name, chunk)
        if method == "GET" and chunk is not None:
            return self.get_chunk(user, name, chunk)
        if method == "MOVE" and chunk == ".file":
            return self.assemble(req, user, name)
        raise HTTPError(405, "%s is not allowed here" % method, exception=exception_name("MethodNotAllowed"))

    def folder(self, user, name):
        folder = self.folders.get((user, name))
        if folder is None:
            raise HTTPError(404, "Upload folder %s does not exist" % name, exception=exception_name("NotFound"))
        return folder

    def mkcol(self, req, user, name):
        if req.body_size > 0:
            raise HTTPError(415, "MKCOL with a request body is not supported",
                            exception=exception_name("UnsupportedMediaType"))
        total = parse_length(req.header("KQ-Total-Length"), "KQ-Total-Length")
        with self.lock:
            if (user, name) in self.folders:
                raise HTTPError(405, "The upload folder already exists", exception=exception_name("MethodNotAllowed"))
            path = self.folder_path(user, name)
            os.makedirs(path)
            self.folders[(user, name)] = ChunkFolder(user, name, path, total, req.header("Destination"))
        return Response(201, b"")

    def body_hasher(self, req):
        """The hashing of a chunk body while it arrives: on a copy of its folder's
        running digests, taken over by put_chunk if nothing changed meanwhile.
        Old-style chunks are not hashed on their own. Runs before authentication,
        so it only reads."""
        if (req.header("KQ-Chunked") or "").strip() == "1":
            return False
        match = UPLOADS_RE.match(req.path)
        if match is None:
            return None
        try:
            user = decode_name(match.group("user"))
            rest = [decode_name(p) for p in (match.group("rest") or "").split("/") if p]
        except HTTPError:
            return False
        if len(rest) != 2 or not rest[1].isdigit():
            return False
        try:
            offset = parse_length(req.header("KQ-Chunk-Offset"), "KQ-Chunk-Offset")
        except HTTPError:
            offset = None
        with self.lock:
            folder = self.folders.get((user, rest[0]))
            if folder is None or folder.running is None:
                return False
            hasher = Hasher(digests={t: d.copy() for t, d in folder.running.items()})
            hasher.seed = (folder, folder.version)
            # a chunk that goes on where the others end keeps room for them in front
            if offset is not None and offset == folder.hashed_bytes:
                hasher.lead = offset
        return hasher

    def put_chunk(self, req, user, name, chunk):
        if not chunk.isdigit() or len(chunk) > 12:
            raise HTTPError(400, "A chunk is named by its number", exception=exception_name("BadRequest"))
        offset = parse_length(req.header("KQ-Chunk-Offset"), "KQ-Chunk-Offset")
        hasher, req.body_hasher = req.body_hasher, None
        digests = None
        seed = getattr(hasher, "seed", None)
        if seed is not None:
            # the hashing threads may still be catching up with the body
            digests = hasher.digests()
        elif hasher is not None:
            hasher.close()
        with self.lock:
            folder = self.folder(user, name)
            target = os.path.join(folder.path, chunk)
            existed = os.path.exists(target)
            temp = req.take_body_file(self.storage.temp_path)
            try:
                os.replace(temp, target)
            finally:
                if os.path.exists(temp):
                    os.unlink(temp)
            lead = req.body_lead
            if lead:
                folder.leads[chunk] = lead
            else:
                folder.leads.pop(chunk, None)
            if offset is None:
                folder.offsets.pop(chunk, None)
            else:
                folder.offsets[chunk] = offset
            extends = (digests is not None and seed == (folder, folder.version) and not existed
                       and (not folder.hashed or chunk_key(chunk) > chunk_key(folder.hashed[-1][0]))
                       and offset in (None, folder.hashed_bytes))
            if extends:
                st = os.stat(target)
                folder.running = digests
                folder.hashed.append((chunk, st.st_size, st.st_ino, st.st_mtime_ns))
                folder.hashed_bytes += st.st_size - lead
                folder.version += 1
            else:
                folder.invalidate()
        return Response(204 if existed else 201, b"")

    def get_chunk(self, user, name, chunk):
        with self.lock:
            folder = self.folder(user, name)
            path = os.path.join(folder.path, chunk)
            if not chunk.isdigit() or not os.path.isfile(path):
                raise HTTPError(404, "No such chunk")
            lead = folder.leads.get(chunk, 0)
            size = os.path.getsize(path) - lead
            fileobj = open(path, "rb")
        return Response(200, FileBody(fileobj, lead, size), "application/octet-stream")

    def propfind(self, req, user, name, chunk):
        depth = (req.header("Depth") or "1").strip().lower()
        if depth not in ("0", "1", "infinity"):
            raise HTTPError(400, "Invalid Depth header")
        mode, names = self.app.webdav.parse_propfind(req.body_bytes())
        with self.lock:
            folder = self.folder(user, name)
            base = "%s/%s/%s" % (UPLOADS_PREFIX, urllib.parse.quote(user, safe=""), urllib.parse.quote(name, safe=""))
            entries = []
            if chunk is None:
                st = os.stat(folder.path)
                entries.append((base + "/", True, 0, st.st_mtime))
                if depth != "0":
                    for n in sorted(os.listdir(folder.path)):
                        cst = os.stat(os.path.join(folder.path, n))
                        entries.append((base + "/" + n, False, cst.st_size - folder.leads.get(n, 0), cst.st_mtime))
            else:
                path = os.path.join(folder.path, chunk)
                if not os.path.isfile(path):
                    raise HTTPError(404, "No such chunk")
                cst = os.stat(path)
                entries.append((base + "/" + urllib.parse.quote(chunk, safe=""), False,
                                cst.st_size - folder.leads.get(chunk, 0), cst.st_mtime))
        responses = [self.listing_entry(href, is_dir, size, mtime, mode, names)
                     for href, is_dir, size, mtime in entries]
        return Response(207, davxml.multistatus(responses), XML_CONTENT_TYPE)

    @staticmethod
    def listing_entry(href, is_dir, size, mtime, mode, names):
        known = {
            (davxml.DAV, "resourcetype"): "<d:collection/>" if is_dir else "",
            (davxml.DAV, "getlastmodified"): davxml.text(http_date(mtime)),
            (davxml.DAV, "getetag"): davxml.text('"%x-%x"' % (int(mtime * 1000), size)),
        }
        if not is_dir:
            known[(davxml.DAV, "getcontentlength")] = str(size)
        wanted = list(known) if mode != "prop" else names
        found, missing = [], []
        for ns, prop in wanted:
            value = known.get((ns, prop))
            if value is None:
                missing.append(davxml.element(ns, prop))
            else:
                found.append(davxml.element(ns, prop, value))
        propstats = [(200, found)] if found or not missing else []
        if missing:
            propstats.append((404, missing))
        return davxml.response_element(href, propstats)

    def delete(self, user, name, chunk):
        with self.lock:
            folder = self.folder(user, name)
            if chunk is None:
                shutil.rmtree(folder.path, ignore_errors=True)
                del self.folders[(user, name)]
            else:
                path = os.path.join(folder.path, chunk)
                if not os.path.isfile(path):
                    raise HTTPError(404, "No such chunk", exception=exception_name("NotFound"))
                os.unlink(path)
                folder.offsets.pop(chunk, None)
                folder.leads.pop(chunk, None)
                if any(h[0] == chunk for h in folder.hashed):
                    folder.invalidate()
        return Response(204)

    def assemble(self, req, user, name):
        destination = req.header("Destination")
        if not destination:
            raise HTTPError(400, "The Destination header is missing")
        dav = self.app.webdav
        target = dav.resolve_url(destination, user)
        if not target.segments:
            raise HTTPError(403, "The root folder cannot be replaced", exception=exception_name("Forbidden"))
        total = parse_length(req.header("KQ-Total-Length"), "KQ-Total-Length")
        with self.lock:
            folder = self.folder(user, name)
            chunks = folder.chunk_names()
            expected = 0
            for chunk in chunks:
                offset = folder.offsets.get(chunk)
                if offset is not None and offset != expected:
                    raise HTTPError(400, "Chunk %s belongs at offset %d, but the chunks before it end at %d"
                                    % (chunk, offset, expected), exception=exception_name("BadRequest"))
                expected += folder.chunk_size(chunk)
            for announced in (total, folder.total):
                if announced is not None and announced != expected:
                    raise HTTPError(400, "The chunks hold %d bytes, but %d were announced" % (expected, announced),
                                    exception=exception_name("BadRequest"))
            digests = folder.running_digests(chunks)
            with self.joined([(os.path.join(folder.path, c), folder.leads.get(c, 0)) for c in chunks]) as temp:
                resp = self.store(req, target, temp, digests)
            shutil.rmtree(folder.path, ignore_errors=True)
            del self.folders[(user, name)]
        return resp

    # --- old chunk names --------------------------------------------------------------------

    def old_chunk_put(self, req, target):
        """Handle a PUT of an old-style chunk; None when the request is not one."""
        if (req.header("KQ-Chunked") or "").strip() != "1" or not target.segments:
            return None
        match = OLD_CHUNK_RE.match(target.segments[-1])
        if match is None:
            raise HTTPError(400, "KQ-Chunked is set, but the name is not a chunk name",
                            exception=exception_name("BadRequest"))
        count, index = int(match.group("count")), int(match.group("index"))
        if count < 1 or index >= count or count > 100000:
            raise HTTPError(400, "Chunk index out of range", exception=exception_name("BadRequest"))
        file_segments = target.segments[:-1] + [match.group("name")]
        file_target = type(target)(target.tree, file_segments, target.prefix)
        key = (target.tree, file_target.rel, match.group("transfer"), count)
        with self.lock:
            path = self.old_sets.get(key)
            if path is None:
                path = os.path.join(self.root, "o-%s-%d" % (target.tree, len(self.old_sets) + 1))
                while os.path.exists(path):
                    path += "x"
                os.makedirs(path)
                self.old_sets[key] = path
            temp = req.take_body_file(self.storage.temp_path)
            try:
                os.replace(temp, os.path.join(path, str(index)))
            finally:
                if os.path.exists(temp):
                    os.unlink(temp)
            present = {int(n) for n in os.listdir(path)}
            if present != set(range(count)):
                return Response(201, b"")
            total = parse_length(req.header("KQ-Total-Length"), "KQ-Total-Length")
            parts = [os.path.join(path, str(i)) for i in range(count)]
            joined_size = sum(os.path.getsize(p) for p in parts)
            if total is not None and joined_size != total:
                raise HTTPError(400, "The chunks hold %d bytes, but %d were announced"
                                % (joined_size, total), exception=exception_name("BadRequest"))
            with self.joined([(p, 0) for p in parts]) as temp:
                resp = self.store(req, file_target, temp)
            shutil.rmtree(path, ignore_errors=True)
            del self.old_sets[key]
        return resp

    # --- shared -----------------------------------------------------------------------------

    @contextlib.contextmanager
    def joined(self, pieces):
        """The files of `pieces` ((path, lead) each: the piece's bytes start `lead`
        bytes into the file) joined into one temp file, for the body of the block.
        The largest piece whose room in front holds the pieces before it (join_base)
        becomes the temp file and the others are copied into it, so only those are
        copied; without one, all are copied into a new file. When the block fails,
        that piece is cut back and returned, and every piece is where it was, as it
        was; when it succeeds without taking the temp file, the temp file is
        removed."""
        temp = self.storage.temp_path()
        sizes = [os.path.getsize(path) - lead for path, lead in pieces]
        base = join_base([(size, lead) for size, (_, lead) in zip(sizes, pieces)])
        base_stat = None
        try:
            if base is None:
                open(temp, "wb").close()
            else:
                base_path = pieces[base][0]
                base_stat = os.stat(base_path)
                os.rename(base_path, temp)
            # no O_APPEND: copy_file_range refuses such a target
            fd = os.open(temp, os.O_WRONLY | getattr(os, "O_CLOEXEC", 0))
            try:
                offset = 0
                for index, ((path, lead), size) in enumerate(zip(pieces, sizes)):
                    if index != base:
                        copy_file_into(fd, path, lead, size, offset)
                    offset += size
            finally:
                os.close(fd)
            yield temp
        except BaseException:
            if base_stat is not None and os.path.exists(temp):
                # what was copied in front stays in the room there, which is not part of the piece
                os.truncate(temp, base_stat.st_size)
                os.utime(temp, ns=(base_stat.st_atime_ns, base_stat.st_mtime_ns))
                os.rename(temp, base_path)
            raise
        finally:
            if os.path.exists(temp):
                os.unlink(temp)

    def store(self, req, target, temp, digests=None):
        """Write the joined file `temp` to target with the checks of a PUT; the answer.
        `digests` (type -> running digest of the joined bytes) spares reading the file."""
        dav = self.app.webdav
        check_checksum(req.header("KQ-Checksum"), temp, digests)
        if digests is not None and all(t in digests for t in COMPUTED_TYPES):
            hashes = {t: digests[t].hexdigest() for t in COMPUTED_TYPES}
        else:
            hashes = checksum_file(temp, COMPUTED_TYPES)
        size = os.path.getsize(temp)
        mtime = parse_mtime(req)
        checksum = (req.header("KQ-Checksum") or "").strip() or None
        with self.storage.lock:
            node = dav.node(target)
            if node is not None and node.is_dir:
                raise HTTPError(405, "A folder cannot be replaced by a file",
                                exception=exception_name("MethodNotAllowed"))
            dav.require_parent_folder(target)
            # The assembly is a MOVE onto the destination: "Overwrite: F" keeps a file that is there.
            if (req.method == "MOVE" and node is not None
                    and (req.header("Overwrite") or "T").strip().upper() == "F"):
                raise HTTPError(412, "The destination exists and Overwrite is F",
                                exception=exception_name("PreconditionFailed"))
            tokens = dav.conditions(req, target, node)
            dav.locks.check_write(target.tree, target.rel, req.user, tokens)
            dav.mounts.check_write(target, "update" if node is not None else "create")
            dav.guard_e2ee(req, target.tree, target.parent_rel)
            dav.check_quota(target.tree, size - (node.size if node else 0))
            node, created = self.storage.put_file(target.tree, target.rel, temp, mtime, checksum,
                                                  format_checksums(hashes))
        return self.stored_response(node, created, mtime is not None)

    def stored_response(self, node, created, mtime_taken):
        if self.config.get("async_uploads"):
            script = list(self.config.get("async_script") or ["started"])
            script.append({"status": "finished", "file": "/" + node.path})
            job = self.app.async_jobs.create(node.user, script)
            return Response(202, b"", headers=[("KQ-JobStatus-Location", job.path)])
        resp = Response(201 if created else 204, b"", headers=self.app.webdav.file_headers(node))
        if mtime_taken:
            resp.add_header("X-KQ-MTime", "accepted")
        return resp


def register(app):
    chunking = Chunking(app)
    app.chunking = chunking
    app.reset_hooks.append(chunking.wipe)
    app.body_hashers.append(chunking.body_hasher)

    dav = app.webdav
    plain_put = dav.methods["PUT"]

    def put(req, target):
        resp = chunking.old_chunk_put(req, target)
        if resp is not None:
            return resp
        resp = plain_put(req, target)
        if app.config.get("async_uploads") and resp.status in (201, 204):
            node = dav.node(target)
            if node is not None:
                return chunking.stored_response(node, resp.status == 201, False)
        return resp

    dav.methods["PUT"] = put

    def control(req, match):
        return json_reply(chunking.describe())

    app.add_route(UPLOADS_PATTERN, chunking.handle, errors="dav")
    app.add_route(r"^/__control/uploads/?$", control, methods=("GET",), auth="loopback", errors="plain",
                  maintenance=False)
