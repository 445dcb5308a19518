#!/usr/bin/env python3
"""The engines as an installed library: the headers, static libraries, CMake
package and pkg-config file that `cmake --install` puts in place are enough to
build examples/embed, and that program digests exactly as the installed
tw-query-id does.

Built three ways, each from installed files only: find_package(twqueryid) with
CMAKE_PREFIX_PATH at the install prefix; the compiler with
`pkg-config --cflags --libs twqueryid`; and find_package again from a copy of
the prefix moved elsewhere (the package must not remember where it was
installed).

Usage: embed_test.py PREFIX EXAMPLE_DIR CMAKE CXX QUERIES_NUL [CORPUS_DIR]
"""
import glob
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import fail, installed, need, run

MODES = ("mssql", "mysql", "pgsql", "redis")
HEADERS = ("core/digest/digest.h", "core/digest/options.h", "core/redis/digest.h", "core/digest/redis/digest.h",
           "core/ident/ident.h", "twq.h")
LIBS = ("libtw_digest.a", "libtw_redis.a", "libtw_ident.a")


def clean_env(**extra):
    """No TW_ options, and no search paths but the ones a step names."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TW_") and k not in ("CMAKE_PREFIX_PATH", "PKG_CONFIG_PATH",
                                                    "CPATH", "CPLUS_INCLUDE_PATH", "LIBRARY_PATH")}
    env.update(extra)
    return env


def libdir_of(prefix):
    dirs = [os.path.dirname(p) for p in glob.glob(os.path.join(prefix, "lib*", "**", "libtw_digest.a"),
                                                  recursive=True)]
    if len(dirs) != 1:
        fail(f"expected one libtw_digest.a under {prefix}, found {dirs}")
    return dirs[0]


def check_layout(prefix):
    inc = os.path.join(prefix, "include", "tw-query-id")
    for h in HEADERS:
        if not os.path.isfile(os.path.join(inc, h)):
            fail(f"{inc}/{h} is not installed")
    libdir = libdir_of(prefix)
    for lib in LIBS:
        if not os.path.isfile(os.path.join(libdir, lib)):
            fail(f"{libdir}/{lib} is not installed")
    for f in ("twqueryidConfig.cmake", "twqueryidConfigVersion.cmake", "twqueryidTargets.cmake"):
        if not os.path.isfile(os.path.join(libdir, "cmake", "twqueryid", f)):
            fail(f"{libdir}/cmake/twqueryid/{f} is not installed")
    if not os.path.isfile(os.path.join(libdir, "pkgconfig", "twqueryid.pc")):
        fail(f"{libdir}/pkgconfig/twqueryid.pc is not installed")
    # Only the public headers: the engine's internals stay private.
    found = sorted(os.path.relpath(p, inc) for p in glob.glob(os.path.join(inc, "**", "*.h"),
                                                               recursive=True))
    if found != sorted(HEADERS):
        fail(f"installed headers {found}, want {sorted(HEADERS)}")
    return libdir


def cmake_build(cmake, cxx, example, prefix, work, source_dir):
    """Configures and builds the example against `prefix` alone; returns the program."""
    build = os.path.join(work, "build")
    env = clean_env()
    run([cmake, "-S", example, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}",
         f"-DCMAKE_CXX_COMPILER={cxx}", "-DCMAKE_BUILD_TYPE=Release",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"], env=env, timeout=240)
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    want = os.path.join(os.path.realpath(libdir_of(prefix)), "cmake", "twqueryid")
    got = [l.split("=", 1)[1] for l in cache.splitlines() if l.startswith("twqueryid_DIR:")]
    if [os.path.realpath(g) for g in got] != [want]:
        fail(f"find_package found twqueryid at {got}, not {want}")
    run([cmake, "--build", build, "-j", "2"], env=env, timeout=240)
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = f.read()
    # The build must see the installed headers, never this source tree's.
    if os.path.join(prefix, "include", "tw-query-id") not in commands:
        fail(f"the example was not compiled against {prefix}/include/tw-query-id:\n{commands}")
    if os.path.join(source_dir, "src") in commands:
        fail(f"the example was compiled against the source tree:\n{commands}")
    prog = os.path.join(build, "embed")
    if not os.access(prog, os.X_OK):
        fail(f"{prog} was not built")
    return prog


def pkgconfig_build(cxx, example, prefix, work, version):
    env = clean_env(PKG_CONFIG_PATH=os.path.join(libdir_of(prefix), "pkgconfig"))
    got_version = run(["pkg-config", "--modversion", "twqueryid"], env=env).stdout.decode().strip()
    if got_version != version:
        fail(f"pkg-config reports version {got_version!r}, the program {version!r}")
    flags = run(["pkg-config", "--cflags", "--libs", "twqueryid"], env=env).stdout.decode().split()
    includes = [os.path.normpath(f[2:]) for f in flags if f.startswith("-I")]
    if os.path.join(prefix, "include", "tw-query-id") not in includes:
        fail(f"pkg-config flags do not name {prefix}/include/tw-query-id: {flags}")
    prog = os.path.join(work, "embed-pc")
    run([cxx, "-std=c++20", "-O2", os.path.join(example, "main.cc"), *flags, "-o", prog],
        env=env, timeout=240)
    return prog


def check_former_redis_path(cxx, prefix, work, tool):
    """A program that includes the Redis header by its former path,
    core/digest/redis/digest.h, still builds and digests as the program does."""
    env = clean_env(PKG_CONFIG_PATH=os.path.join(libdir_of(prefix), "pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "twqueryid"], env=env).stdout.decode().split()
    source = os.path.join(work, "former_path.cc")
    with open(source, "w") as f:
        f.write('#include <cstdio>\n#include "core/digest/redis/digest.h"\n'
                'int main() {\n'
                '  auto [verb, digest] = tw::redis::Digest("HSET cart:77 item:5 2");\n'
                '  std::printf("%s\\t%s\\n", verb.c_str(), digest.c_str());\n'
                '}\n')
    prog = os.path.join(work, "former-path")
    run([cxx, "-std=c++20", "-O2", source, *flags, "-o", prog], env=env, timeout=240)
    got = run([prog], env=clean_env()).stdout.decode()
    want = run([tool, "-mode", "redis", "-show-verb", "-show-digest", "-config-file="],
               input=b"HSET cart:77 item:5 2", env=clean_env()).stdout.decode()
    if "\t" + got != want[want.index("\t"):]:
        fail(f"former header path: the library gives {got!r}, the program {want!r}")


def check_samples(prog, tool):
    """The built-in samples: every mode, each line as the program digests the query."""
    out = run([prog], env=clean_env()).stdout.decode()
    lines = out.splitlines()
    seen = set()
    for line in lines:
        parts = line.split("\t")
        if len(parts) != 5:
            fail(f"sample line has {len(parts)} columns, not mode, ID, verb, digest, query: {line!r}")
        mode, query = parts[0], parts[4]
        want = run([tool, "-mode", mode, "-show-verb", "-show-digest", "-config-file="],
                   input=query.encode(), env=clean_env()).stdout.decode()
        if want != "\t".join(parts[1:4]) + "\n":
            fail(f"{mode} sample {query!r}: library gives {parts[1:4]}, the program {want!r}")
        seen.add(mode)
    if seen != set(MODES):
        fail(f"the samples cover {sorted(seen)}, not every mode {list(MODES)}")
    return out


def check_stream(prog, tool, mode, data, name):
    got = run([prog, mode], input=data, env=clean_env(), timeout=240).stdout
    want = run([tool, "-mode", mode, "-show-verb", "-show-digest", "-config-file="],
               input=data, env=clean_env(), timeout=240).stdout
    records = sum(1 for r in data.split(b"\0") if r)
    lines = want.count(b"\n")
    if lines != records:
        fail(f"{name} ({mode}): the program wrote {lines} lines for {records} records")
    if got != want:
        g, w = got.split(b"\n"), want.split(b"\n")
        for i, (a, b) in enumerate(zip(g, w)):
            if a != b:
                fail(f"{name} ({mode}) line {i + 1}: library {a[:300]!r}, program {b[:300]!r}")
        fail(f"{name} ({mode}): library wrote {len(g)} lines, the program {len(w)}")
    return records


def edge_records():
    """Queries that depend on the program's own defaults (digest length, name
    prefixes) and on byte handling, so a library that differed would show."""
    long_where = " AND ".join(f"c{i} = {i}" for i in range(400))
    return b"\0".join(q.encode("utf-8", "surrogateescape") for q in [
        f"SELECT * FROM t WHERE {long_where}",                      # past the 2048-byte default
        "SELECT a FROM temp_9912 JOIN tmp_x1 ON 1=1",               # the default name prefixes
        "select *\r\n  from users\r\nwhere id = 7 -- admin",       # CRLF and comments
        "INSERT INTO t (a, b) VALUES (1, 'x'), (2, 'y'), (3, 'z')",
        "SELECT 'caf\u00e9', N'\u65e5\u672c' FROM \"T\"\tWHERE x IN (1,2)",
        "SELECT '\udcff\udcfe' FROM t",                             # bytes that are not UTF-8
        "", "",                                                     # empty records: no line
        "GET user:1001", "SET session:ab12 xyz EX 60", "FLUSHALL", "NOSUCHCOMMAND a b",
        "CLIENT NOSUCH", "hset cart:77 item:5 2", "   ",
    ]) + b"\0"


def main():
    if len(sys.argv) not in (6, 7):
        fail(__doc__)
    prefix, example, cmake, cxx, queries = (os.path.abspath(a) if os.sep in a else a
                                            for a in sys.argv[1:6])
    corpus = sys.argv[6] if len(sys.argv) == 7 else ""
    need(cmake, cxx)
    tool, _ = installed(prefix)
    version = run([tool, "-version"]).stdout.decode().split()[-1]
    source_dir = os.path.dirname(os.path.dirname(example))
    libdir = check_layout(prefix)
    print(f"installed: {len(HEADERS)} headers, {len(LIBS)} libraries, CMake package and "
          f"pkg-config file in {os.path.relpath(libdir, prefix)}")

    inputs = [("edge cases", m, edge_records()) for m in MODES]
    with open(queries, "rb") as f:
        inputs += [(os.path.basename(queries), m, f.read()) for m in ("mssql", "mysql", "pgsql")]
    public = sorted(glob.glob(os.path.join(corpus, "public", "*.nul")))
    if not public:
        fail(f"no query corpora at {corpus!r}: the repository's tests/data is incomplete")
    for path in public:
        with open(path, "rb") as f:
            data = f.read()
        name = os.path.basename(path)[:-4]
        for m in ((name,) if name in MODES else ("mssql", "mysql", "pgsql")):
            inputs.append((f"public/{name}", m, data))
    for m in ("mysql", "pgsql", "redis"):  # no SQL Server stream was captured
        with open(os.path.join(corpus, "captured", f"{m}.nul"), "rb") as f:
            inputs.append((f"captured/{m}", m, f.read()))

    work = tempfile.mkdtemp(prefix="tw-e2e-embed-")
    try:
        builds = {}
        os.mkdir(os.path.join(work, "cmake"))
        builds["find_package"] = cmake_build(cmake, cxx, example, prefix,
                                             os.path.join(work, "cmake"), source_dir)
        if shutil.which("pkg-config"):
            builds["pkg-config"] = pkgconfig_build(cxx, example, prefix, work, version)
            check_former_redis_path(cxx, prefix, work, tool)
        else:
            fail("pkg-config is not installed (Debian: pkg-config, listed in build.sh)")
        # The same package from a copy of the prefix somewhere else.
        moved = os.path.join(work, "moved-prefix")
        shutil.copytree(prefix, moved, symlinks=True)
        os.mkdir(os.path.join(work, "moved"))
        builds["find_package, moved prefix"] = cmake_build(cmake, cxx, example, moved,
                                                           os.path.join(work, "moved"), source_dir)

        samples = None
        for how, prog in builds.items():
            out = check_samples(prog, tool)
            if samples is not None and out != samples:
                fail(f"the {how} build prints other samples:\n{out}\nthan\n{samples}")
            samples = out
            total = 0
            for name, mode, data in inputs:
                total += check_stream(prog, tool, mode, data, name)
            print(f"{how}: samples and {total} records in {len(inputs)} inputs "
                  f"equal to tw-query-id")
        print(samples, end="")

        # The C API from the same tree: tests/capi/c_client.c built with
        # `pkg-config --cflags --libs twq`, loading the installed
        # libtwqueryid.so.1, prints what the program prints.
        env = clean_env(PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "twq"], env=env).stdout.decode().split()
        client = os.path.join(work, "c-client")
        run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror",
             os.path.join(source_dir, "tests", "capi", "c_client.c"), *flags, "-o", client], env=env, timeout=240)
        run_env = clean_env(LD_LIBRARY_PATH=libdir)
        for name, mode, data in inputs:
            want = run([tool, "-mode", mode, "-show-verb", "-show-digest", "-config-file="], input=data,
                       env=clean_env(), timeout=240).stdout
            if run([client, f"mode={mode}"], input=data, env=run_env, timeout=240).stdout != want:
                fail(f"{name} ({mode}): the C client on the installed library differs from the program")
        print(f"C API: c_client on the installed libtwqueryid.so.1 equal to tw-query-id on {len(inputs)} inputs")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
