#!/usr/bin/env python3
"""The ABI of libtwqueryid.so.1: its soname, and exactly the functions that
tw-query-id/twq.h declares exported, each at version TWQ_1, nothing of the
engines, RE2 or the C++ runtime besides; the version script and the Debian
symbols file list the same functions.

Usage: symbols_test.py LIBRARY HEADER VERSION_SCRIPT SYMBOLS_FILE
"""
import re
import subprocess
import sys


def fail(why):
    print(f"FAIL: {why}")
    sys.exit(1)


def main():
    library, header, script, symbols_file = sys.argv[1:5]
    with open(header) as f:
        declared = set(re.findall(r"^TWQ_API\b[^(;]*?\b(twq_\w+)\s*\(", f.read(), re.M))
    if len(declared) < 10:
        fail(f"found only {sorted(declared)} in {header}")

    dynamic = subprocess.run(["readelf", "-W", "-d", library], capture_output=True, text=True, check=True).stdout
    soname = re.search(r"\(SONAME\)\s+Library soname: \[(.+)\]", dynamic)
    if not soname or soname.group(1) != "libtwqueryid.so.1":
        fail(f"soname {soname and soname.group(1)!r}, want libtwqueryid.so.1")

    table = subprocess.run(["readelf", "-W", "--dyn-syms", library], capture_output=True, text=True,
                           check=True).stdout
    exported, unversioned = set(), []
    for line in table.splitlines():
        f = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(f) < 8 or f[4] not in ("GLOBAL", "WEAK") or f[6] == "UND":
            continue
        name, _, version = f[7].partition("@@")
        if name == "TWQ_1" and f[3] == "OBJECT" and f[6] == "ABS":
            continue  # the version node itself
        if version != "TWQ_1":
            unversioned.append(f[7])
        exported.add(name)
    if unversioned:
        fail(f"exported without version TWQ_1: {unversioned[:20]}")
    if exported != declared:
        fail(f"exported but not declared: {sorted(exported - declared)[:20]}; "
             f"declared but not exported: {sorted(declared - exported)}")

    with open(script) as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    in_script = set(re.findall(r"\b(twq_\w+);", text))
    if in_script != declared:
        fail(f"{script} lists {sorted(in_script)}, the header declares {sorted(declared)}")

    with open(symbols_file) as f:
        lines = f.read().splitlines()
    if lines[0] != "libtwqueryid.so.1 libtwqueryid1 #MINVER#":
        fail(f"{symbols_file} starts with {lines[0]!r}")
    listed = {m.group(1) for l in lines if (m := re.match(r" (twq_\w+)@TWQ_1 \S+$", l))}
    if listed != declared or " TWQ_1@TWQ_1 1.8.273" not in lines:
        fail(f"{symbols_file} lists {sorted(listed)}, the library exports {sorted(declared)}")
    print(f"libtwqueryid.so.1: {len(exported)} functions at TWQ_1, as declared, listed and scripted")


if __name__ == "__main__":
    main()
