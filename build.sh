#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   ./build.sh example   install what building and running the program needs,
#                        build it, digest examples/queries.nul
#   ./build.sh test      also install what the tests need, build, run every test
#                        (unit and end-to-end, the Python module's pytest suites
#                        and a Dask cluster on loopback, then again under
#                        ASan/UBSan, the digest's golden and corpus tests with
#                        its byte loops, the core libraries' tests built for
#                        arm64 and run under qemu, the C API's thread test
#                        under TSan, then a short run of each fuzz target)
set -euo pipefail
cd "$(dirname "$0")"

# Building and running the program: compiler, build tools, the libraries it links.
example_packages=(g++ cmake ninja-build pkg-config libre2-dev libssl-dev
  nlohmann-json3-dev libcurl4-openssl-dev zlib1g-dev libzstd-dev)
# The tests besides: test and benchmark libraries, clang with its sanitizer and
# fuzzer runtimes, package tools, the servers and clients the end-to-end tests
# run privately, and the tools they work with or compare against (zstd: the
# PostgreSQL test compresses a real log with the command-line tool).
test_packages=(python3 libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  dpkg-dev file groff-base lintian
  postgresql mariadb-server mariadb-client redis-server redis-tools sysbench parallel zstd
  python3-dev pybind11-dev python3-pybind11 python3-distributed python3-pytest
  chromium pgbadger percona-toolkit)
# The arm64 cross build of the core libraries' tests: Debian's cross compiler,
# qemu to run what it builds, and the arm64 builds of the libraries they link.
arm64_packages=(g++-aarch64-linux-gnu qemu-user-static
  libre2-dev:arm64 libssl-dev:arm64 libcurl4-openssl-dev:arm64 zlib1g-dev:arm64
  libzstd-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64)
# Packages that bring a system service; the tests start servers of their own.
declare -A service_of=([postgresql]=postgresql [mariadb-server]=mariadb [redis-server]=redis-server)

policy=/usr/sbin/policy-rc.d
policy_saved=

# Installing a server package must leave no service running and none set to
# start at boot, and no database cluster: while apt runs, a policy-rc.d denies
# every start; afterwards the clusters the packages created are dropped and
# the new services disabled.
hold_services() {
  if [ -e "$policy" ]; then
    policy_saved=$(mktemp)
    cp -p "$policy" "$policy_saved"
  fi
  trap release_services EXIT
  printf '#!/bin/sh\n# Written by build.sh while it installs packages: no service starts.\nexit 101\n' >"$policy"
  chmod 755 "$policy"
}

release_services() {
  if [ -n "$policy_saved" ]; then
    mv -f "$policy_saved" "$policy"
    policy_saved=
  else
    rm -f "$policy"
  fi
  trap - EXIT
}

pg_clusters() {
  if command -v pg_lsclusters >/dev/null; then
    pg_lsclusters --no-header | awk '{print $1, $2}'
  fi
}

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if ((EUID != 0)); then
    echo "missing Debian packages: ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  local clusters_before
  clusters_before=$(pg_clusters)
  hold_services
  apt-get update
  # Only what is named here and what it depends on: packages apt merely
  # recommends would bring a mail server, cron and more services with them.
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  release_services

  local version name
  while read -r version name; do
    [ -n "$version" ] || continue
    if ! grep -qxF "$version $name" <<<"$clusters_before"; then
      echo "dropping the PostgreSQL cluster $version/$name that the package created"
      pg_dropcluster --stop "$version" "$name"
    fi
  done <<<"$(pg_clusters)"
  for p in "${missing[@]}"; do
    local service=${service_of[$p]:-}
    [ -n "$service" ] || continue
    echo "disabling the $service service that $p installed"
    if [ -d /run/systemd/system ]; then
      systemctl disable --now "$service"
    elif [ -x "/etc/init.d/$service" ]; then
      update-rc.d "$service" disable
    fi
  done
}

jobs=$(nproc)

# ./build.sh test treats a compiler warning as an error, so none creeps in.
build_release() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build build -j "$jobs"
}

build_sanitize() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTW_SANITIZE=ON -DTW_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build-asan -j "$jobs"
}

# The digest's byte loops, which targets without SSE2 take: the engine's
# golden, corpus and worst-case tests, built with TW_SCALAR.
build_scalar() {
  cmake -S . -B build-scalar -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_SCALAR=ON -DTW_BUILD_BENCH=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build-scalar -j "$jobs" --target digest_corpus_test digest_digest_test digest_worst_case_test
}

# The core libraries' tests (digest with its golden, corpus and worst-case
# suites, redis, ident, logs) built for arm64, where the digest takes its byte
# loops as the target has no SSE2; ctest runs them under qemu.
build_arm64() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if ((EUID != 0)); then
      echo "the arm64 architecture is not enabled in dpkg; run as root to add it" >&2
      exit 1
    fi
    dpkg --add-architecture arm64
  fi
  install_missing "${arm64_packages[@]}"
  cmake -S . -B build-arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DTW_BUILD_BENCH=OFF -DTW_BUILD_PYTHON=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build-arm64 -j "$jobs" --target core_tests
}

build_fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTW_BUILD_FUZZ=ON -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build-fuzz -j "$jobs"
}

# ThreadSanitizer needs a build of its own; it runs the C API's test of
# digesters shared by threads.
build_tsan() {
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTW_SANITIZE_THREAD=ON -DTW_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build-tsan -j "$jobs" --target tw-query-id capi_thread_test
}

# A few seconds of each fuzz target, starting from its seed corpus.
fuzz_smoke() {
  local seconds=${FUZZ_SECONDS:-10} target
  for target in build-fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    local name work
    name=$(basename "$target")
    work=$(mktemp -d)
    echo "fuzz smoke: $name (${seconds}s)"
    "$target" -max_total_time="$seconds" -max_len=4096 "$work" "fuzz/corpus/${name#fuzz_}" \
      >"$work.log" 2>&1 || { tail -n 40 "$work.log"; return 1; }
    rm -rf "$work" "$work.log"
  done
}

case "${1:-}" in
  example)
    install_missing "${example_packages[@]}"
    build_release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=OFF -DTW_BUILD_PYTHON=OFF \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF
    ./build/tw-query-id -show-verb -show-digest <examples/queries.nul
    ;;
  test)
    install_missing "${example_packages[@]}" "${test_packages[@]}"
    build_release -DTW_BUILD_TESTS=ON -DTW_BUILD_BENCH=ON -DTW_BUILD_PYTHON=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    ctest --test-dir build --output-on-failure -j "$jobs"
    build_sanitize
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"
    build_scalar
    build-scalar/tests/core/digest/digest_corpus_test
    build-scalar/tests/core/digest/digest_digest_test
    build-scalar/tests/core/digest/digest_worst_case_test
    build_arm64
    ctest --test-dir build-arm64 -L core --output-on-failure -j "$jobs"
    build_tsan
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -R '^Threads[.]' --output-on-failure
    build_fuzz
    fuzz_smoke
    ;;
  *)
    sed -n '2,8p' "$0"
    exit 2
    ;;
esac
