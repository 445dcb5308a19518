"""benchlib.py: what the bench scripts share: building the programs, the
large logs made from the captured corpora, timing one run, the machine's
load, the commit the sources are at, and the figures file each script
writes (a Markdown table under a header that says when, where and on what).
"""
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
PGBADGER = {'pg-stderr': ['-f', 'stderr', '--prefix', '%m [%p] '], 'pg-csv': ['-f', 'csv'],
            'pg-json': ['-f', 'jsonlog']}
PTQD = {'mysql-slow': ['--type', 'slowlog'], 'mysql-general': ['--type', 'genlog']}


def peer_commands(fmt, path, work):
    """-> {name: (argv, stdin, shell)} of the peers installed that read `fmt`:
    pgbadger on one core (its pid file in `work`, where a killed run's stale
    one cannot stop the next) and pt-query-digest."""
    peers = {}
    if fmt in PGBADGER and shutil.which('pgbadger'):
        peers['pgbadger'] = (['pgbadger', '-q', '-j', '1', '--pid-dir', work, *PGBADGER[fmt], '-x', 'text',
                              '-o', os.path.join(work, 'pgbadger.txt'), path], None, False)
    if fmt in PTQD and shutil.which('pt-query-digest'):
        peers['pt-query-digest'] = (['pt-query-digest', *PTQD[fmt], path], None, False)
    return peers
TIME = '/usr/bin/time' if os.path.exists('/usr/bin/time') else None


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def loadavg():
    try:
        return ' '.join(open('/proc/loadavg').read().split()[:3])
    except OSError:
        return '?'


def source_head():
    """The short commit the sources are at."""
    return subprocess.run(['git', '-C', REPO, 'rev-parse', '--short', 'HEAD'], capture_output=True,
                          text=True).stdout.strip()


def build(build_dir, targets, jobs):
    """Configures a Release build once, builds `targets`; -> their paths."""
    if not os.path.exists(os.path.join(build_dir, 'CMakeCache.txt')):
        subprocess.run(['cmake', '-S', REPO, '-B', build_dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release'],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', build_dir, '--target', *targets, '-j', str(jobs)], check=True,
                   stdout=subprocess.DEVNULL)
    return [os.path.join(build_dir, t) for t in targets]


def make_log(args, fmt):
    """-> (path, statements) of the cached log of format `fmt`: --size bytes
    of statements drawn with fresh values from the captured corpora
    (peers/mixed-large.py), laid out as the server writes them
    (peers/make-log.py), in --cache-dir."""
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


def run_rounds(fmt, fast, slow, runs, peer_runs):
    """Runs each of `fast` `runs` times and each of `slow` `peer_runs` times,
    in rounds (every tool once, then again) so that load from others on the
    machine falls on all alike. Tools are name -> (argv, stdin path or None,
    through the shell). -> name -> list of run_once results."""
    res = {name: [] for name in list(fast) + list(slow)}
    for tools, count in ((fast, runs), (slow, peer_runs)):
        for i in range(count):
            for name, (argv, stdin, shell) in tools.items():
                r = run_once(argv, stdin, shell)
                if r['rc'] != 0:
                    log(f'{fmt} {name} exited {r["rc"]}: {r["err"][-300:]}')
                res[name].append(r)
                log(f'{fmt:13} {name:18} run {i + 1}/{count}: {r["wall"]:.2f} s')
    return res


def median_wall(runs):
    return statistics.median(r['wall'] for r in runs)


def cpu_and_rss(runs):
    """The median CPU seconds and the peak RSS in MB of `runs`, as table
    cells ('—' where /usr/bin/time was not there to measure them)."""
    cpus = [r['cpu'] for r in runs if r['cpu'] is not None]
    cpu = f'{statistics.median(cpus):.2f}' if cpus else '—'
    rss = f'{max(r["rss"] for r in runs) / 1024:.1f}' if any(r['rss'] for r in runs) else '—'
    return cpu, rss


class Figures:
    """The lines of a figures file, echoed to standard output as they come,
    written to `path` by write() (also after a failure, with what there is)."""

    def __init__(self, path):
        self.path = path
        self.lines = []

    def out(self, s=''):
        print(s, flush=True)
        self.lines.append(s)

    def header(self, title, load_before, load_after, program):
        self.out(f'# {title}')
        self.out(f'# {time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}; {os.cpu_count()} CPUs; '
                 f'load average before {load_before}, after {load_after}')
        self.out(f'# {program} (sources at {source_head()})')
        self.out()

    def write(self):
        if not self.lines:
            return
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, 'w') as f:
            f.write('\n'.join(self.lines) + '\n')
        log(f'figures written to {self.path}')
