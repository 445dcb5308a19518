"""Helpers of the real-server end-to-end tests: private servers, the installed
program, and the check that IDs follow statement shapes.

Each test starts its own server on a unix socket (or 127.0.0.1) in a fresh
temporary folder, stops it in a finally block by the process id it started,
and exits with SKIP (77) when the server or client is not installed.
"""
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter, defaultdict
from decimal import Decimal

SKIP = 77
EMPTY_DIGEST_ID = "d41d8cd98f00b204"  # first 8 bytes of MD5("")


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


def fail(why):
    print(f"FAIL: {why}")
    sys.exit(1)


def need(*programs):
    for p in programs:
        if not (os.path.isfile(p) and os.access(p, os.X_OK)) and shutil.which(p) is None:
            skip(f"{p} is not installed (it comes with the Debian packages listed in build.sh)")


def private_dir(owner=None):
    """A fresh temporary folder, handed to `owner` when running as root."""
    d = tempfile.mkdtemp(prefix="tw-e2e-")
    if owner and os.geteuid() == 0:
        pw = pwd.getpwnam(owner)
        os.chown(d, pw.pw_uid, pw.pw_gid)
    return d


def as_user(user, argv):
    """argv run as `user` when we are root (servers that refuse root)."""
    if os.geteuid() == 0 and user:
        return ["runuser", "-u", user, "--"] + argv
    return argv


def run(argv, timeout=120, **kw):
    r = subprocess.run(argv, timeout=timeout, capture_output=True, **kw)
    if r.returncode != 0:
        fail(f"{' '.join(argv)} exited with {r.returncode}:\n"
             f"{r.stdout.decode(errors='replace')[-2000:]}{r.stderr.decode(errors='replace')[-2000:]}")
    return r


def wait_for(check, what, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.1)
    fail(f"timed out after {timeout}s waiting for {what}")


def installed(prefix):
    """Paths of the installed tw-query-id and tw-log-records under an install prefix."""
    prog = os.path.join(prefix, "bin", "tw-query-id")
    records = os.path.join(prefix, "bin", "tw-log-records")
    for p in (prog, records):
        if not os.access(p, os.X_OK):
            fail(f"{p} is missing: the e2e_install fixture did not run")
    return prog, records


def installed_report(prefix):
    """Path of the installed tw-query-report under an install prefix."""
    report = os.path.join(prefix, "bin", "tw-query-report")
    if not os.access(report, os.X_OK):
        fail(f"{report} is missing: the e2e_install fixture did not run")
    return report


def check_report(report, reader, prog, mode, logs, *reader_args):
    """tw-query-report on logs (paths) against `tw-log-records | tw-query-id`
    with the same options: for every ID the same count, verb and digest, and
    the exact sum of its records' durations. The report's mode comes from the
    logs' format; -mode names it as well. Returns the report's JSON objects."""
    records = subprocess.run([reader, "-config-file=", "-fields", "duration_ms", *reader_args, *logs],
                             capture_output=True, timeout=120)
    if records.returncode or records.stderr:
        fail(f"tw-log-records: {records.stderr.decode(errors='replace')[:2000]}")
    r = subprocess.run([prog, "-mode", mode, "-extra-fields", "1", "-show-verb", "-show-digest",
                        "-config-file="], input=records.stdout, capture_output=True, timeout=120)
    if r.returncode or r.stderr:
        fail(f"tw-query-id -mode {mode}: {r.stderr.decode(errors='replace')[:2000]}")
    want_count, want_total, shape = Counter(), defaultdict(Decimal), {}
    for line in r.stdout.decode("utf-8", "surrogateescape").split("\n")[:-1]:
        duration, qid, verb, digest = line.split("\t", 3)
        want_count[qid] += 1
        if duration:
            want_total[qid] += Decimal(duration)
        shape[qid] = (verb, digest)
    for named in ([], ["-mode", mode]):
        out = subprocess.run([report, "-config-file=", "-json", "-top", "0", *named, *reader_args, *logs],
                             capture_output=True, timeout=120)
        if out.returncode or out.stderr:
            fail(f"tw-query-report {' '.join(named)}: {out.returncode} {out.stderr.decode(errors='replace')[:2000]}")
        objects = [json.loads(l, parse_float=Decimal) for l in out.stdout.decode().splitlines()]
        ids = [o for o in objects if "id" in o]
        summary = objects[-1]["summary"]
        got_count = Counter({o["id"]: o["count"] for o in ids})
        if got_count != want_count:
            diff = set(got_count.items()) ^ set(want_count.items())
            fail(f"tw-query-report {' '.join(named)} on {', '.join(logs)}: IDs or counts differ from the "
                 f"pipeline's, e.g. {sorted(diff)[:6]}")
        if summary["records"] != sum(want_count.values()) or summary["distinct_ids"] != len(want_count):
            fail(f"summary {summary} against {sum(want_count.values())} records, {len(want_count)} IDs")
        for o in ids:
            if (o["verb"], o["digest"]) != shape[o["id"]]:
                fail(f"{o['id']}: verb and digest {o['verb']!r} {o['digest'][:200]!r}, "
                     f"the pipeline's {shape[o['id']]!r}")
            total = o["duration_ms"]["total"]
            if (total or Decimal(0)) != want_total.get(o["id"], Decimal(0)):
                fail(f"{o['id']}: duration total {total}, the records' sum {want_total.get(o['id'])}")
    print(f"tw-query-report on {', '.join(os.path.basename(l) for l in logs)}: {len(want_count)} IDs, "
          f"{sum(want_count.values())} records, as the pipeline")
    return ids


def split_records(data):
    recs = data.split(b"\0")
    if recs and recs[-1] == b"":
        recs.pop()
    return recs


def log_records(reader, logs, expected, what, *args):
    """Runs tw-log-records on logs (paths); checks it found exactly `expected`
    records and skipped no line. Returns the NUL-separated bytes and the records."""
    r = subprocess.run([reader, "-config-file=", *args, *logs], capture_output=True, timeout=120)
    if r.returncode != 0 or r.stderr:
        fail(f"tw-log-records {' '.join(args)} {' '.join(logs)} exited {r.returncode}: "
             f"{r.stderr.decode(errors='replace')[:2000]}")
    records = split_records(r.stdout)
    if len(records) != expected:
        fail(f"tw-log-records found {len(records)} {what} in {', '.join(logs)}, expected {expected}")
    return r.stdout, records


def stop_server(proc):
    """Stops a server started with Popen: SIGTERM, then SIGKILL after 30 s."""
    if proc is not None and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def digest_records(prog, mode, records_bytes):
    """Runs the installed program with verb and digest; returns [(id, verb, digest)]."""
    r = subprocess.run([prog, "-mode", mode, "-show-verb", "-show-digest", "-config-file="],
                       input=records_bytes, capture_output=True, timeout=120)
    if r.returncode != 0 or r.stderr:
        fail(f"tw-query-id -mode {mode} exited {r.returncode}: {r.stderr.decode(errors='replace')[:2000]}")
    lines = r.stdout.decode("utf-8", "surrogateescape").split("\n")
    if lines[-1] != "":
        fail("output does not end with a line feed")
    return [tuple((l.split("\t", 2) + ["", ""])[:3]) for l in lines[:-1]]


def check_shapes(records, results, shapes, merged=(), optional=()):
    """Checks that query IDs follow statement shapes.

    shapes: {name: regex} matching each raw query the client can send, taken
      from the client's own scripts; every record must match exactly one.
    merged: [(names, why)]: sets of shapes that the digest rules give one ID
      by design; every other pair of shapes must have different IDs.
    optional: shapes the client sends only sometimes (error paths).
    Returns {shape: (id, digest)} for further checks by the caller.
    """
    if len(results) != len(records):
        fail(f"{len(records)} captured queries but {len(results)} output lines")
    compiled = {n: re.compile(p.encode(), re.DOTALL) for n, p in shapes.items()}
    ids_of = defaultdict(set)
    digest_of = {}
    unknown = []
    for rec, (qid, _verb, digest) in zip(records, results):
        names = [n for n, rx in compiled.items() if rx.fullmatch(rec)]
        if len(names) != 1:
            unknown.append((rec[:200], names))
            continue
        ids_of[names[0]].add(qid)
        digest_of[names[0]] = digest
    if unknown:
        fail(f"{len(unknown)} queries match no shape or several, e.g. {unknown[:5]}")

    missing = set(shapes) - set(ids_of) - set(optional)
    if missing:
        fail(f"shapes never seen in the capture: {sorted(missing)}")
    for name, ids in ids_of.items():
        if len(ids) != 1:
            fail(f"shape {name} got {len(ids)} IDs: {sorted(ids)}")

    shapes_of = defaultdict(set)
    for name, ids in ids_of.items():
        shapes_of[next(iter(ids))].add(name)
    allowed = [set(names) for names, _ in merged]
    for qid, names in shapes_of.items():
        if len(names) == 1:
            continue
        if not any(names <= group for group in allowed):
            fail(f"different shapes share ID {qid}: {sorted(names)}")
    for group, why in merged:
        seen = {next(iter(ids_of[n])) for n in group if n in ids_of}
        if len(seen) > 1:
            fail(f"shapes {sorted(group)} should share one ID ({why}) but got {sorted(seen)}")

    print(f"{len(records)} queries, {len(ids_of)} shapes, {len(shapes_of)} distinct IDs")
    for qid, names in sorted(shapes_of.items(), key=lambda kv: sorted(kv[1])):
        print(f"  {qid}  {', '.join(sorted(names))}: {digest_of[sorted(names)[0]][:100]}")
    return {n: (next(iter(ids)), digest_of[n]) for n, ids in ids_of.items()}
