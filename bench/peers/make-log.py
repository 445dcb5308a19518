#!/usr/bin/env python3
"""make-log.py: wrap NUL-separated statements in the log format a server writes.

  python3 mixed-large.py --source pgsql --size 300M | python3 make-log.py --format pg-stderr > pg.log

Formats, laid out as PostgreSQL 15, MariaDB 10.11 and Redis 7 write them
(the real-server tests in tests/e2e check tw-log-records on the servers' own
output; this only makes large logs of the same shape):

  pg-stderr      default log_line_prefix '%m [%p] ', log_min_duration_statement = 0:
                 "duration: D ms  statement: Q", every 8th statement through the
                 extended protocol ("execute <unnamed>: Q" and a DETAIL line), a
                 connection line now and then; line feeds inside a statement
                 continue with a TAB
  pg-csv         csvlog rows of the same entries (26 columns)
  pg-json        jsonlog lines of the same entries
  mysql-general  MariaDB's general log: a banner, a time column only when the
                 second changes, Query lines (multi-line statements as they are)
  mysql-slow     MariaDB's slow log with long_query_time = 0
  redis-monitor  MONITOR output: each blank-separated word an argument, quoted
                 and escaped

Each statement is written once, and --count-file gets the number of
statements (the records tw-log-records must find). Deterministic.
"""
import argparse
import json
import sys

ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
ap.add_argument('--format', required=True)
ap.add_argument('--count-file')
ap.add_argument('--size', help='stop after about this many bytes (K/M/G), cycling through the statements')
a = ap.parse_args()

data = sys.stdin.buffer.read()
source = [r for r in data.split(b'\0') if r]
limit = None
if a.size:
    import re
    m = re.fullmatch(r'(\d+)([KMG]?)', a.size.upper())
    limit = int(m.group(1)) * {'': 1, 'K': 1 << 10, 'M': 1 << 20, 'G': 1 << 30}[m.group(2)]


class Sized:
    """The statements, cycled until the output has reached --size."""

    def __init__(self):
        self.written = 0
        self.count = 0

    def __iter__(self):
        i = 0
        while source:
            if limit is None and i >= len(source):
                return
            if limit is not None and self.written >= limit:
                return
            self.count += 1
            yield source[i % len(source)]
            i += 1


records = Sized()
out = sys.stdout.buffer


def w(b):
    records.written += len(b)
    out.write(b)

BASE = 1797410040  # 2026-12-16 08:34:00 UTC


def stamp(i, ms=True):
    t = BASE + i // 2000
    s, m = t % 60, (t // 60) % 60
    h = (t // 3600) % 24
    frac = f'.{i % 1000:03d}' if ms else ''
    return f'2026-12-16 {h:02d}:{m:02d}:{s:02d}{frac} UTC'.encode()


def pg_entries():
    """(i, severity, message, detail) in log order."""
    for i, q in enumerate(records):
        pid = 20000 + i % 50
        if i % 500 == 0:
            yield i, pid, b'LOG', b'connection authorized: user=app database=shop application_name=bench', None
        dur = f'{(i * 37) % 5000 / 1000:.3f}'.encode()
        if i % 8 == 7:
            yield i, pid, b'LOG', b'duration: ' + dur + b' ms  execute <unnamed>: ' + q, b'parameters: $1 = \'42\''
        else:
            yield i, pid, b'LOG', b'duration: ' + dur + b' ms  statement: ' + q, None


def csvq(b):
    return b'"' + b.replace(b'"', b'""') + b'"'


fmt = a.format
if fmt == 'pg-stderr':
    for i, pid, sev, msg, detail in pg_entries():
        head = stamp(i) + b' [' + str(pid).encode() + b'] '
        w(head + sev + b':  ' + msg.replace(b'\n', b'\n\t') + b'\n')
        if detail:
            w(head + b'DETAIL:  ' + detail + b'\n')
elif fmt == 'pg-csv':
    for i, pid, sev, msg, detail in pg_entries():
        w(stamp(i) + b',"app","shop",' + str(pid).encode() + b',"127.0.0.1:' + str(40000 + pid % 1000).encode() +
          b'",6b224cf8.' + format(pid, 'x').encode() + b',' + str(i).encode() + b',"SELECT",' + stamp(0, False) +
          b',3/' + str(i).encode() + b',0,' + sev + b',00000,' + csvq(msg) + b',' +
          (csvq(detail) if detail else b'') + b',,,,,,,,"bench","client backend",,0\n')
elif fmt == 'pg-json':
    for i, pid, sev, msg, detail in pg_entries():
        o = {'timestamp': stamp(i).decode(), 'user': 'app', 'dbname': 'shop', 'pid': pid,
             'remote_host': '127.0.0.1', 'remote_port': 40000 + pid % 1000,
             'session_id': f'6b224cf8.{pid:x}', 'line_num': i, 'ps': 'SELECT',
             'session_start': stamp(0, False).decode(), 'vxid': f'3/{i}', 'txid': 0,
             'error_severity': sev.decode(), 'state_code': '00000',
             'message': msg.decode('utf-8', 'surrogateescape')}
        if detail:
            o['detail'] = detail.decode()
        o.update({'application_name': 'bench', 'backend_type': 'client backend', 'query_id': 0})
        w(json.dumps(o, ensure_ascii=False, separators=(',', ':')).encode('utf-8', 'surrogateescape') + b'\n')
elif fmt in ('mysql-general', 'mysql-slow'):
    w(b'/usr/sbin/mariadbd, Version: 10.11.19-MariaDB-0+deb12u1-log (Debian 12). started with:\n'
      b'Tcp port: 3306  Unix socket: /run/mysqld/mysqld.sock\nTime\t\t    Id Command\tArgument\n')
    last = None
    for i, q in enumerate(records):
        t = BASE + i // 2000
        tid = 10 + i % 40
        when = f'261216 {(t // 3600) % 24:2d}:{(t // 60) % 60:02d}:{t % 60:02d}'.encode()
        if fmt == 'mysql-general':
            col = when if when != last else b'\t'
            w(col + b'\t' + f'{tid:6d}'.encode() + b' Query\t' + q + b'\n')
        else:
            if when != last:
                w(b'# Time: ' + when + b'\n')
            w(b'# User@Host: app[app] @ web1 [10.0.0.' + str(tid).encode() + b']\n'
              b'# Thread_id: ' + str(tid).encode() + b'  Schema: shop  QC_hit: No\n'
              b'# Query_time: ' + f'{(i * 37) % 5000 / 1e6:.6f}'.encode() + b'  Lock_time: 0.000012  '
              b'Rows_sent: ' + str(i % 10).encode() + b'  Rows_examined: ' + str(i % 100).encode() + b'\n'
              b'# Rows_affected: 0  Bytes_sent: 66\nSET timestamp=' + str(t).encode() + b';\n' + q + b';\n')
        last = when
elif fmt == 'redis-monitor':
    w(b'OK\n')

    def quote(arg):
        o = bytearray(b'"')
        for c in arg:
            if c == 0x5C:
                o += b'\\\\'
            elif c == 0x22:
                o += b'\\"'
            elif c == 0x0A:
                o += b'\\n'
            elif c == 0x0D:
                o += b'\\r'
            elif c == 0x09:
                o += b'\\t'
            elif c < 0x20 or c >= 0x7F:
                o += b'\\x%02x' % c
            else:
                o.append(c)
        o += b'"'
        return bytes(o)

    for i, q in enumerate(records):
        t = BASE + i // 2000
        w(f'{t}.{i % 1000000:06d} [0 127.0.0.1:{40000 + i % 50}] '.encode() +
          b' '.join(quote(x) for x in q.split(b' ')) + b'\n')
else:
    sys.exit(f'unknown format {fmt}')
out.flush()
if a.count_file:
    with open(a.count_file, 'w') as f:
        f.write(f'{records.count}\n')
