#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Quick and silent when everything is present.
set -euo pipefail

packages=(
    cmake ninja-build ccache g++ make pkg-config python3 openssl
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-svg-dev qt6-declarative-dev
    qt6-websockets-dev qt6-5compat-dev
    libssl-dev libp11-dev libsqlite3-dev zlib1g-dev
    qtkeychain-qt6-dev libquazip1-qt6-dev
    libbenchmark-dev clang libclang-rt-14-dev rclone curl
    litmus dbus-bin dbus-daemon dbus-session-bus-common gnome-keyring
    libfuse3-dev fuse3 exfat-fuse exfatprogs
    softhsm2 opensc
    libcurl4-openssl-dev libnghttp2-dev
    libpulse-dev libxcb1-dev xvfb xauth openbox python3-xlib qt6-declarative-dev-tools qt6-l10n-tools desktop-file-utils
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtquick-dialogs
    qml6-module-qtqml-workerscript qml6-module-qttest
    unicode-data libicu-dev fonts-noto-color-emoji
    qml6-module-qt5compat-graphicaleffects
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run 'make deps' as root, or install them with apt-get." >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
