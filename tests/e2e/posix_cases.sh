#!/usr/bin/env bash
# End-to-end cases that need the shell: closed standard streams, a pipe
# without reader, /dev/full, permissions, FIFOs and links.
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

# Two files, the first including the second, and the output they make.
write_pair() {
  printf 'top\r\n#include "part.txt"\r\nend\r\n' >in.txt
  printf 'part\r\n' >part.txt
}
pair_out='top\r\npart\r\nend\r\n'
pair_console='Reading file: in.txt\r\nReading file: part.txt\r\n'

case_stdout_closed() {
  write_pair
  "$bin" in.txt out.txt >&- 2>errors
  expect_status $? 0
  expect_bytes out.txt "$pair_out"
  expect_empty errors
}

# Standard input, output and error all missing: the opened files must not
# take their places, or the messages would land in the output file.
case_standard_streams_closed() {
  write_pair
  "$bin" in.txt out.txt <&- >&- 2>&-
  expect_status $? 0
  expect_bytes out.txt "$pair_out"
}

# Standard output is a pipe whose reader is gone before the run starts: the
# writes fail, the process must not die of it and the output file is whole.
case_stdout_reader_gone() {
  write_pair
  mkfifo pipe || fail "mkfifo"
  (exec 3<pipe) &  # opens the read end and closes it at once
  local reader=$!
  exec 4>pipe  # returns once the reader has opened it
  wait "$reader"
  "$bin" in.txt out.txt >&4 2>errors
  local status=$?
  exec 4>&-
  expect_status $status 0
  expect_bytes out.txt "$pair_out"
  expect_empty errors
}

# A full disk: the run goes its usual course, then says that the output
# file could not be written and ends with status 1.
case_dev_full_outfile() {
  [ -c /dev/full ] || skip "no /dev/full"
  write_pair
  "$bin" in.txt /dev/full >console 2>errors
  expect_status $? 1
  expect_bytes console \
    "$pair_console"'Can\047t write output file: /dev/full\r\n'
  expect_empty errors
}

# Nothing to write fails nothing, even on a full disk.
case_dev_full_nothing_written() {
  [ -c /dev/full ] || skip "no /dev/full"
  : >empty.txt
  "$bin" empty.txt /dev/full >console 2>errors
  expect_status $? 0
  expect_bytes console 'Reading file: empty.txt\r\n'
  expect_empty errors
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

# An included FIFO is read like a file; a 0x1A in it ends its input.
case_fifo_include() {
  printf 'top\r\n#include "pipe.txt"\r\nend\r\n' >in.txt
  mkfifo pipe.txt || fail "mkfifo"
  printf 'p1\r\np2\032p3\r\n' >pipe.txt &
  local writer=$!
  "$bin" in.txt out.txt >console 2>errors
  local status=$?
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  expect_status $status 0
  expect_bytes console 'Reading file: in.txt\r\nReading file: pipe.txt\r\n'
  expect_bytes out.txt 'top\r\np1\r\np2\r\nend\r\n'
  expect_empty errors
}

# The output file may be a FIFO; its reader receives the whole output.
case_fifo_outfile() {
  write_pair
  mkfifo out.fifo || fail "mkfifo"
  cat out.fifo >received &
  local reader=$!
  "$bin" in.txt out.fifo >console 2>errors
  local status=$?
  wait "$reader"
  expect_status $status 0
  expect_bytes console "$pair_console"
  expect_bytes received "$pair_out"
  expect_empty errors
}

# A FIFO as the output is never read back: neither through a directive,
# which would loop without end, nor as infile, which would wait forever.
case_fifo_outfile_read_back() {
  printf 'before\r\n#include "out.fifo"\r\nafter\r\n' >in.txt
  mkfifo out.fifo || fail "mkfifo"
  local args
  for args in "in.txt out.fifo" "out.fifo out.fifo"; do
    cat out.fifo >received &
    local reader=$!
    # shellcheck disable=SC2086  # two words
    timeout 60 "$bin" $args >console 2>errors
    local status=$?
    wait "$reader"
    expect_status $status 1
    expect_empty errors
    if [ "$args" = "in.txt out.fifo" ]; then
      expect_bytes console \
        'Reading file: in.txt\r\nCan\047t include output file: out.fifo\r\n'
      expect_bytes received 'before\r\n'
    else
      expect_bytes console 'Can\047t include output file: out.fifo\r\n'
      expect_bytes received ''
    fi
  done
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

# A new output file gets the default protection, 0644, less the umask.
case_new_outfile_mode() {
  write_pair
  local mask mode
  for mask in 022 027 077 000; do
    rm -f out.txt
    (umask "$mask" && exec "$bin" in.txt out.txt >/dev/null 2>errors)
    expect_status $? 0
    mode=$(stat -c %a out.txt)
    [ "$mode" = "$(printf '%o' $((0644 & ~0$mask)))" ] ||
      fail "umask $mask gave mode $mode"
  done
}

case_cycle_small_stack() {
  # A stack limit the process may not raise: the nesting stops at a failed
  # open, as at the end of the table of open files, before the stack ends.
  printf 'x\r\n#include "a.txt"\r\n' >a.txt
  (ulimit -s 512 && exec "$bin" a.txt out.txt >console 2>errors)
  expect_status $? 1
  expect_empty errors
  tr -d '\r' <console >lines
  local reads
  reads=$(grep -c '^Reading file: a.txt$' lines)
  # The table holds one file per 4 KiB of stack: 128 here, less the three
  # standard streams and the output file. A smaller margin per level would
  # open more, and a larger one fewer.
  [ "$reads" = 124 ] || fail "$reads levels, not 124"
  [ "$(wc -l <lines)" = $((reads + 1)) ] || fail "unexpected console lines"
  [ "$(tail -n 1 lines)" = "Can't open input file: a.txt" ] ||
    fail "last line: $(tail -n 1 lines)"
  [ "$(grep -c '^x' out.txt)" = "$reads" ] || fail "one x per level expected"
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
