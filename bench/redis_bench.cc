// Redis digest throughput over a real client's command stream (a MONITOR
// capture of redis-benchmark and hand-written workloads, NUL-separated).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/redis/digest.h"

namespace {

// Splits the captured command stream once into views over one buffer, then times the Redis digest
// of every view in each iteration. The views in records point into bytes, so bytes must stay
// unchanged, and a copied Corpus would still view the original's buffer.
struct Corpus {
  std::string bytes;
  std::vector<std::string_view> records;
};

const Corpus& RedisCapture() {
  static const Corpus corpus = [] {
    Corpus c;
    std::ifstream in(std::string(TW_CORPUS_DIR) + "/corpus/captured/redis.nul", std::ios::binary);
    c.bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::string_view rest = c.bytes;
    // A final NUL adds no empty record, but adjacent NULs do: "a", NUL, NUL, "b", NUL gives "a",
    // "" and "b".
    while (!rest.empty()) {
      const std::size_t end = rest.find('\0');
      c.records.push_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return c;
  }();
  return corpus;
}

void BM_RedisDigest(benchmark::State& state) {
  const Corpus& corpus = RedisCapture();
  // A file that cannot be opened reads as empty, so it ends up here too.
  if (corpus.records.empty()) {
    state.SkipWithError("redis capture not found");
    return;
  }
  std::string verb, digest;
  for (auto _ : state) {
    for (std::string_view record : corpus.records) {
      tw::redis::Digest(record, {}, verb, digest);
      benchmark::DoNotOptimize(digest.data());
    }
  }
  // The byte count includes the NUL separators, which the digest never sees.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.records.size()));
}
BENCHMARK(BM_RedisDigest)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
