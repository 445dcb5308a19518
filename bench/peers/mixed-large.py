#!/usr/bin/env python3
"""mixed-large.py: synthetic large input for throughput tests.

Draws records at random (with the real frequency mix) from the captured corpora
in tests/data/corpus/captured/ (pgsql.nul, mysql.nul, redis.nul) and gives each drawn
record fresh literal values: numbers get random digits of the same length,
the letter/digit runs inside quoted strings random letters/digits of the same
length (quotes, backslash escapes and punctuation inside strings stay), digit runs
inside Redis words (key suffixes, values) random digits. Identifiers (also
PostgreSQL "quoted" ones), digits inside SQL names, comments, $n parameters and
dollar-quoted bodies are kept,
so every output record has the template of its source record.

  python3 mixed-large.py --size 200M > mixed-large.nul
  python3 mixed-large.py --source pgsql --count 1000000 --tmpl big.tmpl > big.nul

--source: comma list of pgsql, mysql, redis (default pgsql,mysql: SQL only,
so one tool mode fits; add redis for a all-sources mix). --size stops after that
many bytes (K/M/G suffixes), --count after that many records. --tmpl writes one
'<source>:<template number>' line per record (template numbers as in
<source>.tmpl / <source>.templates.tsv). Records are NUL-terminated
(--sep to change the byte). Deterministic for a given --seed.
"""
import argparse, os, random, re, sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'data', 'corpus', 'captured')
ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
ap.add_argument('--source', default='pgsql,mysql')
ap.add_argument('--size', default=None)
ap.add_argument('--count', type=int, default=None)
ap.add_argument('--seed', type=int, default=1)
ap.add_argument('--sep', type=int, default=0)
ap.add_argument('--tmpl', default=None)
ap.add_argument('--dir', default=HERE, help='where the corpora are')
a = ap.parse_args()
if not a.size and not a.count:
    a.size = '200M'
limit = None
if a.size:
    m = re.fullmatch(r'(\d+)([KMG]?)', a.size.upper())
    limit = int(m.group(1)) * {'': 1, 'K': 1 << 10, 'M': 1 << 20, 'G': 1 << 30}[m.group(2)]
R = random.Random(a.seed)

# SQL tokens: comments and dollar-quoted bodies are kept whole; strings and numbers get fresh values.
# MySQL: "..." is a string; PostgreSQL: "..." is a quoted name (kept).
SQL_TOK_MY = re.compile(rb"""
   (?P<keep>/\*.*?\*/ | --[^\n]* | \#[^\n]* | `[^`]*` | [A-Za-z_][A-Za-z0-9_$]* )
 | (?P<str>'(?:[^'\\]|\\.|'')*' | "(?:[^"\\]|\\.|"")*")
 | (?P<num>\d+(?:\.\d+)?)
""", re.S | re.X)
SQL_TOK_PG = re.compile(rb"""
   (?P<keep>/\*.*?\*/ | --[^\n]* | (?P<dq>\$[A-Za-z_]*\$).*?(?P=dq) | \$\d+ | "(?:[^"]|"")*" | [A-Za-z_][A-Za-z0-9_$]* )
 | (?P<str>'(?:[^'\\]|\\.|'')*')
 | (?P<num>\d+(?:\.\d+)?)
""", re.S | re.X)
REDIS_TOK = re.compile(rb'\d+')
ALNUM_RUN = re.compile(rb'\\.|([A-Za-z0-9]+)', re.S)   # a backslash escape is kept whole
ALNUM = b'abcdefghijklmnopqrstuvwxyz0123456789'
DIG = b'0123456789'

def split_sql(rec, tok):
    """-> list of parts: bytes (kept) or ('s', run_len) or ('n', text)"""
    parts, pos = [], 0
    for m in tok.finditer(rec):
        if m.group('keep') is not None:
            continue
        parts.append(rec[pos:m.start()])
        if m.group('str') is not None:
            # keep the string's punctuation, quotes and escapes (so its extent and
            # any doubled quotes stay as they were); only runs of letters/digits change
            s = m.group('str')
            parts.append(s[:1])
            inner, q = s[1:-1], 0
            for mm in ALNUM_RUN.finditer(inner):
                if mm.group(1) is not None:          # letters/digits (not an escape's letter)
                    parts.append(inner[q:mm.start()]); parts.append(('s', mm.end() - mm.start())); q = mm.end()
            parts.append(inner[q:])
            parts.append(s[-1:])
        else:
            parts.append(('n', m.group('num')))
        pos = m.end()
    parts.append(rec[pos:])
    return parts

def split_redis(rec):
    parts, pos = [], 0
    for m in REDIS_TOK.finditer(rec):
        parts.append(rec[pos:m.start()]); parts.append(('n', m.group(0))); pos = m.end()
    parts.append(rec[pos:])
    return parts

def fresh_num(t):
    if b'.' in t:
        i, f = t.split(b'.')
        return fresh_num(i) + b'.' + bytes(R.choices(DIG, k=len(f)))
    if len(t) == 1:
        return bytes([R.choice(DIG)])
    return bytes([R.choice(DIG[1:])]) + bytes(R.choices(DIG, k=len(t) - 1))

def fill(parts):
    out = []
    for p in parts:
        if isinstance(p, bytes):
            out.append(p)
        elif p[0] == 'n':
            out.append(fresh_num(p[1]))
        else:
            out.append(bytes(R.choices(ALNUM, k=p[1])))
    return b''.join(out)

sources = []
for name in a.source.split(','):
    recs = [r for r in open(os.path.join(a.dir, name + '.nul'), 'rb').read().split(b'\0') if r]
    tmpl = open(os.path.join(a.dir, name + '.tmpl')).read().split()
    assert len(tmpl) == len(recs), name
    split = {'redis': split_redis, 'pgsql': lambda r: split_sql(r, SQL_TOK_PG), 'mysql': lambda r: split_sql(r, SQL_TOK_MY)}[name]
    sources.append((name, recs, tmpl, split, {}))
weights = [len(s[1]) for s in sources]
out = sys.stdout.buffer
tf = open(a.tmpl, 'w') if a.tmpl else None
sep = bytes([a.sep])
written = n = 0
buf = []
while True:
    if a.count is not None and n >= a.count:
        break
    if limit is not None and written >= limit:
        break
    name, recs, tmpl, split, cache = R.choices(sources, weights)[0]
    i = R.randrange(len(recs))
    parts = cache.get(i)
    if parts is None:
        parts = cache[i] = split(recs[i])
    r = fill(parts)
    buf.append(r + sep)
    written += len(r) + 1
    n += 1
    if tf:
        tf.write('%s:%s\n' % (name, tmpl[i]))
    if len(buf) >= 4096:
        out.write(b''.join(buf)); buf = []
out.write(b''.join(buf))
print('mixed-large: %d records, %d bytes' % (n, written), file=sys.stderr)
