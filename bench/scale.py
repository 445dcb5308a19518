#!/usr/bin/env python3
"""scale.py: the C API's batch call, the Python module, and one tw-query-id
process against GNU parallel, in one run; the figures go to --out.

  bench/scale.py                        # 200M input, 5 runs, figures to bench/results/scale.md
  bench/scale.py --size 50M --runs 3    # quicker

1. The batch call beside the program's own loop (build/bench/capi_bench,
   Google Benchmark): per record over the captured PostgreSQL, MySQL and
   Redis streams, default settings; the loop reads from a file descriptor
   and writes its lines to /dev/null as the program does, the batch call
   digests the stream in memory into an array of IDs, through
   libtwqueryid.so.1. Single calls (twq_query_id per record) beside them.
   Target: the batch call at most 10 % more per record than the loop. The
   instructions of one pass of each are counted too, with callgrind: on a
   busy machine the times move with the neighbours' load, the counts do not.
2. The Python module on one core (this process's affinity narrowed to one
   CPU): Digester.query_ids and Digester.digests over the captured
   PostgreSQL stream as a list of bytes, and query_ids over the same as
   str and over the stream's distinct records (no repeats for the C API's
   memory of recent queries to answer); records per second, the median and
   the fastest of every timed call. Target: query_ids at least 2 M
   records/s.
3. One tw-query-id process against GNU parallel with two jobs on the
   PostgreSQL mix of --size bytes (bench/peers/mixed-large.py, cached in
   --cache-dir as bench/compare.py caches it), output to /dev/null, -k as
   the README's recipe has it:
     one process         tw-query-id -mode pgsql < INPUT
     --pipepart -j2      parallel --pipepart -a INPUT --recend '\\0' --block -1 -j2 -k tw-query-id -mode pgsql
     --pipe -j2          parallel --pipe --recend '\\0' --block 10M -j2 -k tw-query-id -mode pgsql < INPUT
   in rounds, so that other load on the machine falls on all alike; median
   wall and CPU seconds (user + system of the whole process tree).
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PEERS = os.path.join(HERE, 'peers')
CAPTURED = os.path.join(REPO, 'tests', 'data', 'corpus', 'captured')
PYTHON = '/usr/bin/python3'  # Debian's, which the module is built for


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def build(args):
    if args.no_build:
        return
    if not os.path.exists(os.path.join(args.build_dir, 'CMakeCache.txt')):
        log(f'configuring {args.build_dir} (Release)')
        subprocess.run(['cmake', '-S', REPO, '-B', args.build_dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release'],
                       check=True, stdout=subprocess.DEVNULL)
    log('building tw-query-id, capi_bench and the Python module (a no-op when up to date)')
    subprocess.run(['cmake', '--build', args.build_dir, '--target', 'tw-query-id', 'capi_bench', 'twqueryid',
                    '-j', str(args.jobs)], check=True, stdout=subprocess.DEVNULL)


def loadavg():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def source_state():
    head = subprocess.run(['git', '-C', REPO, 'rev-parse', '--short', 'HEAD'], capture_output=True,
                          text=True).stdout.strip()
    dirty = subprocess.run(['git', '-C', REPO, 'status', '--porcelain', '--', 'src', 'bench'],
                           capture_output=True, text=True).stdout.strip()
    return f'sources at {head}' + (', with uncommitted changes' if dirty else '')


# ---------------------------------------------------------------- 1. batch call

def batch_figures(args):
    """-> {mode: {'loop': ns/record, 'batch': ..., 'single': ...}}"""
    binary = os.path.join(args.build_dir, 'bench', 'capi_bench')
    log('running capi_bench')
    r = subprocess.run([binary, f'--benchmark_repetitions={max(args.runs, 3)}',
                        '--benchmark_report_aggregates_only=true', '--benchmark_format=json'],
                       capture_output=True, text=True, check=True)
    out = {}
    names = {'BM_ProgramLoop': 'loop', 'BM_Batch': 'batch', 'BM_SingleCalls': 'single'}
    for b in json.loads(r.stdout)['benchmarks']:
        if b.get('aggregate_name') != 'median':
            continue
        kind, mode = b['run_name'].split('/')
        out.setdefault(mode, {})[names[kind]] = 1e9 / b['items_per_second']
    return out


def instruction_figures(args):
    """-> {mode: {'loop': instructions/record, 'batch': ..., 'single': ...}}, or a string
    saying why there are none: one pass of each under callgrind, counting inside
    the pass's own function only (bench/capi_bench.cc)."""
    if not shutil.which('valgrind'):
        return 'valgrind is not installed'
    binary = os.path.join(args.build_dir, 'bench', 'capi_bench')
    passes = {'loop': ('BM_ProgramLoop', 'programPass'), 'batch': ('BM_Batch', 'batchPass'),
              'single': ('BM_SingleCalls', 'singlePass')}
    out = {}
    with tempfile.TemporaryDirectory() as work:
        for mode in ('pgsql', 'mysql', 'redis'):
            with open(os.path.join(CAPTURED, f'{mode}.nul'), 'rb') as f:
                records = sum(1 for r in f.read().split(b'\0') if r)
            for kind, (bench, function) in passes.items():
                log(f'counting the instructions of {function} over captured {mode}')
                counts = os.path.join(work, f'{kind}-{mode}.out')
                r = subprocess.run(['valgrind', '--tool=callgrind', f'--callgrind-out-file={counts}',
                                    f'--toggle-collect=*{function}*', binary, f'--benchmark_filter=^{bench}/{mode}$',
                                    '--benchmark_min_time=0.000001', '--benchmark_format=json'],
                                   capture_output=True, text=True, check=True)
                iterations = json.loads(r.stdout)['benchmarks'][0]['iterations']
                with open(counts) as f:
                    total = int(re.search(r'^(?:summary|totals): (\d+)', f.read(), re.M).group(1))
                out.setdefault(mode, {})[kind] = total / (iterations * records)
    return out


# ---------------------------------------------------------------- 2. Python

PYTHON_PROBE = r'''
import json, os, statistics, sys, time
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import twqueryid
records = [r for r in open(sys.argv[1], "rb").read().split(b"\0") if r]
texts = [r.decode("utf-8", "surrogateescape") for r in records]
once = list(dict.fromkeys(records))
d = twqueryid.Digester(mode="pgsql")
runs = int(sys.argv[2])
out = {"records": len(records), "distinct": len(once)}
for name, call, data in (("query_ids, bytes", d.query_ids, records), ("query_ids, str", d.query_ids, texts),
                         ("query_ids, bytes, each record once", d.query_ids, once),
                         ("digests, bytes", d.digests, records)):
    call(data)
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        call(data)
        times.append(time.perf_counter() - t0)
    out[name] = [len(data) / t for t in times]
print(json.dumps(out))
'''


def python_figures(args, program):
    """The module's rates, and beside them the program's on the same stream
    and CPU, each run in turn, so that the load of the moment falls on both."""
    log('running the Python module on one core')
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build_dir, 'src', 'python'))
    stream = os.path.join(CAPTURED, 'pgsql.nul')
    cpu = min(os.sched_getaffinity(0))
    results, program_times = [], []
    for _ in range(max(args.runs, 5)):
        r = subprocess.run([PYTHON, '-c', PYTHON_PROBE, stream, '3'], capture_output=True, text=True, env=env,
                           check=True)
        results.append(json.loads(r.stdout))
        program_times.append(timed(['taskset', '-c', str(cpu), program, '-mode', 'pgsql', '-config-file='],
                                   stream)[0])
    # Rates: the median and the best of every timed call of every run.
    out = {'records': results[0]['records'], 'distinct': results[0]['distinct']}
    for k in results[0]:
        if isinstance(results[0][k], list):
            rates = [rate for r in results for rate in r[k]]
            out[k] = statistics.median(rates)
            out[k + ' best'] = max(rates)
    out['tw-query-id'] = out['records'] / statistics.median(program_times)
    # The instructions of query_ids per record, two calls over the stream
    # counted whole, as the passes of step 1 are.
    if shutil.which('valgrind'):
        probe = ('import sys, twqueryid\n'
                 'records = [r for r in open(sys.argv[1], "rb").read().split(b"\\0") if r]\n'
                 'd = twqueryid.Digester(mode="pgsql")\n'
                 'd.query_ids(records)\n'
                 'd.query_ids(records)\n')
        with tempfile.TemporaryDirectory() as work:
            counts = os.path.join(work, 'python.out')
            subprocess.run(['valgrind', '--tool=callgrind', f'--callgrind-out-file={counts}',
                            '--toggle-collect=*queryIds*', PYTHON, '-c', probe, stream],
                           capture_output=True, env=env, check=True)
            with open(counts) as f:
                total = int(re.search(r'^(?:summary|totals): (\d+)', f.read(), re.M).group(1))
        out['instructions'] = total / (2 * out['records'])
    return out


# ---------------------------------------------------------------- 3. GNU parallel

def make_input(args):
    os.makedirs(args.cache_dir, exist_ok=True)
    path = os.path.join(args.cache_dir, f'input-pgsql-seed{args.seed}-{args.size}.nul')
    if not os.path.exists(path):
        log(f'making {path}')
        part = f'{path}.part{os.getpid()}'
        with open(part, 'wb') as out:
            subprocess.run([sys.executable, os.path.join(PEERS, 'mixed-large.py'), '--source', 'pgsql',
                            '--size', args.size, '--seed', str(args.seed)], stdout=out, check=True)
        os.replace(part, path)
    return path


def timed(argv, stdin_path):
    """Wall and CPU seconds (the whole process tree) of one run, output to /dev/null."""
    with open(stdin_path, 'rb') as fin, open(os.devnull, 'wb') as fout:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=subprocess.PIPE)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        err = p.stderr.read().decode(errors='replace')
        p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f'{" ".join(argv)} failed: {err[-500:]}')
    return wall, ru.ru_utime + ru.ru_stime


def parallel_figures(args, program):
    if not shutil.which('parallel'):
        return 'GNU parallel is not installed'
    path = make_input(args)
    with open(path, 'rb') as f:
        data = f.read()
    records = sum(1 for r in data.split(b'\0') if r)
    size = len(data)
    del data
    common = ['parallel', '--will-cite', '--recend', '\\0', '-j2', '-k']
    tools = {
        'one process': [program, '-mode', 'pgsql'],
        'parallel --pipepart -j2': common + ['--pipepart', '-a', path, '--block', '-1', program, '-mode', 'pgsql'],
        'parallel --pipe -j2': common + ['--pipe', '--block', '10M', program, '-mode', 'pgsql'],
    }
    # The same lines from each: the check that the comparison is fair.
    want = None
    for name, argv in tools.items():
        with open(path, 'rb') as fin:
            got = subprocess.run(argv, stdin=fin, capture_output=True, check=True).stdout
        if want is None:
            want = got
        elif got != want:
            raise RuntimeError(f'{name} printed other lines than one process')
    del want, got
    runs = {name: [] for name in tools}
    for i in range(args.runs):
        for name, argv in tools.items():
            runs[name].append(timed(argv, path))
            log(f'{name:24} run {i + 1}/{args.runs}: {runs[name][-1][0]:.2f} s')
    return {'path': path, 'bytes': size, 'records': records,
            'figures': {n: (statistics.median(w for w, _ in r), statistics.median(c for _, c in r),
                            min(w for w, _ in r), max(w for w, _ in r)) for n, r in runs.items()}}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--size', default='200M', help='size of the PostgreSQL mix for step 3 (K/M/G), default 200M')
    ap.add_argument('--runs', type=int, default=5, help='runs of each measurement, default 5')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--build-dir', default=os.path.join(REPO, 'build-bench'))
    ap.add_argument('--cache-dir', default='/tmp/tw-query-id-bench')
    ap.add_argument('--out', default=os.path.join(HERE, 'results', 'scale.md'))
    ap.add_argument('--no-build', action='store_true')
    ap.add_argument('--jobs', type=int, default=2)
    args = ap.parse_args()
    args.size = args.size.upper()

    build(args)
    program = os.path.join(args.build_dir, 'tw-query-id')
    load_before = loadavg()
    started = time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())
    batch = batch_figures(args)
    instructions = instruction_figures(args)
    py = python_figures(args, program)
    scale = parallel_figures(args, program)
    load_after = loadavg()

    lines = [f'# The C API, the Python module and GNU parallel: --size {args.size} --runs {args.runs}',
             f'# {started}; {os.cpu_count()} CPUs; load average before {load_before}, after {load_after}',
             f'# {program} ({source_state()})', '',
             '## The batch call beside the program\'s loop (capi_bench, median of repetitions)', '',
             '| stream | program\'s loop ns/record | batch call ns/record | batch ÷ loop | twq_query_id per record ns |',
             '|---|---:|---:|---:|---:|']
    targets = []
    for mode in ('pgsql', 'mysql', 'redis'):
        f = batch[mode]
        ratio = f['batch'] / f['loop']
        lines.append(f'| captured {mode} | {f["loop"]:.0f} | {f["batch"]:.0f} | {ratio:.2f} | {f["single"]:.0f} |')
        targets.append(f'batch call on captured {mode} at most 1.10 times the loop per record: {ratio:.2f}  '
                       f'{"met" if ratio <= 1.10 else "NOT met"}')
    if isinstance(instructions, dict):
        lines += ['', '## The same passes in instructions per record (callgrind, one pass each)', '',
                  '| stream | program\'s loop | batch call | batch ÷ loop | twq_query_id per record |',
                  '|---|---:|---:|---:|---:|']
        for mode in ('pgsql', 'mysql', 'redis'):
            f = instructions[mode]
            ratio = f['batch'] / f['loop']
            lines.append(f'| captured {mode} | {f["loop"]:.0f} | {f["batch"]:.0f} | {ratio:.2f} | {f["single"]:.0f} |')
            targets.append(f'batch call on captured {mode} at most 1.10 times the loop\'s instructions per record: '
                           f'{ratio:.2f}  {"met" if ratio <= 1.10 else "NOT met"}')
    else:
        lines += ['', f'Instructions not counted: {instructions}']
    lines += ['', f'## The Python module on one core (captured PostgreSQL stream, {py["records"]:,} records)', '',
              '| method | records/s (median) | fastest |', '|---|---:|---:|']
    for name in ('query_ids, bytes', 'query_ids, str', 'query_ids, bytes, each record once', 'digests, bytes'):
        lines.append(f'| {name} | {py[name]:,.0f} | {py[name + " best"]:,.0f} |')
    lines.append(f'| (tw-query-id -mode pgsql on the same stream and CPU, start-up included) | '
                 f'{py["tw-query-id"]:,.0f} | |')
    lines += ['', f'"Each record once" is the stream\'s {py["distinct"]:,} distinct records: no query '
              'repeats, so every one is digested, as in a log without repeated statements.']
    if 'instructions' in py:
        text = f'query_ids takes {py["instructions"]:,.0f} instructions per record (callgrind)'
        if isinstance(instructions, dict):
            text += f', the program\'s loop {instructions["pgsql"]["loop"]:,.0f} (above)'
        lines += ['', text + '.']
    targets.append(f'Python query_ids at least 2,000,000 records/s: {py["query_ids, bytes"]:,.0f}  '
                   f'{"met" if py["query_ids, bytes"] >= 2e6 else "NOT met"}')
    lines += ['', '## One process against GNU parallel with two jobs', '']
    if isinstance(scale, str):
        lines.append(f'not measured: {scale}')
    else:
        one = scale['figures']['one process'][0]
        lines += [f'Input: {scale["path"]}: {scale["bytes"] / 1e6:.0f} MB, {scale["records"]:,} records; '
                  'the output of each is the same bytes.', '',
                  '| how | wall s (median) | fastest, slowest | CPU s | records/s | wall ÷ one process |',
                  '|---|---:|---:|---:|---:|---:|']
        for name, (wall, cpu, lo, hi) in scale['figures'].items():
            lines.append(f'| {name} | {wall:.2f} | {lo:.2f}, {hi:.2f} | {cpu:.2f} | '
                         f'{scale["records"] / wall:,.0f} | {wall / one:.2f} |')
    lines += ['', '# targets:'] + [f'#   {t}' for t in targets]
    text = '\n'.join(lines) + '\n'
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, 'w') as f:
        f.write(text)
    print(text, end='')
    log(f'written to {args.out}')


if __name__ == '__main__':
    main()
