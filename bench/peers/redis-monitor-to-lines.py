#!/usr/bin/env python3
r"""Turn a Redis MONITOR capture into command lines, one NUL-terminated record each.

    redis-cli monitor | redis-monitor-to-lines.py | tw-query-id -mode redis

MONITOR prints each command as
    1797336734.774643 [0 127.0.0.1:50312] "SET" "key:1" "a \"b\""
with every argument quoted and escaped (\\ \" \n \r \t \a \b \xHH). The
arguments are unescaped and joined by single spaces, the form the Redis digest
reads. Lines that are not commands (redis-cli's "OK") are skipped.

The digest splits a command line at spaces only, so an argument that holds a
space counts as several arguments, as it would for a command typed by hand.
A byte equal to the record end (NUL, or a line feed with --lines) stays in its
escaped form so it cannot split the record.
"""
import argparse
import re
import sys

COMMAND = re.compile(rb"\d+\.\d+ \[\d+ [^\]]*\] (\".*)")
ARGUMENT = re.compile(rb'"((?:[^"\\]|\\.)*)"(?: |$)')
ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|.)")
SIMPLE = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"a": b"\a", b"b": b"\b"}


def unescape(arg, keep):
    def one(m):
        code = m.group(1)
        if code[:1] == b"x" and len(code) == 3:
            byte = bytes([int(code[1:], 16)])
        else:
            byte = SIMPLE.get(code, code)  # \\ and \" stand for themselves
        return m.group(0) if byte == keep else byte
    return ESCAPE.sub(one, arg)


def command_line(line, keep=b"\0"):
    """The command line of one MONITOR line, or None when it holds no command."""
    m = COMMAND.match(line.rstrip(b"\r\n"))
    if m is None:
        return None
    rest, words = m.group(1), []
    while rest:
        a = ARGUMENT.match(rest)
        if a is None:
            return None  # a cut-off line, e.g. the capture stopped mid-write
        words.append(unescape(a.group(1), keep))
        rest = rest[a.end():]
    return b" ".join(words)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*", help="MONITOR captures (default: standard input)")
    ap.add_argument("--lines", action="store_true",
                    help="end each record with a line feed (tw-query-id -record-sep 10)")
    args = ap.parse_args()
    end = b"\n" if args.lines else b"\0"
    out = sys.stdout.buffer
    for name in args.files or [None]:
        f = open(name, "rb") if name else sys.stdin.buffer
        for line in f:
            cmd = command_line(line, end)
            if cmd is not None:
                out.write(cmd + end)
        if name:
            f.close()
    out.flush()


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        sys.exit(0)
