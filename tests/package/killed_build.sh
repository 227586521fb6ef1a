#!/bin/sh
# killed_build.sh FIFO TEXT BUILD-COMMAND...
#
# Kills a build in the middle of a merge, then builds again. The merge
# includes FIFO, a named pipe, so it waits there for as long as this script
# wants: the first build runs in a session of its own, gets one line of the
# part once the merge has opened it, and every process of the session is
# killed with SIGKILL while the merge waits for the rest (Ninja runs each
# command in a process group of its own, so the build tool's group alone
# would miss the merge). The second build gets TEXT through the pipe, if it
# reads the part at all; its output and status are this script's. Linux
# only: the session's processes are found under /proc.
fifo=$1
text=$2
shift 2

# The fields of a /proc/PID/stat after the command name: state, parent,
# group, session.
session_of() {
  set -- ${1##*) }
  echo "$4"
}
# Whether the first build still runs: an ended process stays a zombie
# until this script waits for it.
first_build_runs() {
  stat=$(cat "/proc/$session/stat" 2>/dev/null) || return 1
  set -- ${stat##*) }
  [ "$1" != Z ]
}
# The processes of the session, one per line.
session_members() {
  for process in /proc/[0-9]*; do
    stat=$(cat "$process/stat" 2>/dev/null) || continue
    if [ "$(session_of "$stat")" = "$session" ]; then
      echo "${process#/proc/}"
    fi
  done
}
# The processes of the session that have not ended, zombies left out.
living_members() {
  for member in $(session_members); do
    stat=$(cat "/proc/$member/stat" 2>/dev/null) || continue
    set -- ${stat##*) }
    [ "$1" = Z ] || echo "$member"
  done
}
# Whether a process of the session holds the pipe open: the merge has
# opened the part. The build tool may keep its console lines until the
# command ends, so they cannot tell.
merge_holds_pipe() {
  for member in $(session_members); do
    for descriptor in /proc/"$member"/fd/*; do
      [ "$(stat -L -c %d:%i "$descriptor" 2>/dev/null)" = "$pipe" ] &&
        return 0
    done
  done
  return 1
}

pipe=$(stat -L -c %d:%i "$fifo") || exit 1
first_log=$(mktemp) || exit 1
trap 'rm -f "$first_log"' EXIT
setsid "$@" >"$first_log" 2>&1 &
session=$!
# Holding both ends, this script never waits on the pipe. Opened after the
# build started, so that no process of the build holds it but the merge.
exec 3<>"$fifo"
until merge_holds_pipe; do
  if ! first_build_runs; then
    echo "the first build ended before the merge opened $fifo:"
    cat "$first_log"
    exit 1
  fi
  sleep 0.02
done
printf 'the first line of a part cut short\n' >&3

# A killed process closes its end of the pipe only as it goes: the writer
# below must not meet a merge that is still dying, nor one that a dying
# build tool started late.
members=$(living_members)
while [ -n "$members" ]; do
  kill -KILL $members 2>/dev/null
  sleep 0.02
  members=$(living_members)
done
wait "$session"
exec 3>&-

# A writer that nobody reads is killed, so that a build that skips the
# merge cannot hang this script.
printf '%s\n' "$text" >"$fifo" &
writer=$!
"$@" 2>&1
status=$?
kill "$writer" 2>/dev/null
exit "$status"
