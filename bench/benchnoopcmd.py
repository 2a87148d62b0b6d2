#!/usr/bin/python3
"""A no-op run of the console program `vorlancmd`, process start and exit included, beside a no-op `rclone sync`
of the same tree against the same test server, measured from outside in the same run.

    bench/benchnoopcmd.py <build dir>

BENCH_NOOPCMD_FILES files (20,000 by default) in folders of 100 are on the server; vorlancmd syncs them down once,
then the two no-op runs take turns BENCH_NOOPCMD_REPEAT times (5) so that both see the same load, and the best of
each is printed beside the other, with the load average of the machine. Goal: vorlancmd at least 20x faster.
BENCH_NOOPCMD_PERF=<file> records a profile of one more no-op run with perf. BENCH_KEEP=1 keeps the work folder
(build/benchnoopcmd).
"""

import base64
import os
import shutil
import subprocess
import sys
import time

from benchgui import USER, figure, files_of, say

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "test", "testutils"))
from launcher import TestServer  # noqa: E402

FILES = int(os.environ.get("BENCH_NOOPCMD_FILES", "20000"))
REPEAT = max(1, int(os.environ.get("BENCH_NOOPCMD_REPEAT", "5")))


def make_tree(root, count):
    for i in range(count):
        folder = os.path.join(root, "d%04d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%03d.txt" % (i % 100)), "w") as f:
            f.write("file %d\n" % i)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    vorlancmd = os.path.join(build, "bin", "vorlancmd")
    if not os.access(vorlancmd, os.X_OK):
        sys.exit("benchnoopcmd: %s is not built" % vorlancmd)
    work = os.path.join(build, "benchnoopcmd")
    shutil.rmtree(work, ignore_errors=True)
    logs = os.path.join(work, "logs")
    data = os.path.join(work, "server")
    remote = os.path.join(data, USER, "files", "A")
    local = os.path.join(work, "local")
    for folder in (logs, remote, local):
        os.makedirs(folder)
    make_tree(remote, FILES)
    password = base64.urlsafe_b64encode(os.urandom(12)).decode()
    server = TestServer(data, logs, USER, password, log_level="ERROR").start()
    env = dict(os.environ, BM_USER=USER, BM_PASSWORD=password)
    command = [vorlancmd, "--non-interactive", "--silent", "--confdir", os.path.join(work, "config"), "--path", "/A",
               local, server.url]

    def run_vorlancmd(log):
        start = time.monotonic()
        status = subprocess.run(command, env=env, stdout=log, stderr=subprocess.STDOUT).returncode
        elapsed = time.monotonic() - start
        if status != 0:
            raise RuntimeError("vorlancmd failed (exit %d); see %s" % (status, logs))
        return elapsed

    rclone = shutil.which("rclone")
    rclone_env = None
    if rclone:
        obscured = subprocess.run([rclone, "obscure", "--", password], capture_output=True, text=True).stdout.strip()
        rclone_env = dict(os.environ, RCLONE_CONFIG_BENCH_TYPE="webdav",
                          RCLONE_CONFIG_BENCH_URL=server.url + "remote.php/dav/files/" + USER,
                          RCLONE_CONFIG_BENCH_VENDOR="other", RCLONE_CONFIG_BENCH_USER=USER,
                          RCLONE_CONFIG_BENCH_PASS=obscured, RCLONE_CONFIG="/dev/null")

    def run_rclone():
        start = time.monotonic()
        run = subprocess.run([rclone, "sync", "--exclude", ".sync_*", "--exclude", "._sync_*", local, "bench:A"],
                             env=rclone_env, capture_output=True, text=True)
        elapsed = time.monotonic() - start
        if run.returncode != 0:
            raise RuntimeError("rclone failed: " + run.stderr.strip()[-300:])
        return elapsed

    try:
        with open(os.path.join(logs, "first.log"), "w") as log:
            first = run_vorlancmd(log)
        got = files_of(local)
        if len(got) != FILES:
            raise RuntimeError("the first sync brought %d of %d files" % (len(got), FILES))
        say("benchnoopcmd: %d files in %d folders (first sync by vorlancmd %.3f s)" % (FILES, (FILES + 99) // 100,
                                                                                       first))
        loads = [load()]
        ours, theirs = [], []
        for _ in range(REPEAT):
            ours.append(run_vorlancmd(subprocess.DEVNULL))
            if rclone:
                theirs.append(run_rclone())
        loads.append(load())
        if files_of(local) != got:
            raise RuntimeError("a no-op run changed the local tree")
        best = min(ours)
        say("  load average before and after: %s / %s" % tuple(loads))
        if theirs:
            peer = min(theirs)
            figure("vorlancmd, no-op run (best of %d)" % REPEAT, best, "s",
                   "rclone sync, no-op, same run: %.3f s; %.1fx faster" % (peer, peer / best), "at least 20x")
        else:
            figure("vorlancmd, no-op run (best of %d)" % REPEAT, best, "s", "rclone is not installed")
        if os.environ.get("BENCH_NOOPCMD_PERF") and shutil.which("perf"):
            subprocess.run(["perf", "record", "-q", "-F", "4999", "-g", "-o", os.environ["BENCH_NOOPCMD_PERF"],
                            "--"] + command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except RuntimeError as error:
        print("benchnoopcmd failed: %s" % error, file=sys.stderr)
        return 1
    finally:
        server.stop()
        if os.environ.get("BENCH_KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
