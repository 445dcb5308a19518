#!/usr/bin/env python3
"""regexp_worst.py: the cost of a -digest-protect-regexp that runs to the end
of the window, the worst case of the protect expression.

The expression is tried at every word against the rest of the query's window,
so a pattern that can always run on, such as (?s).*a.{40}z, reads the rest of
the window from every word: time up to quadratic in -max-digest-length. On a
query of short random words of a and b it also needs a new DFA state at
nearly every byte, which is what makes RE2 give up its DFA when its memory
budget runs out.

For each length the script makes such a query (seeded, so every run sees the
same bytes) and times tw-query-id on it, and with --baseline REV the same
program built from commit REV (see compare.py), side by side. At the default
length it times --records queries in one run and reports the time per query.

  bench/regexp_worst.py                           # this tree
  bench/regexp_worst.py --baseline 4f1aa8b --timeout 900

The report goes to standard output and to --report (default
<build-dir>/regexp-worst-<UTC time>.md).
"""
import argparse
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (build_tw, build_baseline, loadavg, source_state)

PATTERN = '(?s).*a.{40}z'


def hostile_query(length, seed):
    rng = random.Random(seed)
    q = 'select '
    while len(q) < length:
        q += ''.join(rng.choice('ab') for _ in range(rng.randint(1, 6))) + ' '
    return q[:length]


def time_run(argv, stdin_path, timeout):
    """-> (wall seconds, CPU seconds, output), or (None, None, why not)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(stdin_path, 'rb') as fin:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdin=fin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            return None, None, f'more than {timeout:g} s'
        wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    if p.returncode != 0:
        return None, None, f'exit {p.returncode}: {err.decode(errors="replace").strip()[-200:]}'
    return wall, cpu, out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--lengths', default='2048,32000,65000', help='window lengths (bytes), default 2048,32000,65000')
    ap.add_argument('--records', type=int, default=200, help='queries per run at the default length, default 200')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--timeout', type=float, default=600, help='seconds before a run is given up, default 600')
    ap.add_argument('--baseline', metavar='REV', help='also time tw-query-id built from this commit')
    ap.add_argument('--build-dir', default=os.path.join(compare.REPO, 'build-bench'))
    ap.add_argument('--no-build', action='store_true')
    ap.add_argument('--no-engine', action='store_true', default=True, help=argparse.SUPPRESS)
    ap.add_argument('--jobs', type=int, default=2)
    ap.add_argument('--report', help='also write the report here (default <build-dir>/regexp-worst-<UTC>.md)')
    args = ap.parse_args()
    if not args.report:
        args.report = os.path.join(args.build_dir, time.strftime('regexp-worst-%Y%m%dT%H%M%SZ.md', time.gmtime()))

    tools = {}
    tw = compare.build_tw(args)
    tools['tw-query-id'] = os.path.abspath(tw) if tw else 'build failed'
    if args.baseline:
        tools[f'tw-query-id@{args.baseline}'] = compare.build_baseline(args, args.baseline)

    lengths = [int(x) for x in args.lengths.split(',') if x]
    rows = []
    load_before = compare.loadavg()
    with tempfile.TemporaryDirectory(prefix='tw-regexp-') as work:
        for length in lengths:
            count = args.records if length <= 2048 else 1
            path = os.path.join(work, f'q{length}.nul')
            with open(path, 'wb') as f:
                for i in range(count):
                    f.write(hostile_query(length + 63, args.seed + i).encode() + b'\0')
            outputs = {}
            for name, binary in tools.items():
                if not os.path.isabs(str(binary)):
                    rows.append((length, count, name, str(binary), None))
                    continue
                argv = [binary, '-mode', 'mysql', '-max-digest-length', str(length), '-digest-protect-regexp', PATTERN]
                wall, cpu, out = time_run(argv, path, args.timeout)
                compare.log(f'length {length}: {name}: ' + (f'{wall:.3f} s, CPU {cpu:.3f} s' if wall is not None else out))
                if wall is None:
                    rows.append((length, count, name, out, None))
                else:
                    outputs[name] = out
                    rows.append((length, count, name, wall, cpu))
            if len(set(outputs.values())) > 1:
                rows.append((length, count, 'note', 'the programs printed different IDs', None))

    report = [f'# -digest-protect-regexp {PATTERN!r} on queries of short words of a and b (seed {args.seed})',
              f'# load average before {load_before}, after {compare.loadavg()}; {compare.source_state()}',
              '',
              '| -max-digest-length | queries | program | wall time | CPU time | CPU per query |',
              '|---:|---:|---|---:|---:|---:|']
    for length, count, name, wall, cpu in rows:
        if cpu is not None:
            report.append(f'| {length} | {count} | {name} | {wall:.3f} s | {cpu:.3f} s | {cpu / count * 1e3:.2f} ms |')
        else:
            report.append(f'| {length} | {count} | {name} | {wall} | | |')
    text = '\n'.join(report) + '\n'
    sys.stdout.write(text)
    os.makedirs(os.path.dirname(os.path.abspath(args.report)), exist_ok=True)
    with open(args.report, 'w', encoding='utf-8') as f:
        f.write(text)
    compare.log(f'report written to {args.report}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
