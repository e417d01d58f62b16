#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a staging folder (prefix /usr) and checks the
# layout a distribution expects: nothing but programs in bin, the device
# support's two libraries in the program's folder under lib, its backup tool
# in the program's folder under libexec, the backup tool's OpenSSL
# configuration in the program's folder under share; that the installed
# backup tool finds that configuration and hands it to the tools it runs;
# and that the usbmux daemon's systemd drop-in is installed among the system
# units and names that configuration by its installed path.
#
# usage: check_install.sh <cmake> <build folder> <bindir> <device support dir> <helper dir> <data dir>
#          <systemd unit dir>
# (the folders as the build installs them, relative to the prefix or
# absolute)
set -eu

cmake_bin=$1
build=$2
bindir=$3
supportdir=$4
helperdir=$5
datadir=$6
unitdir=$7

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

stage=$(mktemp -d "${TMPDIR:-/tmp}/larkspan-device-install.XXXXXXXX")
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage/root" "$cmake_bin" --install "$build" --prefix /usr >"$stage/install.log" 2>&1 || {
  cat "$stage/install.log" >&2
  fail "installing the build failed"
}
installed() {
  case "$1" in
    /*) echo "$stage/root$1" ;;
    *) echo "$stage/root/usr/$1" ;;
  esac
}
bin=$(installed "$bindir")
support=$(installed "$supportdir")
helper=$(installed "$helperdir")
data=$(installed "$datadir")
units=$(installed "$unitdir")

[ -x "$bin/larkspan" ] || fail "the program is not installed in $bindir"
for entry in "$bin"/* "$bin"/.[!.]*; do
  [ -e "$entry" ] || continue
  [ -f "$entry" ] && [ -x "$entry" ] && [ "${entry%.so}" = "$entry" ] ||
    fail "$bindir holds $(basename "$entry"), which is no program"
done
for library in libiTunesMobileDevice.so libCoreFoundation.so; do
  [ -f "$support/$library" ] || fail "$library is not installed in $supportdir"
done
for entry in "$support"/*; do
  case "$entry" in
    */libiTunesMobileDevice.so | */libCoreFoundation.so) ;;
    *) fail "$supportdir holds $(basename "$entry"), which is no library of the device support" ;;
  esac
done
[ -f "$helper/AppleMobileBackup" ] && [ -x "$helper/AppleMobileBackup" ] ||
  fail "the backup tool is not installed in $helperdir"
config="$data/phone-tls.cnf"
grep -q "^Options = UnsafeLegacyServerConnect$" "$config" ||
  fail "the OpenSSL configuration of the backup tool's tools is not installed in $datadir"

# The drop-in: systemd reads it for usbmuxd.service from the unit folder, and
# it gives the daemon the installed configuration (its path as the machine
# sees it, without the staging folder).
dropin="$units/usbmuxd.service.d/larkspan-phone-tls.conf"
[ -f "$dropin" ] || fail "the usbmux daemon's drop-in is not installed in $unitdir/usbmuxd.service.d"
named=$(sed -n 's/^Environment="OPENSSL_CONF=\(.*\)"$/\1/p' "$dropin")
[ "$stage/root$named" = "$config" ] ||
  fail "the drop-in names OPENSSL_CONF=$named, not the installed configuration $(echo "$config" | sed "s|^$stage/root||")"
[ "$(grep -c '^Environment' "$dropin")" = 1 ] || fail "the drop-in sets more than OPENSSL_CONF"

# The installed tool runs a stand-in for idevicebackup2 that writes down the
# OpenSSL configuration it was given.
mkdir "$stage/tools" "$stage/backups"
cat >"$stage/tools/idevicebackup2" <<EOF
#!/bin/sh
printf '%s\n' "\${OPENSSL_CONF:-(none)}" >"$stage/handed-on"
echo "Backup Successful."
EOF
chmod 755 "$stage/tools/idevicebackup2"
udid=00008020-001C2D3E4F5A6B7C
PATH="$stage/tools:$PATH" "$helper/AppleMobileBackup" -u "$udid" --backup --target "$udid" \
  --root "$stage/backups" >"$stage/tool.log" 2>&1 || {
  cat "$stage/tool.log" >&2
  fail "the installed backup tool failed"
}
# (Compared as resolved paths: the tool finds its folder from /proc.)
[ "$(readlink -f "$(cat "$stage/handed-on")")" = "$(readlink -f "$config")" ] ||
  fail "the installed backup tool handed on OPENSSL_CONF=$(cat "$stage/handed-on"), not $config"

echo "installed: the program in $bindir, the device support in $supportdir, its backup tool in $helperdir," \
  "its configuration in $datadir, the daemon's drop-in in $unitdir/usbmuxd.service.d"
