#!/usr/bin/env bash
# End-to-end cases about names and permissions that need the shell: an
# unprivileged user, links, infile and outfile spelled apart, the mode of a
# new file. Where the system fails the program (standard streams, full
# disks, FIFOs, limits) is the fault scenarios' part, tests/fault/.
#
# Usage: posix_cases.sh BINARY CASE SCRATCH
# Exits 0 when the case passes, 77 when this machine cannot run it, 1 when it
# fails.
set -u

bin=$1
case_name=$2
scratch=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# expect_bytes FILE PRINTF_FORMAT: FILE holds exactly those bytes.
# shellcheck disable=SC2059  # the bytes are given as a printf format
expect_bytes() {
  printf "$2" >"$scratch/expected" || fail "cannot write the expected bytes"
  if ! cmp -s "$scratch/expected" "$1"; then
    echo "expected:" >&2
    od -c "$scratch/expected" >&2
    echo "actual:" >&2
    od -c "$1" >&2 2>/dev/null || echo "(no file $1)" >&2
    fail "$1 differs"
  fi
}

expect_status() {
  [ "$1" = "$2" ] || fail "exit status $1, expected $2"
}

expect_empty() {
  [ ! -s "$1" ] || { cat "$1" >&2; fail "$1 is not empty"; }
}

# Runs a command as a user without privileges, so that permissions count
# also when the tests run as root. The case then moves to a directory in /tmp
# that such a user can reach, with its own copy of the binary.
unprivileged=()
prepare_unprivileged() {
  if [ "$(id -u)" != 0 ]; then
    return
  fi
  command -v setpriv >/dev/null || skip "root without setpriv"
  private=$(mktemp -d) || fail "mktemp"
  trap 'rm -rf "$private"' EXIT
  cp "$bin" "$private/incmerge" || fail "cannot copy $bin"
  chmod 755 "$private" "$private/incmerge"
  bin="$private/incmerge"
  scratch=$private
  cd "$scratch" || fail "cd $scratch"
  unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  "${unprivileged[@]}" test -x "$bin" ||
    skip "$private is out of reach for an unprivileged user"
}

# Two files, the first including the second.
write_pair() {
  printf 'top\r\n#include "part.txt"\r\nend\r\n' >in.txt
  printf 'part\r\n' >part.txt
}

case_read_only_outfile() {
  prepare_unprivileged
  write_pair
  printf 'keep\r\n' >ro.txt
  chmod 444 ro.txt
  chmod 777 .
  "${unprivileged[@]}" "$bin" in.txt ro.txt >console 2>errors
  expect_status $? 1
  expect_bytes console 'Can\047t open output file: ro.txt\r\n'
  # The same file as infile and outfile: still refused, still unchanged.
  "${unprivileged[@]}" "$bin" ro.txt ro.txt >>console 2>>errors
  expect_status $? 1
  local refused='Can\047t open output file: ro.txt\r\n'
  expect_bytes console "$refused$refused"
  expect_bytes ro.txt 'keep\r\n'
  expect_empty errors
}

case_unreadable_include() {
  prepare_unprivileged
  write_pair
  chmod 000 part.txt
  chmod 777 .
  "${unprivileged[@]}" "$bin" in.txt out.txt >console 2>errors
  expect_status $? 1
  expect_bytes console \
    'Reading file: in.txt\r\nCan\047t open input file: part.txt\r\n'
  expect_bytes out.txt 'top\r\n'
  expect_empty errors
}

# A directive that reaches the output file through another name is refused.
case_output_file_symlink() {
  printf 'before\r\n#include "alias.txt"\r\nafter\r\n' >in.txt
  ln -s out.txt alias.txt || fail "ln -s"
  "$bin" in.txt out.txt >console 2>errors
  expect_status $? 1
  expect_bytes console \
    'Reading file: in.txt\r\nCan\047t include output file: alias.txt\r\n'
  expect_bytes out.txt 'before\r\n'
  expect_empty errors
}

case_output_file_hard_link() {
  printf 'before\r\n#include "twin.txt"\r\nafter\r\n' >in.txt
  printf 'old\r\n' >out.txt
  ln out.txt twin.txt || fail "ln"
  "$bin" in.txt out.txt >console 2>errors
  expect_status $? 1
  expect_bytes console \
    'Reading file: in.txt\r\nCan\047t include output file: twin.txt\r\n'
  expect_bytes out.txt 'before\r\n'
  expect_empty errors
}

# infile and outfile name one file, however each is spelled: refused before
# the file is emptied, and it keeps every byte.
case_infile_is_outfile_spellings() {
  local source='was here\r\n#include "other.txt"\r\n'
  printf 'never read\r\n' >other.txt
  mkdir sub || fail "mkdir"
  local spellings=(
    "doc.txt doc.txt"
    "./doc.txt doc.txt"
    "doc.txt sub/../doc.txt"
    "doc.txt $PWD/doc.txt"
    "$PWD/doc.txt ./doc.txt"
    "doc.txt twin.txt"
    "twin.txt doc.txt"
    "doc.txt alias.txt"
    "alias.txt doc.txt")
  local pair infile outfile
  for pair in "${spellings[@]}"; do
    read -r infile outfile <<<"$pair"
    [ -n "$outfile" ] || fail "a blank in $PWD splits the pair"
    rm -f doc.txt twin.txt alias.txt
    printf "$source" >doc.txt
    ln doc.txt twin.txt || fail "ln"
    ln -s doc.txt alias.txt || fail "ln -s"
    "$bin" "$infile" "$outfile" >console 2>errors
    expect_status $? 1
    expect_bytes console "Can\047t include output file: ${infile//%/%%}\r\n"
    expect_bytes doc.txt "$source"
    expect_empty errors
  done
}

# A new output file gets the default protection, 0644, less the umask, in
# build mode too, where the file that replaces the output is new.
case_new_outfile_mode() {
  write_pair
  local mask mode options
  for options in "" "--depfile out.d"; do
    for mask in 022 027 077 000; do
      rm -f out.txt
      # shellcheck disable=SC2086  # the options are words
      (umask "$mask" && exec "$bin" $options in.txt out.txt >/dev/null \
        2>errors)
      expect_status $? 0
      mode=$(stat -c %a out.txt)
      [ "$mode" = "$(printf '%o' $((0644 & ~0$mask)))" ] ||
        fail "build mode '$options', umask $mask gave mode $mode"
    done
  done
}

# The files of the dependency file are those the system opened: a ".."
# after a linked folder leads where the link points, while a name through
# the link without ".." keeps it, so that a link pointed elsewhere is seen.
# A name that climbs out of a link also lists the folder holding the link,
# whose time changes when the link is pointed elsewhere: make then merges
# again, and only then.
case_build_mode_linked_folders() {
  mkdir -p sub/deep v2/deep build || fail "mkdir"
  ln -s sub/deep link || fail "ln -s"
  printf '#include "link/../c.txt"\r\n#include "link/d.txt"\r\n' >in.txt
  printf 'C below sub\r\n' >sub/c.txt
  printf 'C below v2\r\n' >v2/c.txt
  printf 'C at the top\r\n' >c.txt
  printf 'D\r\n' >sub/deep/d.txt
  cp sub/deep/d.txt v2/deep/d.txt
  # Any name made in the top folder after the merge changes its time, the
  # checks' own file too, which is made now. The system may stamp a file
  # with a coarser clock than a folder: the merge comes a clock tick after
  # the tree is made, the re-pointing one after the merge.
  : >expected
  sleep 0.1
  "$bin" --depfile build/out.d in.txt build/out.txt >build/console \
    2>build/errors
  expect_status $? 0
  expect_bytes build/out.txt 'C below sub\r\nD\r\n'
  local top=${PWD//%/%%}
  expect_bytes build/out.d "build/out.txt: \\\\\n  $top/in.txt \\\\\n\
  $top/sub/c.txt \\\\\n  $top \\\\\n  $top/link/d.txt\n\n$top/in.txt:\n\n\
$top/sub/c.txt:\n\n$top:\n\n$top/link/d.txt:\n"
  expect_empty build/errors
  command -v make >/dev/null || return 0
  printf 'build/out.txt:\n\t"%s" --depfile build/out.d in.txt $@\n%s\n' \
    "$bin" "include build/out.d" >build/Makefile
  make -r -q -f build/Makefile >/dev/null 2>&1 ||
    fail "make finds the output out of date right after the merge"
  sleep 0.1
  rm link && ln -s v2/deep link || fail "re-pointing link"
  make -r -s -f build/Makefile >/dev/null 2>build/errors ||
    fail "make failed after link was re-pointed"
  expect_bytes build/out.txt 'C below v2\r\nD\r\n'
}

# A dependency file that is the output by another spelling, through a
# linked folder or "..", is refused before anything is made, whether or not
# the output exists yet.
case_build_mode_depfile_is_output_spelled_apart() {
  write_pair
  mkdir sub || fail "mkdir"
  ln -s . build || fail "ln -s"
  local depfile existing
  for existing in no yes; do
    [ "$existing" = no ] || printf 'old\r\n' >book.out
    for depfile in build/book.out ./book.out sub/../book.out \
      build/build/sub/../book.out; do
      "$bin" --depfile "$depfile" in.txt book.out >console 2>errors
      expect_status $? 1
      expect_bytes console \
        "Can\047t write dependency file over input or output file: $depfile\r\n"
      expect_empty errors
      if [ "$existing" = no ]; then
        [ ! -e book.out ] || fail "book.out was made for --depfile $depfile"
      else
        expect_bytes book.out 'old\r\n'
      fi
    done
  done
}

# Where the output may not be replaced (a read-only file, a folder that
# takes no new file), the run is refused and leaves every file as it was.
case_build_mode_unwritable_output() {
  prepare_unprivileged
  write_pair
  mkdir closed || fail "mkdir"
  printf 'keep\r\n' >ro.txt
  printf 'keep\r\n' >closed/out.txt
  chmod 444 ro.txt
  chmod 777 .
  chmod 555 closed
  local outfile
  for outfile in ro.txt closed/out.txt; do
    "${unprivileged[@]}" "$bin" --depfile out.d in.txt "$outfile" \
      >console 2>errors
    expect_status $? 1
    expect_bytes console "Can\047t open output file: $outfile\r\n"
    expect_bytes "$outfile" 'keep\r\n'
    expect_empty errors
  done
  [ "$(find . -name '.*incmerge-*' -o -name out.d)" = "" ] ||
    fail "a file was left behind: $(find . -name '.*incmerge-*' -o -name out.d)"
}

# An output that is a symbolic link stays one: the file it points to is
# replaced. A FIFO is written as it is, never replaced by a file.
case_build_mode_linked_and_fifo_output() {
  write_pair
  mkdir real || fail "mkdir"
  printf 'old\r\n' >real/book.txt
  ln -s real/book.txt link.txt || fail "ln -s"
  "$bin" --depfile out.d in.txt link.txt >/dev/null 2>errors
  expect_status $? 0
  [ -L link.txt ] || fail "link.txt is no longer a symbolic link"
  expect_bytes real/book.txt 'top\r\npart\r\nend\r\n'
  mkfifo pipe || skip "mkfifo"
  cat pipe >from_pipe &
  "$bin" --depfile out.d in.txt pipe >/dev/null 2>>errors
  expect_status $? 0
  wait
  [ -p pipe ] || fail "the FIFO was replaced"
  expect_bytes from_pipe 'top\r\npart\r\nend\r\n'
  expect_empty errors
}

# A merge ended half way leaves the previous output and list: the part is
# a FIFO that the case holds open, so the signal comes while it is read. A
# signal the program can see first (a termination request, a hang-up) has
# it remove its new file too; a kill leaves that hidden file behind.
case_build_mode_killed_merge() {
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  printf 'previous\r\n' >out.txt
  local top=${PWD//%/%%}
  local list="out.txt: \\\\\n  $top/in.txt\n\n$top/in.txt:\n"
  printf "$list" >out.d
  mkfifo part.fifo || skip "mkfifo"
  local signal pid tries left
  for signal in TERM HUP KILL; do
    rm -f console
    "$bin" --depfile out.d in.txt out.txt >console 2>errors &
    pid=$!
    exec 3>part.fifo
    printf 'first line\r\n' >&3
    tries=0
    until grep -q 'Reading file: part.fifo' console; do
      tries=$((tries + 1))
      [ "$tries" -lt 5000 ] || fail "the merge never read part.fifo"
      sleep 0.01
    done
    kill -s "$signal" "$pid"
    wait "$pid"
    expect_status $? $((128 + $(kill -l "$signal")))
    exec 3>&-
    expect_bytes out.txt 'previous\r\n'
    expect_bytes out.d "$list"
    left=$(find . -type f ! -name in.txt ! -name out.txt ! -name out.d \
      ! -name console ! -name errors ! -name expected)
    if [ "$signal" = KILL ]; then
      left=$(echo "$left" | grep -v '^\./\.out\.txt\.incmerge-')
    fi
    [ -z "$left" ] || fail "left behind after SIG$signal: $left"
  done
}

[ "$(type -t "case_$case_name")" = function ] || fail "no case $case_name"
case "$bin" in
/*) ;;
*) bin="$PWD/$bin" ;;
esac
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" ||
  fail "cannot prepare $scratch"
scratch=$PWD
"case_$case_name"
echo "PASS: $case_name"
