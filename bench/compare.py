#!/usr/bin/env python3
"""compare.py: whole-program throughput of tw-query-id beside its peers.

Builds tw-query-id (Release) when needed, installs and builds the peer tools,
makes large NUL-separated inputs with bench/peers/mixed-large.py (cached
in --cache-dir by source, seed and size), then runs every tool side by side on
the same inputs, output to /dev/null, and prints for each tool and input the
median records/s, MB/s, CPU seconds and peak RSS of --runs runs, and the ratio
of tw-query-id to each tool: the median records/s of tw-query-id divided by
that of the tool on the same input (> 1: tw-query-id is that many times
faster; the tw-query-id row is 1.00 by definition).

  bench/compare.py                         # 200M inputs, 5 runs
  bench/compare.py --size 50M --runs 3     # quicker
  bench/compare.py --inputs pgsql --tools tw-query-id,floor
  bench/compare.py --baseline 4f1aa8b --stdout pipe --tools tw-query-id --no-engine --no-alloc
                                           # this tree against an earlier commit, output into a pipe

Tools per input (NUL-separated records on stdin unless noted):
  tw-query-id      -mode pgsql|mysql|redis, default settings otherwise
  floor            bench/peers/floor.cpp: read, MD5, print 16 hex digits
  pgq-normalize    bench/peers/pgq.c normalize  (pgsql input only)
  pgq-fingerprint  bench/peers/pgq.c fingerprint (pgsql input only)
  pt-fingerprint   Debian percona-toolkit; reads a ';\\n'-separated copy of
                   the input made beforehand, outside the timing (SQL inputs)

  tw-query-id@REV  with --baseline REV: tw-query-id built from the commit REV
                   (git archive into <build-dir>-REV), run with the same
                   arguments: the before/after comparison of a change

--stdout pipe sends each tool's output into a pipe that cat(1) reads (into
/dev/null), as a downstream program would, instead of straight to /dev/null;
the cost of the writes themselves then shows. --tw-args adds
arguments to both tw-query-id runs (e.g. "-show-digest" for longer lines).

Within each run round the tools run one after another in the same order, so
load from other users of the machine spreads over all of them; the medians
and above all the ratios are the figures to read on a shared machine.
A peer that cannot be installed or built is reported as missing.
The report goes to standard output and to the file --report (default
<build-dir>/compare-<UTC time>.md).
"""
import argparse
import contextlib
import io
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
ALL_INPUTS = ['pgsql', 'mysql', 'redis']
ALL_TOOLS = ['tw-query-id', 'floor', 'pgq-normalize', 'pgq-fingerprint', 'pt-fingerprint']
PEER_PACKAGES = {'pgq': 'libpg-query-dev', 'pt-fingerprint': 'percona-toolkit', 'floor': 'libssl-dev'}


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def parse_size(text):
    m = re.fullmatch(r'(\d+)([KMG]?)', text.upper())
    if not m:
        raise argparse.ArgumentTypeError(f'bad size {text!r} (e.g. 200M)')
    return text.upper()


# ---------------------------------------------------------------- building

def build_tw(args):
    """Configure (Release) and build the tw-query-id target; returns the binary or None."""
    binary = os.path.join(args.build_dir, 'tw-query-id')
    if args.no_build:
        return binary if os.path.exists(binary) else None
    cache = os.path.join(args.build_dir, 'CMakeCache.txt')
    release = False
    if os.path.exists(cache):
        with open(cache, encoding='utf-8', errors='replace') as f:
            release = any(line.strip() == 'CMAKE_BUILD_TYPE:STRING=Release' for line in f)
    if not release:
        log(f'configuring {args.build_dir} (Release)')
        r = subprocess.run(['cmake', '-S', REPO, '-B', args.build_dir, '-G', 'Ninja',
                            '-DCMAKE_BUILD_TYPE=Release'], stdout=subprocess.DEVNULL)
        if r.returncode != 0:
            log('cmake configure failed')
            return binary if os.path.exists(binary) else None
    targets = ['tw-query-id'] + ([] if args.no_engine else ['digest_bench'])
    log(f'building {" ".join(targets)} (no-op when up to date)')
    r = subprocess.run(['cmake', '--build', args.build_dir, '--target', *targets,
                        '-j', str(args.jobs)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        log(r.stdout[-3000:])
        if os.path.exists(binary):
            log('WARNING: build failed; measuring the existing, possibly stale binary')
            return binary
        return None
    return binary


def build_baseline(args, rev):
    """Builds tw-query-id at commit `rev` (Release) in <build-dir>-<rev>; returns the binary or a string."""
    r = subprocess.run(['git', '-C', REPO, 'rev-parse', '--short', rev], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        return f'unknown revision {rev}'
    short = r.stdout.strip()
    root = os.path.abspath(f'{args.build_dir.rstrip("/")}-{short}')
    src, build = os.path.join(root, 'src'), os.path.join(root, 'build')
    binary = os.path.join(build, 'tw-query-id')
    if not os.path.exists(os.path.join(src, 'CMakeLists.txt')):
        log(f'exporting {short} into {src}')
        os.makedirs(src, exist_ok=True)
        archive = subprocess.Popen(['git', '-C', REPO, 'archive', short], stdout=subprocess.PIPE)
        subprocess.run(['tar', '-x', '-C', src], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            return f'git archive {short} failed'
    if not os.path.exists(os.path.join(build, 'CMakeCache.txt')):
        r = subprocess.run(['cmake', '-S', src, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
                            '-DTW_BUILD_TESTS=OFF', '-DTW_BUILD_BENCH=OFF'], stdout=subprocess.DEVNULL)
        if r.returncode != 0:
            return f'cmake configure of {short} failed'
    log(f'building tw-query-id at {short} (no-op when up to date)')
    r = subprocess.run(['cmake', '--build', build, '--target', 'tw-query-id', '-j', str(args.jobs)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        log(r.stdout[-3000:])
        return f'build of {short} failed'
    return binary


def have_package(pkg):
    r = subprocess.run(['dpkg-query', '-W', '-f=${Status}', pkg],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return 'install ok installed' in r.stdout


def ensure_packages(pkgs, allow_install):
    """Installs the missing Debian packages when possible; returns the set still missing."""
    missing = [p for p in pkgs if not have_package(p)]
    if not missing:
        return set()
    if not allow_install or os.geteuid() != 0 or not shutil.which('apt-get'):
        log(f'missing (not installing): {" ".join(missing)}')
        return set(missing)
    env = dict(os.environ, DEBIAN_FRONTEND='noninteractive')
    cmd = ['apt-get', 'install', '-y', '-qq', '--no-install-recommends'] + missing
    log(f'installing: {" ".join(missing)}')
    if subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(['apt-get', 'update', '-qq'], env=env, stdout=subprocess.DEVNULL)
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL)
    return {p for p in missing if not have_package(p)}


def build_peers(args, workdir):
    """-> dict tool name -> argv prefix, or a string saying why it is missing."""
    peers = {}
    wanted = set(args.tools)
    need = set()
    if 'floor' in wanted:
        need.add(PEER_PACKAGES['floor'])
    if wanted & {'pgq-normalize', 'pgq-fingerprint'}:
        need |= {PEER_PACKAGES['pgq'], PEER_PACKAGES['floor']}
    if 'pt-fingerprint' in wanted:
        need.add(PEER_PACKAGES['pt-fingerprint'])
    missing = ensure_packages(sorted(need), not args.no_install)

    def compile_(name, cmd):
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            log(f'{name}: build failed:\n{r.stdout[-2000:]}')
            return False
        return True

    if 'floor' in wanted:
        exe = os.path.join(workdir, 'floor')
        if PEER_PACKAGES['floor'] in missing:
            peers['floor'] = 'missing: libssl-dev'
        elif compile_('floor', ['g++', '-O2', '-o', exe, os.path.join(PEERS, 'floor.cpp'), '-lcrypto']):
            peers['floor'] = [exe]
        else:
            peers['floor'] = 'build failed'
    if wanted & {'pgq-normalize', 'pgq-fingerprint'}:
        exe = os.path.join(workdir, 'pgq')
        if missing & {PEER_PACKAGES['pgq'], PEER_PACKAGES['floor']}:
            status = 'missing: ' + ' '.join(sorted(missing & {PEER_PACKAGES['pgq'], PEER_PACKAGES['floor']}))
        elif compile_('pgq', ['gcc', '-O2', '-o', exe, os.path.join(PEERS, 'pgq.c'),
                              '-lpg_query', '-lcrypto']):
            status = None
        else:
            status = 'build failed'
        for mode in ('normalize', 'fingerprint'):
            if f'pgq-{mode}' in wanted:
                peers[f'pgq-{mode}'] = status or [exe, mode]
    if 'pt-fingerprint' in wanted:
        exe = shutil.which('pt-fingerprint')
        peers['pt-fingerprint'] = [exe] if exe and PEER_PACKAGES['pt-fingerprint'] not in missing \
            else 'missing: ' + PEER_PACKAGES['pt-fingerprint']
    return peers


# ---------------------------------------------------------------- inputs

def make_input(args, source):
    """-> (path, info) of the cached NUL-separated input; info has records/bytes."""
    os.makedirs(args.cache_dir, exist_ok=True)
    path = os.path.join(args.cache_dir, f'input-{source}-seed{args.seed}-{args.size}.nul')
    info_path = path + '.json'
    if not os.path.exists(path):
        log(f'making {path}')
        part = path + f'.part{os.getpid()}'
        with open(part, 'wb') as out:
            r = subprocess.run([sys.executable, os.path.join(PEERS, 'mixed-large.py'),
                                '--source', source, '--size', args.size, '--seed', str(args.seed)],
                               stdout=out, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            os.unlink(part)
            raise RuntimeError(f'mixed-large.py failed for {source}: {r.stderr[-1000:]}')
        os.replace(part, path)
    if os.path.exists(info_path) and os.path.getmtime(info_path) >= os.path.getmtime(path):
        with open(info_path) as f:
            return path, json.load(f)
    with open(path, 'rb') as f:
        data = f.read()
    records = [r for r in data.split(b'\0') if r]
    info = {'bytes': len(data), 'records': len(records)}
    with open(info_path, 'w') as f:
        json.dump(info, f)
    return path, info


def make_pt_input(nul_path):
    """Writes the ';\\n'-separated copy pt-fingerprint reads; returns (path, caveat counts).

    A record that already ends in ';' gets a line feed, any other one ';' and
    a line feed. pt-fingerprint then splits a record that contains ';' + line
    feed itself, drops lines starting with '#', and skips a query that does
    not start with a word character (e.g. one that opens with a comment or a
    parenthesis); those counts are reported beside its figures."""
    path = nul_path[:-len('.nul')] + '.pt.txt'
    info_path = path + '.json'
    if os.path.exists(path) and os.path.exists(info_path) \
            and os.path.getmtime(info_path) >= os.path.getmtime(nul_path):
        with open(info_path) as f:
            return path, json.load(f)
    with open(nul_path, 'rb') as f:
        records = [r for r in f.read().split(b'\0') if r]
    split = 0
    part = path + f'.part{os.getpid()}'
    with open(part, 'wb') as out:
        for r in records:
            converted = r + (b'\n' if r.endswith(b';') else b';\n')
            split += converted.count(b';\n') > 1
            out.write(converted)
    os.replace(part, path)
    info = {'split': split}
    with open(info_path, 'w') as f:
        json.dump(info, f)
    return path, info


# ---------------------------------------------------------------- running

TIME = '/usr/bin/time' if os.access('/usr/bin/time', os.X_OK) else None


# Google Benchmark runs over the corpora, default settings: the engine figures
# that count. The MySQL run with every rewrite on is shown beside them, and
# the bare tokenizer's runs (BM_Bare...) are fetched with them.
ENGINE_TARGETS = ['BM_CapturedPgsql', 'BM_CapturedMysql', 'BM_PublicAnalytic', 'BM_PublicGeneric',
                  'BM_PublicMysql', 'BM_PublicPgsql', 'BM_PublicMssql']


def engine_figures(args):
    """-> dict benchmark name -> median bytes/s of input, or a string saying why there are none."""
    binary = os.path.join(args.build_dir, 'bench', 'digest_bench')
    if not os.path.exists(binary):
        return 'digest_bench not built (TW_BUILD_BENCH off?)'
    log('running the engine benchmarks')
    r = subprocess.run([binary, '--benchmark_filter=^BM_(Bare)?(Captured|Public)',
                        f'--benchmark_repetitions={max(args.runs, 3)}', '--benchmark_report_aggregates_only=true',
                        '--benchmark_format=json'], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        return f'digest_bench failed (exit {r.returncode}): {r.stderr.strip()[-200:]}'
    figures = {}
    for b in json.loads(r.stdout).get('benchmarks', []):
        if b.get('aggregate_name') == 'median' and 'bytes_per_second' in b:
            figures[b['run_name']] = b['bytes_per_second']
    return figures


def heap_allocations(binary, argv_tail, records, workdir):
    """-> allocations valgrind counts for a run of the program over `records`, or None."""
    path = os.path.join(workdir, f'alloc-{len(records)}.nul')
    with open(path, 'wb') as f:
        f.write(b'\0'.join(records) + b'\0')
    with open(path, 'rb') as stdin:
        r = subprocess.run(['valgrind', '--tool=memcheck', '--leak-check=no', binary, *argv_tail],
                           stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r'total heap usage: ([\d,]+) allocs', r.stderr)
    return int(m.group(1).replace(',', '')) if m else None


def allocation_check(args, binary, inputs, workdir):
    """-> dict input -> (allocs for few records, allocs for many, few, many), or a string."""
    if ensure_packages(['valgrind'], not args.no_install):
        return 'valgrind missing'
    few, many = 1000, 20000
    out = {}
    for source, (path, _) in inputs.items():
        with open(path, 'rb') as f:
            records = [r for r in f.read(many * 2048).split(b'\0')[:-1] if r][:many]
        a = heap_allocations(binary, ['-mode', source], records[:few], workdir)
        b = heap_allocations(binary, ['-mode', source], records, workdir)
        out[source] = (a, b, few, len(records))
    return out


def run_once(argv, stdin_path, count_lines=False, pipe=False):
    """Runs argv with stdin from the file and stdout to /dev/null, to a pipe
    cat reads (`pipe`) or to a line counter; returns dict(wall,
    cpu, rss_kb, rc, stderr, lines).

    Peak RSS and CPU time come from /usr/bin/time: the rusage of a child
    forked straight from this Python process would report at least this
    process's own peak RSS, which Linux carries over an exec."""
    with open(stdin_path, 'rb') as fin, tempfile.TemporaryFile() as ferr, \
            tempfile.NamedTemporaryFile('r') as ftime:
        out = subprocess.PIPE if count_lines or pipe else subprocess.DEVNULL
        full = [TIME, '-q', '-f', '%M %U %S', '-o', ftime.name] + argv if TIME else argv
        t0 = time.perf_counter()
        p = subprocess.Popen(full, stdin=fin, stdout=out, stderr=ferr)
        lines = None
        reader = None
        if pipe and not count_lines:
            # cat, the plainest downstream program, reads the pipe.
            reader = subprocess.Popen(['cat'], stdin=p.stdout, stdout=subprocess.DEVNULL)
            p.stdout.close()
        if count_lines:
            lines = 0
            while True:
                chunk = p.stdout.read(1 << 20)
                if not chunk:
                    break
                lines += chunk.count(b'\n')
            p.stdout.close()
        _, status, ru = os.wait4(p.pid, 0)
        if reader is not None:
            reader.wait()
        wall = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        ferr.seek(0)
        err = ferr.read().decode(errors='replace')
        rss_kb, cpu = ru.ru_maxrss, ru.ru_utime + ru.ru_stime
        if TIME:
            fields = ftime.read().split()
            if len(fields) >= 3:
                rss_kb, cpu = int(fields[-3]), float(fields[-2]) + float(fields[-1])
    return {'wall': wall, 'cpu': cpu, 'rss_kb': rss_kb,
            'rc': p.returncode, 'stderr': err, 'lines': lines}


def startup_ms(argv, runs):
    """Median wall time from spawning `argv` on an empty input to its exit,
    in milliseconds. posix_spawn and waitpid directly: subprocess.run adds
    a millisecond or more of its own on this machine class."""
    times = []
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1)]
        for _ in range(max(runs, 100)):
            t0 = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
            os.waitpid(pid, 0)
            times.append(time.perf_counter() - t0)
    finally:
        os.close(devnull)
    return statistics.median(times) * 1e3


def loadavg():
    try:
        return ' '.join(open('/proc/loadavg').read().split()[:3])
    except OSError:
        return '?'


def source_state():
    """The commit the sources are at, and whether src/ has uncommitted changes
    (the binary is built from the working tree as it is)."""
    try:
        head = subprocess.run(['git', '-C', REPO, 'rev-parse', '--short', 'HEAD'],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.strip()
        dirty = subprocess.run(['git', '-C', REPO, 'status', '--porcelain', '--', 'src', 'CMakeLists.txt'],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.strip()
    except OSError:
        return 'source state unknown'
    return f'sources at {head or "?"}' + (', src/ has uncommitted changes' if dirty else '')


def fmt_int(x):
    return f'{x:,.0f}'


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--size', type=parse_size, default='200M', help='input size per source (K/M/G), default 200M')
    ap.add_argument('--runs', type=int, default=5, help='runs per tool and input, default 5')
    ap.add_argument('--seed', type=int, default=1, help='seed for mixed-large.py, default 1')
    ap.add_argument('--inputs', default=','.join(ALL_INPUTS), help='comma list of pgsql,mysql,redis')
    ap.add_argument('--tools', default=','.join(ALL_TOOLS), help='comma list of ' + ','.join(ALL_TOOLS))
    ap.add_argument('--build-dir', default=os.path.join(REPO, 'build-bench'),
                    help='tw-query-id build directory, default <repo>/build-bench')
    ap.add_argument('--cache-dir', default='/tmp/tw-query-id-bench', help='where the inputs are cached')
    ap.add_argument('--no-build', action='store_true', help='use the existing tw-query-id binary as is')
    ap.add_argument('--no-install', action='store_true', help='never apt-get install missing peers')
    ap.add_argument('--pt-redis', action='store_true', help='also run pt-fingerprint on the Redis stream')
    ap.add_argument('--jobs', type=int, default=2, help='parallel build jobs, default 2')
    ap.add_argument('--no-engine', action='store_true', help='skip the engine benchmarks (digest_bench)')
    ap.add_argument('--no-alloc', action='store_true', help='skip the allocation count under valgrind')
    ap.add_argument('--baseline', metavar='REV', help='also run tw-query-id built from this commit')
    ap.add_argument('--stdout', choices=['null', 'pipe'], default='null',
                    help='where the tools write: /dev/null (default) or a pipe that cat reads')
    ap.add_argument('--tw-args', default='', help='extra arguments for tw-query-id (and its baseline)')
    ap.add_argument('--report', help='also write the report to this file (default <build-dir>/compare-<UTC>.md)')
    args = ap.parse_args()
    args.inputs = [s for s in args.inputs.split(',') if s]
    args.tools = [t for t in args.tools.split(',') if t]
    for s in args.inputs:
        if s not in ALL_INPUTS:
            ap.error(f'unknown input {s}')
    for t in args.tools:
        if t not in ALL_TOOLS:
            ap.error(f'unknown tool {t}')
    if 'tw-query-id' not in args.tools:
        args.tools.insert(0, 'tw-query-id')   # the reference of every ratio
    baseline_tool = None
    if args.baseline:
        baseline_tool = f'tw-query-id@{args.baseline}'
        args.tools.insert(args.tools.index('tw-query-id') + 1, baseline_tool)
    tw_args = args.tw_args.split()
    if not args.report:
        args.report = os.path.join(args.build_dir, time.strftime('compare-%Y%m%dT%H%M%SZ.md', time.gmtime()))

    workdir = tempfile.mkdtemp(prefix='tw-compare-')
    try:
        tw = build_tw(args)
        tools = {'tw-query-id': [tw] if tw else 'build failed'}
        tools.update(build_peers(args, workdir))
        if baseline_tool:
            b = build_baseline(args, args.baseline)
            tools[baseline_tool] = [b] if os.path.isabs(b) else b

        def argv_for(tool, source):
            base = tools.get(tool)
            if isinstance(base, str):
                return base
            if tool == 'tw-query-id' or tool == baseline_tool:
                return base + ['-mode', source] + tw_args
            if tool.startswith('pgq-') and source != 'pgsql':
                return None
            if tool == 'pt-fingerprint' and source == 'redis' and not args.pt_redis:
                return None
            return base

        inputs = {}
        for source in args.inputs:
            path, info = make_input(args, source)
            inputs[source] = (path, info)
        pt_inputs = {}
        if isinstance(tools.get('pt-fingerprint'), list):
            for source in args.inputs:
                if argv_for('pt-fingerprint', source) is not None:
                    pt_inputs[source] = make_pt_input(inputs[source][0])

        load_before = loadavg()
        log(f'load average before: {load_before}; {os.cpu_count()} CPUs')
        results = {}   # (source, tool) -> list of runs, or a string
        for source in args.inputs:
            path, info = inputs[source]
            plan = []
            for tool in args.tools:
                argv = argv_for(tool, source)
                if argv is None:
                    continue
                if isinstance(argv, str):
                    results[(source, tool)] = argv
                    continue
                stdin = pt_inputs[source][0] if tool == 'pt-fingerprint' else path
                plan.append((tool, argv, stdin))
                results[(source, tool)] = []
            # one warm-up pass per tool (page cache, first-run effects) that
            # also counts the output lines, then the timed rounds
            for tool, argv, stdin in plan:
                r = run_once(argv, stdin, count_lines=True, pipe=args.stdout == 'pipe')
                results[(source, tool, 'lines')] = r['lines']
                results[(source, tool, 'stderr')] = r['stderr'].strip()[-200:]
                if r['rc'] != 0:
                    results[(source, tool)] = f'failed (exit {r["rc"]}): {r["stderr"].strip()[-200:]}'
            for i in range(args.runs):
                for tool, argv, stdin in plan:
                    if isinstance(results[(source, tool)], str):
                        continue
                    r = run_once(argv, stdin, pipe=args.stdout == 'pipe')
                    if r['rc'] != 0:
                        results[(source, tool)] = f'failed (exit {r["rc"]}): {r["stderr"].strip()[-200:]}'
                        continue
                    results[(source, tool)].append(r)
                    log(f'{source:5} {tool:16} run {i + 1}/{args.runs}: {r["wall"]:.3f} s')
        engine = None if args.no_engine else engine_figures(args)
        allocs = None if args.no_alloc or not tw else allocation_check(args, tw, inputs, workdir)
        start_ms = startup_ms([tw, '-mode', 'pgsql'], args.runs) if tw else None
        spawn_ms = startup_ms(['/bin/true'], args.runs) if tw else None
        base_ms = startup_ms([tools[baseline_tool][0], '-mode', 'pgsql'], args.runs) \
            if baseline_tool and isinstance(tools.get(baseline_tool), list) else None
        load_after = loadavg()

        # ------------------------------------------------------------ report
        # Printed to standard output and kept in the --report file.
        report = io.StringIO()
        with contextlib.redirect_stdout(report):
            print(f'# tw-query-id comparison: --size {args.size} --seed {args.seed} --runs {args.runs}')
            print(f'# {os.cpu_count()} CPUs; load average before {load_before}, after {load_after}')
            print(f'# tw-query-id: {tw} ({source_state()})')
            print(f'# output to {"a pipe read by cat" if args.stdout == "pipe" else "/dev/null"}'
                  + (f'; tw-query-id arguments: -mode <input> {args.tw_args}' if args.tw_args else ''))
            print()
            print('| input | tool | records/s | MB/s | CPU s | peak RSS MB | tw-query-id ÷ tool | same, CPU time |')
            print('|---|---|---:|---:|---:|---:|---:|---:|')
            notes = []
            for source in args.inputs:
                path, info = inputs[source]
                ref = results.get((source, 'tw-query-id'))
                ref_wall = statistics.median(r['wall'] for r in ref) if isinstance(ref, list) and ref else None
                ref_cpu = statistics.median(r['cpu'] for r in ref) if isinstance(ref, list) and ref else None
                for tool in args.tools:
                    res = results.get((source, tool))
                    if res is None:
                        continue
                    if isinstance(res, str):
                        print(f'| {source} | {tool} | {res} | | | | | |')
                        continue
                    wall = statistics.median(r['wall'] for r in res)
                    cpu = statistics.median(r['cpu'] for r in res)
                    rss = statistics.median(r['rss_kb'] for r in res) / 1024
                    rps = info['records'] / wall
                    mbs = info['bytes'] / wall / 1e6
                    ratio = f'{wall / ref_wall:.2f}' if ref_wall else 'n/a'
                    cratio = f'{cpu / ref_cpu:.2f}' if ref_cpu and ref_cpu > 0 else 'n/a'
                    print(f'| {source} | {tool} | {fmt_int(rps)} | {mbs:.1f} | {cpu:.2f} | {rss:.1f} | {ratio} | {cratio} |')
                    lines = results.get((source, tool, 'lines'))
                    if lines is not None and lines != info['records']:
                        notes.append(f'{source}/{tool}: {lines:,} output lines for {info["records"]:,} records')
                    err = results.get((source, tool, 'stderr'))
                    if tool.startswith('pgq-') and err:
                        notes.append(f'{source}/{tool}: {err}')
                if source in pt_inputs and pt_inputs[source][1]['split']:
                    notes.append(f'{source}/pt-fingerprint: {pt_inputs[source][1]["split"]:,} records contain '
                                 '";" + line feed and are split by it')
            print()
            for source in args.inputs:
                info = inputs[source][1]
                print(f'# {source}: {inputs[source][0]}: {info["records"]:,} records, {info["bytes"]:,} bytes '
                      f'({info["bytes"] / max(info["records"], 1):.1f} bytes per record incl. separator)')
            if start_ms is not None:
                print(f'# tw-query-id start-up on an empty input: {start_ms:.2f} ms (median wall from spawn to exit; '
                      f'/bin/true takes {spawn_ms:.2f} ms the same way)')
            if base_ms is not None:
                print(f'# {baseline_tool} start-up the same way: {base_ms:.2f} ms')
            for n in notes:
                print(f'# note: {n}')
            if isinstance(engine, dict):
                # Each corpus beside the bare tokenizer's run over the same
                # records (BM_Bare...): the ratio holds when the machine's speed
                # moves, and the bare figure shows how fast those records go
                # with next to no rules.
                print()
                print('| engine benchmark (digest_bench) | MB/s of input, median | bare tokenizer MB/s | engine ÷ bare |')
                print('|---|---:|---:|---:|')
                for name, bps in engine.items():
                    if name.startswith('BM_Bare'):
                        continue
                    bare = engine.get(name.replace('BM_', 'BM_Bare', 1))
                    extra = f'{bare / 1e6:.1f} | {bps / bare:.2f}' if bare else '— | —'
                    print(f'| {name} | {bps / 1e6:.1f} | {extra} |')
            elif engine is not None:
                print(f'# engine benchmarks: {engine}')
            if isinstance(allocs, dict):
                print()
                print('| input | heap allocations, whole run (valgrind) | records |')
                print('|---|---:|---:|')
                for source, (a, b, few, many) in allocs.items():
                    print(f'| {source} | {a} | {few:,} |')
                    print(f'| {source} | {b} | {many:,} |')
            elif allocs is not None:
                print(f'# allocation check: {allocs}')
            # targets: tw-query-id records/s over the tool's, per input
            targets = [('pgsql', 'floor', 1.0), ('mysql', 'floor', 1.0), ('redis', 'floor', 1.0),
                       ('pgsql', 'pt-fingerprint', 15.0), ('mysql', 'pt-fingerprint', 15.0),
                       ('pgsql', 'pgq-normalize', 9.0)]
            print()
            print('# targets:')
            if baseline_tool:
                # A change must not cost more than 3 % of the baseline's throughput.
                for source in args.inputs:
                    res, ref = results.get((source, baseline_tool)), results.get((source, 'tw-query-id'))
                    if isinstance(res, list) and res and isinstance(ref, list) and ref:
                        got = statistics.median(r['wall'] for r in res) / statistics.median(r['wall'] for r in ref)
                        cpu = statistics.median(r['cpu'] for r in res) / statistics.median(r['cpu'] for r in ref)
                        print(f'#   {source} tw-query-id >= 0.97x {baseline_tool}: {got:.3f}x (CPU time {cpu:.3f}x)  '
                              f'{"met" if got >= 0.97 else "NOT met"}')
            for source, tool, want in targets:
                res = results.get((source, tool))
                ref = results.get((source, 'tw-query-id'))
                if not (isinstance(res, list) and res and isinstance(ref, list) and ref):
                    continue
                got = statistics.median(r['wall'] for r in res) / statistics.median(r['wall'] for r in ref)
                print(f'#   {source} tw-query-id >= {want:g}x {tool}: {got:.2f}x  {"met" if got >= want else "NOT met"}')
            for source in args.inputs:
                ref = results.get((source, 'tw-query-id'))
                if isinstance(ref, list) and ref:
                    rss = max(r['rss_kb'] for r in ref) / 1024
                    print(f'#   {source} tw-query-id peak RSS < 16 MB: {rss:.1f} MB (max of runs)  '
                          f'{"met" if rss < 16 else "NOT met"}')
            if start_ms is not None:
                print(f'#   start-up < 5 ms on an empty input: {start_ms:.2f} ms  {"met" if start_ms < 5 else "NOT met"}')
            if isinstance(engine, dict):
                for name in ENGINE_TARGETS:
                    if name in engine:
                        mbs = engine[name] / 1e6
                        print(f'#   engine {name} >= 500 MB/s: {mbs:.1f} MB/s  {"met" if mbs >= 500 else "NOT met"}')
            if isinstance(allocs, dict):
                # Reused buffers still grow when a longer record than any before
                # arrives: a handful over the whole run, never one per record.
                for source, (a, b, few, many) in allocs.items():
                    per = (b - a) / (many - few) if a is not None and b is not None and many > few else None
                    shown = f'{per:.5f}' if per is not None else 'n/a'
                    print(f'#   {source} no allocation per record: {shown} per record ({a} allocations for {few:,} '
                          f'records, {b} for {many:,})  {"met" if per is not None and per < 0.01 else "NOT met"}')
            print('# records/s and MB/s: records and bytes of the NUL-separated input over the median wall time')
            print('# tw-query-id ÷ tool: records/s of tw-query-id over those of the tool, i.e. the median wall')
            print('# time of the tool over that of tw-query-id (> 1: tw-query-id is faster); the last column is')
            print('# the same with user+system CPU seconds, less sensitive to other load on the machine')
        sys.stdout.write(report.getvalue())
        os.makedirs(os.path.dirname(os.path.abspath(args.report)), exist_ok=True)
        with open(args.report, 'w', encoding='utf-8') as f:
            f.write(report.getvalue())
        log(f'report written to {args.report}')
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
