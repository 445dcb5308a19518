#!/usr/bin/env python3
"""Scale-out with GNU parallel: one large input cut at NUL record ends, digested
by several processes, gives output identical to a single run, and the same
messages apart from their record numbers.

Usage: parallel_test.py PROGRAM CAPTURED_CORPUS_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import fail, need, split_records

COPIES = 2  # each captured corpus twice: about 10 MB for mysql and pgsql
NUMBER = re.compile(rb"^<stdin>:\d+:", re.M)


def single(prog, args, path):
    with open(path, "rb") as f:
        return subprocess.run([prog, *args], stdin=f, capture_output=True, timeout=300)


def spread(prog, args, path, how):
    # --recend '\0' cuts blocks only after a NUL; --null would not: with --pipe
    # it still cuts at line feeds, splitting multi-line queries.
    common = ["parallel", "--will-cite", "--recend", "\\0", "-k"]
    if how == "pipe":
        cmd = common + ["--pipe", "--block", "1M", prog, *args]
        with open(path, "rb") as f:
            return subprocess.run(cmd, stdin=f, capture_output=True, timeout=300)
    cmd = common + ["--pipepart", "-a", path, "--block", "-3", prog, *args]
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)


def compare(prog, args, path, records):
    want = single(prog, args, path)
    if want.returncode:
        fail(f"single run exited {want.returncode}: {want.stderr[:500]!r}")
    lines = want.stdout.count(b"\n")
    messages = want.stderr.count(b"\n")
    if lines + messages != records:
        fail(f"{records} records gave {lines} lines and {messages} messages")
    for how in ("pipe", "pipepart"):
        got = spread(prog, args, path, how)
        if got.returncode:
            fail(f"parallel --{how} exited {got.returncode}: {got.stderr[:500]!r}")
        if got.stdout != want.stdout:
            fail(f"parallel --{how} {' '.join(args)}: output differs from a single run")
        if NUMBER.sub(b"<stdin>:N:", got.stderr) != NUMBER.sub(b"<stdin>:N:", want.stderr):
            fail(f"parallel --{how} {' '.join(args)}: messages differ beyond record numbers")
    print(f"{' '.join(args)}: {records} records, {lines} lines, {messages} messages: identical")
    return want


def main():
    prog, corpus = sys.argv[1], sys.argv[2]
    need("parallel")
    work = tempfile.mkdtemp(prefix="tw-parallel-")
    try:
        for mode in ("mysql", "pgsql", "redis"):
            with open(os.path.join(corpus, f"{mode}.nul"), "rb") as f:
                data = f.read()
            big = os.path.join(work, f"{mode}.nul")
            with open(big, "wb") as f:
                f.write(data * COPIES)
            records = len([r for r in split_records(data * COPIES) if r])
            compare(prog, ["-mode", mode, "-show-verb", "-show-digest"], big, records)

        # Messages: every 500th record lacks its pass-through field, so each of
        # those costs a message naming its record number instead of a line.
        with open(os.path.join(corpus, "mysql.nul"), "rb") as f:
            recs = [r for r in split_records(f.read()) if r]
        fielded = os.path.join(work, "fielded.nul")
        with open(fielded, "wb") as f:
            for i, r in enumerate(recs * COPIES, 1):
                f.write((r if i % 500 == 0 else b"%d\t" % i + r) + b"\0")
        want = compare(prog, ["-mode", "mysql", "-extra-fields", "1"], fielded, len(recs) * COPIES)
        if want.stderr.count(b"\n") < 100:
            fail("the fielded input should have cost messages")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
