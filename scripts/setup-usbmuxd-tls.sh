#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Lets Debian's usbmux daemon show phones of iOS 5: installs the systemd
# drop-in devicestack/usbmuxd/larkspan-phone-tls.conf for usbmuxd.service
# and the OpenSSL configuration it names (devicestack/backuptool/phone-tls.cnf
# at the path the drop-in gives, under /etc/ssl). The drop-in says why; the
# README says how to undo it. This is for a build tree: an install
# (cmake --install) carries the same drop-in under its prefix, naming the
# configuration installed with it.
#
# Safe to run any number of times: a file that is in place with the same
# content is not written again, and when nothing was written nothing else
# happens. When something was written and systemd runs, systemd reads the
# units again (only for a new drop-in) and the daemon is restarted if it
# runs. Without systemd (a container) the files are installed all the same
# and the daemon takes them when it next starts; a failing systemctl is told,
# never a failure of the set-up.
#
# LARKSPAN_SETUP_ROOT installs under that folder in place of / (and then
# needs no sudo); the tests use it.
set -eu
cd "$(dirname "$0")/.."

ROOT="${LARKSPAN_SETUP_ROOT:-}"
DROPIN=devicestack/usbmuxd/larkspan-phone-tls.conf
CONFIG=devicestack/backuptool/phone-tls.cnf
UNIT=usbmuxd.service

config_path=$(sed -n 's/^Environment=OPENSSL_CONF=//p' "$DROPIN")
case "$config_path" in
  /etc/*) ;;
  *)
    echo "$DROPIN names no OpenSSL configuration under /etc (OPENSSL_CONF=$config_path)" >&2
    exit 1
    ;;
esac

SUDO=""
if [ -z "$ROOT" ] && [ "$(id -u)" != "0" ]; then
  SUDO="sudo"
fi

# Installs the file (mode 0644, folders made as needed) unless the target
# holds the same bytes already; true when it wrote.
install_file() {
  if cmp -s "$1" "$2"; then
    return 1
  fi
  $SUDO install -D -m 0644 "$1" "$2"
  echo "Installed $2"
}

changed=no
reload=no
# The configuration first: a daemon started in between never names a
# missing file.
if install_file "$CONFIG" "$ROOT$config_path"; then
  changed=yes
fi
if install_file "$DROPIN" "$ROOT/etc/systemd/system/$UNIT.d/$(basename "$DROPIN")"; then
  changed=yes
  reload=yes
fi
if [ "$changed" = no ]; then
  exit 0
fi

if [ ! -d "$ROOT/run/systemd/system" ]; then
  echo "systemd is not running: usbmuxd takes the new OpenSSL configuration when it next starts."
  exit 0
fi
if [ "$reload" = yes ] && ! $SUDO systemctl daemon-reload; then
  echo "warning: systemctl daemon-reload failed; usbmuxd takes the new configuration once systemd has read its units again." >&2
fi
# try-restart leaves a daemon that does not run alone.
if ! $SUDO systemctl try-restart "$UNIT"; then
  echo "warning: usbmuxd could not be restarted; it takes the new configuration when it next starts." >&2
fi
