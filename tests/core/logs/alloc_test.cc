// The reader allocates nothing per record: once its buffers have grown, a
// log of a hundred times the entries costs exactly as many allocations as a
// short one, in every format, with every field read.
#include <gtest/gtest.h>

#include <string>

#include "core/logs/logs.h"
#include "counting_new.h"
#include "test_util.h"

namespace tw::logs {
namespace {

using test::TempFile;

// Measures how many allocations reading a log costs, by format. A log is built from a case's head
// and its entry repeated n times, written to a temporary file and read to the end, with the
// allocation counter sampled before and after. The test then compares a short log with a long one
// of the same entries, so the cost of growing buffers cancels out and a cost per record would
// remain.
struct Case {
  Format format;
  std::string head, entry;  // the log is head + entry * n
};

const Case kCases[] = {
    {Format::kPgStderr, "",
     "2026-12-16 08:34:00.259 UTC [19098] LOG:  duration: 0.5 ms  statement: select 'a\n\tb'\n"
     "2026-12-16 08:34:00.260 UTC [19098] ERROR:  relation \"nope\" does not exist\n"},
    {Format::kPgCsv, "",
     "2026-12-16 08:34:00.267 UTC,\"postgres\",\"shop\",19098,\"[local]\",6b224cf8.4a9a,5,\"idle\",2026-12-16 "
     "08:34:00 UTC,3/3,0,LOG,00000,\"statement: select \"\"x\"\"\n from t\",,,,,,,,,\"psql\",\"client backend\",,0\n"},
    {Format::kPgJson, "",
     "{\"timestamp\":\"2026-12-16 08:34:00.267 UTC\",\"user\":\"u\",\"remote_host\":\"10.0.0.1\",\"remote_port\":5,"
     "\"error_severity\":\"LOG\",\"message\":\"statement: select '\\u00e9\\n'\"}\n"},
    {Format::kMysqlGeneral, "261216  8:34:38\t     3 Connect\troot@localhost on d1 using Socket\n",
     "\t\t     3 Query\tselect 1,\n2\n261216  8:34:39\t     3 Execute\tselect 2\n"},
    {Format::kMysqlSlow, "",
     "# Time: 261216  8:34:38\n# User@Host: root[root] @ localhost []\n# Thread_id: 3  Schema: d1  QC_hit: No\n"
     "# Query_time: 0.000426  Lock_time: 0.000000  Rows_sent: 0  Rows_examined: 0\nSET timestamp=1;\n"
     "select 1;\n"},
    {Format::kRedisMonitor, "OK\n", "1797336734.774643 [0 127.0.0.1:50312] \"SET\" \"key:1\" \"a \\\"b\\\" \\x00\"\n"},
};

long allocationsFor(const Case& c, int n) {
  std::string log = c.head;
  for (int i = 0; i < n; ++i) log += c.entry;
  TempFile file(log);
  Options o;
  o.format = c.format;
  Reader reader({file.path()}, o);
  Record r;
  // Sampled after the log, the file and the reader are made, so the count covers just the reading.
  const long before = tw::testing::Allocations();
  long records = 0;
  while (reader.Next(r) == Reader::Status::kRecord) ++records;
  const long made = tw::testing::Allocations() - before;
  // Guards against a reader that stops early and so allocates little. It is a lower bound because
  // the general log's entry holds two statements, a Query and an Execute, giving 2n records.
  EXPECT_GE(records, n) << FormatName(c.format);
  return made;
}

TEST(ReaderAllocations, NoneForEachRecord) {
  for (const Case& c : kCases) {
    const long few = allocationsFor(c, 20), many = allocationsFor(c, 2000);
    EXPECT_EQ(many, few) << FormatName(c.format);
  }
}

}  // namespace
}  // namespace tw::logs
