# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the parts of a long job (scripts/run-tests.sh), each in a process
# group of its own, and ends only those when the job is interrupted. Sourced,
# with LOG_DIR naming an existing folder (absolute) for the parts' logs.
#
# A part is started by setsid, which makes it the leader of a new process
# group (and session) under its own process id: everything it starts stays in
# that group unless it makes one of its own. On INT or TERM the job sends TERM
# to each part's group by that id, waits for the parts, and exits with 128
# plus the signal's number. It never signals its own group, which it shares
# with whatever started it (a CI step, make, another script): a job that sent
# "kill 0" would end its caller too. A part is not in the terminal's
# foreground group, so a Ctrl-C at the terminal reaches the job alone, which
# ends the parts.
#
# The parts run in the background, and the job waits on them with the shell's
# wait, which a trapped signal interrupts: a command run in the foreground
# would hold the trap back until it ended.
#
#   part_start NAME COMMAND...   starts a part beside the job; its output
#                                goes to LOG_DIR/NAME.log
#   part_finish NAME             waits for it and says how it ended, with its
#                                log when it failed
#   part_run NAME COMMAND...     runs a part whose output goes where the
#                                job's goes, and returns its exit status
#
# PARTS_FAILED lists the parts that failed so far; part_pids the process ids
# (and so process groups) of the parts started.

PARTS_FAILED=""
part_pids=""

# Ends every part started (its whole group), waits for them, exits.
parts_end() {
  trap - INT TERM
  for part_pid in $part_pids; do
    # (dash's kill takes no "--": a negative id right after the signal is a group)
    kill -TERM "-$part_pid" 2>/dev/null || true
  done
  for part_pid in $part_pids; do
    wait "$part_pid" 2>/dev/null || true
  done
  exit "$1"
}
trap 'parts_end 130' INT
trap 'parts_end 143' TERM

# Starts the command in a new process group, in the background; the group's
# id is $!. It writes its exit status and seconds to LOG_DIR/NAME.status.
# (The shell's variables are global: those of these functions start with
# part_, so that a job's own are left alone.)
parts_spawn() {
  part_name="$1"
  shift
  # shellcheck disable=SC2016
  setsid sh -c '
    status_file="$1"
    shift
    start=$(date +%s)
    status=0
    "$@" || status=$?
    echo "$status $(($(date +%s) - start))" >"$status_file"
    exit "$status"' part "$LOG_DIR/$part_name.status" "$@" </dev/null &
  part_pids="$part_pids $!"
  eval "part_pid_$part_name=$!"
}

part_start() {
  part_name="$1"
  shift
  parts_spawn "$part_name" "$@" >"$LOG_DIR/$part_name.log" 2>&1
}

part_finish() {
  eval "wait \"\$part_pid_$1\"" || true
  part_status=1
  part_seconds="?"
  read -r part_status part_seconds <"$LOG_DIR/$1.status" || true
  if [ "$part_status" -eq 0 ]; then
    echo "== $1: passed (${part_seconds}s)"
  else
    cat "$LOG_DIR/$1.log"
    echo "== $1: FAILED (exit status $part_status, ${part_seconds}s; log in $LOG_DIR/$1.log)"
    PARTS_FAILED="$PARTS_FAILED $1"
  fi
}

part_run() {
  parts_spawn "$@"
  part_status=0
  eval "wait \"\$part_pid_$1\"" || part_status=$?
  return "$part_status"
}
