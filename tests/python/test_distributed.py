"""A distributed run on a real Dask cluster: a scheduler and two worker
processes talking TCP on 127.0.0.1, digesting with twqueryid on the workers
(examples/dask/count_ids.py, as the README shows it). The counts per ID equal
`tw-query-id | sort | uniq -c` on the same input, for a large NUL-separated
file cut into partitions at record ends and for logs read by tw-log-records'
reader, one partition per file."""
import gzip
import os
import subprocess
import sys

import pytest
from dask.distributed import Client, LocalCluster

import count_ids
from conftest import DATA, LOG_RECORDS, PROGRAM, read, records_of

WORKERS = 2


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, protocol="tcp",
                           host="127.0.0.1", dashboard_address=None, silence_logs=40)
    c = Client(cluster)
    try:
        workers = c.scheduler_info()["workers"]
        assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
        assert len(workers) == WORKERS and all(w.startswith("tcp://127.0.0.1:") for w in workers)
        # Worker processes of their own, not threads of this one.
        pids = set(c.run(os.getpid).values())
        assert len(pids) == WORKERS and os.getpid() not in pids
        yield c
    finally:
        c.close()
        cluster.close()


def uniq_c(shell_input_cmd):
    """`CMD | sort | uniq -c`, as a shell runs it."""
    r = subprocess.run(f"{shell_input_cmd} | LC_ALL=C sort | LC_ALL=C uniq -c", shell=True, capture_output=True,
                       timeout=600, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    assert r.returncode == 0 and r.stderr == b"", r.stderr
    return r.stdout.decode()


def test_large_nul_file_in_partitions(client, tmp_path):
    # About 40 MB: the captured PostgreSQL stream eight times over.
    stream = read(os.path.join(DATA, "corpus", "captured", "pgsql.nul"))
    path = tmp_path / "queries.nul"
    path.write_bytes(stream * 8)
    size = path.stat().st_size
    # Blocks of an odd size, so that cuts fall inside records and move to
    # their ends.
    parts = count_ids.nul_file_partitions(client, str(path), "pgsql", blocksize=3_000_001)
    assert len(parts) >= 10
    # Every byte in exactly one partition, each but the last ending a record.
    assert sum(p[2] for p in parts) == size
    assert all(p[3] == b"\0" for p in parts[:-1])
    assert len({p[1] for p in parts}) == WORKERS, "both workers should have digested"
    got = count_ids.uniq_c(count_ids.total(parts))
    assert sum(count_ids.total(parts).values()) == len(records_of(stream)) * 8
    assert got == uniq_c(f"'{PROGRAM}' -config-file= -mode pgsql < '{path}'")


def pg_stderr(queries, pid):
    out = []
    for n, q in enumerate(queries):
        out.append(b"2026-12-16 10:%02d:%02d.%03d UTC [%d] LOG:  statement: %s\n"
                   % (n // 3600 % 60, n // 60 % 60, n % 1000, pid, q.replace(b"\n", b"\n\t")))
    return b"".join(out)


def test_logs_one_partition_per_file(client, tmp_path):
    queries = records_of(read(os.path.join(DATA, "corpus", "captured", "pgsql.nul")))
    paths = []
    for n in range(6):
        part = queries[n::6]
        data = pg_stderr(part, 1000 + n)
        p = tmp_path / (f"postgresql-{n}.log" + (".gz" if n % 2 else ""))
        p.write_bytes(gzip.compress(data) if n % 2 else data)
        paths.append(str(p))
    parts = count_ids.log_partitions(client, paths, "pgsql", log_format="pg-stderr")
    assert all(errors == [] for _, _, errors in parts)
    assert len({pid for _, pid, _ in parts}) == WORKERS, "both workers should have read logs"
    assert sum(count_ids.total(parts).values()) == len(queries)
    files = " ".join(f"'{p}'" for p in paths)
    want = uniq_c(f"'{LOG_RECORDS}' -config-file= -format pg-stderr {files} | '{PROGRAM}' -config-file= -mode pgsql")
    assert count_ids.uniq_c(count_ids.total(parts)) == want


def test_options_reach_the_workers(client, tmp_path):
    path = tmp_path / "mysql.nul"
    path.write_bytes(read(os.path.join(DATA, "corpus", "captured", "mysql.nul")))
    options = {"strip_select_columns": "always", "max_digest_length": 64}
    parts = count_ids.nul_file_partitions(client, str(path), "mysql", options, blocksize=1_000_000)
    want = uniq_c(f"'{PROGRAM}' -config-file= -mode mysql -strip-select-columns always "
                  f"-max-digest-length 64 < '{path}'")
    assert count_ids.uniq_c(count_ids.total(parts)) == want
    assert want != uniq_c(f"'{PROGRAM}' -config-file= -mode mysql < '{path}'")


def test_the_example_as_a_command(tmp_path):
    """count_ids.py run as the README shows, with a cluster of its own."""
    path = tmp_path / "redis.nul"
    path.write_bytes(read(os.path.join(DATA, "corpus", "captured", "redis.nul")))
    r = subprocess.run([sys.executable, count_ids.__file__, "--local", str(WORKERS), "--mode", "redis",
                        "--blocksize", "500000", str(path)], capture_output=True, timeout=300)
    assert r.returncode == 0, r.stderr.decode(errors="replace")[-3000:]
    assert r.stdout.decode() == uniq_c(f"'{PROGRAM}' -config-file= -mode redis < '{path}'")
