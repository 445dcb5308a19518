// SQL digest throughput, in bytes of input per second: a few query shapes
// and the captured and public corpora. Each iteration copies the query into
// a reused buffer first (the digest rewrites it in place); the copy is a
// memcpy and small beside the pass.
#include <benchmark/benchmark.h>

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
  std::string buffer;
  SqlDigestResult result;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& r : records) {
      buffer.assign(r);
      Digest(buffer.data(), buffer.size(), flags, nullptr, result);
      benchmark::DoNotOptimize(result.Digest.data());
      bytes += static_cast<std::int64_t>(r.size());
    }
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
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

BENCHMARK(BM_PointSelect);
BENCHMARK(BM_MultiRowInsert);
BENCHMARK(BM_InList1000);
BENCHMARK(BM_Query64KiB);
BENCHMARK(BM_CapturedPgsql);
BENCHMARK(BM_CapturedMysql);
BENCHMARK(BM_CapturedMysqlRewrites);
BENCHMARK(BM_PublicAnalytic);
BENCHMARK(BM_PublicGeneric);

}  // namespace

BENCHMARK_MAIN();
