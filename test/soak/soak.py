#!/usr/bin/python3
"""A soak of the tray program `vorlan` against the test server: a busy user's devices, played from a seed.

    test/with-keyring.sh test/soak/soak.py --vorlan <build>/bin/vorlan [--devices 1|2] [--seeds 1,2,3]
        [--operations 120] [--outages 1] [--outage 6 | --outage 25,40] [--kills 1]
        [--kill-held both|body|answer|download] [--errors 4] [--work DIR] [--keep]

The tests run a few seeds of the short form with one device and with two (ctest -R soak); `make soak` the long one.
A seed that fails keeps its work folder (seed-N, or seed-N-2dev with two devices): the programs' logs
(logs/vorlan-N.log, one per start; logs/vorlan-a-N.log and logs/vorlan-b-N.log with two devices), the driver's
operations (logs/operations.log) and every content with its history and all trees at the end (logs/contents.json).

Each program runs as a user runs it: the tray with its folder watcher, one folder of the whole account, set up from
the command line, with a home, configuration and folder of its own. While they run, the driver works on every side
at once: in each device's folder through the file system, and on the server through WebDAV as one more device would
(on the server's other WebDAV root, so that the fault rules aimed at the programs' requests never hit the driver's).
The operations come from the seed alone, made before the run starts: create, append, rewrite in place, truncate by
path (no open, no close), rename, move to another folder, delete files and folders, make folders, rename folders,
files of several megabytes, and the same file rewritten on two sides within a fraction of a second (with one
device: its folder and the server; with two: mostly both devices). With two devices, two sides also move folders at
the same moment: each of two folders into the other, or one into the other and that one into the first's subtree.
An operation whose own target is not there takes one that is (drawn from its seed); one that finds nothing to work
on does nothing (it is counted as skipped). Faults come from the seed too: the server is stopped for a while and
started again on the same port and data, requests of the programs are answered 500 or 507, and a program is killed
while a transfer of a large file is in flight and started again: killed while the server reads its upload's body
slowly (nothing arrives), after the body is in and before the server stores it and answers (it arrives after the
program is gone), or (with two devices, either of which is killed) while its download of a file the other side
wrote trickles in (a kill due while the server is stopped waits for its return).

Every destructive operation first reads what it destroys on its side, at that moment: a content is given up only by
a side that held it. A content is told by its bytes (each one written carries a header of its own). When the last
operation is done the faults are lifted and the programs are left to settle: every device's tree equal to the
server's and all unchanged for a while, no sync under way. Then the check, strict:
  - every content written and not given up is in some tree, as a file or as a conflict copy (else: a loss);
  - every file in every tree holds a content the driver wrote (else: unknown or partial), no operation found a
    content the driver did not write (found unknown: a program made it), and no download's temporary file is left;
  - each device's tree equals the server's, path by path and byte by byte, apart from its conflict copies and the
    folders that only keep those.
Each seed prints its operations by kind, its conflicts, its faults and its losses; the exit status is 0 only when
every seed is clean. Waits are on conditions with time-outs; the pauses between operations are the workload's own
rhythm (drawn from the seed), never a wait for a program.
"""

import argparse
import base64
import ctypes
import errno
import hashlib
import json
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "testutils"))
from launcher import Started, TestServer, Timeout, program_command, program_env, provision, wait_for  # noqa: E402

USER = "alice"
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

# the names the operations work on: a few folders two deep, a few files in each
FOLDERS = ["", "d0", "d1", "d0/s0", "d1/s0"]
FILES = ["f%d.txt" % i for i in range(5)]
TOP_FOLDERS = ["d0", "d1", "d2"]

CONFLICT_TAG = "(conflicted copy"
DOWNLOAD_TEMP = re.compile(r"^\..*\.~[0-9a-f]+$")
# what the program keeps in the folder of its own
# (its journal, the file it tests the watcher with, the folder's icon entry for the desktop)
INTERNAL = re.compile(r"^\.sync_[0-9a-f]+\.db(-wal|-shm|-journal)?$|^\.brelmontsync\.log$|^\.directory$")

_libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD = -100
RENAME_NOREPLACE = 1


def say(text):
    print(text, flush=True)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def rename_noreplace(source, target):
    """A rename that never replaces what is at the target (the driver never destroys by renaming)."""
    if _libc.renameat2(AT_FDCWD, os.fsencode(source), AT_FDCWD, os.fsencode(target), RENAME_NOREPLACE) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), target)


# --- the test server ---------------------------------------------------------------------------------------------

class Server(TestServer):
    """The test server of the soak, over the work folder's data, and the driver's own WebDAV requests to it."""

    def __init__(self, work, password):
        super().__init__(os.path.join(work, "server"), os.path.join(work, "logs"), USER, password)
        self.files = os.path.join(self.data, USER, "files")

    # the driver's own WebDAV root: the program uses /remote.php/dav/files/<user>/
    @staticmethod
    def dav_path(rel):
        return "/remote.php/webdav/" + urllib.parse.quote(rel)

    def dav(self, method, rel, body=None, headers=None):
        return self.request(method, self.dav_path(rel), body, headers)

    def destination(self, rel):
        return self.url.rstrip("/") + self.dav_path(rel)

    def folder_etag(self, rel):
        status, _, body = self.dav("PROPFIND", rel, b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop>'
                                   b'<d:getetag/></d:prop></d:propfind>', {"Depth": "0"})
        if status != 207:
            return None
        found = re.search(rb"getetag>([^<]*)</", body)
        return found.group(1).decode().replace("&quot;", '"') if found else None


# --- the devices ------------------------------------------------------------------------------------------------

class Device:
    """One device of the account: the tray program with a home, configuration and sync folder of its own."""

    def __init__(self, work, name, suffix, vorlan):
        self.name = name
        self.vorlan = vorlan
        self.logs = os.path.join(work, "logs")
        self.local = os.path.join(work, "local" + suffix)
        self.config = os.path.join(work, "config" + suffix)
        self.home = os.path.join(work, "home" + suffix)
        self.runtime = os.path.join(work, "runtime" + suffix)
        for folder in (self.local, self.config):
            os.makedirs(folder)
        what = "vorlan" if not suffix else "vorlan of device " + name
        self.program = Started("vorlan" + suffix, self.logs, what)
        self.log = None
        self.dead_for = None
        self._log_read = None

    @property
    def starts(self):
        return self.program.starts

    def log_of(self, start):
        return os.path.join(self.logs, "%s-%d.log" % (self.program.name, start))

    def env(self):
        return program_env(self.home, self.runtime, "offscreen")

    def provision(self, url, password):
        setup = provision(self.vorlan, self.config, os.path.join(self.logs, self.program.name + "-setup.log"), USER,
                          url, self.local, password, self.env(), remote="/", timeout=180)
        if setup.returncode != 0:
            raise RuntimeError("the account's set-up failed: %s %s" % (setup.stdout, setup.stderr[-800:]))
        # the shortest poll of the server the program takes (5 s)
        path = os.path.join(self.config, "vorlan.cfg")
        with open(path) as f:
            text = f.read()
        if "remotePollInterval" not in text:
            lines = text.splitlines()
            at = next((i for i, line in enumerate(lines) if line.strip() == "[General]"), None)
            if at is None:
                lines = ["[General]", "remotePollInterval=5000", ""] + lines
            else:
                lines.insert(at + 1, "remotePollInterval=5000")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")

    def start(self):
        self.log = self.log_of(self.starts + 1)
        self.program.start(program_command(self.vorlan, self.config, self.log, "--logflush", "--logdebug",
                                           "--background"), env=self.env())

    def stop(self):
        self.program.stop(60)

    def kill(self):
        self.program.kill()

    @property
    def running(self):
        return self.program.process is not None

    def check(self):
        self.program.check(self.log)

    def syncs_under_way(self):
        """Whether the program's log shows a sync started and not finished (read on from where it was left)."""
        if self._log_read != self.log:
            self._log_read = self.log
            self._log_at = 0
            self._log_rest = b""
            self._started = self._finished = 0
        try:
            with open(self.log, "rb") as f:
                f.seek(self._log_at)
                data = f.read()
                self._log_at = f.tell()
        except FileNotFoundError:
            return True
        lines = (self._log_rest + data).split(b"\n")
        self._log_rest = lines.pop()
        for line in lines:
            if b">========== Sync started for folder" in line:
                self._started += 1
            elif b"<========== Sync finished for folder" in line:
                self._finished += 1
        return self._started != self._finished

    # --- its folder, as the user works in it ---

    def path(self, rel):
        return os.path.join(self.local, rel) if rel else self.local

    def read(self, rel):
        """The bytes of a file as the driver finds it, and its open descriptor (for writing through it)."""
        try:
            fd = os.open(self.path(rel), os.O_RDWR)
        except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
            raise Skip()
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            os.close(fd)
            raise Skip()
        chunks = []
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
        return fd, b"".join(chunks)

    def still_there(self, fd, rel):
        """Whether the path still names the file the descriptor reads."""
        try:
            return os.stat(self.path(rel)).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            return False

    def write_through(self, fd, rel, data, offset=0, truncate=True):
        if truncate:
            os.ftruncate(fd, offset)
        os.pwrite(fd, data, offset)
        ino = os.fstat(fd).st_ino
        os.close(fd)
        try:
            if os.stat(self.path(rel)).st_ino != ino:
                raise Raced()
        except FileNotFoundError:
            raise Raced()

    def ensure_folder(self, rel):
        try:
            os.makedirs(self.path(rel), exist_ok=True)
        except (FileExistsError, NotADirectoryError):
            raise Skip()


# --- the trees ---------------------------------------------------------------------------------------------------

def snapshot(root, local):
    """The tree under root: {relative path: sha256} of its files, and the set of its folders."""
    files = {}
    folders = set()
    for current, dirs, names in os.walk(root):
        rel_dir = os.path.relpath(current, root)
        rel_dir = "" if rel_dir == "." else rel_dir
        if rel_dir:
            folders.add(rel_dir)
        for name in names:
            rel = os.path.join(rel_dir, name) if rel_dir else name
            if local and not rel_dir and INTERNAL.match(name):
                continue
            try:
                with open(os.path.join(current, name), "rb") as f:
                    files[rel] = digest(f.read())
            except FileNotFoundError:
                # gone while it was read: the tree is changing, the caller reads it again
                files[rel] = None
    return files, folders


def is_conflict(rel):
    return CONFLICT_TAG in os.path.basename(rel)


# --- the plan ----------------------------------------------------------------------------------------------------

KINDS = [("create", 24), ("append", 12), ("rewrite", 12), ("truncate", 6), ("rename", 8), ("move", 8),
         ("delete", 7), ("rmdir", 2), ("mkdir", 4), ("renamedir", 2), ("conflict", 10)]
# with two devices, folder moves on two sides at once as well: each folder into the other ("cycle"), and one into
# the other and that one into the first's subtree ("cross")
KINDS_TWO = KINDS + [("cycle", 3), ("cross", 3)]
REMOTE = "remote"


def make_plan(seed, operations, outages, outage_seconds, kills, errors, big_share, devices):
    """The run's operations and faults, from the seed alone. An operation works on a device's folder or on the
    server (REMOTE); with two devices those that work on two sides at once name the second one as "other"."""
    rng = random.Random(seed)
    kinds = KINDS if len(devices) == 1 else KINDS_TWO
    names = [k for k, _ in kinds]
    weights = [w for _, w in kinds]
    sides = list(devices) + [REMOTE]
    plan = []
    for index in range(operations):
        kind = rng.choices(names, weights)[0]
        op = {"index": index, "kind": kind, "side": rng.choice(sides),
              "folder": rng.choice(FOLDERS), "file": rng.choice(FILES), "pause": rng.uniform(0.05, 0.45),
              "seed": rng.getrandbits(32)}
        if kind in ("move", "rename", "renamedir"):
            op["to_folder"] = rng.choice(FOLDERS)
            op["to_file"] = rng.choice(FILES)
            op["to_top"] = rng.choice(TOP_FOLDERS)
        if kind in ("rmdir", "renamedir"):
            op["top"] = rng.choice(TOP_FOLDERS + ["d0/s0", "d1/s0"])
        op["big"] = rng.random() < big_share
        if len(devices) > 1:
            # the second side of a conflict or of a pair of folder moves; mostly the other device
            others = [s for s in sides if s != op["side"]]
            op["other"] = rng.choices(others, [3 if s != REMOTE else 1 for s in others])[0]
        plan.append(op)
    faults = {}
    # the outages and kills spread evenly over the run, one after the other; the error answers anywhere
    events = ["outage"] * outages + ["kill"] * kills
    events = [events[i // 2 + (len(events) + 1) // 2 * (i % 2)] for i in range(len(events))] if events else []
    for slot, kind in enumerate(events):
        at = max(1, min(operations - 1, (slot + 1) * operations // (len(events) + 1) + rng.randint(-2, 2)))
        if kind == "outage":
            faults.setdefault(at, []).append({"kind": "outage", "seconds": rng.uniform(*outage_seconds)})
        else:
            # killed while the server reads the upload's body slowly (nothing arrives), or after the body is in
            # and before the answer (it arrives after the program is gone)
            fault = {"kind": "kill", "file": rng.choice(FILES), "folder": rng.choice(FOLDERS),
                     "while_dead": rng.randint(2, 5), "held": rng.choice(["body", "answer"]),
                     "seed": rng.getrandbits(32), "device": devices[0]}
            if len(devices) > 1:
                # either device; a third of them killed while downloading the other side's file
                fault["device"] = rng.choice(devices)
                if rng.random() < 1 / 3:
                    fault["held"] = "download"
            faults.setdefault(at, []).append(fault)
    for _ in range(errors):
        at = rng.randrange(operations)
        faults.setdefault(at, []).append({"kind": "error", "status": rng.choice([500, 507]),
                                          "method": rng.choice(["PUT", "PUT", "PUT", "MOVE", "DELETE", "MKCOL"])})
    return plan, faults


def target_of(op):
    if op["kind"] in ("rmdir", "renamedir"):
        return op["top"] + "/"
    if op["kind"] == "mkdir":
        return (op["folder"] or "d3") + "/"
    if op["kind"] in ("cycle", "cross"):
        return "folders, with " + op["other"]
    return os.path.join(op["folder"], op["file"]) if op["folder"] else op["file"]


# --- the contents ------------------------------------------------------------------------------------------------

class Contents:
    """Every content the driver wrote, and which of them a side gave up since."""

    def __init__(self, seed):
        self.seed = seed
        self.known = {}      # sha256 -> where and how it was first written
        self.alive = {}      # sha256 -> True while no side gave it up
        self.found_unknown = []  # contents an operation found that the driver never wrote
        self.counter = 0

    def new(self, rng, size, op, side, rel):
        self.counter += 1
        header = ("vorlan soak %d content %d\n" % (self.seed, self.counter)).encode()
        data = header + rng.randbytes(max(size - len(header), 16))
        return data

    def wrote(self, data, op, side, rel, how):
        h = digest(data)
        if h not in self.known:
            self.known[h] = {"op": op, "side": side, "path": rel, "how": how, "size": len(data),
                             "time": time.time(), "first": data[:data.find(b"\n")].decode(errors="replace"),
                             # as the program's journal and log name it
                             "sha1": hashlib.sha1(data).hexdigest()}
        self.alive[h] = True
        return h

    def passing(self, data, op, side, rel, how):
        """A state a file passes through while the driver writes it (an empty file before its bytes): the program
        may take it, so it is known, but nothing asks it to stay."""
        h = digest(data)
        if h not in self.known:
            self.known[h] = {"op": op, "side": side, "path": rel, "how": how, "size": len(data),
                             "time": time.time()}
        self.alive.setdefault(h, False)

    def gave_up(self, data, op, side, rel):
        if data is None:
            return
        h = digest(data)
        if h not in self.known:
            # a content the driver never wrote, found by an operation on its side: the program made it
            self.known[h] = {"op": op, "side": side, "path": rel, "how": "found, never written", "size": len(data),
                             "time": time.time(), "header": data[:data.find(b"\n")].decode(errors="replace")}
            self.found_unknown.append(h)
        self.alive[h] = False
        self.known[h].setdefault("given_up", []).append({"op": op, "side": side, "path": rel})

    def appendix(self, rng):
        self.counter += 1
        return ("\nvorlan soak %d appendix %d\n" % (self.seed, self.counter)).encode() + rng.randbytes(
            rng.randint(16, 4000))


# --- the driver --------------------------------------------------------------------------------------------------

class Skip(Exception):
    """The operation does nothing: its target is not there (or the side is not reachable)."""


class Raced(Exception):
    """The operation met the program's change of the same item between its reading and its writing."""


class Soak:
    def __init__(self, args, seed):
        self.args = args
        self.seed = seed
        two = args.devices > 1
        self.work = os.path.join(args.work, "seed-%d%s" % (seed, "-2dev" if two else ""))
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        self.logs = os.path.join(self.work, "logs")
        os.makedirs(self.logs)
        self.password = "soak-%d-%s" % (seed, base64.b32encode(os.urandom(10)).decode().lower())
        self.server = Server(self.work, self.password)
        # one device works in local/ (its side is "local"); two in local-a/ and local-b/ (sides "a" and "b")
        if two:
            self.devices = [Device(self.work, name, "-" + name, args.vorlan) for name in ("a", "b")]
        else:
            self.devices = [Device(self.work, "local", "", args.vorlan)]
        self.device = {d.name: d for d in self.devices}
        self.contents = Contents(seed)
        self.counts = {}
        self.skipped = 0
        self.raced = []
        self.fault_log = []
        self.error_rules = []
        self.errors_fired = 0
        self.outages = []
        self.kills = []
        self.postponed = []
        self.journal = open(os.path.join(self.logs, "operations.log"), "w")

    def check_programs(self):
        for device in self.devices:
            device.check()

    # --- the sides ---

    def note(self, text):
        self.journal.write("%.3f %s\n" % (time.time(), text))
        self.journal.flush()

    def remote_read(self, rel):
        status, headers, body = self.server.dav("GET", rel)
        if status == 404 or status == 409:
            raise Skip()
        if status != 200:
            raise RuntimeError("GET %s answered %d" % (rel, status))
        return headers.get("etag"), body

    def remote_put(self, rel, data, etag=None, create=False):
        headers = {"Content-Type": "application/octet-stream"}
        if etag:
            headers["If-Match"] = etag
        if create:
            headers["If-None-Match"] = "*"
        status, _, _ = self.server.dav("PUT", rel, data, headers)
        if status == 412:
            raise Raced()
        if status == 409:
            raise Skip()
        if status not in (201, 204):
            raise RuntimeError("PUT %s answered %d" % (rel, status))

    def ensure_remote_folder(self, rel):
        parts = [p for p in rel.split("/") if p]
        for i in range(1, len(parts) + 1):
            status, _, _ = self.server.dav("MKCOL", "/".join(parts[:i]))
            if status not in (201, 405):
                raise RuntimeError("MKCOL %s answered %d" % ("/".join(parts[:i]), status))

    # --- the operations ---
    # `side` names a device (its folder, through the file system) or REMOTE (the server, through WebDAV)

    def create(self, op, side, rel, rng):
        size = rng.randint(2 << 20, 6 << 20) if op["big"] else rng.randint(64, 20000)
        data = self.contents.new(rng, size, op["index"], side, rel)
        folder = os.path.dirname(rel)
        device = self.device.get(side)
        if device:
            device.ensure_folder(folder)
            try:
                fd = os.open(device.path(rel), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            except (FileExistsError, IsADirectoryError):
                raise Skip()
            self.contents.passing(b"", op["index"], side, rel, "just made")
            self.contents.wrote(data, op["index"], side, rel, "create")
            os.write(fd, data)
            os.close(fd)
        else:
            self.ensure_remote_folder(folder)
            try:
                self.remote_put(rel, data, create=True)
            except Raced:
                raise Skip()
            self.contents.wrote(data, op["index"], side, rel, "create")
        return "%d bytes" % len(data)

    def change(self, op, side, rel, rng, how):
        """append, rewrite or truncate; a file that is not there is made."""
        device = self.device.get(side)
        try:
            if device:
                fd, old = device.read(rel)
            else:
                etag, old = self.remote_read(rel)
        except Skip:
            return "made: " + self.create(op, side, rel, rng)
        if how == "append":
            new = old + self.contents.appendix(rng)
        elif how == "rewrite":
            size = rng.randint(2 << 20, 6 << 20) if op["big"] else rng.randint(64, 20000)
            new = self.contents.new(rng, size, op["index"], side, rel)
        else:
            header = old.find(b"\n") + 1
            if len(old) <= header + 1:
                if device:
                    os.close(fd)
                raise Skip()
            new = old[:rng.randint(header + 1, len(old) - 1)]
        if device:
            if how == "truncate":
                # by path, neither opened nor closed for writing: what a watcher of closed files does not see
                os.close(fd)
                self.contents.gave_up(old, op["index"], side, rel)
                self.contents.wrote(new, op["index"], side, rel, how)
                os.truncate(device.path(rel), len(new))
                with open(device.path(rel), "rb") as f:
                    now = f.read()
                if now != new:
                    self.raced.append((op["index"], rel, "the file changed under the truncation"))
                    self.contents.alive[digest(new)] = False
                    self.contents.wrote(now, op["index"], side, rel, "raced truncation")
            else:
                self.contents.gave_up(old, op["index"], side, rel)
                if how == "rewrite":
                    self.contents.passing(b"", op["index"], side, rel, "emptied to be rewritten")
                self.contents.wrote(new, op["index"], side, rel, how)
                try:
                    if how == "append":
                        device.write_through(fd, rel, new[len(old):], len(old), truncate=False)
                    else:
                        device.write_through(fd, rel, new)
                except Raced:
                    # the program put another file in its place while the driver wrote: what was written went to
                    # a file that is no longer in the tree; the user's editor would have lost it the same way
                    self.raced.append((op["index"], rel, "replaced while written"))
                    self.contents.alive[digest(new)] = False
                    return "raced"
        else:
            self.remote_put(rel, new, etag=etag)
            self.contents.gave_up(old, op["index"], side, rel)
            self.contents.wrote(new, op["index"], side, rel, how)
        return "%d -> %d bytes" % (len(old), len(new))

    def rename(self, op, side, rel, target):
        if rel == target:
            raise Skip()
        device = self.device.get(side)
        if device:
            source = device.path(rel)
            if not os.path.isfile(source) or os.path.islink(source):
                raise Skip()
            device.ensure_folder(os.path.dirname(target))
            try:
                rename_noreplace(source, device.path(target))
            except OSError as e:
                if e.errno in (errno.EEXIST, errno.ENOENT, errno.ENOTDIR, errno.EISDIR):
                    raise Skip()
                raise
        else:
            status, _, _ = self.server.dav("PROPFIND", rel, None, {"Depth": "0"})
            if status != 207:
                raise Skip()
            self.ensure_remote_folder(os.path.dirname(target))
            status, _, _ = self.server.dav("MOVE", rel, None, {"Destination": self.server.destination(target),
                                                                "Overwrite": "F"})
            if status in (404, 409, 412):
                raise Skip()
            if status not in (201, 204):
                raise RuntimeError("MOVE %s answered %d" % (rel, status))
        return "to " + target

    def delete(self, op, side, rel):
        device = self.device.get(side)
        if device:
            fd, old = device.read(rel)
            if not device.still_there(fd, rel):
                os.close(fd)
                raise Skip()
            self.contents.gave_up(old, op["index"], side, rel)
            os.unlink(device.path(rel))
            os.close(fd)
        else:
            etag, old = self.remote_read(rel)
            self.remote_delete(rel, etag)
            self.contents.gave_up(old, op["index"], side, rel)
        return "%d bytes" % len(old)

    def remote_delete(self, rel, etag):
        """The other device's DELETE, on the ETag it read: raced when the item changed since, skipped when gone."""
        status, _, _ = self.server.dav("DELETE", rel, None, {"If-Match": etag} if etag else None)
        if status == 412:
            raise Raced()
        if status == 404:
            raise Skip()
        if status != 204:
            raise RuntimeError("DELETE %s answered %d" % (rel, status))

    def rmdir(self, op, side, rel):
        given = 0
        device = self.device.get(side)
        if device:
            root = device.path(rel)
            if not os.path.isdir(root) or os.path.islink(root):
                raise Skip()
            # as rm -r: each file read as it is removed, then the folders from the bottom up; what arrives meanwhile
            # is removed too (and so given up, as the user's removal takes it)
            for _ in range(20):
                for current, dirs, names in os.walk(root, topdown=False):
                    for name in names:
                        path = os.path.join(current, name)
                        if DOWNLOAD_TEMP.match(name):
                            # a download the program has under way: part of a content, none of the user's
                            try:
                                os.unlink(path)
                            except FileNotFoundError:
                                pass
                            continue
                        try:
                            with open(path, "rb") as f:
                                old = f.read()
                            os.unlink(path)
                        except FileNotFoundError:
                            continue
                        self.contents.gave_up(old, op["index"], side, os.path.relpath(path, device.local))
                        given += 1
                    for name in dirs:
                        try:
                            os.rmdir(os.path.join(current, name))
                        except FileNotFoundError:
                            pass
                        except OSError as e:
                            if e.errno != errno.ENOTEMPTY:
                                raise
                try:
                    os.rmdir(root)
                    break
                except FileNotFoundError:
                    break
                except OSError as e:
                    if e.errno != errno.ENOTEMPTY:
                        raise
        else:
            # the folder's ETag first: whatever changes below it afterwards changes it, and the removal is refused
            etag = self.server.folder_etag(rel)
            if etag is None:
                raise Skip()
            taken = []
            root = os.path.join(self.server.files, rel)
            for current, dirs, names in os.walk(root):
                for name in names:
                    try:
                        with open(os.path.join(current, name), "rb") as f:
                            taken.append((os.path.relpath(os.path.join(current, name), self.server.files),
                                          f.read()))
                    except FileNotFoundError:
                        pass
            self.remote_delete(rel, etag)
            for path, old in taken:
                self.contents.gave_up(old, op["index"], side, path)
            given = len(taken)
        return "%d files" % given

    def mkdir(self, op, side, rel):
        device = self.device.get(side)
        if device:
            device.ensure_folder(rel)
        else:
            self.ensure_remote_folder(rel)
        return ""

    def renamedir(self, op, side, rel, target, make_parent=True):
        """A folder moved (with make_parent, into a parent made when it is not there)."""
        if rel == target or target.startswith(rel + "/"):
            raise Skip()
        device = self.device.get(side)
        if device:
            if not os.path.isdir(device.path(rel)):
                raise Skip()
            if make_parent:
                device.ensure_folder(os.path.dirname(target))
            try:
                rename_noreplace(device.path(rel), device.path(target))
            except OSError as e:
                if e.errno in (errno.EEXIST, errno.ENOENT, errno.ENOTDIR, errno.ENOTEMPTY):
                    raise Skip()
                raise
        else:
            if make_parent:
                self.ensure_remote_folder(os.path.dirname(target))
            status, _, _ = self.server.dav("MOVE", rel, None, {"Destination": self.server.destination(target),
                                                                "Overwrite": "F", "Depth": "infinity"})
            if status in (404, 409, 412):
                raise Skip()
            if status not in (201, 204):
                raise RuntimeError("MOVE %s answered %d" % (rel, status))
        return "to " + target

    def folder_moves(self, op, rng):
        """Two sides move folders at about the same moment, the second not having seen the first's move: `side`
        moves X into Y, `other` moves Y into X ("cycle") or into a folder below X ("cross")."""
        first, second = op["side"], op["other"]
        if REMOTE in (first, second) and not self.server.running:
            raise Skip()
        candidates = [c for c in self.items_on(first, True) if self.present(second, c, True)]
        if len(candidates) < 2:
            raise Skip()
        x = candidates[rng.randrange(len(candidates))]
        apart = [c for c in candidates if c != x and not c.startswith(x + "/") and not x.startswith(c + "/")]
        if not apart:
            raise Skip()
        y = apart[rng.randrange(len(apart))]
        into = x
        if op["kind"] == "cross":
            below = [c for c in self.items_on(second, True) if c.startswith(x + "/")]
            if below:
                into = below[rng.randrange(len(below))]
        x_to = self.free_name(first, y, os.path.basename(x))
        y_to = self.free_name(second, into, os.path.basename(y))
        done = [self.renamedir(op, first, x, x_to, make_parent=False)]
        # a moment, or long enough for the first move to reach the server and not yet the second side
        time.sleep(rng.uniform(0.0, 2.5))
        try:
            done.append(self.renamedir(op, second, y, y_to, make_parent=False))
        except Skip:
            # the first move reached the second side already (or a name was taken)
            done.append("skipped")
        return "%s %s %s, %s %s %s" % (first, x, done[0], second, y, done[1])

    def free_name(self, side, folder, name):
        """folder/name, or with "m" added to the name until nothing on the side is there."""
        while os.path.lexists(os.path.join(self.side_root(side), folder, name)):
            name += "m"
        return folder + "/" + name

    def side_root(self, side):
        device = self.device.get(side)
        return device.local if device else self.server.files

    def items_on(self, side, folders):
        """The user's files (or folders) on a side as they are now, in order: what an operation whose own target
        is not there takes instead."""
        root = self.side_root(side)
        found = []
        for current, dirs, names in os.walk(root):
            rel_dir = os.path.relpath(current, root)
            rel_dir = "" if rel_dir == "." else rel_dir
            for name in (dirs if folders else names):
                if name.startswith(".") or is_conflict(name):
                    continue
                found.append(os.path.join(rel_dir, name) if rel_dir else name)
        return sorted(found)

    def present(self, side, rel, folder=False):
        path = os.path.join(self.side_root(side), rel)
        return os.path.isdir(path) if folder else os.path.isfile(path)

    def instead(self, rng, sides, rel, folder=False, or_make=False):
        """The operation's own target when it is there (on each of the sides), else one of those that are (the
        choice drawn from the operation's seed)."""
        if all(self.present(s, rel, folder) for s in sides):
            return rel
        candidates = self.items_on(sides[0], folder)
        for other in sides[1:]:
            candidates = [c for c in candidates if self.present(other, c)]
        if not candidates:
            if or_make:
                return rel
            raise Skip()
        return candidates[rng.randrange(len(candidates))]

    def run_operation(self, op):
        rng = random.Random(op["seed"])
        kind = op["kind"]
        side = op["side"]
        rel = os.path.join(op["folder"], op["file"]) if op["folder"] else op["file"]
        if side == REMOTE and not self.server.running and kind != "conflict":
            raise Skip()
        if kind == "create":
            return self.create(op, side, rel, rng)
        if kind in ("append", "rewrite", "truncate"):
            rel = self.instead(rng, (side,), rel, or_make=True)
            return "%s %s" % (rel, self.change(op, side, rel, rng, kind))
        if kind == "rename":
            rel = self.instead(rng, (side,), rel)
            return "%s %s" % (rel, self.rename(op, side, rel, os.path.join(os.path.dirname(rel), op["to_file"])))
        if kind == "move":
            rel = self.instead(rng, (side,), rel)
            return "%s %s" % (rel, self.rename(op, side, rel, os.path.join(op["to_folder"], os.path.basename(rel))
                                               if op["to_folder"] else os.path.basename(rel)))
        if kind == "delete":
            rel = self.instead(rng, (side,), rel)
            return "%s %s" % (rel, self.delete(op, side, rel))
        if kind == "rmdir":
            top = self.instead(rng, (side,), op["top"], folder=True)
            return "%s %s" % (top, self.rmdir(op, side, top))
        if kind == "mkdir":
            return self.mkdir(op, side, op["folder"] or "d3")
        if kind == "renamedir":
            top = self.instead(rng, (side,), op["top"], folder=True)
            target = op["to_top"] + "x" if op["to_top"] == top else op["to_top"]
            return "%s %s" % (top, self.renamedir(op, side, top, target))
        if kind == "conflict":
            # the same file rewritten on two sides a moment apart: with one device, here and on the server
            first, second = (side, op["other"]) if len(self.devices) > 1 else (self.devices[0].name, REMOTE)
            if REMOTE in (first, second) and not self.server.running:
                raise Skip()
            rel = self.instead(rng, (first, second), rel, or_make=True)
            first_done = rel + " " + self.change(op, first, rel, rng, "rewrite")
            time.sleep(rng.uniform(0.0, 0.3))
            try:
                second_done = self.change(op, second, rel, rng, "rewrite")
            except Raced:
                second_done = "raced"
            return "%s %s, %s %s" % (first, first_done, second, second_done)
        if kind in ("cycle", "cross"):
            return self.folder_moves(op, rng)
        raise ValueError(kind)

    # --- the faults ---

    def fault(self, fault):
        kind = fault["kind"]
        if not self.server.running and kind == "kill":
            # a kill needs a transfer: it waits for the server's return
            self.postponed.append(fault)
            self.note("fault: kill postponed, the server is stopped")
            return
        if not self.server.running:
            self.fault_log.append("%s left out (the server was stopped)" % kind)
            self.note("fault: %s left out, the server is stopped" % kind)
            return
        if kind == "error":
            # the program's own requests only: the driver's go to the other WebDAV root
            rule = self.server.control("POST", "faults", {"method": fault["method"], "path": r"^/remote\.php/dav/",
                                                          "count": 1, "action": "status", "status": fault["status"],
                                                          "body": "soak fault"})
            self.error_rules.append(rule["id"])
            self.fault_log.append("%s answered %d once" % (fault["method"], fault["status"]))
            self.note("fault: next %s of the program answered %d" % (fault["method"], fault["status"]))
        elif kind == "outage":
            self.note("fault: server stopped for %.0f s" % fault["seconds"])
            # the server forgets its rules when it stops: those that fired are counted now
            self.count_fired_errors()
            self.server.stop()
            self.outage_until = time.monotonic() + fault["seconds"]
            self.outages.append(fault["seconds"])
        elif kind == "kill":
            self.kill_mid_transfer(fault)

    def count_fired_errors(self):
        waiting = {r["id"] for r in self.server.control("GET", "faults")}
        self.errors_fired += sum(1 for r in self.error_rules if r not in waiting)
        self.error_rules = []

    def end_outage(self):
        if not self.server.running and time.monotonic() >= getattr(self, "outage_until", 0):
            self.server.start()
            self.note("fault: server started again")

    def kill_mid_transfer(self, fault):
        """A large file, its transfer held by the server, a device's program killed while it is held: its upload of
        a file written in its folder (held while the server reads the body, or after the body is in), or its
        download of one written on another side (the answer's body trickling in)."""
        if self.args.kill_held != "both":
            fault = dict(fault, held=self.args.kill_held)
        device = self.device[fault["device"]]
        if not self.server.running or not device.running:
            self.fault_log.append("kill left out (no server or program at the time)")
            return
        rel = os.path.join(fault["folder"], "big-" + fault["file"]) if fault["folder"] else "big-" + fault["file"]
        rng = random.Random(fault["seed"])
        download = fault["held"] == "download"
        if download:
            others = [d for d in self.devices if d is not device and d.running]
            writer = others[0].name if others else REMOTE
        else:
            writer = device.name
        data = self.contents.new(rng, rng.randint(3 << 20, 8 << 20), "kill", writer, rel)
        path = r"^/remote\.php/dav/.*/" + re.escape(os.path.basename(rel)) + "$"
        if download:
            rule = {"method": "GET", "path": path, "count": 1, "action": "raw",
                    "raw": [{"text": "HTTP/1.1 200 OK\r\nETag: \"{etag}\"\r\nContent-Type: application/octet-stream"
                                     "\r\nContent-Length: {size}\r\n\r\n"},
                            {"stored": True, "trickle": 1 << 16, "trickle_ms": 250}]}
        else:
            rule = {"method": "PUT", "path": path, "count": 1, "action": "delay"}
            if fault["held"] == "body":
                rule["body_rate"] = len(data) // 20
            else:
                rule["delay_ms"] = 5000
        posted = self.server.control("POST", "faults", rule)
        self.server.control("DELETE", "requests")
        how_written = "create (killed %s)" % ("download" if download else "upload")
        try:
            if writer == REMOTE:
                self.ensure_remote_folder(os.path.dirname(rel))
                self.remote_put(rel, data, create=True)
                self.contents.wrote(data, "kill", writer, rel, how_written)
            else:
                self.device[writer].ensure_folder(os.path.dirname(rel))
                fd = os.open(self.device[writer].path(rel), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                self.contents.wrote(data, "kill", writer, rel, how_written)
                os.write(fd, data)
                os.close(fd)
        except (FileExistsError, Skip, Raced):
            self.fault_log.append("kill left out (%s was there)" % rel)
            self.server.control("DELETE", "faults/%d" % posted["id"])
            return
        self.note("kill: wrote %s (%d bytes) on %s, waiting for the %s of %s" % (
            rel, len(data), writer, "download" if download else "upload", device.name))

        def uploading():
            self.check_programs()
            for entry in self.server.control("GET", "requests"):
                if entry["method"] == "PUT" and entry["decoded_path"].endswith("/" + rel) and entry["status"] is None:
                    return True
            return False

        def downloading():
            # anywhere in the folder: a move on another side may have taken the file elsewhere meanwhile
            self.check_programs()
            for current, dirs, names in os.walk(device.local):
                for name in names:
                    if name.startswith("." + os.path.basename(rel) + ".~") and DOWNLOAD_TEMP.match(name):
                        try:
                            if os.path.getsize(os.path.join(current, name)) > 0:
                                return True
                        except FileNotFoundError:
                            pass
            return False

        who = "" if len(self.devices) == 1 else "device %s " % device.name
        try:
            wait_for(downloading if download else uploading, 90, "the transfer of " + rel)
            how = ("in the middle of its download of %s (%d bytes)" if download else
                   "in the middle of its upload of %s (%d bytes)" if fault["held"] == "body" else
                   "after its upload of %s (%d bytes) was in, before the answer") % (rel, len(data))
        except Timeout:
            how = "without having seen the %s of %s" % ("download" if download else "upload", rel)
        device.kill()
        self.kills.append(who + how)
        self.fault_log.append("killed " + who + how)
        self.note("kill: killed " + who + how)
        device.dead_for = fault["while_dead"]

    # --- the run ---

    def settle(self, seconds, quiet):
        """Waits until every device's tree equals the server's (apart from conflict copies), all unchanged for
        `quiet` seconds, and no sync under way."""
        last = None
        since = None
        deadline = time.monotonic() + seconds
        while True:
            self.check_programs()
            trees = self.compare()
            state = json.dumps(trees, sort_keys=True)
            equal = all(self.equal(trees[d.name], trees["server"]) for d in self.devices)
            # each device's log is read on, whatever the others show
            running = [d.syncs_under_way() for d in self.devices]
            if state != last:
                last = state
                since = time.monotonic()
            if equal and not any(running) and time.monotonic() - since >= quiet:
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.5)

    def compare(self):
        """Every tree: the server's, and each device's under its side's name."""
        trees = {}
        for name, root, local in [("server", self.server.files, False)] + [(d.name, d.local, True)
                                                                            for d in self.devices]:
            files, folders = snapshot(root, local)
            trees[name] = {"files": files, "folders": sorted(folders)}
        return trees

    @staticmethod
    def kept_for_conflicts(local):
        """The local folders that hold conflict copies only (at any depth)."""
        holding = set()
        for folder in local["folders"]:
            inside = [p for p in local["files"] if p.startswith(folder + "/")]
            if inside and all(is_conflict(p) for p in inside):
                holding.add(folder)
        return holding

    def differences(self, local, remote):
        diffs = []
        lf = {p: h for p, h in local["files"].items() if not is_conflict(p)}
        rf = remote["files"]
        for p in sorted(set(lf) | set(rf)):
            if p not in rf:
                diffs.append("only local: " + p)
            elif p not in lf:
                diffs.append("only on the server: " + p)
            elif lf[p] != rf[p]:
                diffs.append("different: " + p)
        # a local folder that keeps conflict copies only may be missing on the server, and may be there as well
        kept = self.kept_for_conflicts(local)
        lfold = set(local["folders"])
        rfold = set(remote["folders"])
        for p in sorted((lfold ^ rfold) - kept):
            diffs.append(("folder only local: " if p in lfold else "folder only on the server: ") + p)
        return diffs

    def equal(self, local, remote):
        if any(DOWNLOAD_TEMP.match(os.path.basename(p)) for p in local["files"]):
            return False
        return not self.differences(local, remote)

    def on(self, device):
        """How a device's findings are told: plain with one device, under its name with two."""
        return "" if len(self.devices) == 1 else "device %s: " % device.name

    def run(self):
        args = self.args
        plan, faults = make_plan(self.seed, args.operations, args.outages, args.outage, args.kills, args.errors,
                                 args.big, [d.name for d in self.devices])
        self.server.start()
        # a tree the first sync takes down
        start_rng = random.Random(self.seed ^ 0x5eed)
        for folder in ("d0", "d1", "d0/s0"):
            self.ensure_remote_folder(folder)
        for i, rel in enumerate(["f0.txt", "d0/f1.txt", "d1/f2.txt", "d0/s0/f3.txt"]):
            data = self.contents.new(start_rng, start_rng.randint(100, 5000), "start", "remote", rel)
            self.remote_put(rel, data, create=True)
            self.contents.wrote(data, "start", "remote", rel, "create")
        for device in self.devices:
            device.provision(self.server.url, self.password)
        for device in self.devices:
            device.start()
        if not self.settle(min(args.settle, 120), 2):
            raise RuntimeError("the first sync did not finish; see %s" % ", ".join(d.log for d in self.devices))
        say("%s: first sync done, %d operations ahead" % (self.label, len(plan)))
        begin = time.monotonic()
        for op in plan:
            self.check_programs()
            self.end_outage()
            due = faults.get(op["index"], [])
            if self.server.running:
                due = self.postponed + due
                self.postponed = []
            for fault in due:
                self.fault(fault)
            try:
                result = self.run_operation(op)
                self.counts[op["kind"]] = self.counts.get(op["kind"], 0) + 1
                self.note("op %d %s %s %s: %s" % (op["index"], op["kind"], op["side"], target_of(op), result))
            except Skip:
                self.skipped += 1
                self.note("op %d %s %s %s: skipped" % (op["index"], op["kind"], op["side"], target_of(op)))
            except Raced:
                self.raced.append((op["index"], op["kind"], "the server refused: changed meanwhile"))
                self.note("op %d %s %s: raced" % (op["index"], op["kind"], op["side"]))
            for device in self.devices:
                if device.dead_for is not None:
                    device.dead_for -= 1
                    if device.dead_for <= 0:
                        device.dead_for = None
                        device.start()
                        self.note("program started again" if len(self.devices) == 1 else
                                  "program of device %s started again" % device.name)
            time.sleep(op["pause"])
        # the faults end, and the programs are left alone
        if not self.server.running:
            wait_for(lambda: time.monotonic() >= self.outage_until, args.outage[1] + 5, "the outage's end")
            self.end_outage()
        for device in self.devices:
            if not device.running:
                device.dead_for = None
                device.start()
        self.count_fired_errors()
        self.server.control("DELETE", "faults")
        worked = time.monotonic() - begin
        begin = time.monotonic()
        settled = self.settle(args.settle, args.quiet)
        self.settled_in = time.monotonic() - begin
        return self.check(settled, worked)

    @property
    def label(self):
        return "seed %d" % self.seed if len(self.devices) == 1 else "seed %d (two devices)" % self.seed

    def check(self, settled, worked):
        trees = self.compare()
        everything = {}
        for side, tree in trees.items():
            for p, h in tree["files"].items():
                everything.setdefault(h, []).append((side, p))
        losses = []
        for h, alive in sorted(self.contents.alive.items(), key=lambda kv: str(self.contents.known[kv[0]]["op"])):
            if alive and h not in everything:
                losses.append(h)
        unknown = [(side, p) for h, places in everything.items()
                   if h not in self.contents.known or h in self.contents.found_unknown for side, p in places]
        partial = []
        diffs = []
        conflicts = []
        for device in self.devices:
            local = trees[device.name]
            partial += [self.on(device) + p for p in local["files"] if DOWNLOAD_TEMP.match(os.path.basename(p))]
            diffs += [self.on(device) + d for d in self.differences(local, trees["server"])]
            conflicts += sorted(self.on(device) + p for p in local["files"] if is_conflict(p))
        conflicts += ["(server) " + p for p in trees["server"]["files"] if is_conflict(p)]
        errors_fired = self.errors_fired
        ops = sum(self.counts.values())
        say("%s: %d operations in %.0f s (%s), %d skipped, %d raced; %d conflict copies; faults: %d outage(s) "
            "(%s s), %d error rule(s) (%d fired), %d kill(s); settled: %s in %.0f s"
            % (self.label, ops, worked, ", ".join("%s %d" % kv for kv in sorted(self.counts.items())),
               self.skipped, len(self.raced), len(conflicts), len(self.outages),
               "/".join("%.0f" % s for s in self.outages), sum(1 for f in self.fault_log if "answered" in f),
               errors_fired, len(self.kills), "yes" if settled else "NO", self.settled_in))
        for k in self.kills:
            say("  kill: " + k)
        for r in self.raced:
            say("  raced: op %s %s (%s)" % r)
        for c in conflicts:
            say("  conflict copy: " + c)
        say("%s: %d loss(es), %d unknown, %d found unknown, %d partial, %d difference(s)"
            % (self.label, len(losses), len(unknown), len(self.contents.found_unknown), len(partial), len(diffs)))
        last_seen = self.last_seen([self.contents.known[h]["sha1"] for h in losses])
        for h in losses:
            info = self.contents.known[h]
            say("  LOST: content of op %s, written %s on the %s side at %s (%d bytes)%s"
                % (info["op"], info["how"], info["side"], info["path"], info["size"],
                   "; given up before and written again" if info.get("given_up") else ""))
            for line in self.log_lines(info["path"]):
                say("      " + line)
            for line in last_seen.get(info["sha1"], []):
                say("      last seen: " + line)
        for side, p in unknown:
            say("  UNKNOWN: %s %s" % (side, p))
        for h in self.contents.found_unknown:
            info = self.contents.known[h]
            # the contents the driver wrote under the same header: what the unknown one was made from
            like = ["op %s %s %s %d bytes" % (k["op"], k["side"], k["how"], k["size"])
                    for k in self.contents.known.values() if k.get("header") is None and k["size"]
                    and k.get("first") == info["header"]]
            say("  FOUND UNKNOWN: op %s on the %s side at %s (%d bytes, header %r; written as: %s)"
                % (info["op"], info["side"], info["path"], info["size"], info["header"], "; ".join(like) or "none"))
        for p in partial:
            say("  PARTIAL: " + p)
        for d in diffs:
            say("  DIFFERENT: " + d)
        with open(os.path.join(self.logs, "contents.json"), "w") as f:
            json.dump(dict(trees, known=self.contents.known, alive=self.contents.alive), f, indent=1,
                      sort_keys=True)
        unknown_found = len(self.contents.found_unknown)
        self.summary = {"operations": ops, "conflicts": len(conflicts), "outages": len(self.outages),
                        "errors": errors_fired, "kills": len(self.kills), "losses": len(losses),
                        "unknown": len(unknown), "found unknown": unknown_found, "partial": len(partial),
                        "differences": len(diffs)}
        clean = settled and not losses and not unknown and not unknown_found and not partial and not diffs
        say("%s: %s (work folder %s)" % (self.label, "clean" if clean else "FAILED", self.work))
        return clean

    def last_seen(self, sha1s, limit=3):
        """The programs' last journal records of each content (by its checksum): where a lost one was last."""
        wanted = {("SHA1:" + x).encode(): x for x in sha1s}
        found = {}
        if not wanted:
            return found
        for device in self.devices:
            for start in range(1, device.starts + 1):
                try:
                    with open(device.log_of(start), "rb") as f:
                        for line in f:
                            if b"Updating file record" not in line:
                                continue
                            for key, x in wanted.items():
                                if key in line:
                                    text = line.decode(errors="replace")
                                    path = re.search(r'for path: "([^"]*)"', text)
                                    etag = re.search(r'etag: "([^"]*)"', text)
                                    found.setdefault(x, []).append("[%srun %d] %s %s (ETag %s)" % (
                                        self.on(device), start, text[11:23], path.group(1) if path else "?",
                                        etag.group(1) if etag else "-"))
                except FileNotFoundError:
                    pass
        return {x: lines[-limit:] for x, lines in found.items()}

    def log_lines(self, rel, limit=8):
        """The programs' removals and conflicts of items named like the file, for the report of a loss."""
        stem = os.path.splitext(os.path.basename(rel))[0]
        words = ("RODID_INSTRUCTION_REMOVE", "RODID_INSTRUCTION_CONFLICT", "Created conflict file")
        found = []
        for device in self.devices:
            for start in range(1, device.starts + 1):
                try:
                    with open(device.log_of(start), errors="replace") as f:
                        for line in f:
                            if stem in line and any(w in line for w in words) and "discovered" in line \
                                    or "Created conflict file" in line and stem in line:
                                found.append("[%srun %d] %s" % (self.on(device), start, line.rstrip()[:260]))
                except FileNotFoundError:
                    pass
        return found[-limit:]

    def close(self):
        for device in self.devices:
            device.stop()
        self.server.stop()
        self.journal.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vorlan", required=True, help="the tray program")
    parser.add_argument("--seeds", default="1", help="seeds, separated by commas")
    parser.add_argument("--operations", type=int, default=120, help="operations per seed")
    parser.add_argument("--outages", type=int, default=1, help="times the server is stopped")
    parser.add_argument("--outage", default="6", help="seconds the server is stopped each time: S or MIN,MAX")
    parser.add_argument("--kills", type=int, default=1, help="times the program is killed")
    parser.add_argument("--devices", type=int, choices=(1, 2), default=1,
                        help="devices on the account, each a program with a home, configuration and folder of its "
                             "own (their sides are \"local\" with one, \"a\" and \"b\" with two)")
    parser.add_argument("--kill-held", choices=("both", "body", "answer", "download"), default="both",
                        help="where the killed transfer is held: an upload while its body is read, or after it "
                             "(before the server stores it and answers), a download while its body comes in, or "
                             "as the seed says")
    parser.add_argument("--errors", type=int, default=4, help="error answers per seed")
    parser.add_argument("--big", type=float, default=0.05, help="share of files of several megabytes")
    parser.add_argument("--settle", type=float, default=300, help="seconds the program has to settle")
    parser.add_argument("--quiet", type=float, default=8, help="seconds the settled trees stay unchanged")
    parser.add_argument("--work", default=None, help="work folder (default: a temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("soak runs inside test/with-keyring.sh (a private session bus and keyring)")
    args.vorlan = os.path.abspath(args.vorlan)
    bounds = [float(x) for x in args.outage.split(",")]
    args.outage = (bounds[0], bounds[-1])
    temporary = args.work is None
    if temporary:
        import tempfile
        args.work = tempfile.mkdtemp(prefix="vorlan-soak-")
    clean = True
    totals = {}
    seeds = [int(s) for s in args.seeds.split(",") if s.strip()]
    for seed in seeds:
        soak = Soak(args, seed)
        try:
            clean = soak.run() and clean
            for key, value in soak.summary.items():
                totals[key] = totals.get(key, 0) + value
        except (RuntimeError, Timeout, OSError, subprocess.TimeoutExpired) as error:
            say("%s: FAILED: %s (work folder %s)" % (soak.label, error, soak.work))
            traceback.print_exc(file=sys.stdout)
            clean = False
        finally:
            soak.close()
    if len(seeds) > 1:
        say("all %d seeds: %s" % (len(seeds), ", ".join("%s %d" % kv for kv in totals.items())))
    if clean and temporary and not args.keep:
        shutil.rmtree(args.work, ignore_errors=True)
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main())
