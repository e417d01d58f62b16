#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The test command (scripts/run-tests.sh) as a developer or a packager calls
# it: it runs the parts named, and build before tests and tidy; it sets the
# machine up only when a package is missing, and never with --no-setup; a
# failing part is named and fails the command; an unknown part or option
# runs nothing. The command runs in a copy of its folder where the set-up,
# the other scripts, cmake, ctest and dpkg-buildflags are stand-ins that
# write down how they were called.
#
# usage: check_run_tests.sh <scripts folder>
set -eu

scripts=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/larkspan-run-tests.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/out "$work"/err "$work"/calls; do
    [ -f "$f" ] && echo "--- $f" >&2 && cat "$f" >&2
  done
  exit 1
}

tree="$work/tree"
bin="$work/bin"
mkdir -p "$tree/scripts" "$tree/fuzz" "$bin"
cp "$scripts/run-tests.sh" "$scripts/parts.sh" "$tree/scripts/"

# A stand-in named $2 at $1: it writes its name and arguments down, and
# fails when that line holds STUB_FAIL. The set-up's stand-in, asked to
# --check, fails naming STUB_MISSING when that is set.
stub() {
  cat >"$1" <<EOF
#!/bin/sh
line="$2 \$*"
echo "\$line" >>"$work/calls"
if [ "$2" = install-deps ] && [ "\${1:-}" = --check ] && [ -n "\${STUB_MISSING:-}" ]; then
  echo "Not installed: \$STUB_MISSING" >&2
  exit 1
fi
case "\$line" in
  *"\${STUB_FAIL:-no stand-in fails}"*) exit 1 ;;
esac
if [ "$2" = dpkg-buildflags ]; then
  echo "-O2"
fi
exit 0
EOF
  chmod +x "$1"
}
stub "$tree/scripts/install-deps.sh" install-deps
stub "$tree/scripts/check-format.sh" check-format
stub "$tree/scripts/run-tidy.sh" run-tidy
stub "$tree/fuzz/run.sh" fuzz-run
for tool in cmake ctest dpkg-buildflags; do
  stub "$bin/$tool" "$tool"
done

# The parts that ran, by the calls written down, in the command's order.
ran() {
  [ -f "$work/calls" ] || return 0
  awk '
    $0 == "install-deps --check" { seen["check"] = 1 }
    $0 == "install-deps " { seen["setup"] = 1 }
    $1 == "check-format" { seen["format"] = 1 }
    /^cmake --build build\/test / { seen["build"] = 1 }
    /^ctest --test-dir build\/test / { seen["tests"] = 1 }
    $1 == "run-tidy" { seen["tidy"] = 1 }
    /^ctest --test-dir build\/tsan / { seen["tsan"] = 1 }
    $1 == "fuzz-run" { seen["fuzz"] = 1 }
    /^ctest --test-dir build\/package / { seen["package"] = 1 }
    END {
      n = split("check setup format build tests tidy tsan fuzz package", order, " ")
      out = ""
      for (i = 1; i <= n; i++) if (order[i] in seen) out = out (out == "" ? "" : " ") order[i]
      print out
    }' "$work/calls"
}

# Runs the command with the arguments, the package named missing and the
# call that fails; checks its exit status and the parts that ran.
run_case() {
  args=$1 missing=$2 failing=$3 want_status=$4 want_ran=$5
  rm -rf "$work/calls" "$tree/build"
  status=0
  # shellcheck disable=SC2086
  (cd "$work" && PATH="$bin:$PATH" JOBS=4 STUB_MISSING="$missing" STUB_FAIL="$failing" \
    sh "$tree/scripts/run-tests.sh" $args) >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" -eq "$want_status" ] ||
    fail "run-tests.sh $args (missing: $missing; failing: $failing): exit status $status, not $want_status"
  got=$(ran)
  [ "$got" = "$want_ran" ] ||
    fail "run-tests.sh $args (missing: $missing; failing: $failing): ran \"$got\", not \"$want_ran\""
}

# arguments | package missing | call that fails | exit status | what ran
while IFS='|' read -r args missing failing want_status want_ran; do
  run_case "$args" "$missing" "$failing" "$want_status" "$want_ran"
done <<'EOF'
|||0|check format build tests tidy tsan fuzz package
|clang-tidy-22||0|check setup format build tests tidy tsan fuzz package
--no-setup tests|clang-tidy-22||0|check build tests
tests -- -R Foo|||0|check build tests
tidy|||0|check build tidy
tsan|||0|check tsan
package fuzz|||0|check fuzz package
format|||0|check format
||check-format|1|check format
tests tsan||ctest --test-dir build/tsan|1|check build tests tsan
||cmake --build build/test|1|check format build tsan fuzz package
bogus|||2|
build bogus|||2|
--frobnicate|||2|
EOF

# The set-up is never called past its check with --no-setup, and the
# command names what is missing.
run_case "--no-setup" "clang-tidy-22" "" 0 "check format build tests tidy tsan fuzz package"
grep -q "clang-tidy-22" "$work/err" || fail "--no-setup did not name the missing package"

# The arguments after -- reach the tests' ctest; the last line names the
# parts that passed.
run_case "tests -- -R Foo" "" "" 0 "check build tests"
grep -q '^ctest --test-dir build/test .* -R Foo$' "$work/calls" || fail "the arguments after -- did not reach ctest"
[ "$(tail -n 1 "$work/out")" = "run-tests.sh: every part passed: build tests" ] ||
  fail "the last line does not name the parts that passed"

# A part that fails is named on the last line.
run_case "tests tsan" "" "ctest --test-dir build/tsan" 1 "check build tests tsan"
[ "$(tail -n 1 "$work/err")" = "run-tests.sh: FAILED: tsan" ] || fail "the last line does not name the part that failed"

# A part builds with half of the jobs beside the AddressSanitizer build, and
# with all of them alone.
run_case "build tsan" "" "" 0 "check build tsan"
grep -q '^cmake --build build/tsan --parallel 2 ' "$work/calls" || fail "tsan beside build did not build with half the jobs"
run_case "tsan" "" "" 0 "check tsan"
grep -q '^cmake --build build/tsan --parallel 4 ' "$work/calls" || fail "tsan alone did not build with all the jobs"

# The set-up's check (install-deps.sh --check) names what is missing and
# fails, but installs nothing, calls no sudo and leaves the daemon's files
# alone; without it, the set-up installs what is missing and sets the daemon
# up. dpkg-query's stand-in knows every package but STUB_MISSING.
deps="$work/deps"
mkdir -p "$deps/scripts"
cp "$scripts/install-deps.sh" "$deps/scripts/"
stub "$deps/scripts/setup-usbmuxd-tls.sh" setup-usbmuxd-tls
for tool in apt-get sudo; do
  stub "$bin/$tool" "$tool"
done
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
for package; do :; done
[ "$package" = "${STUB_MISSING:-}" ] || printf 'install ok installed'
EOF
chmod +x "$bin/dpkg-query"
deps_case() {
  args=$1 missing=$2 want_status=$3 want_calls=$4
  rm -f "$work/calls"
  status=0
  # shellcheck disable=SC2086
  PATH="$bin:$PATH" STUB_MISSING="$missing" sh "$deps/scripts/install-deps.sh" $args >"$work/out" 2>"$work/err" ||
    status=$?
  [ "$status" -eq "$want_status" ] ||
    fail "install-deps.sh $args (missing: $missing): exit status $status, not $want_status"
  calls=""
  if [ -f "$work/calls" ]; then
    calls=$(sed 's/ .*//' "$work/calls" | sort -u | tr '\n' ' ')
  fi
  [ "$calls" = "$want_calls" ] || fail "install-deps.sh $args (missing: $missing): called \"$calls\", not \"$want_calls\""
}
deps_case --check "" 0 ""
deps_case --check clang-tidy-22 1 ""
grep -qx "Not installed: clang-tidy-22" "$work/err" || fail "install-deps.sh --check did not name the missing package"
deps_case --fix "" 2 ""
deps_case "" "" 0 "setup-usbmuxd-tls "
if [ "$(id -u)" = 0 ]; then
  deps_case "" clang-tidy-22 0 "apt-get setup-usbmuxd-tls "
else
  deps_case "" clang-tidy-22 0 "setup-usbmuxd-tls sudo "
fi
grep -q " install -y -qq clang-tidy-22$" "$work/calls" || fail "install-deps.sh did not install the missing package"

echo "the test command ran the parts asked for, and set the machine up only when a package was missing"
