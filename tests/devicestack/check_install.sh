#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a staging folder (prefix /usr) and checks the
# layout a distribution expects: nothing but programs in bin, the device
# support (its two libraries and the backup tool) in the program's folder
# under lib, the backup tool's OpenSSL configuration in the program's folder
# under share; and that the installed backup tool finds that configuration
# and hands it to the tools it runs.
#
# usage: check_install.sh <cmake> <build folder> <bindir> <device support dir> <data dir>
# (the three folders as the build installs them, relative to the prefix or
# absolute)
set -eu

cmake_bin=$1
build=$2
bindir=$3
supportdir=$4
datadir=$5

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
data=$(installed "$datadir")

[ -x "$bin/larkspan" ] || fail "the program is not installed in $bindir"
for entry in "$bin"/* "$bin"/.[!.]*; do
  [ -e "$entry" ] || continue
  [ -f "$entry" ] && [ -x "$entry" ] && [ "${entry%.so}" = "$entry" ] ||
    fail "$bindir holds $(basename "$entry"), which is no program"
done
for library in libiTunesMobileDevice.so libCoreFoundation.so; do
  [ -f "$support/$library" ] || fail "$library is not installed in $supportdir"
done
[ -x "$support/AppleMobileBackup" ] || fail "the backup tool is not installed in $supportdir"
config="$data/phone-tls.cnf"
grep -q "^Options = UnsafeLegacyServerConnect$" "$config" ||
  fail "the OpenSSL configuration of the backup tool's tools is not installed in $datadir"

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
PATH="$stage/tools:$PATH" "$support/AppleMobileBackup" -u "$udid" --backup --target "$udid" \
  --root "$stage/backups" >"$stage/tool.log" 2>&1 || {
  cat "$stage/tool.log" >&2
  fail "the installed backup tool failed"
}
# (Compared as resolved paths: the tool finds its folder from /proc.)
[ "$(readlink -f "$(cat "$stage/handed-on")")" = "$(readlink -f "$config")" ] ||
  fail "the installed backup tool handed on OPENSSL_CONF=$(cat "$stage/handed-on"), not $config"

echo "installed: the program in $bindir, the device support in $supportdir, its configuration in $datadir"
