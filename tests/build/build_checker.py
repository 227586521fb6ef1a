#!/usr/bin/env python3
"""Generative build checker: random trees, real build tools, random steps.

Each run grows a random tree of parts (names of every printable ASCII
character, blanks at their ends, UTF-8, subfolders, directives that climb
with "..", folders reached through symlinks), builds its merge with one build
tool flavour, and then takes random steps: edit, add, remove or rename a
part, edit the top file, re-point a linked folder, change the output's
mode and owner, make the output's folder read-only (the list beside it
cannot be replaced: refused), put a file of notes
where the list goes, kill a build in the middle of the merge with any
signal that ends it, build twice in a row. Some runs search -I folders
for parts that the project folder lacks; their steps make a file that
would shadow a found part in a place searched before it, remove it again,
make or rename a folder on the way there, make a missing -I folder: the
next build must merge. After every build it checks:

- the output is a fresh merge of the tree as it stands (a small model of the
  merge reads the tree from disk), or the tree is broken and the build
  failed with the message that names the cause, leaving the output as it
  was;
- no file but the output and the dependency file changed, and these kept
  their mode and owner (after a SIGKILL, the program's hidden new file
  beside the output may stay behind; after any other signal it may not,
  and none may outlive the next merge);
- a build right after a successful one does nothing, unless the program said
  it cannot track a file, and then it merges again.
- where the list is in the current folder, which is searched first, the
  program names each file that would shadow a part found in a -I folder
  as one it cannot track.

Every run has a seed of its own; the tree and the steps follow from it and
from what the program does. A failure prints the run's seed, its steps and
the command that replays it:

    python3 tests/build/build_checker.py --incmerge PROGRAM \\
        --flavour make_recipe --seed 12345 --runs 1

Only the standard library; POSIX only (FIFOs, sessions, /proc).
"""

import argparse
import contextlib
import errno
import os
import random
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

FLAVOURS = ("make_recipe", "ninja_recipe", "ninja_msvc", "cmake_ninja",
            "cmake_make", "meson")
SKIP_STATUS = 77

TOP = "book.txt"
OUTPUT = "book.out"
DEPFILE = "book.out.incmerge.d"
# What the list was called once, and what a user may call a source.
SOURCE_NAMED_LIKE_A_LIST = "book.out.d"
# The program's new files: beside the output while it merges, beside the
# dependency file while it writes that.
TEMPORARY = re.compile(
    r"^\.book\.out(\.incmerge\.d)?\.incmerge-[0-9a-f]{16}$")

# The folder of its own that holds the list in the layouts where parts are
# searched for: the list's folder cannot be watched (the list is renamed into
# it on every build, and Ninja removes it once read).
DEPS_FOLDER = "deps"


def make_recipe(options, list_name):
    """The README's make recipe; `options` come before --depfile, the list
    is `list_name` in the project folder."""
    return (f"{OUTPUT}: {TOP}\n"
            f"\tincmerge {options}--depfile {list_name} $< $@\n"
            f"-include {list_name.replace('$@', OUTPUT)}\n")


def ninja_recipe(options, list_name):
    list_name = list_name.replace("$@", "$out")
    return ("rule incmerge\n"
            f"  command = incmerge {options}--depfile {list_name} $in $out\n"
            f"  depfile = {list_name}\n"
            "  deps = gcc\n"
            f"build {OUTPUT}: incmerge {TOP}\n")


def ninja_msvc_recipe(options):
    """No list: Ninja reads the names the program reads from its console
    trail, CR LF line ends and all."""
    return ("msvc_deps_prefix = Reading file: \n"
            "rule incmerge\n"
            f"  command = incmerge {options}$in $out\n"
            "  deps = msvc\n"
            f"build {OUTPUT}: incmerge {TOP}\n")


def cmake_lists(folders):
    search = "".join(f" {f}" for f in folders)
    return ("cmake_minimum_required(VERSION 3.21)\n"
            "project(checked NONE)\n"
            "find_package(incmerge REQUIRED)\n"
            f"incmerge_merge({OUTPUT} {TOP}" +
            (f" INCLUDE_DIRECTORIES{search}" if folders else "") + ")\n"
            "add_custom_target(book ALL DEPENDS "
            f"${{CMAKE_CURRENT_BINARY_DIR}}/{OUTPUT})\n")


# The README's Meson recipe: Meson runs a command in the top build folder,
# and -C starts the program in the source folder, from which relative -I
# folders are taken.
def meson_build(folders):
    search = "".join(f"'-I', '{f}', " for f in folders)
    return f"""project('checked', meson_version: '>=1.0')
incmerge = find_program('incmerge')
custom_target('book',
  input: '{TOP}',
  output: '{OUTPUT}',
  depfile: '{DEPFILE}',
  command: [incmerge, '-C', meson.current_source_dir(), {search}
            '--depfile', meson.current_build_dir() / '{DEPFILE}',
            '{TOP}', meson.current_build_dir() / '{OUTPUT}'],
  build_by_default: true)
"""


# Names in the project folder that the build tools or the checker use.
RESERVED = {TOP, OUTPUT, DEPFILE, "Makefile", "makefile", "GNUmakefile",
            "build.ninja", "CMakeLists.txt", "meson.build",
            "meson_options.txt", "meson.options", DEPS_FOLDER}

NAME_CHARACTERS = "".join(chr(c) for c in range(0x20, 0x7F)
                          if chr(c) not in '/"')
EASY_CHARACTERS = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                   "0123456789+,-._@!{}()~ ")
UTF8_CHARACTERS = "éßΩж中€😀"
TEXT_WORDS = ["alpha", "beta", "gamma", "# heading", "#Include \"x\"",
              "# include \"y\"", "tab\there", "$(VAR)", "50%", "a;b",
              "déjà vu", "中文", "back\\slash", "  indented", "", "x" * 90]
# Directive lines stay whole line pieces (127 bytes) with room to spare.
MAX_SPELLING_BYTES = 100

# Signals that end the program unless it catches them. On each it removes
# its new file, but SIGKILL cannot be caught; SIGPIPE and SIGXFSZ it
# ignores, since it reports a failed write itself.
KILL_SIGNALS = [getattr(signal, name) for name in (
    "SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGABRT", "SIGFPE", "SIGBUS",
    "SIGSEGV", "SIGSYS", "SIGTRAP", "SIGALRM", "SIGTERM", "SIGUSR1",
    "SIGUSR2", "SIGVTALRM", "SIGPROF", "SIGXCPU", "SIGIO", "SIGSTKFLT",
    "SIGPWR", "SIGKILL") if hasattr(signal, name)]
if hasattr(signal, "SIGRTMIN"):
    KILL_SIGNALS += [signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX]
# The share of runs with -I folders (every ninja_msvc run has them), and
# the names those folders take.
SEARCH_SHARE = 0.5
SEARCH_FOLDER_NAMES = ("inc", "lib", "more", "extra", "vendor", "common")
CANT_TRACK = b"Can't track file, merging on every build: "

OUTPUT_MODES = (0o600, 0o640, 0o644, 0o664, 0o700, 0o755)
# Owners a root checker gives the output: the program, running as root too,
# must hand them on to the file that replaces it.
OTHER_OWNERS = ((65534, 65534), (1234, 5678), (0, 5678))


class CheckFailed(Exception):
    pass


class Skip(Exception):
    pass


# ---------------------------------------------------------------- the model


class MergeStop(Exception):
    """The merge stops; `message` is the console line that says why."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def model_merge(cwd, output, search=(), searched=None):
    """The merge of TOP in `cwd`, read from disk as the kernel finds it:
    (output bytes, names read as the console names them), or MergeStop.
    `search` holds the -I folders as the program is given them (bytes); each
    part found in one of them is added to `searched` as (name as written,
    place where found: 1 for the first -I folder)."""
    out = []
    trail = []
    output_id = file_id(output)
    merge = _Merge(os.fsencode(cwd), out, trail, output_id, search, searched)
    merge.file(TOP.encode(), 0)
    return b"".join(out), trail


def in_folder(folder, name):
    """`name` in `folder` as the program opens and names it: no separator
    added after a folder that ends in one."""
    return folder + name if folder.endswith(b"/") else folder + b"/" + name


def search_for(cwd, name, search):
    """The name the program opens for the directive name `name`, and the
    place where it was found (0: the current folder, or nowhere). The first
    place where anything has the name wins, readable or not."""
    if not search or name == b"" or name.startswith(b"/") or \
            os.path.lexists(os.path.join(cwd, name)):
        return name, 0
    for place, folder in enumerate(search, 1):
        candidate = in_folder(folder, name)
        if os.path.lexists(os.path.join(cwd, candidate)):
            return candidate, place
    return name, 0


class _Merge:
    def __init__(self, cwd, out, trail, output_id, search, searched):
        self.cwd = cwd
        self.out = out
        self.trail = trail
        self.output_id = output_id
        self.search = search
        self.searched = searched

    def file(self, name, depth):
        if depth > 50:
            raise CheckFailed("the model met a cycle of includes")
        path = os.path.join(self.cwd, name)
        try:
            st = os.stat(path)
            if self.output_id is not None and \
                    (st.st_dev, st.st_ino) == self.output_id:
                raise MergeStop(b"Can't include output file: " + name)
            with open(path, "rb") as file:
                data = file.read()
        except OSError:
            raise MergeStop(b"Can't open input file: " + name) from None
        self.trail.append(name)
        data = data.split(b"\x1a", 1)[0]
        lines = data.split(b"\n")
        if lines[-1] == b"":
            lines.pop()
        for line in lines:
            if line.endswith(b"\r"):
                line = line[:-1]
            while True:
                piece, line = line[:127], line[127:]
                self.piece(piece, depth)
                if len(piece) < 127:
                    break

    def piece(self, piece, depth):
        piece = piece.split(b"\0", 1)[0]
        at = piece.find(b"#")
        if at >= 0 and piece[at:at + 8] == b"#include":
            first = piece.find(b'"', at)
            second = piece.find(b'"', first + 1) if first >= 0 else -1
            if second < 0:
                raise MergeStop(b"Error in #include:")
            written = piece[first + 1:second]
            opened, place = search_for(self.cwd, written, self.search)
            if place and self.searched is not None:
                self.searched.append((written, place))
            self.file(opened, depth + 1)
        else:
            self.out.append(piece + b"\r\n")


def file_id(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino)


# ----------------------------------------------------------------- the tree


class Directive:
    def __init__(self, spelling, before="", after=""):
        self.spelling = spelling
        self.before = before
        self.after = after

    def text(self):
        return f'{self.before}#include "{self.spelling}"{self.after}'


class Part:
    """A file's lines: strings of text and Directives."""

    def __init__(self, lines, crlf, final_eol):
        self.lines = lines
        self.crlf = crlf
        self.final_eol = final_eol

    def data(self):
        texts = [line.text() if isinstance(line, Directive) else line
                 for line in self.lines]
        end = "\r\n" if self.crlf else "\n"
        text = end.join(texts)
        if texts and self.final_eol:
            text += end
        return text.encode()


class Tree:
    """The files under `run`: the project folder `proj`, where the build
    runs and the directives start, and `shared` beside it. Paths are
    relative to `run` and real (no symlink on the way)."""

    def __init__(self, run, rng, hard_names):
        self.run = run
        self.proj = os.path.join(run, "proj")
        self.rng = rng
        self.hard_names = hard_names
        # A tree draws its odd characters from a few of them, so that one
        # that a build tool reads wrong is not hidden behind another that
        # the program refuses to track; some trees draw from all.
        odd = [c for c in NAME_CHARACTERS if c not in EASY_CHARACTERS]
        self.odd_characters = NAME_CHARACTERS if rng.random() < 0.15 else \
            "".join(rng.sample(odd, rng.choice([1, 1, 1, 1, 2, 3])))
        self.parts = {}
        self.dirs = ["proj", "shared"]
        # The -I folders: as the program is given them, and their real
        # paths relative to `run` (some may not exist yet).
        self.search = []
        self.search_real = []
        # Ninja's reading of the console trail drops blanks at the start of
        # a name, and resolves ".." by its letters: trees for it have
        # neither.
        self.no_leading_blanks = False
        self.lexical_names = False
        self.links = {}  # link -> the real folder it points to
        for folder in self.dirs:
            os.makedirs(os.path.join(run, folder))

    # -- names

    def component(self):
        """A name: mostly of the characters every build tool takes, a share
        (the tree's own) with one or more of any printable character."""
        rng = self.rng
        while True:
            name = "".join(rng.choice(EASY_CHARACTERS)
                           for _ in range(rng.randint(1, 8)))
            if rng.random() < self.hard_names:
                at = rng.randint(0, len(name))
                odd = "".join(rng.choice(self.odd_characters)
                              for _ in range(rng.choice([1, 1, 1, 3])))
                name = name[:at] + odd + name[at:]
            if rng.random() < 0.15:
                at = rng.randint(0, len(name))
                name = name[:at] + rng.choice(UTF8_CHARACTERS) + name[at:]
            if rng.random() < 0.08 and not self.no_leading_blanks:
                name = " " + name
            if rng.random() < 0.08:
                name += " "
            if name not in (".", "..") and not name.startswith(".book.out"):
                return name

    def new_path(self, folder):
        for _ in range(100):
            name = self.component()
            path = os.path.join(folder, name)
            # A name at the top of a search folder may be made beside the
            # output later, to shadow it.
            if (folder == "proj" or folder in self.search_real) and \
                    (name in RESERVED or name.startswith(".ninja")) or \
                    folder in ("proj", "shared") and \
                    name in SEARCH_FOLDER_NAMES + ("gen",):
                continue
            if not os.path.lexists(os.path.join(self.run, path)):
                return path
        raise CheckFailed("no free name found")

    def new_folder(self):
        parent = self.rng.choice(self.dirs)
        if parent.count("/") >= 3:
            parent = "proj"
        path = self.new_path(parent)
        os.mkdir(os.path.join(self.run, path))
        self.dirs.append(path)
        return path

    def add_link(self):
        """A folder symlink in the project, pointing to a folder two deep,
        so that "link/.." is not the folder the link is in."""
        target = self.new_folder()
        if target.count("/") < 2:
            target = self.new_path(target)
            os.mkdir(os.path.join(self.run, target))
            self.dirs.append(target)
        link = self.new_path(self.rng.choice(["proj"] + [
            d for d in self.dirs if d.startswith("proj/")]))
        os.symlink(os.path.relpath(os.path.join(self.run, target),
                                   os.path.dirname(os.path.join(self.run,
                                                                link))),
                   os.path.join(self.run, link))
        self.links[link] = target
        return link

    # -- spellings of a part, relative to the project folder

    def spellings(self, path):
        full = os.path.join(self.run, path)
        plain = os.path.relpath(full, self.proj)
        found = [plain, "./" + plain]
        for folder in self.dirs:
            if folder.startswith("proj/"):
                parent = os.path.dirname(os.path.join(self.run, folder))
                found.append(os.path.relpath(os.path.join(self.run, folder),
                                             self.proj) + "/../" +
                             os.path.relpath(full, parent))
        for link, target in self.links.items():
            lexical = os.path.relpath(os.path.join(self.run, link), self.proj)
            parent = os.path.dirname(os.path.join(self.run, target))
            found.append(lexical + "/../" + os.path.relpath(full, parent))
            if path.startswith(target + "/"):
                found.append(lexical + "/" + path[len(target) + 1:])
        for root in self.search_real:
            if path.startswith(root + "/"):
                inside = path[len(root) + 1:]
                found += [inside, "./" + inside]
        return [s for s in found
                if len(s.encode()) <= MAX_SPELLING_BYTES
                and self.resolve(s) == path
                and (not self.lexical_names or self.read_by_letters(s))]

    def read_by_letters(self, spelling):
        """True when ".." in the name the program opens climbs out of the
        folder that its letters name, as a tool that resolves it without
        the file system takes it."""
        name = os.path.join(self.proj, self.opened(spelling))
        return os.path.realpath(os.path.normpath(name)) == \
            os.path.realpath(name)

    def searched_spellings(self, path):
        """The spellings of `path` that the program finds in a search
        folder."""
        return [s for s in self.spellings(path) if self.opened(s) != s]

    def opened(self, spelling):
        """The name the program opens for the spelling, relative to the
        project folder or full."""
        name, _ = search_for(os.fsencode(self.proj), os.fsencode(spelling),
                             [os.fsencode(f) for f in self.search])
        return os.fsdecode(name)

    def spelling(self, path):
        found = self.spellings(path)
        if not found:
            return None
        tricky = [s for s in found if "/../" in s or s.startswith("../")]
        if tricky and self.rng.random() < 0.5:
            return self.rng.choice(tricky)
        return self.rng.choice(found)

    def lexical(self, spelling):
        """The path, relative to `run`, that the spelling seems to name."""
        return os.path.relpath(os.path.normpath(
            os.path.join(self.proj, self.opened(spelling))), self.run)

    def resolve(self, spelling):
        """The real path, relative to `run`, that the kernel opens."""
        real = os.path.realpath(os.path.join(self.proj,
                                             self.opened(spelling)))
        return os.path.relpath(real, os.path.realpath(self.run))

    # -- content

    def text_lines(self):
        rng = self.rng
        return [rng.choice(TEXT_WORDS) + (" " + str(rng.randint(0, 999))
                                          if rng.random() < 0.5 else "")
                for _ in range(rng.randint(0, 4))]

    def directive(self, spelling):
        rng = self.rng
        return Directive(spelling, rng.choice(["", "", "  ", "\t", "see "]),
                         rng.choice(["", "", " trailing", ' "q"']))

    def write(self, path):
        with open(os.path.join(self.run, path), "wb") as file:
            file.write(self.parts[path].data())

    def new_part(self, path, lines):
        self.parts[path] = Part(lines, self.rng.random() < 0.3,
                                self.rng.random() < 0.9)
        self.write(path)

    def directives_to(self, path):
        """(including part, line index) of every directive reaching path."""
        found = []
        for owner, part in self.parts.items():
            for index, line in enumerate(part.lines):
                if isinstance(line, Directive) and \
                        self.resolve(line.spelling) == path:
                    found.append((owner, index))
        return found

    def reaches(self, start, goal):
        seen = set()
        todo = [start]
        while todo:
            path = todo.pop()
            if path == goal:
                return True
            if path in seen or path not in self.parts:
                continue
            seen.add(path)
            todo.extend(self.resolve(line.spelling)
                        for line in self.parts[path].lines
                        if isinstance(line, Directive))
        return False

    def dangling(self):
        return [(owner, line) for owner, part in self.parts.items()
                for line in part.lines if isinstance(line, Directive)
                and self.resolve(line.spelling) not in self.parts]


# --------------------------------------------------------------- snapshots


def snapshot(root):
    """Every entry under root: relative path -> what it is and holds."""
    found = {}
    for folder, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                found[rel] = ("link", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                found[rel] = ("dir", st.st_mode)
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as file:
                    found[rel] = ("file", file.read(), st.st_mtime_ns,
                                  st.st_mode)
            else:
                # A FIFO's times change as the checker feeds it.
                found[rel] = ("other", st.st_mode)
    return found


def newest_mtime(root, also=()):
    newest = 0
    for folder, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            newest = max(newest, os.lstat(os.path.join(folder, name))
                         .st_mtime_ns)
    for path in also:
        if os.path.lexists(path):
            newest = max(newest, os.lstat(path).st_mtime_ns)
    return newest


def wait_for_clock(probe, newest):
    """Waits until a file written now is newer than `newest`: a change must
    look newer than every output, as it would to someone editing later."""
    while True:
        with open(probe, "wb"):
            pass
        if os.stat(probe).st_mtime_ns > newest:
            os.unlink(probe)
            return
        time.sleep(0.001)


# ------------------------------------------------------------ build tools


def session_members(sid):
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as file:
                fields = file.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != b"Z":
            members.append(int(entry))
    return members


def kill_session(sid):
    """SIGKILL to every process of the build's session (Ninja runs each
    command in a process group of its own), until none is left."""
    while True:
        members = session_members(sid)
        if not members:
            return
        for pid in members:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.002)


class Flavour:
    """One way to build the tree's merge."""

    tool_files = set()
    remembers_every_part = False
    # The plain merge writes the output in place: a failed or killed merge
    # leaves it cut short, and the build tool runs it again.
    plain_merge = False
    # Sees a file that would shadow a part found in a search folder.
    sees_shadows = True
    # Where the list may go into a folder of its own.
    list_in_own_folder = False

    def __init__(self, tree, work, prefix, bin_dir):
        self.tree = tree
        self.work = work
        self.prefix = prefix
        self.output = os.path.join(tree.proj, OUTPUT)
        self.depfile = os.path.join(tree.proj, DEPFILE)
        self.cwd = tree.proj
        self.env = dict(os.environ)
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")
        self.search_words = []  # the -I options in the recipe

    def search_folders(self, folders, words):
        """Takes the -I folders (spelled from the project folder) and the
        words of each -I option as a recipe writes them; returns the
        folders as the program is given them."""
        self.search_words = words
        return list(folders)

    def options(self):
        return "".join(" ".join(w) + " " for w in self.search_words)

    def put_list_in_own_folder(self):
        os.mkdir(os.path.join(self.tree.proj, DEPS_FOLDER))
        self.depfile = os.path.join(self.tree.proj, DEPS_FOLDER, DEPFILE)

    def list_name(self):
        return os.path.relpath(self.depfile, self.tree.proj).replace(
            DEPFILE, "$@.incmerge.d")

    def start(self, log):
        return subprocess.Popen(self.command(), cwd=self.cwd, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT,
                                start_new_session=True,
                                preexec_fn=start_afresh)

    def allowed_changes(self, rel):
        return rel in ("proj/" + OUTPUT, os.path.relpath(
            self.depfile, self.tree.run)) or rel in self.tool_files


def start_afresh():
    """The build starts with every signal at its default action, as from a
    prompt (a checker started in the background ignores interrupts, and so
    would the program), and a signal that dumps core leaves no core file
    in the tree."""
    for number in KILL_SIGNALS:
        if number != signal.SIGKILL:
            signal.signal(number, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class MakeRecipe(Flavour):
    name = "make_recipe"
    tool = "make"
    # The build tools that write nothing beside the output but the output
    # and the list, so that their folder can be made read-only.
    writes_beside_output = False
    list_in_own_folder = True

    def setup(self):
        write_text(os.path.join(self.tree.proj, "Makefile"),
                   make_recipe(self.options(), self.list_name()))

    def command(self):
        return ["make"]


class NinjaRecipe(Flavour):
    name = "ninja_recipe"
    tool = "ninja"
    writes_beside_output = True
    tool_files = {"proj/.ninja_log", "proj/.ninja_deps"}
    list_in_own_folder = True

    def setup(self):
        write_text(os.path.join(self.tree.proj, "build.ninja"),
                   ninja_recipe(self.options(), self.list_name()))

    def command(self):
        return ["ninja"]


class NinjaMsvc(NinjaRecipe):
    """Ninja learns the parts from the console trail (deps = msvc): only
    the files read, so a file that appears where it would shadow a part
    goes unseen until something read changes."""
    name = "ninja_msvc"
    plain_merge = True
    sees_shadows = False
    list_in_own_folder = False

    def setup(self):
        write_text(os.path.join(self.tree.proj, "build.ninja"),
                   ninja_msvc_recipe(self.options()))


class BuildFolderFlavour(Flavour):
    """A build system that configures a build folder outside the tree and
    writes the output there."""

    def __init__(self, tree, work, prefix, bin_dir):
        super().__init__(tree, work, prefix, bin_dir)
        self.build = os.path.join(work, "build")
        self.output = os.path.join(self.build, OUTPUT)
        self.depfile = os.path.join(self.build, DEPFILE)

    def configure(self, command):
        done = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
        if done.returncode != 0:
            raise CheckFailed(f"{command[0]} could not configure:\n" +
                              done.stdout.decode(errors="replace"))

    def allowed_changes(self, rel):
        return False  # the build folder is outside the tree


class CMakeFlavour(BuildFolderFlavour):
    tool = "cmake"
    writes_beside_output = True
    folders = ()

    def search_folders(self, folders, words):
        """INCLUDE_DIRECTORIES takes them from the source folder and hands
        them on as full names, without a separator at their end."""
        self.folders = folders
        return [os.path.normpath(os.path.join(self.tree.proj, f))
                for f in folders]

    def setup(self):
        if self.generator == "Ninja" and not shutil.which("ninja"):
            raise Skip("ninja not found")
        write_text(os.path.join(self.tree.proj, "CMakeLists.txt"),
                   cmake_lists(self.folders))
        self.configure(["cmake", "-S", self.tree.proj, "-B", self.build, "-G",
                        self.generator, f"-DCMAKE_PREFIX_PATH={self.prefix}"])

    def command(self):
        return ["cmake", "--build", self.build]


class CMakeNinja(CMakeFlavour):
    name = "cmake_ninja"
    generator = "Ninja"


class CMakeMake(CMakeFlavour):
    name = "cmake_make"
    generator = "Unix Makefiles"
    writes_beside_output = False
    # CMake's Makefile generators keep every file that a dependency file
    # ever named: once one is gone, or the list held the file that is never
    # made, the merge runs on every build (the README says so).
    remembers_every_part = True


class Meson(BuildFolderFlavour):
    name = "meson"
    writes_beside_output = True
    folders = ()

    def search_folders(self, folders, words):
        self.folders = folders
        return list(folders)

    def setup(self):
        if not shutil.which("ninja"):
            raise Skip("ninja not found")
        write_text(os.path.join(self.tree.proj, "meson.build"),
                   meson_build(self.folders))
        self.configure(["meson", "setup", self.build, self.tree.proj])

    def command(self):
        return ["ninja", "-C", self.build]


FLAVOUR_CLASSES = {c.name: c for c in (MakeRecipe, NinjaRecipe, NinjaMsvc,
                                       CMakeNinja, CMakeMake, Meson)}


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"


def end_program(sid, how):
    """Sends `how` to the program in the build's session, and waits until
    it has ended."""
    programs = [pid for pid in session_members(sid)
                if read_proc(pid, "comm") == b"incmerge\n"]
    for pid in programs:
        os.kill(pid, how)
    deadline = time.monotonic() + 30
    while any(pid in session_members(sid) for pid in programs):
        if time.monotonic() > deadline:
            raise CheckFailed(f"the program did not end on {signal_name(how)}")
        time.sleep(0.002)


def read_proc(pid, entry):
    try:
        with open(f"/proc/{pid}/{entry}", "rb") as file:
            return file.read()
    except OSError:
        return b""


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as file:
        file.write(text)


# ------------------------------------------------------------------ a run


class Run:
    def __init__(self, seed, flavour_name, work, prefix, bin_dir, steps):
        self.seed = seed
        self.rng = random.Random(seed)
        self.work = work
        self.run_dir = os.path.join(work, "run")
        hard = self.rng.choice([0.0, 0.0, 0.1, 0.4])
        self.tree = Tree(self.run_dir, self.rng, hard)
        self.flavour = FLAVOUR_CLASSES[flavour_name](self.tree, work, prefix,
                                                     bin_dir)
        self.steps_wanted = steps
        self.steps = []
        self.builds = 0
        self.read_only = False  # the output's folder, while builds run
        self.untracked = False  # the last merge said it merges every time
        self.merged_untracked = 0
        self.merged_tracked = 0
        self.ever_read = set()  # the real paths of every part merged so far
        self.ever_untracked = False
        self.remembered_merges = 0
        self.seen_changes = 0  # merges after a change in a watched folder
        self.shadow_notices = 0  # merges that said a shadow is untracked
        self.probe = os.path.join(work, "clock-probe")
        if not self.flavour.sees_shadows:
            self.tree.no_leading_blanks = True
            self.tree.lexical_names = True
        self.searching = False
        self.list_searched = False  # the list is in a folder searched
        self.shadows = []  # files made to shadow a part, real paths
        self.pending_merge = None  # a change that the next build must see
        self.searched = []  # (name, place) of the last model's found parts
        if not self.flavour.sees_shadows or self.rng.random() < SEARCH_SHARE:
            self.set_up_search()

    def set_up_search(self):
        """One to three -I folders, relative to the project folder or
        full, in it or beside it, some ending in a separator, one maybe
        not there yet; the list in a folder of its own, or where the
        recipe puts it without search folders, beside the output in the
        current folder, which is searched first."""
        rng = self.rng
        tree = self.tree
        names = rng.sample(SEARCH_FOLDER_NAMES, rng.randint(1, 3))
        missing = rng.randrange(len(names)) if rng.random() < 0.3 else -1
        outside = rng.randrange(len(names)) if rng.random() < 0.4 else -1
        folders = []
        words = []
        for index, name in enumerate(names):
            real = ("shared/" if index == outside else "proj/") + name
            if index == missing and rng.random() < 0.5:
                real = real.replace("/", "/gen/", 1)
            if index == outside and rng.random() < 0.5:
                folder = os.path.join(tree.run, real)
            else:
                folder = os.path.relpath(os.path.join(tree.run, real),
                                         tree.proj)
            if rng.random() < 0.2:
                folder += "/"
            if index != missing:
                self.make_folders(real)
            folders.append(folder)
            words.append(rng.choice([["-I", folder], ["-I" + folder],
                                     ["--include-directory=" + folder],
                                     ["--include-directory", folder]]))
            tree.search_real.append(real)
        tree.search = self.flavour.search_folders(folders, words)
        self.searching = True
        # A name that a list cannot hold has every build merge, which would
        # hide whether a shadow is seen: most such trees have none.
        if rng.random() < 0.75:
            tree.hard_names = 0.0
        if self.flavour.list_in_own_folder and rng.random() < 0.7:
            self.flavour.put_list_in_own_folder()
        self.list_searched = not self.flavour.plain_merge and \
            os.path.dirname(self.flavour.depfile) == tree.proj
        self.note("search " + " ".join(" ".join(w) for w in words) +
                  f"; list {os.path.relpath(self.flavour.depfile, tree.run)!r}")

    def make_folders(self, real):
        """Makes the folder `real` (relative to the run) and those above it
        that are missing."""
        made = []
        while not os.path.isdir(os.path.join(self.tree.run, real)):
            made.insert(0, real)
            real = os.path.dirname(real)
        for folder in made:
            os.mkdir(os.path.join(self.tree.run, folder))
            self.tree.dirs.append(folder)
        return made

    def note(self, text):
        self.steps.append(text)

    # -- the first tree

    def grow(self):
        tree = self.tree
        for _ in range(self.rng.randint(0, 3)):
            tree.new_folder()
        if self.rng.random() < 0.7:
            link = tree.add_link()
            self.note(f"link {link!r} -> {tree.links[link]!r}")
        top = "proj/" + TOP
        tree.new_part(top, tree.text_lines())
        for _ in range(self.rng.randint(1, 5)):
            self.add_part(quiet=True)
        if self.searching:
            for _ in range(self.rng.randint(1, 3)):
                self.add_part(quiet=True, searched=True)
        if self.rng.random() < 0.3:
            self.add_source_named_like_a_list()
        self.note("tree: " + ", ".join(repr(p) for p in sorted(tree.parts)))

    # -- steps that change the tree

    def pick_part(self, with_top=False):
        names = sorted(p for p in self.tree.parts
                       if with_top or p != "proj/" + TOP)
        return self.rng.choice(names) if names else None

    def edit(self, path):
        part = self.tree.parts[path]
        before = part.data()
        while part.data() == before:
            lines = part.lines
            choice = self.rng.random()
            texts = [i for i, line in enumerate(lines)
                     if not isinstance(line, Directive)]
            if choice < 0.4 or not texts:
                lines.insert(self.rng.randint(0, len(lines)),
                             self.rng.choice(TEXT_WORDS) + " edited " +
                             str(self.rng.randint(0, 99999)))
            elif choice < 0.7:
                lines[self.rng.choice(texts)] = "changed " + \
                    str(self.rng.randint(0, 99999))
            elif choice < 0.85:
                del lines[self.rng.choice(texts)]
            else:
                part.crlf = not part.crlf
        self.tree.write(path)

    def step_edit_part(self):
        path = self.pick_part()
        if path is None:
            return self.step_add_part()
        self.note(f"edit {path!r}")
        self.edit(path)

    def step_edit_top(self):
        self.note("edit the top")
        self.edit("proj/" + TOP)

    def add_part(self, quiet=False, searched=False):
        """A new part, included by another; with `searched`, in a search
        folder and named from there, as a search finds it."""
        tree = self.tree
        rng = self.rng
        roots = [r for r in tree.search_real
                 if os.path.isdir(os.path.join(tree.run, r))]
        searched = roots and (searched or rng.random() < 0.3)
        if searched:
            root = rng.choice(roots)
            folder = rng.choice([d for d in tree.dirs
                                 if d == root or d.startswith(root + "/")])
            if rng.random() < 0.3 and folder.count("/") < 4:
                folder = tree.new_path(folder)
                os.mkdir(os.path.join(tree.run, folder))
                tree.dirs.append(folder)
        else:
            folder = rng.choice(tree.dirs + list(tree.links.values()))
            if rng.random() < 0.2:
                folder = tree.new_folder()
        path = tree.new_path(folder)
        owner = rng.choice(sorted(tree.parts))
        tree.new_part(path, tree.text_lines())
        spelling = tree.spelling(path)
        found_there = tree.searched_spellings(path) if searched else []
        if found_there and rng.random() < 0.85:
            spelling = rng.choice(found_there)
        if spelling is None:
            os.unlink(os.path.join(tree.run, path))
            del tree.parts[path]
            return
        lines = tree.parts[owner].lines
        lines.insert(rng.randint(0, len(lines)), tree.directive(spelling))
        tree.write(owner)
        if not quiet:
            self.note(f"add {path!r} as {spelling!r} in {owner!r}")
        self.add_decoy(spelling, quiet)

    def add_decoy(self, spelling, quiet=False):
        """A file where the spelling seems to lead, when the system opens
        another one: a build tool told the seeming name misses the edits of
        the real one."""
        tree = self.tree
        decoy = tree.lexical(spelling)
        if decoy != tree.resolve(spelling) and \
                os.path.dirname(decoy) in tree.dirs and \
                not os.path.lexists(os.path.join(tree.run, decoy)):
            tree.new_part(decoy, tree.text_lines())
            if not quiet:
                self.note(f"add {decoy!r}, not included")

    def step_add_part(self):
        self.add_part()

    def add_source_named_like_a_list(self):
        """A part beside the output with the name a dependency list often
        has: no recipe may take it for its list."""
        path = "proj/" + SOURCE_NAMED_LIKE_A_LIST
        if path in self.tree.parts:
            return
        self.tree.new_part(path, self.tree.text_lines())
        top = self.tree.parts["proj/" + TOP]
        top.lines.insert(self.rng.randint(0, len(top.lines)),
                         self.tree.directive(SOURCE_NAMED_LIKE_A_LIST))
        self.tree.write("proj/" + TOP)

    def step_include_again(self):
        tree = self.tree
        path = self.pick_part()
        owner = self.pick_part(with_top=True)
        if path is None or tree.reaches(path, owner):
            return self.step_edit_top()
        spelling = tree.spelling(path)
        if spelling is None:
            return self.step_edit_top()
        lines = tree.parts[owner].lines
        lines.insert(self.rng.randint(0, len(lines)),
                     tree.directive(spelling))
        tree.write(owner)
        self.note(f"include {path!r} as {spelling!r} in {owner!r}")
        self.add_decoy(spelling)

    def drop_directives(self, path):
        tree = self.tree
        for owner, index in sorted(tree.directives_to(path), reverse=True):
            del tree.parts[owner].lines[index]
            tree.write(owner)

    def step_remove_part(self):
        path = self.pick_part()
        if path is None:
            return self.step_add_part()
        keep = self.rng.random() < 0.3
        if not keep:
            self.drop_directives(path)
        os.unlink(os.path.join(self.tree.run, path))
        del self.tree.parts[path]
        self.note(f"remove {path!r}" +
                  (", its directives left" if keep else ""))

    def step_rename_part(self):
        tree = self.tree
        path = self.pick_part()
        if path is None:
            return self.step_add_part()
        folder = self.rng.choice([os.path.dirname(path)] + tree.dirs)
        new = tree.new_path(folder)
        directives = tree.directives_to(path)
        os.rename(os.path.join(tree.run, path), os.path.join(tree.run, new))
        tree.parts[new] = tree.parts.pop(path)
        spelling = tree.spelling(new)
        for owner, index in directives:
            if spelling is None:
                del tree.parts[owner].lines[index]
            else:
                tree.parts[owner].lines[index].spelling = spelling
        for owner in {owner for owner, _ in directives}:
            tree.write(owner)
        self.note(f"rename {path!r} to {new!r}, directives now {spelling!r}")
        if spelling is not None and directives:
            self.add_decoy(spelling)

    def step_add_link(self):
        link = self.tree.add_link()
        self.note(f"link {link!r} -> {self.tree.links[link]!r}")

    def step_repoint_link(self):
        """Points a linked folder at a copy of the folder that holds what
        it pointed to, the copies' text changed: names through the link,
        and names that climb out of it with "..", now open other files."""
        tree = self.tree
        rng = self.rng
        if not tree.links:
            return self.step_add_link()
        link = rng.choice(sorted(tree.links))
        old_parent = os.path.dirname(tree.links[link])
        new_parent = tree.new_folder()
        for path in sorted(tree.dirs):
            if path.startswith(old_parent + "/"):
                copy = new_parent + path[len(old_parent):]
                os.makedirs(os.path.join(tree.run, copy), exist_ok=True)
                tree.dirs.append(copy)
        for path in sorted(tree.parts):
            if path.startswith(old_parent + "/"):
                lines = [Directive(line.spelling, line.before, line.after)
                         if isinstance(line, Directive) else line
                         for line in tree.parts[path].lines]
                lines.append(f"copied {rng.randint(0, 99999)}")
                tree.new_part(new_parent + path[len(old_parent):], lines)
        target = new_parent + tree.links[link][len(old_parent):]
        full = os.path.join(tree.run, link)
        os.unlink(full)
        os.symlink(os.path.relpath(os.path.join(tree.run, target),
                                   os.path.dirname(full)), full)
        tree.links[link] = target
        self.note(f"re-point {link!r} to {target!r}, a changed copy")

    # -- steps that shadow a part found in a search folder

    def searched_parts(self):
        """(name as written, place) of each part that the merge finds in a
        search folder (place 1 is the first), each once; none where the
        tree is broken."""
        found = []
        try:
            self.model(found)
        except MergeStop:
            return []
        return sorted(set(found))

    def place_folder(self, place):
        """The place searched `place`-th, 0 being the current folder, as a
        path relative to the run."""
        return "proj" if place == 0 else self.tree.search_real[place - 1]

    def must_see(self, what):
        """The next build must merge: the change is in a folder the list
        names. Ninja's console trail names no folder."""
        if self.flavour.sees_shadows:
            self.pending_merge = what

    def shadow_path(self, written, place):
        """Where a file would shadow the part `written` from the place
        `place`, relative to the run; None where a link, a file or a name
        the build keeps for itself is on the way."""
        name = os.fsdecode(written)
        if name.startswith("./"):
            name = name[2:]
        parts = name.split("/")
        if "" in parts or "." in parts or ".." in parts:
            return None
        first = parts[0]
        if place == 0 and (first in RESERVED or first.startswith(".ninja")
                           or TEMPORARY.match(first)):
            return None
        path = self.place_folder(place)
        for index, component in enumerate(parts):
            path += "/" + component
            full = os.path.join(self.tree.run, path)
            if os.path.islink(full) or (
                    os.path.lexists(full) and
                    (index == len(parts) - 1 or not os.path.isdir(full))):
                return None
        return path

    def pick_shadow(self, deep=False):
        """A part found in a search folder, a place searched before it and
        where a file there would shadow it: (written, place found, place
        before, path), or None."""
        choices = []
        for written, place in self.searched_parts():
            if deep and b"/" not in written.lstrip(b"./"):
                continue
            for before in range(place):
                path = self.shadow_path(written, before)
                if path is not None:
                    choices.append((written, place, before, path))
        return self.rng.choice(choices) if choices else None

    def step_shadow(self):
        """A file appears in a place searched before the one where a part
        was found: the merge reads it instead."""
        picked = self.pick_shadow()
        if picked is None:
            return self.step_add_part()
        written, place, before, path = picked
        self.make_folders(os.path.dirname(path))
        self.tree.new_part(path, self.tree.text_lines())
        self.shadows.append(path)
        self.note(f"shadow {written!r}, found in place {place}, with "
                  f"{path!r}")
        self.must_see(f"{path!r} made")
        if not self.flavour.sees_shadows:
            self.note("edit the top (Ninja cannot see the new file)")
            self.edit("proj/" + TOP)

    def step_unshadow(self):
        """A file that shadowed a part goes: the part is read again."""
        self.shadows = [p for p in self.shadows if p in self.tree.parts]
        if not self.shadows:
            return self.step_shadow()
        path = self.rng.choice(self.shadows)
        self.shadows.remove(path)
        self.drop_file(path)
        self.note(f"remove the shadow {path!r}")

    def drop_file(self, path):
        os.unlink(os.path.join(self.tree.run, path))
        del self.tree.parts[path]

    def step_way_folder(self):
        """On the way to where a file would shadow a part: a folder is made,
        an empty one renamed to that name, or the deepest one there is
        renamed away."""
        tree = self.tree
        picked = self.pick_shadow(deep=True)
        if picked is None:
            return self.step_shadow()
        written, place, before, path = picked
        root = self.place_folder(before)
        if not os.path.isdir(os.path.join(tree.run, root)):
            self.make_folders(root)
            self.note(f"make the search folder {root!r}")
            self.must_see(f"{root!r} made")
            return None
        way = root
        for folder in os.path.dirname(path)[len(root) + 1:].split("/"):
            if not os.path.isdir(os.path.join(tree.run, way, folder)):
                missing = way + "/" + folder
                break
            way += "/" + folder
        else:
            missing = None
        if missing is None:
            new = tree.new_path(os.path.dirname(way))
            if not self.rename_folder(way, new):
                return self.step_shadow()
            self.note(f"rename {way!r}, on the way to {path!r}, to {new!r}")
        else:
            empty = [d for d in tree.dirs if os.path.dirname(d) == way
                     and self.movable_folder(d)
                     and not os.listdir(os.path.join(tree.run, d))]
            if empty and self.rng.random() < 0.5:
                old = self.rng.choice(sorted(empty))
                self.rename_folder(old, missing)
                self.note(f"rename {old!r} to {missing!r}, on the way to "
                          f"{path!r}")
            else:
                self.make_folders(missing)
                self.note(f"make {missing!r}, on the way to {path!r}")
        self.must_see(f"a folder on the way to {path!r}")
        return None

    def movable_folder(self, folder):
        """A folder of the tree that holds no search folder, link or link's
        target, and is none of them."""
        tree = self.tree
        inside = [folder] + [d for d in tree.dirs
                             if d.startswith(folder + "/")]
        return folder not in ("proj", "shared") and \
            not os.path.islink(os.path.join(tree.run, folder)) and \
            not any(r == d or r.startswith(d + "/") for r in tree.search_real
                    for d in inside) and \
            not any(link.startswith(folder + "/") or
                    target == folder or target.startswith(folder + "/")
                    for link, target in tree.links.items())

    def rename_folder(self, old, new):
        """Renames a folder of the tree with what it holds; false where it
        holds a search folder or a link, or is a link's target."""
        tree = self.tree
        if not self.movable_folder(old):
            return False
        os.rename(os.path.join(tree.run, old), os.path.join(tree.run, new))

        def moved(path):
            return new + path[len(old):] \
                if path == old or path.startswith(old + "/") else path
        tree.dirs = [moved(d) for d in tree.dirs]
        tree.parts = {moved(p): part for p, part in tree.parts.items()}
        self.shadows = [moved(p) for p in self.shadows]
        return True

    def step_create_search_folder(self):
        """A search folder that was missing is made: where it is searched
        before a part's place, the next build merges."""
        tree = self.tree
        missing = [i for i, real in enumerate(tree.search_real)
                   if not os.path.isdir(os.path.join(tree.run, real))]
        if not missing:
            return self.step_way_folder()
        index = self.rng.choice(missing)
        watched = any(place > index + 1
                      for _, place in self.searched_parts())
        made = self.make_folders(tree.search_real[index])
        self.note(f"make the search folder {made[-1]!r}")
        if watched:
            self.must_see(f"{made[0]!r} made")
        return None

    def step_chmod_output(self):
        """Gives the output and its list another mode, and, where the
        checker may, another owner: every build from now on keeps them."""
        paths = [p for p in (self.flavour.output, self.flavour.depfile)
                 if os.path.exists(p)]
        if not paths:
            return self.step_edit_top()
        mode = self.rng.choice(OUTPUT_MODES)
        owner = self.rng.choice(OTHER_OWNERS) \
            if os.geteuid() == 0 and self.rng.random() < 0.5 else None
        for path in paths:
            if owner is not None:
                os.chown(path, *owner)
            os.chmod(path, mode)
        self.note(f"chmod {mode:o} the output and its list" +
                  (f", chown {owner[0]}:{owner[1]}" if owner else ""))

    def step_include_output(self):
        tree = self.tree
        owner = self.pick_part(with_top=True)
        lines = tree.parts[owner].lines
        lines.insert(self.rng.randint(0, len(lines)),
                     Directive(OUTPUT))
        tree.write(owner)
        self.note(f"include the output in {owner!r}")

    def step_fix(self):
        """Mends every dangling directive: the file comes back, or the
        directive goes."""
        tree = self.tree
        for owner, part in list(tree.parts.items()):
            for line in list(part.lines):
                if not isinstance(line, Directive):
                    continue
                path = tree.resolve(line.spelling)
                if path in tree.parts:
                    continue
                full = os.path.join(tree.run, path)
                if line.spelling != OUTPUT and self.rng.random() < 0.5 and \
                        os.path.isdir(os.path.dirname(full)) and \
                        not os.path.lexists(full) and \
                        not path.startswith("..") and \
                        os.path.dirname(path) in tree.dirs:
                    tree.new_part(path, tree.text_lines())
                    self.note(f"fix: create {path!r}")
                else:
                    part.lines.remove(line)
                    tree.write(owner)
                    self.note(f"fix: drop {line.spelling!r} from {owner!r}")

    # -- builds and their checks

    @contextlib.contextmanager
    def output_folder_locked(self):
        """While `read_only` is set, no file can be made in the output's
        folder; a root checker marks it immutable, since root makes files
        in any folder whatever its mode."""
        if not self.read_only:
            yield
            return
        folder = os.path.dirname(self.flavour.output)
        if os.geteuid() == 0:
            subprocess.run(["chattr", "+i", folder], check=True)
        else:
            mode = stat.S_IMODE(os.stat(folder).st_mode)
            os.chmod(folder, mode & ~0o222)
        try:
            yield
        finally:
            if os.geteuid() == 0:
                subprocess.run(["chattr", "-i", folder], check=True)
            else:
                os.chmod(folder, mode)

    def can_lock_folders(self):
        if os.geteuid() != 0:
            return True
        probe = os.path.join(self.work, "lock-probe")
        os.mkdir(probe)
        try:
            return subprocess.run(["chattr", "+i", probe],
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL,
                                  check=False).returncode == 0
        finally:
            subprocess.run(["chattr", "-i", probe], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            os.rmdir(probe)

    def build(self, log_name="build.log"):
        log_path = os.path.join(self.work, log_name)
        with open(log_path, "wb") as log, self.output_folder_locked():
            process = self.flavour.start(log)
            try:
                status = process.wait(timeout=300)
            except subprocess.TimeoutExpired:
                kill_session(process.pid)
                process.wait()
                raise CheckFailed("the build did not end in 300 s") from None
        with open(log_path, "rb") as log:
            return status, log.read()

    def model(self, searched=None):
        return model_merge(self.tree.proj, self.flavour.output,
                           [os.fsencode(f) for f in self.tree.search],
                           searched)

    def expected(self):
        self.searched = []
        try:
            return self.model(self.searched), None
        except MergeStop as stop:
            return None, stop.message

    def watched_folders(self, written, place):
        """The folders the list names for a file that would shadow the part
        `written` from the place `place`: the place and every folder on
        the way that exists, or the nearest folder above a place that does
        not exist. Full names, as bytes."""
        tree = self.tree
        folder = os.path.join(tree.run, self.place_folder(place))
        if not os.path.isdir(folder):
            while not os.path.isdir(folder):
                folder = os.path.dirname(folder)
            return [os.fsencode(os.path.realpath(folder))]
        found = [folder]
        for component in os.fsdecode(written).split("/")[:-1]:
            folder = os.path.join(folder, component)
            if not os.path.isdir(folder):
                break
            found.append(folder)
        return [os.fsencode(os.path.realpath(f)) for f in found]

    def output_state(self):
        try:
            st = os.stat(self.flavour.output)
        except FileNotFoundError:
            return None
        with open(self.flavour.output, "rb") as file:
            return (st.st_ino, st.st_mtime_ns, file.read())

    def check_output_kept(self, out_before, what):
        """A build that failed or was killed keeps the output."""
        if self.output_state() != out_before:
            raise CheckFailed(f"a {what} build changed the output")

    def check_files(self, before, after, kill=False):
        """Only the output and its list changed; a SIGKILL (`kill`) may
        leave the program's new file beside the output, and a later merge
        removes it."""
        for rel in sorted(set(before) | set(after)):
            if before.get(rel) == after.get(rel) or \
                    self.flavour.allowed_changes(rel):
                continue
            name = os.path.basename(rel)
            beside = os.path.dirname(os.path.join(self.tree.run, rel)) in \
                (os.path.dirname(self.flavour.output),
                 os.path.dirname(self.flavour.depfile))
            if TEMPORARY.match(name) and beside and \
                    (rel not in after or (rel not in before and kill)):
                continue
            what = "appeared" if rel not in before else \
                "vanished" if rel not in after else "changed"
            raise CheckFailed(f"the build changed a file it must not touch: "
                              f"{rel!r} {what}")

    def owners(self):
        """Mode and owner of the output and of its list, where they are."""
        found = {}
        for path in (self.flavour.output, self.flavour.depfile):
            try:
                st = os.stat(path)
            except FileNotFoundError:
                continue
            found[path] = (oct(st.st_mode), st.st_uid, st.st_gid)
        return found

    def check_owners(self, before):
        after = self.owners()
        for path, was in before.items():
            if path in after and after[path] != was:
                raise CheckFailed(f"the build changed the mode or owner of "
                                  f"{os.path.basename(path)}: {was} -> "
                                  f"{after[path]}")

    def check_no_strays(self):
        for folder in {os.path.dirname(self.flavour.output),
                       os.path.dirname(self.flavour.depfile)}:
            strays = sorted(n for n in os.listdir(folder)
                            if TEMPORARY.match(n))
            if strays:
                raise CheckFailed("hidden new files stay beside the output "
                                  f"after a whole merge: {strays}")

    def checked_build(self, log_name="build.log"):
        """A build and every check after it. True when it merged."""
        must_merge, self.pending_merge = self.pending_merge, None
        expected, stop = self.expected()
        searched = self.searched
        before = snapshot(self.run_dir)
        out_before = self.output_state()
        owners_before = self.owners()
        status, log = self.build(log_name)
        self.builds += 1
        self.check_files(before, snapshot(self.run_dir))
        self.check_owners(owners_before)
        out_after = self.output_state()
        # Ninja keeps the console trail of deps = msvc to itself, but shows
        # the command it runs.
        merged = out_after != out_before or b"Reading file: " in log or \
            (self.flavour.plain_merge and b"] incmerge " in log)
        if stop is not None:
            if status == 0:
                raise CheckFailed("the tree is broken (" + stop.decode(
                    errors="replace") + ") but the build succeeded:\n" +
                    show(log))
            if stop not in log:
                raise CheckFailed("the build failed without saying why (" +
                                  stop.decode(errors="replace") + "):\n" +
                                  show(log))
            if not self.flavour.plain_merge:
                self.check_output_kept(out_before, "failed")
            return merged
        if status != 0:
            raise CheckFailed(f"the build failed (status {status}):\n" +
                              show(log))
        content, _ = expected
        if out_after is None:
            raise CheckFailed("the build succeeded but left no output:\n" +
                              show(log))
        if out_after[2] != content:
            raise CheckFailed(
                "the output is not a fresh merge of the tree" +
                (" (the build did not merge)" if not merged else "") +
                ":\n" + show(log) + "\noutput:\n" + show(out_after[2]) +
                "\nexpected:\n" + show(content))
        if must_merge and not merged:
            raise CheckFailed(f"the build did not merge after a change in a "
                              f"folder that the list names ({must_merge}):"
                              "\n" + show(log))
        if must_merge and CANT_TRACK not in log:
            self.seen_changes += 1
        if merged:
            self.check_no_strays()
            self.untracked = CANT_TRACK in log
            if self.list_searched and searched:
                self.check_searched_untracked(searched, log)
                self.shadow_notices += 1
            for written, place in searched:
                for before in range(place):
                    self.ever_read.update(self.watched_folders(written,
                                                               before))
            self.ever_untracked |= self.untracked
            self.ever_read.update(
                os.path.realpath(os.path.join(os.fsencode(self.tree.proj),
                                              name))
                for name in expected[1])
            if self.untracked:
                self.merged_untracked += 1
            else:
                self.merged_tracked += 1
        return merged

    def check_searched_untracked(self, searched, log):
        """With the list in the current folder, which is searched first, a
        file appearing there to shadow a part found in a search folder
        cannot be watched: the program must say so, naming that file."""
        for written, _ in searched:
            if CANT_TRACK + written + b"\r\n" not in log:
                raise CheckFailed(
                    "the list is in the current folder, but the program did "
                    f"not say that it cannot track {written!r}, which would "
                    "shadow a part found in a search folder:\n" + show(log))

    def step_build_twice(self):
        """Right after a successful build, another one: nothing to do, or a
        merge where the program said it cannot track a file."""
        if self.expected()[1] is not None:
            return self.checked_build()
        self.note("build twice")
        self.checked_build()
        untracked = self.untracked
        merged = self.checked_build("build-again.log")
        if merged and not untracked and self.remembers_gone_part():
            self.remembered_merges += 1
        elif merged and not untracked:
            raise CheckFailed("a build right after a successful one merged "
                              "again, and the program had not said it "
                              "cannot track a file:\n" + show(self.last_log()))
        if untracked and not merged:
            raise CheckFailed("the program said it merges on every build, "
                              "but the build right after did not merge")
        return True

    def remembers_gone_part(self):
        return self.flavour.remembers_every_part and (
            self.ever_untracked or
            not all(os.path.exists(p) for p in self.ever_read))

    def last_log(self):
        with open(os.path.join(self.work, "build-again.log"), "rb") as file:
            return file.read()

    def step_kill(self):
        """Kills the build while the program reads a part: the part is a FIFO
        that the checker opens and feeds half of; then the program gets a
        signal that ends it, and the build's whole session SIGKILL. The
        output must be the one before, and a new file beside it may stay
        only after SIGKILL; the part then comes back as it was, with a time no newer
        than the killed merge, so that only a correct output and list tell
        the next build to merge."""
        tree = self.tree
        expected, stop = self.expected()
        if stop is not None:
            return self.step_fix()
        _, trail = expected
        reached = [tree.resolve(os.fsdecode(name)) for name in trail[1:]]
        reached = sorted({p for p in reached if p in tree.parts})
        if not reached:
            return self.step_add_part()
        victim = self.rng.choice(reached)
        wait_for_clock(self.probe, newest_mtime(self.run_dir,
                                                [self.flavour.output]))
        self.edit(self.rng.choice(sorted(set(reached) - {victim}) or
                                  ["proj/" + TOP]))
        full = os.path.join(tree.run, victim)
        data = tree.parts[victim].data()
        how = self.rng.choice(KILL_SIGNALS)
        self.note(f"kill the build with {signal_name(how)} while it reads "
                  f"{victim!r}")
        os.unlink(full)
        os.mkfifo(full)
        fifo_time = os.stat(full).st_mtime_ns
        before = snapshot(self.run_dir)
        out_before = self.output_state()
        owners_before = self.owners()
        log_path = os.path.join(self.work, "killed.log")
        with open(log_path, "wb") as log, self.output_folder_locked():
            process = self.flavour.start(log)
            fd = None
            try:
                while fd is None:
                    try:
                        fd = os.open(full, os.O_WRONLY | os.O_NONBLOCK)
                    except OSError as error:
                        if error.errno != errno.ENXIO:
                            raise
                        if process.poll() is not None:
                            break
                        time.sleep(0.002)
                if fd is not None:
                    os.write(fd, data[:len(data) // 2])
                    if how != signal.SIGKILL:
                        end_program(process.pid, how)
                kill_session(process.pid)
                process.wait()
            finally:
                if fd is not None:
                    os.close(fd)
        self.builds += 1
        with open(log_path, "rb") as log:
            text = log.read()
        if fd is None:
            raise CheckFailed("the build ended without reading the changed "
                              f"tree (status {process.returncode}):\n" +
                              show(text))
        self.check_files(before, snapshot(self.run_dir),
                         kill=how == signal.SIGKILL)
        self.check_owners(owners_before)
        if not self.flavour.plain_merge:
            self.check_output_kept(out_before, "killed")
        os.unlink(full)
        with open(full, "wb") as file:
            file.write(data)
        os.utime(full, ns=(fifo_time, fifo_time))
        return True

    def step_list_squatted(self):
        """A file of the user's own where the list goes (a comment, so that
        make reads it): the build fails, saying why, and keeps that file
        and the output. The file then goes, and the next build merges."""
        flavour = self.flavour
        if flavour.depfile != os.path.join(self.tree.proj, DEPFILE) or \
                flavour.plain_merge or self.expected()[1] is not None:
            return self.step_edit_top()
        wait_for_clock(self.probe, newest_mtime(self.run_dir,
                                                [flavour.output]))
        self.edit("proj/" + TOP)
        notes = b"# notes kept by hand\n"
        with open(flavour.depfile, "wb") as file:
            file.write(notes)
        self.note("edit the top, put notes where the list goes")
        out_before = self.output_state()
        status, log = self.build()
        self.builds += 1
        try:
            with open(flavour.depfile, "rb") as file:
                kept = file.read() == notes
        except FileNotFoundError:
            kept = False
        if status == 0 or not kept or self.output_state() != out_before or \
                b"Can't write dependency file over a file that is not a " \
                b"dependency list: " not in log:
            raise CheckFailed("a build with notes where the list goes must "
                              "fail, say why, and keep the notes and the "
                              f"output (status {status}, notes kept: "
                              f"{kept}):\n" + show(log))
        os.unlink(flavour.depfile)
        self.note("remove the notes")
        self.checked_build()

    def step_read_only(self):
        """Builds with the output's folder read-only, where the list beside
        the output cannot be replaced whole: the build must fail, name the
        folder, and change nothing, neither the output nor the list; the
        next build with the folder writable merges the edit."""
        flavour = self.flavour
        if flavour.writes_beside_output or not self.can_lock_folders() or \
                not os.path.exists(flavour.depfile) or \
                os.path.dirname(flavour.depfile) != \
                os.path.dirname(flavour.output):
            return self.step_build_twice()
        self.note("make the output's folder read-only")
        if self.expected()[1] is not None:
            return self.step_fix()
        wait_for_clock(self.probe, newest_mtime(self.run_dir,
                                                [flavour.output]))
        self.step_edit_top()
        before = snapshot(self.run_dir)
        out_before = self.output_state()
        with open(flavour.depfile, "rb") as file:
            list_before = file.read()
        self.read_only = True
        try:
            status, log = self.build()
            self.builds += 1
        finally:
            self.read_only = False
        if status == 0 or b"Can't create dependency file in this folder, " \
                b"choose one you may write: " not in log:
            raise CheckFailed("a build whose list cannot be replaced must "
                              f"fail and name the folder (status {status}):"
                              "\n" + show(log))
        with open(flavour.depfile, "rb") as file:
            list_kept = file.read() == list_before
        if self.output_state() != out_before or not list_kept:
            raise CheckFailed("a build that could not write its list changed "
                              f"the output or the list (list kept: "
                              f"{list_kept})")
        self.check_files(before, snapshot(self.run_dir))
        self.note("make the output's folder writable")
        self.checked_build()

    STEPS = (("edit_part", 25), ("edit_top", 8), ("add_part", 14),
             ("include_again", 5), ("remove_part", 9), ("rename_part", 9),
             ("kill", 6), ("build_twice", 12), ("add_link", 3),
             ("include_output", 2), ("repoint_link", 3),
             ("chmod_output", 3), ("list_squatted", 2), ("read_only", 3),
             ("shadow", 8), ("unshadow", 4), ("way_folder", 5),
             ("create_search_folder", 2))
    SELF_BUILDING = ("kill", "build_twice", "list_squatted", "read_only")
    SEARCH_STEPS = ("shadow", "unshadow", "way_folder",
                    "create_search_folder")

    def step(self):
        broken = bool(self.tree.dangling()) or \
            self.expected()[1] is not None
        if broken and self.rng.random() < 0.6:
            name = "fix"
        else:
            # A run with search folders takes its own steps often; one
            # without never.
            names = [n for n, _ in self.STEPS]
            weights = [w if n not in self.SEARCH_STEPS else
                       3 * w if self.searching else 0 for n, w in self.STEPS]
            name = self.rng.choices(names, weights)[0]
            if name == "include_output" and \
                    self.flavour.output != os.path.join(self.tree.proj,
                                                        OUTPUT):
                name = "edit_top"
        if name in self.SELF_BUILDING:
            getattr(self, "step_" + name)()
            return
        wait_for_clock(self.probe, newest_mtime(self.run_dir,
                                                [self.flavour.output]))
        getattr(self, "step_" + name)()
        if self.rng.random() < 0.2:
            return  # another change before the next build
        self.checked_build()

    def execute(self):
        self.grow()
        self.flavour.setup()
        self.note("build")
        self.checked_build()
        for _ in range(self.steps_wanted):
            self.step()
        self.note("build")
        self.checked_build()


def show(data, limit=3000):
    text = data.decode(errors="replace") if isinstance(data, bytes) else data
    if len(text) > limit:
        text = text[:limit] + f"\n... ({len(text) - limit} more characters)"
    return text


# ------------------------------------------------------------------- main


def tool_missing(flavour):
    tool = {"make_recipe": "make", "ninja_recipe": "ninja",
            "ninja_msvc": "ninja", "cmake_ninja": "ninja", "cmake_make": "make",
            "meson": "meson"}[flavour]
    return None if shutil.which(tool) else f"{tool} not found"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--incmerge", required=True,
                        help="the installed program (PREFIX/bin/incmerge)")
    parser.add_argument("--flavour", action="append", choices=FLAVOURS,
                        help="build tool flavour(s); all by default")
    parser.add_argument("--seed", type=int,
                        help="seed of the first run; random by default")
    parser.add_argument("--runs", type=int,
                        help="number of runs; as many as --seconds allow")
    parser.add_argument("--seconds", type=float, default=60,
                        help="time for all runs (default 60)")
    parser.add_argument("--steps", type=int, default=25,
                        help="random steps per run (default 25)")
    parser.add_argument("--work", help="folder for the runs (kept)")
    args = parser.parse_args()

    program = os.path.abspath(args.incmerge)
    if not os.access(program, os.X_OK):
        print(f"not a program: {program}")
        return 1
    prefix = os.path.dirname(os.path.dirname(program))
    flavours = args.flavour or list(FLAVOUR_CLASSES)
    skipped = {f: tool_missing(f) for f in flavours}
    flavours = [f for f in flavours if skipped[f] is None and
                f in FLAVOUR_CLASSES]
    if not flavours:
        for flavour, why in skipped.items():
            print(f"SKIPPED: {flavour}: {why or 'not available'}")
        return SKIP_STATUS
    seed = args.seed if args.seed is not None else \
        random.SystemRandom().randrange(1 << 32)
    print(f"seed {seed}, flavours {' '.join(flavours)}, program {program}")
    work_root = args.work or tempfile.mkdtemp(prefix="incmerge-builds.")
    os.makedirs(work_root, exist_ok=True)
    # The recipes call "incmerge" by name: the program goes first on PATH
    # under that name, whatever its file is called.
    bin_dir = os.path.join(work_root, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    link = os.path.join(bin_dir, "incmerge")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(program, link)

    deadline = time.monotonic() + args.seconds
    totals = {"runs": 0, "builds": 0, "tracked": 0, "untracked": 0,
              "remembered": 0, "searching": 0, "seen": 0, "notices": 0}
    index = 0
    while (args.runs is None and time.monotonic() < deadline) or \
            (args.runs is not None and index < args.runs):
        flavour = flavours[index % len(flavours)]
        run_seed = seed + index
        work = os.path.join(work_root, f"run-{run_seed}-{flavour}")
        if os.path.exists(work):
            shutil.rmtree(work)
        os.makedirs(work)
        run = Run(run_seed, flavour, work, prefix, bin_dir, args.steps)
        try:
            run.execute()
        except Skip as why:
            print(f"SKIPPED: {flavour}: {why}")
            shutil.rmtree(work)
            flavours.remove(flavour)
            if not flavours:
                return SKIP_STATUS
            continue
        except CheckFailed as failure:
            print(f"FAILED: run seed {run_seed}, flavour {flavour}, "
                  f"after {run.builds} builds")
            print(failure)
            print("steps:")
            for number, text in enumerate(run.steps, 1):
                print(f"  {number}. {text}")
            print(f"tree and build left in {work}")
            print("replay: python3 -X utf8 " +
                  os.path.abspath(__file__) + f" --incmerge {program} "
                  f"--flavour {flavour} --seed {run_seed} --runs 1 "
                  f"--steps {args.steps}")
            return 1
        totals["runs"] += 1
        totals["builds"] += run.builds
        totals["tracked"] += run.merged_tracked
        totals["untracked"] += run.merged_untracked
        totals["remembered"] += run.remembered_merges
        totals["searching"] += run.searching
        totals["seen"] += run.seen_changes
        totals["notices"] += run.shadow_notices
        shutil.rmtree(work)
        index += 1
    print(f"{totals['runs']} runs, {totals['builds']} builds, "
          f"{totals['tracked']} tracked and {totals['untracked']} untracked "
          "merges: every check held")
    print(f"{totals['searching']} runs with -I folders: {totals['seen']} "
          "builds after a change in a folder the list names merged, "
          f"{totals['notices']} merges named the shadows they cannot track")
    if totals["remembered"]:
        print(f"{totals['remembered']} merges again right after a build, "
              "where CMake remembered a part that is gone")
    if not args.work:
        shutil.rmtree(work_root)
    return 0


if __name__ == "__main__":
    if sys.getfilesystemencoding() != "utf-8":
        os.execv(sys.executable, [sys.executable, "-X", "utf8"] + sys.argv)
    sys.exit(main())
