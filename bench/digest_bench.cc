// SQL digest throughput, in bytes of input per second: a few query shapes
// and the captured and public corpora. The digest rewrites its input in
// place, so each iteration first restores a working copy of the records
// from a pristine one, with the timers stopped: the figures are the
// engine's alone. Records stand end to end in one buffer, as a stream
// reader would hold them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/digest/digest.h"

namespace {

using tw::digest::Digest;
using tw::digest::SqlDigestResult;

void frontEndDefaults() {
  tw::digest::SetMaxDigestLength(2048);
  tw::digest::SetCollapsibleIdPrefix({"temp_", "tmp_"});
}

// The records of a corpus under the shared data folder, read once.
const std::vector<std::string>& corpus(const std::string& name) {
  static std::map<std::string, std::vector<std::string>> loaded;
  auto [it, fresh] = loaded.try_emplace(name);
  if (fresh) {
    std::ifstream in(std::string(TW_SHARED_DIR) + "/corpus/" + name, std::ios::binary);
    for (std::string r; std::getline(in, r, '\0');)
      if (!r.empty()) it->second.push_back(r);
  }
  return it->second;
}

void digestAll(benchmark::State& state, const std::vector<std::string>& records, std::uint32_t flags) {
  if (records.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  frontEndDefaults();
  // A single short query is repeated so that stopping the timers once per
  // iteration costs nothing beside the digests.
  constexpr std::size_t kMinBatch = 1 << 20;
  std::string pristine;
  std::vector<std::size_t> sizes;
  std::int64_t records_per_iteration = 0;
  do {
    for (const std::string& r : records) {
      pristine += r;
      sizes.push_back(r.size());
      ++records_per_iteration;
    }
  } while (pristine.size() < kMinBatch);
  std::string buffer = pristine;
  SqlDigestResult result;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer.data(), pristine.data(), pristine.size());
    state.ResumeTiming();
    char* at = buffer.data();
    for (const std::size_t n : sizes) {
      Digest(at, n, flags, nullptr, result);
      benchmark::DoNotOptimize(result.Digest.data());
      at += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pristine.size()));
  state.SetItemsProcessed(state.iterations() * records_per_iteration);
}

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

void BM_PointSelect(benchmark::State& state) {
  digestAll(state, {"SELECT abalance FROM pgbench_accounts WHERE aid = 48213;"}, tw::digest::kPgsql);
}
void BM_MultiRowInsert(benchmark::State& state) {
  digestAll(state, {"INSERT INTO sbtest1 (id, k, c, pad) VALUES " +
                    repeat("(1234, 5678, '68487932199-96439406143-93774651418-41631865787', '22195207048-70116052123'),", 200) +
                    "(1, 2, 'x', 'y')"},
            tw::digest::kMysql);
}
void BM_InList1000(benchmark::State& state) {
  std::string q = "SELECT c FROM sbtest1 WHERE id IN (";
  for (int i = 0; i < 1000; ++i) q += std::to_string(100000 + i * 7) + (i < 999 ? ", " : ")");
  digestAll(state, {q}, tw::digest::kMysql);
}
void BM_Query64KiB(benchmark::State& state) {
  std::string q = "SELECT ";
  while (q.size() < 65536) q += "t1.col_" + std::to_string(q.size()) + " + 'lit' * 3.5, ";
  q += "1 FROM t1";
  digestAll(state, {q}, tw::digest::kMysql | tw::digest::kNoMaxLength);
}
void BM_CapturedPgsql(benchmark::State& state) {
  digestAll(state, corpus("captured/pgsql.nul"), tw::digest::kPgsql);
}
void BM_CapturedMysql(benchmark::State& state) {
  digestAll(state, corpus("captured/mysql.nul"), tw::digest::kMysql);
}
// Every rewrite on at once: columns, tables, conditions, first statement only.
void BM_CapturedMysqlRewrites(benchmark::State& state) {
  digestAll(state, corpus("captured/mysql.nul"),
            tw::digest::kMysql | tw::digest::kStripSelectColumns | tw::digest::kStripUpdateColumns |
                tw::digest::kStripInsertColumns | tw::digest::kStripSelectTablesAlways |
                tw::digest::kCollapseWhereAlways | tw::digest::kTruncateMultiStmt);
}
void BM_PublicAnalytic(benchmark::State& state) {
  digestAll(state, corpus("public/analytic.nul"), tw::digest::kMssql);
}
void BM_PublicGeneric(benchmark::State& state) {
  digestAll(state, corpus("public/generic.nul"), tw::digest::kMysql);
}
// The dialect corpora: short statements dense with syntax, each in its own
// dialect.
void BM_PublicMysql(benchmark::State& state) {
  digestAll(state, corpus("public/mysql.nul"), tw::digest::kMysql);
}
void BM_PublicPgsql(benchmark::State& state) {
  digestAll(state, corpus("public/pgsql.nul"), tw::digest::kPgsql);
}
void BM_PublicMssql(benchmark::State& state) {
  digestAll(state, corpus("public/mssql.nul"), tw::digest::kMssql);
}

BENCHMARK(BM_PointSelect);
BENCHMARK(BM_MultiRowInsert);
BENCHMARK(BM_InList1000);
BENCHMARK(BM_Query64KiB);
BENCHMARK(BM_CapturedPgsql);
BENCHMARK(BM_CapturedMysql);
BENCHMARK(BM_CapturedMysqlRewrites);
BENCHMARK(BM_PublicAnalytic);
BENCHMARK(BM_PublicGeneric);
BENCHMARK(BM_PublicMysql);
BENCHMARK(BM_PublicPgsql);
BENCHMARK(BM_PublicMssql);

}  // namespace

BENCHMARK_MAIN();
