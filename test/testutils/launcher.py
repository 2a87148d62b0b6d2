"""Starts and stops the test server (test/server) and the programs, for the soak (test/soak), the benchmarks
(bench/) and the demo (tools/).

Every process is asked to end first and killed when it does not within its time. The test server listens on
loopback, on a port of its own choosing at its first start and on the same port at each start after it; what it
prints goes to the log folder, one pair of files per start (server-N.out, server-N.log). The program runs with a
home, configuration and runtime folder of its own, away from the desktop of whoever runs it; its account comes
from the command line, the app password through the environment, never the arguments.

    sys.path.insert(0, os.path.join(REPO, "test", "testutils"))
    from launcher import TestServer, end_process, program_env, provision

From a shell script, the test server for one user runs as long as this module does (the password through the
environment, never the arguments):

    TEST_SERVER_PASSWORD=... python3 test/testutils/launcher.py --data DIR --logs DIR --user NAME
        [--log-level LEVEL] [--autoscan]

It prints "LISTENING <base url>" once the server listens and stops it at SIGTERM or SIGINT; its exit status is 1
when the server does not start or ends by itself.
"""

import argparse

import base64
import http.client
import json
import os
import signal
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(REPO, "test", "server", "brelmont_server.py")


class Timeout(Exception):
    pass


def wait_for(condition, seconds, what):
    """Polls condition until it holds; its last value, or Timeout naming what was awaited."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout("%s: not within %d s" % (what, seconds))
        time.sleep(0.2)


def end_process(process, seconds):
    """Ends a started process: asked first, killed when it does not end within the seconds."""
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Started:
    """A process started and ended again, maybe many times. Each start has its output of its own in the logs
    (NAME-N.out, and NAME-N.log for what it writes to stderr when kept apart)."""

    def __init__(self, name, logs, what):
        self.name = name
        self.logs = logs
        self.what = what
        self.process = None
        self.starts = 0

    def start(self, argv, env=None, apart=False, ready=None, seconds=60):
        """Starts it and, with `ready`, waits until ready() holds (a start that ends meanwhile fails)."""
        self.starts += 1
        out = os.path.join(self.logs, "%s-%d.out" % (self.name, self.starts))
        with open(out, "w") as stdout:
            if apart:
                with open(os.path.join(self.logs, "%s-%d.log" % (self.name, self.starts)), "w") as stderr:
                    self.process = subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr)
            else:
                self.process = subprocess.Popen(argv, env=env, stdout=stdout, stderr=subprocess.STDOUT)
        if ready is not None:
            def up():
                if self.process.poll() is not None:
                    raise RuntimeError("%s did not start; see %s" % (self.what, out))
                return ready()
            wait_for(up, seconds, "the start of " + self.what)

    def stop(self, seconds):
        """Asks it to end; killed when it does not within the seconds."""
        end_process(self.process, seconds)
        self.process = None

    def wait(self):
        """Waits until it ends; its exit status."""
        return self.process.wait()

    def kill(self):
        if self.process is not None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
            self.process = None

    @property
    def running(self):
        return self.process is not None and self.process.poll() is None

    def check(self, log):
        """Fails when it ended without being asked to."""
        if self.process is not None and self.process.poll() is not None:
            raise RuntimeError("%s ended by itself (status %d); see %s" % (self.what, self.process.returncode, log))


class TestServer:
    """The test server over a data folder, for one user. Its configuration turns the scan of the data folder
    before each request off unless autoscan: nothing but the server writes there, and a large tree made before
    the start is taken in once."""

    def __init__(self, data, logs, user, password, log_level="WARNING", autoscan=False):
        self.data = data
        self.logs = logs
        self.user = user
        self.password = password
        self.log_level = log_level
        self.port = 0
        self.process = Started("server", logs, "the test server")
        self.config = os.path.join(logs, "server-config.json")
        with open(self.config, "w") as f:
            json.dump({"autoscan": autoscan}, f)

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    def start(self, seconds=60):
        """Starts it and waits until it listens; on the port of the start before, if there was one."""
        port_file = os.path.join(self.logs, "server.port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self.process.start([sys.executable, SERVER, "--host", "127.0.0.1", "--port", str(self.port), "--data",
                            self.data, "--users", "%s:%s" % (self.user, self.password), "--config", self.config,
                            "--log-level", self.log_level, "--port-file", port_file], apart=True,
                           ready=lambda: os.path.exists(port_file), seconds=seconds)
        with open(port_file) as f:
            self.port = int(f.read().strip())
        return self

    def stop(self, seconds=30):
        self.process.stop(seconds)

    @property
    def running(self):
        return self.process.running

    def wait(self):
        """Waits until it ends, asked to or not; its exit status."""
        return self.process.wait()

    def request(self, method, path, body=None, headers=None, timeout=60):
        """One request as the user (the control API's without credentials): status, headers, body."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            all_headers = dict(headers or {})
            if not path.startswith("/__control"):
                token = base64.b64encode(("%s:%s" % (self.user, self.password)).encode()).decode()
                all_headers["Authorization"] = "Basic " + token
            connection.request(method, path, body=body, headers=all_headers)
            reply = connection.getresponse()
            return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
        finally:
            connection.close()

    def control(self, method, path, body=None, timeout=60):
        """A call of the server's control API; its JSON answer."""
        status, _, data = self.request(method, "/__control/" + path, None if body is None else json.dumps(body),
                                       {"Content-Type": "application/json"}, timeout)
        if status != 200:
            raise RuntimeError("control %s %s answered %d: %s" % (method, path, status, data[:200]))
        return json.loads(data) if data else None


def program_env(home, runtime, platform, base=None):
    """The environment of a program with a home and runtime folder of its own (made here), on the Qt platform;
    no app password in it."""
    env = dict(os.environ if base is None else base)
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": platform})
    env.pop("VORLAN_APP_PASSWORD", None)
    return env


def program_command(vorlan, config, logfile=None, *arguments):
    """The tray program's command line with its configuration folder, its log file and the arguments."""
    return [vorlan, "--confdir", config] + (["--logfile", logfile] if logfile else []) + list(arguments)


def provision_command(vorlan, config, logfile, user, url, local, remote=None):
    """The command line that stores an account and its folder (without virtual files), as an administrator
    provisions one; that run of the program ends."""
    arguments = ["--userid", user, "--serverurl", url, "--localdirpath", local]
    if remote is not None:
        arguments += ["--remotedirpath", remote]
    return program_command(vorlan, config, logfile, *arguments, "--isvfsenabled", "0")


def provision(vorlan, config, logfile, user, url, local, password, env, remote=None, timeout=180,
              stdout=subprocess.PIPE, stderr=subprocess.PIPE):
    """Runs provision_command with the app password in the environment; its finished process, text output."""
    return subprocess.run(provision_command(vorlan, config, logfile, user, url, local, remote),
                          env=dict(env, VORLAN_APP_PASSWORD=password), stdout=stdout, stderr=stderr, text=True,
                          timeout=timeout)


def serve(argv):
    """The command line of the module: one test server, kept running until this process is asked to end."""
    parser = argparse.ArgumentParser(prog="launcher.py", description="Runs the test server for one user.")
    parser.add_argument("--data", required=True, help="the server's data folder")
    parser.add_argument("--logs", required=True, help="where its output and its configuration go")
    parser.add_argument("--user", required=True, help="the user's name (the password in TEST_SERVER_PASSWORD)")
    parser.add_argument("--log-level", default="WARNING", help="the server's log level")
    parser.add_argument("--autoscan", action="store_true",
                        help="the server scans its data folder before each request (for files put there directly)")
    options = parser.parse_args(argv)
    password = os.environ.get("TEST_SERVER_PASSWORD")
    if not password:
        parser.error("TEST_SERVER_PASSWORD is not set")

    # Asked to end, the server is stopped before this process goes: a signal's default would leave it behind.
    def asked_to_end(signum, frame):
        raise SystemExit(0)
    signal.signal(signal.SIGTERM, asked_to_end)
    signal.signal(signal.SIGINT, asked_to_end)

    server = TestServer(options.data, options.logs, options.user, password, log_level=options.log_level,
                        autoscan=options.autoscan)
    try:
        try:
            server.start()
        except (RuntimeError, Timeout) as error:
            print(error, file=sys.stderr)
            return 1
        print("LISTENING " + server.url, flush=True)
        status = server.wait()
        print("the test server ended by itself (status %d); see %s" % (status, options.logs), file=sys.stderr)
        return 1
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(serve(sys.argv[1:]))
