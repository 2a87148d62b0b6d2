#!/usr/bin/env bash
# `make demo`: builds the console client and the tray program, starts the bundled test server on loopback with a
# demo user and a few files, and synchronises a demo folder with it both ways: a first run, then one change on
# each side and a second run. Then the tray program syncs a folder of its own with the same account (on Xvfb when
# there is no display) and its tray menu, tray window and settings window are saved as pictures. Everything it makes stays in
# build/demo/ for a look afterwards; the server is stopped at the end.
#   tools/demo.sh <build dir> [parallel jobs]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${1:?usage: tools/demo.sh <build dir> [parallel jobs]}"
jobs="${2:-$(nproc)}"

step() { printf '\n==> %s\n' "$*"; }

step "Building the console client vorlancmd and the tray program vorlan in $build"
cmake --build "$build" -j "$jobs" --target vorlancmd vorlan vorlan-fakedesktopservices vorlan-excludedfiles
vorlancmd="$(cd "$build" && pwd)/bin/vorlancmd"
excludedfiles="$(cd "$build" && pwd)/bin/vorlan-excludedfiles"
vorlan="$(cd "$build" && pwd)/bin/vorlan"
desktopservices="$(cd "$build" && pwd)/bin/vorlan-fakedesktopservices"

demo="$repo/build/demo"
user="demo"
# A fresh password for every demo; it reaches vorlancmd through the environment, never its arguments.
password="$(python3 -c 'import secrets; print(secrets.token_urlsafe(12))')"
rm -rf "$demo"
mkdir -p "$demo/server" "$demo/local" "$demo/config" "$demo/logs"
server_files="$demo/server/$user/files"

step "Preparing the server's files and the local folder"
mkdir -p "$server_files/Documents" "$server_files/Photos"
printf 'Welcome to Vorlan.\nThis file was on the server before the first sync.\n' >"$server_files/Welcome.txt"
printf 'Agenda\n- sync a folder both ways\n' >"$server_files/Documents/Agenda.md"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 64)' >"$server_files/Photos/holiday.raw"
printf 'Notes written on this computer before the first sync.\n' >"$demo/local/Notes.txt"

step "Starting the test server on loopback"
# The launcher the tests use runs it and stops it when it is asked to end.
server_pid=""
stop_server() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        echo "Test server stopped."
    fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM
TEST_SERVER_PASSWORD="$password" python3 "$repo/test/testutils/launcher.py" --data "$demo/server" \
    --logs "$demo/logs" --user "$user" --log-level INFO --autoscan \
    >"$demo/logs/launcher.out" 2>"$demo/logs/launcher.log" &
server_pid=$!
url=""
for _ in $(seq 700); do
    url="$(sed -n 's/^LISTENING //p' "$demo/logs/launcher.out")"
    [ -n "$url" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "The test server did not start; see $demo/logs/launcher.log and $demo/logs/server-1.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "The test server did not come up in time; see $demo/logs/server-1.log" >&2
    exit 1
fi
echo "Server: $url  (user \"$user\", files in $server_files)"

show_trees() {
    echo "  local folder ($demo/local):"
    (cd "$demo/local" && find . -name '.sync_*' -prune -o -type f -print | sed 's|^\./|    |' | sort)
    echo "  server ($server_files):"
    (cd "$server_files" && find . -type f -print | sed 's|^\./|    |' | sort)
}

run_sync() {
    local run="$1" log="$demo/logs/vorlancmd-run$1.log"
    step "Sync run $run: vorlancmd --non-interactive --confdir $demo/config $demo/local $url"
    local status=0
    BM_USER="$user" BM_PASSWORD="$password" "$vorlancmd" --non-interactive --confdir "$demo/config" \
        "$demo/local" "$url" >"$log" 2>&1 || status=$?
    echo "  log: $log"
    grep -E 'Sync error:|Error connecting|restart count' "$log" | sed 's/^/  /' || true
    if [ "$status" -ne 0 ]; then
        echo "Sync run $run failed (exit status $status). The last lines of its log:" >&2
        tail -n 15 "$log" | sed 's/^/  /' >&2
        exit 1
    fi
    echo "  finished successfully"
    show_trees
}

step "Before the first run"
show_trees

run_sync 1

step "One change on each side"
printf 'A line added on this computer after the first sync.\n' >>"$demo/local/Notes.txt"
echo "  local: appended a line to Notes.txt"
DEMO_USER="$user" DEMO_PASSWORD="$password" python3 - "$url" <<'EOF'
# Another device adds a file on the server, over WebDAV like any client.
import base64, os, sys, urllib.request
url, user, password = sys.argv[1], os.environ["DEMO_USER"], os.environ["DEMO_PASSWORD"]
request = urllib.request.Request(url + "remote.php/dav/files/" + user + "/Documents/From%20another%20device.txt",
                                 data=b"Written on the server by another device between the two runs.\n", method="PUT")
request.add_header("Authorization", "Basic " + base64.b64encode((user + ":" + password).encode()).decode())
urllib.request.urlopen(request).read()
EOF
echo "  server: added Documents/From another device.txt"

run_sync 2

# Both sides hold the same files with the same contents; what the sync leaves out of a folder by its own rules
# (its journal and logs, the folder-settings file it writes, the exclude lists) stays local.
step "Comparing both sides"
if "$here/comparetrees.py" "$excludedfiles" "$demo/config" "$demo/local" "$server_files" >"$demo/logs/compare.txt"; then
    cat "$demo/logs/compare.txt"
    echo "The demo folder and the server are in sync: same files, same contents."
else
    echo "The demo folder and the server differ:" >&2
    cat "$demo/logs/compare.txt" >&2
    exit 1
fi

step "The tray program: vorlan with the same account, provisioned from the command line"
if ! VORLAN_APP_PASSWORD="$password" "$repo/test/with-keyring.sh" "$here/demogui.py" "$vorlan" "$desktopservices" \
    "$url" "$user" "$demo"; then
    exit 1
fi
if "$here/comparetrees.py" "$excludedfiles" "$demo/gui-config" "$demo/desktop-folder" "$server_files" \
    >"$demo/logs/compare-desktop.txt"; then
    cat "$demo/logs/compare-desktop.txt"
    echo "The tray program's folder and the server are in sync too."
else
    echo "The tray program's folder and the server differ:" >&2
    cat "$demo/logs/compare-desktop.txt" >&2
    exit 1
fi

cat <<EOT

Where to look:
  local folder   $demo/local   (its journal: the .sync_*.db file inside)
  tray program   $demo/desktop-folder   (its configuration: $demo/gui-config)
  screenshots    $demo/screenshots/  (tray-menu.png, tray-window.png, settings-window.png)
  server files   $server_files
  logs           $demo/logs/  (vorlancmd-run1.log, vorlancmd-run2.log, vorlan.log, server-1.log)
Run it again with 'make demo'; it starts from scratch each time.
EOT
