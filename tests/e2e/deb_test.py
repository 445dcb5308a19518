#!/usr/bin/env python3
"""The Debian packages tw-query-id (the program), tw-query-id-dev (the
engines for embedding, the C API's header and static library), libtwqueryid1
(the C API's shared library) and python3-twqueryid (the Python module): built
with CPack from the build tree, checked with lintian --pedantic and by their
fields, contents and control files, installed into the machine with dpkg -i,
used from /usr (the program, its manual page, the embedding example built
against the installed headers and libraries, a C program on the shared
library, the module imported by Debian's Python), then removed again.

Usage: deb_test.py BUILD_DIR BUILT_PROGRAM SAMPLE_INPUT INSTALL_PREFIX SOURCE_DIR
INSTALL_PREFIX is the `cmake --install` tree of the same build: the packages
together must hold exactly its files, so nothing installed is left out.
Needs root; skips otherwise, and when a tw-query-id package is already
installed (it is not ours to replace).
"""
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import fail, need, run, skip
from embed_test import check_samples, clean_env

RUNTIME, DEV, LIBRARY, PYTHON = "tw-query-id", "tw-query-id-dev", "libtwqueryid1", "python3-twqueryid"
PACKAGES = (RUNTIME, DEV, LIBRARY, PYTHON)
MAINTAINER = "tw-query-id developers <tw-query-id@tarnwell.dev>"
HOMEPAGE = "https://tarnwell.dev/tw-query-id"
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"

# lintian --pedantic: any error or warning fails the test, and so does any
# informational, pedantic or experimental tag that is not accepted here with
# its reason.
ACCEPTED_TAGS = {
    # "tag-name": "why it does not apply to these packages",
    "hardening-no-fortify-functions":
        "the Python module is compiled with -D_FORTIFY_SOURCE=2 like every target (cmake/hardening.cmake); "
        "none of its calls has a buffer size the compiler can see, so none became a checked call, and "
        "lintian counts calls, not flags",
}
# Tags the packages themselves override (/usr/share/lintian/overrides), each
# after a comment with its reason (packaging/lintian-overrides). Exactly
# these: lintian reports an override that no longer matches anything
# (unused-override), which fails the test, so an override goes with its reason.
# None today: the first changelog entry's initial-upload-closes-no-bugs went
# with the second. With none, no package ships an overrides file.
OVERRIDDEN = set()


# The extension suffix of Debian's Python 3: cpython-311-x86_64-linux-gnu.so.
PY_SUFFIX = subprocess.run(["/usr/bin/python3", "-c", "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"],
                           capture_output=True, text=True).stdout.strip().lstrip(".")


def installed(package):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True)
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


def control(deb):
    """The control fields of a .deb, continuation lines joined with newlines."""
    fields, name = {}, None
    for line in run(["dpkg-deb", "-f", deb]).stdout.decode().splitlines():
        if line.startswith((" ", "\t")) and name:
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def relations(field):
    """Package names of a Depends-style field ("a (>= 1), b | c" -> {a, b, c})."""
    return {re.split(r"[\s(:]", alt.strip())[0] for alt in re.split(r"[,|]", field) if alt.strip()}


def files_of(deb, into):
    """Extracts the package into `into`; returns its regular files and links, relative to /usr."""
    os.makedirs(into)
    run(["dpkg-deb", "-x", deb, into])
    found = set()
    for root, _dirs, names in os.walk(into):
        for n in names:
            rel = os.path.relpath(os.path.join(root, n), into)
            if not rel.startswith("usr/"):
                fail(f"{os.path.basename(deb)} installs {rel} outside /usr")
            found.add(rel[len("usr/"):])
    return found


def tree_files(prefix):
    return {os.path.relpath(os.path.join(root, n), prefix)
            for root, _dirs, names in os.walk(prefix) for n in names}


def check_fields(debs, version, arch, libcurl_soname):
    for pkg, deb in debs.items():
        f = control(deb)
        want = {"Package": pkg, "Version": version, "Architecture": arch,
                "Maintainer": MAINTAINER, "Homepage": HOMEPAGE}
        for k, v in want.items():
            if f.get(k) != v:
                fail(f"{pkg}: {k} is {f.get(k)!r}, want {v!r}")
        if not f.get("Description", "").count("\n"):
            fail(f"{pkg}: the description has no long text: {f.get('Description')!r}")
    rt, dev = control(debs[RUNTIME]), control(debs[DEV])
    # RE2, MD5 and the C++ runtime are linked in; the C library is found by
    # dpkg-shlibdeps; libcurl is opened only for the parameter store.
    depends = relations(rt.get("Depends", ""))
    if "libc6" not in depends or depends & {"libre2-9", "libstdc++6", "libssl3", "libcurl4"}:
        fail(f"{RUNTIME}: Depends: {rt.get('Depends')!r}; want the C library and nothing linked in")
    # The package named in Recommends is the one that has the file the program opens.
    owner = run(["dpkg-query", "-S", libcurl_soname]).stdout.decode().split(":")[0]
    if owner not in relations(rt.get("Recommends", "")):
        fail(f"{RUNTIME}: Recommends: {rt.get('Recommends')!r} lacks {owner}, which has {libcurl_soname}")
    if not {"libre2-dev", "libssl-dev"} <= relations(dev.get("Depends", "")):
        fail(f"{DEV}: Depends: {dev.get('Depends')!r}; the CMake package and .pc need RE2 and libcrypto")
    # The -dev package and the module go with the library of the same build.
    exact = f"{LIBRARY} (= {version})"
    for pkg in (DEV, PYTHON):
        if exact not in control(debs[pkg]).get("Depends", ""):
            fail(f"{pkg}: Depends: {control(debs[pkg]).get('Depends')!r} lacks {exact}")
    # The shared library uses RE2, libcrypto and the C++ runtime from their
    # packages, found by dpkg-shlibdeps.
    lib = control(debs[LIBRARY])
    if not {"libc6", "libre2-9", "libssl3", "libstdc++6"} <= relations(lib.get("Depends", "")):
        fail(f"{LIBRARY}: Depends: {lib.get('Depends')!r}; want the shared libraries it links")
    if lib.get("Section") != "libs":
        fail(f"{LIBRARY}: Section {lib.get('Section')!r}")
    py = control(debs[PYTHON])
    if not {"python3", LIBRARY} <= relations(py.get("Depends", "")) or py.get("Section") != "python":
        fail(f"{PYTHON}: Depends {py.get('Depends')!r}, Section {py.get('Section')!r}")


def control_members(deb):
    """The names in the control archive of a .deb."""
    with tempfile.TemporaryDirectory() as d:
        run(["dpkg-deb", "-e", deb, d])
        return {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d)}


def check_library_control(debs, version):
    """libtwqueryid1: shlibs, symbols and the ldconfig trigger, and no
    maintainer script (ldconfig runs by the trigger); the others: nothing but
    control and md5sums."""
    members = control_members(debs[LIBRARY])
    want = {"control", "md5sums", "shlibs", "symbols", "triggers"}
    if set(members) != want:
        fail(f"{LIBRARY} has control files {sorted(members)}, want {sorted(want)}")
    upstream = version.split("-")[0]
    if members["shlibs"] != f"libtwqueryid 1 {LIBRARY} (>= {upstream})\n".encode():
        fail(f"{LIBRARY}: shlibs is {members['shlibs']!r}")
    if members["triggers"] != b"activate-noawait ldconfig\n":
        fail(f"{LIBRARY}: triggers is {members['triggers']!r}")
    if not members["symbols"].startswith(f"libtwqueryid.so.1 {LIBRARY} #MINVER#\n".encode()):
        fail(f"{LIBRARY}: symbols starts with {members['symbols'][:80]!r}")
    for pkg in (RUNTIME, DEV, PYTHON):
        names = set(control_members(debs[pkg]))
        if names != {"control", "md5sums"}:
            fail(f"{pkg} has control files {sorted(names)}")


def check_contents(files, multiarch, prefix):
    libdir = f"lib/{multiarch}"
    need_in = {
        RUNTIME: ["bin/tw-query-id", "share/man/man1/tw-query-id.1.gz",
                  "share/doc/tw-query-id/NOTICE.gz",
                  "bin/tw-log-records", "share/man/man1/tw-log-records.1.gz",
                  "bin/tw-query-report", "share/man/man1/tw-query-report.1.gz"],
        DEV: ["include/tw-query-id/twq.h", f"{libdir}/libtwqueryid.a", f"{libdir}/libtwqueryid.so",
              f"{libdir}/pkgconfig/twq.pc",
              "include/tw-query-id/core/digest/digest.h",
              "include/tw-query-id/core/digest/options.h",
              "include/tw-query-id/core/digest/redis/digest.h",
              "include/tw-query-id/core/ident/ident.h",
              f"{libdir}/libtw_digest.a", f"{libdir}/libtw_redis.a", f"{libdir}/libtw_ident.a",
              f"{libdir}/cmake/twqueryid/twqueryidConfig.cmake",
              f"{libdir}/cmake/twqueryid/twqueryidTargets.cmake",
              f"{libdir}/pkgconfig/twqueryid.pc",
              "share/doc/tw-query-id-dev/examples/embed/CMakeLists.txt",
              "share/doc/tw-query-id-dev/examples/embed/main.cc"],
        LIBRARY: [f"{libdir}/libtwqueryid.so.1"],
        PYTHON: [f"lib/python3/dist-packages/twqueryid.{PY_SUFFIX}"],
    }
    # Where each package may put files at all: programs and their documents in
    # one, development files (libraries under the multiarch folder only) in the other.
    allowed = {
        RUNTIME: ("bin/", "share/man/", "share/doc/tw-query-id/"),
        DEV: ("include/tw-query-id/", f"{libdir}/", "share/doc/tw-query-id-dev/"),
        LIBRARY: (f"{libdir}/libtwqueryid.so.1", "share/doc/libtwqueryid1/"),
        PYTHON: ("lib/python3/dist-packages/twqueryid.", "share/doc/python3-twqueryid/"),
    }
    for pkg in PACKAGES:
        need_in[pkg] += [f"share/doc/{pkg}/copyright", f"share/doc/{pkg}/changelog.Debian.gz"]
        if OVERRIDDEN:
            overrides = f"share/lintian/overrides/{pkg}"
            allowed[pkg] += (overrides,)
            need_in[pkg].append(overrides)
        missing = [p for p in need_in[pkg] if p not in files[pkg]]
        if missing:
            fail(f"{pkg} lacks {missing}; it has {sorted(files[pkg])}")
        stray = sorted(p for p in files[pkg] if not p.startswith(allowed[pkg]))
        if stray:
            fail(f"{pkg} has files outside {allowed[pkg]}: {stray}")
    owners = {}
    for pkg in PACKAGES:
        for f in files[pkg]:
            owners.setdefault(f, []).append(pkg)
    shared = {f: o for f, o in owners.items() if len(o) > 1}
    if shared:
        fail(f"files in more than one package: {shared}")
    # The library file itself, beside the link named by its soname.
    if not any(re.fullmatch(rf"{libdir}/libtwqueryid\.so\.1\.[0-9.]+", f) for f in files[LIBRARY]):
        fail(f"{LIBRARY} lacks the library file: {sorted(files[LIBRARY])}")
    tree = tree_files(prefix)
    union = set(owners)
    if union != tree:
        fail(f"`cmake --install` installs, but no package holds: {sorted(tree - union)}; "
             f"packaged but not installed: {sorted(union - tree)}")


def readelf(*args):
    return run(["readelf", "-W", *args]).stdout.decode()


def check_binary(path):
    """Hardened as Debian builds (PIE, relro, bindnow, stack protector,
    fortified calls) and stripped of everything dh_strip removes."""
    header, dynamic, segments = readelf("-h", path), readelf("-d", path), readelf("-l", path)
    symbols, sections = readelf("--dyn-syms", path), readelf("-S", path)
    checks = [
        ("PIE", "DYN (Position-Independent Executable" in header and "PIE" in dynamic),
        ("relro", "GNU_RELRO" in segments),
        ("bindnow", re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", dynamic) is not None),
        ("stack protector", "__stack_chk_fail" in symbols),
        ("fortified calls", re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")) is not None),
    ]
    missing = [name for name, ok in checks if not ok]
    if missing:
        fail(f"{path} is not hardened: no {', '.join(missing)}")
    unneeded = re.findall(r"\] (\.symtab|\.comment|\.note|\.debug_\w+) ", sections)
    if unneeded:
        fail(f"{path} keeps sections a stripped program does not have: {unneeded}")


def check_shared_object(path):
    """A shared library or module as Debian ships one: relro, bindnow, stack
    protector, no run path, stripped."""
    dynamic, segments = readelf("-d", path), readelf("-l", path)
    symbols, sections = readelf("--dyn-syms", path), readelf("-S", path)
    checks = [
        ("relro", "GNU_RELRO" in segments),
        ("bindnow", re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", dynamic) is not None),
        ("stack protector", "__stack_chk_fail" in symbols),
        ("no run path", "(RPATH)" not in dynamic and "(RUNPATH)" not in dynamic),
    ]
    missing = [name for name, ok in checks if not ok]
    if missing:
        fail(f"{path}: {', '.join(missing)} missing")
    unneeded = re.findall(r"\] (\.symtab|\.comment|\.debug_\w+) ", sections)
    if unneeded:
        fail(f"{path} keeps sections a stripped library does not have: {unneeded}")


def check_static_libraries(paths):
    """Stripped as dh_strip strips them. They hold this project's code only, so
    they also show that it is compiled with the stack protector (the program's
    own checks above could come from the Debian libraries linked into it)."""
    if not paths:
        fail("no static libraries to check")
    protected = False
    for path in paths:
        unneeded = set(re.findall(r"\] (\.comment|\.note|\.debug_\w+) ", readelf("-S", path)))
        if unneeded:
            fail(f"{path} keeps sections Debian strips from static libraries: {sorted(unneeded)}")
        protected |= re.search(r"UND __stack_chk_fail\b", readelf("-s", path)) is not None
    if not protected:
        fail(f"none of {paths} is compiled with the stack protector")


def paragraphs(text):
    """DEP-5 paragraphs as lists of (field, first line, continuation text)."""
    result = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields = []
        for line in block.splitlines():
            if line.startswith((" ", "\t")):
                name, first, rest = fields[-1]
                fields[-1] = (name, first, rest + line[1:] + "\n")
            else:
                name, _, value = line.partition(":")
                fields.append((name, value.strip(), ""))
        result.append(fields)
    return result


def license_names(expression):
    """"A and B or C with X exception" -> {"A", "B", "C with X exception"}."""
    return {n.strip() for n in re.split(r"\s+(?:and|or)\s+|,", expression) if n.strip()}


def check_copyright(text, notice):
    """A machine-readable copyright: every component the program's licence
    notice names appears with a licence; every licence used has a stand-alone
    paragraph, every paragraph is used, and the standard texts it points to exist."""
    paras = paragraphs(text)
    header = dict((n, (first, rest)) for n, first, rest in paras[0])
    if header.get("Format", ("",))[0] != DEP5_FORMAT:
        fail(f"the copyright file does not start with Format: {DEP5_FORMAT}")
    for field in ("Upstream-Name", "Upstream-Contact", "Source"):
        if not header.get(field, ("",))[0]:
            fail(f"the copyright header lacks {field}")
    comment = "".join(header.get("Comment", ("", ""))).replace("\n", " ")

    used = set()
    for p in paras[1:]:
        fields = dict((n, first) for n, first, _ in p)
        if "Files" in fields:
            if not fields.get("Copyright") or not fields.get("License"):
                fail(f"a Files paragraph lacks Copyright or License: {p}")
            used |= license_names(fields["License"])
    # The components built into the program are listed in the header comment,
    # each with a "License:" line.
    for expression in re.findall(r"License: (.+?)(?=\s{2,}|\s*\.\s|$)", comment):
        used |= license_names(expression)
    defined = {}
    for p in paras[1:]:
        if p[0][0] == "License":
            name, text_ = p[0][1], p[0][2]
            if not text_.strip():
                fail(f"the licence paragraph {name!r} has no text")
            defined[name] = text_
    if used != set(defined):
        fail(f"licences used {sorted(used)} but paragraphs for {sorted(defined)}")
    for path in re.findall(r"/usr/share/common-licenses/[\w.+-]+", text):
        if not os.path.isfile(path):
            fail(f"the copyright file points to {path}, which this system lacks")

    # "  1. RE2, a regular ..." and "  5. The GNU C++ runtime (libstdc++ ...": the names.
    components = [re.split(r",|\s\(|:", m)[0] for m in re.findall(r"^  \d\. (.+)$", notice, re.M)]
    components = [re.sub(r"^The ", "", c).strip() for c in components]
    if len(components) < 4:
        fail(f"could not read the components from the licence notice: {components}")
    unnamed = [c for c in components if c not in comment]
    if unnamed:
        fail(f"the copyright file does not name {unnamed}, which -license lists")


def check_overrides(path):
    with open(path) as f:
        lines = [l.strip() for l in f if l.strip()]
    tags = [l for l in lines if not l.startswith("#")]
    if set(tags) != OVERRIDDEN or len(tags) != len(set(tags)):
        fail(f"{path} overrides {tags}, want exactly {sorted(OVERRIDDEN)}")
    for before, line in zip([""] + lines, lines):
        if not line.startswith("#") and not before.startswith("#"):
            fail(f"{path}: the override {line!r} has no comment giving its reason")


def check_changelog(path, source_text, version):
    with open(path, "rb") as f:
        raw = f.read()
    # gzip header: no time stamp (reproducible), maximum compression (XFL 2).
    if raw[4:8] != b"\0\0\0\0" or raw[8] != 2:
        fail(f"{path} is not compressed with gzip -9n")
    text = gzip.decompress(raw).decode()
    if text != source_text:
        fail(f"{path} differs from packaging/changelog")
    top = text.splitlines()[0]
    if not top.startswith(f"tw-query-id ({version}) "):
        fail(f"the changelog's top entry is {top!r}, the package version {version}")
    if f" -- {MAINTAINER}  " not in text:
        fail(f"the changelog's entries are not signed by {MAINTAINER}")


def run_lintian(debs):
    r = subprocess.run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                        "--fail-on", "none", "--tag-display-limit", "0", *debs],
                       capture_output=True, timeout=900)
    out = r.stdout.decode(errors="replace")
    if r.returncode != 0:
        fail(f"lintian exited {r.returncode}: {r.stderr.decode(errors='replace')[-2000:]}")
    tags = re.findall(r"^([EWIPXCO]): (\S+?)(?: \w+)?: (\S+)(.*)$", out, re.M)
    bad = [t for t in tags if t[0] in "EW" or (t[0] in "IPX" and t[2] not in ACCEPTED_TAGS)]
    if bad:
        fail("lintian --pedantic:\n" + "\n".join(f"{c}: {p}: {t}{rest}" for c, p, t, rest in bad))
    return len(tags)


def main():
    build_dir, built, sample, prefix, source_dir = sys.argv[1:6]
    if os.geteuid() != 0:
        skip("installing a package needs root")
    need("cpack", "dpkg", "dpkg-deb", "dpkg-query", "dpkg-architecture", "dpkg-shlibdeps", "lintian",
         "readelf", "cmake", "pkg-config", "cc", "/usr/bin/python3")
    already = [p for p in PACKAGES if installed(p)]
    if already:
        skip(f"{already} already installed on this machine; not replacing it")

    arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.decode().strip()
    with open(os.path.join(source_dir, "packaging", "changelog")) as f:
        changelog = f.read()
    revision = re.match(r"tw-query-id \([^)]*-([^-)]+)\)", changelog).group(1)
    program_version = run([built, "-version"]).stdout.decode().split()[-1]
    version = f"{program_version}-{revision}"
    with open(os.path.join(source_dir, "packaging", "copyright")) as f:
        copyright_text = f.read()
    notice = run([built, "-license", "-config-file="]).stdout.decode()
    with open(built, "rb") as f:
        opened = re.findall(rb"libcurl\.so\.\d+", f.read())
    if not opened:
        fail(f"{built} does not name the libcurl it opens")
    libcurl_soname = f"/usr/lib/{multiarch}/{opened[0].decode()}"

    out = tempfile.mkdtemp(prefix="tw-deb-")
    ours = []
    try:
        # The one documented command is `cmake --build BUILD --target package`;
        # cpack with the same configuration writes to a folder of our own.
        run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
             "-B", out], timeout=600)
        debs = {p: os.path.join(out, f"{p}_{version}_{arch}.deb") for p in PACKAGES}
        made = sorted(glob.glob(os.path.join(out, "*.deb")))
        if made != sorted(debs.values()):
            fail(f"cpack made {made}, want {sorted(debs.values())}")
        check_fields(debs, version, arch, libcurl_soname)

        files = {}
        for pkg, deb in debs.items():
            root = os.path.join(out, "x", pkg)
            files[pkg] = files_of(deb, root)
            doc = os.path.join(root, "usr", "share", "doc", pkg)
            with open(os.path.join(doc, "copyright")) as f:
                if f.read() != copyright_text:
                    fail(f"{pkg}: the copyright file differs from packaging/copyright")
            check_changelog(os.path.join(doc, "changelog.Debian.gz"), changelog, version)
            if OVERRIDDEN:
                check_overrides(os.path.join(root, "usr", "share", "lintian", "overrides", pkg))
        check_contents(files, multiarch, prefix)
        check_library_control(debs, version)
        for so in glob.glob(os.path.join(out, "x", LIBRARY, "usr", "lib", multiarch, "libtwqueryid.so.1.*")) + \
                glob.glob(os.path.join(out, "x", PYTHON, "usr", "lib", "python3", "dist-packages", "*.so")):
            check_shared_object(so)
        check_copyright(copyright_text, notice)
        for program in ("tw-query-id", "tw-log-records", "tw-query-report"):
            check_binary(os.path.join(out, "x", RUNTIME, "usr", "bin", program))
        check_static_libraries(glob.glob(os.path.join(out, "x", DEV, "usr", "lib", multiarch, "*.a")))
        tags = run_lintian(list(debs.values()))

        ours = list(PACKAGES)
        dpkg(["-i", *debs.values()])
        if not all(installed(p) for p in PACKAGES):
            fail(f"dpkg -i did not leave all of {PACKAGES} installed")
        with open(sample, "rb") as f:
            data = f.read()
        args = ["-mode", "mysql", "-show-verb", "-show-digest", "-config-file="]
        got = run(["/usr/bin/tw-query-id", *args], input=data)
        want = run([built, *args], input=data)
        if got.stdout != want.stdout or not got.stdout:
            fail("the packaged program digests the sample differently from the built one")
        # tw-query-report reads the packaged tw-query-id's output back.
        report = run(["/usr/bin/tw-query-report", "-format", "tw-query-id", "-show-verb", "-show-digest",
                      "-json", "-top", "0", "-config-file="], input=got.stdout)
        counts = Counter(line.split(b"\t")[0].decode() for line in got.stdout.splitlines())
        objects = [json.loads(line) for line in report.stdout.decode().splitlines()]
        if {o["id"]: o["count"] for o in objects if "id" in o} != counts:
            fail("the packaged tw-query-report counts the IDs differently")
        if shutil.which("man"):
            for page in (RUNTIME, "tw-query-report"):
                where = run(["man", "-w", page]).stdout.decode().strip()
                if where != f"/usr/share/man/man1/{page}.1.gz":
                    fail(f"man finds the {page} page at {where!r}")

        # The development package on the system's own search paths: pkg-config
        # and find_package() with no hint where to look.
        pc = run(["pkg-config", "--modversion", "twqueryid"], env=clean_env()).stdout.decode().strip()
        if pc != program_version:
            fail(f"pkg-config finds twqueryid {pc!r}, want {program_version}")
        example = os.path.join(out, "embed-src")
        shutil.copytree(f"/usr/share/doc/{DEV}/examples/embed", example)
        build = os.path.join(out, "embed-build")
        run(["cmake", "-S", example, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], env=clean_env(),
            timeout=300)
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            found = re.search(r"^twqueryid_DIR:PATH=(.*)$", f.read(), re.M)
        if not found or found.group(1) != f"/usr/lib/{multiarch}/cmake/twqueryid":
            fail(f"find_package(twqueryid) found {found and found.group(1)!r}")
        run(["cmake", "--build", build, "-j", "2"], env=clean_env(), timeout=300)
        check_samples(os.path.join(build, "embed"), "/usr/bin/tw-query-id")

        # The C API from C, on the installed files alone: linked to the shared
        # library through pkg-config, and to the static one; both print what
        # the program prints.
        client = os.path.join(source_dir, "tests", "capi", "c_client.c")
        cflags = run(["pkg-config", "--cflags", "--libs", "twq"], env=clean_env()).stdout.decode().split()
        shared_client = os.path.join(out, "c-client-shared")
        run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", client, *cflags, "-o", shared_client],
            env=clean_env(), timeout=300)
        if f"libtwqueryid.so.1" not in readelf("-d", shared_client):
            fail("the C client built with pkg-config --libs twq does not load libtwqueryid.so.1")
        static_libs = run(["pkg-config", "--static", "--libs-only-l", "re2", "libcrypto"],
                          env=clean_env()).stdout.decode().split()
        static_client = os.path.join(out, "c-client-static")
        run(["cc", "-std=c11", client, f"/usr/lib/{multiarch}/libtwqueryid.a", *static_libs, "-lstdc++", "-lm",
             "-o", static_client], env=clean_env(), timeout=300)
        if "libtwqueryid" in readelf("-d", static_client):
            fail("the C client linked with libtwqueryid.a still loads the shared library")
        want = run(["/usr/bin/tw-query-id", *args], input=data).stdout
        for prog in (shared_client, static_client):
            if run([prog, "mode=mysql"], input=data, env=clean_env()).stdout != want:
                fail(f"{os.path.basename(prog)} prints other lines than tw-query-id {' '.join(args)}")

        # The module, imported by Debian's Python from its own path.
        probe = ("import sys, twqueryid; d = twqueryid.Digester(mode='mysql'); "
                 "q = [r for r in sys.stdin.buffer.read().split(b'\\0') if r]; "
                 "print(twqueryid.__file__); "
                 "sys.stdout.write(''.join('%016x\\t%s\\t%s\\n' % (i, v.decode(), g.decode()) "
                 "for i, v, g in d.digests(q)))")
        env = {k: v for k, v in clean_env().items() if k not in ("PYTHONPATH", "PYTHONHOME")}
        lines = run(["/usr/bin/python3", "-c", probe], input=data, env=env).stdout.decode()
        where, _, digested = lines.partition("\n")
        if where != f"/usr/lib/python3/dist-packages/twqueryid.{PY_SUFFIX}":
            fail(f"Debian's Python imports twqueryid from {where!r}")
        if digested.encode() != want:
            fail("the installed module digests the sample differently from the program")

        dpkg(["-r", *PACKAGES])
        ours = []
        left = [p for p in PACKAGES if installed(p)]
        left += [p for p in ("/usr/bin/tw-query-id", "/usr/bin/tw-query-report", "/usr/include/tw-query-id",
                             f"/usr/lib/{multiarch}/pkgconfig/twqueryid.pc",
                             f"/usr/lib/{multiarch}/libtwqueryid.so.1",
                             f"/usr/lib/python3/dist-packages/twqueryid.{PY_SUFFIX}") if os.path.exists(p)]
        if left:
            fail(f"dpkg -r left {left} behind")
        print(f"built, checked (lintian --pedantic: {tags} tags, each accepted above), installed, "
              f"used and removed {', '.join(os.path.basename(d) for d in debs.values())}")
    finally:
        left = [p for p in ours if installed(p)]
        if left:
            subprocess.run(["dpkg", "-r", *left], capture_output=True, timeout=300)
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
