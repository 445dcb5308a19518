"""twqueryid.LogReader gives the records tw-log-records writes, from the same
logs, across plain and compressed files, and skips what it cannot read."""
import gzip
import os
import subprocess

import pytest

import twqueryid
from conftest import DATA, LOG_RECORDS, read, records_of


def log_records(paths, *args):
    r = subprocess.run([LOG_RECORDS, "-config-file=", *args, *paths], capture_output=True, timeout=300)
    return r.returncode, records_of(r.stdout), r.stderr.decode()


def pg_stderr(queries, pid):
    """PostgreSQL's text log with the default prefix; a line feed inside a
    statement continues the entry on a line that starts with a TAB."""
    out = []
    for n, q in enumerate(queries):
        out.append(b"2026-12-16 10:%02d:%02d.%03d UTC [%d] LOG:  statement: %s\n"
                   % (n // 3600 % 60, n // 60 % 60, n % 1000, pid, q.replace(b"\n", b"\n\t")))
    return b"".join(out)


def test_same_records_as_tw_log_records(tmp_path):
    queries = records_of(read(os.path.join(DATA, "corpus", "captured", "pgsql.nul")))[:6000]
    plain, packed = tmp_path / "a.log", tmp_path / "b.log.gz"
    plain.write_bytes(pg_stderr(queries[:3000], 101))
    packed.write_bytes(gzip.compress(pg_stderr(queries[3000:], 102)))
    missing = tmp_path / "missing.log"
    paths = [str(plain), missing, str(packed)]
    rc, want, err = log_records([str(p) for p in paths])
    assert rc == 1 and len(want) == 6000
    reader = twqueryid.LogReader(paths)
    got = []
    while batch := reader.read(1000):
        assert len(batch) <= 1000
        got += batch
    assert got == want
    # The input that could not be read, with the program's message for it.
    assert reader.errors == [l for l in err.splitlines() if str(missing) in l] and len(reader.errors) == 1
    assert reader.read() == []
    # Iterating gives the same, a record at a time.
    assert list(twqueryid.LogReader([str(plain)], format="pg-stderr")) == want[:3000]


def test_redis_monitor_bytes(tmp_path):
    # MONITOR escapes bytes; a NUL in an argument becomes a blank, as
    # tw-log-records writes it, so the IDs match those of the pipeline.
    log = tmp_path / "monitor.log"
    log.write_bytes(b'1702720800.000001 [0 127.0.0.1:5000] "SET" "a\\x00b" "1"\n'
                    b'1702720800.000002 [0 127.0.0.1:5000] "GET" "user:1001"\n'
                    b'1702720800.000003 [0 lua] "GET" "inside"\n')
    rc, want, _ = log_records([str(log)])
    assert rc == 0 and want == [b"SET a b 1", b"GET user:1001"]
    assert twqueryid.LogReader(str(log)).read() == want
    assert twqueryid.LogReader(log, redis_lua=True).read() == want + [b"GET inside"]


def test_bad_arguments():
    with pytest.raises(ValueError, match="unknown log format 'pg'"):
        twqueryid.LogReader("x.log", format="pg")
    with pytest.raises(ValueError, match="pg_prefix"):
        twqueryid.LogReader("x.log", format="pg-stderr", pg_prefix="%m\n")
    with pytest.raises(TypeError):
        twqueryid.LogReader([1])
