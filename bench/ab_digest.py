#!/usr/bin/env python3
"""The SQL digest engine before and after a change, side by side in one run.

    bench/ab_digest.py --before /tmp/digest_bench.before --after build/bench/digest_bench
    bench/ab_digest.py --before OLD --after NEW --runs 7 --filter 'BM_(Captured|Public)'
    bench/ab_digest.py --before OLD --after NEW \\
        --programs /tmp/tw-query-id.before build/tw-query-id

Speed: each round runs both digest_bench programs once over the same
benchmarks, the order alternating between rounds, so load from others on
the machine falls on both alike. The table gives the median MB/s of input of
each benchmark for either build and their ratio (after / before; below 1 is
slower), with the spread of the ratio over the rounds. Read a ratio as a
change only where it lies outside that spread.

Instructions (with --programs, two builds of tw-query-id): callgrind counts
the instructions spent inside tw::digest::Digest over each corpus of the
repository, once per build. The count does not move with the machine's
load, so it settles what a busy machine leaves open.

Both tables are written to --out as well as printed.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "tests", "data", "corpus")
REWRITES = ["-strip-select-columns", "always", "-strip-update-columns", "always", "-strip-insert-columns",
            "always", "-collapse-select-tables", "always", "-collapse-where-conditions", "always",
            "-truncate-multi-statements", "always"]
# name, corpus file, options: as the digest_bench corpora
INPUTS = [
    ("captured pgsql", "captured/pgsql.nul", ["-mode", "pgsql"]),
    ("captured mysql", "captured/mysql.nul", ["-mode", "mysql"]),
    ("captured mysql, rewrites", "captured/mysql.nul", ["-mode", "mysql"] + REWRITES),
    ("public analytic", "public/analytic.nul", ["-mode", "mssql"]),
    ("public generic", "public/generic.nul", ["-mode", "mysql"]),
    ("public mysql", "public/mysql.nul", ["-mode", "mysql"]),
    ("public pgsql", "public/pgsql.nul", ["-mode", "pgsql"]),
    ("public mssql", "public/mssql.nul", ["-mode", "mssql"]),
]


def bench(program, filter_, min_time):
    out = subprocess.run(
        [program, f"--benchmark_filter={filter_}", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    return {b["name"]: b["bytes_per_second"] / 1e6 for b in json.loads(out)["benchmarks"]
            if "bytes_per_second" in b}


def instructions(program, corpus, options):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        with open(os.path.join(CORPUS, corpus), "rb") as stdin:
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                            "--toggle-collect=tw::digest::Digest(char*,*", program] + options,
                           stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(out) as f:
            for line in f:
                if line.startswith(("summary:", "totals:")):
                    return int(line.split()[1])
    raise RuntimeError(f"no instruction count for {program} on {corpus}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--before", required=True, help="digest_bench built before the change")
    ap.add_argument("--after", required=True, help="digest_bench built after the change")
    ap.add_argument("--runs", type=int, default=5, help="rounds (default 5)")
    ap.add_argument("--filter", default="-Bare",
                    help="benchmarks to run, a Google Benchmark filter (default: all but the bare tokenizer)")
    ap.add_argument("--min-time", default="0.5", help="seconds per benchmark per run (default 0.5)")
    ap.add_argument("--programs", nargs=2, metavar=("BEFORE", "AFTER"),
                    help="two builds of tw-query-id: also count the engine's instructions (valgrind)")
    ap.add_argument("--out", default="/tmp/tw-query-id-bench/digest-ab.md",
                    help="file for the tables (default /tmp/tw-query-id-bench/digest-ab.md)")
    args = ap.parse_args()

    figures = {"before": {}, "after": {}}
    ratios = {}
    for round_ in range(args.runs):
        order = ["before", "after"] if round_ % 2 == 0 else ["after", "before"]
        got = {which: bench(getattr(args, which), args.filter, args.min_time) for which in order}
        for which in order:
            for name, mbs in got[which].items():
                figures[which].setdefault(name, []).append(mbs)
        for name in got["before"]:
            if name in got["after"]:
                ratios.setdefault(name, []).append(got["after"][name] / got["before"][name])
        print(f"round {round_ + 1}/{args.runs} done", file=sys.stderr)

    load = os.getloadavg()
    lines = [
        f"digest_bench, {args.runs} rounds, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}",
        "",
        "| benchmark | before MB/s | after MB/s | after ÷ before (median) | ratio spread |",
        "|---|---:|---:|---:|---:|",
    ]
    for name in figures["before"]:
        if name not in ratios:
            continue
        b = statistics.median(figures["before"][name])
        a = statistics.median(figures["after"][name])
        r = ratios[name]
        lines.append(f"| {name} | {b:.0f} | {a:.0f} | {statistics.median(r):.3f} | {min(r):.3f} to {max(r):.3f} |")

    if args.programs:
        lines += [
            "",
            "Instructions inside tw::digest::Digest (callgrind)",
            "",
            "| input | before | after | after ÷ before |",
            "|---|---:|---:|---:|",
        ]
        for name, corpus, options in INPUTS:
            before = instructions(args.programs[0], corpus, options)
            after = instructions(args.programs[1], corpus, options)
            lines.append(f"| {name} | {before:,} | {after:,} | {after / before:.4f} |")
            print(f"counted {name}", file=sys.stderr)

    text = "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
