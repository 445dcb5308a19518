#!/usr/bin/env python3
"""Query IDs counted on a Dask cluster: the distributed form of

    tw-query-id -mode MODE < queries.nul | sort | uniq -c
    tw-log-records LOG... | tw-query-id -mode MODE | sort | uniq -c

Each worker digests its own partitions with the Python module twqueryid and
counts the IDs; the counts are summed at the end. A NUL-separated file is cut
into blocks at record ends (dask.bytes.read_bytes with the NUL delimiter), so
no record is split or read twice; server logs are partitioned by file, as
logs are rotated, and read with tw-log-records' reader.

    count_ids.py --scheduler tcp://scheduler:8786 --mode pgsql /data/queries.nul
    count_ids.py --scheduler tcp://scheduler:8786 --mode mysql --logs /data/slow-*.log.gz
    count_ids.py --local 2 --mode pgsql queries.nul      # a cluster of 2 processes here

Every worker needs python3-twqueryid installed, and this file importable
(client.upload_file, done here); every path must be readable by the workers
under the same name (shared storage, or the logs of each host on that host).
Prints "COUNT ID" lines, as uniq -c does (its counts right-aligned in 7
columns), in the order of sort on the IDs.
"""
import argparse
import collections
import os
import sys

import dask
import dask.bytes

import twqueryid

# Records per call of the batch method: large enough that the call's own cost
# vanishes, small enough that a block's lists stay small.
BATCH = 65536


def count_block(block, mode, options):
    """IDs of one block of NUL-separated records, counted; with the worker's
    process id and the block's size and last byte, to check the partitions."""
    digester = twqueryid.Digester(mode=mode, **options)
    counts = collections.Counter()
    records = [r for r in block.split(b"\0") if r]
    for i in range(0, len(records), BATCH):
        counts.update(digester.query_ids(records[i:i + BATCH]))
    return counts, os.getpid(), len(block), block[-1:]


def count_log(path, mode, options, log_format):
    """IDs of the statements of one log file, counted, with the worker's pid."""
    digester = twqueryid.Digester(mode=mode, **options)
    reader = twqueryid.LogReader([path], format=log_format)
    counts = collections.Counter()
    while records := reader.read(BATCH):
        counts.update(digester.query_ids(records))
    return counts, os.getpid(), reader.errors


def nul_file_partitions(client, path, mode, options=None, blocksize="64 MiB"):
    """The results of count_block for each block of the file, computed on the cluster."""
    _, blocks = dask.bytes.read_bytes(path, delimiter=b"\0", blocksize=blocksize)
    tasks = [dask.delayed(count_block)(b, mode, options or {}) for b in blocks[0]]
    return client.gather(client.compute(tasks))


def log_partitions(client, paths, mode, options=None, log_format="auto"):
    """The results of count_log for each file, computed on the cluster."""
    futures = [client.submit(count_log, p, mode, options or {}, log_format, pure=False) for p in paths]
    return client.gather(futures)


def total(partitions):
    counts = collections.Counter()
    for part in partitions:
        counts.update(part[0])
    return counts


def uniq_c(counts):
    """The text `sort | uniq -c` prints for these counts of IDs."""
    return "".join(f"{n:7d} {i:016x}\n" for i, n in sorted(counts.items(), key=lambda kv: f"{kv[0]:016x}"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    where = ap.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", help="the scheduler's address, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--local", type=int, metavar="N", help="start a cluster of N worker processes here")
    ap.add_argument("--mode", default="pgsql", help="mssql, mysql, pgsql or redis (default pgsql)")
    ap.add_argument("--logs", action="store_true", help="the files are server logs, one partition each")
    ap.add_argument("--format", default="auto", help="log format (default: recognised per file)")
    ap.add_argument("--blocksize", default="64 MiB", help="partition size of a NUL-separated file")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()

    from dask.distributed import Client, LocalCluster
    if args.local:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    else:
        cluster, client = None, Client(args.scheduler)
    try:
        client.upload_file(os.path.abspath(__file__))
        if args.logs:
            parts = log_partitions(client, args.files, args.mode, log_format=args.format)
            for _, _, errors in parts:
                for e in errors:
                    print(e, file=sys.stderr)
        else:
            parts = []
            for path in args.files:
                parts += nul_file_partitions(client, path, args.mode, blocksize=args.blocksize)
        sys.stdout.write(uniq_c(total(parts)))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    main()
