#!/usr/bin/env python3
"""The log recipes of examples/ on small logs written the way the servers write
them, with the cases that trip naive extraction: statements over several
lines, quotes and escapes, entries that repeat a statement, banners.

Usage: recipes_test.py EXAMPLES_DIR
"""
import os
import subprocess
import sys
import unittest

EXAMPLES = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def recipe(name, data, *args):
    r = subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *args],
                       input=data, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    return r.stdout


def csv_row(severity, message, detail="", query=""):
    def q(s):
        return '"' + s.replace('"', '""') + '"' if s else ""
    return (f'2026-12-15 10:00:00.001 UTC,"app","shop",42,"[local]",6b21.2a,1,"idle",'
            f'2026-12-15 10:00:00 UTC,3/1,0,{severity},00000,{q(message)},{q(detail)},,,,,'
            f'{q(query)},,,"psql","client backend",,0\n')


class PgCsvlog(unittest.TestCase):
    LOG = "".join([
        csv_row("LOG", "connection authorized: user=app database=shop"),
        # A statement over two lines, with a quoted string holding "" and a comma.
        csv_row("LOG", "statement: SELECT 'a \"b\", c'\nFROM t WHERE x = 1;"),
        csv_row("LOG", "execute <unnamed>: SELECT * FROM t WHERE id = $1",
                "parameters: $1 = '7'"),
        csv_row("LOG", "execute P_1: UPDATE t SET a = $1"),
        csv_row("LOG", "duration: 0.120 ms  statement: DELETE FROM t"),
        # parse and bind repeat the execute that follows; only execute counts.
        csv_row("LOG", "duration: 0.010 ms  parse <unnamed>: SELECT 2"),
        csv_row("LOG", "duration: 0.010 ms  bind <unnamed>: SELECT 2"),
        csv_row("LOG", "duration: 0.030 ms"),
        # An error names the statement in the query column; it was logged already.
        csv_row("ERROR", 'relation "nope" does not exist', query="SELECT * FROM nope"),
    ]).encode()

    def test_statements(self):
        self.assertEqual(recipe("pg-csvlog-to-records.py", self.LOG).split(b"\0"), [
            b"SELECT 'a \"b\", c'\nFROM t WHERE x = 1;",
            b"SELECT * FROM t WHERE id = $1",
            b"UPDATE t SET a = $1",
            b"DELETE FROM t",
            b"",
        ])

    def test_fields(self):
        out = recipe("pg-csvlog-to-records.py", self.LOG, "--fields", "database_name,user_name")
        self.assertEqual(out.split(b"\0")[3], b"shop\tapp\tDELETE FROM t")

    def test_field_separators_inside_a_field_become_spaces(self):
        row = csv_row("LOG", "statement: SELECT 1").replace('"psql"', '"my\tapp"').encode()
        out = recipe("pg-csvlog-to-records.py", row, "--fields", "application_name")
        self.assertEqual(out, b"my app\tSELECT 1\0")


class MysqlGeneralLog(unittest.TestCase):
    LOG = (b"/usr/sbin/mariadbd, Version: 10.11.19-MariaDB-0+deb12u1 (Debian 12). started with:\n"
           b"Tcp port: 3306  Unix socket: /run/mysqld/mysqld.sock\n"
           b"Time\t\t    Id Command\tArgument\n"
           b"261215 12:11:51\t     8 Connect\troot@localhost on sbtest using Socket\n"
           b"\t\t     8 Prepare\tSELECT c FROM sbtest1 WHERE id=?\n"
           b"\t\t     8 Execute\tSELECT c FROM sbtest1 WHERE id=502\n"
           b"\t\t     9 Query\tSELECT a,\n"
           b"  b -- a comment\n"
           b"\n"
           b"FROM t\n"
           b"261215 12:11:52\t     9 Query\tINSERT INTO b VALUES ('x\x00y')\n"
           b"\t\t     8 Close stmt\t\n"
           # The server re-opened the log (FLUSH LOGS): a banner, not query text.
           b"/usr/sbin/mariadbd, Version: 10.11.19-MariaDB-0+deb12u1 (Debian 12). started with:\n"
           b"Tcp port: 3306  Unix socket: /run/mysqld/mysqld.sock\n"
           b"Time\t\t    Id Command\tArgument\n"
           b"\t\t    10 Query\tCOMMIT\n"
           # MySQL 8 writes an ISO time stamp on every line.
           b"2026-12-15T12:11:53.123456Z\t   11 Query\tSELECT 1\n"
           b"2026-12-15T12:11:53.123999Z\t   11 Quit\t\n"
           b"\t\t    12 Query\tSELECT 'last line has no line feed'")

    def test_queries(self):
        self.assertEqual(recipe("mysql-general-log-to-records.py", self.LOG).split(b"\0"), [
            b"SELECT c FROM sbtest1 WHERE id=502",
            b"SELECT a,\n  b -- a comment\n\nFROM t",
            b"INSERT INTO b VALUES ('x y')",
            b"COMMIT",
            b"SELECT 1",
            b"SELECT 'last line has no line feed'",
            b"",
        ])


class RedisMonitor(unittest.TestCase):
    CAPTURE = (b"OK\n"
               b'1797336734.774643 [0 127.0.0.1:50312] "SET" "key:1" "a \\"b\\" \\\\ c"\n'
               b'1797336734.774700 [0 unix:/tmp/r/sock] "GET" "key:\\x00\\n"\n'
               b'1797336734.774800 [3 lua] "HSET" "h" "f" ""\n'
               b'1797336734.774900 [0 127.0.0.1:50312] "PING"\r\n'
               # A capture cut off in the middle of a line.
               b'1797336734.775000 [0 127.0.0.1:50312] "SET" "k" "unterminat\n')

    def test_command_lines(self):
        self.assertEqual(recipe("redis-monitor-to-lines.py", self.CAPTURE).split(b"\0"), [
            b'SET key:1 a "b" \\ c',
            b"GET key:\\x00\n",  # a NUL stays escaped: it would end the record
            b"HSET h f ",
            b"PING",
            b"",
        ])

    def test_lines(self):
        out = recipe("redis-monitor-to-lines.py", self.CAPTURE, "--lines")
        self.assertEqual(out.split(b"\n")[1], b"GET key:\x00\\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
