// One digester shared by many threads, digesters with other settings used
// beside it, and digesters made and freed while others digest: every thread
// gets exactly the IDs one thread alone gets. Built and run under
// ThreadSanitizer too (./build.sh test), which reports any access to shared
// memory that is not safe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"
#include "tw-query-id/twq.h"

namespace {

using twtest::ReadFile;

twq_digester* digester(const std::vector<std::pair<const char*, const char*>>& options) {
  twq_options* o = twq_options_new();
  for (const auto& [name, value] : options) EXPECT_EQ(twq_options_set(o, name, value), TWQ_OK) << name;
  twq_digester* d = nullptr;
  EXPECT_EQ(twq_new(o, &d), TWQ_OK);
  twq_options_free(o);
  return d;
}

struct Stream {
  std::string input;
  twq_digester* digester;
  std::vector<std::uint64_t> want;  // one thread alone
};

std::vector<std::uint64_t> batchIDs(twq_digester* d, const std::string& input) {
  std::vector<twq_record> records(4096);
  std::vector<std::uint64_t> ids;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t count = 0, consumed = 0;
    EXPECT_EQ(twq_batch(d, input.data() + at, input.size() - at, 0, TWQ_FINAL, records.data(), records.size(),
                        &count, &consumed),
              TWQ_OK);
    for (std::size_t i = 0; i < count; ++i) ids.push_back(records[i].id);
    if (consumed == 0) break;
    at += consumed;
  }
  return ids;
}

// One query at a time through twq_sql_digest or twq_redis_digest.
std::vector<std::uint64_t> singleIDs(twq_digester* d, const std::string& input, bool redis) {
  std::vector<std::uint64_t> ids;
  std::vector<char> buffer(1 << 20);
  for (std::size_t start = 0, end; start < input.size(); start = end + 1) {
    end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    if (end == start) continue;
    twq_digest r{};
    const int status = redis ? twq_redis_digest(d, input.data() + start, end - start, buffer.data(), buffer.size(), &r)
                             : twq_sql_digest(d, input.data() + start, end - start, buffer.data(), buffer.size(), &r);
    EXPECT_EQ(status, TWQ_OK);
    ids.push_back(r.id);
  }
  return ids;
}

TEST(Threads, SharedDigestersGiveEachThreadTheSingleThreadedIDs) {
  const std::string data = TW_CORPUS_DIR;
  const std::string pgsql = ReadFile(data + "/corpus/captured/pgsql.nul").substr(0, 1500000);
  const std::string mysql = ReadFile(data + "/corpus/captured/mysql.nul").substr(0, 1500000);
  const std::string redis = ReadFile(data + "/corpus/captured/redis.nul").substr(0, 600000);
  std::vector<Stream> streams{
      {pgsql, digester({{"mode", "pgsql"}}), {}},
      {pgsql, digester({{"mode", "pgsql"}, {"max-digest-length", "48"}, {"digest-pfx-collapse", "pgbench_"}}), {}},
      {mysql, digester({{"mode", "mysql"}, {"strip-select-columns", "always"},
                        {"digest-flag-triggers", "from sbtest1"}, {"trigger-flags", "both"}}), {}},
      {mysql, digester({{"mode", "mysql"}, {"digest-protect-regexp", "sbtest[0-9]+"}}), {}},
      {redis, digester({{"mode", "redis"}}), {}},
  };
  for (Stream& s : streams) s.want = batchIDs(s.digester, s.input);
  ASSERT_NE(streams[0].want, streams[1].want);
  ASSERT_NE(streams[2].want, streams[3].want);

  constexpr int kThreads = 6;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < streams.size(); ++round) {
        const Stream& s = streams[(t + round) % streams.size()];
        const bool redis = &s == &streams.back();
        if (batchIDs(s.digester, s.input) != s.want) ++mismatches;
        // The first records one at a time: the same IDs as the batch's.
        const std::vector<std::uint64_t> single = singleIDs(s.digester, s.input.substr(0, s.input.find('\0', 200000)), redis);
        if (single.empty() || !std::equal(single.begin(), single.end(), s.want.begin())) ++mismatches;
      }
    });
  }
  // Meanwhile digesters come and go, with settings of their own.
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      twq_digester* d = digester({{"mode", i % 2 ? "mssql" : "mysql"}, {"max-digest-length", i % 2 ? "16" : "4096"},
                                  {"collapse-where-conditions", "always"}, {"strip-columns-regexp", "from"}});
      std::uint64_t id = 0;
      EXPECT_EQ(twq_query_id(d, "select a, b from t where x = 1", 30, &id), TWQ_OK);
      twq_free(d);
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (Stream& s : streams) twq_free(s.digester);
}

}  // namespace
