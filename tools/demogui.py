#!/usr/bin/python3
"""The GUI part of `make demo`: runs the tray program `vorlan` against the demo's test server.

The account comes from the command line, the way an administrator provisions one (the app password through the
environment, never the arguments); that run stores it and ends, and the program is started again to run with it. A stand-in desktop on the private session bus of test/with-keyring.sh plays
the panel: it shows where the tray icon registers, clicks it and chooses entries of its menu, as a user would.
The program runs on its own Xvfb display when there is none. Once the demo folder is in sync, the tray's menu, the
tray window (activities) and the settings window are saved as pictures; then "Quit" ends the program.

    test/with-keyring.sh tools/demogui.py <vorlan> <desktop services> <server url> <user> <demo folder>
    (the app password in VORLAN_APP_PASSWORD)
"""

import os
import queue
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "test", "testutils"))
from launcher import end_process, program_command, program_env, provision, provision_command  # noqa: E402

WAIT_SECONDS = 120


def say(text):
    print("  " + text, flush=True)


# The entry of the tray icon's menu that ends the program, as the program names it.
QUIT_ENTRY = "Quit"


class Desktop:
    """The stand-in desktop services: a line to them per action, their lines read on a thread."""

    def __init__(self, program, log):
        self.process = subprocess.Popen([program, "--screen"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=log, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.tooltip = ""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n").split("\t"))

    def expect(self, kinds, seconds=WAIT_SECONDS, until=None):
        """Waits for a line of one of the kinds (and, if given, one the test accepts); returns its fields."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the desktop saw none of " + ", ".join(kinds))
            try:
                fields = self.lines.get(timeout=min(left, 1.0))
            except queue.Empty:
                if until is not None and until(None):
                    return None
                continue
            if fields[0] == "TOOLTIP":
                self.tooltip = fields[1].replace("\\n", "\n") if len(fields) > 1 else ""
            if fields[0] == "ERROR":
                raise RuntimeError("the desktop could not do it: " + " ".join(fields[1:]))
            if fields[0] in kinds and (until is None or until(fields)):
                return fields

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()


def start_display(demo):
    """An Xvfb display of the demo's own; its number is what Xvfb writes to the pipe."""
    if not shutil.which("Xvfb"):
        sys.exit("There is no display and no Xvfb (make deps installs it).")
    read_end, write_end = os.pipe()
    log = open(os.path.join(demo, "logs", "xvfb.log"), "w")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=log, stderr=log)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        sys.exit("Xvfb did not start; see " + log.name)
    return xvfb, ":" + number


def files_of(folder):
    found = set()
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".sync_")]
        for name in files:
            if not name.startswith(".sync_") and not name.startswith("._sync_"):
                found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def main():
    vorlan, services, url, user, demo = sys.argv[1:6]
    password = os.environ.pop("VORLAN_APP_PASSWORD", "")
    logs = os.path.join(demo, "logs")
    shots = os.path.join(demo, "screenshots")
    local = os.path.join(demo, "desktop-folder")
    server_files = os.path.join(demo, "server", user, "files")
    for folder in (shots, local):
        os.makedirs(folder, exist_ok=True)

    xvfb = None
    env = dict(os.environ)
    if not env.get("DISPLAY"):
        xvfb, env["DISPLAY"] = start_display(demo)
        say("no display here: the program runs on Xvfb " + env["DISPLAY"])
    # Everything the program writes outside its configuration folder (autostart entry, file-manager bookmarks,
    # the socket other instances look for) stays in the demo, away from the desktop of whoever runs it.
    env = program_env(os.path.join(demo, "home"), os.path.join(demo, "runtime"), "xcb", env)
    os.environ.update(env)

    desktop_log = open(os.path.join(logs, "desktop.log"), "w")
    desktop = Desktop(services, desktop_log)
    program = None
    program_log = open(os.path.join(logs, "vorlan.out"), "w")
    try:
        desktop.expect(["READY"], 30)
        config = os.path.join(demo, "gui-config")
        log = os.path.join(logs, "vorlan.log")
        # Provisioning stores the account and its folder, then ends; the next start runs with them.
        say("provisioning: vorlan " + " ".join(provision_command(vorlan, config, log, user, url, local)[1:]))
        setup = provision(vorlan, config, log, user, url, local, password, env, timeout=WAIT_SECONDS,
                          stderr=program_log)
        say(setup.stdout.strip() or "(no answer)")
        if setup.returncode != 0:
            raise RuntimeError("provisioning ended with exit status %d" % setup.returncode)
        say("starting: vorlan --confdir %s" % config)
        program = subprocess.Popen(program_command(vorlan, config, log), env=env, stdout=program_log,
                                   stderr=subprocess.STDOUT)
        desktop.expect(["REGISTERED"])
        say("the tray icon is on the (stand-in) panel")

        # In sync once the server's files are all here and the tray says the last run went well.
        wanted = files_of(server_files)
        def synced(fields):
            return wanted <= files_of(local) and desktop.tooltip == "Last sync was successful."
        desktop.expect(["TOOLTIP"], until=synced)
        say("tray: \"%s\"; the folder %s holds the server's %d files" % (desktop.tooltip, local, len(wanted)))

        def picture(name):
            # The windows draw their first frames after they are shown.
            time.sleep(2)
            path = os.path.join(shots, name)
            desktop.send("grab " + path)
            desktop.expect(["GRABBED"], 30)
            say("saved " + path)

        # A click on the icon opens the tray's menu of accounts and actions; a second click closes it.
        desktop.send("activate")
        desktop.expect(["ACTIVATED"], 30)
        picture("tray-menu.png")
        desktop.send("activate")
        desktop.expect(["ACTIVATED"], 30)
        # The icon's own menu, as the panel shows it on a right click, opens the tray's window and the settings.
        desktop.send("menu Open Vorlan Desktop")
        desktop.expect(["CHOSEN"], 30)
        picture("tray-window.png")
        desktop.send("menu Settings")
        desktop.expect(["CHOSEN"], 30)
        picture("settings-window.png")

        desktop.send("menu " + QUIT_ENTRY)
        desktop.expect(["CHOSEN"], 30)
        program.wait(30)
        say("the program ended (exit status %d)" % program.returncode)
    except (TimeoutError, RuntimeError, subprocess.TimeoutExpired) as error:
        print("The desktop part of the demo failed: %s" % error, file=sys.stderr)
        print("  see %s, %s and %s" % (os.path.join(logs, "vorlan.log"), program_log.name, desktop_log.name),
              file=sys.stderr)
        return 1
    finally:
        end_process(program, 15)
        desktop.stop()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
