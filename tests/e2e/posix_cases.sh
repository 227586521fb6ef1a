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

# expect_bytes FILE PRINTF_FORMAT [WHAT]: FILE holds exactly those bytes;
# WHAT says which behaviour a difference breaks.
# shellcheck disable=SC2059  # the bytes are given as a printf format
expect_bytes() {
  printf "$2" >"$scratch/expected" || fail "cannot write the expected bytes"
  if ! cmp -s "$scratch/expected" "$1"; then
    echo "expected:" >&2
    od -c "$scratch/expected" >&2
    echo "actual:" >&2
    od -c "$1" >&2 2>/dev/null || echo "(no file $1)" >&2
    fail "$1 differs${3:+: $3}"
  fi
}

# expect_status ACTUAL EXPECTED [WHAT]
expect_status() {
  [ "$1" = "$2" ] || fail "exit status $1, expected $2${3:+: $3}"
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

# A folder that the user may not enter (no search permission) is named by
# -C as given, in build mode too, and nothing in it or beside it is made or
# emptied.
case_folder_not_enterable() {
  prepare_unprivileged
  mkdir closed || fail "mkdir"
  printf 'top\r\n' >closed/in.txt
  printf 'previous\r\n' >closed/out.txt
  chmod 666 closed
  chmod 777 .
  local options
  for options in "" "--depfile out.d"; do
    # shellcheck disable=SC2086  # the options are words
    "${unprivileged[@]}" "$bin" -C closed $options in.txt out.txt \
      >console 2>errors
    expect_status $? 1 "-C closed $options"
    expect_bytes console 'Can\047t change to folder: closed\r\n'
    expect_empty errors
  done
  chmod 755 closed
  expect_bytes closed/out.txt 'previous\r\n'
  [ "$(ls closed)" = "$(printf 'in.txt\nout.txt')" ] ||
    fail "the folder holds $(ls closed)"
  [ ! -e out.txt ] && [ ! -e out.d ] || fail "a file was made beside it"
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
# again, and only then. A link to a full name is read from the root, not
# from its folder.
case_build_mode_linked_folders() {
  mkdir -p sub/deep v2/deep build links || fail "mkdir"
  ln -s sub/deep link || fail "ln -s"
  ln -s "$PWD/sub/deep" links/full || fail "ln -s"
  printf '#include "link/../c.txt"\r\n#include "link/d.txt"\r\n%s\r\n' \
    '#include "links/full/../e.txt"' >in.txt
  printf 'C below sub\r\n' >sub/c.txt
  printf 'E below sub\r\n' >sub/e.txt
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
  expect_bytes build/out.txt 'C below sub\r\nD\r\nE below sub\r\n'
  local top=${PWD//%/%%}
  expect_bytes build/out.d "build/out.txt: \\\\\n  $top/in.txt \\\\\n\
  $top/sub/c.txt \\\\\n  $top \\\\\n  $top/link/d.txt \\\\\n\
  $top/sub/e.txt \\\\\n  $top/links\n\n$top/in.txt:\n\n$top/sub/c.txt:\n\n\
$top:\n\n$top/link/d.txt:\n\n$top/sub/e.txt:\n\n$top/links:\n"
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
  expect_bytes build/out.txt 'C below v2\r\nD\r\nE below sub\r\n'
  # Beside the output or the list, the link's folder changes with every
  # build: the part is merged on every build, and the run says so.
  "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0
  # link/d.txt, read after it, goes through no link's folder of its own;
  # links/full sits in a folder that no build writes to.
  local untracked='Can\047t track file, merging on every build: link/../c.txt'
  local read='Reading file: in.txt\r\nReading file: link/../c.txt\r\n'
  expect_bytes console "${read}Reading file: link/d.txt\r\n\
Reading file: links/full/../e.txt\r\n$untracked\r\n" \
    "link/../c.txt and it alone is merged on every build"
  local depfile out
  for depfile in out.d build/out.d; do
    for out in out.txt build/out.txt; do
      [ "$depfile|$out" != "build/out.d|build/out.txt" ] || continue
      "$bin" --depfile "$depfile" in.txt "$out" >console 2>errors
      expect_status $? 0
      grep -qx "Can't track file, merging on every build: link/../c.txt"$'\r' \
        console ||
        fail "no word that link/../c.txt is merged on every build with" \
          "--depfile $depfile and output $out"
    done
  done
}

# Where the current folder is gone (removed under a shell that sits in it),
# no full name can be made of a relative one: every part is named untracked
# and the list keeps the output out of date, never naming a part as written,
# which a build tool would look for in a folder of its own.
case_build_mode_current_folder_gone() {
  mkdir gone || fail "mkdir"
  printf 'top\r\n#include "../part.txt"\r\n' >in.txt
  printf 'part\r\n' >part.txt
  (cd gone && rmdir ../gone &&
    exec "$bin" --depfile ../out.d ../in.txt ../out.txt) >console 2>/dev/null
  expect_status $? 0 "a merge run from a removed folder"
  expect_bytes console 'Reading file: ../in.txt\r\nReading file: ../part.txt\r
Can\047t track file, merging on every build: ../in.txt\r
Can\047t track file, merging on every build: ../part.txt\r\n' \
    "parts named by a relative name, untracked"
  expect_bytes out.txt 'top\r\npart\r\n'
  expect_bytes out.d \
    '../out.txt: \\\n  incmerge-untracked\n\nincmerge-untracked:\n' \
    "the list names parts by the names they were written as"
}

# A part's whole name is checked, also the folders the merge runs in or
# reaches through "..": a '=' in any of them, which make reads as a variable,
# leaves the part untracked, and so does one in the folder holding a link
# the name goes through.
case_build_mode_untrackable_folders() {
  mkdir -p 'a=b' top/sub/deep 'top/x=y' 'w=1' || fail "mkdir"
  ln -s ../sub/deep 'top/x=y/lnk' || fail "ln -s"
  printf 'P\r\n' >'a=b/p.txt'
  printf 'C\r\n' >top/sub/c.txt
  printf 'Q\r\n' >top/q.txt
  printf '#include "../a=b/p.txt"\r\n#include "q.txt"\r\n' >top/in.txt
  printf '#include "x=y/lnk/../c.txt"\r\n#include "q.txt"\r\n' \
    >top/linked.txt
  printf 'W\r\n#include "q.txt"\r\n' >'w=1/in.txt'
  cp top/q.txt 'w=1/q.txt'
  local name here=${scratch//%/%%}
  for name in in linked; do
    (cd top && "$bin" --depfile out.d $name.txt out.txt >console 2>errors)
    expect_status $? 0 "$name.txt"
    expect_empty top/errors
    local part
    part=$(sed -n 's/^#include "\(.*\)"\r$/\1/p' top/$name.txt | head -n 1)
    expect_bytes top/console "Reading file: $name.txt\r\nReading file: \
$part\r\nReading file: q.txt\r\nCan\047t track file, merging on every build: \
$part\r\n" "$part is not named untracked"
    expect_bytes top/out.d "out.txt: \\\\\n  $here/top/out.txt/\
incmerge-untracked\n\n$here/top/out.txt/incmerge-untracked:\n" \
      "the list names parts below an untrackable folder"
  done
  # Every part below an untrackable current folder.
  (cd 'w=1' && "$bin" --depfile out.d in.txt out.txt >console 2>errors)
  expect_status $? 0 "in a folder named w=1"
  expect_bytes 'w=1/console' "Reading file: in.txt\r\nReading file: q.txt\r\n\
Can\047t track file, merging on every build: in.txt\r\n\
Can\047t track file, merging on every build: q.txt\r\n" \
    "parts below the current folder w=1 are not named untracked"
  expect_bytes 'w=1/out.d' \
    "out.txt: \\\\\n  incmerge-untracked\n\nincmerge-untracked:\n" \
    "the list names parts below the current folder w=1"
}

# A dependency file that is no regular file is never written over: a FIFO,
# which would hold the build until someone reads it, a folder and a device
# other than the null device are refused at once, each named for what it
# is, before any part is read, and nothing is made. The null device means
# no list, as compilers take it: the merge goes on as with any list.
case_build_mode_depfile_not_a_file() {
  command -v timeout >/dev/null || skip "no timeout"
  write_pair
  mkfifo deps.fifo || skip "mkfifo"
  mkdir deps.folder || fail "mkdir"
  local name what
  for name in deps.fifo deps.folder /dev/zero; do
    case $name in
    *.fifo) what="into a FIFO" ;;
    *.folder) what="over a folder" ;;
    *) what="into a device" ;;
    esac
    timeout 10 "$bin" --depfile "$name" in.txt out.txt >console 2>>errors
    local status=$?
    [ "$status" != 124 ] || fail "the run waited on --depfile $name"
    expect_status "$status" 1 "--depfile $name"
    expect_bytes console "Can\047t write dependency file $what: $name\r\n\
Name a file for the list, or the null device for none.\r\n" \
      "--depfile $name"
  done
  expect_empty errors
  [ ! -e out.txt ] || fail "out.txt was made"
  [ -p deps.fifo ] || fail "the FIFO changed"
  [ -z "$(ls -A deps.folder)" ] || fail "the folder changed"
  expect_no_new_file "a dependency file that is no regular file"
  [ -c /dev/null ] || skip "no null device"
  timeout 10 "$bin" --depfile /dev/null in.txt out.txt >console 2>>errors
  expect_status $? 0 "--depfile /dev/null"
  expect_bytes console "Reading file: in.txt\r\nReading file: part.txt\r\n" \
    "--depfile /dev/null"
  expect_bytes out.txt "top\r\npart\r\nend\r\n" "--depfile /dev/null"
  [ -c /dev/null ] || fail "/dev/null is no longer the null device"
  expect_no_new_file "a list written to the null device"
  # A user who may not write /dev, where no new file could replace it.
  prepare_unprivileged
  [ "${#unprivileged[@]}" != 0 ] || return 0
  write_pair
  chmod 777 .
  "${unprivileged[@]}" timeout 10 "$bin" --depfile /dev/null in.txt out.txt \
    >console 2>errors
  expect_status $? 0 "--depfile /dev/null, unprivileged"
  expect_bytes out.txt "top\r\npart\r\nend\r\n" \
    "--depfile /dev/null, unprivileged"
  [ -c /dev/null ] || fail "/dev/null is no longer the null device"
  expect_empty errors
  expect_no_new_file "an unprivileged list written to the null device"
}

# A dependency file that is the output by another spelling, through a
# linked folder or "..", is refused before anything is made, whether or not
# the output exists yet; so is a hard link to the output, which only the
# file's identity tells apart, and whose old bytes are no list.
case_build_mode_depfile_is_output_spelled_apart() {
  write_pair
  mkdir sub || fail "mkdir"
  ln -s . build || fail "ln -s"
  # Links to the output, read from the folder that holds them.
  ln -s ../book.out sub/up.d || fail "ln -s"
  ln -s "$PWD/book.out" sub/full.d || fail "ln -s"
  ln -s up.d sub/chain.d || fail "ln -s"
  local depfile existing twin=""
  for existing in no yes; do
    if [ "$existing" = yes ]; then
      printf 'old\r\n' >book.out
      ln book.out sub/twin.d || fail "ln"
      twin=sub/twin.d
    fi
    for depfile in build/book.out ./book.out sub/../book.out \
      build/build/sub/../book.out sub/up.d sub/full.d sub/chain.d $twin; do
      "$bin" --depfile "$depfile" in.txt book.out >console 2>errors
      expect_status $? 1 "--depfile $depfile ($existing output) not refused"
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
  [ book.out -ef sub/twin.d ] || fail "sub/twin.d was replaced"
}

# Where the output may not be written (a read-only file, another user's
# file in a folder that takes no new file), the run is refused and leaves
# every file as it was.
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

# A file of an unprivileged user that only its owner may write, named as
# infile and outfile: build mode refuses it as the plain merge does, keeps
# every byte and makes no dependency file, although the file cannot be
# opened for reading to be compared.
case_build_mode_write_only_infile_is_outfile() {
  prepare_unprivileged
  chmod 777 .
  "${unprivileged[@]}" sh -c 'printf "keep\r\n" >wo.txt && chmod 200 wo.txt' ||
    fail "cannot make wo.txt"
  local options infile
  for options in "" "--depfile out.d"; do
    for infile in wo.txt ./wo.txt; do
      # shellcheck disable=SC2086  # the options are words
      "${unprivileged[@]}" "$bin" $options "$infile" wo.txt >console 2>errors
      expect_status $? 1 "'$options $infile wo.txt' not refused"
      expect_bytes console "Can\047t include output file: $infile\r\n" \
        "'$options $infile wo.txt' not refused as the output named as input"
      chmod 600 wo.txt
      expect_bytes wo.txt 'keep\r\n' "'$options $infile wo.txt' changed it"
      chmod 200 wo.txt
      expect_empty errors
    done
  done
  [ "$(find . -name '.*incmerge-*' -o -name out.d)" = "" ] ||
    fail "a file was left behind: $(find . -name '.*incmerge-*' -o -name out.d)"
}

# An existing folder as the output, empty or not: build mode refuses it at
# once, before any input is read, and leaves the folder as it was.
case_build_mode_folder_output() {
  write_pair
  mkdir empty full || fail "mkdir"
  printf 'kept\r\n' >full/file.txt
  local outfile
  for outfile in empty full full/; do
    "$bin" --depfile out.d in.txt "$outfile" >console 2>errors
    expect_status $? 1 "the folder $outfile as output not refused"
    expect_bytes console "Can\047t open output file: $outfile\r\n" \
      "the folder $outfile as output not refused before any input is read"
    expect_empty errors
  done
  [ -d empty ] && [ -z "$(ls -A empty)" ] || fail "the empty folder changed"
  [ "$(ls -A full)" = file.txt ] || fail "the folder full changed"
  expect_bytes full/file.txt 'kept\r\n'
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
  local status=$?
  # A merge that never opened the FIFO leaves the reader waiting in its
  # open: opening and closing the other end, which never waits, ends it.
  : 3<>pipe
  wait
  expect_status "$status" 0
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
  local signal pid left
  for signal in TERM HUP KILL; do
    start_paused_merge "$bin" --depfile out.d in.txt out.txt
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

# No hidden new file is left beside the output (or anywhere below here).
expect_no_new_file() {
  local left
  left=$(find . -name '.*.incmerge-*')
  [ -z "$left" ] || fail "$1 left a new file behind: $left"
}

# Starts a merge in the background (pid in $pid) that stops at part.fifo,
# which descriptor 3 holds open for writing, until the case goes on.
start_paused_merge() {
  rm -f console  # what an earlier merge said must not count as this one's
  "$@" >console 2>errors &
  pid=$!
  # Read and write, so that the open never waits for a merge that never
  # opens the part: the wait below is bounded instead.
  exec 3<>part.fifo
  printf 'first line\r\n' >&3
  wait_until "$pid" console "it read part.fifo" \
    grep -q 'Reading file: part.fifo' console
}

# wait_until PID CONSOLE WHAT COMMAND...: polls COMMAND until it succeeds;
# fails when the merge PID, which writes CONSOLE, ends first, or after 50 s.
wait_until() {
  local merge=$1 said=$2 what=$3 tries=0
  shift 3
  until "$@" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 5000 ] || fail "the merge never got where $what"
    kill -0 "$merge" 2>/dev/null ||
      fail "the merge ended before $what: $(cat "$said")"
    sleep 0.01
  done
}

# A replaced output and list keep their permission bits, and their owner and
# group where the system lets the merge give them; an owner it may not give
# has the file written in place, so it keeps its owner all the same.
case_build_mode_keeps_mode_and_owner() {
  write_pair
  local mode
  for mode in 600 755 640; do
    printf 'old\r\n' >out.txt
    printf 'out.txt:\n' >out.d
    chmod "$mode" out.txt out.d
    "$bin" --depfile out.d in.txt out.txt >console 2>errors
    expect_status $? 0
    expect_bytes out.txt 'top\r\npart\r\nend\r\n'
    [ "$(stat -c %a out.txt)" = "$mode" ] ||
      fail "chmod $mode output became $(stat -c %a out.txt)"
    [ "$(stat -c %a out.d)" = "$mode" ] ||
      fail "chmod $mode list became $(stat -c %a out.d)"
  done
  expect_no_new_file "a build"
  [ "$(id -u)" = 0 ] || skip "owners: only root can give a file away"
  # Another owner, group or both; set-id bits, which giving a file away
  # clears, stay too.
  local owner
  for owner in 65534:65534 0:65534 65534:0; do
    chown "$owner" out.txt out.d
    chmod 6750 out.txt out.d
    "$bin" --depfile out.d in.txt out.txt >console 2>errors
    expect_status $? 0
    [ "$(stat -c %u:%g:%a out.txt out.d | sort -u)" = "$owner:6750" ] ||
      fail "$owner 6750 became $(stat -c %u:%g:%a out.txt out.d)"
  done
  # Another user's file that ours may write but not give away, in a folder
  # where it could be renamed over: written in place, its owner kept.
  prepare_unprivileged
  write_pair
  printf 'old\r\n' >out.txt
  chown 0:0 out.txt
  chmod 666 out.txt
  chmod 777 .
  "${unprivileged[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0
  expect_bytes out.txt 'top\r\npart\r\nend\r\n'
  [ "$(stat -c %u:%g:%a out.txt)" = 0:0:666 ] ||
    fail "root's writable file became $(stat -c %u:%g:%a out.txt)"
  expect_no_new_file "an unprivileged build of another user's file"
  rm -f out.d
  # And in a sticky folder, where it could not be renamed over either.
  write_pair
  printf 'old\r\n' >out.txt
  chmod 666 out.txt
  chmod 1777 .
  "${unprivileged[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0
  expect_bytes out.txt 'top\r\npart\r\nend\r\n'
  [ "$(stat -c %u:%a out.txt)" = 0:666 ] ||
    fail "root's file became $(stat -c %u:%a out.txt)"
  expect_no_new_file "an unprivileged build"
}

# Output and list names of 229 to 255 bytes, which leave no room for the
# new file's suffix, are written as the plain merge writes them.
case_build_mode_long_names() {
  write_pair
  local length name list utf8
  utf8=$(printf '\344\270\255')  # one character of three bytes
  for length in 229 240 254 255; do
    name=$(printf "%0${length}d" 0 | tr 0 o)
    list=$(printf "%0${length}d" 0 | tr 0 d)
    # The same length with a character across the place of the cut.
    [ "$length" = 240 ] && name="${name:0:218}$utf8${name:221}"
    rm -f ./o* ./d*
    for _ in 1 2; do
      "$bin" --depfile "$list" in.txt "$name" >console 2>errors
      expect_status $? 0
      expect_bytes "$name" 'top\r\npart\r\nend\r\n'
      grep -q "^$name:" "$list" || fail "no list for a $length-byte name"
    done
  done
  expect_no_new_file "a long name"
}

# A link to a file that does not exist yet has its target made, through a
# chain of links too, and stays a link: as the shell's '>' does.
case_build_mode_dangling_links() {
  write_pair
  mkdir -p gone/deep links || fail "mkdir"
  ln -s ../gone/deep/out.txt links/one || fail "ln -s"
  ln -s links/one out.txt || fail "ln -s"
  ln -s gone/out.d out.d || fail "ln -s"
  for _ in 1 2; do
    "$bin" --depfile out.d in.txt out.txt >console 2>errors
    expect_status $? 0
    { [ -L out.txt ] && [ -L links/one ] && [ -L out.d ]; } ||
      fail "a link was replaced"
    expect_bytes gone/deep/out.txt 'top\r\npart\r\nend\r\n'
    grep -q '^out.txt:' gone/out.d || fail "no list behind the link"
    expect_empty errors
  done
  expect_no_new_file "a linked output"
}

# Where the output cannot be replaced by a new file (a folder the user may
# not add to, a hard link) it is written in place, behind a list that has
# the next build merge again until the merge is whole: a killed merge is
# merged again, a finished one not.
case_build_mode_in_place() {
  # An output of the merge's own with a second name: both names see the new
  # text, whoever runs the case.
  write_pair
  printf 'old\r\n' >own.txt
  ln own.txt own-twin.txt || fail "ln"
  "$bin" --depfile own.d in.txt own.txt >console 2>errors
  expect_status $? 0
  expect_bytes own-twin.txt 'top\r\npart\r\nend\r\n' \
    "a hard link of one's own output was replaced, not written"
  prepare_unprivileged
  write_pair
  mkdir closed || fail "mkdir"
  printf 'old\r\n' >closed/out.txt
  chown 65534 closed/out.txt
  chmod 555 closed
  chmod 777 .
  "${unprivileged[@]}" "$bin" --depfile out.d in.txt closed/out.txt \
    >console 2>errors
  expect_status $? 0
  expect_bytes closed/out.txt 'top\r\npart\r\nend\r\n'
  grep -q incmerge-untracked out.d && fail "the guard list was left"
  grep -q "in.txt" out.d || fail "the list is not whole"
  # A hard link sees the new text too.
  printf 'old\r\n' >linked.txt
  ln linked.txt other-name.txt || fail "ln"
  chown 65534 linked.txt
  "${unprivileged[@]}" "$bin" --depfile out.d in.txt linked.txt \
    >console 2>errors
  expect_status $? 0
  expect_bytes other-name.txt 'top\r\npart\r\nend\r\n'
  # Killed half way, in place: the list left makes the next build merge.
  mkfifo part.fifo || skip "mkfifo"
  chmod 666 part.fifo
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  start_paused_merge "${unprivileged[@]}" "$bin" --depfile out.d in.txt \
    linked.txt
  kill -s KILL "$pid"
  wait "$pid"
  exec 3>&-
  { grep -q '^linked.txt: \\$' out.d && grep -q incmerge-untracked out.d; } ||
    fail "a killed in-place merge left the list: $(cat out.d)"
  expect_no_new_file "an in-place merge"
  expect_empty errors
}

# When the system refuses the renaming (a mount point), the output is
# written in place; when the output became something no file replaces (a
# folder) the run fails and leaves it as it is, with no new file behind.
case_build_mode_rename_refused() {
  mkfifo part.fifo || skip "mkfifo"
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  printf 'old\r\n' >out.txt
  start_paused_merge "$bin" --depfile out.d in.txt out.txt
  { rm out.txt && mkdir out.txt && touch out.txt/keep; } || fail "mkdir"
  exec 3>&-
  wait "$pid"
  expect_status $? 1
  expect_bytes console \
    'Reading file: in.txt\r\nReading file: part.fifo\r\nCan\047t write output file: out.txt\r\n'
  [ -f out.txt/keep ] || fail "the folder was changed"
  # The list, written first, must not pass the old output for up to date.
  grep -q incmerge-untracked out.d ||
    fail "a run that replaced nothing left a list: $(cat out.d)"
  expect_no_new_file "a refused rename"
  rm -rf out.txt
  [ "$(id -u)" = 0 ] || skip "a bind mount needs root"
  printf 'top\r\n' >in.txt
  printf 'old\r\n' >mounted.txt
  printf 'site\r\n' >site.txt
  mount --bind site.txt mounted.txt 2>/dev/null || skip "mount --bind refused"
  "$bin" --depfile out.d in.txt mounted.txt >console 2>errors
  local status=$?
  umount mounted.txt
  expect_status "$status" 0
  expect_bytes site.txt 'top\r\n' "the mounted file was not written over whole"
  expect_no_new_file "a mount point"
  # A list is only ever replaced whole, never written in place, so a list
  # that is a mount point of its own cannot be written: the output stays.
  printf 'out.txt:\n' >site.d
  printf 'out.txt:\n' >mounted.d
  printf 'old\r\n' >out.txt
  mount --bind site.d mounted.d || fail "mount --bind"
  "$bin" --depfile mounted.d in.txt out.txt >console 2>errors
  status=$?
  umount mounted.d
  expect_status "$status" 1
  expect_bytes console \
    'Reading file: in.txt\r\nCan\047t write dependency file: mounted.d\r\n'
  expect_bytes site.d 'out.txt:\n' "a mounted list was written in place"
  expect_bytes out.txt 'old\r\n' "the output changed beside an unwritten list"
  expect_no_new_file "a mounted list"
  # A write-only output: its new file, which takes its mode, cannot be read
  # back for the copy. A run that says it wrote the output has written it.
  prepare_unprivileged
  printf 'top\r\n' >in.txt
  printf 'old\r\n' >mounted.txt
  printf 'site\r\n' >site.txt
  chown 65534:65534 . mounted.txt site.txt
  chmod 200 mounted.txt site.txt
  mount --bind site.txt mounted.txt || fail "mount --bind"
  "${unprivileged[@]}" "$bin" --depfile out.d in.txt mounted.txt \
    >console 2>errors
  status=$?
  umount mounted.txt
  if [ "$status" = 0 ]; then
    expect_bytes site.txt 'top\r\n' "a write said done did not happen"
  else
    expect_status "$status" 1
    expect_bytes console \
      'Reading file: in.txt\r\nCan\047t write output file: mounted.txt\r\n'
    expect_bytes site.txt 'site\r\n' "a failed write changed the output"
  fi
  expect_no_new_file "a write-only mount point"
}

# Nobody but the owner may open the new file while the merge writes it, not
# even where the output lets everyone read, or the folder's default access
# list names another user; it takes the output's rights only once whole.
case_build_mode_private_new_file() {
  prepare_unprivileged
  mkfifo part.fifo || skip "mkfifo"
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  printf 'old\r\n' >out.txt
  chmod 644 out.txt
  local watcher=()
  [ "$(id -u)" = 0 ] && watcher=(setpriv --reuid=65533 --regid=65533 \
    --clear-groups --)
  [ "${#watcher[@]}" != 0 ] || skip "a second user needs root"
  chmod 777 .
  if command -v setfacl >/dev/null && setfacl -d -m u:65533:r . 2>/dev/null; then
    acl=yes
  fi
  start_paused_merge "$bin" --depfile out.d in.txt out.txt
  local fresh
  fresh=$(find . -name '.out.txt.incmerge-*')
  [ -n "$fresh" ] || fail "no new file beside the output"
  [ "$(stat -c %a "$fresh")" = 600 ] ||
    fail "the new file has mode $(stat -c %a "$fresh") while it is written"
  "${watcher[@]}" cat "$fresh" >/dev/null 2>&1 &&
    fail "another user read the new file while it was written"
  exec 3>&-
  wait "$pid"
  expect_status $? 0
  [ "$(stat -c %a out.txt)" = 644 ] ||
    fail "the output became $(stat -c %a out.txt)"
  if [ "${acl:-}" = yes ]; then
    getfacl -c out.txt 2>/dev/null | grep -q '^user:65533' &&
      fail "the folder's default access list was added to the output"
  fi
  expect_no_new_file "a private merge"
}

# Set-id bits, which the system clears at the first write, and an access
# list and extended attributes stay with an output that its owner rebuilds,
# without privileges; a default access list of the folder adds nothing.
case_build_mode_keeps_every_right() {
  prepare_unprivileged
  [ "${#unprivileged[@]}" != 0 ] || skip "an unprivileged owner needs root"
  chown 65534:65534 .
  local run=("${unprivileged[@]}")
  "${run[@]}" sh -c 'printf "top\r\n#include \"part.txt\"\r\nend\r\n" >in.txt
    printf "part\r\n" >part.txt' || fail "cannot write the parts"
  local mode
  for mode in 2750 4755 6700; do
    "${run[@]}" sh -c "printf 'old\r\n' >out.txt && chmod $mode out.txt" ||
      fail "chmod $mode"
    "${run[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
    expect_status $? 0
    [ "$(stat -c %a out.txt)" = "$mode" ] ||
      fail "an unprivileged rebuild turned $mode into $(stat -c %a out.txt)"
  done
  command -v setfacl >/dev/null || skip "setfacl missing"
  "${run[@]}" chmod 640 out.txt
  "${run[@]}" setfacl -m u:65533:r,g::- out.txt 2>/dev/null ||
    skip "no access lists on this file system"
  local before
  before=$(getfacl -c out.txt)
  "${run[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0
  [ "$(getfacl -c out.txt)" = "$before" ] ||
    fail "the access list changed: $before became $(getfacl -c out.txt)"
  expect_bytes out.txt 'top\r\npart\r\nend\r\n'
  # A private output in a folder whose default list lets another user read.
  "${run[@]}" setfacl -b out.txt
  "${run[@]}" chmod 600 out.txt
  "${run[@]}" setfacl -d -m u:65533:r .
  "${run[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0
  [ "$(getfacl -c out.txt | grep -c :)" = 3 ] ||
    fail "the folder's default list reached a private output: $(getfacl -c out.txt)"
  "${run[@]}" setfacl -k .
  if command -v setfattr >/dev/null &&
    "${run[@]}" setfattr -n user.origin -v handbook out.txt 2>/dev/null; then
    "${run[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
    expect_status $? 0
    [ "$(getfattr --only-values -n user.origin out.txt 2>/dev/null)" = \
      handbook ] || fail "an extended attribute was dropped"
  fi
  expect_no_new_file "a rebuild that keeps every right"
}

# Merges of one output at the same time each end whole: a merge paused while
# it writes keeps its new file through another merge's clean-up, and many
# at once all succeed, the last renaming winning.
case_build_mode_concurrent_merges() {
  mkfifo part.fifo || skip "mkfifo"
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >paused.txt
  printf 'top\r\n#include "part.txt"\r\nend\r\n' >in.txt
  printf 'part\r\n' >part.txt
  start_paused_merge "$bin" --depfile out.d paused.txt out.txt
  "$bin" --depfile other.d in.txt out.txt >other-console 2>errors
  expect_status $? 0 "a merge beside a paused one"
  exec 3>&-
  wait "$pid"
  expect_status $? 0 "a paused merge whose new file another merge saw"
  expect_bytes out.txt 'top\r\nfirst line\r\nend\r\n'
  local round merger pids status
  for round in 1 2 3 4 5 6 7 8; do
    pids=()
    for merger in 1 2 3 4 5 6 7 8 9 10 11 12; do
      "$bin" --depfile "d$merger" in.txt out.txt >/dev/null 2>>errors &
      pids+=($!)
    done
    for merger in "${pids[@]}"; do
      wait "$merger"
      status=$?
      [ "$status" = 0 ] || fail "a concurrent merge in round $round ended $status"
    done
    expect_bytes out.txt 'top\r\npart\r\nend\r\n'
  done
  expect_empty errors
  expect_no_new_file "concurrent merges"
}

# A list is only ever replaced whole: where its folder takes no new file, the
# run says which folder, before the output is touched.
case_build_mode_list_folder_closed() {
  prepare_unprivileged
  write_pair
  mkdir lists || fail "mkdir"
  printf 'out.txt:\n' >lists/out.d
  printf 'old\r\n' >out.txt
  chown 65534 out.txt
  chmod 555 lists
  chmod 777 .
  "${unprivileged[@]}" "$bin" --depfile lists/out.d in.txt out.txt \
    >console 2>errors
  expect_status $? 1
  expect_bytes console 'Reading file: in.txt\r\nReading file: part.txt\r\nCan\047t create dependency file in this folder, choose one you may write: lists\r\n'
  expect_bytes out.txt 'old\r\n' "the output changed beside an unwritable list"
  expect_bytes lists/out.d 'out.txt:\n' "the list changed"
  expect_no_new_file "a refused list"
}

# A list that comes out as it was is left alone only while it is the file
# that was read: removed or replaced during the merge, a whole list is
# written again.
case_build_mode_list_replaced_during_merge() {
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  printf 'x\r\n' >part.fifo  # a plain file at first: the list is the same
  "$bin" --depfile out.d in.txt out.txt >/dev/null 2>&1 ||
    fail "the first merge failed"
  cp out.d whole.d || fail "no list from the first merge"
  rm part.fifo
  mkfifo part.fifo || skip "mkfifo"
  local how
  for how in remove replace; do
    start_paused_merge "$bin" --depfile out.d in.txt out.txt
    if [ "$how" = remove ]; then rm out.d; else printf 'out.txt:\n' >out.d; fi
    exec 3>&-
    wait "$pid"
    expect_status $? 0 "a merge whose list was ${how}d"
    cmp -s out.d whole.d || fail "after a ${how}d list: $(cat out.d)"
  done
  # A FIFO put in the list's place meanwhile would hold the merge until
  # someone read it: the list is refused, and the output stays as it was.
  cp out.txt whole.txt || fail "no output from the first merge"
  start_paused_merge "$bin" --depfile out.d in.txt out.txt
  rm out.d && mkfifo out.d || fail "mkfifo out.d"
  exec 3>&-
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 1000 ]; do
    sleep 0.01
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -s KILL "$pid"
    fail "a merge waited on a FIFO put in the list's place"
  fi
  wait "$pid"
  expect_status $? 1 "a merge whose list became a FIFO"
  expect_bytes console 'Reading file: in.txt\r\nReading file: part.fifo\r\nCan\047t write dependency file: out.d\r\n'
  cmp -s out.txt whole.txt || fail "the output changed beside a FIFO list"
  [ -p out.d ] || fail "the FIFO in the list's place changed"
  expect_no_new_file "a list that became a FIFO"
}

# Every catchable signal that ends the merge takes its new file along; a
# kill cannot, and the next merge removes what it left, but never a new file
# that a running merge still writes, nor a file that only looks like a copy.
case_build_mode_stray_copies() {
  ulimit -c 0
  mkfifo part.fifo || skip "mkfifo"
  # A script's background job starts with interrupts and quits ignored.
  local start=(env "--default-signal=INT,QUIT")
  "${start[@]}" true 2>/dev/null || skip "env cannot reset signals"
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  printf 'previous\r\n' >out.txt
  local signal real_time=(RTMIN RTMIN+1 RTMAX)
  # A build for another processor runs through a script that starts the
  # emulator, which keeps real-time signals of its own: the one sent is not
  # the one the program gets.
  [ "$(head -c 2 "$bin")" != '#!' ] || real_time=()
  # Those a sanitizer may take over (SEGV, BUS, FPE, ILL, ABRT, TRAP) aside.
  for signal in QUIT USR1 ALRM INT TERM HUP SYS USR2 VTALRM PROF XCPU IO \
    STKFLT PWR "${real_time[@]}"; do
    kill -l "$signal" >/dev/null 2>&1 || continue  # not on this system
    start_paused_merge "${start[@]}" "$bin" --depfile out.d in.txt out.txt
    kill -s "$signal" "$pid"
    wait "$pid"
    expect_status $? $((128 + $(kill -l "$signal")))
    exec 3>&-
    expect_bytes out.txt 'previous\r\n'
    expect_no_new_file "SIG$signal"
  done
  start_paused_merge "$bin" --depfile out.d in.txt out.txt
  kill -s KILL "$pid"
  wait "$pid"
  exec 3>&-
  [ -n "$(find . -name '.out.txt.incmerge-*')" ] || skip "no copy to clean"
  command -v flock >/dev/null || skip "no flock"
  # A new file that a running merge writes: this shell holds its lock.
  exec 4>.out.txt.incmerge-0123456789abcdef
  flock 4 || skip "flock refused"
  printf 'top\r\n' >in.txt
  "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0
  exec 4>&-
  [ "$(find . -name '.out.txt.incmerge-*')" = \
    ./.out.txt.incmerge-0123456789abcdef ] ||
    fail "left: $(find . -name '.out.txt.incmerge-*')"
  rm .out.txt.incmerge-0123456789abcdef
  # Names that only look like a copy of out.txt's: another suffix, or a
  # name as long as one with hex digits at its end.
  local lookalike lookalikes=(.out.txt.incmerge-0123456789abcdeg
    .out.txt.incmerge-0123456789ABCDEF .out.txt.incmerge-0123456789abcde
    .out.txt.incmerge-0123456789abcdef0 kept-by-the-user--0123456789abcdef
    .out.txt.incmerge0123456789abcdef)
  for lookalike in "${lookalikes[@]}"; do
    printf 'kept\n' >"$lookalike"
  done
  "$bin" --depfile out.d in.txt out.txt >console 2>errors
  for lookalike in "${lookalikes[@]}"; do
    [ -f "$lookalike" ] || fail "$lookalike, no copy of out.txt, was removed"
    rm "$lookalike"
  done
  expect_no_new_file "the next merge"
}

# A merge killed while it replaced a write-only output leaves a new file of
# that mode behind, which its user cannot read: the next merge removes it
# all the same.
case_build_mode_write_only_stray_copy() {
  prepare_unprivileged
  printf 'top\r\n' >in.txt
  printf 'old\r\n' >out.txt
  # A merge killed after its new file took a write-only output's mode, just
  # before the renaming: a copy its owner may write but not read.
  printf 'top\r\n' >.out.txt.incmerge-0123456789abcdef
  if [ ${#unprivileged[@]} -gt 0 ]; then
    chown 65534:65534 . out.txt .out.txt.incmerge-0123456789abcdef ||
      fail "chown"
  fi
  chmod 200 out.txt .out.txt.incmerge-0123456789abcdef
  "${unprivileged[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0
  expect_no_new_file "the next merge of a write-only output"
}

# A merge started with interrupts and hang-ups ignored (nohup, a script's
# background job) goes on through them and replaces the output.
case_build_mode_ignored_signals() {
  mkfifo part.fifo || skip "mkfifo"
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  printf 'previous\r\n' >out.txt
  # shellcheck disable=SC2016  # expanded by the inner shell
  start_paused_merge bash -c 'trap "" INT HUP; exec "$0" "$@"' "$bin" \
    --depfile out.d in.txt out.txt
  kill -s INT "$pid"
  kill -s HUP "$pid"
  sleep 0.1
  printf 'second line\r\n' >&3
  exec 3>&-
  wait "$pid"
  expect_status $? 0
  expect_bytes out.txt 'top\r\nfirst line\r\nsecond line\r\nend\r\n'
  expect_no_new_file "an ignored signal"
}

# A team's shared folder, as a group's projects live: set-group-id, written
# by the group, not sticky, so that any member may rename over any name in
# it. The builder (the unprivileged user) and a team member (65533) are both
# in the group 65532; the builder's own files (its shell's start-up file,
# say) lie in a home of its own, out of the team's reach. Needs root.
team_gid=65532
builder=()
member=()
prepare_team() {
  prepare_unprivileged
  [ "${#unprivileged[@]}" != 0 ] || skip "a second user needs root"
  builder=(setpriv --reuid=65534 --regid=65534 --groups="$team_gid" --)
  member=(setpriv --reuid=65533 --regid=65533 --groups="$team_gid" --)
  mkdir shared home || fail "mkdir"
  chown 0:$team_gid shared && chmod 2770 shared || fail "chown shared"
  chown 65534:65534 home && chmod 755 home || fail "chown home"
  "${builder[@]}" sh -c 'printf "alias ll=ls\n" >home/bashrc' ||
    fail "cannot write the builder's file"
}

# expect_builder_file_kept WHAT: the builder's own file holds what it held,
# with its owner and mode.
expect_builder_file_kept() {
  expect_bytes "$scratch/home/bashrc" 'alias ll=ls\n' \
    "the builder's own file was written through a link: $1"
  [ "$(stat -c %u:%a "$scratch/home/bashrc")" = 65534:644 ] ||
    fail "the builder's own file became $(stat -c %u:%a \
      "$scratch/home/bashrc"): $1"
}

# A team member swaps a link over the output's name while the builder's
# merge is under way: the link to the builder's own file (standing for its
# start-up file) or to the member's readable file. The merge never writes
# through the link, nor gives the output the rights of the file it points to
# (a private output never comes out readable, nor the member's), nor takes
# the link away: it says it could not write the output, and the list has the
# next build merge again. So whoever builds, root too, and whoever owns the
# output.
case_build_mode_output_swapped_for_link() {
  prepare_team
  cd shared || fail "cd shared"
  mkfifo part.fifo && chmod 660 part.fifo || skip "mkfifo"
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  chmod 664 in.txt
  "${member[@]}" sh -c 'printf "mine\n" >theirs.txt && chmod 664 theirs.txt' ||
    fail "cannot write the member's file"
  local who owner target run status make mode
  for who in builder root; do
    for owner in member builder; do
      for target in "$scratch/home/bashrc" theirs.txt; do
        rm -f out.txt out.d
        run=()
        [ "$who" = builder ] && run=("${builder[@]}")
        # The member's output is group-writable: the builder may write it but
        # not give a new file its owner. The builder's own is private.
        if [ "$owner" = member ]; then
          make=("${member[@]}") mode=664
        else
          make=("${builder[@]}") mode=600
        fi
        "${make[@]}" sh -c 'printf "old\r\n" >out.txt && chmod "$1" out.txt' \
          sh "$mode" || fail "cannot write the output as the $owner"
        start_paused_merge "${run[@]}" "$bin" --depfile out.d in.txt out.txt
        "${member[@]}" sh -c 'ln -s "$1" link.tmp && mv -f link.tmp out.txt' \
          sh "$target" || fail "the member cannot swap the name"
        exec 3>&-
        wait "$pid"
        status=$?
        local what="$who rebuilds the $owner's output, swapped for a link to $target"
        expect_status "$status" 1 "$what"
        expect_bytes console 'Reading file: in.txt\r\nReading file: part.fifo\r\nCan\047t write output file: out.txt\r\n' "$what"
        [ -L out.txt ] && [ "$(readlink out.txt)" = "$target" ] ||
          fail "the link was replaced: $what"
        expect_builder_file_kept "$what"
        expect_bytes theirs.txt 'mine\n' "the member's file was written: $what"
        [ "$(stat -c %u:%a theirs.txt)" = 65533:664 ] ||
          fail "the member's file became $(stat -c %u:%a theirs.txt): $what"
        grep -q incmerge-untracked out.d ||
          fail "the list passes the old output for up to date: $what"
        expect_no_new_file "$what"
        expect_empty errors
      done
    done
  done
}

# A file capability grants privileges to the program a file holds; a
# rebuilt program has earned none, as any write of the file would drop it.
# The output is replaced by a new file without it, whether root or the
# file's unprivileged owner rebuilds it.
case_build_mode_file_capability_dropped() {
  command -v setcap >/dev/null && command -v getcap >/dev/null ||
    skip "setcap or getcap missing (install libcap2-bin)"
  prepare_unprivileged
  [ "${#unprivileged[@]}" != 0 ] || skip "setting a file capability needs root"
  chown 65534:65534 . || fail "chown"
  write_pair
  local who run before
  for who in root owner; do
    run=()
    [ "$who" = owner ] && run=("${unprivileged[@]}")
    rm -f out.txt out.d
    printf 'old\r\n' >out.txt
    chown 65534:65534 out.txt && chmod 755 out.txt || fail "chown"
    setcap cap_net_bind_service+ep out.txt 2>/dev/null ||
      skip "this file system takes no file capability"
    [ -n "$(getcap out.txt)" ] || skip "getcap shows no capability set"
    before=$(stat -c %i out.txt)
    "${run[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
    expect_status $? 0 "$who rebuilds a program with a file capability"
    expect_bytes out.txt 'top\r\npart\r\nend\r\n'
    [ "$(stat -c %i out.txt)" != "$before" ] ||
      fail "$who's rebuild wrote the output in place, not replaced whole"
    [ -z "$(getcap out.txt)" ] ||
      fail "$who's rebuild kept the capability: $(getcap out.txt)"
    [ "$(stat -c %u:%g:%a out.txt)" = 65534:65534:755 ] ||
      fail "$who's rebuild gave $(stat -c %u:%g:%a out.txt)"
    expect_empty errors
  done
  # Written in place (a second name), the system drops the capability at
  # the first write; the build says so, and succeeds.
  ln -f out.txt out-twin.txt || fail "ln"
  setcap cap_net_bind_service+ep out.txt || fail "setcap"
  "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0 "a program with a second name rebuilt in place"
  expect_bytes console 'Reading file: in.txt\r\nReading file: part.txt\r
Output file written in place lost its set-id bits or file capability: out.txt\r\n'
  expect_bytes out-twin.txt 'top\r\npart\r\nend\r\n'
  [ -z "$(getcap out.txt)" ] || fail "the capability survived a write"
  expect_empty errors
  expect_no_new_file "a rebuilt program"
}

# big_part LINES: part.txt of that many numbered lines, and in.txt that
# includes it; expected.txt is their merge.
big_part() {
  seq -f 'line %06g' "$1" | sed 's/$/\r/' >part.txt
  printf 'top\r\n#include "part.txt"\r\nend\r\n' >in.txt
  { printf 'top\r\n' && cat part.txt && printf 'end\r\n'; } >expected.txt
}

# wait_all WHAT PID...: every merge ended with status 0.
wait_all() {
  local what=$1 merger status
  shift
  for merger in "$@"; do
    wait "$merger"
    status=$?
    [ "$status" = 0 ] || fail "a merge side by side ended $status: $what"
  done
}

# Merges of one output side by side all succeed and leave it whole, the
# way a build tool's parallel jobs or two users' builds run them: each of
# them makes the output anew (a model file gives each new file its rights,
# and no merge's clean-up takes another's model for abandoned), or each
# copies its merge over another user's output, which it may write but not
# give its owner, one after another, never into each other's copy.
case_build_mode_merges_side_by_side() {
  big_part 20000
  local loop round pids=()
  for loop in 1 2 3 4 5 6; do
    (for round in 1 2 3 4 5 6 7 8; do
      rm -f out.txt
      "$bin" --depfile "d$loop" in.txt out.txt >/dev/null 2>>errors ||
        exit 1
    done) &
    pids+=($!)
  done
  wait_all "each making the output anew" "${pids[@]}"
  # Each removal comes before a merge of its own, which ends after it.
  cmp -s out.txt expected.txt || fail "merges making the output anew left" \
    "out.txt of $(wc -c <out.txt) bytes, not the merge"
  expect_empty errors
  expect_no_new_file "merges making the output anew"
  # Another user's output: every merge copies in place.
  prepare_unprivileged
  [ "${#unprivileged[@]}" != 0 ] || skip "another user's output needs root"
  big_part 20000
  printf 'old\r\n' >out.txt
  chown 0:0 out.txt && chmod 666 out.txt || fail "chown"
  chmod 777 .
  for round in 1 2 3 4; do
    pids=()
    for loop in 1 2 3 4 5 6 7 8; do
      "${unprivileged[@]}" "$bin" --depfile "d$loop" in.txt out.txt \
        >/dev/null 2>>errors &
      pids+=($!)
    done
    wait_all "each copying over another user's output" "${pids[@]}"
    cmp -s out.txt expected.txt ||
      fail "copies side by side left out.txt of $(wc -c <out.txt) bytes," \
        "not the $(wc -c <expected.txt) of the merge, in round $round"
    [ "$(stat -c %u:%a out.txt)" = 0:666 ] ||
      fail "another user's output became $(stat -c %u:%a out.txt)"
    grep -q incmerge-untracked d1 && fail "a guard list was left"
  done
  expect_empty errors
  expect_no_new_file "copies side by side"
}

# A merge in place of an output (a hard link's) that a second one in place
# of it would empty half way: the second waits for the first, and a second
# ended while it waits leaves the first's output whole beside its list,
# never an output that another emptied beside a list that calls it up to
# date.
# waits_or_reads PID: the merge PID waits for the output's lock, or reads
# other.fifo.
waits_or_reads() {
  grep -q "^[0-9]*: -> FLOCK .* $1 " /proc/locks ||
    grep -q 'Reading file: other.fifo' second-console
}

case_build_mode_in_place_one_at_a_time() {
  [ -r /proc/locks ] || skip "no /proc/locks to see a merge wait"
  mkfifo part.fifo other.fifo || skip "mkfifo"
  # More than one block before the pause: the first merge has written part
  # of its output in place when it stops.
  seq -f 'line %06g' 30000 | sed 's/$/\r/' >big.txt
  printf 'top\r\n#include "big.txt"\r\n#include "part.fifo"\r\nend\r\n' \
    >in.txt
  printf 'other\r\n#include "other.fifo"\r\n' >other.txt
  { printf 'top\r\n' && cat big.txt && printf 'first line\r\nend\r\n'; } \
    >expected.txt
  local round first second
  for round in 1 2; do
    rm -f out.txt twin.txt out.d
    printf 'old\r\n' >out.txt
    ln out.txt twin.txt || fail "ln"
    start_paused_merge "$bin" --depfile out.d in.txt out.txt
    first=$pid
    "$bin" --depfile out.d other.txt out.txt >second-console 2>>errors &
    second=$!
    exec 4<>other.fifo
    # The second either waits for the first (a lock of the output's, with
    # "->" before it), or has emptied the output and reads its part.
    wait_until "$second" second-console "it waited or read its part" \
      waits_or_reads "$second"
    kill -s TERM "$second"
    wait "$second"
    exec 4>&-
    exec 3>&-
    wait "$first"
    expect_status $? 0 "the first merge, round $round"
    cmp -s out.txt expected.txt ||
      fail "the first merge said done with out.txt not its merge" \
        "($(tr -d '\000' <out.txt | wc -c) of $(wc -c <out.txt) bytes" \
        "not NUL), beside the list: $(head -c 200 out.d)"
    [ out.txt -ef twin.txt ] || fail "the hard link was broken"
    grep -q incmerge-untracked out.d && fail "the first merge left a guard list"
    grep -q '^out.txt:' out.d || fail "no list: $(cat out.d)"
  done
  expect_empty errors
  expect_no_new_file "merges in place"
}

# Watches a folder, and the moment a merge's model file for out.txt appears
# (made while the merge's new file is there), renames a link to TARGET over
# it, once per new file: what any user who may write the folder can do.
# Writes the number of swaps to COUNT when ended.
write_swapper() {
  cat >swapper.py <<'PYTHON'
import ctypes, os, re, signal, struct, sys
target, count_file = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(0)
if fd < 0 or libc.inotify_add_watch(fd, b".", 0x100) < 0:  # IN_CREATE
    sys.exit("no inotify")
swapped_for, swaps = set(), 0
def leave(*_):
    with open(count_file, "w") as out:
        out.write("%d\n" % swaps)
    os._exit(0)
signal.signal(signal.SIGTERM, leave)
copy = re.compile(r"\.out\.txt\.incmerge-[0-9a-f]{16}$")
open("swapper.ready", "w").close()
while True:
    data = os.read(fd, 65536)
    at = 0
    while at < len(data):
        _, _, _, length = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
        at += 16 + length
        if not copy.match(name):
            continue
        others = [n for n in os.listdir(".") if copy.match(n) and n != name
                  and not os.path.islink(n)]
        if len(others) != 1 or others[0] in swapped_for:
            continue
        try:
            os.symlink(target, "swap.tmp")
            os.rename("swap.tmp", name)
        except OSError:
            continue
        swapped_for.add(others[0])
        swaps += 1
PYTHON
}

# A new output takes the rights that the folder gives a new file, learnt
# from a model file made beside it: where another user renames a link to
# their own readable file over the model the moment it is made, the output
# still comes out as umask 077 makes it, the builder's and private, never
# with the mode or owner of the file the link points to, and that file
# keeps its bytes. The swapper runs first on the merges' processor where
# the system lets it, so that its swap lands before the merge reads the
# model's rights.
case_build_mode_model_file_swapped() {
  prepare_unprivileged
  [ "${#unprivileged[@]}" != 0 ] || skip "a second user needs root"
  local member=(setpriv --reuid=65533 --regid=65533 --clear-groups --)
  write_pair
  chmod 777 .
  "${member[@]}" sh -c 'printf "mine\n" >theirs.txt && chmod 644 theirs.txt' ||
    fail "cannot write the member's file"
  write_swapper
  local first=() who run uid i status
  if taskset -c 0 true 2>/dev/null && chrt -f 10 true 2>/dev/null; then
    first=(chrt -f 10 taskset -c 0)
    run=(taskset -c 0)
  fi
  # A Python the other user may run: the one on the path may lie in root's
  # home.
  local python
  for python in python3 /usr/bin/python3 ""; do
    [ -n "$python" ] || skip "no python3 that another user may run"
    "${member[@]}" "$python" -c '' 2>/dev/null && break
  done
  "${first[@]}" "${member[@]}" "$python" swapper.py "$PWD/theirs.txt" \
    swaps >/dev/null 2>swapper-errors &
  local swapper=$!
  # shellcheck disable=SC2064  # the names are fixed now
  trap "kill $swapper 2>/dev/null; rm -rf '$private'" EXIT
  until [ -e swapper.ready ]; do
    kill -0 "$swapper" 2>/dev/null ||
      fail "the watcher did not start: $(cat swapper-errors)"
    sleep 0.01
  done
  for who in root builder; do
    uid=0
    [ "$who" = builder ] && uid=65534
    for i in $(seq 15); do
      rm -f out.txt
      if [ "$who" = root ]; then
        (umask 077 && exec "${run[@]}" "$bin" --depfile "$who.d" in.txt \
          out.txt >console 2>>errors)
      else
        (umask 077 && exec "${run[@]}" "${unprivileged[@]}" "$bin" \
          --depfile "$who.d" in.txt out.txt >console 2>>errors)
      fi
      status=$?
      [ "$status" = 0 ] || { kill "$swapper"; fail "$who's merge $i ended" \
        "$status: $(cat console)"; }
      if [ -L out.txt ] || [ "$(stat -c %u:%a out.txt)" != "$uid:600" ]; then
        kill "$swapper"
        fail "$who's merge $i made $(ls -l out.txt)"
      fi
      expect_bytes out.txt 'top\r\npart\r\nend\r\n'
    done
  done
  kill "$swapper"
  wait "$swapper"
  [ "$(cat swaps 2>/dev/null)" -gt 0 ] 2>/dev/null ||
    fail "the watcher swapped no model file"
  expect_bytes theirs.txt 'mine\n' "the member's file was written"
  [ "$(stat -c %u:%a theirs.txt)" = 65533:644 ] ||
    fail "the member's file became $(stat -c %u:%a theirs.txt)"
  expect_empty errors
  expect_empty swapper-errors
}

# A list of another user's that the builder rebuilds is replaced by a new
# file of the builder's: the builder may not give it its owner, but keeps
# its group, one the builder belongs to, also in a folder that is not
# set-group-id, where a new file gets the builder's own group.
case_build_mode_list_keeps_group() {
  prepare_team
  mkdir plain || fail "mkdir"
  chown 0:$team_gid plain && chmod 770 plain || fail "chown plain"
  cd plain || fail "cd plain"
  "${builder[@]}" sh -c 'printf "top\r\n" >in.txt && printf "old\r\n" >out.txt' ||
    fail "cannot write the builder's files"
  "${member[@]}" sh -c 'printf "out.txt:\n" >out.d && chgrp "$1" out.d &&
    chmod 664 out.d' sh "$team_gid" || fail "cannot write the member's list"
  local before
  before=$(stat -c %i out.d)
  "${builder[@]}" "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0 "a rebuild with the member's list: $(cat console)"
  expect_bytes out.txt 'top\r\n'
  [ "$(stat -c %i out.d)" != "$before" ] || fail "the list was written in place"
  [ "$(stat -c %u:%g:%a out.d)" = "65534:$team_gid:664" ] ||
    fail "the member's list 65533:$team_gid:664 became $(stat -c %u:%g:%a out.d)"
  grep -q '^out.txt: ' out.d && grep -q '/plain/in.txt:$' out.d ||
    fail "the new list is not whole: $(cat out.d)"
  expect_empty errors
  expect_no_new_file "a list of another user's"
}

# A list with a second name is replaced whole like any other: the list gets
# a new file, and the other name keeps the old list.
case_build_mode_list_hard_link() {
  write_pair
  printf 'out.txt:\n' >out.d
  ln out.d other.d || fail "ln"
  "$bin" --depfile out.d in.txt out.txt >console 2>errors
  expect_status $? 0 "a list with a hard link"
  expect_bytes out.txt 'top\r\npart\r\nend\r\n'
  [ out.d -ef other.d ] && fail "the list was written in place"
  expect_bytes other.d 'out.txt:\n' "the other name of the list changed"
  grep -q '/part.txt:$' out.d || fail "the new list is not whole: $(cat out.d)"
  expect_empty errors
  expect_no_new_file "a list with a hard link"
}

# The rights are those of the file that has the output's name when the merge
# is whole, not when it began: an output a user made private meanwhile stays
# so (and its owner's, where root builds), and an output removed meanwhile
# is made anew with the rights any new file gets there.
case_build_mode_rights_at_commit() {
  mkfifo part.fifo || skip "mkfifo"
  printf 'top\r\n#include "part.fifo"\r\nend\r\n' >in.txt
  umask 022
  local owner
  owner=$(id -u)
  [ "$owner" = 0 ] && owner=65534
  start_paused_merge "$bin" --depfile out.d in.txt out.txt
  [ ! -e out.txt ] || fail "out.txt was made before the merge was whole"
  printf 'mine\r\n' >out.txt && chmod 600 out.txt || fail "chmod"
  [ "$(id -u)" = 0 ] && { chown 65534 out.txt || fail "chown"; }
  exec 3>&-
  wait "$pid"
  expect_status $? 0 "a merge whose output was made meanwhile"
  expect_bytes out.txt 'top\r\nfirst line\r\nend\r\n'
  [ "$(stat -c %u:%a out.txt)" = "$owner:600" ] ||
    fail "an output made $owner:600 during the merge became" \
      "$(stat -c %u:%a out.txt)"
  start_paused_merge "$bin" --depfile out.d in.txt out.txt
  rm out.txt || fail "rm"
  exec 3>&-
  wait "$pid"
  expect_status $? 0 "a merge whose output was removed meanwhile"
  expect_bytes out.txt 'top\r\nfirst line\r\nend\r\n'
  [ "$(stat -c %u:%a out.txt)" = "$(id -u):644" ] ||
    fail "an output removed during the merge came back" \
      "$(stat -c %u:%a out.txt), not as a new file"
  expect_empty errors
  expect_no_new_file "a merge whose output came or went"
}

# A list that cannot be replaced whole stops the run before the output
# changes, and says why: a list reached through a link into a folder the
# user may not write (whether the link's target exists or not) names that
# folder, where a new list would have to be made; a read-only list of the
# user's own, in a folder that takes new files, is a list that cannot be
# written.
case_build_mode_list_cannot_be_written() {
  prepare_unprivileged
  write_pair
  mkdir closed || fail "mkdir"
  printf 'out.txt:\n' >closed/real.d
  chmod 666 closed/real.d
  chmod 555 closed
  chmod 777 .
  ln -s closed/real.d linked.d && ln -s closed/new.d dangling.d ||
    fail "ln -s"
  "${unprivileged[@]}" sh -c 'printf "old\r\n" >out.txt &&
    printf "out.txt:\n" >ro.d && chmod 444 ro.d' || fail "cannot write ro.d"
  local folder='Can\047t create dependency file in this folder, choose one you may write: closed'
  local rows=(
    "linked.d|$folder"
    "dangling.d|$folder"
    "ro.d|Can\\047t write dependency file: ro.d")
  local row list message ran=0
  for row in "${rows[@]}"; do
    IFS='|' read -r list message <<<"$row"
    "${unprivileged[@]}" "$bin" --depfile "$list" in.txt out.txt \
      >console 2>errors
    expect_status $? 1 "--depfile $list"
    expect_bytes console \
      "Reading file: in.txt\r\nReading file: part.txt\r\n$message\r\n" \
      "--depfile $list"
    expect_bytes out.txt 'old\r\n' "the output changed beside $list"
    expect_empty errors
    ran=$((ran + 1))
  done
  [ "$ran" = "${#rows[@]}" ] || fail "ran $ran of ${#rows[@]} lists"
  expect_bytes closed/real.d 'out.txt:\n' "the linked list changed"
  expect_bytes ro.d 'out.txt:\n' "the read-only list changed"
  [ "$(stat -c %a ro.d)" = 444 ] || fail "ro.d became $(stat -c %a ro.d)"
  [ -L linked.d ] && [ -L dangling.d ] && [ ! -e closed/new.d ] ||
    fail "a link was replaced or its target made"
  expect_no_new_file "a list that cannot be written"
}

# An output written in place loses what the system drops at a write: its
# set-id bits are given back where the user may give them, and a notice
# names the output where they cannot be (another user's file, a set-group-id
# bit of a group the owner is not in); the merge itself succeeded.
case_build_mode_set_id_bits_in_place() {
  prepare_unprivileged
  [ "${#unprivileged[@]}" != 0 ] || skip "set-id bits of another's group need root"
  write_pair
  chmod 777 .
  mkdir team || fail "mkdir"
  chown "65534:$team_gid" team && chmod 2775 team || fail "chown team"
  local rows=(
    "own.txt|65534:65534|4755|4755"
    "team/out.txt|65534:$team_gid|2775|775"
    "root.txt|0:0|4777|777")
  local row outfile owner mode after ran=0
  for row in "${rows[@]}"; do
    IFS='|' read -r outfile owner mode after <<<"$row"
    printf 'old\r\n' >"$outfile"
    [ "$outfile" != own.txt ] || ln -f own.txt own-twin.txt || fail "ln"
    chown "$owner" "$outfile" && chmod "$mode" "$outfile" || fail "chmod"
    [ "$(stat -c %a "$outfile")" = "$mode" ] || skip "chmod $mode refused"
    "${unprivileged[@]}" "$bin" --depfile out.d in.txt "$outfile" \
      >console 2>errors
    expect_status $? 0 "$owner $mode $outfile"
    local notice=""
    [ "$after" = "$mode" ] || notice="Output file written in place lost its \
set-id bits or file capability: $outfile\r\n"
    expect_bytes console "Reading file: in.txt\r\nReading file: part.txt\r
$notice" "$owner $mode $outfile"
    expect_bytes "$outfile" 'top\r\npart\r\nend\r\n'
    [ "$(stat -c %u:%g:%a "$outfile")" = "$owner:$after" ] ||
      fail "$owner:$mode $outfile became $(stat -c %u:%g:%a "$outfile")"
    grep -q incmerge-untracked out.d &&
      fail "a whole merge of $outfile left the guard list"
    expect_empty errors
    ran=$((ran + 1))
  done
  [ "$ran" = "${#rows[@]}" ] || fail "ran $ran of ${#rows[@]} outputs"
  expect_no_new_file "outputs with set-id bits written in place"
}

# Another user's list in a sticky folder, as /tmp is, can never take a new
# file's place: the refusal says whose file it is and what to do, and the
# output stays as it was.
case_build_mode_list_of_another_user_in_sticky_folder() {
  prepare_unprivileged
  [ "${#unprivileged[@]}" != 0 ] || skip "another user's list needs root"
  write_pair
  chmod 1777 . || fail "chmod 1777"
  printf 'out.txt:\n' >out.d
  printf 'old\r\n' >out.txt
  chown 65534:65534 out.txt || fail "chown"
  "${unprivileged[@]}" "$bin" --depfile out.d in.txt out.txt \
    >console 2>errors
  expect_status $? 1
  expect_bytes console 'Reading file: in.txt\r\nReading file: part.txt\r
Can\047t write dependency file: out.d\r
It is another user\047s file: remove it, or name another dependency file.\r\n'
  expect_bytes out.d 'out.txt:\n' "another user's list changed"
  expect_bytes out.txt 'old\r\n' "the output changed beside an unwritten list"
  expect_empty errors
  expect_no_new_file "another user's list in a sticky folder"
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
