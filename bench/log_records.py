#!/usr/bin/env python3
"""log_records.py: tw-log-records beside grep, the old Python recipes, pgbadger
and pt-query-digest, on large logs of every format, in one run.

  bench/log_records.py                          # 300M logs, 3 runs, figures to bench/results/log-records.md
  bench/log_records.py --size 1G --runs 5
  bench/log_records.py --formats pg-stderr,mysql-slow --no-peers

For each format a log of --size bytes is made (cached in --cache-dir) from
the captured corpora: bench/peers/mixed-large.py draws statements with fresh
values, bench/peers/make-log.py lays them out as the server writes that
format. Then, output to /dev/null, side by side in rounds so that load from
others on the machine falls on all alike:

  tw-log-records   -format F LOG
  grep             grep -c 'statement: ' LOG  (the reference: reading the same bytes)
  recipe           the Python recipe that read this format before tw-log-records
                   (pg-csv, mysql-general, redis-monitor; bench/peers/*.py)
  pgbadger         pgbadger -f stderr|csv|jsonlog, text report (PostgreSQL formats)
  pt-query-digest  --type slowlog|genlog (MySQL formats)
  pipeline         tw-log-records LOG | tw-query-id, against tw-query-id alone on
                   the statements tw-log-records extracted (written beforehand)

The slow peers (recipe, pgbadger, pt-query-digest) run --peer-runs times
(default 1). The figures (median wall seconds, MB/s of log, CPU seconds,
peak RSS, speed relative to grep) and a check of each target go to --out
and to standard output.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PEERS = os.path.join(HERE, 'peers')
FORMATS = ['pg-stderr', 'pg-csv', 'pg-json', 'mysql-general', 'mysql-slow', 'redis-monitor']
SOURCE = {'pg-stderr': 'pgsql', 'pg-csv': 'pgsql', 'pg-json': 'pgsql',
          'mysql-general': 'mysql', 'mysql-slow': 'mysql', 'redis-monitor': 'redis'}
MODE = {'pgsql': 'pgsql', 'mysql': 'mysql', 'redis': 'redis'}
RECIPE = {'pg-csv': 'pg-csvlog-to-records.py', 'mysql-general': 'mysql-general-log-to-records.py',
          'redis-monitor': 'redis-monitor-to-lines.py'}
PGBADGER = {'pg-stderr': ['-f', 'stderr', '--prefix', '%m [%p] '], 'pg-csv': ['-f', 'csv'],
            'pg-json': ['-f', 'jsonlog']}
PTQD = {'mysql-slow': ['--type', 'slowlog'], 'mysql-general': ['--type', 'genlog']}
# tw-log-records's speed over grep's at least this, per format.
TARGETS = {'pg-stderr': 0.6, 'mysql-slow': 0.6, 'pg-csv': 0.3, 'pg-json': 0.3}
TIME = '/usr/bin/time' if os.path.exists('/usr/bin/time') else None


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def build(args):
    cache = os.path.join(args.build_dir, 'CMakeCache.txt')
    if not os.path.exists(cache):
        subprocess.run(['cmake', '-S', REPO, '-B', args.build_dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release'],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', args.build_dir, '--target', 'tw-log-records', 'tw-query-id',
                    '-j', str(args.jobs)], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(args.build_dir, 'tw-log-records'), os.path.join(args.build_dir, 'tw-query-id')


def make_log(args, fmt):
    """-> (path, statements) of the cached log."""
    os.makedirs(args.cache_dir, exist_ok=True)
    source = SOURCE[fmt]
    nul = os.path.join(args.cache_dir, f'{source}-seed{args.seed}-{args.source_size}.nul')
    if not os.path.exists(nul):
        log(f'making {nul}')
        with open(nul + '.part', 'wb') as out:
            subprocess.run([sys.executable, os.path.join(PEERS, 'mixed-large.py'), '--source', source,
                            '--size', args.source_size, '--seed', str(args.seed)], stdout=out, check=True)
        os.replace(nul + '.part', nul)
    path = os.path.join(args.cache_dir, f'{fmt}-seed{args.seed}-{args.size}.log')
    count = path + '.count'
    if not os.path.exists(path) or not os.path.exists(count):
        log(f'making {path}')
        with open(nul, 'rb') as src, open(path + '.part', 'wb') as out:
            subprocess.run([sys.executable, os.path.join(PEERS, 'make-log.py'), '--format', fmt,
                            '--size', args.size, '--count-file', count], stdin=src, stdout=out, check=True)
        os.replace(path + '.part', path)
    with open(count) as f:
        return path, int(f.read())


def run_once(argv, stdin=None, shell=False):
    """Wall, CPU seconds and peak RSS (KB) of one run, output to /dev/null;
    grep's to a file: GNU grep stops at the first match when its output is
    /dev/null, as if -q were given."""
    with tempfile.NamedTemporaryFile() as ft, tempfile.TemporaryFile() as fo:
        cmd = argv
        if TIME and not shell:
            cmd = [TIME, '-q', '-f', '%M %U %S', '-o', ft.name] + argv
        fin = open(stdin, 'rb') if stdin else subprocess.DEVNULL
        t0 = time.perf_counter()
        sink = fo if argv[0] == 'grep' else subprocess.DEVNULL
        p = subprocess.run(cmd, stdin=fin, stdout=sink, stderr=subprocess.PIPE, shell=shell)
        wall = time.perf_counter() - t0
        if stdin:
            fin.close()
        rss, cpu = 0, None
        if TIME and not shell:
            fields = open(ft.name).read().split()
            if len(fields) >= 3:
                rss, cpu = int(fields[-3]), float(fields[-2]) + float(fields[-1])
    return {'wall': wall, 'cpu': cpu, 'rss': rss, 'rc': p.returncode, 'err': p.stderr.decode(errors='replace')}


def loadavg():
    try:
        return ' '.join(open('/proc/loadavg').read().split()[:3])
    except OSError:
        return '?'


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--size', default='300M', help='log size per format (K/M/G), default 300M')
    ap.add_argument('--source-size', default='60M', help='statements drawn per source before cycling, default 60M')
    ap.add_argument('--runs', type=int, default=3, help='runs of the fast tools, default 3')
    ap.add_argument('--peer-runs', type=int, default=1, help='runs of recipe, pgbadger, pt-query-digest, default 1')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--formats', default=','.join(FORMATS))
    ap.add_argument('--no-peers', action='store_true', help='only tw-log-records, grep and the pipeline')
    ap.add_argument('--build-dir', default=os.path.join(REPO, 'build-bench'))
    ap.add_argument('--cache-dir', default='/tmp/tw-log-records-bench')
    ap.add_argument('--out', default=os.path.join(HERE, 'results', 'log-records.md'))
    ap.add_argument('--jobs', type=int, default=2)
    args = ap.parse_args()
    formats = [f for f in args.formats.split(',') if f]
    for f in formats:
        if f not in FORMATS:
            ap.error(f'unknown format {f}')

    reader, queryid = build(args)
    work = tempfile.mkdtemp(prefix='tw-log-records-bench-')
    lines = []

    def out(s=''):
        print(s, flush=True)
        lines.append(s)

    try:
        logs = {f: make_log(args, f) for f in formats}
        before = loadavg()
        results = {}
        for fmt in formats:
            path, statements = logs[fmt]
            mode = MODE[SOURCE[fmt]]
            # The extracted statements for tw-query-id alone, outside the timing.
            extracted = os.path.join(work, f'{fmt}.nul')
            with open(extracted, 'wb') as f:
                r = subprocess.run([reader, '-config-file=', '-format', fmt, path], stdout=f, stderr=subprocess.PIPE)
            got = sum(1 for _ in open(extracted, 'rb').read().split(b'\0')) - 1
            if r.returncode or r.stderr or got != statements:
                out(f'# {fmt}: tw-log-records found {got} of {statements} statements: {r.stderr[:300]!r}')
            fast = {
                'tw-log-records': ([reader, '-config-file=', '-format', fmt, path], None, False),
                'grep -c': (['grep', '-c', 'statement: ', path], None, False),
                'pipeline': (f"'{reader}' -config-file= -format {fmt} '{path}' | '{queryid}' -config-file= "
                             f"-mode {mode} > /dev/null", None, True),
                'tw-query-id alone': ([queryid, '-config-file=', '-mode', mode], extracted, False),
            }
            slow = {}
            if not args.no_peers:
                if fmt in RECIPE:
                    slow['python recipe'] = ([sys.executable, os.path.join(PEERS, RECIPE[fmt]), path], None, False)
                if fmt in PGBADGER and shutil.which('pgbadger'):
                    slow['pgbadger'] = (['pgbadger', '-q', '-j', '1', '--pid-dir', work, *PGBADGER[fmt], '-x', 'text', '-o',
                                         os.path.join(work, 'pgbadger.txt'), path], None, False)
                if fmt in PTQD and shutil.which('pt-query-digest'):
                    slow['pt-query-digest'] = (['pt-query-digest', *PTQD[fmt], path], None, False)
            res = {name: [] for name in list(fast) + list(slow)}
            for i in range(args.runs):
                for name, (argv, stdin, shell) in fast.items():
                    r = run_once(argv, stdin, shell)
                    res[name].append(r)
                    log(f'{fmt:13} {name:18} run {i + 1}/{args.runs}: {r["wall"]:.2f} s')
            for i in range(args.peer_runs):
                for name, (argv, stdin, shell) in slow.items():
                    r = run_once(argv, stdin, shell)
                    if r['rc'] != 0:
                        log(f'{fmt} {name} exited {r["rc"]}: {r["err"][-300:]}')
                    res[name].append(r)
                    log(f'{fmt:13} {name:18} run {i + 1}/{args.peer_runs}: {r["wall"]:.2f} s')
            results[fmt] = res
        after = loadavg()

        out(f'# tw-log-records beside its peers: --size {args.size} --runs {args.runs} '
            f'--peer-runs {args.peer_runs} --seed {args.seed}')
        out(f'# {time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}; {os.cpu_count()} CPUs; '
            f'load average before {before}, after {after}')
        head = subprocess.run(['git', '-C', REPO, 'rev-parse', '--short', 'HEAD'], capture_output=True,
                              text=True).stdout.strip()
        out(f'# tw-log-records: {reader} (sources at {head})')
        out()
        out('| format | tool | wall s (median) | MB/s of log | CPU s | peak RSS MB | speed ÷ grep -c |')
        out('|---|---|---:|---:|---:|---:|---:|')
        checks = []
        for fmt in formats:
            path, statements = logs[fmt]
            size = os.path.getsize(path)
            res = results[fmt]
            grep = statistics.median(r['wall'] for r in res['grep -c'])
            for name, runs in res.items():
                wall = statistics.median(r['wall'] for r in runs)
                cpus = [r['cpu'] for r in runs if r['cpu'] is not None]
                cpu = f'{statistics.median(cpus):.2f}' if cpus else '—'
                rss = f'{max(r["rss"] for r in runs) / 1024:.1f}' if any(r['rss'] for r in runs) else '—'
                # grep -c exits 1 when it counts no line (a MySQL log has no "statement: ").
                failed = ' (failed)' if any(r['rc'] not in ((0, 1) if name == 'grep -c' else (0,))
                                            for r in runs) else ''
                out(f'| {fmt} | {name}{failed} | {wall:.2f} | {size / wall / 1e6:.0f} | {cpu} | {rss} | '
                    f'{grep / wall:.2f} |')
            out(f'| {fmt} | ({size / 1e6:.0f} MB, {statements:,} statements) | | | | | |')
            ours = statistics.median(r['wall'] for r in res['tw-log-records'])
            if fmt in TARGETS:
                got = grep / ours
                checks.append(f'#   {fmt}: tw-log-records >= {TARGETS[fmt]}x the speed of grep -c: {got:.2f}x  '
                              f'{"met" if got >= TARGETS[fmt] else "NOT met"}')
            pipe = statistics.median(r['wall'] for r in res['pipeline'])
            alone = statistics.median(r['wall'] for r in res['tw-query-id alone'])
            checks.append(f'#   {fmt}: pipeline <= 2x tw-query-id alone: {pipe / alone:.2f}x  '
                          f'{"met" if pipe <= 2 * alone else "NOT met"}')
            for peer in ('python recipe', 'pgbadger', 'pt-query-digest'):
                if peer in res:
                    checks.append(f'#   {fmt}: tw-log-records is {statistics.median(r["wall"] for r in res[peer]) / ours:.1f}x '
                                  f'as fast as {peer}')
        out()
        out('# targets and peers:')
        for c in checks:
            out(c)
        out('# speed ÷ grep -c: the median wall time of grep -c over that of the tool on the same log;')
        out('# pgbadger and pt-query-digest also write their report (text, to a file or /dev/null).')
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if lines:
            os.makedirs(os.path.dirname(args.out), exist_ok=True)
            with open(args.out, 'w') as f:
                f.write('\n'.join(lines) + '\n')
            log(f'figures written to {args.out}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
