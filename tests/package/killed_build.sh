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

setsid "$@" >/dev/null 2>&1 &
session=$!
exec 3>"$fifo" # returns once the merge has opened the part
printf 'the first line of a part cut short\n' >&3

# The fields of a /proc/PID/stat after the command name: state, parent,
# group, session.
session_of() {
  set -- ${1##*) }
  echo "$4"
}
members=""
for process in /proc/[0-9]*; do
  stat=$(cat "$process/stat" 2>/dev/null) || continue
  if [ "$(session_of "$stat")" = "$session" ]; then
    members="$members ${process#/proc/}"
  fi
done
kill -KILL $members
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
