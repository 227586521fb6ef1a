#!/usr/bin/env python3
"""Fault scenarios: runs the incmerge binary where the system fails it.

Usage: fault_test.py INCMERGE SCENARIO [PEAK_MEMORY]

Each scenario prepares files in a fresh scratch directory, runs the binary
there and checks its console (standard output), the output file, standard
error (always empty) and the exit status. Exit status: 0 passed, 1 failed,
77 when this machine cannot run the scenario. PEAK_MEMORY, the helper that
measures a command's peak memory, is needed by large_stream only.

INCMERGE_EMULATOR in the environment names the emulator that runs a
cross-built INCMERGE (through a script in its place); the scenarios that
the emulator cannot show are skipped, each with its reason.
"""

import fcntl
import os
import pty
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77
# Three standard streams and the output file leave this many input files.
MAX_INPUT_FILES = 2044
# What the program asks of the open-file limit: its table plus some slack.
WANTED_OPEN_FILES = 2048 + 64


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def lines(*items):
    """Console or output bytes: every line followed by CR LF."""
    return b"".join(item + b"\r\n" for item in items)


def reading(name):
    return b"Reading file: " + name


def cant_open(name):
    return b"Can't open input file: " + name


def show(data):
    if len(data) > 600:
        return repr(data[:300]) + " ... " + repr(data[-300:])
    return repr(data)


def expect(what, actual, expected):
    if actual != expected:
        raise Failure("%s:\n  expected %s\n  actual   %s"
                      % (what, show(expected), show(actual)))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Result:
    def __init__(self, status, console, errors):
        self.status = status
        self.console = console
        self.errors = errors

    def check(self, console, status):
        try:
            expect("console", self.console, console)
            expect("standard error", self.errors, b"")
            expect("exit status", self.status, status)
        except Failure as e:
            # The first difference alone hides why a run never started.
            raise Failure("%s\n  (exit status %d, standard error %s)"
                          % (e, self.status, show(self.errors)))


def run(binary, args, setup=None, stdout=subprocess.PIPE, timeout=600,
        **options):
    """Runs the binary in the current directory. `setup` runs in the child
    before the binary starts (limits, closed descriptors); `options` go to
    subprocess.run. A run still going after `timeout` seconds has hung."""
    try:
        proc = subprocess.run([binary] + args, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE,
                              preexec_fn=setup, timeout=timeout, **options)
    except subprocess.TimeoutExpired:
        raise Failure("%s still running after %d s" % (args, timeout))
    if proc.returncode < 0:
        raise Failure("killed by signal %d; stderr: %s"
                      % (-proc.returncode, proc.stderr[-2000:]))
    return Result(proc.returncode, proc.stdout or b"", proc.stderr)


def chain(count, prefix=b"f"):
    """`count` files, each including the next; returns the names."""
    names = [b"%s%d" % (prefix, i) for i in range(1, count + 1)]
    for i, name in enumerate(names):
        body = b"a%d\r\n" % (i + 1)
        if i + 1 < count:
            body += b'#include "' + names[i + 1] + b'"\r\n'
        write(name, body + b"b%d\r\n" % (i + 1))
    return names


def chain_output(count, opened):
    """The output of a chain of `count` files of which `opened` opened."""
    out = [b"a%d" % i for i in range(1, opened + 1)]
    if opened == count:
        out += [b"b%d" % i for i in range(count, 0, -1)]
    return lines(*out)


def set_open_files(soft, hard):
    def setup():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return setup


def set_limit(which, value):
    def setup():
        resource.setrlimit(which, (value, value))
    return setup


def both(first, second):
    def setup():
        first()
        second()
    return setup


def high_hard_limit(wanted=WANTED_OPEN_FILES, soft=256):
    """A hard limit of at least `wanted`, which allows the program's own
    raise, with the soft limit left low so that the program must raise it
    itself."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < wanted:
        try:  # allowed for root only
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(soft, hard), wanted))
        except (ValueError, OSError):
            raise Skip("the hard open-file limit %d is below %d"
                       % (hard, wanted))
        hard = wanted
    return set_open_files(soft, hard)


# ---------------------------------------------------------------------------
# The output file fails.

def dev_full(binary):
    """Every write to /dev/full fails. The expansion still runs its course;
    then the lost lines are reported and the status is 1, also after a stop
    at a missing file. With standard output closed as well, the status is
    the only report left. A run that writes nothing fails nothing."""
    if not stat.S_ISCHR(os.stat("/dev/full").st_mode):
        raise Skip("no /dev/full")
    write("whole", b'one\r\n#include "part"\r\n')
    write("in", b'one\r\n#include "part"\r\n#include "missing"\r\nnever\r\n')
    write("part", b"p\r\n")
    write("empty", b"")
    lost = b"Can't write output file: /dev/full"
    run(binary, ["whole", "/dev/full"]).check(
        lines(reading(b"whole"), reading(b"part"), lost), 1)
    run(binary, ["in", "/dev/full"]).check(
        lines(reading(b"in"), reading(b"part"), cant_open(b"missing"), lost),
        1)
    run(binary, ["in", "/dev/full"], setup=lambda: os.close(1)).check(b"", 1)
    run(binary, ["empty", "/dev/full"]).check(lines(reading(b"empty")), 0)
def output_pipe_reader_leaves(binary):
    """The output file is a FIFO whose reader takes the first line and goes
    away: once the pipe's buffer is full the later lines cannot be written,
    the process is not killed for it, and the run ends with the report and
    status 1. (Lines that the pipe took before the reader left are beyond
    anyone's knowledge, so the output is far larger than any pipe buffer.)"""
    os.mkfifo("out.fifo")
    write("in", b"".join(b"line %d\r\n" % i for i in range(300000)))
    received = []
    finish = fifo_peer(
        "out.fifo", os.O_RDONLY,
        lambda fd: received.append(os.read(fd, len(b"line 0\r\n"))))
    try:
        result = run(binary, ["in", "out.fifo"])
    finally:
        finish()
    expect("bytes the reader took", received, [b"line 0\r\n"])
    result.check(lines(reading(b"in"), b"Can't write output file: out.fifo"),
                 1)


def file_size_limit(binary):
    """A file-size limit below the size of the output: the write past it
    fails like one to a full disk, reported with status 1, where the signal
    for it would end the process without a word. The output holds what the
    limit let through."""
    write("in", b"".join(b"line %06d\r\n" % i for i in range(20000)))
    limit = 20 * 1024
    run(binary, ["in", "out"],
        setup=set_limit(resource.RLIMIT_FSIZE, limit)).check(
        lines(reading(b"in"), b"Can't write output file: out"), 1)
    expect("output file", read("out"), read("in")[:limit])


def leak_check_off():
    """The environment for a run under strace: LeakSanitizer cannot run
    under a tracer; nothing else changes."""
    return dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
                + ":detect_leaks=0")


def strace_or_skip():
    if shutil.which("strace") is None:
        raise Skip("strace is missing (install strace)")
    probe = subprocess.run(["strace", "-o", os.devnull, "true"],
                           stdin=subprocess.DEVNULL, capture_output=True)
    if probe.returncode != 0:
        raise Skip("strace cannot trace here: %s" % probe.stderr[-300:])


def run_injected(binary, args, injections, env=None):
    """Runs the program under strace, which makes the system calls fail as
    each of `injections` says (strace's inject= expressions)."""
    options = []
    for injection in injections:
        options += ["-e", "inject=" + injection]
    return run("strace", ["-qq", "-o", os.devnull] + options + [binary] + args,
               env=env or leak_check_off())


def status_call_after_output_open(binary, args, calls, opens_output, names,
                                  env):
    """Runs the program under strace and finds the first status call among
    `calls` that comes after the line where `opens_output` holds and that
    holds `names` (any, for ""): as (call, its number among the calls of its
    name), the way strace counts the injections it is given."""
    subprocess.run(["strace", "-qq", "-o", "trace", "-e",
                    "trace=openat,open," + ",".join(calls), binary] + args,
                   stdin=subprocess.DEVNULL, capture_output=True, env=env)
    counts = {}
    opened_output = False
    for line in read("trace").decode().splitlines():
        call = line.split("(", 1)[0]
        if call in calls:
            counts[call] = counts.get(call, 0) + 1
            if opened_output and names in line:
                return call, counts[call]
        elif opens_output(line):
            opened_output = True
    raise Failure("no status call %s after the output open:\n%s"
                  % (names, read("trace").decode()))


def output_kept_when_undescribed(binary):
    """The system fails to describe the opened output file: the open is
    refused as a whole, and the user's file keeps every byte, since it is
    emptied only after it has been described."""
    strace_or_skip()
    env = leak_check_off()
    write("in", b"new\r\n")
    # Which status call describes the output, counted the way strace counts
    # its injections: per system call.
    target = status_call_after_output_open(
        binary, ["in", "out"], ("fstat", "newfstatat", "statx"),
        lambda line: '"out"' in line, "", env)
    write("out", b"the user's text\r\n")
    run_injected(binary, ["in", "out"], ["%s:error=EIO:when=%d" % target],
                 env).check(lines(b"Can't open output file: out"), 1)
    expect("output file", read("out"), b"the user's text\r\n")


def output_not_emptied(binary):
    """The system fails to empty the output file: the output is as unusable
    as one that does not open, reported so with status 1 before any input
    is read, and the user's file keeps every byte."""
    strace_or_skip()
    write("in", b"new\r\n")
    write("out", b"the user's text\r\n")
    run_injected(binary, ["in", "out"], ["ftruncate:error=EIO"]).check(
        lines(b"Can't open output file: out"), 1)
    expect("output file", read("out"), b"the user's text\r\n")


def build_mode_rename_refused(binary):
    """The system refuses to rename the new output over the old one (another
    file system, a mount point): build mode copies it in place instead,
    behind a guard list, so the output stays the file it was, and no new
    file is left beside it. The output is one byte longer than the blocks
    it is copied in, so that its last read brings a single byte. A list is
    never written in place: where every renaming is refused, the run fails
    before the output changes, and the old list stays whole."""
    strace_or_skip()
    text = [b"x" * 126] * 511 + [b"x" * 60, b"x" * 65]
    merged = lines(*text)
    assert len(merged) == 65537
    write("in", b"".join(line + b"\n" for line in text))
    write("out", b"the old text\r\n" * 5000)
    write("out.d", b"out:\n")
    run_injected(binary, ["--depfile", "out.d", "in", "out"],
                 ["rename,renameat,renameat2:error=EXDEV"]).check(
        lines(b"Reading file: in", b"Can't write dependency file: out.d"), 1)
    expect("output file kept", read("out"), b"the old text\r\n" * 5000)
    expect("dependency file kept", read("out.d"), b"out:\n")
    output_inode = os.stat("out").st_ino
    # The first renaming gives the list its name, the second is the
    # output's.
    run_injected(binary, ["--depfile", "out.d", "in", "out"],
                 ["rename,renameat,renameat2:error=EXDEV:when=2"]).check(
        lines(b"Reading file: in"), 0)
    expect("output file", read("out"), merged)
    expect("dependency file", read("out.d")[:5], b"out: ")
    expect("output file's identity", os.stat("out").st_ino, output_inode)
    expect("new files left", sorted(n for n in os.listdir(".")
                                    if ".incmerge-" in n), [])


def build_mode_list_never_cut(binary):
    """Whatever stops a merge while it writes its list, no build tool ever
    reads a cut one: killed (SIGKILL, or a signal it catches) at any write
    of the list or of the output, or stopped by a file-size limit, the list
    is the old one or the new one, whole; a caught signal leaves no new
    file behind, neither the output's nor the list's."""
    strace_or_skip()
    names = [b"part-%03d-" % i + b"n" * 100 for i in range(800)]
    for name in names:
        write(name.decode(), b"p\r\n")
    write("in", b"".join(b'#include "' + n + b'"\n' for n in names[:-1]))
    if run(binary, ["--depfile", "out.d", "in", "out"]).status != 0:
        raise Failure("the first merge failed")
    old_list, old_out = read("out.d"), read("out")
    write("in", b"".join(b'#include "' + n + b'"\n' for n in names))
    env = leak_check_off()  # the leak check cannot run under strace
    subprocess.run(["strace", "-qq", "-y", "-o", "trace", "-e", "trace=write",
                    binary, "--depfile", "out.d", "in", "out"],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True,
                   env=env)
    new_list = read("out.d")
    if len(new_list) <= 65536 or new_list == old_list:
        raise Failure("the list must change and take more than one block")
    # The writes to the new files, counted as strace counts injections.
    file_writes = [number for number, line in enumerate(
        read("trace").decode().splitlines(), 1) if ".incmerge-" in line]
    if len(file_writes) < 3:
        raise Failure("too few writes of new files:\n" + read("trace").decode())
    for number in file_writes:
        for how in ("KILL", "TERM"):
            write("out.d", old_list)
            write("out", old_out)
            subprocess.run(["strace", "-qq", "-o", os.devnull, "-e",
                            "inject=write:signal=%s:when=%d" % (how, number),
                            binary, "--depfile", "out.d", "in", "out"],
                           stdin=subprocess.DEVNULL, capture_output=True,
                           env=env)
            listed = read("out.d")
            if listed not in (old_list, new_list):
                raise Failure("SIG%s at write %d cut the list to %d bytes"
                              % (how, number, len(listed)))
            left = [n for n in os.listdir(".") if ".incmerge-" in n]
            if how == "TERM" and left:
                raise Failure("SIGTERM at write %d left %s" % (number, left))
            for name in left:
                os.unlink(name)
    write("out.d", old_list)
    write("out", old_out)
    limit = len(new_list) - 1000
    run(binary, ["--depfile", "out.d", "in", "out"],
        setup=set_limit(resource.RLIMIT_FSIZE, limit)).check(
        b"".join(b"Reading file: %s\r\n" % n for n in [b"in"] + names) +
        b"Can't write dependency file: out.d\r\n", 1)
    expect("list under a file-size limit", read("out.d"), old_list)
    expect("output under a file-size limit", read("out"), old_out)
    expect("new files left", [n for n in os.listdir(".")
                              if ".incmerge-" in n], [])


def build_mode_no_extended_attributes(binary):
    """A file system without extended attributes, where the system answers
    EOPNOTSUPP when asked for a file's list of them, has none to give: a
    rebuild still replaces the output with a new file, which keeps the
    output's mode, and a new output still takes the rights of a new file
    there; nothing is written in place."""
    strace_or_skip()
    write("in", b"top\r\n")
    for existing in (True, False):
        for name in ("out", "out.d"):
            if os.path.exists(name):
                os.unlink(name)
        before = None
        if existing:
            write("out", b"old\r\n")
            os.chmod("out", 0o640)
            before = os.stat("out").st_ino
        run_injected(binary, ["--depfile", "out.d", "in", "out"],
                     ["flistxattr:error=EOPNOTSUPP"]).check(
            lines(reading(b"in")), 0)
        what = "existing output" if existing else "new output"
        expect("output file, " + what, read("out"), b"top\r\n")
        expect("list, " + what, read("out.d")[:5], b"out: ")
        mode = stat.S_IMODE(os.stat("out").st_mode)
        if existing:
            if os.stat("out").st_ino == before:
                raise Failure("the output was written in place, not replaced")
            expect("output's mode", oct(mode), oct(0o640))
        else:
            umask = os.umask(0)
            os.umask(umask)
            expect("new output's mode", oct(mode), oct(0o644 & ~umask))
        expect("new files left, " + what,
               [n for n in os.listdir(".") if ".incmerge-" in n], [])


def model_file_calls(binary, args, env):
    """The calls through which a merge that makes a new output reads the
    rights a new file gets there from its model file, from the model's
    claim on: as (call, its number among the calls of its name), the way
    strace counts injections. The model is the second new file made for
    the output."""
    calls = ("flock", "fstat", "newfstatat", "statx", "flistxattr",
             "fgetxattr")
    subprocess.run(["strace", "-qq", "-y", "-o", "trace", "-e",
                    "trace=openat,open," + ",".join(calls), binary] + args,
                   stdin=subprocess.DEVNULL, capture_output=True, env=env,
                   check=True)
    made = []
    counts = {}
    found = []
    for line in read("trace").decode().splitlines():
        call = line.split("(", 1)[0]
        if call in ("openat", "open") and "O_CREAT" in line:
            name = line.split('"')[1]
            if name.startswith(".out.incmerge-"):
                made.append(name)
        elif call in calls:
            counts[call] = counts.get(call, 0) + 1
            on_model = len(made) == 2 and "/" + made[1] + ">" in line
            if on_model and (found or call == "flock"):
                found.append((call, counts[call]))
    if not any(call == "flock" for call, _ in found):
        raise Failure("no claim of a model file in the trace:\n"
                      + read("trace").decode())
    return found


def build_mode_signal_at_model_file(binary):
    """A signal that ends a merge while its new output takes its rights
    from the model file made beside it (at the model's claim, or while its
    status or its attributes are read) ends the run as the signal does,
    and leaves no file behind: no new file, no model, no output."""
    strace_or_skip()
    env = leak_check_off()
    write("in", b"top\r\n")
    write("out.d", b"out:\n")
    args = ["--depfile", "out.d", "in", "out"]
    targets = model_file_calls(binary, args, env)
    os.unlink("out")
    ran = 0
    for call, number in targets:
        what = "SIGTERM at %s %d" % (call, number)
        write("out.d", b"out:\n")
        proc = subprocess.run(
            ["strace", "-qq", "-o", os.devnull, "-e",
             "inject=%s:signal=SIGTERM:when=%d" % (call, number),
             binary] + args, stdin=subprocess.DEVNULL, capture_output=True,
            env=env, timeout=60)
        if proc.returncode not in (-15, 128 + 15):
            raise Failure("%s: exit status %d, not the signal's; console %s"
                          % (what, proc.returncode, show(proc.stdout)))
        left = sorted(n for n in os.listdir(".") if ".incmerge-" in n)
        expect("new files left, " + what, left, [])
        expect("output made, " + what, os.path.exists("out"), False)
        ran += 1
    expect("signals sent", ran, len(targets))


def infile_is_outfile_undescribed(binary):
    """infile and outfile name one file, and the system fails to describe
    infile by its name when the two are compared (EIO from its status
    call): it is described through an open instead, and the run refused
    before anything is emptied, every byte kept. Taken for another file, it
    would be emptied and then refused as the output."""
    strace_or_skip()
    env = leak_check_off()
    write("doc", b"the user's text\r\n")
    # The status call of "doc" after the output open; this run is refused.
    target = status_call_after_output_open(
        binary, ["doc", "doc"], ("stat", "lstat", "newfstatat", "statx"),
        lambda line: '"doc"' in line and "O_WRONLY" in line, '"doc"', env)
    run_injected(binary, ["doc", "doc"], ["%s:error=EIO:when=%d" % target],
                 env).check(
        lines(b"Can't include output file: doc"), 1)
    expect("doc", read("doc"), b"the user's text\r\n")


# ---------------------------------------------------------------------------
# Standard output fails.

def standard_streams_closed(binary):
    """Standard output closed, alone or with standard input and error, for a
    run that completes and one that stops at a malformed directive: the
    messages go nowhere, no opened file takes the place of a standard
    stream, and output file and status are those of a console run."""
    write("in", b'before\r\n#include "part"\r\nafter\r\n')
    whole = lines(b"before", b"p1", b"p2", b"after")
    cases = [
        ("output", (1,), b"p1\r\np2\r\n", whole, 0),
        ("all_three", (0, 1, 2), b"p1\r\np2\r\n", whole, 0),
        ("input_and_output_with_stop", (0, 1), b"p1\r\n#include <x>\r\np2\r\n",
         lines(b"before", b"p1"), 1),
    ]
    for name, closed, part, out, status in cases:
        write("part", part)
        result = run(binary, ["in", "out"],
                     setup=lambda closed=closed: [os.close(fd) for fd in closed])
        expect(name + ": exit status", result.status, status)
        expect(name + ": console", result.console, b"")
        expect(name + ": output file", read("out"), out)
def stdout_reader_gone_many_messages(binary):
    """Standard output is a pipe whose reader has gone before the first
    message, and the run writes three hundred of them and stops at a missing
    file: every write fails, none ends the process, and output and status
    are those of a console run. A lost output file shows in the status too."""
    names = chain(300)
    write("in", b'#include "f1"\r\n#include "missing"\r\n')
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        run(binary, ["in", "out"], stdout=write_end).check(b"", 1)
        expect("output file", read("out"), chain_output(len(names), 300))
        run(binary, ["f1", "out"], stdout=write_end).check(b"", 0)
        expect("output file", read("out"), chain_output(len(names), 300))
        run(binary, ["f1", "/dev/full"], stdout=write_end).check(b"", 1)
    finally:
        os.close(write_end)


def nonblocking_console(binary):
    """Standard output is a pipe that the parent made non-blocking, with
    room for a few lines only, and its reader starts late: the pipe refuses
    data for a while, which is no failure. Every line arrives."""
    count = 5000
    write("part", b"p\r\n")
    write("in", b'#include "part"\r\n' * count)
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
    os.set_blocking(write_end, False)
    received = []

    def reader():
        time.sleep(0.5)  # the pipe is full long before
        with os.fdopen(read_end, "rb") as f:
            while True:
                chunk = f.read(1000)
                if not chunk:
                    break
                received.append(chunk)

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        result = run(binary, ["in", "out"], stdout=write_end)
    finally:
        os.close(write_end)
        thread.join()
    Result(result.status, b"".join(received), result.errors).check(
        lines(reading(b"in"), *[reading(b"part")] * count), 0)
    expect("output file", read("out"), lines(*[b"p"] * count))


def run_on_terminal(binary, args, read_terminal):
    """Runs the binary with standard output on a pseudo-terminal that the
    parent made non-blocking, as a shell may leave a shared one, while
    `read_terminal(master)` reads the other end in a thread and closes it.
    Returns the Result with what that reader received as the console."""
    try:
        master, slave = pty.openpty()
    except OSError as e:
        raise Skip("no pseudo-terminal to be had here (%s), as in a chroot "
                   "or container without /dev/pts" % e)
    tty.setraw(slave)  # the terminal passes the bytes as they are
    os.set_blocking(slave, False)
    received = []
    thread = threading.Thread(
        target=lambda: received.append(read_terminal(master)))
    thread.start()
    try:
        proc = subprocess.Popen([binary] + args, stdin=subprocess.DEVNULL,
                                stdout=slave, stderr=subprocess.PIPE)
    finally:
        os.close(slave)  # the reader sees the end once the binary is done
    try:
        errors = proc.stderr.read()
        status = proc.wait(timeout=600)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failure("still running after 600 s")
    finally:
        thread.join()
    if status < 0:
        raise Failure("killed by signal %d" % -status)
    return Result(status, received[0], errors)


def read_late_and_slowly(master):
    time.sleep(0.5)  # the terminal's buffer is full long before
    data = []
    while True:
        try:
            chunk = os.read(master, 256)
        except OSError:  # EIO: every writer has closed its end
            chunk = b""
        if not chunk:
            os.close(master)
            return b"".join(data)
        data.append(chunk)
        time.sleep(0.001)


def read_first_chunk_and_leave(master):
    time.sleep(0.5)
    chunk = os.read(master, 256)
    os.close(master)
    return chunk


def nonblocking_terminal(binary):
    """Standard output is a non-blocking pseudo-terminal whose reader starts
    late and reads slowly: the terminal takes part of a line now and then,
    and the rest must follow once it takes more. Every line arrives, in
    order, and output and status are those of any run. When the reader
    closes the terminal instead, the run goes on silent and its output and
    status are the same again."""
    count = 5000
    write("part", b"p\r\n")
    write("in", b'#include "part"\r\n' * count)
    console = lines(reading(b"in"), *[reading(b"part")] * count)
    run_on_terminal(binary, ["in", "out"], read_late_and_slowly).check(
        console, 0)
    expect("output file", read("out"), lines(*[b"p"] * count))
    gone = run_on_terminal(binary, ["in", "out"], read_first_chunk_and_leave)
    expect("what the leaving reader took", console.startswith(gone.console),
           True)
    Result(gone.status, b"", gone.errors).check(b"", 0)
    expect("output file", read("out"), lines(*[b"p"] * count))


# ---------------------------------------------------------------------------
# Inputs that are not regular files.

def fifo_peer(path, flags, work):
    """Opens the FIFO `path` with `flags` in a thread and runs work(fd) on
    it. Returns what ends the peer: it opens the other end without waiting,
    which lets an open still waiting for the program go on (to an empty
    FIFO, or one without reader), and waits for the thread."""
    def body():
        fd = os.open(path, flags)
        try:
            work(fd)
        except BrokenPipeError:
            pass  # the program is gone, or never came
        finally:
            os.close(fd)

    thread = threading.Thread(target=body)
    thread.start()
    other = os.O_WRONLY if flags == os.O_RDONLY else os.O_RDONLY
    return lambda: release_fifo(path, thread, other)


def release_fifo(path, thread, other):
    """Waits for `thread` to end, opening the FIFO `path` with `other` (the
    end the thread does not open) without waiting, again and again: an open
    of the thread's that waits for a program that never opened its end goes
    on then, and meets an empty FIFO or one without reader."""
    while thread.is_alive():
        try:
            os.close(os.open(path, other | os.O_NONBLOCK))
        except OSError:  # ENXIO: the thread has not reached its open
            pass
        thread.join(0.1)


def fifo_reader(path, got):
    """A reader of the FIFO `path` that appends what it received to `got`."""
    def work(fd):
        data = b""
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            data += chunk
        got.append(data)
    return fifo_peer(path, os.O_RDONLY, work)


def fifo_writer(path, data):
    return fifo_peer(path, os.O_WRONLY, lambda fd: os.write(fd, data))


def fifo_infile(binary):
    """The input file is a FIFO fed by another process in small writes: a
    CR LF split between two reads, a lone CR, a directive, and a 0x1A after
    which the writer goes on but nothing more is read. The writer sends each
    chunk only once the reader has taken the one before, so every read ends
    where a chunk ends."""
    os.mkfifo("in.fifo")
    write("part", b"part\n")
    chunks = [b"one\r", b"\ntwo\rx\n", b'#include "part"', b"\r\n",
              b"last\x1a", b"never\r\n" * 1000]
    writer = subprocess.Popen(
        [sys.executable, "-c",
         "import array, fcntl, os, select, sys, termios, time\n"
         "fd = os.open('in.fifo', os.O_WRONLY)\n"
         "reader = select.poll()\n"
         "reader.register(fd, select.POLLERR)\n"
         "pending = array.array('i', [1])\n"
         "try:\n"
         "    for chunk in eval(sys.argv[1]):\n"
         "        os.write(fd, chunk)\n"
         "        # until the reader has taken it, or has gone\n"
         "        while (fcntl.ioctl(fd, termios.FIONREAD, pending) == 0\n"
         "               and pending[0] > 0 and not reader.poll(0)):\n"
         "            time.sleep(0.001)\n"
         "except BrokenPipeError:\n"
         "    pass  # the reader stopped at the 0x1A\n",
         repr(chunks)])
    try:
        # A run that never opened the FIFO leaves the writer waiting in its
        # open: the console tells why at once, and the writer is stopped.
        run(binary, ["in.fifo", "out"]).check(
            lines(reading(b"in.fifo"), reading(b"part")), 0)
        expect("writer status", writer.wait(timeout=600), 0)
    finally:
        if writer.poll() is None:
            writer.kill()
            writer.wait()
    expect("output file", read("out"),
           lines(b"one", b"two\rx", b"part", b"last"))


def read_error(binary):
    """Reading /proc/self/mem from its start fails (no page is mapped at
    address 0). The failed read must not pass for the end of the file: the
    run says so and stops there with status 1, keeping the lines written
    before."""
    try:
        with open("/proc/self/mem", "rb") as f:
            f.read(1)
        raise Skip("reading /proc/self/mem does not fail here")
    except FileNotFoundError:
        raise Skip("no /proc/self/mem")
    except OSError:
        pass
    write("in", b'a\r\n#include "/proc/self/mem"\r\nnever\r\n')
    run(binary, ["in", "out"]).check(
        lines(reading(b"in"), reading(b"/proc/self/mem"),
              b"Can't read input file: /proc/self/mem"), 1)
    expect("output file", read("out"), lines(b"a"))


def read_interrupted(binary):
    """A signal interrupts the second of the three reads of the input, which
    then fails with EINTR: the read is tried again and the file merged
    whole, status 0. Taken for the end of the file, the interruption would
    lose every line after the first read."""
    strace_or_skip()
    env = leak_check_off()
    text = b"".join(b"line %d\r\n" % i for i in range(100))  # 890 bytes
    write("in", text)
    # Which read that is, counted the way strace counts its injections.
    subprocess.run(["strace", "-qq", "-o", "trace", "-e",
                    "trace=openat,open,read", binary, "in", "out"],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True,
                   env=env)
    reads = 0
    input_reads = []
    descriptor = None
    for line in read("trace").decode().splitlines():
        if line.startswith("read("):
            reads += 1
            if descriptor and line.startswith("read(%s," % descriptor):
                input_reads.append(reads)
        elif '"in"' in line:
            descriptor = line.rsplit("= ", 1)[1]
    if len(input_reads) != 3:
        raise Failure("not three reads of the input:\n%s"
                      % read("trace").decode())
    run_injected(binary, ["in", "out"],
                 ["read:error=EINTR:when=%d" % input_reads[1]], env).check(
        lines(reading(b"in")), 0)
    expect("output file", read("out"), text)


def write_interrupted(binary):
    """Signals interrupt the writes: every other write, to the console and
    to the output file, fails with EINTR; or it finds the handle taking
    nothing for now (EAGAIN, as a non-blocking pipe whose reader lags), and
    then the wait for the handle is interrupted in turn. Each is tried
    again: every line arrives, status 0. Taken for a failure, an
    interruption loses lines, on the console or with "Can't write output
    file"."""
    strace_or_skip()
    names = chain(3)
    cases = [
        ("write", ["write:error=EINTR:when=1+2"]),
        ("poll", ["write:error=EAGAIN:when=1+2",
                  "poll,ppoll:error=EINTR:when=1+2"]),
    ]
    for name, injections in cases:
        result = run_injected(binary, ["f1", "out"], injections)
        try:
            result.check(lines(*[reading(n) for n in names]), 0)
            expect("output file", read("out"), chain_output(3, 3))
        except Failure as e:
            raise Failure("interrupted %s: %s" % (name, e))


def input_past_2_gib(binary):
    """Files of 3 GiB, as infile and included, open and are read on every
    build, 32-bit ones too, whose system calls take sizes and positions of
    32 bits unless the program asks for 64. They hold a line and then a
    0x1A, which ends the input, before 3 GiB of holes that take no room."""
    for name in ("big", "part"):
        with open(name, "wb") as f:
            f.write(b"%s\r\n#include \"part\"\r\n\x1a" % name.encode()
                    if name == "big" else b"part\r\n\x1a")
            f.truncate(3 << 30)
    run(binary, ["big", "out"]).check(
        lines(reading(b"big"), reading(b"part")), 0)
    expect("output file", read("out"), lines(b"big", b"part"))


def directory_input(binary):
    """A directory fails to open like a missing file, at the top and in a
    directive; it is never read as an empty file."""
    os.mkdir("dir")
    for name in [b".", b"dir", b"dir/"]:
        run(binary, [os.fsdecode(name), "out"]).check(
            lines(cant_open(name)), 1)
        expect("output file", read("out"), b"")
    write("in", b'kept\r\n#include "dir"\r\nnever\r\n')
    run(binary, ["in", "out"]).check(
        lines(reading(b"in"), cant_open(b"dir")), 1)
    expect("output file", read("out"), lines(b"kept"))


def dev_null(binary):
    """/dev/null reads as an empty file and takes every line written."""
    write("in", b"x\r\n")
    run(binary, ["/dev/null", "out"]).check(lines(reading(b"/dev/null")), 0)
    expect("output file", read("out"), b"")
    run(binary, ["in", "/dev/null"]).check(lines(reading(b"in")), 0)
    run(binary, ["/dev/null", "/dev/null"]).check(
        lines(reading(b"/dev/null")), 0)
    write("in", b'a\r\n#include "/dev/null"\r\nb\r\n')
    run(binary, ["in", "out"]).check(
        lines(reading(b"in"), reading(b"/dev/null")), 0)
    expect("output file", read("out"), lines(b"a", b"b"))
    # A device is never "the output file", even while it is the output.
    run(binary, ["in", "/dev/null"]).check(
        lines(reading(b"in"), reading(b"/dev/null")), 0)


def all_byte_values(binary):
    """Every byte value, in three arrangements."""
    cases = []
    # In order: NUL cuts the first piece short, CR before 0x0E stays, 0x1A
    # ends the input.
    cases.append((bytes(range(256)),
                  lines(b"", bytes(range(0x0b, 0x1a)))))
    # Backwards: 229 bytes from 0xFF down to 0x1B make two pieces.
    down = bytes(range(255, 0x1a, -1))
    cases.append((bytes(range(255, -1, -1)), lines(down[:127], down[127:])))
    # Each value but LF and 0x1A on a line of its own, between two letters.
    values = [b for b in range(256) if b not in (0x0a, 0x1a)]
    data = b"".join(b"<" + bytes([b]) + b">\n" for b in values) + b"z\x1az\n"
    out = [b"<" if b == 0 else b"<" + bytes([b]) + b">" for b in values]
    cases.append((data, lines(*out, b"z")))
    for data, expected in cases:
        write("in", data)
        run(binary, ["in", "out"]).check(lines(reading(b"in")), 0)
        expect("output file", read("out"), expected)


def fifo_include(binary):
    """An included FIFO is read like a file; a 0x1A in it ends its input."""
    write("in", b'top\r\n#include "pipe.txt"\r\nend\r\n')
    os.mkfifo("pipe.txt")
    finish = fifo_writer("pipe.txt", b"p1\r\np2\x1ap3\r\n")
    try:
        result = run(binary, ["in", "out"])
    finally:
        finish()
    result.check(lines(reading(b"in"), reading(b"pipe.txt")), 0)
    expect("output file", read("out"), lines(b"top", b"p1", b"p2", b"end"))


def fifo_outfile(binary):
    """The output file may be a FIFO: its reader receives the whole output.
    It is never read back through a directive, which would loop without
    end: that is refused like the output file it is."""
    write("in", b'top\r\n#include "part.txt"\r\nend\r\n')
    write("part.txt", b"part\r\n")
    write("back", b'before\r\n#include "out.fifo"\r\nafter\r\n')
    os.mkfifo("out.fifo")
    cases = [
        (["in", "out.fifo"], lines(reading(b"in"), reading(b"part.txt")),
         lines(b"top", b"part", b"end"), 0),
        (["back", "out.fifo"],
         lines(reading(b"back"), b"Can't include output file: out.fifo"),
         lines(b"before"), 1),
    ]
    for args, console, received, status in cases:
        got = []
        finish = fifo_reader("out.fifo", got)
        try:
            result = run(binary, args)
        finally:
            finish()
        result.check(console, status)
        expect("bytes the reader received for %s" % args, got, [received])


def fifo_infile_and_outfile(binary):
    """One FIFO named as both infile and outfile, with no reader anywhere:
    opening it for writing would wait for a reader that never comes, so the
    names are compared before that open and the run is refused at once,
    however the names are spelled, in build mode as in a plain merge, and
    no dependency file is made. Two FIFOs, a writer on one and a reader on
    the other, are no such pair: the merge runs."""
    os.mkfifo("p")
    os.symlink("p", "link")
    spellings = [("p", "p"), ("./p", "p"), ("link", "p"), ("p", "link")]
    for options in ([], ["--depfile", "deps"]):
        for infile, outfile in spellings:
            what = " ".join(options + [infile, outfile])
            try:
                run(binary, options + [infile, outfile], timeout=60).check(
                    lines(b"Can't include output file: "
                          + os.fsencode(infile)), 1)
            except Failure as e:
                raise Failure("%s: not refused at once: %s" % (what, e))
            if os.path.lexists("deps"):
                raise Failure("%s: a dependency file was made" % what)
    os.mkfifo("in.fifo")
    os.mkfifo("out.fifo")
    got = []
    finishers = [fifo_writer("in.fifo", b"one\r\ntwo\n"),
                 fifo_reader("out.fifo", got)]
    try:
        result = run(binary, ["in.fifo", "out.fifo"], timeout=60)
    finally:
        for finish in finishers:
            finish()
    result.check(lines(reading(b"in.fifo")), 0)
    expect("bytes the reader of out.fifo received", got,
           [lines(b"one", b"two")])


def cycle_depth(result):
    """How deep a run of the self-including a.txt went; checks that it
    stopped there at a failed open, like a run at the end of the table."""
    depth = result.console.count(reading(b"a.txt"))
    result.check(lines(*[reading(b"a.txt")] * depth, cant_open(b"a.txt")), 1)
    expect("output file", read("out"), lines(*[b"x"] * depth))
    return depth


def expect_depth(what, depth, low, high):
    if not low <= depth <= high:
        raise Failure("%s: %d levels, not %d to %d" % (what, depth, low, high))


def cycle_small_stack(binary):
    """A stack limit the process may not raise: the table holds one file
    per 4 KiB of the stack that is left, 128 under 512 KiB less the few
    pages that the environment, the arguments and the start-up use, so a
    cycle opens about 120 levels beside the standard streams and the output
    file and stops at a failed open, before the stack ends."""
    write("a.txt", b'x\r\n#include "a.txt"\r\n')
    limit = set_limit(resource.RLIMIT_STACK, 512 * 1024)
    result = run(binary, ["a.txt", "out"], setup=limit, env={})
    expect_depth("512 KiB of stack", cycle_depth(result), 116, 124)


def hard_limits_below_table(binary):
    """Hard limits below what the table of open files wants, with soft
    limits lower still: the program raises each soft limit to its hard one,
    where the system would refuse a raise past it. Under a soft stack limit
    of 512 KiB and a hard one of 4 MiB, a cycle opens about 1020 levels, one
    per 4 KiB of the stack left, where 512 KiB would hold some 120; under
    256 open files and a hard limit of 1024, exactly 1020 besides the
    standard streams and the output file, where 256 would hold 252."""
    write("a.txt", b'x\r\n#include "a.txt"\r\n')

    def stack(soft, hard):
        def setup():
            resource.setrlimit(resource.RLIMIT_STACK, (soft, hard))
        return setup

    result = run(binary, ["a.txt", "out"],
                 setup=stack(512 * 1024, 4096 * 1024), env={})
    expect_depth("4 MiB of stack", cycle_depth(result), 1010, 1020)
    result = run(binary, ["a.txt", "out"], setup=set_open_files(256, 1024))
    expect_depth("1024 open files", cycle_depth(result), 1020, 1020)


def small_stack_large_environment(binary):
    """Stack limits from 96 to 256 KiB that the program may not raise,
    against environments of up to 126 KiB, which the system puts on the
    stack before the program starts: the table is sized from the stack that
    is left, so a 60-deep chain completes or stops at a failed open (of an
    input, or of the output when no room is left at all), never with a
    signal. (A system that refuses to start a program with that much
    environment, or whose stack is gone before the program's first
    instruction, leaves nothing to test: those pairs are not tried.)"""
    names = chain(60)
    tried = 0
    for stack_kib in (96, 128, 160, 192, 256):
        for environment_kib in (0, 32, 64, 100, 126):
            if environment_kib > stack_kib - 24:
                continue
            padding = max(0, environment_kib * 1024 - len("PAD=") - 1)
            what = "stack %d KiB, environment %d KiB" % (stack_kib,
                                                         environment_kib)
            try:
                result = run(binary, ["f1", "out"],
                             setup=set_limit(resource.RLIMIT_STACK,
                                             stack_kib * 1024),
                             env={"PAD": "x" * padding})
            except Failure as e:
                raise Failure("%s: %s" % (what, e))
            except OSError as e:  # E2BIG: the system would not start it
                if environment_kib == 0:
                    raise Failure("%s: not started: %s" % (what, e))
                continue
            tried += 1
            if result.console == lines(b"Can't open output file: out"):
                # No room left even for the output file (a sanitizer's
                # run-time takes much of such a stack): refused, as with
                # too few descriptors.
                result.check(result.console, 1)
                continue
            opened = result.console.count(b"Reading file: ")
            console = [reading(n) for n in names[:opened]]
            if opened < len(names):
                console.append(cant_open(names[opened]))
            result.check(lines(*console), 0 if opened == len(names) else 1)
            expect(what + ": output file", read("out"),
                   chain_output(len(names), opened))
    if tried == 0:
        raise Skip("the system starts no program under these limits")


# ---------------------------------------------------------------------------
# The table of open files.

def low_open_file_limit(binary):
    """The system allows 64 open files and the program may not raise that:
    standard streams and output file leave 60 inputs, and the 61st level
    fails like a missing file. Lower limits refuse the output file, then the
    input file."""
    names = chain(100)
    limit = set_open_files(64, 64)
    run(binary, ["f1", "out"], setup=limit).check(
        lines(*[reading(n) for n in names[:60]], cant_open(b"f61")), 1)
    expect("output file", read("out"), chain_output(100, 60))
    result = run(binary, ["f1", "out3"], setup=set_open_files(3, 3))
    if b"error while loading shared libraries" not in result.errors:
        # (A dynamically linked build cannot even start with three files.)
        result.check(lines(b"Can't open output file: out3"), 1)
        expect("out3 created", os.path.exists("out3"), False)
    run(binary, ["f1", "out"], setup=set_open_files(4, 4)).check(
        lines(cant_open(b"f1")), 1)
    expect("output file", read("out"), b"")


# A shell running a script moves the script's descriptor to 10 or above, so
# the numbers below 20 stay free for it, the loader and an emulator.
FIRST_INHERITED = 20


def run_with_inherited(binary, count, wrapper=(), soft=1024):
    """Runs a chain of 2044 files with `count` descriptors inherited from
    the parent, under a soft limit of `soft` that the hard limit lets the
    program raise; `wrapper` is a command that runs the binary."""
    limits = high_hard_limit(wanted=4096, soft=soft)
    names = chain(MAX_INPUT_FILES)
    # Numbered from FIRST_INHERITED up, whatever this process holds, so
    # that free numbers stay under the soft limit.
    null = os.open(os.devnull, os.O_RDONLY)
    inherited = [fcntl.fcntl(null, fcntl.F_DUPFD, FIRST_INHERITED)
                 for _ in range(count)]
    os.close(null)
    command = list(wrapper) + [binary, "f1", "out"]
    try:
        result = run(command[0], command[1:], setup=limits,
                     pass_fds=inherited)
    finally:
        for fd in inherited:
            os.close(fd)
    result.check(lines(*[reading(n) for n in names]), 0)
    expect("output file", read("out"),
           chain_output(MAX_INPUT_FILES, MAX_INPUT_FILES))


def inherited_descriptors(binary):
    """500 descriptors inherited from the parent: the program makes room
    for them as well, so the nesting still reaches 2044 levels."""
    run_with_inherited(binary, 500)


# Runs a command in a mount namespace of its own, with an empty file system
# over /proc: the program sees no /proc/self, as in a container without it.
WITHOUT_PROC = ("unshare", "--mount", "sh", "-c",
                'mount -t tmpfs none /proc && test ! -e /proc/self '
                '&& exec "$@"', "sh")


def without_proc_or_skip(binary):
    if shutil.which("unshare") is None:
        raise Skip("no unshare")
    probe = subprocess.run(list(WITHOUT_PROC) + ["true"],
                           stdin=subprocess.DEVNULL, capture_output=True)
    if probe.returncode != 0:
        said = probe.stderr.decode(errors="replace").strip()
        raise Skip("cannot hide /proc here (a mount namespace needs root "
                   "and / a mount point): %s" % said[-200:])
    # The sanitizers' run-time reads its options from /proc/self/environ,
    # and LeakSanitizer cannot run without /proc.
    probe = subprocess.run(list(WITHOUT_PROC) + [binary],
                           stdin=subprocess.DEVNULL, capture_output=True)
    if probe.stderr or not probe.stdout.startswith(b"Usage: "):
        first = probe.stderr.decode(errors="replace").strip().split("\n")
        raise Skip("this build's run-time needs /proc (it said: %s)"
                   % first[0][:200])


def inherited_descriptors_without_proc(binary):
    """500 inherited descriptors where the process cannot list its
    descriptors in /proc: they are counted all the same, and the nesting
    reaches 2044 levels. Under a soft limit of 40 the system answers for no
    more than 40 numbers at a time, and they are counted all the same."""
    without_proc_or_skip(binary)
    for soft in (1024, 40):
        try:
            run_with_inherited(binary, 500, WITHOUT_PROC, soft)
        except Failure as e:
            raise Failure("soft limit %d: %s" % (soft, e))


# What the program keeps of the address space for other than its stack, and
# the stack it counts for each open file.
ADDRESS_SPACE_RESERVE = 64 * 1024
STACK_PER_OPEN_FILE = 4096


def mapped_at_start(binary):
    """The address space, in bytes, that the binary maps once it has
    prepared itself, read from /proc while its output open waits for the
    reader of a FIFO: the only wait of its run, so the first time it
    sleeps."""
    os.mkfifo("wait.fifo")
    proc = subprocess.Popen([binary, "in", "wait.fifo"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        while proc.poll() is None:
            with open("/proc/%d/stat" % proc.pid) as f:
                # The state follows the name, which is in parentheses.
                if f.read().rsplit(")", 1)[1].split()[0] == "S":
                    break
            time.sleep(0.01)
        else:
            raise Failure("ended before its output open: %s"
                          % (proc.communicate(),))
        with open("/proc/%d/statm" % proc.pid) as f:
            pages = int(f.read().split()[0])
    finally:
        proc.kill()
        proc.communicate()
        os.unlink("wait.fifo")
    return pages * os.sysconf("SC_PAGESIZE")


def address_space_limit(binary):
    """Under an address-space limit just above what the program maps at
    start, the stack cannot grow as deep as the table of open files: the
    program holds one file per 4 KiB of the room beyond a reserve, so room
    for 40 files opens 36 levels of a chain and then fails like a missing
    file, and room for 2 cannot even hold the output file. A message and
    status 1, never a signal, and never more levels than the room allows.
    Under a loose limit, of which the program maps well under half, the
    whole chain fits and is merged whole."""
    limit = set_limit(resource.RLIMIT_AS, 2560 * 1024)
    probe = subprocess.run([binary], stdin=subprocess.DEVNULL,
                           capture_output=True, preexec_fn=limit)
    if probe.returncode != 1 or not probe.stdout.startswith(b"Usage: "):
        raise Skip("this build cannot start under the limit (sanitizers)")
    names = chain(MAX_INPUT_FILES)
    write("in", b"")
    mapped = mapped_at_start(binary)
    for room in ROOMS:
        result = run(binary, ["f1", "out"], setup=both(
            high_hard_limit(),
            set_limit(resource.RLIMIT_AS, room_limit(mapped, room))))
        check_room(result, room, names)


# Room for so many open files: a tight limit that stops a chain half way,
# one that cannot hold the output file, and a loose one.
LOOSE_ROOM = MAX_INPUT_FILES + 64
ROOMS = (40, 2, LOOSE_ROOM)


def room_limit(mapped, room):
    """The address-space limit that leaves room for `room` open files to a
    program that maps `mapped` bytes; a loose one is also over twice what it
    maps, so that a search for the room starts inside it."""
    limit = mapped + ADDRESS_SPACE_RESERVE + room * STACK_PER_OPEN_FILE
    if room == LOOSE_ROOM:
        limit = max(limit, 3 * mapped)
    return limit


def check_room(result, room, names):
    """Checks a run of the chain `names` under room for `room` files."""
    if room < 4:
        result.check(lines(b"Can't open output file: out"), 1)
        return
    if room == LOOSE_ROOM:
        try:
            result.check(lines(*[reading(n) for n in names]), 0)
        except Failure as e:
            raise Failure("a chain that fits a loose limit was not merged "
                          "whole: %s" % e)
        expect("output file under a loose limit", read("out"),
               chain_output(MAX_INPUT_FILES, MAX_INPUT_FILES))
        return
    opened = result.console.count(b"Reading file: ")
    # The stack may grow by a page between the start and the open that the
    # measure waited in.
    expect_depth("room for %d files" % room, opened, room - 6, room - 4)
    result.check(lines(*[reading(n) for n in names[:opened]],
                       cant_open(names[opened])), 1)
    expect("output file", read("out"), chain_output(MAX_INPUT_FILES, opened))


def address_space_limit_without_proc(binary):
    """The same limits where /proc is hidden, so that the program cannot
    read what it maps: it measures the room left instead, and the rows end
    alike, with a message and status 1, never a signal."""
    without_proc_or_skip(binary)
    names = chain(MAX_INPUT_FILES)
    write("in", b"")
    mapped = mapped_at_start(binary)
    for room in ROOMS:
        limit = room_limit(mapped, room)
        # The limit is set last, by the shell that becomes the program.
        wrapper = list(WITHOUT_PROC)
        wrapper[-2] = wrapper[-2].replace(
            "&& exec", "&& ulimit -v %d && exec" % (limit // 1024))
        result = run(wrapper[0], wrapper[1:] + [binary, "f1", "out"],
                     setup=high_hard_limit())
        check_room(result, room, names)


def nesting_limit(binary, count):
    names = chain(count)
    opened = min(count, MAX_INPUT_FILES)
    console = [reading(n) for n in names[:opened]]
    if opened < count:
        console.append(cant_open(names[opened]))
    run(binary, ["f1", "out"], setup=high_hard_limit()).check(
        lines(*console), 0 if opened == count else 1)
    expect("output file", read("out"), chain_output(count, opened))


def nesting_2044(binary):
    """2044 levels complete: the program raises a low soft limit itself."""
    nesting_limit(binary, MAX_INPUT_FILES)


def nesting_2045(binary):
    """The 2045th level fails like a missing file, at the last level."""
    nesting_limit(binary, MAX_INPUT_FILES + 1)


def cycle_through_spellings(binary):
    """A file that includes itself under another spelling: the cycle runs
    until the table is full and stops there with one message."""
    write("a", b'A\r\n#include "./a"\r\nnever\r\n')
    console = [reading(b"a")] + [reading(b"./a")] * (MAX_INPUT_FILES - 1)
    run(binary, ["a", "out"], setup=high_hard_limit()).check(
        lines(*console, cant_open(b"./a")), 1)
    expect("output file", read("out"), lines(*[b"A"] * MAX_INPUT_FILES))


# ---------------------------------------------------------------------------
# A large input.

def block(i):
    """One MiB of input lines of many shapes, and the output they make."""
    shapes = [
        (b"", b""),
        (b"short", b"short"),
        (b"x" * 127, b"x" * 127 + b"\r\n"),       # an extra empty piece
        (b"y" * 300, b"y" * 127 + b"\r\n" + b"y" * 127 + b"\r\n" + b"y" * 46),
        (b"lone\rcr", b"lone\rcr"),
        (b"\ttabs and blanks  ", b"\ttabs and blanks  "),
    ]
    data = [b"block %d\n" % i]
    out = [b"block %d\r\n" % i]
    size = len(data[0])
    n = 0
    while size < (1 << 20):
        text, written = shapes[n % len(shapes)]
        if len(text) < 100:  # numbered, so that no two lines are alike
            text, written = text + b" %d" % n, written + b" %d" % n
        end = b"\r\n" if n % 2 else b"\n"
        data.append(text + end)
        out.append(written + b"\r\n")
        size += len(text) + len(end)
        n += 1
    return b"".join(data), b"".join(out)


def stream_through(binary, peak_memory, blocks):
    """Streams `blocks` MiB through the binary, FIFO to FIFO, checking every
    output byte; returns the binary's peak resident memory in KiB."""
    for fifo in ("in.fifo", "out.fifo"):
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
    errors = []
    cache = {}

    def shaped(i):
        key = i % 16  # a handful of distinct blocks keeps generation cheap
        if key not in cache:
            cache[key] = block(key)
        data, out = cache[key]
        return data.replace(b"block %d\n" % key, b"block %d\n" % i, 1), \
            out.replace(b"block %d\r\n" % key, b"block %d\r\n" % i, 1)

    def writer():
        try:
            with open("in.fifo", "wb") as f:
                for i in range(blocks):
                    f.write(shaped(i)[0])
        except OSError as e:
            errors.append("writer: %s" % e)

    def reader():
        try:
            with open("out.fifo", "rb") as f:
                for i in range(blocks):
                    want = shaped(i)[1]
                    got = f.read(len(want))
                    if got != want:
                        errors.append("output block %d differs" % i)
                        return
                if f.read(1) != b"":
                    errors.append("output goes on after the last block")
        except OSError as e:
            errors.append("reader: %s" % e)

    threads = [threading.Thread(target=writer), threading.Thread(target=reader)]
    for t in threads:
        t.start()
    try:
        result = run(peak_memory, ["peak", binary, "in.fifo", "out.fifo"])
    finally:
        # A run that never opened a FIFO leaves its peer waiting in the open.
        release_fifo("in.fifo", threads[0], os.O_RDONLY)
        release_fifo("out.fifo", threads[1], os.O_WRONLY)
    if errors:
        raise Failure("; ".join(errors))
    result.check(lines(reading(b"in.fifo")), 0)
    return int(read("peak"))


def large_stream(binary, peak_memory):
    """1 GiB of generated lines streamed through a pipe: every output byte is
    checked, and the peak memory is that of a 1 MiB run, give or take a few
    MiB."""
    if peak_memory is None:
        raise Failure("large_stream needs the PEAK_MEMORY helper")
    small = stream_through(binary, peak_memory, 1)
    large = stream_through(binary, peak_memory, 1024)
    print("peak resident memory: %d KiB for 1 MiB, %d KiB for 1 GiB"
          % (small, large))
    if large > small + 4096:
        raise Failure("peak memory grew with the input: %d KiB for 1 MiB, "
                      "%d KiB for 1 GiB" % (small, large))


SCENARIOS = {f.__name__: f for f in [
    dev_full,
    output_pipe_reader_leaves,
    file_size_limit,
    output_kept_when_undescribed,
    output_not_emptied,
    build_mode_rename_refused,
    build_mode_list_never_cut,
    build_mode_no_extended_attributes,
    build_mode_signal_at_model_file,
    infile_is_outfile_undescribed,
    standard_streams_closed,
    stdout_reader_gone_many_messages,
    nonblocking_console,
    nonblocking_terminal,
    fifo_infile,
    fifo_include,
    fifo_outfile,
    fifo_infile_and_outfile,
    read_error,
    read_interrupted,
    write_interrupted,
    input_past_2_gib,
    directory_input,
    dev_null,
    all_byte_values,
    low_open_file_limit,
    inherited_descriptors,
    inherited_descriptors_without_proc,
    address_space_limit,
    address_space_limit_without_proc,
    nesting_2044,
    nesting_2045,
    cycle_through_spellings,
    cycle_small_stack,
    hard_limits_below_table,
    small_stack_large_environment,
    large_stream,
]}


# What an emulator of another processor (qemu-user) cannot show: it is a
# process of this machine that runs the program inside its own, with its own
# descriptors and its own mappings.
EMULATOR_CANNOT_SHOW = {
    "low_open_file_limit": "the emulator needs descriptors of its own, so "
                           "limits of 3 and 4 open files stop it, not the "
                           "program",
    "address_space_limit": "the emulator maps the program's memory itself: "
                           "an address-space limit bounds the emulator",
    "address_space_limit_without_proc": "the emulator maps the program's "
                                        "memory itself: an address-space "
                                        "limit bounds the emulator",
    "large_stream": "the emulator's peak memory is not the program's, and "
                    "1 GiB through it takes long; the build for this "
                    "machine streams it",
}


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in SCENARIOS:
        sys.stderr.write("usage: fault_test.py INCMERGE {%s} [PEAK_MEMORY]\n"
                         % "|".join(SCENARIOS))
        return 2
    binary = os.path.abspath(sys.argv[1])
    scenario = SCENARIOS[sys.argv[2]]
    extra = [os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None]
    emulator = os.environ.get("INCMERGE_EMULATOR")
    if emulator and scenario.__name__ in EMULATOR_CANNOT_SHOW:
        print("SKIP: under %s, %s" % (emulator,
                                      EMULATOR_CANNOT_SHOW[scenario.__name__]))
        return SKIP
    with tempfile.TemporaryDirectory(prefix="incmerge-fault-") as scratch:
        os.chdir(scratch)
        try:
            if scenario is large_stream:
                scenario(binary, *extra)
            else:
                scenario(binary)
        except Skip as e:
            print("SKIP: %s" % e)
            return SKIP
        except Failure as e:
            print("FAIL %s: %s" % (scenario.__name__, e))
            return 1
    print("PASS %s" % scenario.__name__)
    return 0


if __name__ == "__main__":
    sys.exit(main())
