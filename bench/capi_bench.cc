// The C API's batch call beside the program's own record loop, per record,
// over the same captured streams, default settings. The loop runs as the
// program runs it: records read from a file descriptor in its blocks, lines
// written to /dev/null. The batch call runs as a caller would use it: the
// stream in memory, IDs into an array, through the shared library
// libtwqueryid.so.1. Single calls (twq_query_id per record) are shown too.
//
// Each pass over a stream is a function of its own (programPass, batchPass,
// singlePass), so that bench/scale.py can count the instructions of the
// passes alone with callgrind (--toggle-collect), which a busy machine does
// not disturb as it does the times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tools/tw-query-id/record_loop.h"
#include "tw-query-id/twq.h"

namespace {

struct Stream {
  std::string bytes;
  std::int64_t records = 0;
};

const Stream& captured(const std::string& mode) {
  static std::map<std::string, Stream> loaded;
  if (const auto it = loaded.find(mode); it != loaded.end()) return it->second;
  Stream s;
  std::ifstream in(std::string(TW_CORPUS_DIR) + "/corpus/captured/" + mode + ".nul", std::ios::binary);
  s.bytes.assign(std::istreambuf_iterator<char>(in), {});
  for (std::size_t start = 0; start < s.bytes.size();) {
    std::size_t end = s.bytes.find('\0', start);
    if (end == std::string::npos) end = s.bytes.size();
    s.records += end > start;
    start = end + 1;
  }
  return loaded.emplace(mode, std::move(s)).first->second;
}

[[gnu::noinline]] int programPass(const tw::queryid::LoopOptions& options, int in, int out) {
  lseek(in, 0, SEEK_SET);
  return tw::queryid::RunRecordLoop(options, in, out, out);
}

[[gnu::noinline]] std::int64_t batchPass(const twq_digester* d, const std::string& bytes,
                                         std::vector<twq_record>& records) {
  std::size_t at = 0;
  std::int64_t seen = 0;
  while (at < bytes.size()) {
    std::size_t count = 0, consumed = 0;
    twq_batch(d, bytes.data() + at, bytes.size() - at, 0, TWQ_FINAL, records.data(), records.size(), &count,
              &consumed);
    benchmark::DoNotOptimize(records.data());
    seen += static_cast<std::int64_t>(count);
    at += consumed;
  }
  return seen;
}

[[gnu::noinline]] void singlePass(const twq_digester* d, const std::string& bytes,
                                  const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  for (const auto& [start, length] : spans) {
    std::uint64_t id;
    twq_query_id(d, bytes.data() + start, length, &id);
    benchmark::DoNotOptimize(id);
  }
}

void BM_ProgramLoop(benchmark::State& state, const std::string& mode) {
  const Stream& s = captured(mode);
  if (s.records == 0) {
    state.SkipWithError("captured stream not found");
    return;
  }
  const int in = memfd_create("stream", 0);
  if (write(in, s.bytes.data(), s.bytes.size()) != static_cast<ssize_t>(s.bytes.size())) {
    state.SkipWithError("memfd");
    return;
  }
  const int out = open("/dev/null", O_WRONLY);
  tw::queryid::LoopOptions options;  // the program's default settings
  options.mode = mode;
  for (auto _ : state) {
    if (programPass(options, in, out) != 0) state.SkipWithError("the loop failed");
  }
  close(in);
  close(out);
  state.SetItemsProcessed(state.iterations() * s.records);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.bytes.size()));
}

twq_digester* digester(const std::string& mode) {
  twq_options* o = twq_options_new();
  twq_options_set(o, "mode", mode.c_str());
  twq_digester* d = nullptr;
  twq_new(o, &d);
  twq_options_free(o);
  return d;
}

void BM_Batch(benchmark::State& state, const std::string& mode) {
  const Stream& s = captured(mode);
  if (s.records == 0) {
    state.SkipWithError("captured stream not found");
    return;
  }
  twq_digester* d = digester(mode);
  std::vector<twq_record> records(4096);
  for (auto _ : state) {
    if (batchPass(d, s.bytes, records) != s.records) state.SkipWithError("the batch lost records");
  }
  twq_free(d);
  state.SetItemsProcessed(state.iterations() * s.records);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.bytes.size()));
}

void BM_SingleCalls(benchmark::State& state, const std::string& mode) {
  const Stream& s = captured(mode);
  if (s.records == 0) {
    state.SkipWithError("captured stream not found");
    return;
  }
  twq_digester* d = digester(mode);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t start = 0; start < s.bytes.size();) {
    std::size_t end = s.bytes.find('\0', start);
    if (end == std::string::npos) end = s.bytes.size();
    if (end > start) spans.emplace_back(start, end - start);
    start = end + 1;
  }
  for (auto _ : state) singlePass(d, s.bytes, spans);
  twq_free(d);
  state.SetItemsProcessed(state.iterations() * s.records);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.bytes.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ProgramLoop, pgsql, std::string("pgsql"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Batch, pgsql, std::string("pgsql"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SingleCalls, pgsql, std::string("pgsql"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramLoop, mysql, std::string("mysql"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Batch, mysql, std::string("mysql"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SingleCalls, mysql, std::string("mysql"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramLoop, redis, std::string("redis"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Batch, redis, std::string("redis"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SingleCalls, redis, std::string("redis"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
