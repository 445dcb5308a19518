#!/usr/bin/env python3
"""MariaDB + sysbench oltp_read_write: tw-log-records on the general and the
slow query log, and the installed tw-query-id in mysql mode.

A private server writes its general log and its slow log (long_query_time =
0) while sysbench runs oltp_read_write on two tables, once with server-side
prepared statements (logged as Execute) and once without (logged as Query),
and the mariadb client runs a short session with an SQL-level PREPARE and
EXECUTE. tw-log-records must find exactly the statements the clients ran in
each log, with the extras the server adds named; every record must get an ID
that follows the statement's shape. tw-query-report on each log must give,
per ID, the pipeline's count, verb, digest and exact duration total.
"""
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (check_report, check_shapes, digest_records, fail, installed, installed_report, log_records,
                      need, private_dir, run, skip, stop_server, wait_for)

# One thread: with two, a deadlock now and then restarts a transaction and the
# number of statements is no longer known in advance.
EVENTS, THREADS, TABLES = 150, 1, 2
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
# The mariadb client's session (one connection, statements as sent).
SESSION = ["CREATE TABLE sbtest.kv (k INT PRIMARY KEY, v TEXT)",
           "INSERT INTO sbtest.kv VALUES (1, 'a\nb')",
           "PREPARE s FROM 'SELECT v FROM sbtest.kv WHERE k = ?'",
           "SET @k = 1",
           "EXECUTE s USING @k"]
SESSION_SHAPES = {
    "create_kv": r"CREATE TABLE sbtest\.kv \(k INT PRIMARY KEY, v TEXT\)",
    "insert_kv": r"INSERT INTO sbtest\.kv VALUES \(1, 'a\nb'\)",
    "prepare_kv": r"PREPARE s FROM 'SELECT v FROM sbtest\.kv WHERE k = \?'",
    "set_k": r"SET @k = 1",
    "execute_kv": r"EXECUTE s USING @k",
    # Server-added: the general log's Execute line of the SQL-level EXECUTE
    # (the statement with its value), which is also what the slow log logs
    # for it.
    "executed_kv": r"SELECT v FROM sbtest\.kv WHERE k = 1",
}
# Exceptions, by the digest rules: digits in a name collapse ("sbtest1" and
# "sbtest2" both digest to "sbtest?"), so one statement on the two tables is
# one shape of the ID: 18 table-specific shapes give 9 IDs, plus BEGIN and
# COMMIT. The @k of SET and EXECUTE stays a name.
MERGED = [({f"{name}_sbtest{t}" for t in range(1, TABLES + 1)},
           "digits in a table name collapse to ?") for name in STMT_DEFS]


def main():
    prefix = sys.argv[1]
    prog, reader = installed(prefix)
    report = installed_report(prefix)
    server = "/usr/sbin/mariadbd"
    if not os.access(server, os.X_OK):
        skip("MariaDB server is not installed (Debian package mariadb-server)")
    need("mariadb-install-db", "mariadb", "mariadb-admin", "sysbench")

    d = private_dir("mysql")
    sock = os.path.join(d, "sock")
    general, slow = os.path.join(d, "general.log"), os.path.join(d, "slow.log")
    base = ["--no-defaults", f"--socket={sock}", "--user=root"]
    user = ["--user=mysql"] if os.geteuid() == 0 else []
    proc = None
    try:
        run(["mariadb-install-db", "--no-defaults", *user, f"--datadir={d}/data",
             "--auth-root-authentication-method=normal", "--skip-test-db"], timeout=90)
        # The unix socket only; both logs off until the benchmark runs, so that
        # table set-up does not reach them.
        proc = subprocess.Popen(
            [server, "--no-defaults", *user, f"--datadir={d}/data", f"--socket={sock}",
             "--skip-networking", f"--pid-file={d}/pid",
             f"--log-error={d}/error.log", f"--general-log-file={general}", "--general-log=0",
             f"--slow-query-log-file={slow}", "--slow-query-log=0", "--long-query-time=0",
             "--log-slow-verbosity=query_plan,explain",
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
        # Turning the logs on is not itself logged; turning them off would
        # be, so they stay on until the server stops.
        run(["mariadb", *base, "-e", "SET GLOBAL general_log = 1, GLOBAL slow_query_log = 1"])
        for ps in PS_MODES:
            r = run(sb + [f"--threads={THREADS}", f"--events={EVENTS}", "--time=0",
                          f"--db-ps-mode={ps}", "run"])
            if b"ignored errors:                      0 " not in r.stdout:
                fail(f"sysbench met errors: {r.stdout.decode()[-1500:]}")
        run(["mariadb", *base, "-e", ";\n".join(SESSION)])
        # A signal, not mariadb-admin shutdown, which would log a query of its own.
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        proc = None

        # oltp_read_write: 20 statements per event (BEGIN, 10 point selects,
        # 4 ranges, 2 updates, a delete, an insert, COMMIT). The session: its
        # 5 statements (mariadb -e sends no queries of its own), and in the
        # general log the server's Execute line of the SQL-level EXECUTE.
        sysbench = len(PS_MODES) * EVENTS * 20
        session = len(SESSION)
        shapes = dict(SHAPES, **SESSION_SHAPES)
        for log, extra in ((general, 1), (slow, 0)):
            records_bytes, records = log_records(reader, [log], sysbench + session + extra, "statements")
            results = digest_records(prog, "mysql", records_bytes)
            optional = () if log == general else ("execute_kv",)
            seen = check_shapes(records, results, shapes, MERGED, optional)
            for name, (_, digest) in seen.items():
                if "sbtest" in name and name.split("_")[-1].startswith("sbtest") and "sbtest?" not in digest:
                    fail(f"{name}: expected the table name to digest to sbtest?, got {digest}")
            if log == slow:
                # The slow log gives what the general log does not: durations, rows, the database.
                fielded = log_records(reader, [log], len(records), "statements",
                                      "-fields", "user,db,client,duration_ms,rows_examined,lock_ms")[0]
                rows = [r.split(b"\t") for r in fielded.split(b"\0")[:-1]]
                bad = [r[:6] for r in rows if r[0] != b"root" or r[2] != b"localhost" or not r[3] or not r[4]
                       or not r[5]]
                if bad:
                    fail(f"slow-log records without user, client, duration, rows or lock time: {bad[:3]}")
                if sum(1 for r in rows if r[1] == b"sbtest") < sysbench:
                    fail("the sysbench statements do not carry the database sbtest")
            else:
                # The general log names the user and the database of each connection.
                fielded = log_records(reader, [log], len(records), "statements", "-fields", "user,db")[0]
                rows = [r.split(b"\t") for r in fielded.split(b"\0")[:-1]]
                if sum(1 for r in rows if r[:2] == [b"root", b"sbtest"]) != sysbench:
                    fail(f"sysbench's records do not all carry root and sbtest: {rows[:3]}")
        # The slow log of the SQL-level EXECUTE is the executed statement:
        # executed_kv appears once in each log, execute_kv in the general log only.
            ids = check_report(report, reader, prog, "mysql", [log])
            if log == slow and not all(o["duration_ms"]["count"] == o["count"] and "lock_ms" in o for o in ids):
                fail("slow-log records without a duration or lock time in the report")
        if b"EXECUTE s USING @k" in open(slow, "rb").read():
            fail("the slow log logged the EXECUTE statement itself; the expected counts are wrong")
    finally:
        stop_server(proc)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
