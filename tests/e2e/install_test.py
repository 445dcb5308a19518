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
    prog, _ = installed(prefix)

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

    # tw-log-records and tw-query-report: the same version, and a page that
    # heads every option of -help (tw-query-report's hidden digest options are
    # tw-query-id's, described on its page).
    counts = []
    for name in ("tw-log-records", "tw-query-report"):
        other = os.path.join(prefix, "bin", name)
        if not os.access(other, os.X_OK):
            fail(f"{other} is not installed")
        if run([other, "-version"]).stdout != version.replace(b"tw-query-id", name.encode()):
            fail(f"{name} prints {run([other, '-version']).stdout!r}")
        with gzip.open(os.path.join(prefix, "share", "man", "man1", f"{name}.1.gz"), "rt") as f:
            page = f.read()
        usage = run([other, "-help", "-config-file="]).stdout.decode()
        other_options = [o for o in re.findall(r"^  -([a-z][a-z-]*)=", usage, re.M) if o != "build-version"]
        text = page.replace("\\-", "-")
        lines = text.splitlines()
        headed = set()
        for prev, line in zip(lines, lines[1:]):
            if prev.startswith(".TP") and line.startswith(".B"):
                headed.update(re.findall(r"(?<![\w-])-([a-z][a-z-]*)", line))
        missing = [o for o in other_options if o not in headed]
        if len(other_options) < 8 or missing:
            fail(f"the {name} page has no entry for {missing} (options: {other_options})")
        if shutil.which("groff"):
            r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page.encode(),
                               capture_output=True, timeout=60)
            if r.returncode or r.stderr:
                fail(f"groff warns about the {name} page: {r.stderr.decode()[:1000]}")
        counts.append(len(other_options))
    print("installed: programs, manual pages with", len(options), "and", " and ".join(map(str, counts)),
          "options, notice")


if __name__ == "__main__":
    main()
