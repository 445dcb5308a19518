// Each format on logs laid out as the servers write them (lines copied from
// PostgreSQL 15, MariaDB 10.11 and Redis 7 output; MySQL 8 from its
// documented layout): the records, their fields, and the lines skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logs/logs.h"
#include "test_util.h"

namespace tw::logs {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::string_literals;
using test::ReadAll;
using test::TempFile;

// Runs log texts through the reader and compares what comes out. Most tests are tables of these
// cases handed to RunCases, which writes the log to a temporary file, reads it with the format
// named, and reads it again with the format left to detection. ReadAll turns a record into one
// string, the requested fields and then the statement, so a whole log can be compared as a list.
// The Reader tests at the end cover what a table does not express: file and line numbers, strict
// mode, failed detection and a very long statement.
struct Case {
  const char* name;
  Format format;
  std::string log;
  // Fields to put before the statement, in this order, with a bar after each. With none, a record
  // is the bare statement.
  std::vector<Field> fields;
  // With time, pid and duration asked for, "2026-12-16 08:34:00.259 UTC|19098||select 1" is an
  // entry without a duration: a missing field leaves its place empty.
  std::vector<std::string> records;
  // Counts input that is no entry of the format. Well-formed entries that carry no statement, such
  // as an ERROR or a connection message, give no record and are not counted here.
  std::uint64_t skipped = 0;
  // The default matches "2026-12-16 08:34:00.259 UTC [19098] ". The pointer owns nothing, so a
  // prefix held in a std::string must outlive the case, as kCustomPrefix does.
  const char* pgPrefix = "%m [%p] ";
  // When false, commands issued by scripts are left out without being counted as skipped.
  bool redisLua = false;
};

// Reads each case twice from the same file. The first pass checks records, skipped count and
// messages; the second changes just the format, so the prefix and the script option still apply to
// detection.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.log);
    Options o;
    o.format = c.format;
    o.pgPrefix = c.pgPrefix;
    o.redisLua = c.redisLua;
    const auto got = ReadAll({file.path()}, o, c.fields);
    EXPECT_THAT(got.records, ElementsAreArray(c.records));
    EXPECT_EQ(got.skipped, c.skipped);
    // Foreign lines are counted silently unless strict mode is on. The vector's type is spelled
    // out because bare braces give the matcher no element type to deduce.
    EXPECT_THAT(got.messages, ElementsAreArray(std::vector<std::string>{}));
    // -format auto finds the same, from the first entries.
    o.format = Format::kAuto;
    // Detection has to cope with logs that open with a banner, a foreign line or a broken row,
    // since the cases include these.
    EXPECT_THAT(ReadAll({file.path()}, o, c.fields).records, ElementsAreArray(c.records)) << "with -format auto";
  }
}

// Short names for the case tables. Duration and lock time are in milliseconds, whatever unit the
// log uses.
constexpr Field kTime = Field::kTime, kUser = Field::kUser, kDb = Field::kDb, kClient = Field::kClient,
                kPid = Field::kPid, kSession = Field::kSession, kApp = Field::kApp,
                kDuration = Field::kDurationMs, kRowsSent = Field::kRowsSent,
                kRowsExamined = Field::kRowsExamined, kLock = Field::kLockMs, kRedisDb = Field::kRedisDb;

const std::string kCustomPrefix = "%m %n [%p-%l] %q%u@%d/%a %h %r %c %s %v %x %e %i %b %Q %-10u| ";

// A record comes from a "statement:" or an "execute" message, with or without a duration before
// it. Parse and bind messages repeat the statement's text and are passed over, or one execution
// would count three times. In the first case twelve entries give five records. The bare duration
// line after select 1 is not joined to it, so that record has no duration.
TEST(PgStderr, Entries) {
  // In the padding case %7p puts two blanks before 19098, and %-10u fills bob up to ten
  // characters; both pads are removed from the fields. A name of 17 characters overflows its width
  // and is still read whole. Among the foreign lines, "done" follows an entry but does not begin
  // with a TAB, so it is skipped and not added to the statement.
  RunCases({
      // The default prefix and what log_statement and log_min_duration_statement write.
      {"default prefix", Format::kPgStderr,
       "2026-12-16 08:34:00.069 UTC [19086] LOG:  starting PostgreSQL 15.18 (Debian 15.18-0+deb12u1)\n"
       "2026-12-16 08:34:00.259 UTC [19098] LOG:  statement: select 1\n"
       "2026-12-16 08:34:00.260 UTC [19098] LOG:  duration: 0.642 ms\n"
       "2026-12-16 08:34:00.267 UTC [19098] LOG:  duration: 1.640 ms  statement: select 2\n"
       "2026-12-16 08:34:01.267 UTC [19108] LOG:  duration: 0.083 ms  parse <unnamed>: BEGIN;\n"
       "2026-12-16 08:34:01.267 UTC [19108] LOG:  duration: 0.016 ms  bind <unnamed>: BEGIN;\n"
       "2026-12-16 08:34:01.267 UTC [19108] LOG:  execute <unnamed>: BEGIN;\n"
       "2026-12-16 08:34:01.268 UTC [19108] DETAIL:  parameters: $1 = '1241', $2 = '51008'\n"
       "2026-12-16 08:34:01.268 UTC [19108] LOG:  duration: 0.170 ms  execute P_1: UPDATE t SET a = $1\n"
       "2026-12-16 08:34:01.269 UTC [19098] ERROR:  relation \"nope\" does not exist at character 15\n"
       "2026-12-16 08:34:01.269 UTC [19098] STATEMENT:  select * from nope\n"
       "2026-12-16 08:34:01.270 UTC [19098] LOG:  execute fetch from <unnamed>/C_1: SELECT 3\n",
       {kTime, kPid, kDuration},
       {"2026-12-16 08:34:00.259 UTC|19098||select 1", "2026-12-16 08:34:00.267 UTC|19098|1.640|select 2",
        "2026-12-16 08:34:01.267 UTC|19108||BEGIN;", "2026-12-16 08:34:01.268 UTC|19108|0.170|UPDATE t SET a = $1",
        "2026-12-16 08:34:01.270 UTC|19098||SELECT 3"}},
      // A line feed inside a message goes on after a TAB, which is not part of
      // the statement; a TAB or carriage return of the statement itself stays.
      {"continuation lines", Format::kPgStderr,
       "2026-12-16 08:34:00.267 UTC [19098] LOG:  statement: select 'a\n"
       "\t\tb'\r\n"
       "\t from t\n"
       "2026-12-16 08:34:00.268 UTC [19098] LOG:  statement: select 4\n",
       {},
       {"select 'a\n\tb'\r\n from t", "select 4"}},
      // Every escape PostgreSQL 15 has, as the server wrote them; processes
      // without a session end the prefix at %q.
      {"every escape", Format::kPgStderr,
       "2026-12-16 08:34:00.069 UTC 1797410040.069 [19086-3] LOG:  starting PostgreSQL 15.18\n"
       "2026-12-16 08:34:00.237 UTC 1797410040.237 [19098-1] [unknown]@[unknown]/[unknown] [local] [local] "
       "6b224cf8.4a9a 2026-12-16 08:34:00 UTC  0 00000  not initialized 0 [unknown] | LOG:  connection "
       "received: host=[local]\n"
       "2026-12-16 08:34:00.259 UTC 1797410040.259 [19098-3] postgres@postgres/psql [local] [local] "
       "6b224cf8.4a9a 2026-12-16 08:34:00 UTC 3/2 0 00000 idle client backend 0 postgres  | LOG:  statement: "
       "select 1\n"
       "2026-12-16 08:34:00.259 UTC 1797410040.259 [19099-3] app user@shop db/my app 10.0.0.5 10.0.0.5(51234) "
       "6b224cf8.4a9b 2026-12-16 08:34:00 UTC 3/2 731 00000 idle in transaction client backend -42 app user | "
       "LOG:  duration: 2.5 ms  statement: select 2\n",
       {kTime, kUser, kDb, kApp, kClient, kPid, kSession},
       {"2026-12-16 08:34:00.259 UTC|postgres|postgres|psql|[local]|19098|6b224cf8.4a9a|select 1",
        "2026-12-16 08:34:00.259 UTC|app user|shop db|my app|10.0.0.5:51234|19099|6b224cf8.4a9b|select 2"},
       0, kCustomPrefix.c_str()},
      // Padding on either side, and %t, which has no milliseconds.
      {"padding", Format::kPgStderr,
       "2026-12-16 08:34:00 UTC [  19098] bob       @shop: LOG:  statement: select 1\n"
       "2026-12-16 08:34:00 UTC [  19099] averyverylongname@shop: LOG:  statement: select 2\n",
       {kTime, kPid, kUser},
       {"2026-12-16 08:34:00 UTC|19098|bob|select 1", "2026-12-16 08:34:00 UTC|19099|averyverylongname|select 2"},
       0, "%t [%7p] %-10u@%d: "},
      // log_error_verbosity = verbose: the SQLSTATE before the message, a LOCATION line after.
      {"verbose", Format::kPgStderr,
       "2026-12-16 08:34:00.259 UTC [19098] LOG:  00000: statement: select 1\n"
       "2026-12-16 08:34:00.259 UTC [19098] LOCATION:  exec_simple_query, postgres.c:1070\n",
       {}, {"select 1"}},
      // Lines the prefix does not match are counted, the rest still read.
      {"foreign lines", Format::kPgStderr,
       "waiting for server to start....\n"
       "2026-12-16 08:34:00.259 UTC [19098] LOG:  statement: select 1\n"
       "done\n",
       {}, {"select 1"}, 2},
      // An empty prefix: every line starts with its severity.
      {"empty prefix", Format::kPgStderr, "LOG:  statement: select 1\nLOG:  checkpoint starting: time\n", {},
       {"select 1"}, 0, ""},
  });
}

// A row may span lines, because a quoted column can hold line feeds, and a doubled quote inside it
// stands for one. The TAB after the line feed belongs to the statement here and is kept, unlike
// the one that the stderr format adds. The ERROR row has a statement in a later column, but
// records are taken from the message column, so it gives none.
TEST(PgCsv, Entries) {
  // Columns are found by position: the version 13 row has 24 of them instead of 26, and the
  // application name is still the 23rd. Of the broken rows, the first ends after three columns and
  // the second has a letter after a closing quote. Each counts as one skip, and reading resumes on
  // the next line.
  RunCases({
      {"rows", Format::kPgCsv,
       "2026-12-16 08:34:00.069 UTC,,,19086,,6b224cf8.4a8e,2,,2026-12-16 08:34:00 UTC,,0,LOG,00000,\"listening on "
       "Unix socket \"\"/tmp/cap/pg/.s.PGSQL.5432\"\"\",,,,,,,,,\"\",\"postmaster\",,0\n"
       "2026-12-16 08:34:00.267 UTC,\"postgres\",\"shop\",19098,\"[local]\",6b224cf8.4a9a,5,\"idle\",2026-12-16 "
       "08:34:00 UTC,3/3,0,LOG,00000,\"statement: select 'a\n\tb', \"\"x\"\"\n from t\",,,,,,,,,\"psql\",\"client "
       "backend\",,0\n"
       "2026-12-16 08:34:00.269 UTC,\"postgres\",\"shop\",19098,\"127.0.0.1:51234\",6b224cf8.4a9a,8,\"SELECT\","
       "2026-12-16 08:34:00 UTC,3/4,0,ERROR,42P01,\"relation \"\"nope\"\" does not exist\",,,,,,\"select * from "
       "nope\",15,,\"psql\",\"client backend\",,0\n"
       "2026-12-16 08:34:00.270 UTC,\"app\",\"shop\",19099,\"127.0.0.1:51234\",6b224cf8.4a9b,9,\"SELECT\","
       "2026-12-16 08:34:00 UTC,3/0,0,LOG,00000,\"duration: 0.642 ms  execute S_1: SELECT $1\",\"parameters: $1 = "
       "'7'\",,,,,,,,\"pgbench\",\"client backend\",,0\n",
       {kTime, kUser, kDb, kClient, kPid, kSession, kApp, kDuration},
       {"2026-12-16 08:34:00.267 UTC|postgres|shop|[local]|19098|6b224cf8.4a9a|psql||select 'a\n\tb', \"x\"\n from t",
        "2026-12-16 08:34:00.270 UTC|app|shop|127.0.0.1:51234|19099|6b224cf8.4a9b|pgbench|0.642|SELECT $1"}},
      // PostgreSQL 13 has no leader_pid or query_id column.
      {"version 13", Format::kPgCsv,
       "2026-12-16 08:34:00.267 UTC,\"u\",\"d\",1,\"[local]\",6b.1,1,\"idle\",2026-12-16 08:34:00 UTC,3/3,0,LOG,"
       "00000,\"statement: select 1\",,,,,,,,,\"psql\",\"client backend\"\n",
       {kApp}, {"psql|select 1"}},
      // A row cut short or a stray quote: not an entry; the next row is read.
      {"broken rows", Format::kPgCsv,
       "2026-12-16 08:34:00.267 UTC,\"u\",\"d\"\n"
       "2026-12-16 08:34:00.267 UTC,\"u\"x,\"d\"\n"
       "2026-12-16 08:34:00.267 UTC,\"u\",\"d\",1,\"[local]\",6b.1,1,\"idle\",2026-12-16 08:34:00 UTC,3/3,0,LOG,"
       "00000,\"statement: select 1\",,,,,,,,,\"psql\",\"client backend\",,0\n",
       {}, {"select 1"}, 2},
  });
}

TEST(PgJson, Entries) {
  // The first broken line lacks its closing brace and the second uses \q, which JSON does not
  // have. Both are skipped whole, although the first already held a complete message.
  RunCases({
      {"lines", Format::kPgJson,
       "{\"timestamp\":\"2026-12-16 08:34:00.237 UTC\",\"pid\":19098,\"remote_host\":\"[local]\",\"session_id\":"
       "\"6b224cf8.4a9a\",\"line_num\":1,\"ps\":\"\",\"session_start\":\"2026-12-16 08:34:00 UTC\",\"txid\":0,"
       "\"error_severity\":\"LOG\",\"message\":\"connection received: host=[local]\",\"backend_type\":\"not "
       "initialized\",\"query_id\":0}\n"
       "{\"timestamp\":\"2026-12-16 08:34:00.267 UTC\",\"user\":\"postgres\",\"dbname\":\"shop\",\"pid\":19098,"
       "\"remote_host\":\"127.0.0.1\",\"remote_port\":51234,\"session_id\":\"6b224cf8.4a9a\",\"line_num\":5,"
       "\"error_severity\":\"LOG\",\"message\":\"statement: select 'a\\n\\tb', \\\"x\\\" \\u00e9 \\ud83d\\ude00 "
       "\\\\\",\"application_name\":\"psql\",\"backend_type\":\"client backend\",\"query_id\":0}\n"
       "{\"timestamp\":\"2026-12-16 08:34:00.268 UTC\",\"error_severity\":\"LOG\",\"extra\":{\"a\":[1,\"}\"]},"
       "\"message\":\"duration: 0.5 ms  statement: select 2\"}\n",
       {kTime, kUser, kDb, kClient, kPid, kSession, kApp, kDuration},
       {"2026-12-16 08:34:00.267 UTC|postgres|shop|127.0.0.1:51234|19098|6b224cf8.4a9a|psql||select 'a\n\tb', "
        "\"x\" \xc3\xa9 \xf0\x9f\x98\x80 \\",
        "2026-12-16 08:34:00.268 UTC|||||||0.5|select 2"}},
      {"broken lines", Format::kPgJson,
       "{\"timestamp\":\"2026-12-16 08:34:00.267 UTC\",\"error_severity\":\"LOG\",\"message\":\"statement: x\"\n"
       "{\"timestamp\":\"2026-12-16 08:34:00.267 UTC\",\"error_severity\":\"LOG\",\"message\":\"bad \\q\"}\n"
       "{\"timestamp\":\"2026-12-16 08:34:00.267 UTC\",\"error_severity\":\"LOG\",\"message\":\"statement: y\"}\n",
       {}, {"y"}, 2},
  });
}

// Three lines that may stand at the start of a log or in its middle. They are neither counted as
// skipped nor added to the statement before them. As this is an array, a concatenation in the
// tables has to begin with a std::string.
const char kMariadbBanner[] =
    "/usr/sbin/mariadbd, Version: 10.11.19-MariaDB-0+deb12u1-log (Debian 12). started with:\n"
    "Tcp port: 0  Unix socket: /tmp/cap/my/sock\n"
    "Time\t\t    Id Command\tArgument\n";

// The reader carries state from line to line. A time stamp holds for the following lines that
// start with TABs instead. Connect stores user, host and database under the connection's id, Init
// DB replaces the database, and Quit forgets them: the later select 5 on connection 3 has a pid
// and session but no user, database or client. Connections are kept apart, so 4 still has its own
// values afterwards.
TEST(MysqlGeneral, Entries) {
  // Query and Execute give records; Connect, Init DB, Prepare, Close stmt and Quit do not. A
  // prepared statement run from SQL therefore shows up twice, as the EXECUTE text and as the
  // statement with its values. A line that does not look like an entry continues the statement
  // before it, blank lines included, and is skipped only when nothing precedes it. The last entry
  // of the first log has no line feed and is still read.
  RunCases({
      {"mariadb", Format::kMysqlGeneral,
       std::string(kMariadbBanner) +
           "261216  8:34:38\t     3 Connect\troot@localhost on  using Socket\n"
           "\t\t     3 Query\tcreate database d1\n"
           "\t\t     3 Init DB\td1\n"
           "\t\t     3 Query\tinsert into t values (1,'x\n"
           "y')\n"
           "\t\t     3 Query\tPREPARE s FROM 'select * from t where a=?'\n"
           "\t\t     3 Prepare\tselect * from t where a=?\n"
           "\t\t     3 Query\tEXECUTE s USING @a\n"
           "\t\t     3 Execute\tselect * from t where a=1\n"
           "261216 18:34:39\t     4 Connect\tapp@10.0.0.5 on shop using TCP/IP\n"
           "\t\t     4 Query\tselect 'tab\tin', 1\n"
           "\t\t     3 Quit\t\n"
           "\t\t     3 Query\tselect 5\n"
           "\t\t     4 Close stmt\t\n" +
           kMariadbBanner +  // FLUSH LOGS reopens with a banner
           "\t\t     4 Query\tCOMMIT",
       {kTime, kUser, kDb, kClient, kPid, kSession},
       {"261216  8:34:38|root||localhost|3|3|create database d1",
        "261216  8:34:38|root|d1|localhost|3|3|insert into t values (1,'x\ny')",
        "261216  8:34:38|root|d1|localhost|3|3|PREPARE s FROM 'select * from t where a=?'",
        "261216  8:34:38|root|d1|localhost|3|3|EXECUTE s USING @a",
        "261216  8:34:38|root|d1|localhost|3|3|select * from t where a=1",
        "261216 18:34:39|app|shop|10.0.0.5|4|4|select 'tab\tin', 1", "261216 18:34:39||||3|3|select 5",
        "261216 18:34:39|app|shop|10.0.0.5|4|4|COMMIT"}},
      // MySQL 8 writes an ISO time stamp on every line.
      {"mysql 8", Format::kMysqlGeneral,
       "/usr/sbin/mysqld, Version: 8.0.35 (MySQL Community Server - GPL). started with:\n"
       "Tcp port: 3306  Unix socket: /var/run/mysqld/mysqld.sock\n"
       "Time                 Id Command    Argument\n"
       "2026-12-16T08:34:38.123456Z\t    8 Connect\troot@localhost on test using Socket\n"
       "2026-12-16T08:34:38.123789Z\t    8 Query\tselect @@version_comment limit 1\n"
       "2026-12-16T08:34:39.000001+01:00\t    8 Query\tSELECT a,\n"
       "  b\n"
       "\n"
       "FROM t\n"
       "2026-12-16T08:34:40.000000Z\t    8 Quit\t\n",
       {kTime, kUser, kDb},
       {"2026-12-16T08:34:38.123789Z|root|test|select @@version_comment limit 1",
        "2026-12-16T08:34:39.000001+01:00|root|test|SELECT a,\n  b\n\nFROM t"}},
      {"foreign lines", Format::kMysqlGeneral,
       "garbage before any entry\n"
       "261216  8:34:38\t     3 Query\tselect 1\n",
       {}, {"select 1"}, 1},
  });
}

TEST(MysqlSlow, Entries) {
  // Position tells the server's lines from the client's. A "use" before SET timestamp was written
  // by the server: it is dropped from the statement and, in the MySQL 8 log, supplies the
  // database, as no Schema is given there. A "use" after SET timestamp is the statement itself,
  // hence the record "use shop". The closing semicolon is removed from records.
  RunCases({
      {"mariadb", Format::kMysqlSlow,
       std::string(kMariadbBanner) +
           "# Time: 261216  8:34:38\n"
           "# User@Host: root[root] @ localhost []\n"
           "# Thread_id: 3  Schema:   QC_hit: No\n"
           "# Query_time: 0.000426  Lock_time: 0.000000  Rows_sent: 0  Rows_examined: 0\n"
           "# Rows_affected: 1  Bytes_sent: 11\n"
           "SET timestamp=1797410078;\n"
           "create database d1;\n"
           "# User@Host: root[root] @ localhost []\n"
           "# Thread_id: 3  Schema: d1  QC_hit: No\n"
           "# Query_time: 0.070268  Lock_time: 0.000109  Rows_sent: 0  Rows_examined: 0\n"
           "# Rows_affected: 0  Bytes_sent: 11\n"
           "use `d1`;\n"
           "SET timestamp=1797410078;\n"
           "insert into t values (1,'x\n"
           "y');\n"
           "# User@Host: app[app] @ web1 [10.0.0.5]\n"
           "# Thread_id: 9  Schema: d1  QC_hit: No\n"
           "# Query_time: 1.5  Lock_time: 0.000041  Rows_sent: 1  Rows_examined: 12\n"
           "# Rows_affected: 0  Bytes_sent: 66\n"
           "#\n"
           "# explain: id\tselect_type\ttable\ttype\tpossible_keys\tkey\tkey_len\tref\trows\tr_rows\tfiltered\n"
           "# explain: 1\tSIMPLE\tt\tALL\tNULL\tNULL\tNULL\tNULL\t1\t1.00\t100.00\n"
           "#\n"
           "SET timestamp=1797410079;\n"
           "use shop;\n",
       {kTime, kUser, kClient, kPid, kDb, kDuration, kLock, kRowsSent, kRowsExamined},
       {"261216  8:34:38|root|localhost|3||0.426|0.000|0|0|create database d1",
        "261216  8:34:38|root|localhost|3|d1|70.268|0.109|0|0|insert into t values (1,'x\ny')",
        "261216  8:34:38|app|10.0.0.5|9|d1|1500|0.041|1|12|use shop"}},
      // MySQL 8: "# Time:" before every entry, "Id:" on the User@Host line,
      // the server's "use", and commands that are no statements.
      {"mysql 8", Format::kMysqlSlow,
       "/usr/sbin/mysqld, Version: 8.0.35 (MySQL Community Server - GPL). started with:\n"
       "Tcp port: 3306  Unix socket: /var/run/mysqld/mysqld.sock\n"
       "Time                 Id Command    Argument\n"
       "# Time: 2026-12-16T08:34:38.123456Z\n"
       "# User@Host: root[root] @ localhost []  Id:     8\n"
       "# Query_time: 0.000215  Lock_time: 0.000002 Rows_sent: 1  Rows_examined: 0\n"
       "use test;\n"
       "SET timestamp=1797410078;\n"
       "SELECT 1;\n"
       "# Time: 2026-12-16T08:34:39.000001Z\n"
       "# User@Host: root[root] @ localhost [127.0.0.1]  Id:     8\n"
       "# Query_time: 0.000010  Lock_time: 0.000000 Rows_sent: 0  Rows_examined: 0\n"
       "SET timestamp=1797410079;\n"
       "# administrator command: Quit;\n",
       {kTime, kPid, kDb, kClient, kDuration},
       {"2026-12-16T08:34:38.123456Z|8|test|localhost|0.215|SELECT 1"}},
  });
}

// Arguments are unquoted, their escapes decoded, and joined with single blanks, so a quote in a
// value stands bare in the record. The expected GET has the s suffix because its text holds a NUL,
// at which a plain literal would end. An IPv6 client has brackets of its own inside the outer
// pair. The one skipped line is the command whose quote is not closed; the OK line and the
// script's HSET are not counted.
TEST(RedisMonitor, Entries) {
  // The HSET line is the same in both cases: the first leaves it out, the second reads it with
  // "lua" as the client. Its empty last argument leaves a blank at the end of the record.
  RunCases({
      {"commands", Format::kRedisMonitor,
       "OK\n"
       "1797336734.774643 [0 127.0.0.1:50312] \"SET\" \"key:1\" \"a \\\"b\\\" \\\\ c\"\n"
       "1797336734.774700 [0 unix:/tmp/r/sock] \"GET\" \"key:\\x00\\n\\r\\t\\a\\b\\xe9\"\n"
       "1797336734.774800 [3 lua] \"HSET\" \"h\" \"f\" \"\"\n"
       "1797336734.774900 [15 [::1]:6379] \"PING\"\r\n"
       "1797336734.775000 [0 127.0.0.1:50312] \"SET\" \"k\" \"unterminat\n",
       {kTime, kRedisDb, kClient},
       {"1797336734.774643|0|127.0.0.1:50312|SET key:1 a \"b\" \\ c",
        "1797336734.774700|0|unix:/tmp/r/sock|GET key:\0\n\r\t\a\b\xe9"s,
        "1797336734.774900|15|[::1]:6379|PING"},
       1},
      {"scripts with -redis-lua", Format::kRedisMonitor,
       "1797336734.774800 [3 lua] \"HSET\" \"h\" \"f\" \"\"\n", {kClient}, {"lua|HSET h f "}, 0, "", true},
  });
}

// A record's line is the one its entry starts on, so the second is at 3, after an entry of two
// lines.
TEST(Reader, RecordsKnowTheirFileAndLine) {
  TempFile a("2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select 1\n"
             "\tfrom t\n"
             "2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select 2\n");
  // The same path twice is read as two files in a row, which shows that line numbers start again
  // at 1. Default options leave the format to detection.
  Reader reader({a.path(), a.path()}, Options{});
  Record r;
  // The file name is copied into a string of its own, since the same Record is filled again by the
  // next call.
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  while (reader.Next(r) == Reader::Status::kRecord) seen.emplace_back(std::string(r.file), r.line);
  EXPECT_THAT(seen, ElementsAreArray(std::vector<std::pair<std::string, std::uint64_t>>{
                        {a.path(), 1}, {a.path(), 3}, {a.path(), 1}, {a.path(), 3}}));
}

// Strict mode turns a line that would be skipped into an error. Records before it are still
// delivered, and the valid entry after it is not read.
TEST(Reader, StrictStopsAtTheFirstForeignLine) {
  TempFile a("2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select 1\n"
             "not a log line\n"
             "2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select 2\n");
  Options o;
  o.strict = true;
  const auto got = ReadAll({a.path()}, o);
  EXPECT_THAT(got.records, ElementsAreArray({"select 1"}));
  // The message gives path, line number and the name of the format, which was detected here and
  // not set.
  EXPECT_THAT(got.messages, ElementsAreArray({a.path() + ":2: not a pg-stderr entry"}));
}

// Detection is done file by file: the failure on the first file does not keep the second from
// being tried, and each gets a message. The advice depends on the content. Plain text leads to
// -format, while lines that look like PostgreSQL's but do not fit the prefix lead to -pg-prefix.
TEST(Reader, AutoNamesFormatWhenItCannotTell) {
  TempFile text("hello\nworld\n");
  // The prefix here is a time without milliseconds and a user, with no process id in brackets, so
  // the default prefix does not match.
  TempFile pg("2026-12-16 08:34:00 UTC user LOG:  statement: select 1\n");
  const auto got = ReadAll({text.path(), pg.path()}, Options{});
  // Must stop the test on failure, because the messages are indexed below.
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_THAT(got.messages[0], HasSubstr(text.path() + ": cannot tell the log format"));
  EXPECT_THAT(got.messages[0], HasSubstr("-format"));
  EXPECT_THAT(got.messages[1], HasSubstr("-pg-prefix"));
  // With the right prefix the same file is recognised.
  Options o;
  // Both blanks belong to the prefix: the time, itself containing blanks, and the user are each
  // followed by one.
  o.pgPrefix = "%t %u ";
  EXPECT_THAT(ReadAll({pg.path()}, o).records, ElementsAreArray({"select 1"}));
}

TEST(Reader, LongStatementsGrowTheBuffer) {
  // A statement of 5 MB over several lines, between two short ones.
  std::string big = "select '", tabbed = big;
  // Builds the same text twice: as the statement should come out, and as the log holds it, with a
  // TAB after each line feed. 50000 lines of 99 characters and a line feed make 5,000,000 bytes.
  for (int i = 0; i < 50000; ++i) {
    big += std::string(99, 'x') + "\n";
    tabbed += std::string(99, 'x') + "\n\t";
  }
  big += "'";
  tabbed += "'";
  // The short statements on either side show that growing the buffer neither loses what was read
  // before nor misplaces what follows.
  const std::string log = "2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select 1\n"
                          "2026-12-16 08:34:00.259 UTC [1] LOG:  statement: " +
                          tabbed + "\n2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select 2\n";
  TempFile f(log);
  const auto got = ReadAll({f.path()}, Options{});
  ASSERT_EQ(got.records.size(), 3u);
  EXPECT_EQ(got.records[1], big);
  EXPECT_EQ(got.records[2], "select 2");
}

}  // namespace
}  // namespace tw::logs
