#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked Secret Service keyring.
# The keyring lives in a temporary folder, so tests never touch the user's own keyring.
set -eu
if [ -z "${VORLAN_KEYRING_SESSION:-}" ]; then
    export VORLAN_KEYRING_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# a stopped run removes it too: the shell runs the exit trap only when it exits by itself
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
printf 'vorlan-test' | XDG_DATA_HOME="$dir" gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
