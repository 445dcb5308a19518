#!/usr/bin/env python3
"""What `cmake --install` puts in place: the programs, manual pages that cover
every option each program has, and the licence notice tw-query-id prints.
(The copyright and changelog are checked with the Debian packages, in
deb_test.py.)

Usage: install_test.py PREFIX BUILT_PROGRAM
"""
import gzip
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import fail, installed, run


def main():
    prefix, built = sys.argv[1], sys.argv[2]
    prog, reader = installed(prefix)

    version = run([prog, "-version"]).stdout
    if version != run([built, "-version"]).stdout or not version.startswith(b"tw-query-id version "):
        fail(f"installed program prints {version!r}")

    # The manual page names every option of -help-secret (hidden ones too), the
    # environment variables, the configuration file and the exit statuses.
    page_path = os.path.join(prefix, "share", "man", "man1", "tw-query-id.1.gz")
    with gzip.open(page_path, "rt") as f:
        page = f.read()
    usage = run([prog, "-help-secret", "-config-file="]).stdout.decode()
    options = re.findall(r"^  -([a-z][a-z-]*)=", usage, re.M)
    if len(options) < 30:
        fail(f"-help-secret listed only {len(options)} options")
    text = page.replace("\\-", "-")
    # An option is described when it heads a tagged paragraph (.TP).
    lines = text.splitlines()
    headed = set()
    for prev, line in zip(lines, lines[1:]):
        if prev.startswith(".TP") and line.startswith(".B"):
            headed.update(re.findall(r"(?<![\w-])-([a-z][a-z-]*)", line))
    missing = [o for o in options if o not in headed]
    if missing:
        fail(f"the manual page has no entry for {missing}")
    for needed in (".SH ENVIRONMENT", "TW_", ".SH FILES", "/etc/tarnwell/tw-query-id.conf",
                   ".SH EXIT STATUS", ".SH EXAMPLES", "-config-file"):
        if needed not in text:
            fail(f"the manual page lacks {needed!r}")
    # It must render without complaints from the formatter.
    if shutil.which("groff"):
        r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page.encode(),
                           capture_output=True, timeout=60)
        if r.returncode or r.stderr:
            fail(f"groff warns about the manual page: {r.stderr.decode()[:1000]}")

    notice = os.path.join(prefix, "share", "doc", "tw-query-id", "NOTICE.gz")
    with gzip.open(notice, "rb") as f:
        if f.read() != run([built, "-license", "-config-file="]).stdout:
            fail(f"{notice} differs from the program's -license text")

    # tw-log-records: the same version, and a page that heads every option.
    if run([reader, "-version"]).stdout != version.replace(b"tw-query-id", b"tw-log-records"):
        fail(f"tw-log-records prints {run([reader, '-version']).stdout!r}")
    with gzip.open(os.path.join(prefix, "share", "man", "man1", "tw-log-records.1.gz"), "rt") as f:
        page = f.read()
    usage = run([reader, "-help", "-config-file="]).stdout.decode()
    reader_options = [o for o in re.findall(r"^  -([a-z][a-z-]*)=", usage, re.M) if o != "build-version"]
    text = page.replace("\\-", "-")
    lines = text.splitlines()
    headed = set()
    for prev, line in zip(lines, lines[1:]):
        if prev.startswith(".TP") and line.startswith(".B"):
            headed.update(re.findall(r"(?<![\w-])-([a-z][a-z-]*)", line))
    missing = [o for o in reader_options if o not in headed]
    if len(reader_options) < 8 or missing:
        fail(f"the tw-log-records page has no entry for {missing} (options: {reader_options})")
    if shutil.which("groff"):
        r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page.encode(),
                           capture_output=True, timeout=60)
        if r.returncode or r.stderr:
            fail(f"groff warns about the tw-log-records page: {r.stderr.decode()[:1000]}")
    print("installed: programs, manual pages with", len(options), "and", len(reader_options), "options, notice")


if __name__ == "__main__":
    main()
