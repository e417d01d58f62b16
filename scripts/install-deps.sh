#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every package the build, the tests and the application need on
# Debian 12, then lets the usbmux daemon show phones of iOS 5
# (setup-usbmuxd-tls.sh). Safe to run any number of times: apt-get only adds
# what is missing, and the daemon's files are written only when they differ.
#
#   install-deps.sh           sets the machine up
#   install-deps.sh --check   lists the packages that are not installed and
#                             fails when there is one; it installs and
#                             writes nothing, needs no root, and leaves the
#                             daemon's files alone (no test needs them)
set -eu
here="$(dirname "$0")"

check=no
case "${1:-}" in
  "") ;;
  --check) check=yes ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

PACKAGES="
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-l10n-tools qt6-tools-dev libqt6printsupport6 libqt6network6
  qt6-qpa-plugins libgl-dev
  libsqlite3-dev sqlite3
  libplist-dev
  libmbedtls-dev
  libarchive-dev
  libimobiledevice-dev libusbmuxd-dev libimobiledevice-utils usbmuxd libssl-dev
  libgnutls28-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev llvm clang-format clang-tidy-22
  xvfb xauth
  desktop-file-utils appstream groff-base dpkg-dev
  fonts-dejavu-core
  python3
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ "$check" = yes ]; then
  if [ -n "$missing" ]; then
    echo "Not installed:$missing" >&2
    exit 1
  fi
  exit 0
fi

if [ -n "$missing" ]; then
  SUDO=""
  if [ "$(id -u)" != "0" ]; then
    SUDO="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq $missing
fi

"$here/setup-usbmuxd-tls.sh"
