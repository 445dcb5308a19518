// The record loop allocates nothing per record on the default path: once its
// buffers and the engines' lists have grown, a run of a hundred times the
// records makes exactly as many allocations as a short one, in every mode.
#include "tools/tw-query-id/record_loop.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "counting_new.h"

namespace tw::queryid {
namespace {

const std::vector<std::string> kSql = {
    "SELECT abalance FROM pgbench_accounts WHERE aid = 64259;",
    "UPDATE pgbench_tellers SET tbalance = tbalance + -4746 WHERE tid = 7",
    "INSERT INTO t (a, b, c) VALUES (1, 'x', NULL), (2, 'y', 3.5), (3, 'z', -1)",
    "select * from orders where status in ('new', 'paid', 'sent') and id > $1 order by id limit 10",
    "/* app:web route:/orders/1 request_id:973a0fd67e5545eb */ SELECT id FROM shop.orders WHERE c = 93",
    "SELECT name FROM users WHERE id = (SELECT owner FROM groups WHERE gid = 12)",
    "BEGIN; UPDATE a SET x = 1 WHERE y = 'it''s'; COMMIT;",
    "select case when a = 1 then 'one' else 'other' end, tmp_12345.col_ab12 from `tbl` -- trailing",
    "SELECT x FROM t WHERE d = '2024-01-01' AND f = 0x1F AND g = TRUE AND h IS NULL",
};
const std::vector<std::string> kRedis = {
    "GET key:600593240244",
    "SET lock:order:994 eizcswyv NX PX 43588",
    "HSET myhash element:574208089518 VXK",
    "MSET key:1 a key:2 b key:3 c",
    "EVAL \"return redis.call('GET', KEYS[1])\" 1 cfg:theme",
    "nosuchcommand at all",
};

long allocationsFor(const LoopOptions& options, const std::vector<std::string>& queries, int rounds) {
  std::string input;
  for (int i = 0; i < rounds; ++i) {
    for (const std::string& q : queries) {
      input += q;
      input += '\0';
    }
  }
  const int in = memfd_create("in", 0), out = memfd_create("out", 0), err = memfd_create("err", 0);
  EXPECT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(in, 0, SEEK_SET);
  const long before = tw::testing::Allocations();
  EXPECT_EQ(RunRecordLoop(options, in, out, err), 0);
  const long made = tw::testing::Allocations() - before;
  EXPECT_EQ(::lseek(err, 0, SEEK_END), 0) << "no record may fail";
  ::close(in);
  ::close(out);
  ::close(err);
  return made;
}

TEST(RecordLoopAllocations, NoneForEachRecord) {
  for (const char* mode : {"pgsql", "mysql", "mssql", "redis"}) {
    LoopOptions options;
    options.mode = mode;
    const auto& queries = options.mode == "redis" ? kRedis : kSql;
    allocationsFor(options, queries, 10);  // the engines' lists grow once
    const long few = allocationsFor(options, queries, 10);
    const long many = allocationsFor(options, queries, 1000);
    EXPECT_EQ(many, few) << mode;
    options.showVerb = options.showDigest = true;
    EXPECT_EQ(allocationsFor(options, queries, 1000), allocationsFor(options, queries, 10)) << mode << " with verb and digest";
  }
}

// Records far longer than the digest reads are cut to that part as they are
// read; the cutting allocates nothing either.
TEST(RecordLoopAllocations, NoneForEachLongRecord) {
  std::vector<std::string> queries = kSql;
  queries.push_back("select * from t where a in (" + std::string(200'000, '1') + ")");
  queries.push_back("select '" + std::string(150'000, 'x') + "' from t");
  for (const char* mode : {"pgsql", "mysql", "mssql"}) {
    LoopOptions options;
    options.mode = mode;
    allocationsFor(options, queries, 5);
    EXPECT_EQ(allocationsFor(options, queries, 200), allocationsFor(options, queries, 5)) << mode;
  }
}

}  // namespace
}  // namespace tw::queryid
