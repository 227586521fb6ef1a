#!/bin/sh
# One merge of incmerge_merge (incmerge.bzl), run in the execution root
# with the arguments
#
#   INCMERGE OUT UNUSED DIR SRC COUNT (PATH EXECPATH)... [INCLUDE...]
#
# INCMERGE, OUT and UNUSED are execution paths: the program, the merged file
# and the list of declared inputs the merge did not read. DIR is the folder
# the directives are named from and SRC the input as named from DIR, both
# in the workspace's layout. COUNT pairs follow, each a declared input's
# place in that layout and its execution path; the rest are -I folders.
#
# The merge runs in a view: a folder that holds the declared inputs alone,
# each at its place in the workspace, so a directive that names a part
# nobody declared fails with incmerge's own message under every strategy
# (sandboxed, local, remote), and a source part and a generated one are
# named alike. Only the program's exit status, its console lines and the
# outputs leave the action. Plain POSIX sh with mkdir, ln, rm and awk, so
# that it runs as /bin/sh and as Bazel's shell on Windows (MSYS2's bash).

set -u
incmerge=$1 out=$2 unused=$3 dir=$4 src=$5 count=$6
shift 6

view=$out.incmerge-view
map=$out.incmerge-map
trail=$out.incmerge-trail
includes=$out.incmerge-includes
cleanup() { rm -rf "$view" "$map" "$trail" "$includes"; }
cleanup
mkdir -p "$view" || exit 1
: >"$map"
while [ "$count" -gt 0 ]; do
  case $1 in
    */*) mkdir -p "$view/${1%/*}" || exit 1 ;;
  esac
  # An absolute target: the link must not depend on where the view lies.
  ln -s "$PWD/$2" "$view/$1" || exit 1
  printf '%s\n%s\n' "$1" "$2" >>"$map"
  shift 2
  count=$((count - 1))
done
mkdir -p "$view/$dir" || exit 1

# The rest are the -I folders, each passed as its own option.
: >"$includes"
n=$#
while [ "$n" -gt 0 ]; do
  printf '%s\n' "$1" >>"$includes"
  set -- "$@" -I "$1"
  shift
  n=$((n - 1))
done

# The output by a relative name from DIR: no absolute path reaches the
# program's command line, whatever the system's spelling of paths.
up=$(printf '%s\n' "$view/$dir" | awk -F/ '{
  for (i = 1; i <= NF; i++) if ($i != "" && $i != ".") printf "../" }')

"$PWD/$incmerge" -C "$view/$dir" "$@" "$src" "$up$out" >"$trail"
status=$?
if [ "$status" != 0 ]; then
  # incmerge's own messages, which say what failed and in which file.
  cat "$trail" >&2
  cleanup
  exit "$status"
fi

# The console trail names every file read, as its directive wrote it and
# with a CR LF ending. A name is taken from DIR and from each -I folder; a
# name inside the view counts as read in every spelling it might stand
# for (with \ read as /, in any case), so the list of unread inputs errs
# only towards too few. A name outside the view is a file nobody declared:
# the merge fails, since a cache would hand out its result without it.
awk -v dir="$dir" -v mapfile="$map" -v includesfile="$includes" '
  function normal(path,    parts, n, i, depth, stack, result) {
    n = split(path, parts, "/")
    depth = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") {
        if (depth == 0) return ""
        depth--
      } else {
        stack[++depth] = parts[i]
      }
    }
    result = "."
    for (i = 1; i <= depth; i++)
      result = (i == 1) ? stack[i] : result "/" stack[i]
    return result
  }
  function max(a, b) { return a > b ? a : b }
  # A drive letter counts only in the Windows reading: on other systems
  # "c:notes" is a plain name.
  function absolute(name, windows) {
    return name ~ /^\// || (windows && name ~ /^[A-Za-z]:/)
  }
  # Marks NAME, taken from FOLDER, as read (WINDOWS: as Windows reads it):
  # 2 where it is a declared input, 1 elsewhere in the view, 0 outside it.
  function mark(folder, name, windows,    path) {
    if (absolute(name, windows) || absolute(folder, windows)) return 0
    path = normal(folder "/" name)
    if (path == "") return 0
    read[path] = 1
    read[tolower(path)] = 1
    return (path in place || tolower(path) in lowerplace) ? 2 : 1
  }
  BEGIN {
    while ((getline line < mapfile) > 0) {
      getline exec < mapfile
      order[++inputs] = line
      place[line] = exec
      lowerplace[tolower(line)] = 1
    }
    while ((getline line < includesfile) > 0) include[++folders] = line
  }
  {
    sub(/\r$/, "")
    if (substr($0, 1, 14) != "Reading file: ") { unknown = 1; next }
    name = substr($0, 15)
    found = 0
    for (variant = 1; variant <= 2; variant++) {
      if (variant == 2) gsub(/\\/, "/", name)
      found = max(found, mark(dir, name, variant == 2))
      for (i = 1; i <= folders; i++)
        found = max(found, mark(dir "/" include[i], name, variant == 2))
    }
    # In the view but none of its inputs: every input counts as read.
    if (found == 1) unknown = 1
    if (found == 0) {
      print "incmerge_merge: read a file that is no declared input: " name \
        > "/dev/stderr"
      outside = 1
    }
  }
  END {
    if (outside) exit 1
    for (i = 1; i <= inputs; i++) {
      path = order[i]
      if (unknown || path in read || tolower(path) in read) continue
      print place[path]
    }
  }' "$trail" >"$unused"
status=$?
cleanup
exit "$status"
