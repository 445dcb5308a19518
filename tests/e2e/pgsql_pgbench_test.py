#!/usr/bin/env python3
"""PostgreSQL + pgbench: tw-log-records on the server's three log formats, and
the installed tw-query-id in pgsql mode.

A private server with a log_line_prefix of every escape writes stderr, csvlog
and jsonlog at once while pgbench runs its built-in TPC-B-like script once in
each query protocol (simple, extended, prepared), with log_statement = all and
log_min_duration_statement = 0. tw-log-records must find exactly the
statements pgbench sent in each of the three logs, the same records with the
same fields in all three, also gzip'ed and zstd'ed and from standard input;
and every record must get an ID that follows the statement's shape.
tw-query-report on each log must give, per ID, the pipeline's count, verb,
digest and exact duration total.
"""
import glob
import gzip
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (as_user, check_report, check_shapes, digest_records, fail, installed, installed_report,
                      log_records, need, private_dir, run, skip)

CLIENTS, TRANSACTIONS = 2, 150
PROTOCOLS = ["simple", "extended", "prepared"]

# pgbench's built-in "tpcb-like" script, one shape per line and per form of
# its values: the simple protocol sends them inline (delta may be negative),
# the extended and prepared protocols send $n parameters.
N, P = r"-?\d+", r"\$\d"


def forms(name, template, count):
    return {f"{name}_inline": template.format(*[N] * count),
            f"{name}_param": template.format(*[P] * count)}


SHAPES = {
    "begin": r"BEGIN;",
    **forms("update_accounts", r"UPDATE pgbench_accounts SET abalance = abalance \+ {} WHERE aid = {};", 2),
    **forms("select_abalance", r"SELECT abalance FROM pgbench_accounts WHERE aid = {};", 1),
    **forms("update_tellers", r"UPDATE pgbench_tellers SET tbalance = tbalance \+ {} WHERE tid = {};", 2),
    **forms("update_branches", r"UPDATE pgbench_branches SET bbalance = bbalance \+ {} WHERE bid = {};", 2),
    **forms("insert_history", r"INSERT INTO pgbench_history \(tid, bid, aid, delta, mtime\) "
                              r"VALUES \({}, {}, {}, {}, CURRENT_TIMESTAMP\);", 4),
    "end": r"END;",
    # pgbench itself, once per run before the script: the scale and the
    # partitioning of pgbench_accounts.
    "startup_scale": r"select count\(\*\) from pgbench_branches",
    "startup_partitions": r"select o\.n, p\.partstrat, pg_catalog\.count\(i\.inhparent\) from .*"
                          r"where c\.relname = 'pgbench_accounts' .*",
}
# Exceptions, by the digest rules:
# - Split: a positional parameter keeps its "$" ("$1" digests to "$?"; only the
#   digest flag dollar_params drops it, and no option of the program sets it),
#   so a statement sent with parameters and the same statement with inline
#   values are two shapes with two IDs. Checked on the digests below.
# - Merge: a VALUES list collapses whole to "(?)", so the INSERT has one ID in
#   both forms.
MERGED = [({"insert_history_inline", "insert_history_param"},
           "a VALUES list collapses to (?) whatever its items")]

# Every escape of log_line_prefix; %i ("idle in transaction") and %b ("client
# backend") hold blanks, %q ends it for processes without a session.
PREFIX = "%t %m %n [%p-%l] %q%u@%d/%a %h %r %c %s %v %x %e %i %b %Q %-10u| "
FIELDS = "time,user,db,client,pid,session,app,duration_ms"
# Statement logging per run: each protocol's statements are logged once,
# whichever way. Only log_min_duration_statement alone puts the duration on
# the statement's line ("duration: D ms  execute <unnamed>: ..."); with
# log_statement too the duration is a line of its own, after the statement.
LOGGING = {
    "simple": "-c log_statement=all -c log_min_duration_statement=0",
    "extended": "-c log_min_duration_statement=0",
    "prepared": "-c log_statement=all",
}


def main():
    prefix = sys.argv[1]
    prog, reader = installed(prefix)
    report = installed_report(prefix)
    bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"))
    if not bins:
        skip("PostgreSQL server is not installed (Debian package postgresql)")
    bindir = os.path.dirname(bins[-1])
    need(os.path.join(bindir, "pgbench"))

    d = private_dir("postgres")
    data, logdir = os.path.join(d, "data"), os.path.join(d, "log")
    pg_ctl = os.path.join(bindir, "pg_ctl")
    started = False
    try:
        run(as_user("postgres", [os.path.join(bindir, "initdb"), "-D", data, "-A", "trust",
                                 "-U", "postgres", "--no-sync"]))
        # Unix socket only, in our folder; statement logging off until the
        # benchmark runs, so table set-up does not reach the log. Connections
        # are logged: entries of the log that are no statements.
        opts = (f"-c listen_addresses='' -c unix_socket_directories={d} -c fsync=off "
                f"-c logging_collector=on -c log_destination=stderr,csvlog,jsonlog "
                f"-c log_directory={logdir} -c log_filename=pg -c log_statement=none "
                f"-c log_connections=on -c log_line_prefix='{PREFIX}'")
        run(as_user("postgres", [pg_ctl, "-D", data, "-w", "-t", "30", "-l",
                                 os.path.join(d, "server.log"), "-o", opts, "start"]), timeout=60)
        started = True
        pgbench = os.path.join(bindir, "pgbench")
        run(as_user("postgres", [pgbench, "-h", d, "-i", "-s", "1", "-q", "postgres"]))
        for proto in PROTOCOLS:
            env = dict(os.environ, PGOPTIONS=LOGGING[proto])
            run(as_user("postgres", [pgbench, "-h", d, "-n", "-M", proto, "-c", str(CLIENTS),
                                     "-j", "1", "-t", str(TRANSACTIONS), "postgres"]), env=env)
        run(as_user("postgres", [pg_ctl, "-D", data, "-w", "-t", "30", "-m", "fast", "stop"]))
        started = False

        # Per protocol run: the script's 7 statements per transaction and
        # pgbench's 2 start-up queries. Nothing else: the server logs the
        # parse and bind steps and durations too, and they are no records.
        expected = len(PROTOCOLS) * (CLIENTS * TRANSACTIONS * 7 + 2)
        logs = {fmt: os.path.join(logdir, name) for fmt, name in
                (("pg-stderr", "pg"), ("pg-csv", "pg.csv"), ("pg-json", "pg.json"))}
        fielded = {}
        for fmt, log in logs.items():
            # Named, and recognised by -format auto.
            fielded[fmt] = log_records(reader, [log], expected, "statements", "-pg-prefix", PREFIX,
                                       "-fields", FIELDS)[0]
            got = log_records(reader, [log], expected, "statements", "-pg-prefix", PREFIX,
                              "-format", fmt, "-fields", FIELDS)[0]
            if got != fielded[fmt]:
                fail(f"{fmt}: -format {fmt} and -format auto differ")
        # The same records with the same fields. Each destination gets the
        # backends' messages in the order they reach it, so two sessions may
        # interleave differently: each session's records are in the same
        # order, and the whole sets are equal.
        def sessions(data):
            by = {}
            for rec in data.split(b"\0")[:-1]:
                by.setdefault(rec.split(b"\t")[5], []).append(rec)
            return by
        if not sessions(fielded["pg-stderr"]) == sessions(fielded["pg-csv"]) == sessions(fielded["pg-json"]):
            a, b, c = (sorted(fielded[f].split(b"\0")) for f in ("pg-stderr", "pg-csv", "pg-json"))
            diff = next((i for i in range(len(a)) if not a[i] == b[i] == c[i]), None)
            fail(f"the three logs give different records, e.g.: {a[diff][:300]!r} "
                 f"{b[diff][:300]!r} {c[diff][:300]!r}")
        rows = [r.split(b"\t") for r in fielded["pg-stderr"].split(b"\0")[:-1]]
        if any(r[1:4] != [b"postgres", b"postgres", b"[local]"] or r[6] != b"pgbench" for r in rows):
            fail(f"unexpected user, db, client or app: {[r[:7] for r in rows[:3]]}")
        # Durations: exactly the records of the run that logged them on the
        # statement's own line (the second), and every one of those.
        per_run = expected // len(PROTOCOLS)
        timed = [bool(r[7]) for r in rows]
        if sum(timed) != per_run or timed[per_run:2 * per_run] != [True] * per_run:
            fail(f"durations on {sum(timed)} records, expected the {per_run} of the extended run")

        # The same log gzip'ed, zstd'ed, and on standard input.
        gz = os.path.join(d, "pg.log.gz")
        with open(logs["pg-stderr"], "rb") as f, gzip.open(gz, "wb") as g:
            raw = f.read()
            g.write(raw)
        zst = os.path.join(d, "pg-log.zst")
        run(["zstd", "-q", "-f", logs["pg-stderr"], "-o", zst])
        plain = fielded["pg-stderr"]
        for path in (gz, zst):
            if log_records(reader, [path], expected, "statements", "-pg-prefix", PREFIX,
                           "-fields", FIELDS)[0] != plain:
                fail(f"{path} gives other records than the plain log")
        piped = subprocess.run([reader, "-config-file=", "-pg-prefix", PREFIX, "-fields", FIELDS],
                               input=raw, capture_output=True, timeout=120)
        if piped.stdout != plain or piped.returncode or piped.stderr:
            fail(f"standard input gives other records: {piped.stderr[:300]!r}")

        records_bytes, records = log_records(reader, [logs["pg-csv"]], expected, "statements")
        results = digest_records(prog, "pgsql", records_bytes)
        seen = check_shapes(records, results, SHAPES, MERGED)
        for name, (_, digest) in seen.items():
            if name.endswith("_param") and name != "insert_history_param" and "$?" not in digest:
                fail(f"{name}: expected the parameter to digest to $?, got {digest}")
            if name.endswith("_inline") and "$" in digest:
                fail(f"{name}: an inline value left a $ in {digest}")

        # Pass-through fields: the database and user in front of every ID.
        fields = log_records(reader, [logs["pg-csv"]], expected, "statements", "-fields", "db,user")[0]
        out = subprocess.run([prog, "-mode", "pgsql", "-extra-fields", "2", "-config-file="],
                             input=fields, capture_output=True, timeout=60)
        lines = out.stdout.decode().splitlines()
        if out.returncode or out.stderr or len(lines) != expected:
            fail(f"with -fields: status {out.returncode}, {len(lines)} lines, {out.stderr[:300]!r}")
        want = [f"postgres\tpostgres\t{qid}" for qid, _, _ in results]
        if lines != want:
            fail(f"with -fields the lines differ, e.g. {lines[:2]} vs {want[:2]}")

        # The report: the pipeline's IDs, counts and durations on every log.
        for fmt, log in logs.items():
            ids = check_report(report, reader, prog, "pgsql", [log], "-pg-prefix", PREFIX)
            if any(o["users"] != [{"name": "postgres", "count": o["count"]}] for o in ids):
                fail(f"{fmt}: users other than postgres in {[o['users'] for o in ids][:3]}")
    finally:
        if started:
            subprocess.run(as_user("postgres", [pg_ctl, "-D", data, "-m", "immediate", "stop"]),
                           capture_output=True, timeout=60)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
