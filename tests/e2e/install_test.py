#!/usr/bin/env python3
"""What `cmake --install` puts in place: the program, a manual page that covers
every option the program has, the licence notice the program prints, and the
log recipes. (The copyright and changelog are checked with the Debian
packages, in deb_test.py.)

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
    prog, examples = installed(prefix)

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

    for recipe in ("pg-csvlog-to-records.py", "mysql-general-log-to-records.py",
                   "redis-monitor-to-lines.py"):
        path = os.path.join(examples, recipe)
        if not os.access(path, os.X_OK):
            fail(f"{path} is not installed as a program")
    print("installed: program, manual page with", len(options), "options, notice, recipes")


if __name__ == "__main__":
    main()
