// The report allocates nothing per record: once its IDs, their ranges and the
// reader's buffers have been seen, a log of a hundred times the records
// makes exactly as many allocations as a short one, for each engine.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counting_new.h"
#include "tools/tw-query-report/run.h"

namespace tw::queryreport {
namespace {

// The X's in path are overwritten in place by mkstemp, so path holds the real name only after that
// call. A short or failed write fails the test here, and the caller removes the file.
std::string tempFile(const std::string& bytes) {
  std::string path = std::string(::testing::TempDir()) + "tw-report-alloc-XXXXXX";
  const int fd = ::mkstemp(path.data());
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return path;
}

struct Log {
  const char* name;
  // Rounds are whole copies of this text, so a longer log adds records but no new IDs and no new
  // value ranges.
  std::string entries;  // repeated to make the log
};

// The names go to logs::ParseFormat and its result is dereferenced unchecked, so each must be a
// format name it accepts.
const std::vector<Log> kLogs = {
    {"pg-stderr",
     "2026-12-16 08:34:00.259 UTC [19098] LOG:  duration: 0.642 ms  statement: SELECT abalance FROM "
     "pgbench_accounts WHERE aid = 64259;\n"
     "2026-12-16 08:34:00.260 UTC [19098] LOG:  duration: 12.5 ms  statement: UPDATE pgbench_tellers SET "
     "tbalance = tbalance + -4746 WHERE tid = 7\n"
     "2026-12-16 08:35:00.261 UTC [19099] LOG:  statement: INSERT INTO t (a, b) VALUES (1, 'x'), (2, 'y')\n"
     "2026-12-16 08:36:00.262 UTC [19099] LOG:  duration: 1500.000 ms  statement: select * from orders where "
     "status in ('new', 'paid') and id > $1 order by id limit 10\n"},
    {"mysql-slow",
     "# Time: 261216  8:34:38\n# User@Host: app[app] @ web1 [10.0.0.5]\n# Thread_id: 8  Schema: shop  QC_hit: No\n"
     "# Query_time: 0.000426  Lock_time: 0.000012  Rows_sent: 1  Rows_examined: 1\n"
     "SET timestamp=1797410078;\nSELECT c FROM sbtest1 WHERE id=4991;\n"
     "# User@Host: report[report] @ web2 [10.0.0.6]\n# Thread_id: 9  Schema: sales  QC_hit: No\n"
     "# Query_time: 2.500000  Lock_time: 0.001000  Rows_sent: 100  Rows_examined: 250000\n"
     "SET timestamp=1797410079;\nSELECT SUM(k) FROM sbtest2 WHERE id BETWEEN 10 AND 99;\n"},
    {"redis-monitor",
     "1797410040.774643 [0 127.0.0.1:50312] \"SET\" \"key:600593240244\" \"xyz\"\n"
     "1797410100.774700 [3 unix:/tmp/redis.sock] \"HSET\" \"myhash\" \"element:574208089518\" \"VXK\"\n"
     "1797410160.774800 [0 127.0.0.1:50312] \"GET\" \"key:1\"\n"},
};

// Writes a log of the given rounds, runs the report on it in this process and returns the
// allocations Run alone made.
long allocationsFor(const Log& log, int rounds, bool html) {
  std::string bytes;
  for (int i = 0; i < rounds; ++i) bytes += log.entries;
  const std::string path = tempFile(bytes);
  RunOptions o;
  o.inputs = {path};
  o.reader.format = *logs::ParseFormat(log.name);
  o.json = true;
  const std::string page = path + ".html";
  if (html) o.html = page;
  // Outputs go to memory files, which can be measured by seeking to their end.
  const int out = memfd_create("out", 0), err = memfd_create("err", 0);
  // Read only after the log, the options and the files are made, so none of their allocations
  // count.
  const long before = tw::testing::Allocations();
  EXPECT_EQ(Run(o, out, err), 0);
  const long made = tw::testing::Allocations() - before;
  EXPECT_EQ(::lseek(err, 0, SEEK_END), 0) << log.name << ": no message expected";
  EXPECT_GT(::lseek(out, 0, SEEK_END), 0) << log.name;
  ::close(out);
  ::close(err);
  ::unlink(path.c_str());
  ::unlink(page.c_str());
  return made;
}

// Each log runs three times in a fixed order: once to warm up, then short, then long.
TEST(ReportAllocations, NoneForEachRecord) {
  for (const Log& log : kLogs) {
    for (bool html : {false, true}) {
      // The result is dropped on purpose. Without this call, growth that happens once would be
      // charged to the short run and the counts would differ.
      allocationsFor(log, 10, html);  // the engines' lists grow once
      const long few = allocationsFor(log, 10, html);
      const long many = allocationsFor(log, 1000, html);
      // Equality leaves no slack: with the four pg-stderr entries, one allocation per entry would
      // put the long run 4000 - 40 = 3960 above the short one.
      EXPECT_EQ(many, few) << log.name << (html ? " with the page" : "");
    }
  }
}

}  // namespace
}  // namespace tw::queryreport
