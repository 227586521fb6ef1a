#!/usr/bin/env python3
"""Writes the end-to-end cases that are too big or too odd to store.

Usage: generate_cases.py OUTDIR

Each case becomes a directory OUTDIR/<name> in the layout run_case.cmake
reads: args, expected_console, expected_status, expected_out and the input
files. The directory is rebuilt from scratch on every run.
"""

import os
import shutil
import sys

# Three standard streams and the output file leave this many input files
# open at once, and so this many levels of nesting.
MAX_INPUT_FILES = 2044
PIECE = 127  # characters in one full line piece


def lines(*items):
    """Console or output bytes: every line followed by CR LF."""
    return b"".join(item + b"\r\n" for item in items)


def write_case(root, name, files, console, status, out=None, posix_only="",
               args=(b"in.txt", b"out.txt"), depfile=None):
    directory = os.path.join(root, name)
    os.makedirs(directory)
    meta = {"args": b"".join(arg + b"\n" for arg in args),
            "expected_console": console,
            "expected_status": b"%d\n" % status}
    if out is not None:
        meta["expected_out"] = out
    if depfile is not None:
        meta["expected_depfile"] = depfile
    if posix_only:
        meta["posix_only"] = posix_only.encode() + b"\n"
    for path, data in list(files.items()) + list(meta.items()):
        full = os.path.join(directory, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def reading(name):
    return b"Reading file: " + name


def chain_case(root, name, files):
    """A chain of `files` files, each including the next; the last one
    exists but is opened only when the table of open files has room."""
    names = [b"c%04d.txt" % i for i in range(1, files + 1)]
    tree = {"in.txt": b'#include "c0001.txt"\r\n'}
    for i, n in enumerate(names):
        if i + 1 < len(names):
            tree[n.decode()] = b"a%d\r\n#include \"%s\"\r\nb%d\r\n" % (
                i + 1, names[i + 1], i + 1)
        else:
            tree[n.decode()] = b"deepest\r\n"
    # in.txt itself holds one of the input files.
    opened = min(files, MAX_INPUT_FILES - 1)
    console = [reading(b"in.txt")] + [reading(n) for n in names[:opened]]
    if opened == files:
        out = [b"a%d" % i for i in range(1, files)] + [b"deepest"]
        out += [b"b%d" % i for i in range(files - 1, 0, -1)]
        status = 0
    else:
        console.append(b"Can't open input file: " + names[opened])
        out = [b"a%d" % i for i in range(1, opened + 1)]
        status = 1
    write_case(root, name, tree, lines(*console), status, lines(*out))


def cycle_case(root):
    """Two files including each other: the cycle goes on until no further
    file can be opened, and each level wrote its first line once."""
    tree = {"in.txt": b'#include "a.txt"\r\n',
            "a.txt": b'a\r\n#include "b.txt"\r\nafter a\r\n',
            "b.txt": b'b\r\n#include "a.txt"\r\nafter b\r\n'}
    levels = MAX_INPUT_FILES - 1  # below in.txt
    names = [b"a.txt" if i % 2 == 0 else b"b.txt" for i in range(levels + 1)]
    console = [reading(b"in.txt")] + [reading(n) for n in names[:levels]]
    console.append(b"Can't open input file: " + names[levels])
    out = [n[:1] for n in names[:levels]]
    write_case(root, "cycle", tree, lines(*console), 1, lines(*out))


def long_line_cases(root):
    x, y = b"x" * PIECE, b"y" * (PIECE + 1)
    cut = b"p" * (PIECE - 4) + b'#include "b.txt"'  # keyword cut after #inc
    later = b"q" * PIECE + b'#include "a.txt"'  # directive in the 2nd piece
    tail = b'#include "a.txt"'
    full = b"r" * (PIECE - len(tail)) + tail  # directive fills a piece
    tree = {"in.txt": b"\r\n".join([x, y, cut, later, full, b"end"]) + b"\r\n",
            "a.txt": b"A\r\n", "b.txt": b"B\r\n"}
    out = [x, b"", y[:PIECE], b"y", cut[:PIECE], cut[PIECE:], later[:PIECE],
           b"A", b"A", b"", b"end"]
    console = [reading(b"in.txt"), reading(b"a.txt"), reading(b"a.txt")]
    write_case(root, "long_lines", tree, lines(*console), 0, lines(*out))

    # The closing quote lies in the next piece: only the first one is shown.
    split = b"p" * 100 + b'#include "' + b"n" * 30 + b'"'
    tree = {"in.txt": b"before\r\n" + split + b"\r\nafter\r\n"}
    console = [reading(b"in.txt"), b"Error in #include:", split[:PIECE]]
    write_case(root, "directive_split_across_pieces", tree, lines(*console),
               1, lines(b"before"))

    # The longest name a directive can carry, and one character more. The
    # directive fills its piece, so its line end makes an empty piece.
    name = b"n" * (PIECE - len(b'#include""'))
    tree = {"in.txt": b'#include"' + name + b'"\r\nafter\r\n',
            name.decode(): b"longest\r\n"}
    write_case(root, "longest_name", tree,
               lines(reading(b"in.txt"), reading(name)), 0,
               lines(b"longest", b"", b"after"),
               posix_only="A Windows path this long may pass its limit.")
    piece = b'#include"' + name + b"n"
    tree = {"in.txt": piece + b'"\r\nafter\r\n'}
    write_case(root, "name_without_closing_quote_fills_piece", tree,
               lines(reading(b"in.txt"), b"Error in #include:", piece), 1,
               b"")


def byte_cases(root):
    tree = {"in.txt": b"crlf\r\nlf\nlone\rcr\r\ncrcrlf\r\r\n\r\n\n"
                      b'#include "a.txt"\rignored\r\n'
                      b"last cr\r",
            "a.txt": b"A\n"}
    out = b"crlf\r\nlf\r\nlone\rcr\r\ncrcrlf\r\r\n\r\n\r\nA\r\nlast cr\r\r\n"
    write_case(root, "line_ends", tree,
               lines(reading(b"in.txt"), reading(b"a.txt")), 0, out)

    # 0x1A ends its own file only; a directive after it is never seen.
    tree = {"in.txt": b'one\r\n#include "part.txt"\r\ntwo\x1a'
                      b'three\r\n#include "missing.txt"\r\n',
            "part.txt": b"p1\r\n\x1a" b"p2\r\n"}
    write_case(root, "eof_byte", tree,
               lines(reading(b"in.txt"), reading(b"part.txt")), 0,
               lines(b"one", b"p1", b"two"))

    # A NUL ends the piece as a string: for writing and for the directive
    # test. Other bytes pass unchanged.
    tree = {"in.txt": b"ab\0cd\r\n"
                      b'x\0#include "missing.txt"\r\n'
                      b"\0\r\n"
                      b"\xff\xfe\t\x1b\x0c\r\n"
                      b"end\r\n"}
    write_case(root, "odd_bytes", tree, lines(reading(b"in.txt")), 0,
               lines(b"ab", b"x", b"", b"\xff\xfe\t\x1b\x0c", b"end"))

    tree = {"in.txt": b'before\r\n#include "na\0me.txt"\r\n',
            "na": b"never read\r\n"}
    write_case(root, "nul_in_name", tree,
               lines(reading(b"in.txt"), b"Error in #include:",
                     b'#include "na'), 1, lines(b"before"))


def usage_cases(root):
    """Every word count but one or two names, --help and --version, and a
    build-mode option before the names, gets the usage line and status 1;
    no file is made."""
    usage = lines(b"Usage: @PROGRAM@ infile outfile")
    words = {
        "lone_dash": [b"-"],
        "short_help": [b"--h"],
        "empty_word": [b""],
        "help_in_capitals": [b"--HELP"],
        "help_with_blank": [b"--help "],
        "lone_depfile": [b"--depfile"],
        "help_and_two_names": [b"--help", b"in.txt", b"out.txt"],
        "version_and_two_names": [b"--version", b"in.txt", b"out.txt"],
        "three_names": [b"in.txt", b"out.txt", b"x.txt"],
        "depfile_and_one_name": [b"--depfile", b"d", b"in.txt"],
        "other_option": [b"-d", b"d", b"in.txt", b"out.txt"],
        "depfile_with_equals": [b"--depfile=d", b"x", b"in.txt", b"out.txt"],
        "depfile_and_three_names":
            [b"--depfile", b"d", b"in.txt", b"out.txt", b"x.txt"],
        "depfile_twice":
            [b"--depfile", b"a", b"--depfile", b"b", b"in.txt", b"out.txt"],
        # A folder option lacks its folder, or a name after it.
        "lone_folder_option": [b"-C"],
        "folder_option_and_one_name": [b"-C", b"sub", b"in.txt"],
        "folder_option_without_folder": [b"-C", b"in.txt", b"out.txt"],
        "long_folder_option_without_folder":
            [b"--directory", b"in.txt", b"out.txt"],
        "depfile_then_folder_option_without_folder":
            [b"--depfile", b"d", b"-C", b"in.txt", b"out.txt"],
        "folder_option_and_help": [b"-C", b"sub", b"--help"],
        "help_and_folder_option":
            [b"--help", b"-C", b"sub", b"in.txt", b"out.txt"],
        "folder_option_and_version":
            [b"-C", b"sub", b"--version", b"in.txt", b"out.txt"],
        # A search option lacks its folder.
        "lone_search_option": [b"-I"],
        "search_option_without_folder": [b"-I", b"in.txt", b"out.txt"],
        "long_search_option_without_folder":
            [b"--include-directory", b"in.txt", b"out.txt"],
        # Spellings that are no folder option.
        "folder_option_joined": [b"-Csub", b"in.txt", b"out.txt"],
        "folder_option_lower_case": [b"-c", b"sub", b"in.txt", b"out.txt"],
        "long_folder_option_joined":
            [b"--directorysub", b"in.txt", b"out.txt"],
        # Every word is read before any folder is entered: a missing folder
        # ahead of a wrong word is never named.
        "missing_folder_then_other_option":
            [b"-C", b"missing", b"-x", b"in.txt", b"out.txt"],
    }
    for name, args in words.items():
        write_case(root, "usage_" + name, {"in.txt": b"never read\r\n"},
                   usage, 1, args=args)


def depfile_text(target, parts):
    """A dependency file as build mode writes it; parts are escaped names
    below the tree, which "@TREE@" stands for."""
    full = [b"@TREE@/" + part for part in parts]
    text = target + b":" + b"".join(b" \\\n  " + p for p in full) + b"\n"
    return text + b"".join(b"\n" + p + b":\n" for p in full)


# A list as build mode writes it, which the next build may replace.
OLD_LIST = (b"book.out: \\\n  /old/book.txt \\\n  /old/a\\ b.txt\n\n"
            b"/old/book.txt:\n\n/old/a\\ b.txt:\n")
NOT_A_LIST = [b"Can't write dependency file over a file that is not a "
              b"dependency list: book.d",
              b"Move that file away, or name another dependency file."]


def build_mode_cases(root):
    """`--depfile`: the output replaced only by a whole merge, the list of
    the files read, and the refusals that leave every file as it was."""
    args = (b"--depfile", b"book.d", b"book.txt", b"book.out")
    tree = {
        "book.txt": b'top\r\n#include "parts/a b.txt"\r\n'
                    b'#include "parts/x+y,z@w.txt"\r\n'
                    b'#include "parts/a b.txt"\r\nend\r\n',
        "parts/a b.txt": b"A\r\n",
        "parts/x+y,z@w.txt": b'X\n#include "./parts//c.txt"\n',
        "parts/c.txt": b"C",
        # An older, longer output and list: replaced whole.
        "book.out": b"old output\r\n" * 10,
        "book.d": OLD_LIST,
    }
    write_case(root, "build_mode_tree", tree,
               lines(reading(b"book.txt"), reading(b"parts/a b.txt"),
                     reading(b"parts/x+y,z@w.txt"),
                     reading(b"./parts//c.txt"),
                     reading(b"parts/a b.txt")), 0,
               out=lines(b"top", b"A", b"X", b"C", b"A", b"end"), args=args,
               depfile=depfile_text(b"book.out", [
                   b"book.txt", b"parts/a\\ b.txt", b"parts/x+y,z@w.txt",
                   b"parts/c.txt"]))
    # One file by three spellings is listed once.
    write_case(root, "build_mode_one_part_three_spellings",
               {"book.txt": b'#include "a.txt"\r\n#include "./a.txt"\r\n'
                            b'#include "sub/../a.txt"\r\n',
                "a.txt": b"A\r\n", "sub/x.txt": b"x\r\n"},
               lines(reading(b"book.txt"), reading(b"a.txt"),
                     reading(b"./a.txt"), reading(b"sub/../a.txt")), 0,
               out=lines(b"A", b"A", b"A"), args=args,
               depfile=depfile_text(b"book.out", [b"book.txt", b"a.txt"]))
    # An earlier list read in more than one block, its last one a byte.
    block = 65536

    def old_list(parts):
        text = b"big.out:" + b"".join(b" \\\n  " + p for p in parts)
        return text + b"\n" + b"".join(b"\n" + p + b":\n" for p in parts)
    parts = [b"/old/%04d.txt" % i for i in range(1800)]
    # Each part adds its name twice and 8 bytes of syntax.
    pad = (block + 1 - len(old_list(parts)) - 8 - 2 * len(b"/old/")) // 2
    parts.append(b"/old/" + b"p" * pad)
    long_list = old_list(parts)
    assert len(long_list) == block + 1, len(long_list)
    write_case(root, "build_mode_list_a_byte_past_a_block",
               {"book.txt": b"a\r\n", "big.d": long_list},
               lines(reading(b"book.txt")), 0, out=lines(b"a"),
               args=(b"--depfile", b"big.d", b"book.txt", b"big.out"),
               depfile=depfile_text(b"big.out", [b"book.txt"]))
    # An empty file where the list goes holds nothing to lose: a power cut
    # may leave a new list so.
    write_case(root, "build_mode_empty_list_written_over",
               {"book.txt": b"a\r\n", "book.d": b""},
               lines(reading(b"book.txt")), 0, out=lines(b"a"), args=args,
               depfile=depfile_text(b"book.out", [b"book.txt"]))
    # Every part that cannot be named is named on the console, each once.
    placeholder = b"@TREE@/book.out/incmerge-untracked"
    write_case(root, "build_mode_untracked_names",
               {"book.txt": b'#include "eq=ual.txt"\r\n#include "a.txt"\r\n'
                            b'#include "./eq=ual.txt"\r\n'
                            b'#include "h#sh.txt"\r\n',
                "a.txt": b"A\r\n", "eq=ual.txt": b"part\r\n",
                "h#sh.txt": b"S\r\n"},
               lines(reading(b"book.txt"), reading(b"eq=ual.txt"),
                     reading(b"a.txt"), reading(b"./eq=ual.txt"),
                     reading(b"h#sh.txt"),
                     b"Can't track file, merging on every build: eq=ual.txt",
                     b"Can't track file, merging on every build: h#sh.txt"),
               0, out=lines(b"part", b"A", b"part", b"S"), args=args,
               depfile=b"book.out: \\\n  " + placeholder + b"\n\n" +
               placeholder + b":\n")
    # Each stops before anything is replaced: the previous output and list
    # keep their bytes and no other file is left behind.
    previous = {"book.out": b"previous\r\n", "book.d": OLD_LIST}
    stopped = {
        "missing_part": ({"book.txt": b'a\r\n#include "gone.txt"\r\n'},
                         args, [reading(b"book.txt"),
                                b"Can't open input file: gone.txt"]),
        "part_is_output": ({"book.txt": b'a\r\n#include "./book.out"\r\n'},
                           args, [reading(b"book.txt"),
                                  b"Can't include output file: ./book.out"]),
        "infile_is_outfile": ({"book.txt": b"a\r\n"},
                              (b"--depfile", b"book.d", b"book.out",
                               b"./book.out"),
                              [b"Can't include output file: book.out"]),
        "depfile_is_infile": ({"book.txt": b"a\r\n"},
                              (b"--depfile", b"./book.txt", b"book.txt",
                               b"book.out"),
                              [b"Can't write dependency file over input or "
                               b"output file: ./book.txt"]),
        "depfile_is_outfile": ({"book.txt": b"a\r\n"},
                               (b"--depfile", b"book.out", b"book.txt",
                                b"book.out"),
                               [b"Can't write dependency file over input or "
                                b"output file: book.out"]),
        "depfile_is_outfile_not_yet_made": (
            {"book.txt": b"a\r\n", "book.out": None,
             "sub/x.txt": b"x\r\n"},
            (b"--depfile", b"./book.out", b"book.txt", b"sub/../book.out"),
            [b"Can't write dependency file over input or output file: "
             b"./book.out"]),
        "depfile_is_notes": ({"book.d": b"Notes: the list of chapters\n"},
                             args, NOT_A_LIST),
        "depfile_is_folder": ({"book.txt": b"a\r\n", "book.d": None,
                               "book.d/keep.txt": b"k\r\n"},
                              args,
                              [b"Can't write dependency file over a folder: "
                               b"book.d", b"Name a file for the list, or the "
                               b"null device for none."]),
        "depfile_is_other_list": ({"book.d": b"book.out: book.txt\n"}, args,
                                  NOT_A_LIST),
        "depfile_is_cut_list": ({"book.d": OLD_LIST[:-1]}, args,
                                NOT_A_LIST),
        "depfile_is_part": ({"book.txt": b'#include "book.d"\r\n'},
                            args, [reading(b"book.txt"), reading(b"book.d"),
                                   b"Can't write dependency file over input "
                                   b"or output file: book.d"]),
        "untrackable_output": ({"book.txt": b"a\r\n"},
                               (b"--depfile", b"book.d", b"book.txt",
                                b"bo;ok.out"),
                               [b"Can't name output file in dependency "
                                b"file: bo;ok.out"]),
        "output_folder_missing": ({"book.txt": b"a\r\n"},
                                  (b"--depfile", b"book.d", b"book.txt",
                                   b"no/book.out"),
                                  [b"Can't open output file: no/book.out"]),
    }
    for name, (files, case_args, console) in stopped.items():
        tree = {k: v for k, v in {**previous, **files}.items()
                if v is not None}
        write_case(root, "build_mode_stops_" + name, tree,
                   lines(*console), 1, args=case_args)
    # Not even a new output and list where there were none.
    write_case(root, "build_mode_stops_first_build",
               {"book.txt": b'#include "gone.txt"\r\n'},
               lines(reading(b"book.txt"), b"Can't open input file: gone.txt"),
               1, args=args)


def folder_cases(root):
    """-C DIR and --directory: every name taken from DIR, directives too, as
    in a run started there (run_case.cmake runs that one beside it); several
    folders, each taken from the one before; a folder that cannot be
    entered, named before any file is made or emptied."""
    tree = {
        # Read only by a run that takes names from the wrong folder.
        "in.txt": b"the top's in.txt\r\n",
        "part.txt": b"the top's part.txt\r\n",
        "book/in.txt": b'book\r\n#include "part.txt"\r\n'
                       b'#include "ch/one.txt"\r\n',
        "book/part.txt": b"part\r\n",
        "book/ch/one.txt": b'one\r\n#include "ch/two.txt"\r\n',
        "book/ch/two.txt": b"two\r\n",
        "book/ch/in.txt": b'#include "two.txt"\r\n',
        "book/out.txt": b"previous output, longer than the new\r\n",
    }
    book_console = lines(reading(b"in.txt"), reading(b"part.txt"),
                         reading(b"ch/one.txt"), reading(b"ch/two.txt"))
    book_out = lines(b"book", b"part", b"one", b"two")
    book_list = depfile_text(b"out.txt", [b"book/in.txt", b"book/part.txt",
                                          b"book/ch/one.txt",
                                          b"book/ch/two.txt"])
    names = (b"in.txt", b"out.txt")
    into_book = {
        "short": (b"-C", b"book"),
        "long": (b"--directory", b"book"),
        "long_joined": (b"--directory=book",),
        # Each taken from the one before; a full name starts afresh.
        "twice": (b"-C", b"book/ch", b"-C", b".."),
        "full_name_last": (b"-C", b"book/ch", b"-C", b"@TREE@/book"),
        "thrice": (b"-C", b"book", b"--directory=ch", b"-C", b"../."),
    }
    for name, folders in into_book.items():
        write_case(root, "folder_" + name, tree, book_console, 0,
                   out=book_out, args=folders + names)
    write_case(root, "folder_relative_to_the_one_before", tree,
               lines(reading(b"in.txt"), reading(b"two.txt")), 0,
               out=lines(b"two"), args=(b"-C", b"book", b"-C", b"ch") + names)
    # Build mode, the list named before or after the folder.
    for name, options in {
            "before_depfile": (b"-C", b"book", b"--depfile", b"out.d"),
            "after_depfile": (b"--depfile", b"out.d", b"-C", b"book")}.items():
        write_case(root, "folder_build_mode_" + name, tree, book_console, 0,
                   out=book_out, args=options + names, depfile=book_list)
    # A folder that cannot be entered: named, and nothing made or emptied.
    refused = {
        "missing": ((b"-C", b"missing"), b"missing"),
        "a_file": ((b"-C", b"book/part.txt"), b"book/part.txt"),
        "empty": ((b"-C", b""), b""),
        "empty_joined": ((b"--directory=",), b""),
        "missing_after_another": ((b"-C", b"book", b"-C", b"gone"), b"gone"),
        "missing_in_build_mode":
            ((b"--depfile", b"out.d", b"-C", b"missing"), b"missing"),
    }
    for name, (options, folder) in refused.items():
        empty = [b"The folder's name is empty."] if folder == b"" else []
        write_case(root, "folder_refused_" + name, tree,
                   lines(b"Can't change to folder: " + folder, *empty), 1,
                   args=options + names)


def search_cases(root):
    """-I DIR: a part the current folder lacks is read from the first search
    folder that has it and named as opened; whatever has the name there stops
    the merge if it cannot be read; infile and full names are not searched;
    the list names the folders where a file would shadow a found part."""
    tree = {
        "in.txt": b'top\r\n#include "a.txt"\r\n#include "sub/b.txt"\r\n'
                  b'#include "c.txt"\r\nend\r\n',
        "c.txt": b"C here\r\n",
        "one/a.txt": b'A one\r\n#include "n.txt"\r\n',
        "one/c.txt": b"C one, shadowed by the current folder's\r\n",
        "two/a.txt": b"A two, shadowed by one's\r\n",
        "two/sub/b.txt": b"B two\r\n",
        "two/n.txt": b"N two\r\n",
    }
    console = lines(reading(b"in.txt"), reading(b"one/a.txt"),
                    reading(b"two/n.txt"), reading(b"two/sub/b.txt"),
                    reading(b"c.txt"))
    out = lines(b"top", b"A one", b"N two", b"B two", b"C here", b"end")
    names = (b"in.txt", b"out.txt")
    spellings = {
        "apart": (b"-I", b"one", b"-I", b"two"),
        "joined": (b"-Ione", b"-Itwo"),
        "long": (b"--include-directory", b"one",
                 b"--include-directory=two"),
        "with_folder_option": (b"-I", b"one", b"-C", b".", b"-Itwo"),
    }
    for name, options in spellings.items():
        write_case(root, "search_" + name, tree, console, 0, out=out,
                   args=options + names)
    # A folder that ends in a separator gets none more; one that does not
    # exist is passed over.
    write_case(root, "search_folder_ending_in_separator", tree,
               lines(reading(b"in.txt"), reading(b"one/a.txt"),
                     reading(b"two/n.txt"), reading(b"two/sub/b.txt"),
                     reading(b"c.txt")), 0, out=out,
               args=(b"-Imissing", b"-I", b"one/", b"-I", b"two/") + names)
    # Relative to the folder -C leads to, in any order.
    write_case(root, "search_after_folder_option",
               {"book/" + k: v for k, v in tree.items()}, console, 0,
               out=out,
               args=(b"-I", b"one", b"-C", b"book", b"-I", b"two") + names)
    # Found nowhere: named as written. Where something has the name but
    # cannot be read (a folder here), the merge stops there and names it,
    # never reading a later folder's file.
    write_case(root, "search_found_nowhere",
               {"in.txt": b'top\r\n#include "gone.txt"\r\n',
                "one/other.txt": b"x\r\n"},
               lines(reading(b"in.txt"), b"Can't open input file: gone.txt"),
               1, out=lines(b"top"), args=(b"-I", b"one") + names)
    write_case(root, "search_unreadable_candidate_stops",
               {"in.txt": b'top\r\n#include "a.txt"\r\n',
                "one/a.txt/keep": b"a folder\r\n",
                "two/a.txt": b"never read\r\n"},
               lines(reading(b"in.txt"), b"Can't open input file: one/a.txt"),
               1, out=lines(b"top"), args=(b"-Ione", b"-Itwo") + names)
    # infile is not searched for, and neither is a name with a root.
    write_case(root, "search_not_for_infile", {"one/in.txt": b"x\r\n"},
               lines(b"Can't open input file: in.txt"), 1, out=b"",
               args=(b"-I", b"one") + names)
    write_case(root, "search_not_for_full_names",
               {"in.txt": b'#include "/incmerge-no-such-part.txt"\r\n',
                "one/incmerge-no-such-part.txt": b"x\r\n"},
               lines(reading(b"in.txt"),
                     b"Can't open input file: /incmerge-no-such-part.txt"),
               1, out=b"", args=(b"-I", b"one") + names)
    # A part found in a search folder that is the output is refused.
    write_case(root, "search_finds_the_output",
               {"in.txt": b'top\r\n#include "out.txt"\r\n',
                "one/out.txt": b"old\r\n"},
               lines(reading(b"in.txt"),
                     b"Can't include output file: one/out.txt"),
               1, out=lines(b"top"), args=(b"-I", b"one", b"in.txt",
                                           b"one/out.txt"))
    # Build mode: the list names the part found and every folder where a
    # file of its name would be read first; the list in a folder of its own.
    listed = b"@TREE@"
    parts = [b"in.txt", None, b"one/a.txt", b"one", b"two/n.txt", None,
             b"two/sub/b.txt", b"one", b"c.txt"]
    full = [listed if p is None else listed + b"/" + p for p in parts]
    seen = []
    for p in full:
        if p not in seen:
            seen.append(p)
    text = (b"out.txt:" + b"".join(b" \\\n  " + p for p in seen) + b"\n" +
            b"".join(b"\n" + p + b":\n" for p in seen))
    write_case(root, "search_build_mode", {**tree, "lists/keep": b""},
               console, 0, out=out, depfile=text,
               args=(b"--depfile", b"lists/out.d", b"-I", b"one", b"-I",
                     b"two") + names)
    # A search folder that does not exist is watched through the nearest
    # folder above it that does: making it would shadow the part.
    write_case(root, "search_build_mode_missing_folder",
               {"in.txt": b'#include "a.txt"\r\n', "one/keep": b"",
                "two/a.txt": b"A\r\n", "lists/keep": b""},
               lines(reading(b"in.txt"), reading(b"two/a.txt")), 0,
               out=lines(b"A"),
               depfile=b"out.txt: \\\n  @TREE@/in.txt \\\n  @TREE@ \\\n"
                       b"  @TREE@/one \\\n  @TREE@/two/a.txt\n\n"
                       b"@TREE@/in.txt:\n\n@TREE@:\n\n@TREE@/one:\n\n"
                       b"@TREE@/two/a.txt:\n",
               args=(b"--depfile", b"lists/out.d", b"-I", b"one/gen/docs",
                     b"-I", b"two") + names)
    # A list in the current folder, which is searched first: it comes and
    # goes there with every build, so that place cannot be watched.
    untracked = [b"Can't track file, merging on every build: a.txt",
                 b"Can't track file, merging on every build: n.txt",
                 b"Can't track file, merging on every build: sub/b.txt"]
    write_case(root, "search_build_mode_list_in_searched_folder", tree,
               console + lines(*untracked), 0, out=out,
               depfile=b"out.txt: \\\n  @TREE@/out.txt/incmerge-untracked\n"
                       b"\n@TREE@/out.txt/incmerge-untracked:\n",
               args=(b"--depfile", b"out.d", b"-I", b"one", b"-I", b"two")
               + names)


def main():
    root = sys.argv[1]
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    chain_case(root, "chain_%d_deep" % MAX_INPUT_FILES, MAX_INPUT_FILES - 1)
    chain_case(root, "chain_%d_deep" % (MAX_INPUT_FILES + 1), MAX_INPUT_FILES)
    cycle_case(root)
    long_line_cases(root)
    byte_cases(root)
    usage_cases(root)
    build_mode_cases(root)
    folder_cases(root)
    search_cases(root)


if __name__ == "__main__":
    main()
