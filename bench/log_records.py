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
import subprocess
import sys
import tempfile

from benchlib import (FORMATS, HERE, MODE, PEERS, REPO, SOURCE, Figures, build, cpu_and_rss,
                      loadavg, make_log, median_wall, peer_commands, run_rounds)

RECIPE = {'pg-csv': 'pg-csvlog-to-records.py', 'mysql-general': 'mysql-general-log-to-records.py',
          'redis-monitor': 'redis-monitor-to-lines.py'}
# tw-log-records's speed over grep's at least this, per format.
TARGETS = {'pg-stderr': 0.6, 'mysql-slow': 0.6, 'pg-csv': 0.3, 'pg-json': 0.3}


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

    reader, queryid = build(args.build_dir, ['tw-log-records', 'tw-query-id'], args.jobs)
    work = tempfile.mkdtemp(prefix='tw-log-records-bench-')
    figures = Figures(args.out)
    out = figures.out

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
                slow.update(peer_commands(fmt, path, work))
            res = run_rounds(fmt, fast, slow, args.runs, args.peer_runs)
            results[fmt] = res
        after = loadavg()

        figures.header(f'tw-log-records beside its peers: --size {args.size} --runs {args.runs} '
                       f'--peer-runs {args.peer_runs} --seed {args.seed}', before, after,
                       f'tw-log-records: {reader}')
        out('| format | tool | wall s (median) | MB/s of log | CPU s | peak RSS MB | speed ÷ grep -c |')
        out('|---|---|---:|---:|---:|---:|---:|')
        checks = []
        for fmt in formats:
            path, statements = logs[fmt]
            size = os.path.getsize(path)
            res = results[fmt]
            grep = median_wall(res['grep -c'])
            for name, runs in res.items():
                wall = median_wall(runs)
                cpu, rss = cpu_and_rss(runs)
                # grep -c exits 1 when it counts no line (a MySQL log has no "statement: ").
                failed = ' (failed)' if any(r['rc'] not in ((0, 1) if name == 'grep -c' else (0,))
                                            for r in runs) else ''
                out(f'| {fmt} | {name}{failed} | {wall:.2f} | {size / wall / 1e6:.0f} | {cpu} | {rss} | '
                    f'{grep / wall:.2f} |')
            out(f'| {fmt} | ({size / 1e6:.0f} MB, {statements:,} statements) | | | | | |')
            ours = median_wall(res['tw-log-records'])
            if fmt in TARGETS:
                got = grep / ours
                checks.append(f'#   {fmt}: tw-log-records >= {TARGETS[fmt]}x the speed of grep -c: {got:.2f}x  '
                              f'{"met" if got >= TARGETS[fmt] else "NOT met"}')
            pipe = median_wall(res['pipeline'])
            alone = median_wall(res['tw-query-id alone'])
            checks.append(f'#   {fmt}: pipeline <= 2x tw-query-id alone: {pipe / alone:.2f}x  '
                          f'{"met" if pipe <= 2 * alone else "NOT met"}')
            for peer in ('python recipe', 'pgbadger', 'pt-query-digest'):
                if peer in res:
                    checks.append(f'#   {fmt}: tw-log-records is {median_wall(res[peer]) / ours:.1f}x '
                                  f'as fast as {peer}')
        out()
        out('# targets and peers:')
        for c in checks:
            out(c)
        out('# speed ÷ grep -c: the median wall time of grep -c over that of the tool on the same log;')
        out('# pgbadger and pt-query-digest also write their report (text, to a file or /dev/null).')
    finally:
        shutil.rmtree(work, ignore_errors=True)
        figures.write()
    return 0


if __name__ == '__main__':
    sys.exit(main())
