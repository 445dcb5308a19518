// SQL digest throughput, in bytes of input per second: a few query shapes
// and the captured and public corpora. The digest rewrites its input in
// place, so each iteration first restores a working copy of the records
// from a pristine one, with the timers stopped: the figures are the
// engine's alone. Records stand end to end in one buffer, as a stream
// reader would hold them.
//
// Each corpus also runs through a bare tokenizer (BM_Bare...), the baseline
// the engine's figures are read against in the same run.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/options.h"
#include "core/digest/scan.h"

namespace {

using tw::digest::Digest;
using tw::digest::SqlDigestResult;

// The records of a corpus under the shared data folder, read once.
const std::vector<std::string>& corpus(const std::string& name) {
  static std::map<std::string, std::vector<std::string>> loaded;
  auto [it, fresh] = loaded.try_emplace(name);
  if (fresh) {
    std::ifstream in(std::string(TW_CORPUS_DIR) + "/corpus/" + name, std::ios::binary);
    for (std::string r; std::getline(in, r, '\0');)
      if (!r.empty()) it->second.push_back(r);
  }
  return it->second;
}

// Runs `digest(at, n)` over every record in each iteration. Both the
// engine and the bare tokenizer rewrite their records in place, so each
// iteration first restores them from a pristine copy, with the timers
// stopped. A single short query is repeated so that stopping the timers
// once per iteration costs nothing beside the digests. The buffer is
// padded: the bare tokenizer classes whole blocks past a record's end.
template <typename Digester>
void overRecords(benchmark::State& state, const std::vector<std::string>& records, Digester digest) {
  if (records.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  constexpr std::size_t kMinBatch = 1 << 20, kPad = 64;
  std::string pristine;
  std::vector<std::size_t> sizes;
  do {
    for (const std::string& r : records) {
      pristine += r;
      sizes.push_back(r.size());
    }
  } while (pristine.size() < kMinBatch);
  std::string buffer = pristine + std::string(kPad, ' ');
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer.data(), pristine.data(), pristine.size());
    state.ResumeTiming();
    char* at = buffer.data();
    for (const std::size_t n : sizes) {
      digest(at, n);
      at += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pristine.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sizes.size()));
}

void digestAll(benchmark::State& state, const std::vector<std::string>& records, std::uint32_t flags) {
  const tw::digest::Settings& settings = tw::digest::ProgramDefaults();
  SqlDigestResult result;
  overRecords(state, records, [&](char* at, std::size_t n) {
    Digest(at, n, flags, settings, nullptr, result);
    benchmark::DoNotOptimize(result.Digest.data());
  });
}

#if TW_SIMD
// The least any query normaliser does with a record: class its bytes, copy
// words lower-cased, fold whitespace to one blank, and write "?" for an
// integer or a quoted string. It keeps no other rule, so what it writes is
// no digest. It is the baseline of the engine's figures: run over the same
// records in the same run, it shows how much of a record's time the rules
// take, where the machine's speed moves too much between runs for absolute
// figures alone. Like the engine it rewrites the record in place with the
// engine's own scanners; its bytes are classed 64 at a time, and each
// token is settled from the lanes, with no look at its bytes one by one.
// It reads up to 63 bytes past the record.
std::size_t bareTokens(char* v, std::size_t size) {
  using namespace tw::digest::internal;
  const auto n = static_cast<Pos>(size);
  Pos r = 0, w = 0;
  while (r < n) {
    const Pos block = r;
    std::uint64_t name = 0, space = 0, digit = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i in = load16(v + block + 16 * i);
      const auto digits = static_cast<std::uint64_t>(_mm_movemask_epi8(inRange16(in, '0', '9')));
      name |= (wordLanes16(in) | digits) << (16 * i);
      space |= spaceLanes16(in) << (16 * i);
      digit |= digits << (16 * i);
    }
    if (n - block < 64) {
      const std::uint64_t inside = (std::uint64_t{1} << (n - block)) - 1;
      name &= inside;
      space &= inside;
      digit &= inside;
    }
    // Writes stay behind the read position, so the lanes of what is still
    // to read hold. A token met in the first 48 lanes is seen whole when it
    // is 16 bytes or shorter; a longer one is taken in pieces, as the
    // blocks cut it.
    while (r < n && r - block < 48) {
      const int at = static_cast<int>(r - block);
      if ((digit >> at) & 1) {
        r += std::countr_one(name >> at);
        v[w++] = '?';
      } else if ((name >> at) & 1) {
        const int length = std::countr_one(name >> at);
        copyLoweredExact(v, r, w, length);
        r += length;
        w += length;
      } else if ((space >> at) & 1) {
        r += std::countr_one(space >> at);
        if (w > 0 && v[w - 1] != ' ') v[w++] = ' ';
      } else if (v[r] == '\'' || v[r] == '"') {
        const char* close = findByte(v + r + 1, n - r - 1, v[r]);
        r = close != nullptr ? close - v + 1 : n;
        v[w++] = '?';
      } else {
        v[w++] = v[r++];
      }
    }
  }
  return static_cast<std::size_t>(w);
}

void bareAll(benchmark::State& state, const std::vector<std::string>& records) {
  overRecords(state, records,
              [](char* at, std::size_t n) { benchmark::DoNotOptimize(bareTokens(at, n)); });
}
#endif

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

#if TW_SIMD
void BM_BareCapturedPgsql(benchmark::State& state) { bareAll(state, corpus("captured/pgsql.nul")); }
void BM_BareCapturedMysql(benchmark::State& state) { bareAll(state, corpus("captured/mysql.nul")); }
void BM_BarePublicAnalytic(benchmark::State& state) { bareAll(state, corpus("public/analytic.nul")); }
void BM_BarePublicGeneric(benchmark::State& state) { bareAll(state, corpus("public/generic.nul")); }
void BM_BarePublicMysql(benchmark::State& state) { bareAll(state, corpus("public/mysql.nul")); }
void BM_BarePublicPgsql(benchmark::State& state) { bareAll(state, corpus("public/pgsql.nul")); }
void BM_BarePublicMssql(benchmark::State& state) { bareAll(state, corpus("public/mssql.nul")); }
BENCHMARK(BM_BareCapturedPgsql);
BENCHMARK(BM_BareCapturedMysql);
BENCHMARK(BM_BarePublicAnalytic);
BENCHMARK(BM_BarePublicGeneric);
BENCHMARK(BM_BarePublicMysql);
BENCHMARK(BM_BarePublicPgsql);
BENCHMARK(BM_BarePublicMssql);
#endif

}  // namespace

BENCHMARK_MAIN();
