#!/bin/bash
# The Bazel rule (bazel/incmerge.bzl) in real builds with Debian's Bazel,
# offline: the guide's example, loaded from the installed rule, builds the
# shipped example tree; an edit of a part that the merge read runs it
# again, an edit of a declared part that it did not read runs nothing; a
# part nobody declared fails the merge, sandboxed or not; and a second
# clone in another folder takes the merge from a shared disk cache and from
# an HTTP cache (nginx on the loopback), byte for byte, without running it.
#
#   bazel_test.sh INCMERGE PREFIX SOURCE_DIR SCRATCH
#
# INCMERGE is the program the rule is given (copied into each clone, so its
# bytes are an input of the merge), PREFIX the scratch prefix holding the
# installed rule. Prints "SKIPPED: reason" and ends when bazel or nginx is
# missing.
set -euo pipefail
incmerge=$1 prefix=$2 source_dir=$3 scratch=$4

for tool in bazel:bazel-bootstrap nginx:nginx; do
  if ! command -v "${tool%%:*}" >/dev/null &&
    ! [ -x "/usr/sbin/${tool%%:*}" ]; then
    echo "SKIPPED: ${tool%%:*} is missing (install ${tool#*:})"
    exit 0
  fi
done
nginx=$(command -v nginx || echo /usr/sbin/nginx)

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
one=$scratch/one
two=$scratch/another/clone/two
disk_cache=$scratch/disk-cache
logs=$scratch/logs
mkdir -p "$logs"

# Every workspace of the test under one output root of its own; servers are
# shut down when the test ends, whatever way it ends.
workspaces=()
nginx_pid=
cleanup() {
  local ws
  for ws in "${workspaces[@]}"; do
    (cd "$ws" && bz shutdown) >/dev/null 2>&1 || true
  done
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
bz() {
  bazel --output_user_root="$scratch/root" --nohome_rc --max_idle_secs=300 \
    "$@" </dev/null
}
# build WORKSPACE LOG [OPTION...]: builds every target, with the execution
# log (the spawns that ran or came from a cache) in LOG.json and Bazel's
# output in LOG.out, which a failed build also prints.
build() {
  local ws=$1 log=$2
  shift 2
  if ! (cd "$ws" && bz build --nosandbox_debug --color=no --curses=no \
    --spawn_strategy=sandboxed --execution_log_json_file="$log.json" "$@" \
    //...) >"$log.out" 2>&1; then
    cat "$log.out" >&2
    return 1
  fi
}
# merges LOG: how the merges of LOG's build came about, one word per spawn:
# "ran" or "hit" (a cache's result). No word: no merge was run or fetched.
merges() {
  awk '/"mnemonic": "IncmergeMerge"/ { merge = 1 }
       /"remoteCacheHit":/ { if (merge) print ($2 == "true," ? "hit" : "ran")
                             merge = 0 }' "$1" | sort | tr '\n' ' '
}
expect_merges() {
  local got
  got=$(merges "$2.json")
  [ "$got" = "$3" ] || fail "$1: merges '$got', expected '$3'"
}

# The guide's fenced block of KIND that holds TEXT.
guide_block() {
  awk -v kind="$1" -v text="$2" '
    $0 == "```" kind { block = ""; on = 1; next }
    on && $0 == "```" { if (index(block, text)) { printf "%s", block; exit }
                        on = 0; next }
    on { block = block $0 "\n" }' "$source_dir/docs/build-tools.md"
}

# --- The first clone: the guide's example, on the shipped example tree.
rule_dir=$prefix/share/incmerge/bazel
[ -f "$rule_dir/incmerge.bzl" ] || fail "no rule installed in $rule_dir"
mkdir -p "$one/handbook" "$one/tools" "$one/generated" "$one/common"
guide_block python local_repository |
  sed "s|/usr/share/incmerge/bazel|$rule_dir|" >"$one/WORKSPACE"
guide_block python 'exports_files(["incmerge"])' >"$one/tools/BUILD.bazel"
guide_block python incmerge_merge >"$one/handbook/BUILD.bazel"
grep -q "$rule_dir" "$one/WORKSPACE" ||
  fail "the guide's WORKSPACE does not name /usr/share/incmerge/bazel"
cp "$incmerge" "$one/tools/incmerge"
cp -R "$source_dir/example/handbook.txt" "$source_dir/example/chapters" \
  "$source_dir/example/snippets" "$one/handbook/"
# A declared part that no directive names, and a file beside the parts that
# nobody declared.
printf 'Board of the makerspace\n' >"$one/handbook/snippets/contacts/board.txt"
mkdir -p "$one/handbook/drafts"
printf 'not for the handbook\n' >"$one/handbook/drafts/secret.txt"

# A generated part, and a part of another package named across it.
cat >"$one/generated/BUILD.bazel" <<'EOF'
load("@incmerge//:incmerge.bzl", "incmerge_merge")

genrule(
    name = "stamp",
    outs = ["stamp.txt"],
    cmd = "printf 'made by a genrule\\n' >$@",
)

incmerge_merge(
    name = "notice",
    src = "notice.txt",
    parts = [
        ":stamp",
        "//common:legal.txt",
    ],
    out = "notice.out",
    incmerge = "//tools:incmerge",
)
EOF
printf '#include "stamp.txt"\n#include "../common/legal.txt"\n' \
  >"$one/generated/notice.txt"
printf 'exports_files(["legal.txt"])\n' >"$one/common/BUILD.bazel"
printf 'Printed by the members.\n' >"$one/common/legal.txt"
workspaces+=("$one")

bin=bazel-bin
build "$one" "$logs/first" --disk_cache="$disk_cache" ||
  fail "first build"
expect_merges "first build" "$logs/first" "ran ran "
cmp "$one/$bin/handbook/handbook.out" \
  "$source_dir/example/expected/handbook.txt" ||
  fail "handbook.out differs from example/expected/handbook.txt"
printf 'made by a genrule\r\nPrinted by the members.\r\n' |
  cmp - "$one/$bin/generated/notice.out" ||
  fail "notice.out: not the generated part and the other package's part"

# The merge told Bazel the one declared part it did not read.
unused=$(cd "$one" && bz build --color=no --curses=no \
  --output_groups=incmerge_unused //handbook 2>/dev/null &&
  cat "$bin/handbook/handbook.incmerge-unused")
[ "$unused" = "handbook/snippets/contacts/board.txt" ] ||
  fail "unread parts listed: '$unused'"

# The program left out: the installed one, on the rule's fixed PATH. Where
# none is installed, the merge must get as far as looking for it, offline.
mkdir -p "$one/installed"
cat >"$one/installed/BUILD.bazel" <<'EOF'
load("@incmerge//:incmerge.bzl", "incmerge_merge")

incmerge_merge(
    name = "installed",
    src = "in.txt",
    out = "in.out",
    tags = ["manual"],
)
EOF
printf 'plain\n' >"$one/installed/in.txt"
if (cd "$one" && bz build --nosandbox_debug --color=no --curses=no \
  //installed) >"$logs/installed.out" 2>&1; then
  printf 'plain\r\n' | cmp - "$one/$bin/installed/in.out" ||
    fail "the installed program: in.out differs"
elif PATH=/usr/local/bin:/usr/bin:/bin command -v incmerge >/dev/null; then
  fail "the installed program: $(cat "$logs/installed.out")"
else
  grep -q "incmerge: not found" "$logs/installed.out" ||
    fail "the installed program was not looked for:
$(cat "$logs/installed.out")"
fi

# --- Precise rebuilds.
printf 'Board: ask at the front desk\n' \
  >>"$one/handbook/snippets/contacts/board.txt"
build "$one" "$logs/unread" --disk_cache="$disk_cache" ||
  fail "build after an edit of an unread part"
expect_merges "after an edit of a part it did not read" "$logs/unread" ""

# A part read at the fourth level, and a part of another package.
printf 'Keep the laser lid closed.\n' \
  >>"$one/handbook/snippets/safety/eyes.txt"
build "$one" "$logs/read" --disk_cache="$disk_cache" ||
  fail "build after an edit of a read part"
expect_merges "after an edit of a part read deep down" "$logs/read" "ran "
grep -q "Keep the laser lid closed." "$one/$bin/handbook/handbook.out" ||
  fail "handbook.out lacks the edit of a part it read"
printf 'Printed on paper.\n' >>"$one/common/legal.txt"
build "$one" "$logs/other" --disk_cache="$disk_cache" ||
  fail "build after an edit of another package's part"
expect_merges "after an edit of another package's part" "$logs/other" \
  "ran "
grep -q "Printed on paper." "$one/$bin/generated/notice.out" ||
  fail "notice.out lacks the edit of another package's part"

# --- A part nobody declared: the merge fails with incmerge's message,
# sandboxed and, since the merge runs in a view of its declared inputs,
# without a sandbox too.
closing=$one/handbook/chapters/closing.txt
cp "$closing" "$scratch/closing.txt"
printf '#include "drafts/secret.txt"\n' >>"$closing"
for strategy in sandboxed local; do
  if build "$one" "$logs/undeclared" --disk_cache="$disk_cache" \
    --spawn_strategy=$strategy 2>/dev/null; then
    fail "$strategy: a part nobody declared was merged"
  fi
  grep -q "Can't open input file: drafts/secret.txt" "$logs/undeclared.out" ||
    fail "$strategy: no 'Can't open input file' for the undeclared part:
$(cat "$logs/undeclared.out")"
done
cp "$scratch/closing.txt" "$closing"

# An HTTP cache: nginx with a configuration of its own, on a free loopback
# port, storing what Bazel PUTs in a folder of the test's.
mkdir -p "$scratch/nginx/cache" "$scratch/nginx/temp"
start_nginx() {
  local port=$1 user_line=
  [ "$(id -u)" = 0 ] && user_line="user root;"
  cat >"$scratch/nginx/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $scratch/nginx/access.log;
  client_body_temp_path $scratch/nginx/temp;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$port;
    root $scratch/nginx/cache;
    location / {
      dav_methods PUT;
      create_full_put_path on;
    }
  }
}
EOF
  "$nginx" -e "$scratch/nginx/error.log" -p "$scratch/nginx" \
    -c "$scratch/nginx/nginx.conf" &
  nginx_pid=$!
  local i
  for i in $(seq 50); do
    kill -0 "$nginx_pid" 2>/dev/null || break
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
  return 1
}
port=
for attempt in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 30000))
  if start_nginx "$candidate"; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "nginx did not start: $(cat "$scratch/nginx/error.log")"
remote=--remote_cache=http://127.0.0.1:$port

# The first clone's last state, whose results the disk cache holds, built
# afresh with the HTTP cache alone, which it fills.
(cd "$one" && bz clean) >/dev/null 2>&1
build "$one" "$logs/upload" "$remote" || fail "build with the HTTP cache"
expect_merges "first clone, HTTP cache" "$logs/upload" "ran ran "
[ -n "$(ls -A "$scratch/nginx/cache")" ] || fail "nothing stored in nginx"
(cd "$one" && bz shutdown) >/dev/null 2>&1

# --- The second clone, in another folder at another depth: the same
# merges come from either cache, without a run, in the same bytes.
mkdir -p "$two"
(cd "$one" && tar cf - --exclude='./bazel-*' .) | (cd "$two" && tar xf -)
workspaces+=("$two")
build "$two" "$logs/second-disk" --disk_cache="$disk_cache" ||
  fail "second clone, disk cache"
expect_merges "second clone, disk cache" "$logs/second-disk" "hit hit "
for out in handbook/handbook.out generated/notice.out; do
  cmp "$one/$bin/$out" "$two/$bin/$out" ||
    fail "second clone, disk cache: $out differs"
done

(cd "$two" && bz clean) >/dev/null 2>&1
build "$two" "$logs/second-http" "$remote" ||
  fail "second clone, HTTP cache"
expect_merges "second clone, HTTP cache" "$logs/second-http" "hit hit "
for out in handbook/handbook.out generated/notice.out; do
  cmp "$one/$bin/$out" "$two/$bin/$out" ||
    fail "second clone, HTTP cache: $out differs"
done

# -I folders: the includes attribute passes one -I per entry, and a part
# found in one is read and rebuilt like any other.
mkdir -p "$two/searched/common"
printf '#include "shared.txt"\n' >"$two/searched/in.txt"
printf 'shared\n' >"$two/searched/common/shared.txt"
cat >"$two/searched/BUILD.bazel" <<'EOF'
load("@incmerge//:incmerge.bzl", "incmerge_merge")

incmerge_merge(
    name = "searched",
    src = "in.txt",
    parts = glob(["common/*.txt"]),
    includes = ["common"],
    out = "searched.out",
    incmerge = "//tools:incmerge",
)
EOF
build "$two" "$logs/includes" || fail "build with includes"
printf 'shared\r\n' | cmp - "$two/$bin/searched/searched.out" ||
  fail "includes: the part in the -I folder was not merged"
printf 'edited\n' >>"$two/searched/common/shared.txt"
build "$two" "$logs/includes-edit" || fail "build with includes"
grep -q edited "$two/$bin/searched/searched.out" ||
  fail "includes: an edit of a part found through -I was missed"
echo "Bazel rule: merges, rebuilds, undeclared parts and both caches hold"
