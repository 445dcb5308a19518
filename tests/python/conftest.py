"""Shared by the module's tests: the built programs and the corpora, named by
the environment ctest sets (tests/python/CMakeLists.txt), and the program run
as the oracle."""
import os
import subprocess

import pytest

PROGRAM = os.environ["TW_BINARY"]
LOG_RECORDS = os.environ["TW_LOG_RECORDS"]
DATA = os.environ["TW_CORPUS_DIR"]
SQL_MODES = ("mssql", "mysql", "pgsql")


def records_of(data):
    """NUL-separated records, without the empty ones (which yield no line)."""
    return [r for r in data.split(b"\0") if r]


def read(path):
    # Missing data is a failure, never a skip.
    with open(path, "rb") as f:
        return f.read()


def corpora():
    """(name, mode, records) of every corpus in every mode it belongs to."""
    out = []
    public = os.path.join(DATA, "corpus", "public")
    for name in ("analytic", "generic", "mssql", "mysql", "pgsql"):
        recs = records_of(read(os.path.join(public, name + ".nul")))
        out += [(f"public/{name}", mode, recs) for mode in SQL_MODES]
    for mode in ("mysql", "pgsql", "redis"):
        recs = records_of(read(os.path.join(DATA, "corpus", "captured", mode + ".nul")))
        out.append((f"captured/{mode}", mode, recs))
    return out


def program(args, data):
    """The program's standard output for `data`, with no configuration file."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TW_")}
    r = subprocess.run([PROGRAM, "-config-file=", *args], input=data, capture_output=True, env=env,
                       timeout=300)
    assert r.returncode == 0 and r.stderr == b"", r.stderr.decode(errors="replace")
    return r.stdout


def hexid(i):
    return b"%016x" % i


def lines_of(results):
    """What the program prints for these results: the ID alone, or
    (id, verb, digest) with -show-verb -show-digest."""
    if results and isinstance(results[0], tuple):
        return b"".join(b"%s\t%s\t%s\n" % (hexid(i), v, d) for i, v, d in results)
    return b"".join(hexid(i) + b"\n" for i in results)


def same_as_program(args, records, results):
    """Asserts that `results` (IDs, or (id, verb, digest) of bytes) are what the
    program prints for `records` with `args`. Outputs are compared whole: a
    digest may hold a line feed, so the program's output is not split into
    lines; a difference is shown at its first record."""
    want = program(args, b"\0".join(records) + b"\0")
    got = lines_of(results)
    if got == want:
        return
    assert len(results) == len(records)
    at = 0
    for rec, res in zip(records, results):
        line = lines_of([res])
        assert want[at:at + len(line)] == line, f"record {rec[:300]!r}"
        at += len(line)
    assert want[at:] == b"", "the program printed more"


@pytest.fixture(scope="session")
def all_corpora():
    return corpora()
