#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   ./build.sh example   install what is missing, build, digest examples/queries.nul
#   ./build.sh test      install what is missing, build, run every test
#                        (unit and end-to-end, then again under ASan/UBSan,
#                        then a short run of each fuzz target)
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ cmake ninja-build pkg-config python3 libre2-dev libssl-dev
  nlohmann-json3-dev libcurl4-openssl-dev zlib1g-dev libzstd-dev libgtest-dev libgmock-dev
  libbenchmark-dev clang libclang-rt-14-dev
  dpkg-dev file groff-base
  postgresql mariadb-server mariadb-client redis-server redis-tools sysbench parallel)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

jobs=$(nproc)

build_release() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$jobs"
}

build_sanitize() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTW_SANITIZE=ON -DTW_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
}

build_fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTW_BUILD_FUZZ=ON -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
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
    install_missing
    build_release
    ./build/tw-query-id -show-verb -show-digest <examples/queries.nul
    ;;
  test)
    install_missing
    build_release
    ctest --test-dir build --output-on-failure -j "$jobs"
    build_sanitize
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"
    build_fuzz
    fuzz_smoke
    ;;
  *)
    sed -n '2,7p' "$0"
    exit 2
    ;;
esac
