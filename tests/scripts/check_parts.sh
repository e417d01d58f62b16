#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The part runner of the test command (scripts/parts.sh), as a caller meets
# it: a job run by a script that is not the leader of its process group,
# sent TERM while its parts run, ends those parts (with what they started)
# and itself, and the caller goes on to its next line. A job left alone says
# how each part ended.
#
# usage: check_parts.sh <scripts/parts.sh>
set -eu

parts=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/larkspan-parts.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/logs/*.log; do
    [ -f "$f" ] && echo "--- $f" >&2 && cat "$f" >&2
  done
  exit 1
}

# The live (not zombie) processes of a process group.
group_members() {
  for stat in /proc/[0-9]*/stat; do
    sed -n 's/^\([0-9]*\) .*) \([A-Za-z]\) [0-9]* \([0-9]*\) .*/\1 \2 \3/p' "$stat" 2>/dev/null
  done | awk -v group="$1" '$3 == group && $2 != "Z" { print $1 }'
}

# Waits up to 30 s for the file to exist.
await_file() {
  tries=0
  while [ ! -s "$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 300 ] || return 1
    sleep 0.1
  done
}

# The job: two parts that would run for ten minutes, one of them through a
# child of its own; it writes its process id and the parts' down, then waits.
mkdir "$work/logs"
cat >"$work/job.sh" <<EOF
set -eu
LOG_DIR="$work/logs"
. "$parts"
part_start sleeper sleep 600
part_start parent sh -c 'sleep 600 & wait'
echo "\$\$" >"$work/job.pid.tmp"
echo "\$part_pids" >"$work/parts.pids.tmp"
mv "$work/parts.pids.tmp" "$work/parts.pids"
mv "$work/job.pid.tmp" "$work/job.pid"
part_finish sleeper
part_finish parent
echo "the job was not interrupted"
EOF
# The caller runs the job, then its next line.
cat >"$work/caller.sh" <<EOF
status=0
sh "$work/job.sh" || status=\$?
echo "the caller's next line ran; the job ended with \$status"
EOF

# The caller is not the leader of its group: a shell of a new group runs it
# (so that a job that signalled its own group would not end this test).
setsid sh -c 'sh "$1" >"$2" 2>&1; echo "the group leader went on" >>"$2"' leader "$work/caller.sh" \
  "$work/caller.out" </dev/null &
leader=$!
await_file "$work/job.pid" || fail "the job did not start its parts"
job=$(cat "$work/job.pid")
[ "$job" != "$leader" ] || fail "the job leads its group; the check needs a caller that does"

kill -TERM "$job"
tries=0
while kill -0 "$leader" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -le 300 ] || fail "the caller did not end within 30 s of the job's TERM"
  sleep 0.1
done
wait "$leader" || true

grep -q "^the caller's next line ran; the job ended with 143$" "$work/caller.out" ||
  fail "the caller did not go on after the job's TERM (exit status 143)"
grep -q "^the group leader went on$" "$work/caller.out" || fail "the caller's group leader was ended"
! grep -q "not interrupted" "$work/caller.out" || fail "the job went on after TERM"

# Each part's group is gone, the child of the second part with it.
for group in $(cat "$work/parts.pids"); do
  [ "$group" != "$leader" ] || fail "a part ran in the caller's group"
  tries=0
  while [ -n "$(group_members "$group")" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "part group $group still runs: $(group_members "$group")"
    sleep 0.1
  done
done

# Left alone, a job says of each part whether it passed, and shows the log
# of one that failed.
cat >"$work/plain.sh" <<EOF
set -eu
LOG_DIR="$work/logs"
. "$parts"
part_start good sh -c 'echo fine'
part_start bad sh -c 'echo "what went wrong"; exit 3'
status=0
part_run inline sh -c 'echo "inline output"; exit 4' || status=\$?
echo "inline ended with \$status"
part_finish good
part_finish bad
echo "failed:\$PARTS_FAILED"
EOF
sh "$work/plain.sh" >"$work/plain.out" 2>&1 || fail "the job failed"
for line in "inline output" "inline ended with 4" "== good: passed \([0-9]+s\)" "what went wrong" \
  "== bad: FAILED \(exit status 3, [0-9]+s; log in $work/logs/bad.log\)" "failed: bad"; do
  grep -qxE "$line" "$work/plain.out" || fail "the job's output lacks a line matching: $line"
done
! grep -q "^fine$" "$work/plain.out" || fail "the log of a part that passed was shown"

echo "a job sent TERM ended its parts and itself; its caller went on"
