#!/usr/bin/env python3
"""The Debian package: built with CPack from the build tree, installed into the
machine with dpkg -i, run from /usr/bin, then removed again.

Usage: deb_test.py BUILD_DIR BUILT_PROGRAM SAMPLE_INPUT
Needs root; skips otherwise, and when a tw-query-id package is already
installed (it is not ours to replace).
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import fail, need, run, skip

PACKAGE = "tw-query-id"


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True)
    return b"install ok installed" in r.stdout


def dpkg(args):
    """dpkg, waiting up to two minutes while another package tool holds its lock."""
    end = time.monotonic() + 120
    while True:
        r = subprocess.run(["dpkg", *args], capture_output=True, timeout=300,
                           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if r.returncode == 0:
            return
        if b"lock" not in r.stderr or time.monotonic() > end:
            fail(f"dpkg {' '.join(args)}: {r.stderr.decode(errors='replace')[-2000:]}")
        time.sleep(2)


def main():
    build_dir, built, sample = sys.argv[1:4]
    if os.geteuid() != 0:
        skip("installing a package needs root")
    need("cpack", "dpkg", "dpkg-deb", "dpkg-query")
    if installed():
        skip(f"a {PACKAGE} package is already installed on this machine; not replacing it")

    out = tempfile.mkdtemp(prefix="tw-deb-")
    ours = False
    try:
        # The one documented command is `cmake --build BUILD --target package`;
        # cpack with the same configuration writes to a folder of our own.
        run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
             "-B", out], timeout=300)
        debs = glob.glob(os.path.join(out, "*.deb"))
        if len(debs) != 1:
            fail(f"cpack made {debs}")
        deb = debs[0]
        info = run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"]).stdout.decode()
        want_version = run([built, "-version"]).stdout.decode().split()[-1]
        if f"Package: {PACKAGE}" not in info or f"Version: {want_version}" not in info:
            fail(f"package fields: {info}")
        # RE2, MD5 and the C++ runtime are linked in; the C library is found
        # by dpkg-shlibdeps; libcurl is opened at run time for the
        # parameter store.
        if "libc6" not in info or "libcurl4" not in info:
            fail(f"the run-time libraries are missing from Depends: {info}")
        if "libre2" in info or "libstdc++" in info:
            fail(f"a library that is linked in is still in Depends: {info}")
        contents = run(["dpkg-deb", "-c", deb]).stdout.decode()
        for path in ("./usr/bin/tw-query-id", "./usr/share/man/man1/tw-query-id.1.gz",
                     "./usr/share/doc/tw-query-id/copyright",
                     "./usr/bin/tw-log-records", "./usr/share/man/man1/tw-log-records.1.gz"):
            if path not in contents:
                fail(f"{path} is not in the package:\n{contents}")

        ours = True
        dpkg(["-i", deb])
        if not installed():
            fail("dpkg -i did not leave the package installed")
        with open(sample, "rb") as f:
            data = f.read()
        args = ["-mode", "mysql", "-show-verb", "-show-digest", "-config-file="]
        got = run(["/usr/bin/tw-query-id", *args], input=data)
        want = run([built, *args], input=data)
        if got.stdout != want.stdout or not got.stdout:
            fail("the packaged program digests the sample differently from the built one")
        if shutil.which("man"):
            where = run(["man", "-w", PACKAGE]).stdout.decode().strip()
            if where != "/usr/share/man/man1/tw-query-id.1.gz":
                fail(f"man finds the page at {where!r}")
        dpkg(["-r", PACKAGE])
        ours = False
        if installed() or os.path.exists("/usr/bin/tw-query-id"):
            fail("dpkg -r left the program behind")
        print(f"built, installed, ran and removed {os.path.basename(deb)}")
    finally:
        if ours and installed():
            subprocess.run(["dpkg", "-r", PACKAGE], capture_output=True, timeout=300)
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
