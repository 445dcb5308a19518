#!/usr/bin/env python3
"""query_report.py: tw-query-report beside pgbadger, pt-query-digest and
`tw-log-records | tw-query-id`, on the same large logs, in one run.

  bench/query_report.py                            # 1G logs: pg-json and mysql-slow, figures to
                                                   # bench/results/query-report.md
  bench/query_report.py --size 300M --formats pg-stderr,pg-json,mysql-slow,mysql-general
  bench/query_report.py --no-peers --runs 5

The logs are made and cached as bench/log_records.py makes them (the
captured corpora with fresh values, laid out by peers/make-log.py as the
servers write them; durations on every statement), in --cache-dir. Then,
output to /dev/null, in rounds so that load from others falls on all alike:

  tw-query-report   -format F LOG: the text report (-top 20, sorted by total time)
  pipeline          tw-log-records -format F LOG | tw-query-id -mode M: IDs only, no report
  pgbadger          -f stderr|csv|jsonlog -j 1, text report (PostgreSQL formats)
  pt-query-digest   --type slowlog|genlog (MySQL formats)

Before the timing, on each log, tw-query-report -json -top 0 must give every
ID with the same count as the pipeline. The peers run --peer-runs times
(default 1; they take minutes per 100 MB). Median wall seconds, MB/s, CPU
seconds (children included), peak RSS and each tool's time over
tw-query-report's go to --out and standard output, with the checks: at least
10x pgbadger and pt-query-digest, and at most 2x the pipeline.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from log_records import FORMATS, MODE, PGBADGER, PTQD, SOURCE, loadavg, log, make_log, run_once  # noqa: E402


def build(args):
    cache = os.path.join(args.build_dir, 'CMakeCache.txt')
    if not os.path.exists(cache):
        subprocess.run(['cmake', '-S', REPO, '-B', args.build_dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release'],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', args.build_dir, '--target', 'tw-query-report', 'tw-log-records',
                    'tw-query-id', '-j', str(args.jobs)], check=True, stdout=subprocess.DEVNULL)
    return [os.path.join(args.build_dir, p) for p in ('tw-query-report', 'tw-log-records', 'tw-query-id')]


def check_ids(report, reader, queryid, fmt, path, statements):
    """The report's IDs and counts against the pipeline's, outside the timing."""
    mode = MODE[SOURCE[fmt]]
    p1 = subprocess.Popen([reader, '-config-file=', '-format', fmt, path], stdout=subprocess.PIPE)
    p2 = subprocess.Popen([queryid, '-config-file=', '-mode', mode], stdin=p1.stdout, stdout=subprocess.PIPE)
    p1.stdout.close()
    want = Counter(line.rstrip(b'\n') for line in p2.stdout)
    p2.wait()
    p1.wait()
    r = subprocess.run([report, '-config-file=', '-format', fmt, '-json', '-top', '0', path],
                       capture_output=True, check=True)
    objects = [json.loads(line) for line in r.stdout.splitlines()]
    got = Counter({o['id'].encode(): o['count'] for o in objects if 'id' in o})
    records = objects[-1]['summary']['records']
    same = got == want and records == statements
    return same, f'{len(got):,} IDs, {records:,} records' + ('' if same else
                                                            f' (pipeline: {len(want):,} IDs, {sum(want.values()):,})')


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--size', default='1G', help='log size per format (K/M/G), default 1G')
    ap.add_argument('--source-size', default='60M', help='statements drawn per source before cycling, default 60M')
    ap.add_argument('--runs', type=int, default=3, help='runs of tw-query-report and the pipeline, default 3')
    ap.add_argument('--peer-runs', type=int, default=1, help='runs of pgbadger and pt-query-digest, default 1')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--formats', default='pg-json,mysql-slow')
    ap.add_argument('--no-peers', action='store_true', help='only tw-query-report and the pipeline')
    ap.add_argument('--build-dir', default=os.path.join(REPO, 'build-bench'))
    ap.add_argument('--cache-dir', default='/tmp/tw-log-records-bench')
    ap.add_argument('--out', default=os.path.join(HERE, 'results', 'query-report.md'))
    ap.add_argument('--jobs', type=int, default=2)
    args = ap.parse_args()
    formats = [f for f in args.formats.split(',') if f]
    for f in formats:
        if f not in FORMATS or f == 'redis-monitor':
            ap.error(f'unknown format {f} (the peers read PostgreSQL and MySQL logs)')

    report, reader, queryid = build(args)
    work = tempfile.mkdtemp(prefix='tw-query-report-bench-')
    lines = []

    def out(s=''):
        print(s, flush=True)
        lines.append(s)

    try:
        logs = {f: make_log(args, f) for f in formats}
        checked = {}
        for fmt in formats:
            log(f'{fmt}: checking the report against the pipeline')
            checked[fmt] = check_ids(report, reader, queryid, fmt, *logs[fmt])
        before = loadavg()
        results = {}
        for fmt in formats:
            path, _ = logs[fmt]
            mode = MODE[SOURCE[fmt]]
            fast = {
                'tw-query-report': [report, '-config-file=', '-format', fmt, path],
                'pipeline': ['sh', '-c', f"'{reader}' -config-file= -format {fmt} '{path}' | "
                                         f"'{queryid}' -config-file= -mode {mode} > /dev/null"],
            }
            slow = {}
            if not args.no_peers:
                if fmt in PGBADGER and shutil.which('pgbadger'):
                    slow['pgbadger'] = ['pgbadger', '-q', '-j', '1', '--pid-dir', work, *PGBADGER[fmt], '-x', 'text', '-o',
                                        os.path.join(work, 'pgbadger.txt'), path]
                if fmt in PTQD and shutil.which('pt-query-digest'):
                    slow['pt-query-digest'] = ['pt-query-digest', *PTQD[fmt], path]
            res = {name: [] for name in list(fast) + list(slow)}
            for i in range(args.runs):
                for name, argv in fast.items():
                    r = run_once(argv)
                    if r['rc'] != 0:
                        log(f'{fmt} {name} exited {r["rc"]}: {r["err"][-300:]}')
                    res[name].append(r)
                    log(f'{fmt:13} {name:16} run {i + 1}/{args.runs}: {r["wall"]:.2f} s')
            for i in range(args.peer_runs):
                for name, argv in slow.items():
                    r = run_once(argv)
                    if r['rc'] != 0:
                        log(f'{fmt} {name} exited {r["rc"]}: {r["err"][-300:]}')
                    res[name].append(r)
                    log(f'{fmt:13} {name:16} run {i + 1}/{args.peer_runs}: {r["wall"]:.2f} s')
            results[fmt] = res
        after = loadavg()

        out(f'# tw-query-report beside its peers: --size {args.size} --runs {args.runs} '
            f'--peer-runs {args.peer_runs} --seed {args.seed}')
        out(f'# {time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}; {os.cpu_count()} CPUs; '
            f'load average before {before}, after {after}')
        head = subprocess.run(['git', '-C', REPO, 'rev-parse', '--short', 'HEAD'], capture_output=True,
                              text=True).stdout.strip()
        out(f'# tw-query-report: {report} (sources at {head})')
        out()
        out('| format | tool | wall s (median) | MB/s of log | CPU s | peak RSS MB | wall ÷ tw-query-report |')
        out('|---|---|---:|---:|---:|---:|---:|')
        checks = []
        for fmt in formats:
            path, statements = logs[fmt]
            size = os.path.getsize(path)
            res = results[fmt]
            ours = statistics.median(r['wall'] for r in res['tw-query-report'])
            for name, runs in res.items():
                wall = statistics.median(r['wall'] for r in runs)
                cpus = [r['cpu'] for r in runs if r['cpu'] is not None]
                cpu = f'{statistics.median(cpus):.2f}' if cpus else '—'
                rss = f'{max(r["rss"] for r in runs) / 1024:.1f}' if any(r['rss'] for r in runs) else '—'
                failed = ' (failed)' if any(r['rc'] != 0 for r in runs) else ''
                out(f'| {fmt} | {name}{failed} | {wall:.2f} | {size / wall / 1e6:.1f} | {cpu} | {rss} | '
                    f'{wall / ours:.2f} |')
            same, what = checked[fmt]
            out(f'| {fmt} | ({size / 1e6:.0f} MB, {statements:,} statements; report: {what}) | | | | | |')
            checks.append(f'#   {fmt}: report IDs and counts equal the pipeline\'s: {"yes" if same else "NO"}')
            pipe = statistics.median(r['wall'] for r in res['pipeline'])
            checks.append(f'#   {fmt}: tw-query-report <= 2x the pipeline: {ours / pipe:.2f}x  '
                          f'{"met" if ours <= 2 * pipe else "NOT met"}')
            for peer in ('pgbadger', 'pt-query-digest'):
                if peer in res:
                    x = statistics.median(r['wall'] for r in res[peer]) / ours
                    checks.append(f'#   {fmt}: tw-query-report >= 10x {peer}: {x:.1f}x  '
                                  f'{"met" if x >= 10 else "NOT met"}')
        out()
        out('# targets:')
        for c in checks:
            out(c)
        out('# wall ÷ tw-query-report: the tool\'s median wall time over tw-query-report\'s on the same log.')
        out('# pipeline: IDs only (no report); its CPU is both processes\'. pgbadger and pt-query-digest write')
        out('# their text report (pgbadger to a file, one job; pt-query-digest to /dev/null).')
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
