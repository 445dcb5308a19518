// Memory at the C API: once a thread's working memory has grown, digesting
// allocates nothing per record; and an allocation that fails costs the call
// it happens in, or in a batch the record, never the digester or the thread.
//
// Linked with the counting operator new (tests/support/counting_new.h), which
// also fails on request in the thread that asks.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "counting_new.h"
#include "files.h"
#include "tw-query-id/twq.h"

namespace {

using tw::testing::Allocations;
using tw::testing::FailAllocationsInThisThread;
using twtest::ReadFile;

twq_digester* digester(const char* mode) {
  twq_options* o = twq_options_new();
  EXPECT_EQ(twq_options_set(o, "mode", mode), TWQ_OK);
  twq_digester* d = nullptr;
  EXPECT_EQ(twq_new(o, &d), TWQ_OK);
  twq_options_free(o);
  return d;
}

std::vector<std::uint64_t> batchIDs(twq_digester* d, const std::string& input, std::vector<twq_record>& records) {
  std::size_t count = 0, consumed = 0;
  EXPECT_EQ(twq_batch(d, input.data(), input.size(), 0, TWQ_FINAL, records.data(), records.size(), &count,
                      &consumed),
            TWQ_OK);
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back(records[i].id);
  return ids;
}

// The captured streams, in batches and one query at a time: the second pass
// over each allocates nothing at all.
TEST(Memory, NothingPerRecordOnceWarm) {
  for (const char* mode : {"pgsql", "mysql", "redis"}) {
    const std::string input = ReadFile(std::string(TW_CORPUS_DIR) + "/corpus/captured/" + mode + ".nul");
    twq_digester* d = digester(mode);
    std::vector<twq_record> records(input.size() / 2);
    std::vector<std::string> queries;
    for (std::size_t start = 0, end; start < input.size(); start = end + 1) {
      end = input.find('\0', start);
      if (end == std::string::npos) end = input.size();
      if (end > start) queries.push_back(input.substr(start, end - start));
    }
    std::vector<char> buffer(1 << 20);
    const auto pass = [&] {
      const long before = Allocations();
      std::size_t count = 0, consumed = 0;
      EXPECT_EQ(twq_batch(d, input.data(), input.size(), 0, TWQ_FINAL, records.data(), records.size(), &count,
                          &consumed),
                TWQ_OK);
      EXPECT_EQ(count, queries.size());
      for (const std::string& q : queries) {
        twq_digest r{};
        const int status = mode == std::string("redis")
                               ? twq_redis_digest(d, q.data(), q.size(), buffer.data(), buffer.size(), &r)
                               : twq_sql_digest(d, q.data(), q.size(), buffer.data(), buffer.size(), &r);
        EXPECT_EQ(status, TWQ_OK);
        std::uint64_t id = 0;
        EXPECT_EQ(twq_query_id(d, q.data(), q.size(), &id), TWQ_OK);
      }
      return Allocations() - before;
    };
    pass();
    EXPECT_EQ(pass(), 0) << mode << ": allocations in the second pass over " << queries.size() << " records";
    twq_free(d);
  }
}

// A fresh thread whose every allocation fails: each record of its batch has
// the status of it and the batch goes on to the end; once memory is back,
// the same thread digests as any other.
TEST(Memory, AFailedAllocationCostsOnlyItsRecord) {
  twq_digester* d = digester("pgsql");
  const std::string input = std::string("select 1\0update t set a = 2\0insert into t values (3)\0", 54);
  std::vector<twq_record> records(8);
  const std::vector<std::uint64_t> want = batchIDs(d, input, records);
  ASSERT_EQ(want.size(), 3u);
  std::thread([&] {
    FailAllocationsInThisThread(true);
    std::size_t count = 0, consumed = 0;
    EXPECT_EQ(twq_batch(d, input.data(), input.size(), 0, TWQ_FINAL, records.data(), records.size(), &count,
                        &consumed),
              TWQ_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(consumed, input.size());
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(records[i].status, TWQ_ENOMEM) << i;
      EXPECT_EQ(records[i].id, 0u) << i;
    }
    std::uint64_t id = 7;
    EXPECT_EQ(twq_query_id(d, "select 1", 8, &id), TWQ_ENOMEM);
    EXPECT_EQ(id, 0u);
    twq_options* o = twq_options_new();
    EXPECT_EQ(o, nullptr);
    twq_digester* other = reinterpret_cast<twq_digester*>(&id);
    EXPECT_EQ(twq_new(nullptr, &other), TWQ_ENOMEM);
    EXPECT_EQ(other, nullptr);
    FailAllocationsInThisThread(false);
    EXPECT_EQ(batchIDs(d, input, records), want);
  }).join();
  twq_free(d);
}

// An option that cannot be stored for want of memory says so and changes
// nothing; the options stay usable.
TEST(Memory, OptionsUnderPressure) {
  twq_options* o = twq_options_new();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(twq_options_set(o, "mode", "mysql"), TWQ_OK);
  FailAllocationsInThisThread(true);
  const int status = twq_options_set(o, "digest-stopwords", "a_long_stop_word_here,and_another_long_one");
  FailAllocationsInThisThread(false);
  EXPECT_EQ(status, TWQ_ENOMEM);
  EXPECT_STREQ(twq_options_message(o), "out of memory");
  twq_digester* d = nullptr;
  ASSERT_EQ(twq_new(o, &d), TWQ_OK);
  std::uint64_t got = 0, want = 0;
  const std::string query = "select a from t where a_long_stop_word_here = 1";
  ASSERT_EQ(twq_query_id(d, query.data(), query.size(), &got), TWQ_OK);
  twq_free(d);
  d = digester("mysql");
  ASSERT_EQ(twq_query_id(d, query.data(), query.size(), &want), TWQ_OK);
  EXPECT_EQ(got, want);
  twq_free(d);
  // Stored, the stopword does change the ID.
  ASSERT_EQ(twq_options_set(o, "digest-stopwords", "a_long_stop_word_here,and_another_long_one"), TWQ_OK);
  ASSERT_EQ(twq_new(o, &d), TWQ_OK);
  ASSERT_EQ(twq_query_id(d, query.data(), query.size(), &got), TWQ_OK);
  EXPECT_NE(got, want);
  twq_free(d);
  twq_options_free(o);
}

}  // namespace
