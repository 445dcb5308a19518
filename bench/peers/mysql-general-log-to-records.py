#!/usr/bin/env python3
"""Extract the queries of a MariaDB or MySQL general query log as NUL-terminated records.

    mysql-general-log-to-records.py /var/lib/mysql/general.log | tw-query-id -mode mysql

Taken: "Query" entries (plain statements) and "Execute" entries (server-side
prepared statements, logged with their values filled in). Left out: "Prepare"
(the same statement with "?" marks, logged once per connection), connections,
"Close stmt" and the other commands.

A query may span lines: every line up to the next entry belongs to it. An entry
starts with the time column ("261215 12:11:51", an ISO time stamp, or empty),
a TAB, the connection id and the command. A line inside a query that looks
exactly like that is taken for a new entry; nothing in the log tells them apart.
The banner the server writes when it opens the log is skipped.

NUL bytes inside a query (binary values) become spaces: inside a literal it is
digested away, and outside one the digest treats NUL as white space already.
"""
import argparse
import re
import sys

ENTRY = re.compile(
    rb"(?:\d{6} [ \d]\d:\d\d:\d\d\t|\t\t|\d{4}-\d\d-\d\dT[0-9:.]+(?:Z|[+-]\d\d:\d\d)?\t)"
    rb"\s*\d+ ([A-Z][A-Za-z]*(?: [A-Za-z]+)?)(?:\t|$)")
BANNER = re.compile(rb"\S+, Version: |Tcp port: |Time\s+Id\s+Command\s+Argument")
WANTED = {b"Query", b"Execute"}


def queries(lines):
    """Yields the text of each Query and Execute entry, line breaks inside kept."""
    current = None  # lines of the wanted entry being read, or None
    for line in lines:
        m = ENTRY.match(line)
        if m or BANNER.match(line):
            if current is not None:
                yield b"".join(current)[:-1] if current[-1].endswith(b"\n") else b"".join(current)
            current = None
            if m and m.group(1) in WANTED:
                current = [line[m.end():]]
        elif current is not None:
            current.append(line)
    if current is not None:
        text = b"".join(current)
        yield text[:-1] if text.endswith(b"\n") else text


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*", help="general log files (default: standard input)")
    args = ap.parse_args()
    out = sys.stdout.buffer
    for name in args.files or [None]:
        f = open(name, "rb") if name else sys.stdin.buffer
        for q in queries(f):
            out.write(q.replace(b"\0", b" ") + b"\0")
        if name:
            f.close()
    out.flush()


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        sys.exit(0)
