#!/usr/bin/env bash
# Runs every benchmark program of a release build, one after the other.
# Usage: bench/run.sh <build-dir>
set -euo pipefail
build=${1:-build/release}
here="$(cd "$(dirname "$0")" && pwd)"
shopt -s nullglob
# benchdownload, benchupload and benchnoopsync compare with these tools when they are installed
for tool in curl rclone; do
    command -v "$tool" >/dev/null || echo "note: $tool is not installed; benchdownload, benchupload and benchnoopsync leave it out (apt-get install $tool)"
done
# and the large file of benchdownload and benchupload also goes through a private Apache mod_dav when there is one
[ -x /usr/sbin/apache2 ] || echo "note: apache2 is not installed; benchdownload and benchupload leave Apache mod_dav out (apt-get install apache2)"
found=0
for b in "$build"/bench/*; do
    [ -x "$b" ] && [ -f "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    case "$(basename "$b")" in
    # against the test server, whose request log is left out; BENCH_DISCOVERY_ARGS="folders files" for another tree.
    # Then 200,000 files in one folder beside the same 200,000 spread over 2,000 folders: one listing of 200,001
    # entries against 2,001 small ones (BENCH_BIG_FOLDER=0 leaves both out).
    benchdiscovery)
        "$b" ${BENCH_DISCOVERY_ARGS:-} 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2)
        if [ "${BENCH_BIG_FOLDER:-1}" != 0 ]; then
            echo "== benchdiscovery 1 200000 (one folder of 200,000 files)"
            "$b" 1 200000 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2)
            echo "== benchdiscovery 2000 100 (the same 200,000 files spread over 2,000 folders)"
            "$b" 2000 100 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2)
        fi
        ;;
    # 20,000 new files in one folder beside the same over 200 folders, BENCH_BIGFOLDERUPLOAD_ARGS="files folders"
    benchbigfolderupload) "$b" ${BENCH_BIGFOLDERUPLOAD_ARGS:-} 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2) ;;
    # 20,000 new server files downloaded into one folder beside the same over 200, BENCH_BIGFOLDERDOWNLOAD_ARGS
    benchbigfolderdownload) "$b" ${BENCH_BIGFOLDERDOWNLOAD_ARGS:-} 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2) ;;
    # the same, BENCH_NOOPSYNC_ARGS="folders files"; compares with a no-op rclone sync when rclone is installed
    benchnoopsync) "$b" ${BENCH_NOOPSYNC_ARGS:-} 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2) ;;
    # one poll of 20,000 notifications, then of 200,000 and of 1,000,000 (answers beyond the fetch's bounds);
    # BENCH_NOTIFICATIONS_ARGS="notifications" for one count of its own
    benchnotifications)
        for count in ${BENCH_NOTIFICATIONS_ARGS:-20000 200000 1000000}; do
            echo "== benchnotifications $count"
            "$b" "$count" 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2)
        done
        ;;
    # then the large file once more over TLS, beside rclone over TLS
    benchupload)
        "$b"
        echo "== benchupload 0 1024 (BENCH_HTTPS=1)"
        BENCH_HTTPS=1 "$b" 0 1024
        ;;
    # the account page's tree over a folder of many subfolders, BENCH_ACCOUNTPAGE_ARGS="subfolders"; needs the
    # private session bus and keyring of the tests
    benchaccountpage) "$here/../test/with-keyring.sh" "$b" ${BENCH_ACCOUNTPAGE_ARGS:-} 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2) ;;
    # the same over TLS
    benchdownload)
        "$b"
        echo "== benchdownload (BENCH_HTTPS=1)"
        BENCH_HTTPS=1 "$b"
        ;;
    *) "$b" ;;
    esac
done
[ $found -eq 1 ] || echo "No benchmarks built yet."
# vorlancmd's run with nothing to do over 20,000 files, from outside (start and exit included), beside rclone's
# in the same run; BENCH_NOOPCMD_FILES for another count
if [ -x "$build/bin/vorlancmd" ]; then
    echo "== benchnoopcmd"
    /usr/bin/python3 "$here/benchnoopcmd.py" "$build"
fi
# The tray program itself, from outside, beside vorlancmd and rclone (see bench/benchgui.py for its sizes)
if [ -x "$build/bin/vorlan" ] && [ -x "$build/bin/vorlancmd" ] && [ -x "$build/bin/vorlan-fakedesktopservices" ]; then
    echo "== benchgui"
    "$here/../test/with-keyring.sh" /usr/bin/python3 "$here/benchgui.py" "$build"
fi
