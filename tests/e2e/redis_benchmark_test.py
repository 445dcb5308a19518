#!/usr/bin/env python3
"""Redis + redis-benchmark: tw-log-records on a MONITOR capture, and the
installed tw-query-id in redis mode.

A private server is watched with MONITOR while redis-benchmark runs its
default tests with random keys, then one custom command, and redis-cli runs a
script; tw-log-records turns the capture into exactly the commands the
clients sent (the script's own commands only with -redis-lua), and every one
must get a line whose ID follows the command's shape. tw-query-report on the
capture must give, per ID, the pipeline's count, verb and digest.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (EMPTY_DIGEST_ID, check_report, check_shapes, digest_records, fail, installed,
                      installed_report, log_records, need, private_dir, run, stop_server, wait_for)

REQUESTS, EXTRA = 300, 100
DEFAULT_TESTS = 20  # commands per request round of the default test list below

# redis-benchmark's default tests (redis-benchmark.c), -r filling each
# __rand_int__ with 12 digits and -d 3 giving 3-byte values. PING_INLINE and
# PING_MBULK look alike in a capture, LPUSH also fills the list for LRANGE,
# and LRANGE_100/300/500/600 differ only in a literal: one shape each.
K, V = r"\d{12}", r"\S{3}"
SHAPES = {
    "ping": r"PING",
    "set": rf"SET key:{K} {V}",
    "get": rf"GET key:{K}",
    "incr": rf"INCR counter:{K}",
    "lpush": rf"LPUSH mylist {V}",
    "rpush": rf"RPUSH mylist {V}",
    "lpop": r"LPOP mylist",
    "rpop": r"RPOP mylist",
    "sadd": rf"SADD myset element:{K}",
    "hset": rf"HSET myhash element:{K} {V}",
    "spop": r"SPOP myset",
    "zadd": rf"ZADD myzset {K} element:{K}",
    "zpopmin": r"ZPOPMIN myzset",
    "lrange": r"LRANGE mylist 0 (99|299|499|599)",
    "mset": rf"MSET( key:{K} {V}){{10}}",
    # Not a default test: run as redis-benchmark's custom command to show the
    # exception below with a second command.
    "zpopmax": r"ZPOPMAX myzset",
    # redis-cli's script, and (with -redis-lua only) the command it runs.
    "eval": r"EVAL return redis\.call\('GET', KEYS\[1\]\) 1 key:script",
    "script_get": r"GET key:script",
}
SCRIPT = ["EVAL", "return redis.call('GET', KEYS[1])", "1", "key:script"]
# Exception, by the digest rules: ZPOPMIN and ZPOPMAX are not in the digest's
# command table, and every command outside it gets the empty digest, so the
# two share the ID of the empty text (and have no verb).
MERGED = [({"zpopmin", "zpopmax"}, "commands outside the command table get the empty digest")]


def command_lines(path):
    try:
        with open(path, "rb") as f:
            return sum(1 for line in f if line[:1].isdigit())
    except FileNotFoundError:
        return 0


def main():
    prefix = sys.argv[1]
    prog, reader = installed(prefix)
    report = installed_report(prefix)
    need("redis-server", "redis-cli", "redis-benchmark")

    d = private_dir()
    sock, capture = os.path.join(d, "sock"), os.path.join(d, "monitor.txt")
    server = monitor = None
    try:
        # A unix socket only (port 0 turns TCP off), no persistence.
        server = subprocess.Popen(
            ["redis-server", "--port", "0", "--unixsocket", sock, "--unixsocketperm", "700",
             "--dir", d, "--save", "", "--appendonly", "no", "--logfile", f"{d}/server.log"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: server.poll() is not None or subprocess.run(
            ["redis-cli", "-s", sock, "ping"], capture_output=True).stdout == b"PONG\n",
            "the Redis server to answer")
        if server.poll() is not None:
            fail(f"redis-server exited with {server.returncode}")
        with open(capture, "wb") as out:
            monitor = subprocess.Popen(["redis-cli", "-s", sock, "monitor"], stdout=out,
                                       stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.getsize(capture) > 0, "MONITOR to start")

        bench = ["redis-benchmark", "-s", sock, "-c", "2", "-r", "100000", "-q"]
        run(bench + ["-n", str(REQUESTS)])
        run(bench + ["-n", str(EXTRA), "ZPOPMAX", "myzset"])
        run(["redis-cli", "-s", sock, *SCRIPT])
        # The clients' commands, and the script's GET, which MONITOR shows as
        # a command of its own ("[0 lua]").
        expected = DEFAULT_TESTS * REQUESTS + EXTRA + 2
        wait_for(lambda: command_lines(capture) >= expected, f"{expected} commands in the capture")
        stop_server(monitor)
        monitor = None
        stop_server(server)
        server = None

        if command_lines(capture) != expected:
            fail(f"the capture holds {command_lines(capture)} commands, redis-benchmark sent {expected}")
        sent = expected - 1  # all but the script's own GET
        records_bytes, records = log_records(reader, [capture], sent, "commands")
        with open(capture, "rb") as f:
            piped = subprocess.run([reader, "-config-file="], stdin=f, capture_output=True, timeout=60)
        if piped.stdout != records_bytes or piped.stderr:
            fail(f"the capture on standard input gives other records: {piped.stderr[:300]!r}")
        with_lua = log_records(reader, [capture], expected, "commands", "-redis-lua")[1]
        if with_lua[-1] != b"GET key:script":
            fail(f"-redis-lua: the script's command is missing, last records {with_lua[-2:]}")
        fielded = log_records(reader, [capture], sent, "commands", "-fields", "redis_db,client")[0]
        if any(not r.startswith(b"0\tunix:") for r in fielded.split(b"\0")[:-1]):
            fail(f"records without the database and unix socket client: {fielded[:200]!r}")

        results = digest_records(prog, "redis", records_bytes)
        seen = check_shapes(records, results, SHAPES, MERGED, optional=("script_get",))
        if seen["zpopmin"][0] != EMPTY_DIGEST_ID:
            fail(f"ZPOPMIN: expected the empty digest's ID, got {seen['zpopmin']}")
        outside = [r for r, (_, verb, _) in zip(records, results) if not verb]
        if any(not r.startswith((b"ZPOPMIN", b"ZPOPMAX")) for r in outside):
            fail(f"commands other than ZPOPMIN/ZPOPMAX got no verb: {outside[:3]}")

        # The report, without and with the scripts' commands.
        for extra in ((), ("-redis-lua",)):
            ids = check_report(report, reader, prog, "redis", [capture], *extra)
            if any(o["dbs"] != [{"name": "0", "count": o["count"]}] for o in ids):
                fail(f"the capture's commands are all in database 0: {[o['dbs'] for o in ids][:3]}")
    finally:
        stop_server(monitor)
        stop_server(server)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
