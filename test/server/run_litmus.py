#!/usr/bin/env python3
"""Run the litmus WebDAV suites (basic, copymove, props, http) against a fresh
test server on a free port. Exits 0 only when every test of every suite passes."""

import os
import re
import subprocess
import tempfile
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from brelmont.runner import start_server  # noqa: E402

LITMUS = "/usr/bin/litmus"
SUITES = os.environ.get("LITMUS_SUITES", "basic copymove props http")
USER, PASSWORD = "alice", "secret"


def summary_ok(output):
    """Every suite printed a summary line, and none reports a failure."""
    suites = SUITES.split()
    summaries = re.findall(r"^<- summary for `(\w+)': of (\d+) tests run: (\d+) passed, (\d+) failed",
                           output, re.MULTILINE)
    seen = {name for name, _, _, _ in summaries}
    failed = [name for name, run, passed, fails in summaries if int(fails) or run != passed]
    missing = [s for s in suites if s not in seen]
    return not failed and not missing, failed, missing


def main():
    if not os.access(LITMUS, os.X_OK):
        print("run_litmus: %s not found (make deps installs it)" % LITMUS, file=sys.stderr)
        return 2
    server = start_server(users="%s:%s" % (USER, PASSWORD))
    try:
        url = "%sremote.php/dav/files/%s/" % (server.url, USER)
        env = dict(os.environ, TESTS=SUITES)
        # litmus writes its debug.log and child.log into the working folder.
        with tempfile.TemporaryDirectory(prefix="litmus-") as workdir:
            proc = subprocess.run([LITMUS, "--keep-going", url, USER, PASSWORD], env=env, cwd=workdir,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        output = proc.stdout.decode("utf-8", "replace")
        sys.stdout.write(output)
        ok, failed, missing = summary_ok(output)
        if proc.returncode != 0 or not ok:
            print("run_litmus: FAILED (exit %d, failed suites: %s, missing summaries: %s)"
                  % (proc.returncode, ", ".join(failed) or "-", ", ".join(missing) or "-"))
            return 1
        print("run_litmus: all suites passed")
        return 0
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
