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
import subprocess
import sys
import tempfile
from collections import Counter

from benchlib import (FORMATS, HERE, MODE, REPO, SOURCE, Figures, build, cpu_and_rss, loadavg,
                      log, make_log, median_wall, peer_commands, run_rounds)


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

    report, reader, queryid = build(args.build_dir, ['tw-query-report', 'tw-log-records', 'tw-query-id'], args.jobs)
    work = tempfile.mkdtemp(prefix='tw-query-report-bench-')
    figures = Figures(args.out)
    out = figures.out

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
                'tw-query-report': ([report, '-config-file=', '-format', fmt, path], None, False),
                'pipeline': (['sh', '-c', f"'{reader}' -config-file= -format {fmt} '{path}' | "
                                          f"'{queryid}' -config-file= -mode {mode} > /dev/null"], None, False),
            }
            slow = {}
            if not args.no_peers:
                slow.update(peer_commands(fmt, path, work))
            res = run_rounds(fmt, fast, slow, args.runs, args.peer_runs)
            results[fmt] = res
        after = loadavg()

        figures.header(f'tw-query-report beside its peers: --size {args.size} --runs {args.runs} '
                       f'--peer-runs {args.peer_runs} --seed {args.seed}', before, after,
                       f'tw-query-report: {report}')
        out('| format | tool | wall s (median) | MB/s of log | CPU s | peak RSS MB | wall ÷ tw-query-report |')
        out('|---|---|---:|---:|---:|---:|---:|')
        checks = []
        for fmt in formats:
            path, statements = logs[fmt]
            size = os.path.getsize(path)
            res = results[fmt]
            ours = median_wall(res['tw-query-report'])
            for name, runs in res.items():
                wall = median_wall(runs)
                cpu, rss = cpu_and_rss(runs)
                failed = ' (failed)' if any(r['rc'] != 0 for r in runs) else ''
                out(f'| {fmt} | {name}{failed} | {wall:.2f} | {size / wall / 1e6:.1f} | {cpu} | {rss} | '
                    f'{wall / ours:.2f} |')
            same, what = checked[fmt]
            out(f'| {fmt} | ({size / 1e6:.0f} MB, {statements:,} statements; report: {what}) | | | | | |')
            checks.append(f'#   {fmt}: report IDs and counts equal the pipeline\'s: {"yes" if same else "NO"}')
            pipe = median_wall(res['pipeline'])
            checks.append(f'#   {fmt}: tw-query-report <= 2x the pipeline: {ours / pipe:.2f}x  '
                          f'{"met" if ours <= 2 * pipe else "NOT met"}')
            for peer in ('pgbadger', 'pt-query-digest'):
                if peer in res:
                    x = median_wall(res[peer]) / ours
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
        figures.write()
    return 0


if __name__ == '__main__':
    sys.exit(main())
