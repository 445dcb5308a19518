#!/usr/bin/env python3
"""MariaDB + sysbench oltp_read_write: the general-log recipe and the installed
program in mysql mode.

A private server writes its general query log while sysbench runs
oltp_read_write on two tables, once with server-side prepared statements
(logged as Execute) and once without (logged as Query); the recipe extracts
them and every one must get a line whose ID follows the statement's shape.
"""
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (check_shapes, digest_records, fail, installed, need, private_dir,
                      recipe_records, run, skip, stop_server, wait_for)

EVENTS, THREADS, TABLES = 150, 2, 2
PS_MODES = ["auto", "disable"]

# oltp_common.lua's statements (stmt_defs, BEGIN, COMMIT) as oltp_read_write.lua
# runs them, one shape per statement and table: %u is the table number.
T = r"sbtest(\d)"
STMT_DEFS = {
    "point_selects": rf"SELECT c FROM {T} WHERE id=\d+",
    "simple_ranges": rf"SELECT c FROM {T} WHERE id BETWEEN \d+ AND \d+",
    "sum_ranges": rf"SELECT SUM\(k\) FROM {T} WHERE id BETWEEN \d+ AND \d+",
    "order_ranges": rf"SELECT c FROM {T} WHERE id BETWEEN \d+ AND \d+ ORDER BY c",
    "distinct_ranges": rf"SELECT DISTINCT c FROM {T} WHERE id BETWEEN \d+ AND \d+ ORDER BY c",
    "index_updates": rf"UPDATE {T} SET k=k\+1 WHERE id=\d+",
    "non_index_updates": rf"UPDATE {T} SET c='[\d-]+' WHERE id=\d+",
    "deletes": rf"DELETE FROM {T} WHERE id=\d+",
    "inserts": rf"INSERT INTO {T} \(id, k, c, pad\) VALUES \(\d+, \d+, '[\d-]+', '[\d-]+'\)",
}
SHAPES = {"begin": "BEGIN", "commit": "COMMIT"}
for name, rx in STMT_DEFS.items():
    for t in range(1, TABLES + 1):
        SHAPES[f"{name}_sbtest{t}"] = rx.replace(T, f"sbtest{t}")
# Exception, by the digest rules: digits in a name collapse ("sbtest1" and
# "sbtest2" both digest to "sbtest?"), so one statement on the two tables is
# one shape of the ID: 18 table-specific shapes give 9 IDs, plus BEGIN and COMMIT.
MERGED = [({f"{name}_sbtest{t}" for t in range(1, TABLES + 1)},
           "digits in a table name collapse to ?") for name in STMT_DEFS]

# An entry of the general log that is a statement, counted without the recipe:
# sysbench's statements are single lines.
ENTRY = re.compile(rb"^(?:\d{6} [ \d]\d:\d\d:\d\d)?\t\t?\s*\d+ (?:Query|Execute)\t", re.M)


def main():
    prefix = sys.argv[1]
    prog, examples = installed(prefix)
    server = "/usr/sbin/mariadbd"
    if not os.access(server, os.X_OK):
        skip("MariaDB server is not installed (Debian package mariadb-server)")
    need("mariadb-install-db", "mariadb", "mariadb-admin", "sysbench", "python3")

    d = private_dir("mysql")
    sock, log = os.path.join(d, "sock"), os.path.join(d, "general.log")
    base = ["--no-defaults", f"--socket={sock}", "--user=root"]
    user = ["--user=mysql"] if os.geteuid() == 0 else []
    proc = None
    try:
        run(["mariadb-install-db", "--no-defaults", *user, f"--datadir={d}/data",
             "--auth-root-authentication-method=normal", "--skip-test-db"], timeout=90)
        # The unix socket only; general log off until the benchmark runs, so that
        # table set-up does not reach it.
        proc = subprocess.Popen(
            [server, "--no-defaults", *user, f"--datadir={d}/data", f"--socket={sock}",
             "--skip-networking", f"--pid-file={d}/pid",
             f"--log-error={d}/error.log", f"--general-log-file={log}", "--general-log=0",
             "--innodb-buffer-pool-size=32M", "--innodb-flush-log-at-trx-commit=0",
             "--skip-log-bin"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: proc.poll() is not None or subprocess.run(
            ["mariadb-admin", *base, "ping"], capture_output=True).returncode == 0,
            "the MariaDB server to accept connections")
        if proc.poll() is not None:
            fail(f"mariadbd exited with {proc.returncode}: {open(f'{d}/error.log').read()[-2000:]}")
        run(["mariadb", *base, "-e", "CREATE DATABASE sbtest"])
        sb = ["sysbench", "oltp_read_write", "--db-driver=mysql", f"--mysql-socket={sock}",
              "--mysql-user=root", f"--tables={TABLES}", "--table-size=1000"]
        run(sb + ["prepare"])
        # Turning the log on is not itself logged; turning it off would be,
        # so it stays on until the server stops.
        run(["mariadb", *base, "-e", "SET GLOBAL general_log = 1"])
        for ps in PS_MODES:
            run(sb + [f"--threads={THREADS}", f"--events={EVENTS}", "--time=0",
                      f"--db-ps-mode={ps}", "run"])
        # A signal, not mariadb-admin shutdown, which would log a query of its own.
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        proc = None

        raw = open(log, "rb").read()
        counted = len(ENTRY.findall(raw))
        # A deadlock between the two threads restarts a transaction, so the
        # log may hold more than 20 statements per event, never fewer.
        if counted < len(PS_MODES) * EVENTS * 20:
            fail(f"the general log holds {counted} statements, fewer than sysbench sent")
        records_bytes, records = recipe_records(examples, "mysql-general-log-to-records.py", log, counted,
                                                "statements")

        results = digest_records(prog, "mysql", records_bytes)
        seen = check_shapes(records, results, SHAPES, MERGED)
        for name, (_, digest) in seen.items():
            if "sbtest" in name and "sbtest?" not in digest:
                fail(f"{name}: expected the table name to digest to sbtest?, got {digest}")
    finally:
        stop_server(proc)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
