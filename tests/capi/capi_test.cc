// The C API against the program it mirrors: the built tw-query-id is the
// oracle for every ID, verb and digest, over whole corpora, for each digest
// option, and at the edge of the part of a query a digest reads. Then the
// API's own contract: rejected options and their messages, digesters with
// different settings side by side, the caller's buffers (never written when
// they hold queries, never overrun when they take results), and batches read
// in blocks as a stream is.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run_program.h"
#include "tw-query-id/twq.h"

namespace {

const std::string kData = TW_CORPUS_DIR;

using Option = std::pair<std::string, std::string>;

struct FreeOptions {
  void operator()(twq_options* o) const { twq_options_free(o); }
};
struct FreeDigester {
  void operator()(twq_digester* d) const { twq_free(d); }
};
using OptionsPtr = std::unique_ptr<twq_options, FreeOptions>;
using DigesterPtr = std::unique_ptr<twq_digester, FreeDigester>;

DigesterPtr makeDigester(const std::vector<Option>& options) {
  OptionsPtr o(twq_options_new());
  for (const auto& [name, value] : options) {
    EXPECT_EQ(twq_options_set(o.get(), name.c_str(), value.c_str()), TWQ_OK)
        << name << "=" << value << ": " << twq_options_message(o.get());
  }
  twq_digester* d = nullptr;
  EXPECT_EQ(twq_new(o.get(), &d), TWQ_OK);
  return DigesterPtr(d);
}

using twtest::ReadFile;

std::string hex(std::uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

bool isRedis(const std::vector<Option>& options) {
  for (const auto& [name, value] : options)
    if (name == "mode") return value == "redis";
  return false;
}

// "ID<TAB>verb<TAB>digest" as the program prints it with -show-verb -show-digest.
std::string apiLine(twq_digester* d, const std::string& query, bool redis) {
  std::vector<char> buffer(query.size() + 64);
  twq_digest r{};
  const int status = redis ? twq_redis_digest(d, query.data(), query.size(), buffer.data(), buffer.size(), &r)
                           : twq_sql_digest(d, query.data(), query.size(), buffer.data(), buffer.size(), &r);
  EXPECT_EQ(status, TWQ_OK) << twq_strerror(status);
  if (status != TWQ_OK) return "";
  return hex(r.id) + "\t" + std::string(r.verb, r.verb_length) + "\t" + std::string(r.digest, r.digest_length);
}

// The program's lines for `input` with the options on its command line.
std::string programLines(const std::vector<Option>& options, const std::string& input,
                         std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"-config-file="};
  for (const auto& [name, value] : options) args.push_back("-" + name + "=" + value);
  args.insert(args.end(), extra.begin(), extra.end());
  const twtest::Outcome r = twtest::Run(TW_BINARY, args, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string programLine(const std::vector<Option>& options, const std::string& query) {
  std::string out = programLines(options, query, {"-show-verb", "-show-digest"});
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The IDs of a whole NUL-separated input through one batch call, one line each.
std::string batchLines(twq_digester* d, const std::string& input) {
  std::vector<twq_record> records(input.size() / 2 + 1);
  std::size_t count = 0, consumed = 0;
  EXPECT_EQ(twq_batch(d, input.data(), input.size(), 0, TWQ_FINAL, records.data(), records.size(), &count,
                      &consumed),
            TWQ_OK);
  EXPECT_EQ(consumed, input.size());
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(records[i].status, TWQ_OK);
    out += hex(records[i].id) + "\n";
  }
  return out;
}

// ---- Equal to the program -------------------------------------------------

// The IDs of a NUL-separated input through one twq_query_ids call over its
// non-empty records, one line each, as batchLines gives them.
std::string queryIdsLines(twq_digester* d, const std::string& input) {
  std::vector<const char*> queries;
  std::vector<std::size_t> lengths;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    if (end > start) {
      queries.push_back(input.data() + start);
      lengths.push_back(end - start);
    }
    start = end + 1;
  }
  std::vector<std::uint64_t> ids(queries.size());
  EXPECT_EQ(twq_query_ids(d, queries.data(), lengths.data(), queries.size(), ids.data(), nullptr), TWQ_OK);
  std::string out;
  for (std::uint64_t id : ids) out += hex(id) + "\n";
  return out;
}

// Every corpus in every mode it belongs to: the batch call prints what the
// program prints, line for line.
TEST(Program, EveryCorpusGivesTheProgramsIDs) {
  struct Input {
    std::string file;
    std::vector<std::string> modes;
  };
  const std::vector<std::string> sql{"mssql", "mysql", "pgsql"};
  const std::vector<Input> inputs{
      {"public/analytic.nul", sql}, {"public/generic.nul", sql}, {"public/mssql.nul", sql},
      {"public/mysql.nul", sql},    {"public/pgsql.nul", sql},   {"captured/mysql.nul", {"mysql"}},
      {"captured/pgsql.nul", {"pgsql"}}, {"captured/redis.nul", {"redis"}},
  };
  for (const Input& in : inputs) {
    const std::string data = ReadFile(kData + "/corpus/" + in.file);
    ASSERT_FALSE(data.empty()) << in.file;
    for (const std::string& mode : in.modes) {
      const std::vector<Option> options{{"mode", mode}};
      const std::string want = programLines(options, data);
      const DigesterPtr d = makeDigester(options);
      const std::string got = batchLines(d.get(), data);
      EXPECT_EQ(queryIdsLines(d.get(), data), got) << in.file << " -mode " << mode;
      if (got != want) {
        std::istringstream g(got), w(want);
        std::string gl, wl;
        for (int line = 1; std::getline(w, wl); ++line) {
          std::getline(g, gl);
          ASSERT_EQ(gl, wl) << in.file << " -mode " << mode << " line " << line;
        }
        FAIL() << in.file << " -mode " << mode << ": more lines than the program's";
      }
    }
  }
}

// The expected IDs of the public corpora, one query at a time.
TEST(Program, ConformanceIDs) {
  for (const char* mode : {"mssql", "mysql", "pgsql"}) {
    const DigesterPtr d = makeDigester({{"mode", mode}});
    for (const char* corpus : {"analytic", "generic", "mssql", "mysql", "pgsql"}) {
      std::istringstream records(ReadFile(kData + "/corpus/public/" + std::string(corpus) + ".nul"));
      std::istringstream ids(ReadFile(kData + "/conformance/" + std::string(mode) + "/" + corpus + ".ids"));
      std::string record, want;
      int checked = 0;
      while (std::getline(records, record, '\0')) {
        if (record.empty()) continue;
        ASSERT_TRUE(std::getline(ids, want)) << mode << "/" << corpus << ": fewer IDs than records";
        std::uint64_t id = 0;
        ASSERT_EQ(twq_query_id(d.get(), record.data(), record.size(), &id), TWQ_OK);
        ASSERT_EQ(hex(id), want) << mode << "/" << corpus << " record " << checked << ": " << record;
        ++checked;
      }
      EXPECT_FALSE(std::getline(ids, want)) << mode << "/" << corpus << ": more IDs than records";
      EXPECT_GT(checked, 100);
    }
  }
}

// Each digest option, given to the program and to the API: the same line.
// Every row but digest-tags (tags are not part of the digest) changes the
// digest, so a mapping that dropped an option could not pass.
TEST(Program, EachDigestOptionAsTheProgramTakesIt) {
  const std::string select =
      "select aaaa, bbbb, cccc from users join orders on users.id = orders.uid where x = 1 and y = 2";
  const std::string update = "update users set aaaa = 1, bbbb = 2 where id = 3";
  const std::string insert = "insert into users (aaaa, bbbb) values (1, 2)";
  const std::string longSelect = "select * from t where a in (" + std::string(3000, '1') + ") and b = 2";
  struct Row {
    std::vector<Option> options;
    std::string query;
    bool changes = true;
  };
  const std::vector<Row> rows{
      {{{"collapse-select-tables", "always"}}, select},
      {{{"collapse-select-tables", "on-truncate"}, {"max-digest-length", "60"}}, select},
      {{{"collapse-where-conditions", "always"}}, select},
      {{{"collapse-where-conditions", "on-truncate"}, {"max-digest-length", "80"}}, select},
      {{{"strip-select-columns", "always"}}, select},
      {{{"strip-select-columns", "on-truncate"}, {"max-digest-length", "40"}}, select},
      {{{"strip-update-columns", "always"}}, update},
      {{{"strip-update-columns", "on-truncate"}, {"max-digest-length", "30"}}, update},
      {{{"strip-insert-columns", "always"}}, insert},
      {{{"strip-case", "always"}}, "select case when a = 1 then 2 else 3 end from t"},
      {{{"truncate-multi-statements", "always"}}, "select 1; select 2"},
      {{{"digest-tags", "both"}}, "/* app=web,db=x */ select 1", false},
      {{{"digest-stopwords", "join,limit"}}, select},
      {{{"digest-pfx-collapse", "usr_"}}, "select * from usr_abc join temp_xyz"},
      {{{"digest-hex-in-object-names", "false"}}, "select * from t_deadbeef12"},
      {{{"digest-protect-regexp", "user_[0-9]+"}}, "select * from t where id = user_7"},
      {{{"digest-protect-regexp", "*"}}, "select Abc123, t_2 from t where a = 1"},
      {{{"collapse-tables-regexp-select", "orders"}}, select},
      {{{"collapse-where-cond-regexp", "orders"}}, select},
      {{{"strip-columns-regexp", "users"}}, update},
      {{{"strip-columns-regexp-select", "users"}}, select},
      {{{"strip-columns-regexp-update", "users"}}, update},
      {{{"strip-columns-regexp-insert", "users"}}, insert},
      // The general column expression first, then the per-verb ones over it,
      // whatever order they were set in.
      {{{"strip-columns-regexp-select", "zzz"}, {"strip-columns-regexp", "users"}}, update},
      {{{"digest-flag-triggers", "FROM  USERS"}}, select},
      {{{"digest-flag-triggers", "from users"}, {"trigger-flags", "collapse-tables"}}, select},
      {{{"trigger-flags", "both"}, {"digest-flag-triggers", "from users,nomatch"}}, select},
      // The maximum digest length: outside 1..65000 it is 65000.
      {{{"max-digest-length", "10"}}, select},
      {{{"max-digest-length", "-1"}}, longSelect},
      {{{"max-digest-length", "0"}}, longSelect},
      {{{"max-digest-length", "65001"}}, longSelect},
      // Numbers, switches and lists in every form the program reads.
      {{{"max-digest-length", "0x40"}}, select},
      {{{"max-digest-length", "+40"}}, select},
      {{{"max-digest-length", "040"}}, select},
      {{{"max-digest-length", "-0x1"}}, longSelect},
      {{{"digest-hex-in-object-names", "F"}}, "select * from t_deadbeef12"},
      {{{"digest-hex-in-object-names", "0"}}, "select * from t_deadbeef12"},
      {{{"digest-hex-in-object-names", "False"}}, "select * from t_deadbeef12"},
      {{{"digest-hex-in-object-names", "T"}}, "select * from t_deadbeef12", false},
      {{{"digest-pfx-collapse", ",usr_,,"}}, "select * from usr_abc join temp_xyz"},
      // Each dialect, and Redis.
      {{{"mode", "mysql"}}, "select \"a\" from `t`", false},
      {{{"mode", "pgsql"}}, "select \"a\" from `t`"},
      {{{"mode", "redis"}}, "SET session:ab12 xyz EX 60"},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const auto& [name, value] : row.options) label += " -" + name + "=" + value;
    std::vector<Option> withMode = row.options;
    if (!isRedis(row.options)) withMode.insert(withMode.begin(), {"mode", "mysql"});
    const std::string want = programLine(withMode, row.query);
    ASSERT_FALSE(want.empty()) << label;
    EXPECT_EQ(apiLine(makeDigester(row.options).get(), row.query, isRedis(row.options)),
              programLine(row.options, row.query))
        << label;
    EXPECT_EQ(apiLine(makeDigester(withMode).get(), row.query, isRedis(row.options)), want) << label;
    if (row.changes) {
      const std::vector<Option> plain{{"mode", "mysql"}};
      EXPECT_NE(want, programLine(isRedis(row.options) ? std::vector<Option>{} : plain, row.query))
          << label << " should change the digest";
    }
  }
}

// A digest reads the query up to the maximum digest length and a token may
// run 63 bytes past it; the API copies only that much. Names that cross the
// limit by every length around 63 give the program's digests.
TEST(Program, QueriesAroundTheReadLimit) {
  const std::vector<Option> options{{"mode", "mysql"}, {"max-digest-length", "32"}};
  const DigesterPtr d = makeDigester(options);
  std::string input;
  std::vector<std::string> queries;
  for (int extra = 0; extra <= 80; ++extra) {
    // The name starts before the limit (byte 20) and ends `extra` bytes past it.
    queries.push_back("select x from tab where " + std::string(static_cast<std::size_t>(8 + extra), 'n') +
                      " = 1 and y = 'z'");
    queries.push_back("select x from tab where a = '" + std::string(static_cast<std::size_t>(extra), 's') +
                      "' and y = 2");
  }
  std::string want = programLines(options, [&] {
    std::string all;
    for (const std::string& q : queries) all += q + '\0';
    return all;
  }(), {"-show-verb", "-show-digest"});
  std::string got;
  for (const std::string& q : queries) got += apiLine(d.get(), q, false) + "\n";
  EXPECT_EQ(got, want);
}

TEST(Program, VersionIsTheProgramsVersion) {
  const twtest::Outcome r = twtest::Run(TW_BINARY, {"-version", "-config-file="}, "");
  EXPECT_EQ(r.out, "tw-query-id version " + std::string(twq_version()) + "\n");
}

// ---- Options ------------------------------------------------------------------

TEST(Options, RejectedOptionsSayWhyAndChangeNothing) {
  struct Row {
    const char* name;
    const char* value;
    int status;
    const char* message;
  };
  const Row rows[] = {
      // Names: only the digest options and the mode.
      {"mdoe", "pgsql", TWQ_EOPTION, "no digest option \"mdoe\""},
      {"record-sep", "10", TWQ_EOPTION, "no digest option \"record-sep\""},
      {"-mode", "pgsql", TWQ_EOPTION, "no digest option \"-mode\""},
      {"Mode", "pgsql", TWQ_EOPTION, "no digest option \"Mode\""},
      // Values, in the program's grammar.
      {"mode", "sqlite", TWQ_EVALUE, "invalid value \"sqlite\" for option mode: value not allowed"},
      {"mode", "PGSQL", TWQ_EVALUE, "invalid value \"PGSQL\" for option mode: value not allowed"},
      {"strip-case", "on-truncate", TWQ_EVALUE,
       "invalid value \"on-truncate\" for option strip-case: value not allowed"},
      {"max-digest-length", "12x", TWQ_EVALUE, "invalid value \"12x\" for option max-digest-length: parse error"},
      {"max-digest-length", " 40", TWQ_EVALUE, "invalid value \" 40\" for option max-digest-length: parse error"},
      {"max-digest-length", "0b101", TWQ_EVALUE, "invalid value \"0b101\" for option max-digest-length: parse error"},
      {"max-digest-length", "", TWQ_EVALUE, "invalid value \"\" for option max-digest-length: parse error"},
      {"max-digest-length", "-9223372036854775809", TWQ_EVALUE,
       "invalid value \"-9223372036854775809\" for option max-digest-length: value out of range"},
      {"max-digest-length", "99999999999999999999", TWQ_EVALUE,
       "invalid value \"99999999999999999999\" for option max-digest-length: value out of range"},
      {"digest-hex-in-object-names", "yes", TWQ_EVALUE,
       "invalid value \"yes\" for option digest-hex-in-object-names: parse error"},
      {"digest-pfx-collapse", ",,", TWQ_EVALUE, "invalid value \",,\" for option digest-pfx-collapse: empty list"},
      // Regular expressions are compiled when set.
      {"digest-protect-regexp", "**", TWQ_EVALUE,
       "Invalid digest-protect-regexp regexp \"**\": error parsing regexp: no argument for repetition operator: *"},
      {"strip-columns-regexp-insert", "(", TWQ_EVALUE,
       "Invalid strip-columns-regexp-insert regexp \"(\": error parsing regexp: missing ): ("},
      {"collapse-where-cond-regexp", "a\\", TWQ_EVALUE,
       "Invalid collapse-where-cond-regexp regexp \"a\\\\\": error parsing regexp: trailing \\"},
  };
  const std::string query = "SELECT aaaa, bbbb, cccc FROM temp_123 WHERE x IN (1, 2)";
  const std::string plain = apiLine(makeDigester({}).get(), query, false);
  for (const Row& row : rows) {
    OptionsPtr o(twq_options_new());
    EXPECT_EQ(twq_options_set(o.get(), row.name, row.value), row.status) << row.name << "=" << row.value;
    EXPECT_STREQ(twq_options_message(o.get()), row.message) << row.name << "=" << row.value;
    // A regular expression fails as at the program's start.
    if (std::string_view(row.name).find("regexp") != std::string_view::npos) {
      std::string flag = "-";
      flag += row.name;
      const twtest::Outcome p = twtest::Run(TW_BINARY, {"-config-file=", flag, row.value}, "");
      EXPECT_EQ(p.err, row.message + std::string("\n"));
    }
    twq_digester* raw = nullptr;
    ASSERT_EQ(twq_new(o.get(), &raw), TWQ_OK);
    const DigesterPtr d(raw);
    EXPECT_EQ(apiLine(d.get(), query, false), plain) << row.name << "=" << row.value;
    // A later success clears the message.
    EXPECT_EQ(twq_options_set(o.get(), "mode", "mysql"), TWQ_OK);
    EXPECT_STREQ(twq_options_message(o.get()), "");
  }
}

// The digester takes a copy: options changed or freed afterwards do not
// reach it, and a later set replaces an earlier one.
TEST(Options, DigesterKeepsItsOwnCopy) {
  const std::string query = "select * from t where a = 1 and b = 2 and c = 3";
  OptionsPtr o(twq_options_new());
  ASSERT_EQ(twq_options_set(o.get(), "max-digest-length", "5"), TWQ_OK);
  ASSERT_EQ(twq_options_set(o.get(), "max-digest-length", "20"), TWQ_OK);
  twq_digester* raw = nullptr;
  ASSERT_EQ(twq_new(o.get(), &raw), TWQ_OK);
  const DigesterPtr d(raw);
  ASSERT_EQ(twq_options_set(o.get(), "max-digest-length", "2048"), TWQ_OK);
  o.reset();
  EXPECT_EQ(apiLine(d.get(), query, false), programLine({{"max-digest-length", "20"}}, query));
}

TEST(Options, NoOptionsAtAllAreTheProgramsDefaults) {
  const std::string query = "SELECT a FROM temp_9912 JOIN tmp_x1 ON 1=1 WHERE b = '" + std::string(3000, 'x') + "'";
  twq_digester* raw = nullptr;
  ASSERT_EQ(twq_new(nullptr, &raw), TWQ_OK);
  const DigesterPtr d(raw);
  EXPECT_EQ(apiLine(d.get(), query, false), programLine({}, query));
}

// Two digesters with different settings in one process, used in turn: each
// keeps its own.
TEST(Options, DigestersWithDifferentSettingsSideBySide) {
  const std::vector<Option> a{{"mode", "pgsql"}, {"strip-select-columns", "always"}};
  const std::vector<Option> b{{"mode", "mysql"}, {"digest-pfx-collapse", "usr_"}, {"max-digest-length", "30"}};
  const DigesterPtr da = makeDigester(a), db = makeDigester(b);
  const std::string query = "select aaaa, bbbb, cccc from usr_abc join temp_x where id = 1";
  const std::string wantA = programLine(a, query), wantB = programLine(b, query);
  ASSERT_NE(wantA, wantB);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(apiLine(da.get(), query, false), wantA);
    EXPECT_EQ(apiLine(db.get(), query, false), wantB);
  }
}

// Query IDs are remembered per thread for repeated queries: a digester must
// never be answered from another's memory, whether both live side by side
// or one takes the place (and perhaps the address) of one just freed.
TEST(Options, RememberedIDsStayWithTheirDigester) {
  const std::vector<std::vector<Option>> settings{
      {{"mode", "pgsql"}, {"strip-select-columns", "always"}},
      {{"mode", "mysql"}, {"digest-pfx-collapse", "usr_"}, {"max-digest-length", "30"}},
      {{"mode", "pgsql"}},
  };
  const std::string query = "select aaaa, bbbb, cccc from usr_abc join temp_x where id = 1";
  std::vector<std::string> want;
  for (const auto& options : settings) want.push_back(programLine(options, query).substr(0, 16));
  ASSERT_NE(want[0], want[1]);
  ASSERT_NE(want[0], want[2]);
  const DigesterPtr a = makeDigester(settings[0]), b = makeDigester(settings[1]);
  for (int i = 0; i < 3; ++i) {
    for (const auto& [d, expected] : {std::pair{a.get(), want[0]}, std::pair{b.get(), want[1]}}) {
      std::uint64_t id = 0;
      ASSERT_EQ(twq_query_id(d, query.data(), query.size(), &id), TWQ_OK);
      EXPECT_EQ(hex(id), expected) << i;
    }
  }
  for (int i = 0; i < 3; ++i) {
    // Each new digester asks after the query its predecessor just answered.
    const DigesterPtr d = makeDigester(settings[static_cast<std::size_t>(i) % 2 == 0 ? 2 : 0]);
    const char* q = query.data();
    const std::size_t length = query.size();
    std::uint64_t id = 0;
    ASSERT_EQ(twq_query_ids(d.get(), &q, &length, 1, &id, nullptr), TWQ_OK);
    EXPECT_EQ(hex(id), want[i % 2 == 0 ? 2 : 0]) << i;
  }
}

// ---- Calls and buffers ------------------------------------------------------------

TEST(Calls, NullArgumentsAreRefused) {
  const DigesterPtr d = makeDigester({});
  char buffer[64];
  twq_digest r{};
  std::uint64_t id = 0;
  twq_record rec{};
  std::size_t count = 9, consumed = 9;
  EXPECT_EQ(twq_options_set(nullptr, "mode", "mysql"), TWQ_EINVAL);
  OptionsPtr o(twq_options_new());
  EXPECT_EQ(twq_options_set(o.get(), nullptr, "mysql"), TWQ_EINVAL);
  EXPECT_EQ(twq_options_set(o.get(), "mode", nullptr), TWQ_EINVAL);
  EXPECT_EQ(twq_new(nullptr, nullptr), TWQ_EINVAL);
  EXPECT_EQ(twq_sql_digest(nullptr, "a", 1, buffer, sizeof buffer, &r), TWQ_EINVAL);
  EXPECT_EQ(twq_sql_digest(d.get(), nullptr, 1, buffer, sizeof buffer, &r), TWQ_EINVAL);
  EXPECT_EQ(twq_sql_digest(d.get(), "a", 1, buffer, sizeof buffer, nullptr), TWQ_EINVAL);
  EXPECT_EQ(twq_redis_digest(d.get(), nullptr, 3, buffer, sizeof buffer, &r), TWQ_EINVAL);
  EXPECT_EQ(twq_query_id(d.get(), "a", 1, nullptr), TWQ_EINVAL);
  EXPECT_EQ(twq_query_id(nullptr, "a", 1, &id), TWQ_EINVAL);
  EXPECT_EQ(twq_batch(d.get(), nullptr, 5, 0, 0, &rec, 1, &count, &consumed), TWQ_EINVAL);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(twq_batch(d.get(), "a", 1, 0, 0, nullptr, 1, &count, &consumed), TWQ_EINVAL);
  EXPECT_EQ(twq_batch(d.get(), "a", 1, 256, 0, &rec, 1, &count, &consumed), TWQ_EINVAL);
  EXPECT_EQ(twq_batch(d.get(), "a", 1, -1, 0, &rec, 1, &count, &consumed), TWQ_EINVAL);
  EXPECT_EQ(twq_batch(d.get(), "a", 1, 0, 0, &rec, 1, nullptr, &consumed), TWQ_EINVAL);
  EXPECT_EQ(twq_query_ids(nullptr, nullptr, nullptr, 0, nullptr, nullptr), TWQ_EINVAL);
  EXPECT_EQ(twq_query_ids(d.get(), nullptr, nullptr, 1, &id, nullptr), TWQ_EINVAL);
  EXPECT_EQ(twq_query_ids(d.get(), nullptr, nullptr, 0, nullptr, nullptr), TWQ_OK);
  {
    // A query without its bytes fails alone: the others still get their IDs.
    const char* queries[] = {"select 1", nullptr, "select 2", nullptr};
    const std::size_t lengths[] = {8, 3, 8, 4};
    std::uint64_t ids[] = {7, 7, 7, 7};
    std::size_t failed = 9;
    EXPECT_EQ(twq_query_ids(d.get(), queries, lengths, 4, ids, &failed), TWQ_EINVAL);
    EXPECT_EQ(failed, 1u);
    std::uint64_t one = 0;
    ASSERT_EQ(twq_query_id(d.get(), "select 1", 8, &one), TWQ_OK);
    EXPECT_EQ(ids[0], one);
    EXPECT_EQ(ids[2], one);  // both are "select ?"
    EXPECT_EQ(ids[1], 0u);
    EXPECT_EQ(ids[3], 0u);
  }
  // An empty query may come without bytes: it is the empty digest.
  EXPECT_EQ(twq_query_id(d.get(), nullptr, 0, &id), TWQ_OK);
  EXPECT_EQ(hex(id), "d41d8cd98f00b204");
}

TEST(Calls, EveryStatusHasItsOwnText) {
  std::vector<std::string> seen;
  for (int s : {TWQ_OK, TWQ_EINVAL, TWQ_EOPTION, TWQ_EVALUE, TWQ_EMODE, TWQ_ENOSPACE, TWQ_ENOMEM, TWQ_EFAULT}) {
    const std::string text = twq_strerror(s);
    EXPECT_NE(text, twq_strerror(-1)) << s;
    for (const std::string& other : seen) EXPECT_NE(text, other) << s;
    seen.push_back(text);
  }
  EXPECT_STREQ(twq_strerror(99), "unknown status");
}

TEST(Calls, ModesAndTheirDigests) {
  const DigesterPtr redis = makeDigester({{"mode", "redis"}});
  const DigesterPtr sql = makeDigester({{"mode", "pgsql"}});
  char buffer[128];
  twq_digest r{};
  EXPECT_EQ(twq_sql_digest(redis.get(), "select 1", 8, buffer, sizeof buffer, &r), TWQ_EMODE);
  // The Redis digest has no settings: an SQL digester gives it too.
  const std::string line = "HSET cart:77 item:5 2";
  EXPECT_EQ(apiLine(sql.get(), line, true), programLine({{"mode", "redis"}}, line));
  std::uint64_t viaRedis = 0, viaSql = 0;
  ASSERT_EQ(twq_query_id(redis.get(), line.data(), line.size(), &viaRedis), TWQ_OK);
  ASSERT_EQ(twq_query_id(sql.get(), line.data(), line.size(), &viaSql), TWQ_OK);
  EXPECT_EQ(hex(viaRedis) + "\n", programLines({{"mode", "redis"}}, line));
  EXPECT_EQ(hex(viaSql) + "\n", programLines({{"mode", "pgsql"}}, line));
}

// The query is read and never written: here it lies in a page that cannot
// be written at all, and ends where the page ends.
TEST(Buffers, QueryIsOnlyRead) {
  const long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const std::string query = "SELECT  a,b FROM T WHERE x IN (1,2,3) -- c";
  char* at = static_cast<char*>(mem) + page - static_cast<long>(query.size());
  std::memcpy(at, query.data(), query.size());
  ASSERT_EQ(mprotect(mem, static_cast<std::size_t>(page), PROT_READ), 0);
  const DigesterPtr d = makeDigester({{"mode", "mysql"}});
  EXPECT_EQ(apiLine(d.get(), std::string(at, query.size()), false), programLine({{"mode", "mysql"}}, query));
  char buffer[128];
  twq_digest r{};
  EXPECT_EQ(twq_sql_digest(d.get(), at, query.size(), buffer, sizeof buffer, &r), TWQ_OK);
  std::uint64_t id = 0;
  EXPECT_EQ(twq_query_id(d.get(), at, query.size(), &id), TWQ_OK);
  EXPECT_EQ(id, r.id);
  twq_record rec{};
  std::size_t count = 0, consumed = 0;
  EXPECT_EQ(twq_batch(d.get(), at, query.size(), 0, TWQ_FINAL, &rec, 1, &count, &consumed), TWQ_OK);
  EXPECT_EQ(rec.id, r.id);
  munmap(mem, static_cast<std::size_t>(page));
}

// Too small a buffer: the sizes it needs and the ID, no byte written; the
// exact size then takes digest, NUL, verb, NUL.
TEST(Buffers, TooSmallThenExact) {
  const DigesterPtr d = makeDigester({{"mode", "mysql"}});
  const std::string query = "SELECT a, b FROM t WHERE x = 1";
  twq_digest r{};
  std::vector<char> buffer(64, '#');
  ASSERT_EQ(twq_sql_digest(d.get(), query.data(), query.size(), nullptr, 0, &r), TWQ_ENOSPACE);
  const std::size_t need = r.digest_length + r.verb_length + 2;
  const std::uint64_t id = r.id;
  EXPECT_EQ(r.digest, nullptr);
  EXPECT_EQ(r.verb, nullptr);
  ASSERT_EQ(twq_sql_digest(d.get(), query.data(), query.size(), buffer.data(), need - 1, &r), TWQ_ENOSPACE);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(64, '#'));
  ASSERT_EQ(twq_sql_digest(d.get(), query.data(), query.size(), buffer.data(), need, &r), TWQ_OK);
  EXPECT_EQ(r.id, id);
  EXPECT_EQ(r.digest, buffer.data());
  EXPECT_STREQ(r.digest, "select a, b from t where x=?");
  EXPECT_EQ(r.verb, buffer.data() + r.digest_length + 1);
  EXPECT_STREQ(r.verb, "select");
  EXPECT_EQ(buffer[need], '#');
  // A Redis digest may be longer than its line.
  const std::string line = "GET";
  ASSERT_EQ(twq_redis_digest(d.get(), line.data(), line.size(), buffer.data(), 5, &r), TWQ_ENOSPACE);
  ASSERT_GT(r.digest_length, line.size());
  ASSERT_EQ(twq_redis_digest(d.get(), line.data(), line.size(), buffer.data(), buffer.size(), &r), TWQ_OK);
  EXPECT_EQ(hex(r.id) + "\t" + r.verb + "\t" + r.digest, programLine({{"mode", "redis"}}, line));
}

// ---- Batches ----------------------------------------------------------------------------

// A stream read in blocks of every size: each block handed over with what
// the last one left unconsumed, the final one marked. The records come out
// as one batch of the whole gives them, with their places in the stream.
TEST(Batch, BlocksOfAStreamGiveTheWholeStreamsRecords) {
  const std::string corpus = ReadFile(kData + "/corpus/captured/pgsql.nul");
  const std::string stream = corpus.substr(0, corpus.find('\0', 200000) + 1) + "tail query 1";
  const DigesterPtr d = makeDigester({{"mode", "pgsql"}});
  std::vector<twq_record> whole(stream.size());
  std::size_t wholeCount = 0, consumed = 0;
  ASSERT_EQ(twq_batch(d.get(), stream.data(), stream.size(), 0, TWQ_FINAL, whole.data(), whole.size(), &wholeCount,
                      &consumed),
            TWQ_OK);
  whole.resize(wholeCount);
  ASSERT_GT(wholeCount, 1000u);
  EXPECT_EQ(stream.substr(whole.back().offset), "tail query 1");

  std::mt19937 random(7);
  for (std::size_t blockSize : {1u, 7u, 64u, 4096u, 65536u}) {
    std::vector<twq_record> got;
    std::string pending;
    std::size_t base = 0;  // stream offset of pending's first byte
    for (std::size_t at = 0; at < stream.size() || !pending.empty();) {
      const std::size_t take = std::min(stream.size() - at, blockSize);
      pending.append(stream, at, take);
      at += take;
      const unsigned flags = at == stream.size() ? TWQ_FINAL : 0;
      // Small record arrays too: the batch stops when they are full.
      std::vector<twq_record> out(1 + random() % 5);
      std::size_t count = 0, used = 0;
      ASSERT_EQ(twq_batch(d.get(), pending.data(), pending.size(), 0, flags, out.data(), out.size(), &count, &used),
                TWQ_OK);
      for (std::size_t i = 0; i < count; ++i) {
        out[i].offset += base;
        got.push_back(out[i]);
      }
      pending.erase(0, used);
      base += used;
      if (flags == TWQ_FINAL && count == 0 && used == 0) break;
    }
    ASSERT_EQ(got.size(), whole.size()) << "blocks of " << blockSize;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].id, whole[i].id) << i;
      ASSERT_EQ(got[i].offset, whole[i].offset) << i;
      ASSERT_EQ(got[i].length, whole[i].length) << i;
    }
  }
}

// Empty records yield nothing; any byte may be the separator; without the
// final mark the bytes after the last separator wait; a full record array
// stops the batch where the next record starts.
TEST(Batch, RecordsSeparatorsAndLimits) {
  const DigesterPtr d = makeDigester({{"mode", "mysql"}});
  const std::string input("\nselect 1\n\n\nselect 'a\0b'\nGET x\nselect 2", 39);
  std::vector<twq_record> r(8);
  std::size_t count = 0, consumed = 0;
  ASSERT_EQ(twq_batch(d.get(), input.data(), input.size(), '\n', 0, r.data(), r.size(), &count, &consumed), TWQ_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(consumed, input.size() - std::strlen("select 2"));
  EXPECT_EQ(input.substr(r[0].offset, r[0].length), "select 1");
  EXPECT_EQ(input.substr(r[1].offset, r[1].length), std::string("select 'a\0b'", 12));
  EXPECT_EQ(input.substr(r[2].offset, r[2].length), "GET x");
  const std::string want = programLines({{"mode", "mysql"}}, input, {"-record-sep=10"});
  std::string got;
  for (std::size_t i = 0; i < count; ++i) got += hex(r[i].id) + "\n";
  ASSERT_EQ(twq_batch(d.get(), input.data() + consumed, input.size() - consumed, '\n', TWQ_FINAL, r.data(), r.size(),
                      &count, &consumed),
            TWQ_OK);
  ASSERT_EQ(count, 1u);
  got += hex(r[0].id) + "\n";
  EXPECT_EQ(got, want);

  // Two records fit: the batch stops at the start of the third, past the
  // empty ones between.
  ASSERT_EQ(twq_batch(d.get(), input.data(), input.size(), '\n', TWQ_FINAL, r.data(), 2, &count, &consumed), TWQ_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(consumed, r[1].offset + r[1].length + 1);
  // No room at all: nothing consumed, so the caller cannot lose a record.
  ASSERT_EQ(twq_batch(d.get(), input.data() + 1, input.size() - 1, '\n', TWQ_FINAL, r.data(), 0, &count, &consumed),
            TWQ_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(consumed, 0u);
  // Only separators: all consumed, nothing yielded.
  ASSERT_EQ(twq_batch(d.get(), "\0\0\0", 3, 0, 0, r.data(), r.size(), &count, &consumed), TWQ_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(consumed, 3u);
}

}  // namespace
