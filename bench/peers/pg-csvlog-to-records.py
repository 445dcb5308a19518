#!/usr/bin/env python3
"""Extract the statements of a PostgreSQL csvlog as NUL-terminated records.

Turn statement logging on (log_statement = 'all', or log_min_duration_statement
with a threshold), log to csvlog, then:

    pg-csvlog-to-records.py postgresql.csv | tw-query-id -mode pgsql

Taken: "statement: ..." (simple protocol) and "execute <name>: ..." (extended
protocol and prepared statements), with or without a leading "duration: ...".
Left out: "parse" and "bind" entries (each repeats the text of the execute that
follows) and everything that is not a statement (connections, errors, ...).

--fields log_time,database_name,... puts those csvlog columns in front of each
query, separated by TABs, for tw-query-id -extra-fields N. TABs, line breaks and
NULs inside such a field become spaces, so the record stays well formed.
"""
import argparse
import csv
import re
import sys

# The columns of the csvlog of PostgreSQL 13 to 16; later ones may add more at
# the end, which do not shift these.
COLUMNS = [
    "log_time", "user_name", "database_name", "process_id", "connection_from",
    "session_id", "session_line_num", "command_tag", "session_start_time",
    "virtual_transaction_id", "transaction_id", "error_severity",
    "sql_state_code", "message", "detail", "hint", "internal_query",
    "internal_query_pos", "context", "query", "query_pos", "location",
    "application_name", "backend_type", "leader_pid", "query_id",
]
SEVERITY = COLUMNS.index("error_severity")
MESSAGE = COLUMNS.index("message")

STATEMENT = re.compile(
    r"(?:duration: [0-9.]+ ms  )?(?:statement|execute [^:]*): (.*)\Z", re.DOTALL)
FIELD_JUNK = str.maketrans({"\t": " ", "\n": " ", "\r": " ", "\0": " "})


def records(lines, fields):
    """Yields (pass-through fields, statement) for each logged statement."""
    for row in csv.reader(lines):
        if len(row) <= MESSAGE or row[SEVERITY] != "LOG":
            continue
        m = STATEMENT.match(row[MESSAGE])
        if m is None:
            continue
        # PostgreSQL text cannot hold NUL; a stray one would end the record early.
        yield ([row[i].translate(FIELD_JUNK) if i < len(row) else "" for i in fields],
               m.group(1).replace("\0", " "))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*", help="csvlog files (default: standard input)")
    ap.add_argument("--fields", default="",
                    help="comma-separated csvlog columns to pass through, e.g. log_time,database_name")
    args = ap.parse_args()
    try:
        fields = [COLUMNS.index(f) for f in args.fields.split(",") if f]
    except ValueError as e:
        ap.error(f"unknown csvlog column: {e}")

    out = sys.stdout.buffer
    # surrogateescape carries bytes that are not UTF-8 through unchanged.
    inputs = args.files or [None]
    for name in inputs:
        f = (open(name, encoding="utf-8", errors="surrogateescape", newline="")
             if name else open(sys.stdin.fileno(), encoding="utf-8",
                               errors="surrogateescape", newline="", closefd=False))
        with f:
            for prefix, query in records(f, fields):
                text = "".join(p + "\t" for p in prefix) + query + "\0"
                out.write(text.encode("utf-8", "surrogateescape"))
    out.flush()


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        sys.exit(0)
