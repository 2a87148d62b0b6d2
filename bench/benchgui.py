#!/usr/bin/python3
"""The tray program `vorlan` measured from outside, as a user's desktop sees it, against the test server.

    test/with-keyring.sh bench/benchgui.py <build dir>

Each figure is printed beside its peer from the same run and its goal:
  1. first sync of three folders (BENCH_GUI_FILES files in all, 100,000 by default; the third folder's top holds
     BENCH_GUI_SUBFOLDERS subfolders, 10,000 by default) by `vorlan` in the background, from its start until the
     tray says the last sync was successful and every file is here, beside `vorlancmd` syncing the same three trees
     one after another, once before the program and once after it: at most 1.2x their mean. Beside it the time
     the folder scheduler paused between the folders (after each run it waits the square root of the run's
     milliseconds divided by 20, in seconds, before the next folder: about 12 s after a run of one minute), read
     from the program's log, and the ratio without those pauses; each folder's run beside vorlancmd's; and the
     CPU of the program and of each folder's run, the whole process's and its main thread's, beside vorlancmd's
     (a machine busy with other work stretches the times of both far more than their CPU). A comes from the
     command line, B and C as the folder wizard makes them (see provision);
  2. idle after that sync (BENCH_GUI_IDLE seconds, 60): CPU share of one core and resident memory, and the CPU of
     one background poll of the three folders (the whole idle CPU divided by the polls the server saw);
  3. the tray window (a click on the icon), the activities window ("Open Vorlan Desktop") and the settings window
     ("Settings") open within 300 ms of the click each, with those files and BENCH_GUI_ACTIVITIES activities (1,000):
     the time from the click to the window's map on the X display;
  4. each window opened and closed BENCH_GUI_CYCLES (50) times: resident memory within 15 MB of where it was after
     the first opening, and the thread count back at its idle count within a minute, the engine's picture loader
     aside (one thread, made by the first picture that needs it and kept with the engine);
  5. a no-op run of `vorlancmd` over the first folder beside a no-op `rclone sync` of the same tree (when rclone is
     installed): at least 10x faster.
BENCH_GUI_PERF=<file> records a profile of the program's first sync with perf, BENCH_GUI_PERF_CMD=<file> one of
vorlancmd's first runs.
The run starts on a settled file system: ext4 without a journal does not hand out an inode again within a minute of
its removal (six minutes while its inode table is unwritten) and scans past every such inode for each new file, so a
first sync right after the removal of an earlier run's 300,000 files spends seconds in that scan, in whichever
program runs then. The run removes its work folder at its end and waits at its start until the last removal is
BENCH_GUI_SETTLE seconds (370) past.
The program runs on an Xvfb display of its own; the stand-in desktop services of tools/desktopservices play the
panel and click. BENCH_KEEP=1 keeps the work folder (build/benchgui).
"""

import base64
import hashlib
import os
import resource
import select
import shutil
import sqlite3
import subprocess
import sys
import threading
import time

from Xlib import X, display as xdisplay, protocol

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
sys.path.insert(0, os.path.join(REPO, "test", "testutils"))
from demogui import QUIT_ENTRY, Desktop, start_display  # noqa: E402  the stand-in desktop of `make demo`
from launcher import TestServer, end_process, program_command, program_env, provision as provision_account  # noqa: E402

USER = "bench"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
FILES = int(os.environ.get("BENCH_GUI_FILES", "100000"))
SUBFOLDERS = int(os.environ.get("BENCH_GUI_SUBFOLDERS", "10000"))
ACTIVITIES = int(os.environ.get("BENCH_GUI_ACTIVITIES", "1000"))
CYCLES = int(os.environ.get("BENCH_GUI_CYCLES", "50"))
SETTLE_SECONDS = float(os.environ.get("BENCH_GUI_SETTLE", "370"))
IDLE_SECONDS = float(os.environ.get("BENCH_GUI_IDLE", "60"))
SYNC_TIMEOUT = 1800


def say(text):
    print(text, flush=True)


def figure(name, value, unit, peer=None, goal=None):
    line = "  %-58s %10.3f %s" % (name, value, unit)
    if peer:
        line += "   (%s)" % peer
    if goal:
        line += "   goal: %s" % goal
    say(line)


# --- the process under measurement -------------------------------------------------------------------------------

def cpu_seconds(pid, thread=None):
    """The CPU seconds of the process, or of one of its threads."""
    with open("/proc/%d/stat" % pid if thread is None else "/proc/%d/task/%d/stat" % (pid, thread)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def status_value(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def rss_mib(pid):
    return status_value(pid, "VmRSS") / 1024.0


def threads(pid):
    return status_value(pid, "Threads")


def thread_names(pid):
    """How many of the process's threads have each name."""
    names = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def more_threads(now, before):
    """The names of threads there are more of now than before, with how many more."""
    return ", ".join("%s x%d" % (name, count - before.get(name, 0)) for name, count in sorted(now.items())
                     if count > before.get(name, 0)) or "none"


def make_tree(files_root):
    """Three folders: A and B with folders of 100 files, C with SUBFOLDERS subfolders sharing the rest."""
    rest = max(FILES - 2 * (FILES * 35 // 100), 0)
    plan = {"A": FILES * 35 // 100, "B": FILES * 35 // 100}
    for name, count in plan.items():
        for i in range(count):
            folder = os.path.join(files_root, name, "d%04d" % (i // 100))
            if i % 100 == 0:
                os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "f%03d.txt" % (i % 100)), "w") as f:
                f.write("%s file %d\n" % (name, i))
    for s in range(SUBFOLDERS):
        os.makedirs(os.path.join(files_root, "C", "s%05d" % s), exist_ok=True)
    for i in range(rest):
        with open(os.path.join(files_root, "C", "s%05d" % (i % max(SUBFOLDERS, 1)), "f%05d.txt" % i), "w") as f:
            f.write("C file %d\n" % i)
    return {name: files_of(os.path.join(files_root, name)) for name in ("A", "B", "C")}


def write_out():
    """Writes every file made so far out to the disk. The kernel keeps written data in memory for up to ten minutes
    here (vm.dirty_expire_centisecs) and writes it out when that has passed: without this, the files of one step
    went out while a later step was measured."""
    os.sync()


def files_of(folder):
    """The bench's files under folder (what the program keeps of its own there is left out)."""
    found = set()
    for root, dirs, files in os.walk(folder):
        found.update(os.path.relpath(os.path.join(root, f), folder) for f in files
                     if f.startswith("f") and f.endswith(".txt"))
    return found


# --- the X display ------------------------------------------------------------------------------------------------

class Screen:
    """Watches the display's top-level windows being mapped and unmapped, and closes them as a user would."""

    def __init__(self, name):
        self.display = xdisplay.Display(name)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.delete = self.display.intern_atom("WM_DELETE_WINDOW")

    def drain(self):
        while self.display.pending_events():
            self.display.next_event()

    def wait(self, kind, window=None, seconds=30):
        """The first event of the kind (on the window, if given) and the monotonic time it was read."""
        deadline = time.monotonic() + seconds
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type == kind and (window is None or event.window.id == window.id):
                    return event.window, time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no window was %s in time" % ("mapped" if kind == X.MapNotify else "unmapped"))
            select.select([self.display.fileno()], [], [], min(left, 0.5))

    def close(self, window):
        event = protocol.event.ClientMessage(window=window, client_type=self.protocols,
                                             data=(32, [self.delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.display.flush()

    def title(self, window):
        try:
            return window.get_wm_name() or ""
        except Exception:
            return ""


# --- the steps ---------------------------------------------------------------------------------------------------

def vorlancmd_runs(vorlancmd, server, work, logs, tag, prefix="cmd-"):
    """vorlancmd over the three folders one after another, into folders and settings of its own named by the
    prefix; the wall time of all three, of each, and the CPU seconds of each (the process's, its main thread's)."""
    env = dict(os.environ, BM_USER=USER, BM_PASSWORD=server.password)
    total = 0.0
    each = []
    cpu = []
    for name in ("A", "B", "C"):
        local = os.path.join(work, prefix + name)
        os.makedirs(local, exist_ok=True)
        with open(os.path.join(logs, "vorlancmd-%s-%s.log" % (tag, name)), "w") as log:
            used = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.monotonic()
            # BENCH_GUI_PERF_CMD=<file> records the first vorlancmd runs as <file>.A, .B and .C, to set beside
            # the program's profile
            perf = []
            if tag == "first" and os.environ.get("BENCH_GUI_PERF_CMD") and shutil.which("perf"):
                perf = ["perf", "record", "-q", "-F", "199", "--call-graph", "dwarf,16384", "-o",
                        os.environ["BENCH_GUI_PERF_CMD"] + "." + name, "--"]
            run = subprocess.Popen(perf + [vorlancmd, "--non-interactive", "--silent", "--confdir",
                                    os.path.join(work, prefix + "config"), "--path", "/" + name, local, server.url],
                                   env=env, stdout=log, stderr=subprocess.STDOUT)
            # the main thread's CPU, read until the process ends (perf's own main thread when it records)
            main = 0.0
            while run.poll() is None:
                try:
                    main = cpu_seconds(run.pid, run.pid)
                except (OSError, IndexError, ValueError):
                    pass
                time.sleep(0.05)
            status = run.returncode
            elapsed = time.monotonic() - start
            now = resource.getrusage(resource.RUSAGE_CHILDREN)
            total += elapsed
            each.append(elapsed)
            cpu.append((now.ru_utime + now.ru_stime - used.ru_utime - used.ru_stime, main))
        say("  vorlancmd, folder %s: %.3f s, CPU %.3f s, %.3f s of it on its main thread"
            % (name, elapsed, cpu[-1][0], cpu[-1][1]))
        if status != 0:
            raise RuntimeError("vorlancmd failed on %s (exit %d); see %s" % (name, status, log.name))
    return total, each, cpu


def scheduler_pauses(log_path):
    """The seconds the folder scheduler waited between one folder's sync and the next one's start (the pause it
    takes after a run, longer after a longer run), from the program's log, the number of such pauses, and the
    start and end of each folder's run (seconds since the epoch) by the folder's last name."""
    def stamp(line):
        day, clock = line.split(" ", 2)[:2]
        hours, minutes, seconds, millis = (int(x) for x in clock.split(":"))
        year, month, date = (int(x) for x in day.split("-"))
        return time.mktime((year, month, date, hours, minutes, seconds, 0, 0, -1)) + millis / 1000.0

    total = 0.0
    count = 0
    runs = {}
    started = None
    finished = None
    with open(log_path, errors="replace") as f:
        for line in f:
            if "========== Sync " not in line:
                continue
            if "<========== Sync finished for folder" in line:
                finished = stamp(line)
                if started is not None:
                    folder = line.split("folder [", 1)[1].split("]", 1)[0].rstrip("/")
                    runs[os.path.basename(folder)] = (started, finished)
                started = None
            elif ">========== Sync started for folder" in line:
                started = stamp(line)
                if finished is not None:
                    total += started - finished
                    count += 1
                finished = None
    return total, count, runs


class CpuSampler(threading.Thread):
    """Reads a process's CPU seconds, and its main thread's, a few times a second, with the time of each reading."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            try:
                self.samples.append((time.time(), cpu_seconds(self.pid), cpu_seconds(self.pid, self.pid)))
            except (OSError, IndexError, ValueError):
                return
            self.stopped.wait(0.2)

    def stop(self):
        self.stopped.set()
        self.join()

    def at(self, when):
        """The CPU seconds (process, main thread) at that time, between the readings around it."""
        before = [s for s in self.samples if s[0] <= when]
        after = [s for s in self.samples if s[0] >= when]
        if not before or not after:
            return None
        a, b = before[-1], after[0]
        share = 0.0 if b[0] == a[0] else (when - a[0]) / (b[0] - a[0])
        return tuple(a[i] + (b[i] - a[i]) * share for i in (1, 2))

    def during(self, start, end):
        first, last = self.at(start), self.at(end)
        if first is None or last is None:
            return None
        return last[0] - first[0], last[1] - first[1]


def rclone_noop(server, local, remote):
    if not shutil.which("rclone"):
        return None
    obscured = subprocess.run(["rclone", "obscure", "--", server.password], capture_output=True, text=True).stdout.strip()
    env = dict(os.environ, RCLONE_CONFIG_BENCH_TYPE="webdav", RCLONE_CONFIG_BENCH_URL=server.url +
               "remote.php/dav/files/" + USER, RCLONE_CONFIG_BENCH_VENDOR="other", RCLONE_CONFIG_BENCH_USER=USER,
               RCLONE_CONFIG_BENCH_PASS=obscured, RCLONE_CONFIG="/dev/null")
    # rclone's first run fills nothing it keeps between runs; the best of three, as for vorlancmd
    best = None
    for _ in range(3):
        start = time.monotonic()
        run = subprocess.run(["rclone", "sync", "--exclude", ".sync_*", "--exclude", "._sync_*", local,
                              "bench:" + remote], env=env, capture_output=True, text=True)
        elapsed = time.monotonic() - start
        if run.returncode != 0:
            say("  rclone failed: " + run.stderr.strip()[-300:])
            return None
        best = elapsed if best is None else min(best, elapsed)
    return best


def remove_work(work):
    """Removes the work folder, writes the removal out and notes its time beside the folder."""
    shutil.rmtree(work, ignore_errors=True)
    os.sync()
    with open(work + ".removed", "w") as f:
        f.write("%.3f\n" % time.time())


def settle_file_system(work):
    """Waits until the last removal of a work folder is SETTLE_SECONDS past (see the description above)."""
    try:
        with open(work + ".removed") as f:
            removed = float(f.read().strip() or 0)
    except (OSError, ValueError):
        return
    left = removed + SETTLE_SECONDS - time.time()
    if left > 0:
        say("waiting %.0f s for the file system to settle after the removal of the last run's files" % left)
        time.sleep(left)


def journal_name(url, remote):
    """The journal file name the program gives a new folder of the account (user, server URL, remote folder)."""
    key = "%s@%s:%s" % (USER, url, remote)
    return ".sync_%s.db" % hashlib.md5(key.encode()).hexdigest()[:12]


def provision(vorlan, server, config, locals_, logs, env):
    """The account and folder A from the command line, as an administrator provisions one; B and C added to the
    same account as the folder wizard stores a new folder: its lines in the settings file, and in the folder's
    journal the selective-sync lists the wizard writes (an empty black list and the white list "/", so that the
    first sync takes every new server folder without asking for its size)."""
    setup = provision_account(vorlan, config, os.path.join(logs, "vorlan-setup.log"), USER, server.url, locals_["A"],
                              server.password, env, remote="/A", timeout=120)
    if setup.returncode != 0:
        raise RuntimeError("provisioning failed: " + setup.stdout + setup.stderr[-500:])
    path = os.path.join(config, "vorlan.cfg")
    with open(path) as f:
        lines = f.read().splitlines()
    first = [l for l in lines if l.startswith("0\\Folders\\0\\")]
    if not first:
        raise RuntimeError("the provisioned settings hold no folder: " + path)
    url = next((l.split("=", 1)[1] for l in lines if l.startswith("0\\url=")), None)
    if url is None:
        raise RuntimeError("the provisioned settings hold no account URL: " + path)
    for folder in locals_.values():
        os.makedirs(folder, exist_ok=True)
    added = []
    for index, name in enumerate(("B", "C"), start=1):
        remote = "/" + name
        journal = journal_name(url, remote)
        for line in first:
            key, value = line.split("=", 1)
            key = key.replace("0\\Folders\\0\\", "0\\Folders\\%d\\" % index)
            if key.endswith("\\localPath"):
                value = locals_[name] + "/"
            elif key.endswith("\\targetPath"):
                value = remote
            elif key.endswith("\\journalPath"):
                value = journal
            added.append("%s=%s" % (key, value))
        # The table as the program's journal declares it; the program adds its other tables when it opens the file.
        db = sqlite3.connect(os.path.join(locals_[name], journal))
        with db:
            db.execute("CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);")
            db.execute("DELETE FROM selectivesync")
            db.execute("INSERT INTO selectivesync VALUES ('/', 2)")
        db.close()
    at = lines.index(first[-1]) + 1
    with open(path, "w") as f:
        f.write("\n".join(lines[:at] + added + lines[at:]) + "\n")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    vorlan = os.path.join(build, "bin", "vorlan")
    vorlancmd = os.path.join(build, "bin", "vorlancmd")
    services = os.path.join(build, "bin", "vorlan-fakedesktopservices")
    for program in (vorlan, vorlancmd, services):
        if not os.access(program, os.X_OK):
            sys.exit("benchgui: %s is not built" % program)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("benchgui runs inside test/with-keyring.sh (a private session bus and keyring)")

    work = os.path.join(build, "benchgui")
    if os.path.exists(work):
        remove_work(work)
    settle_file_system(work)
    logs = os.path.join(work, "logs")
    data = os.path.join(work, "server")
    files_root = os.path.join(data, USER, "files")
    for folder in (logs, files_root):
        os.makedirs(folder)

    say("benchgui: %d files in three folders (%d subfolders at the top of C), %d activities, %d window cycles"
        % (FILES, SUBFOLDERS, ACTIVITIES, CYCLES))
    counts = make_tree(files_root)
    write_out()
    password = base64.urlsafe_b64encode(os.urandom(12)).decode()
    # The tree is made before the server starts, which takes it in once (no scan of the whole data folder before
    # every request, which would make the server the slowest part of a large tree).
    server = TestServer(data, logs, USER, password, log_level="ERROR").start()
    xvfb = None
    desktop = None
    program = None
    try:
        server.control("POST", "activities", {"user": USER, "activities": [
            {"type": "file_changed", "subject": "bench change %d" % i, "object_type": "files",
             "object_name": "/A/d0000/f%03d.txt" % (i % 100)} for i in range(ACTIVITIES)]})

        # The server works out each file's checksums at its first listing and keeps them: done here for every
        # file, so that the first client measured does not pay for it and the later ones not.
        begin = time.monotonic()
        warmed = server.control("POST", "checksums", timeout=900)["files"]
        write_out()
        say("  the server's checksums of %d files worked out ahead: %.3f s" % (warmed, time.monotonic() - begin))

        # 1. vorlancmd, the peer, first; the server's tree is the same for both.
        cmd_seconds, cmd_each, cmd_cpu = vorlancmd_runs(vorlancmd, server, work, logs, "first")
        for name, count in counts.items():
            if not count <= files_of(os.path.join(work, "cmd-" + name)):
                raise RuntimeError("vorlancmd's folder %s differs from the server" % name)
        write_out()

        xvfb, display = start_display(work)
        env = program_env(os.path.join(work, "home"), os.path.join(work, "runtime"), "xcb")
        env["DISPLAY"] = display
        os.environ.update(env)
        screen = Screen(env["DISPLAY"])
        desktop = Desktop(services, open(os.path.join(logs, "desktop.log"), "w"))
        desktop.expect(["READY"], 30)

        config = os.path.join(work, "gui-config")
        locals_ = {name: os.path.join(work, "gui-" + name) for name in ("A", "B", "C")}
        provision(vorlan, server, config, locals_, logs, env)

        server.control("DELETE", "requests")
        start = time.monotonic()
        program = subprocess.Popen(program_command(vorlan, config, os.path.join(logs, "vorlan.log")), env=env,
                                   stdout=open(os.path.join(logs, "vorlan.out"), "w"), stderr=subprocess.STDOUT)
        # BENCH_GUI_PERF=<file> records where the program spends its first sync; the release build keeps no frame
        # pointers, so the call stacks are unwound from the debug information
        perf = None
        if os.environ.get("BENCH_GUI_PERF") and shutil.which("perf"):
            perf = subprocess.Popen(["perf", "record", "-q", "-F", "199", "--call-graph", "dwarf,16384", "-p",
                                     str(program.pid), "-o",
                                     os.environ["BENCH_GUI_PERF"]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sampler = CpuSampler(program.pid)
        sampler.start()
        desktop.expect(["REGISTERED"], 60)
        icon_seconds = time.monotonic() - start

        def synced(fields):
            if desktop.tooltip != "Last sync was successful.":
                return False
            return all(counts[n] <= files_of(locals_[n]) for n in counts)
        try:
            desktop.expect(["TOOLTIP"], SYNC_TIMEOUT, until=synced)
        except TimeoutError:
            raise TimeoutError("the tray did not say the folders were synced; its tool tip: \"%s\"" % desktop.tooltip)
        gui_seconds = time.monotonic() - start
        gui_cpu = cpu_seconds(program.pid)
        gui_main_cpu = cpu_seconds(program.pid, program.pid)
        if perf is not None:
            perf.send_signal(2)
            perf.wait(60)
        write_out()
        # vorlancmd once more, after the program: the machine's state drifts while 300,000 files are made (the
        # file system fills, its caches and writeback change), and the program is compared with the mean of
        # the runs before and after it as well as with each
        cmd_after, cmd_after_each, cmd_after_cpu = vorlancmd_runs(vorlancmd, server, work, logs, "after", "cmd2-")
        cmd_mean = (cmd_seconds + cmd_after) / 2.0
        # past the last folder's end in the log, which comes a moment after the tool tip
        sampler.stop()
        say("1. first sync")
        figure("vorlan, three folders in the background", gui_seconds, "s",
               "vorlancmd, one folder after another: %.3f s before, %.3f s after, mean %.3f s"
               % (cmd_seconds, cmd_after, cmd_mean), "at most 1.2x")
        figure("  ratio to the mean", gui_seconds / cmd_mean, "x",
               "%.3fx to the run before, %.3fx to the run after" % (gui_seconds / cmd_seconds, gui_seconds / cmd_after),
               "<= 1.2")
        pauses, pause_count, runs = scheduler_pauses(os.path.join(logs, "vorlan.log"))
        figure("  of which the scheduler's pauses between folders (%d)" % pause_count, pauses, "s")
        figure("  ratio to the mean without those pauses", (gui_seconds - pauses) / cmd_mean, "x")
        for name, before, after in zip(("A", "B", "C"), cmd_each, cmd_after_each):
            span = runs.get(os.path.basename(locals_[name]))
            run = span[1] - span[0] if span else 0.0
            figure("  folder %s, from the run's start to its end" % name, run, "s",
                   "vorlancmd with its start and exit: %.3f s before, %.3f s after, %.3fx the mean"
                   % (before, after, run / ((before + after) / 2.0)), "within 1.05x")
        # The CPU the runs took, which a machine busy with other work does not stretch as it stretches their time
        figure("  CPU of the program until then", gui_cpu, "s",
               "%.3f s of it on its main thread; vorlancmd's three runs: %.3f s before, %.3f s after, %.3fx the mean"
               % (gui_main_cpu, sum(c[0] for c in cmd_cpu), sum(c[0] for c in cmd_after_cpu),
                  gui_cpu / ((sum(c[0] for c in cmd_cpu) + sum(c[0] for c in cmd_after_cpu)) / 2.0)))
        for name, before, after in zip(("A", "B", "C"), cmd_cpu, cmd_after_cpu):
            span = runs.get(os.path.basename(locals_[name]))
            used = sampler.during(*span) if span else None
            if used is None:
                continue
            figure("  folder %s, CPU of its run (main thread)" % name, used[0], "s",
                   "%.3f s; vorlancmd: %.3f s (%.3f s) before, %.3f s (%.3f s) after, %.3fx (%.3fx) the mean"
                   % (used[1], before[0], before[1], after[0], after[1], used[0] / ((before[0] + after[0]) / 2.0),
                      used[1] / max((before[1] + after[1]) / 2.0, 1e-9)))
        figure("  tray icon on the panel after the start", icon_seconds, "s")

        # 2. Idle, nothing changing.
        server.control("DELETE", "requests")
        idle_cpu = cpu_seconds(program.pid)
        idle_start = time.monotonic()
        time.sleep(IDLE_SECONDS)
        idle_cpu = cpu_seconds(program.pid) - idle_cpu
        idle_wall = time.monotonic() - idle_start
        requests = server.control("GET", "requests")
        polls = sorted(r["time"] for r in requests if r["method"] == "PROPFIND"
                       and str(r["headers"].get("Depth", r["headers"].get("depth", ""))) == "0")
        # the three folders' ETag checks of one poll come together; a gap of 2 s starts the next poll
        rounds = sum(1 for i, t in enumerate(polls) if i == 0 or t - polls[i - 1] > 2.0)
        idle_rss = rss_mib(program.pid)
        idle_threads = threads(program.pid)
        say("2. idle for %.0f s after the sync" % idle_wall)
        figure("CPU, share of one core", 100.0 * idle_cpu / idle_wall, "%", None, "under 0.5 %")
        figure("resident memory", idle_rss, "MiB", None, "under 150 MB (143 MiB)")
        figure("threads", idle_threads, "")
        if rounds:
            figure("CPU per background poll (all idle CPU / %d polls, %d ETag checks)" % (rounds, len(polls)),
                   1000.0 * idle_cpu / rounds, "ms", None, "under 50 ms")
        else:
            say("  no background poll came in the idle time")

        # 3. and 4. The windows.
        def open_tray():
            desktop.send("activate")
        def open_activities():
            desktop.send("menu Open Vorlan Desktop")
        def open_settings():
            desktop.send("menu Settings")
        windows = [("tray window (click on the icon)", open_tray, lambda w: desktop.send("activate")),
                   ("activities window (\"Open Vorlan Desktop\")", open_activities, screen.close),
                   ("settings window (\"Settings\")", open_settings, screen.close)]

        def cycle(opener, closer):
            screen.drain()
            clicked = time.monotonic()
            opener()
            window, mapped = screen.wait(X.MapNotify)
            closer(window)
            screen.wait(X.UnmapNotify, window)
            return window, mapped - clicked

        say("3. windows, from the click to the window on the screen (first opening; then the median of %d)" % CYCLES)
        names_before_windows = thread_names(program.pid)
        first = {}
        for name, opener, closer in windows:
            window, seconds = cycle(opener, closer)
            first[name] = (seconds, screen.title(window))
        after_first_rss = rss_mib(program.pid)
        after_first_threads = threads(program.pid)
        times = {name: [] for name, _, _ in windows}
        for _ in range(CYCLES):
            for name, opener, closer in windows:
                times[name].append(cycle(opener, closer)[1])
        for name, _, _ in windows:
            ordered = sorted(times[name])
            median = ordered[len(ordered) // 2] if ordered else 0.0
            figure("%s, \"%s\"" % (name, first[name][1]), 1000.0 * first[name][0], "ms",
                   "median %.1f ms, slowest %.1f ms" % (1000.0 * median, 1000.0 * (ordered[-1] if ordered else 0)),
                   "within 300 ms")

        after_rss = rss_mib(program.pid)
        # the engine's picture loader, at most one, stays with the engine once a picture needed it
        loader = "QQuickPixmapRea"
        kept = max(0, min(1, thread_names(program.pid).get(loader, 0) - names_before_windows.get(loader, 0)))
        settle = time.monotonic()
        while threads(program.pid) > idle_threads + kept and time.monotonic() - settle < 60:
            time.sleep(0.5)
        settled_threads = threads(program.pid)
        say("4. after %d openings and closings of each window" % CYCLES)
        figure("resident memory growth since the first openings", after_rss - after_first_rss, "MiB",
               "%.1f MiB after the first openings, %.1f MiB idle before" % (after_first_rss, idle_rss),
               "within 15 MB (14.3 MiB)")
        figure("threads a minute later at most", settled_threads, "",
               "%d idle before the windows, %d after the first openings, %d picture loader kept"
               % (idle_threads, after_first_threads, kept),
               "back at the idle count and the picture loader")
        say("    threads the windows left: " + more_threads(thread_names(program.pid), names_before_windows))

        # The windows' openings left their own answers waiting: only the answer to this choice counts, and a menu
        # without the entry is an error of the desktop's, which ends the benchmark at once.
        desktop.send("menu " + QUIT_ENTRY)
        desktop.expect(["CHOSEN"], 30, until=lambda fields: fields is not None and fields[1:2] == [QUIT_ENTRY])
        program.wait(60)

        # 5. The no-op run of vorlancmd over the first folder, beside rclone's.
        env_cmd = dict(os.environ, BM_USER=USER, BM_PASSWORD=password)
        local = os.path.join(work, "cmd-A")
        best = None
        for _ in range(3):
            begin = time.monotonic()
            status = subprocess.run([vorlancmd, "--non-interactive", "--silent", "--confdir",
                                     os.path.join(work, "cmd-config"), "--path", "/A", local, server.url],
                                    env=env_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            elapsed = time.monotonic() - begin
            if status != 0:
                raise RuntimeError("the no-op vorlancmd run failed (exit %d)" % status)
            best = elapsed if best is None else min(best, elapsed)
        rclone = rclone_noop(server, local, "A")
        say("5. no-op run over %d files" % len(counts["A"]))
        if rclone:
            figure("vorlancmd", best, "s", "rclone sync: %.3f s, %.1fx faster" % (rclone, rclone / best),
                   "at least 10x faster")
        else:
            figure("vorlancmd", best, "s", "rclone is not installed")
    except (TimeoutError, RuntimeError, subprocess.TimeoutExpired) as error:
        print("benchgui failed: %s (logs in %s)" % (error, logs), file=sys.stderr)
        return 1
    finally:
        end_process(program, 15)
        if desktop is not None:
            desktop.stop()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        server.stop()
        if os.environ.get("BENCH_KEEP") != "1":
            remove_work(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
