#!/usr/bin/env python3
"""PostgreSQL + pgbench: the csvlog recipe and the installed program in pgsql mode.

A private server logs every statement of pgbench's built-in TPC-B-like script,
run once in each query protocol (simple, extended, prepared); the recipe
extracts them from the csvlog and every one must get a line whose ID follows
the statement's shape.
"""
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (as_user, check_shapes, digest_records, fail, installed, need, private_dir,
                      recipe_records, run, skip)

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


def main():
    prefix = sys.argv[1]
    prog, examples = installed(prefix)
    bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"))
    if not bins:
        skip("PostgreSQL server is not installed (Debian package postgresql)")
    bindir = os.path.dirname(bins[-1])
    need(os.path.join(bindir, "pgbench"), "python3")

    d = private_dir("postgres")
    data, logdir = os.path.join(d, "data"), os.path.join(d, "log")
    pg_ctl = os.path.join(bindir, "pg_ctl")
    started = False
    try:
        run(as_user("postgres", [os.path.join(bindir, "initdb"), "-D", data, "-A", "trust",
                                 "-U", "postgres", "--no-sync"]))
        # Unix socket only, in our folder; statement logging off until the
        # benchmark runs, so table set-up does not reach the log.
        opts = (f"-c listen_addresses='' -c unix_socket_directories={d} -c fsync=off "
                f"-c logging_collector=on -c log_destination=csvlog -c log_directory={logdir} "
                f"-c log_filename=pg -c log_statement=none")
        run(as_user("postgres", [pg_ctl, "-D", data, "-w", "-t", "30", "-l",
                                 os.path.join(d, "server.log"), "-o", opts, "start"]), timeout=60)
        started = True
        pgbench = os.path.join(bindir, "pgbench")
        run(as_user("postgres", [pgbench, "-h", d, "-i", "-s", "1", "-q", "postgres"]))
        env = dict(os.environ, PGOPTIONS="-c log_statement=all")
        for proto in PROTOCOLS:
            run(as_user("postgres", [pgbench, "-h", d, "-n", "-M", proto, "-c", str(CLIENTS),
                                     "-j", "1", "-t", str(TRANSACTIONS), "postgres"]), env=env)
        run(as_user("postgres", [pg_ctl, "-D", data, "-w", "-t", "30", "-m", "fast", "stop"]))
        started = False

        csvlog = os.path.join(logdir, "pg.csv")
        recipe = os.path.join(examples, "pg-csvlog-to-records.py")
        expected = len(PROTOCOLS) * (CLIENTS * TRANSACTIONS * 7 + 2)
        records_bytes, records = recipe_records(examples, "pg-csvlog-to-records.py", csvlog, expected,
                                                "statements")

        results = digest_records(prog, "pgsql", records_bytes)
        seen = check_shapes(records, results, SHAPES, MERGED)
        for name, (_, digest) in seen.items():
            if name.endswith("_param") and name != "insert_history_param" and "$?" not in digest:
                fail(f"{name}: expected the parameter to digest to $?, got {digest}")
            if name.endswith("_inline") and "$" in digest:
                fail(f"{name}: an inline value left a $ in {digest}")

        # Pass-through fields: the database name in front of every ID.
        fielded = run(["python3", recipe, "--fields", "database_name,user_name", csvlog]).stdout
        out = subprocess.run([prog, "-mode", "pgsql", "-extra-fields", "2", "-config-file="],
                             input=fielded, capture_output=True, timeout=60)
        lines = out.stdout.decode().splitlines()
        if out.returncode or out.stderr or len(lines) != expected:
            fail(f"with --fields: status {out.returncode}, {len(lines)} lines, {out.stderr[:300]!r}")
        want = [f"postgres\tpostgres\t{qid}" for qid, _, _ in results]
        if lines != want:
            fail(f"with --fields the lines differ, e.g. {lines[:2]} vs {want[:2]}")
    finally:
        if started:
            subprocess.run(as_user("postgres", [pg_ctl, "-D", data, "-m", "immediate", "stop"]),
                           capture_output=True, timeout=60)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
