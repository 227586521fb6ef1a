#!/usr/bin/env python3
"""Writes the inputs of the whole-process benchmark into DIR.

Usage: make_inputs.py DIR MEGABYTES FILES

  DIR/a/in.txt   MEGABYTES of lines of 0 to 120 bytes
  DIR/b/in.txt   MEGABYTES of 300-byte lines (three pieces each)
  DIR/c/f0.txt   a tree of FILES files of 50 lines, each inner file
                 including up to 10 others
  DIR/d/f0.txt   a chain of 2,000 files, each including the next
  DIR/e/f0.txt   a document of ten parts of 40 lines, as a build merges it
  DIR/f/f0.txt   FILES one-line parts, all included by f0.txt, each named
                 with a blank (p/part NNNNN.txt): what build mode does per
                 part, its dependency list besides, outweighs the merge

The text holds no CR, 0x1A or NUL, so the yardstick program writes the same
output as incmerge. A directory that is already complete is kept.
"""
import os
import random
import sys

LINE_END = b"\n"


def text_line(rng, length):
    return bytes(rng.choice(b"abcdefghij klmnop,.") for _ in range(length))


def write_lines(path, megabytes, lengths, rng):
    pool = [text_line(rng, n) for n in lengths for _ in range(8)]
    limit = megabytes * 1024 * 1024
    with open(path, "wb") as f:
        written = 0
        while written < limit:
            chunk = b"".join(rng.choice(pool) + LINE_END for _ in range(1000))
            f.write(chunk)
            written += len(chunk)


def write_tree(directory, files, rng):
    fan_out = 10
    for i in range(files):
        body = [text_line(rng, rng.randrange(121)) for _ in range(50)]
        children = [c for c in range(i * fan_out + 1, i * fan_out + fan_out + 1)
                    if c < files]
        for k, child in enumerate(children):
            body.insert(5 * k + 2, b'#include "f%d.txt"' % child)
        with open(os.path.join(directory, "f%d.txt" % i), "wb") as f:
            f.write(LINE_END.join(body) + LINE_END)


def write_chain(directory, files, rng):
    for i in range(files):
        before = [text_line(rng, rng.randrange(121)) for _ in range(25)]
        after = [text_line(rng, rng.randrange(121)) for _ in range(25)]
        body = before + ([b'#include "f%d.txt"' % (i + 1)]
                         if i + 1 < files else []) + after
        with open(os.path.join(directory, "f%d.txt" % i), "wb") as f:
            f.write(LINE_END.join(body) + LINE_END)


def write_document(directory, rng):
    parts = [b'#include "f%d.txt"' % i for i in range(1, 11)]
    with open(os.path.join(directory, "f0.txt"), "wb") as f:
        f.write(LINE_END.join([b"Title", b""] + parts) + LINE_END)
    for i in range(1, 11):
        body = [text_line(rng, rng.randrange(71)) for _ in range(40)]
        with open(os.path.join(directory, "f%d.txt" % i), "wb") as f:
            f.write(LINE_END.join(body) + LINE_END)


def write_flat_tree(directory, files, rng):
    os.makedirs(os.path.join(directory, "p"), exist_ok=True)
    names = ["p/part %05d.txt" % i for i in range(files)]
    with open(os.path.join(directory, "f0.txt"), "wb") as f:
        f.write(b"".join(b'#include "%s"' % n.encode() + LINE_END
                         for n in names))
    for name in names:
        with open(os.path.join(directory, name), "wb") as f:
            f.write(text_line(rng, rng.randrange(61)) + LINE_END)


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    root, megabytes, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    makers = {
        "a": lambda d, r: write_lines(os.path.join(d, "in.txt"), megabytes,
                                      range(121), r),
        "b": lambda d, r: write_lines(os.path.join(d, "in.txt"), megabytes,
                                      [300], r),
        "c": lambda d, r: write_tree(d, files, r),
        "d": lambda d, r: write_chain(d, 2000, r),
        "e": write_document,
        "f": lambda d, r: write_flat_tree(d, files, r),
    }
    for name, make in makers.items():
        directory = os.path.join(root, name)
        done = os.path.join(directory, ".complete-%d-%d" % (megabytes, files))
        if os.path.exists(done):
            continue
        os.makedirs(directory, exist_ok=True)
        make(directory, random.Random(name))
        open(done, "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
