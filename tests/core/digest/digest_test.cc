// Digests of whole queries: one table per behaviour, each row a query, its
// dialect and flags, and the digest, verb and truncation it must give.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/options.h"
#include "core/digest/settings.h"
#include "exact_digest.h"

namespace tw::digest {
namespace {


// Dialect bits; a row combines one of them with the flags for the behaviour it tests.
constexpr std::uint32_t kMy = kMysql, kPg = kPgsql, kMs = kMssql;

// Rows are written by position, so the order of the fields matters. The last two have defaults,
// and a row may leave them off.
struct Case {
  std::string_view name;
  std::uint32_t flags;
  std::string_view query;
  std::string_view digest;
  // The marker cannot be an empty text, because rows such as quoted_first expect exactly that: a
  // query without a verb.
  std::string_view verb = "\x01";  // not checked unless given
  // An int and not a bool, so that "not checked" is a third state beside false and true.
  int truncated = -1;              // not checked unless 0 or 1
};

// Lets the test framework print a failing row by its name instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// A digest with the programs' defaults: 2048 bytes, prefixes temp_ and tmp_.
twtest::ExactDigest digest(std::string_view query, std::uint32_t flags,
                           const std::vector<std::string>* delimiters = nullptr) {
  // Takes new default settings on each call. The tests without a fixture use this one; inside the
  // fixture the member of the same name hides it.
  return twtest::digestExact(query, flags, ProgramDefaults(), delimiters);
}

// The programs' defaults, which a test may change.
class DefaultSettings : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so a change made here ends with the test.
  // Within one test it stays for the rows that follow, which is why some loops set or restore a
  // value themselves.
  Settings settings = ProgramDefaults();

  twtest::ExactDigest digest(std::string_view query, std::uint32_t flags,
                             const std::vector<std::string>* delimiters = nullptr) const {
    // Reads the settings at the moment of the call, so a test must change them before it asks for
    // the digest.
    return twtest::digestExact(query, flags, settings, delimiters);
  }

  // The digest is compared for every row; verb and truncation are compared when the row gives
  // them.
  void check(const Case& c) const {
    const auto r = digest(c.query, c.flags);
    EXPECT_EQ(r.Digest, c.digest) << c.query;
    if (c.verb != "\x01") {
      EXPECT_EQ(r.Verb, c.verb) << c.query;
    }
    if (c.truncated >= 0) {
      EXPECT_EQ(r.Truncated, c.truncated == 1) << c.query;
    }
  }
};

// The fixture already derives from the framework's Test class, so just the parameter interface is
// added; the ready-made class for parameterised tests would bring in a second Test base.
class Table : public DefaultSettings, public ::testing::WithParamInterface<Case> {};
// One body for all the tables below: each instantiation runs it once per row.
TEST_P(Table, Digest) { check(GetParam()); }

// NULL is kept in a list and after IS but becomes "?" after "=", while TRUE and FALSE become "?"
// in a list too, even as the tail of a longer word: "untrue" gives "un?". A replication position
// is one "?" directly after a leading start_replication; after LOGICAL, after a comment or in a
// second statement, the general rules see two numbers and write "?/?". The dialect decides on
// double quotes: a string in MySQL, a name in the other two.
const Case kLiterals[] = {
    // Literals of every kind become one "?".
    {"strings_numbers", kMy, "SELECT a FROM t WHERE name = 'abc' AND x > 3.5", "select a from t where name=? and x>?", "select", 0},
    {"update", kMy, "UPDATE t SET a = 1, b = 'x' WHERE id = 7", "update t set a=?, b=? where id=?", "update"},
    {"delete_limit", kMy, "DELETE FROM t WHERE id = 12 LIMIT 10", "delete from t where id=? limit ?", "delete"},
    {"is_null_kept", kMy, "select * from t where a is null", "select * from t where a is null"},
    {"eq_null", kMy, "select * from t where a = null", "select * from t where a=?"},
    {"booleans", kMy, "select null, true, false from t", "select null, ?, ? from t"},
    {"number_forms", kMy, "select 0x1F, x'ab', b'01', 1e10, .5, 5.", "select ?, ?, ?, ?, ?, ?"},
    {"mysql_double_quote_string", kMy, "select \"abc\" from t", "select ? from t"},
    {"national_and_introducers", kMy, "select N'abc', _utf8'xyz', _latin1 \"q\"", "select ?, ?, ?"},
    {"glued_strings", kMy, "select 'a' \"b\" 'c' from t", "select ? from t"},
    {"backslash_escape", kMy, "select 'it\\'s' from t", "select ? from t"},
    {"unterminated_string", kMy, "select 'abc", "select ?"},
    {"pg_positional", kPg, "SELECT * FROM t WHERE a = $1 AND b = $2", "select * from t where a=$? and b=$?"},
    {"pg_dollar_params", kPg | kDollarParams, "SELECT * FROM t WHERE a = $1 AND b = $2", "select * from t where a=? and b=?"},
    {"pg_dollar_quotes", kPg, "select $$abc$$, $tag$ x $tag$ from t", "select ?, ? from t"},
    {"pg_escape_and_doubled", kPg, "select * from t where a = E'abc\\'' and b = 'x''y'", "select * from t where a=? and b=?"},
    {"pg_casts", kPg, "select a::text, 1::numeric(10,2) from t", "select a::text, ?::numeric(?,?) from t"},
    {"pg_quoted_names_are_words", kPg, "select * from \"Tab\" where \"Col\" = 'x'", "select * from \"tab\" where \"col\"=?"},
    {"pg_like_escape", kPg, "select * from t where a like 'x' ESCAPE '''' and b = 1", "select * from t where a like ? escape ?? and b=?"},
    {"pg_lone_dollar", kPg, "select a, $ 2 from t", "select a, ?"},
    {"pg_replication", kPg, "start_replication 0/16B3748 TIMELINE 1", "start_replication ? timeline ?"},
    {"pg_replication_slot", kPg, "START_REPLICATION SLOT abc LOGICAL 0/0", "start_replication slot abc logical ?/?"},
    {"pg_replication_after_comment", kPg, "/* c */ start_replication 0/0", "start_replication ?/?"},
    {"pg_replication_needs_blank", kPg, "start_replication;x", "start_replication;x"},
    {"ms_brackets", kMs, "SELECT * FROM [dbo].[Tab] WHERE [Col] = 1", "select * from [dbo].[tab] where [col]=?"},
    {"ms_top_nstring", kMs, "select top 10 * from t where a = N'x'", "select top ? * from t where a=n?"},
    {"ms_variables", kMs, "select * from t where a = @p1 and b = @p2", "select * from t where a=@p? and b=@p?"},
    {"ms_double_quote_kept", kMs, "select \"x\" from t", "select \"x\" from t"},
    {"null_after_comment", kMy, "select * from t where a = /* c */ null", "select * from t where a= ?"},
    {"true_false_endings", kMy, "select untrue, isfalse from t", "select un?, is?"
                                                                     " from t"},
    {"spare_hex", kMy | kSpareHex, "select abc123, col_1a2b from t", "select abc?, col_?a?b from t"},
    {"null_always", kMy | kNullAlways, "select null, a = null, b is null from t", "select ?, a=?, b is null from t"},
};
// The row's name becomes part of the test's name, so within one table names must be unique and
// made of letters, digits and underscores. The same name may recur in another table, since the
// suite name in front differs.
INSTANTIATE_TEST_SUITE_P(Literals, Table, ::testing::ValuesIn(kLiterals), [](const auto& i) { return std::string(i.param.name); });

// A digit takes the hex letters next to it into the same "?": "abc123" and "a1b" vanish whole,
// "tbl_12ab_x" keeps its ends, and "col_deadbeef" stays because it has no digit. The same rule
// makes "1and" into "?nd", the "a" counting as a hex letter. With a collapsible prefix everything
// after it becomes "?", digits or not, but a bare "tmp_" has nothing to collapse. Blanks around a
// dot go; a blank before a comma stays.
const Case kNames[] = {
    // Digits and hex runs inside names collapse; prefixes collapse the rest.
    {"digits_in_names", kMy, "select * from t1 join t2 on t1.a = t2.b where t1.c = 3", "select * from t? join t? on t?.a=t?.b where t?.c=?"},
    {"prefixes", kMy, "select * from tmp_12345 where temp_abc = 1", "select * from tmp_? where temp_?=?"},
    {"prefix_case", kMy, "select * from Tmp_Abc, TEMP_x, tmp_ where a=1", "select * from tmp_?, temp_?, tmp_ where a=?"},
    {"dot_spacing", kMy, "select a . b, a , b from t", "select a.b, a , b from t"},
    {"number_glued_to_word", kMy, "select a from t where x=1and y=2", "select a from t where x=?nd y=?"},
    {"hex_runs", kMy, "select x1y2z3, abc123, a1b, col_1a2b, col_deadbeef, tbl_12ab_x from t", "select x?y?z?, ?, ?, col_?, col_deadbeef, tbl_?_x from t"},
    {"quoted_names", kMy, "select * from `db`.`Tab` where `Col` = 1", "select * from `db`.`tab` where `col`=?"},
    {"quoted_digits", kMy, "select `ab1`, `tmp_9`, `x.tmp_1` from t", "select `?`, `tmp_?`, `x.tmp_?` from t"},
    {"hash_not_comment_in_pg", kPg, "select * from t # x", "select * from t # x"},
};
INSTANTIATE_TEST_SUITE_P(Names, Table, ::testing::ValuesIn(kNames), [](const auto& i) { return std::string(i.param.name); });

// A sign glued to a number belongs to the number unless it directly follows a name or a
// placeholder. So "b-2" gives "b-?", but "= -2" gives "=?" and "a +1" gives "a ?". After a closing
// parenthesis it is part of the number as well: "(1)-1" becomes "(?)?". With a blank between sign
// and number, as in "a + 1", the sign is kept as an operator. Blanks around comparisons and ":="
// are dropped.
const Case kOperators[] = {
    {"comparisons", kMy, "select a from t where x >= 1 and y <= 2 and z <> 3 and w <=> 4 and v != 5", "select a from t where x>=? and y<=? and z<>? and w<=>? and v!=?"},
    {"assignment", kMy, "select @a := 1", "select @a:=?"},
    {"signs", kMy, "select * from t where a = b-2 and c = ?-2 and d = -2 - -3", "select * from t where a=b-? and c=?-? and d=? - ?"},
    {"plus", kMy, "select a+1, a +1, a + 1, (1)-1 from t", "select a+?, a ?, a + ?, (?)? from t"},
};
INSTANTIATE_TEST_SUITE_P(Operators, Table, ::testing::ValuesIn(kOperators), [](const auto& i) { return std::string(i.param.name); });

const Case kComments[] = {
    {"dash", kMy, "select * from t -- comment", "select * from t"},
    {"dash_then_line", kMy, "select 1 -- c\nfrom t", "select ? from t"},
    {"dash_needs_blank", kMy, "select --comment\n1", "select --comment ?"},
    {"hash", kMy, "select 1 #c\nfrom t", "select ? from t"},
    {"ms_dash_anywhere", kMs, "select 1--x\n from t", "select ?from t"},
    {"ms_dash_at_end", kMs, "select * from t--comment", "select * from t"},
    {"pg_hash_is_text", kPg, "select 1 #c\nfrom t", "select ? #c from t"},
    {"block_glued", kMy, "select/* c */1", "select?"},
    {"block_blank_after", kMy, "select/* c */ 1", "select ?"},
    {"block_blank_before", kMy, "select /* c */1", "select ?"},
    {"blocks_do_not_nest", kMy, "select /* a /* b */ c */ 1", "select c */ ?"},
    {"stray_closer", kMy, "select 1 */ from t", "select ? */ from t"},
    {"versioned", kMy, "select /*!40001 SQL_NO_CACHE */ * from t", "select /*!? sql_no_cache */ * from t"},
    {"versioned_alone", kMy, "/*!40101 SET NAMES utf8 */", "/*!? set names utf? */", ""},
    {"version_out_of_range", kMy, "select /*!90000 x */ 1", "select ?"},
    {"version_below_range", kMy, "select /*!09999 x */ 1", "select ?"},
    {"version_needs_blank", kMy, "select /*!40101set x=1*/ 1", "select ?"},
    {"versioned_only_mysql", kPg, "select 1 /*!40101 x */", "select ?"},
    {"opener_at_end", kMy, "select 1 /*", "select ?"},
};
INSTANTIATE_TEST_SUITE_P(Comments, Table, ::testing::ValuesIn(kComments), [](const auto& i) { return std::string(i.param.name); });

// The verb is the first plain word, in lower case, found after blanks, opening parentheses and a
// versioned comment, whose own words do not count. A digit, "$" or "(" ends it. There is none when
// the query starts with a quote, an underscore or "?", or when the word runs into a non-ASCII
// byte, even beyond its sixteenth byte. Queries made of blanks, comments or a lone semicolon have
// an empty digest as well as an empty verb.
const Case kVerbs[] = {
    {"union", kMy, "(select 1) union (select 2)", "(select ?) union (select ?)", "select"},
    {"leading_parens", kMy, "  \t(  ( select 1))", "((select ?))", "select"},
    {"nbsp", kMy, "\xA0select 1", "select ?", "select"},
    {"explain", kMy, "explain select 1", "explain select ?", "explain"},
    {"with", kMy, "with x as (select 1) select * from x", "with x as (select ?) select * from x", "with"},
    {"show", kMy, "show tables", "show tables", "show"},
    {"call", kMy, "call proc(1)", "call proc(?)", "call"},
    {"underscore_inside", kMy, "Select_Me 1", "select_me ?", "select_me"},
    {"digit_ends", kMy, "select2 x", "select? x", "select"},
    {"dollar_ends", kMy, "select$ x", "select$ x", "select"},
    {"quoted_first", kMy, "`select` 1", "`select` ?", ""},
    {"underscore_first", kMy, "_x 1", "_x ?", ""},
    {"question_first", kMy, "? = 1", "?=?", ""},
    {"non_ascii_spoils", kMy, "select\xC3\xA9 1", "select\xC3\xA9 ?", ""},
    {"long_verb", kMy, "Abcdefghijklmnopqrstuvwxyz_abc 1", "abcdefghijklmnopqrstuvwxyz_abc ?",
     "abcdefghijklmnopqrstuvwxyz_abc"},
    {"non_ascii_after_sixteen", kMy, "abcdefghijklmnopq\xC3\xA9 1", "abcdefghijklmnopq\xC3\xA9 ?", ""},
    {"after_versioned", kMy, "/*!40101 set x=1*/ select 1", "/*!? set x=?*/ select ?", "select"},
    {"unclosed_versioned", kMy, "/*!40101 set x=1", "/*!? set x=?", ""},
    {"versioned_in_parens", kMy, "(( /*!40101 x */ (select 1)))", "((/*!? x */ (select ?)))", "select"},
    {"parens_only", kMy, "((((", "((((", ""},
    {"empty", kMy, "", "", ""},
    {"blanks", kMy, "   ", "", ""},
    {"semicolon", kMy, ";", "", ""},
    {"comment_only", kMy, "/* x */", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Verbs, Table, ::testing::ValuesIn(kVerbs), [](const auto& i) { return std::string(i.param.name); });

// VALUES, IN, FIELD and ARRAY act on their list only as whole words: "myvalue(1,2)" keeps both of
// its placeholders. In an IN list the literals shrink to one "?" at the end and plain words stay
// in front of it without separators and in their own case, so (1, B, c) gives (Bc?); a dot in the
// list turns this off. Strings in an array leave nothing, numbers leave "?". Three equal groups
// separated by commas or by OR come out as two.
const Case kGroups[] = {
    // Lists collapse whatever their length; repeated groups are written once.
    {"values_tuples", kMy, "INSERT INTO t (a, b) VALUES (1, 'x'), (2, 'y')", "insert into t (a, b) values (?)"},
    {"subquery_spacing", kMy, "select * from ( select a from b ) x", "select * from (select a from b) x"},
    {"value_needs_boundary", kMy, "select myvalue(1,2), xfield(1,2) from t", "select myvalue(?,?), xfield(?) from t"},
    {"tuple_in_list", kMy, "select * from t where (a, b) in ((1, 2), (3, 4))", "select * from t where (a, b) in ((?, ?), (?, ?))"},
    {"pg_any_array", kPg, "select * from t where a = ANY (ARRAY [1, 2])", "select * from t where a=any (array [?])"},
    {"repeated_groups", kMy, "select (1), (2), (3) from t", "select (?), (?) from t"},
    {"repeated_conditions", kMy, "select * from t where (a=1) or (a=2) or (a=3)", "select * from t where (a=?) or (a=?)"},
    {"in_subquery", kMy, "select 1 from t where x in (select a from b) and y=1", "select ? from t where x in (select a from b) and y=?"},
    {"in_list_then_subquery", kMy, "select 1 from t where x in (1, (select a from b))", "select ? from t where x in (?(select a from b))"},
    {"in_words_stay", kMy, "select * from t where a in (1, b)", "select * from t where a in (b?)"},
    {"in_words_keep_case", kMy, "select * from t where a in (1, B, c)", "select * from t where a in (Bc?)"},
    {"in_stops_at_dot", kMy, "select * from t where a in (a.b, 1)", "select * from t where a in (a.b, ?)"},
    {"empty_tuples", kMy, "insert into t values (), ()", "insert into t values ()"},
    {"in_needs_boundary", kMy, "select ain(1,2), in(1,2) from t", "select ain(?,?), in(?) from t"},
    {"pg_arrays", kPg, "select array['a','b'], array[1,2], array[[1,2],[3]] from t", "select array[], array[?], array[?] from t"},
    {"two_in_lists", kMy, "select * from t where a in (1, 2) and b in (3)", "select * from t where a in (?) and b in (?)"},
    {"in_spacing", kMy, "select * from t where a IN ( 1 , 2 , 3 )", "select * from t where a in (?)"},
    {"in_mixed", kMy, "select * from t where a in ('x', \"y\", 3, null)", "select * from t where a in (?)"},
    {"values_many", kMy, "insert into t values (1,2),(3,4),(5,6)", "insert into t values (?)"},
    {"on_duplicate", kMy, "insert into t (a,b) values (1,2),(3,4) on duplicate key update a=values(a)", "insert into t (a,b) values (?) on duplicate key update a=values(?)"},
    {"field_list", kMy, "select field(a, 1, 2, 3) from t", "select field(?) from t"},
    {"functions", kMy, "select f(a, 1), g(2) from t", "select f(a, ?), g(?) from t"},
    {"paren_spacing", kMy, "select count( * ) from t", "select count(*) from t"},
    {"scalar_subquery", kMy, "select * from t where a = ( select max(b) from c )", "select * from t where a=(select max(b) from c)"},
    {"in_nested_group", kMy, "select a from t where b in (1, 2, (3))", "select a from t where b in (?(?))"},
    {"pg_in_params", kPg, "select * from t where a in ($1, $2, $3)", "select * from t where a in (?)"},
    {"pg_array_boundary", kPg, "select xarray[1,2], (array[1,2]) from t", "select xarray[?,?], (array[?]) from t"},
    {"unmatched_close", kMy, "select a) from t", "select a) from t"},
    // A VALUES or FIELD list closes at its ")", as every group does: the
    // text that repeats it is compared from there, before the "," and
    // the blank written after it.
    {"repeat_after_values", kMy, "x values (1) values (1)", "x values (?)", "x"},
    {"repeat_after_field", kMy, "select field(a, 1) field(b, 2)", "select field(?)"},
    {"repeat_after_values_comma", kMy, "x values (1), values (2), values (3)", "x values (?), values (?)"},
    {"values_then_other_list", kMy, "x values (1) field (1)", "x values (?) field (?)"},
};
INSTANTIATE_TEST_SUITE_P(Groups, Table, ::testing::ValuesIn(kGroups), [](const auto& i) { return std::string(i.param.name); });

const Case kStatements[] = {
    {"two", kMy, "select 1; select 2", "select ?; select ?", "select", 0},
    {"truncating", kMy | kTruncateMultiStmt, "select 1; select 2", "select ?;...", "select", 1},
    {"blank_before_semicolon", kMy, "select 1 ; select 2;", "select ? ; select ?", "select", 0},
    {"truncating_blank", kMy | kTruncateMultiStmt, "select 1 ; select 2;", "select ?;...", "select", 1},
    {"glued", kMy, "select 1;select 2", "select ?;select ?"},
    {"trailing_blank", kMy, "select 1; ", "select ?", "select", 0},
    {"trailing_comment", kMy, "select 1; -- c", "select ?", "select", 0},
    {"trailing_block", kMy | kTruncateMultiStmt, "select 1; /* x */", "select ?", "select", 0},
    {"double_semicolon", kMy, "select 1;; select 2", "select ?;; select ?", "select", 0},
    {"pg_replication_second", kPg, "SELECT 1; START_REPLICATION 0/1", "select ?; start_replication ?/?", "select", 0},
    {"verb_of_first", kMy, "update t set a=1; select b from c where d=2", "update t set a=?; select b from c where d=?", "update"},
};
INSTANTIATE_TEST_SUITE_P(Statements, Table, ::testing::ValuesIn(kStatements), [](const auto& i) { return std::string(i.param.name); });

// The marker <columns> has 9 bytes and replaces a list that is longer: "a, b, c" has 7 and stays,
// "a, b, c, d, e" has 13 and goes. Where the statement ends without FROM or WHERE, a short list is
// dropped with no marker, so "select 1" becomes "select". INSERT is cut at its first parenthesis,
// be it the column list or the VALUES list, and everything after it is left out without being
// reported as truncated. A statement that starts with WITH keeps the columns of its main SELECT.
const Case kColumns[] = {
    // Column stripping with strip_select, strip_update and strip_insert.
    {"select_list", kMy | kCollapseColumns, "select a, b, c, d, e from t where x = 1", "select <columns> from t where x=?"},
    {"select_short", kMy | kCollapseColumns, "select a, b, c from t where x = 1", "select a, b, c from t where x=?"},
    {"explain", kMy | kCollapseColumns, "explain select aaaa, bbbb, cccc from t", "explain select <columns> from t"},
    {"functions", kMy | kCollapseColumns, "select count(*), max(x), min(y) from t", "select <columns> from t"},
    {"subquery_in_list", kMy | kCollapseColumns, "select aaaa, (select x from y) from t", "select <columns> from t"},
    {"update_list", kMy | kCollapseColumns, "update t set aaaa = 1, bbbb = 2 where id = 3", "update t set <columns> where id=?"},
    {"update_short", kMy | kCollapseColumns, "update t set a = 1 where id = 3", "update t set a=? where id=?"},
    {"update_no_where", kMy | kCollapseColumns, "update t set aaaa = 1, bbbb = 2", "update t set <columns>"},
    {"update_no_where_short", kMy | kCollapseColumns, "update t set a=1", "update t set"},
    {"select_no_from_short", kMy | kCollapseColumns, "select 1", "select"},
    {"select_no_from", kMy | kCollapseColumns, "select aaaa, bbbb, cccc", "select <columns>"},
    // A first word left without text (a numeric run took the hex-looking
    // literal mark before it) is no first word: the next one is.
    {"select_after_word_without_text", kMy | kStripSelectColumns, "'a'ab1 select aaaa, bbbb, cccc from t", "? select <columns> from t"},
    {"update_after_word_without_text", kMy | kStripUpdateColumns, "'a'ab1 update t set aaaa = 1, bbbb = 2 where id = 3", "? update t set <columns> where id=?"},
    {"insert_after_word_without_text", kMy | kStripInsertColumns, "'a'ab1 insert into t (a) values (1)", "? insert into t (...)"},
    {"insert_set", kMy | kCollapseColumns, "insert into t set a = 1, b = 2", "insert into t set <columns>"},
    {"insert_columns", kMy | kCollapseColumns, "insert into t (a, b) values (1, 2)", "insert into t (...)", "insert", 0},
    {"insert_select", kMy | kCollapseColumns, "insert into t (a) select b from c", "insert into t (...)"},
    {"insert_values", kMy | kCollapseColumns, "insert into t values (1, 2)", "insert into t values (...)"},
    {"per_statement", kMy | kCollapseColumns, "select aaaa, bbbb, cccc from t; select aaaa, bbbb, cccc from u", "select <columns> from t; select <columns> from u"},
    {"with_first", kMy | kCollapseColumns, "with x as (select 1) select aaaa, bbbb, cccc from x", "with x as (select ?) select aaaa, bbbb, cccc from x"},
    {"subquery_own_list", kMy | kCollapseColumns, "select a from (select bbbb, cccc, dddd from x) y", "select a from (select <columns> from x) y"},
    {"nested_without_from", kMy | kCollapseColumns, "select a from t where x in (select bbbb, cccc, dddd)", "select a from t where x in (select bbbb, cccc, dddd)"},
    {"case_yields", kMy | kStripCaseAlways | kStripSelectColumns, "select case when a = 1 then 'x' else 'y' end from t", "select <columns> from t"},
};
INSTANTIATE_TEST_SUITE_P(Columns, Table, ::testing::ValuesIn(kColumns), [](const auto& i) { return std::string(i.param.name); });

// The list holds the first word of each table reference, so db.t1 counts as "db" and aliases are
// left out. Names are sorted, repeated ones stay, and a subquery adds "..." at the end wherever it
// stood. The marker is written if it is shorter than the text it replaces: "t?, t?, t?" has 10
// bytes and stays. The list runs up to a clause such as WHERE, ORDER BY or LIMIT; a semicolon does
// not end it, so without such a clause the following statement goes too.
const Case kTables[] = {
    {"join", kMy | kStripSelectTablesAlways, "select a from t1 join t2 on t1.x = t2.y where z = 1", "select a from <tables: t?, t?> where z=?"},
    {"comma_list_not_shorter", kMy | kStripSelectTablesAlways, "select a from t1, t2, t3 where x = 1", "select a from t?, t?, t? where x=?"},
    {"aliases_using", kMy | kStripSelectTablesAlways, "select a from t1 as x join t2 as y using (k) order by a", "select a from <tables: t?, t?> order by a"},
    {"subquery_ellipsis", kMy | kStripSelectTablesAlways, "select a from (select b from c) x join d on x.k=d.k where e=1", "select a from <tables: d, ...> where e=?"},
    {"qualified", kMy | kStripSelectTablesAlways, "select a from db.t1 join db.t2 on a=b where c=1", "select a from <tables: db, db> where c=?"},
    {"prefix_skips", kMy | kStripSelectTablesAlways, "select * from tmp_1 join tmp_2 on a=b where c=1", "select * from <tables: join> where c=?"},
    // A word left without text is no table name: the next word is, as
    // after a word a prefix took.
    {"no_text_left_for_word", kMy | kStripSelectTablesAlways, "select a from'x'ab1 join u on x, y where c = 1", "select a from <tables: join> where c=?"},
    {"insert_select", kMy | kStripSelectTablesAlways, "insert into t select a from b join c on d=e where f=1", "insert into t select a from <tables: b, c> where f=?"},
    {"limit", kMy | kStripSelectTablesAlways, "select a from t1 join t2 on x=y limit 10", "select a from <tables: t?, t?> limit ?"},
    {"swallows_next_statement", kMy | kStripSelectTablesAlways, "select a from t1 join t2 on x=y; select b from u", "select a from <tables: t?, t?>"},
    {"next_statement_kept", kMy | kStripSelectTablesAlways, "select a from t1 join t2 on x=y where z=1; select b from u", "select a from <tables: t?, t?> where z=?; select b from u"},
    {"in_subquery", kMy | kStripSelectTablesAlways, "select a from t where exists (select 1 from u join v on a=b where c=1)", "select a from t where exists (select ? from <tables: u, v> where c=?)"},
    {"quoted", kMy | kStripSelectTablesAlways, "select a from `db`.`t1` join t2 on a=b where c=1", "select a from <tables: `db`, t?> where c=?"},
    {"sorted", kMy | kStripSelectTablesAlways, "select a from zeta z join alpha a on z.x = a.y join mid m on m.q = a.r where k = 1", "select a from <tables: alpha, mid, zeta> where k=?"},
};
INSTANTIATE_TEST_SUITE_P(Tables, Table, ::testing::ValuesIn(kTables), [](const auto& i) { return std::string(i.param.name); });

// The marker <conditions> has 12 bytes. Before another clause the written text must be longer:
// "x=? and y=?" has 11 and stays in front of ORDER BY. At the end of the query the source text
// counts instead, so the same two conditions, 15 bytes as typed, are replaced, while "x = 1" with
// 5 is not. A long string literal makes room in the same way, although its digest is a single "?".
const Case kConditions[] = {
    {"two", kMy | kCollapseWhereAlways, "select a from t where x = 1 and y = 2", "select a from t where <conditions>"},
    {"before_order", kMy | kCollapseWhereAlways, "select a from t where x = 1 and y = 2 and z = 3 order by a", "select a from t where <conditions> order by a"},
    {"too_short", kMy | kCollapseWhereAlways, "select a from t where x = 1 and y = 2 order by a", "select a from t where x=? and y=? order by a"},
    {"one", kMy | kCollapseWhereAlways, "select a from t where x = 1", "select a from t where x=?"},
    {"long_literal", kMy | kCollapseWhereAlways, "select a from t where x = 'a long string value that is long'", "select a from t where <conditions>"},
    {"subquery_inside", kMy | kCollapseWhereAlways, "select a from t where (x = 1 and y = 2) and z in (select q from r where s = 1) group by a", "select a from t where <conditions> group by a"},
    {"update", kMy | kCollapseWhereAlways, "update t set a = 1 where b = 2 and c = 3 and d = 4", "update t set a=? where <conditions>"},
    {"delete", kMy | kCollapseWhereAlways, "delete from t where a = 1 and b = 2", "delete from t where <conditions>"},
    {"union", kMy | kCollapseWhereAlways, "select a from t where x = 1 and y = 2 and z = 3 union select b from u where c = 1", "select a from t where <conditions> union select b from u where c=?"},
    // With columns stripped first, the conditions still collapse in place.
    {"after_columns", kMy | kCollapseWhereAlways | kStripSelectColumns, "select aaaa, bbbb, cccc from t where x = 1 and y = 2 and z = 3", "select <columns> from t where <conditions>"},
    {"after_columns_short", kMy | kCollapseWhereAlways | kStripSelectColumns, "select aaaa, bbbb, cccc from t where x = 1 and y = 2", "select <columns> from t where <conditions>"},
    {"after_update_columns", kMy | kCollapseWhereAlways | kStripUpdateColumns, "update t set aaaa = 1, bbbb = 2 where x = 1 and y = 2 and z = 3 order by z", "update t set <columns> where <conditions> order by z"},
    {"columns_at_semicolon_then_tables", kMy | kStripSelectColumns | kStripSelectTablesAlways, "select aaaa, bbbb, cccc from t1 join t2 on x=y; select 1", "select <columns> from <tables: t?, t?>"},
    {"after_tables", kMy | kCollapseWhereAlways | kStripSelectTablesAlways, "select a from t1 join t2 on x=y where a=1 and b=2 and c=3 order by a", "select a from <tables: t?, t?> where <conditions> order by a"},
};
INSTANTIATE_TEST_SUITE_P(Conditions, Table, ::testing::ValuesIn(kConditions), [](const auto& i) { return std::string(i.param.name); });

// Everything from CASE to its own END is replaced; the END of an inner CASE does not close the
// outer one. Without an END the rest of the text is dropped and "case~" is left.
const Case kCase[] = {
    {"simple", kMy | kStripCaseAlways, "select case when a = 1 then 'x' else 'y' end as c, b from t", "select case~end as c, b from t"},
    {"nested", kMy | kStripCaseAlways, "select case when a = 1 then case when b then 1 end else 2 end from t", "select case~end from t"},
    {"two", kMy | kStripCaseAlways, "select case a when 1 then 2 end, case b when 3 then 4 end from t", "select case~end, case~end from t"},
    {"in_where", kMy | kStripCaseAlways, "select a from t where case when x then 1 end = 1", "select a from t where case~end=?"},
    {"in_parens", kMy | kStripCaseAlways, "select (case when a then 1 end) from t", "select (case~end) from t"},
    {"unclosed", kMy | kStripCaseAlways, "select case when a then b from t", "select case~"},
};
INSTANTIATE_TEST_SUITE_P(Case, Table, ::testing::ValuesIn(kCase), [](const auto& i) { return std::string(i.param.name); });

// The sizes of the last two rows sit on either side of the limit: "x = 'abcde'" is 11 bytes of
// source, one too few for the 12 of <conditions>, and "x = 'abcdef'" is exactly 12. For CASE, "~"
// needs one byte of source between the word and the parenthesis.
const Case kMarkers[] = {
    // No marker passes the read position. A nested pass that a ")" ended
    // leaves that ")" to its caller, which writes it right after the
    // nested text: a marker that would reach it is not written, and the
    // text stays as written.
    {"case_in_subquery", kMy | kStripCaseAlways, "select (select case) x, y from t where a = 1", "select (select case) x, y from t where a=?", "select"},
    {"case_alone_in_subquery", kMs | kStripCaseAlways, "(select case)", "(select case)", "select"},
    {"case_in_in_list", kMy | kStripCaseAlways, "select a from t where b in (select case) and c = 1", "select a from t where b in (select case) and c=?"},
    {"case_with_room", kMy | kStripCaseAlways, "(select case when a then b) x", "(select case~) x"},
    {"conditions_in_subquery", kMy | kCollapseWhereAlways, "(select where x = 'abcde') y", "(select where x=?) y", "select"},
    {"conditions_with_room", kMy | kCollapseWhereAlways, "(select where x = 'abcdef') y", "(select where <conditions>) y"},
};
INSTANTIATE_TEST_SUITE_P(Markers, Table, ::testing::ValuesIn(kMarkers), [](const auto& i) { return std::string(i.param.name); });

// The enabled table stripping would rewrite "t join u" if the pass had finished, so its survival
// is what shows the early stop. The closing parentheses differ too: the pass for an IN list still
// writes its own, giving "(...))", while the one for "x = (" ends with "(...)". In the last row
// the inner "select 1" had already finished at its semicolon and lost its list, but the outer
// SELECT keeps its columns.
const Case kInsertStops[] = {
    // INSERT stripping at a "(" stops the whole digest: the passes that
    // called the stripping one (for a later statement, for a subquery)
    // stop too, with their text as it stands and none of their finishing
    // steps (tables, statement-end rewrites, trim).
    {"later_statement", kMy | kStripInsertColumns | kStripSelectTablesAlways, "select a from t join u; insert into v (a) values (1)", "select a from t join u; insert into v (...)", "select", 0},
    {"later_statement_truncating", kMy | kStripInsertColumns | kStripSelectTablesAlways | kTruncateMultiStmt, "select a from t join u; insert into v (a) values (1)", "select a from t join u;...", "select", 1},
    {"statement_in_in_list", kMy | kStripInsertColumns | kStripSelectTablesAlways, "select a from tbl1 join tbl2 on a = b where x in (select 1; insert into v (a) values (1))", "select a from tbl? join tbl? on a=b where x in (select ?; insert into v (...))", "select"},
    {"statement_in_subquery", kMy | kStripInsertColumns | kStripSelectTablesAlways, "select a from tbl1 join tbl2 on a = b where x = (select 1; insert into v (a) values (1))", "select a from tbl? join tbl? on a=b where x=(select ?; insert into v (...)", "select"},
    {"no_conditions_after", kMy | kStripInsertColumns | kCollapseWhereAlways, "select a from t where x = (select 1; insert into v (a) values (1)) and y = 2 and z = 3", "select a from t where x=(select ?; insert into v (...)", "select"},
    {"no_column_stripping_after", kMy | kStripInsertColumns | kStripSelectColumns, "select aaaa, bbbb, cccc from t where x in (select 1; insert into v (a) values (1))", "select aaaa, bbbb, cccc from t where x in (select; insert into v (...))", "select"},
};
INSTANTIATE_TEST_SUITE_P(InsertStops, Table, ::testing::ValuesIn(kInsertStops), [](const auto& i) { return std::string(i.param.name); });

// ---- Settings that change per test. ----

class Configured : public DefaultSettings {};

TEST_F(Configured, LengthWindow) {
  // The limit counts bytes of source as well as bytes written. In the "aid = 48213" rows the name
  // ends at byte 25: a limit of 26 reaches the blank and gives "aid", 27 reaches the "=", and 29
  // reaches the first digit and gives "aid=?". A long string can therefore use up the window
  // although its digest is just "?". A word that crosses the limit is removed whole with the blank
  // before it. The limit does not bound the whole digest: seven short statements come to 68 bytes
  // with a limit of 30.
  const struct {
    std::int64_t max;
    std::uint32_t flags;
    std::string_view query, digest;
    // True whenever source was left out because of the limit or the multi-statement flag, even if
    // the digest is far shorter than the limit. INSERT stripping that fits reports false.
    bool truncated;
  } kCases[] = {
      {10, kMy, "select a from t", "select a", true},
      {10, kMy | kNoMaxLength, "select a from t", "select a from t", false},
      {20, kMy | kStripInsertColumns, "insert into t (a, b, c, d, e, f) values (1,2,3,4,5,6)", "insert into t (...)", false},
      {20, kMy, "insert into t (a, b, c, d, e, f) values (1,2,3,4,5,6)", "insert into t (a, b,", true},
      {35, kMy | kStripSelectColumnsOnTruncate, "select a from t1 join t2 on t1.x=t2.y where q=1", "select a from <tables: t?, t?>", true},
      {35, kMy, "select a from t1 join t2 on t1.x=t2.y where q=1", "select a from t? join t? on t?.x=t?", true},
      {35, kMy | kStripSelectTablesOnTruncate, "select a from t1 join t2 on t1.x=t2.y where q=1", "select a from <tables: t?, t?>", true},
      {30, kMy | kStripSelectColumnsOnTruncate, "select aaaaaaaaaa, bbbbbbbbbb, cccccccccc, dddddddddd from t", "select <columns>", true},
      {30, kMy, "select aaaaaaaaaa, bbbbbbbbbb, cccccccccc, dddddddddd from t", "select aaaaaaaaaa, bbbbbbbbbb,", true},
      {30, kMy, "select 1; select 2; select 3; select 4; select 5; select 6; select 7", "select ?; select ?; select ?; select ?; select ?; select ?; select ?", true},
      {30, kMy | kTruncateMultiStmt, "select 1; select 2; select 3; select 4; select 5; select 6; select 7", "select ?;...", true},
      {10, kMy | kTruncateMultiStmt, "select 1; select 2", "select ?;.", true},
      {11, kMy | kTruncateMultiStmt, "select 1; select 2", "select ?;..", true},
      {30, kMy, "select 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' from t", "select ?", true},
      {30, kMy, "select a from t where b in (1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18)", "select a from t where b in (?", true},
      {20, kMy, "select abcdefghijklmnopqrstuvwxyz from t", "select", true},
      // A subquery is a pass of its own with its own window: "(select"
      // must not be read as two plain words.
      {21, kMy, "select a, (select max(b) from t) from u", "select a, (select", true},
      // The limit falls on a comparison and the integer after it.
      {26, kMy, "select a from t where aid = 48213 and b = 7", "select a from t where aid", true},
      {27, kMy, "select a from t where aid = 48213 and b = 7", "select a from t where aid=", true},
      {29, kMy, "select a from t where aid = 48213 and b = 7", "select a from t where aid=?", true},
      // The clause keyword that would end the conditions is cut back at the
      // limit, taking the blank before it: no word is left to track, and
      // the conditions run to the end.
      {45, kMy | kCollapseWhereAlways, "select a from t where x=1 and y=2 and z=3 order by a", "select a from t where <conditions>", true},
      // The rest of a name after a collapsible prefix is read to the view's
      // end, as every word is: the input consumed makes room for the table
      // list and the conditions.
      {20, kMy | kStripSelectTablesAlways, "select a from tmp_abcdefghijk", "select a from <tables>", true},
      {20, kMy | kCollapseWhereAlways, "select a where tmp_abcdefghijk", "select a where <conditions>", true},
      // The replication position past the limit is cut back with its blank.
      {18, kPg, "start_replication 0/0", "start_replication", true},
      {19, kPg, "start_replication 0/0", "start_replication ?", true},
      {18, kPg, "START_REPLICATION 0/16B3748 TIMELINE 1", "start_replication", true},
      // INSERT ... SET drops the rest of the statement; its marker stands
      // only where it ends within the limit.
      {20, kMy | kStripInsertColumns, "insert into t set a = 1, b = 2", "insert into t set", true},
      {26, kMy | kStripInsertColumns, "insert into t set a = 1, b = 2", "insert into t set", true},
      {27, kMy | kStripInsertColumns, "insert into t set a = 1, b = 2", "insert into t set <columns>", true},
  };
  for (const auto& c : kCases) {
    // Each row sets its own limit on the shared settings, so rows can be reordered or added
    // freely.
    settings.SetMaxDigestLength(c.max);
    const auto r = digest(c.query, c.flags);
    EXPECT_EQ(r.Digest, c.digest) << c.max << " " << c.query;
    EXPECT_EQ(r.Truncated, c.truncated) << c.max << " " << c.query;
  }
}

// Words are lower-cased whole, whatever their length and wherever they
// stand: at the start, in the middle, at the very end of the query, and
// running past the length limit (cut back with the blank before them).
TEST_F(Configured, WordsOfEveryLength) {
  // Folds the ASCII letters by hand, so the expected text does not depend on the locale.
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return s;
  };
  // Twelve bytes with capitals, "_" and "$" at different places, and no digit, since a digit would
  // turn part of the word into "?".
  const std::string kPattern = "AbC_dEf$GhI_";
  for (std::uint32_t dialect : {kMy, kPg, kMs}) {
    // Lengths from 1 to 40 take the word across the boundaries of 8, 16 and 32 bytes.
    for (std::size_t n = 1; n <= 40; ++n) {
      std::string word;
      while (word.size() < n) word += kPattern;
      // The loop above adds whole patterns and may overshoot; for n = 13 it builds 24 bytes, cut
      // here to 13.
      word.resize(n);
      const std::string w = lower(word);
      const struct {
        std::string query, digest;
      } kCases[] = {
          {word + " = 1", w + "=?"},
          {"select " + word + " from t", "select " + w + " from t"},
          {"select a from " + word, "select a from " + w},
          {"select a from t where " + word + " = 'x';", "select a from t where " + w + "=?"},
      };
      for (const auto& c : kCases) {
        std::string query = c.query;
        EXPECT_EQ(digest(query, dialect).Digest, c.digest) << c.query;
      }
      // One byte past the limit.
      std::string plain = word;
      // Leaves a word of letters and underscores alone, so that it is cut back as a single word.
      for (char& c : plain) c = c == '$' ? 'x' : c;
      std::string query = "select " + plain + " from t";
      // "select " has 7 bytes, so the word would end at 7 + n and the limit lies one byte before
      // that. The whole word and its blank must go, whatever n is, leaving "select".
      settings.SetMaxDigestLength(static_cast<std::int64_t>(7 + n - 1));
      const auto r = digest(query, dialect);
      EXPECT_EQ(r.Digest, "select") << plain;
      EXPECT_TRUE(r.Truncated) << plain;
      // The next length starts with the uncut queries again, which need the default limit back.
      settings.SetMaxDigestLength(2048);
    }
  }
}

// Runs of words separated by single blanks, moved across every position of
// the bytes that are classed together: whatever ends a run (a digit, a
// literal word, an identifier prefix, a quote after a letter, blanks of
// other kinds, the end of the query) must end it at the same place
// wherever it stands.
TEST_F(Configured, RunsOfWords) {
  const struct {
    // A set of dialect bits: the row is run for each dialect in it, not for a combination of them.
    std::uint32_t dialects;
    std::string_view query, digest;
  } kCases[] = {
      {kMy | kPg | kMs, "SELECT abalance FROM pgbench_accounts WHERE aid = 48213;",
       "select abalance from pgbench_accounts where aid=?"},
      {kMy | kPg | kMs, "Select A b C d E f G h I j K l M n O p Q r S t U v W x Y z",
       "select a b c d e f g h i j k l m n o p q r s t u v w x y z"},
      {kMy | kPg | kMs, "select Col_Ab1 FROM tbl2 where x", "select col_? from tbl? where x"},
      {kMy | kPg | kMs, "select a from t where b = TRUE and c is NULL or d = FALSE",
       "select a from t where b=? and c is null or d=?"},
      {kMy | kPg | kMs, "select a From tmp_99 join Temp_x y", "select a from tmp_? join temp_? y"},
      // Literal words written in pieces: the tail is the written text's.
      {kMy | kPg | kMs, "select a from t where b = nu/* x */ll and c = tr/**/ue", "select a from t where b=? and c=?"},
      {kMy | kPg | kMs, "select a = n/**/ull, b=nul/**/l, c = fa/**/lse", "select a=?, b=?, c=?"},
      {kMy, "select x X'41' N'a' B'1' e'x' from t", "select x ? ? ? e? from t"},
      {kPg, "select x X'41' N'a' B'1' e'x' from t", "select x ? n? ? ? from t"},
      {kMs, "select x X'41' N'a' B'1' e'x' from t", "select x ? n? ? e? from t"},
      {kMy | kPg | kMs, "select a\tfrom  b \n where\xA0" "c\x01" "d", "select a from b where c d"},
      {kMy | kPg | kMs, "select a                                         from b  =  c   ", "select a from b=c"},
      {kMy | kPg | kMs, "select a \n\t\r\n (b)   ,c      ", "select a (b) ,c"},
      // Commas and dots between names; a dot takes the whitespace after it.
      {kMy | kPg | kMs, "select a.b, c . d, e.  f, g,h from s.t,u", "select a.b, c.d, e.f, g,h from s.t,u"},
      {kMy | kPg | kMs, "select a.                                        b", "select a.b"},
      {kMy | kPg | kMs, "select aaaaaaaaaaaaaaaaaaaaaaaaaaaaa.   bbbb, ccccccccccccccccccccccccccccccc,   dd",
       "select aaaaaaaaaaaaaaaaaaaaaaaaaaaaa.bbbb, ccccccccccccccccccccccccccccccc, dd"},
      {kMy | kPg | kMs, "select a$.5, b_.c, x$ .5", "select a$?, b_.c, x$ ?"},
      // Comparisons, and the integers after them.
      {kMy | kPg | kMs, "select a from t where a=1 and b <> 2 or c >= 3 and d<4 and e =\t7\n and f",
       "select a from t where a=? and b<>? or c>=? and d<? and e=? and f"},
      {kMy | kPg | kMs, "select x = 1.5e3 y, z = 5abc, w = 0x1F, v = - 5, u = $1, s = 12.",
       "select x=? y, z=?, w=?, v=- ?, u=$?, s=?"},
      // Integers after a blank, a comma or a dot, without a comparison.
      {kMy | kPg | kMs, "SELECT a FROM t LIMIT 10 OFFSET 5", "select a from t limit ? offset ?"},
      {kMy | kPg | kMs, "case when x then 1 else 0 end", "case when x then ? else ? end"},
      {kMy | kPg | kMs, "select a,1,b 2x, c 1.5 d, e.7 f, g 3)", "select a,?,b ?x, c ? d, e.? f, g ?)"},
      {kMy, "select /*!40000 a.b, c . d, e. f */ x", "select /*!? a.b, c . d, e. f */ x"},
      {kMy | kPg | kMs, "select aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb c",
       "select aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb c"},
      {kMy | kPg | kMs, "select (SELECT a from b) c", "select (select a from b) c"},
      {kMy | kMs, "select $a b$ from_ _c", "select $a b$ from_ _c"},
  };
  for (const auto& c : kCases) {
    for (std::uint32_t dialect : {kMy, kPg, kMs}) {
      if (!(c.dialects & dialect)) continue;
      // 41 starting positions move each byte of the query through every offset of a 16-byte or
      // 32-byte block, so a rule that depended on alignment would fail for some shift.
      for (std::size_t shift = 0; shift <= 40; ++shift) {
        // Padding that the pass drops whole: blanks before the query.
        std::string query = std::string(shift, ' ') + std::string(c.query);
        EXPECT_EQ(digest(query, dialect).Digest, c.digest) << "shift " << shift << ": " << c.query;
      }
    }
  }
}

// Collapsible prefixes of every length and case, with the word after them
// or without, at the very end of the query, taken both inside runs of
// words and by the general rules.
TEST_F(Configured, CollapsiblePrefixes) {
  // A prefix matches in any case and is written as the setting spells it: with "Ab", both "abc"
  // and "ABD" give "Ab?", and the bare "ab" gives "Ab". At the very end of the query a prefix has
  // nothing to collapse and the usual rules apply, so a final "x_1" gives "x_?" although "x_1" is
  // a prefix. With no prefixes set, "tmp_1" still becomes "tmp_?" because of its digit, while
  // "temp_a" stays.
  const struct {
    std::vector<std::string> prefixes;
    std::string_view query, digest;
  } kCases[] = {
      {{"t"}, "select tab, Tx, t from t1x where t = 1 and xt", "select t?, t?, t from t? where t=? and xt"},
      {{"Ab"}, "select abc, ABD, aXb, ab from t where x = ab", "select Ab?, Ab?, axb, Ab from t where x=ab"},
      {{"tm", "TE"}, "select tmx, temp, tam, tem from tm", "select tm?, TE?, tam, TE? from tm"},
      {{"x_1"}, "select x_12, X_1a, x_2 from x_1", "select x_1?, x_1?, x_? from x_?"},
      {{"", "zz"}, "select a from t", "? ? ? ?"},
      {{}, "select tmp_1 from temp_a", "select tmp_? from temp_a"},
      // Eight bytes and more; a prefix that ends the query takes nothing.
      {{"customer_", "Tmp_Data"}, "select customer_1, Customer_x, customers, TMP_DATA2 from tmp_dat",
       "select customer_?, customer_?, customers, Tmp_Data? from tmp_dat"},
      {{"tmp_"}, "select a from tmp_", "select a from tmp_"},
      {{"tmp_"}, "select tmp_a, tmp_", "select tmp_?, tmp_"},
  };
  for (const auto& c : kCases) {
    // Takes the place of the default temp_ and tmp_ for this row.
    settings.SetCollapsibleIdPrefix(c.prefixes);
    // Both ways of reading words must give the same digest, so each row runs with the word runs on
    // and off.
    for (bool runs : {true, false}) {
      internal::setWordRuns(settings, runs);
      for (std::uint32_t dialect : {kMy, kPg, kMs}) {
        EXPECT_EQ(digest(c.query, dialect).Digest, c.digest) << c.query << " runs " << runs;
      }
    }
  }
  // The inner loop ends with the runs switched off; this puts them back on.
  internal::setWordRuns(settings, true);
}

// The verb at every length, ending in every way, in digests shorter and
// longer than the sixteen bytes that its end is looked for in at once.
TEST_F(Configured, VerbsOfEveryLength) {
  // No hex letters: those would join a digit after them ("ab2" is a number).
  const std::string kLetters = "zyxwvutsrq_ponmlkjihgzyxwvu";
  const struct {
    std::string_view after;
    bool spoils;  // the verb runs into a non-ASCII byte: no verb
  } kEnds[] = {{"", false}, {" x", false}, {"2", false}, {"$ y", false}, {"(", false}, {"\xC3\xA9", true}};
  for (std::size_t n = 1; n <= kLetters.size(); ++n) {
    std::string verb = kLetters.substr(0, n);
    // Happens at one length, 11, where the cut falls right on the underscore.
    if (verb.back() == '_') verb.back() = 'z';
    for (const auto& end : kEnds) {
      // The empty rest keeps some digests below sixteen bytes, so the end of the text is near; the
      // other rest makes them longer.
      for (std::string_view rest : {"", " from some_table where x = 1"}) {
        std::string query = verb + std::string(end.after) + std::string(rest);
        // Keeps the lower-case query for the failure message, since the first letter of the query
        // itself is changed next.
        const std::string text = query;
        // The query now starts with a capital while the expected verb does not, so each length
        // also checks the lower-casing.
        query[0] = static_cast<char>(query[0] - ('a' - 'A'));
        EXPECT_EQ(digest(query, kMy).Verb, end.spoils ? "" : verb) << text;
      }
    }
  }
}

TEST_F(Configured, Stopwords) {
  // The digest ends right after the first stopword met, with that word included. A stopword also
  // matches the beginning of a longer word, which is then cut: "fromage" leaves "from". It works
  // in later statements too, and the verb is not affected.
  settings.SetStopwords({"from", "where"});
  const struct {
    std::string_view query, digest, verb;
  } kCases[] = {
      {"select a from t where x=1", "select a from", "select"},
      {"select a where b from c", "select a where", "select"},
      {"select fromage from t", "select from", "select"},
      {"update t set a=1 where b=2", "update t set a=? where", "update"},
      {"select 1; select a from b", "select ?; select a from", "select"},
  };
  for (const auto& c : kCases) {
    const auto r = digest(c.query, kMy);
    EXPECT_EQ(r.Digest, c.digest) << c.query;
    EXPECT_EQ(r.Verb, c.verb) << c.query;
  }
}

// A stop for INSERT stripping skips the stopwords too, in the pass that
// strips and in the passes that called it.
TEST_F(Configured, InsertStopSkipsStopwords) {
  // In the first two rows a stopword stands before the parenthesis and would have ended the
  // digest, but the INSERT stop takes precedence. The third INSERT has no parenthesis to stop at,
  // so the "from" of the first statement cuts the digest as usual.
  settings.SetStopwords({"from", "into"});
  const struct {
    std::string_view query, digest;
  } kCases[] = {
      {"insert into t (a) values (1)", "insert into t (...)"},
      {"select a from t; insert into v (a) values (1)", "select a from t; insert into v (...)"},
      {"select a from t; insert into v set a = 1", "select a from"},
  };
  for (const auto& c : kCases) {
    const auto r = digest(c.query, kMy | kStripInsertColumns);
    EXPECT_EQ(r.Digest, c.digest) << c.query;
    // Both verbs in the table, insert and select, have six letters and start their query in lower
    // case.
    EXPECT_EQ(r.Verb, c.query.substr(0, 6)) << c.query;
  }
}

TEST_F(Configured, TriggerWordsSwitchRewritesPerQuery) {
  // The word is compared with folded text, lower case and with runs of blanks reduced to one, so
  // "FROM   T1" contains "from t1". The second query differs in the table name and is left without
  // the rewrite.
  settings.SetDigestFlagTriggers(kStripSelectTablesAlways, {"from t1"});
  std::string hit = "SELECT a FROM   T1 JOIN t2 ON x=y WHERE z = 1";
  EXPECT_EQ(digest(hit, kMy).Digest, "select a from <tables: t?, t?> where z=?");
  std::string miss = "SELECT a FROM   T3 JOIN t2 ON x=y WHERE z = 1";
  EXPECT_EQ(digest(miss, kMy).Digest, "select a from t? join t? on x=y where z=?");
}

// The text a trigger word is looked for in is the query's, folded once for
// the whole query: a word found anywhere in it switches the rewrites on for
// every statement. In a later statement's own pass a word may also end in
// the one blank that the blanks left behind its moved text fold to (the
// first statement's digest is shorter than its text in the second row; in
// the third it is not, and nothing is moved), as when each pass folded its
// own text.
TEST_F(Configured, TriggerWordsInLaterStatements) {
  // In the first row the word stands in the second statement only, yet the first is stripped as
  // well. In the second row the source "z = 1 ;" is two bytes longer than its digest "z=? ;",
  // which leaves blanks after the moved text for "z=2 " to match, and just the later statement is
  // stripped. In the third row both have the same length. In the last row the later statement
  // stands inside a subquery and is not stripped.
  const struct {
    std::string_view word, query, digest;
  } kCases[] = {
      {"from t1", "select aaaa, bbbb from t3 where z = 1; SELECT cccc, dddd FROM   T1 WHERE z = 1",
       "select <columns> from t? where z=?; select <columns> from t? where z=?"},
      {"z=2 ", "select aaaa, bbbb from t where z = 1 ; select cccc, dddd from t where z=2",
       "select aaaa, bbbb from t where z=? ; select <columns> from t where z=?"},
      {"z=2 ", "select aaaa, bbbb from t where z=1;select cccc, dddd from t where z=2",
       "select aaaa, bbbb from t where z=?;select cccc, dddd from t where z=?"},
      {"z=2 ", "select aaaa, bbbb from t where x = (select 1 ; select cccc, dddd from t where z=2",
       "select aaaa, bbbb from t where x=(select ? ; select cccc, dddd from t where z=?"},
  };
  for (const auto& c : kCases) {
    settings.SetDigestFlagTriggers(kCollapseColumns, {std::string(c.word)});
    EXPECT_EQ(digest(c.query, kMy).Digest, c.digest) << c.query;
  }
}

TEST_F(Configured, PreserveAll) {
  // The setters return an error when they refuse a pattern, so a false result means that it was
  // taken. A lone "*" is not a regular expression; it keeps the digits of all names. Literals
  // still become "?", and the collapsible prefixes still apply, as "tmp_12" shows.
  ASSERT_FALSE(settings.SetPreserveLiteralRegexp("*"));
  std::string q1 = "select Abc123, t_2 from t where a = 1";
  EXPECT_EQ(digest(q1, kMy).Digest, "select abc123, t_2 from t where a=?");
  std::string q2 = "select * from tmp_12 where x1 = 'a'";
  EXPECT_EQ(digest(q2, kMy).Digest, "select * from tmp_? where x1=?");
}

TEST_F(Configured, PreserveRegexp) {
  // The match has to begin where the name begins, so "xuser_1" is not preserved. It need not reach
  // the end: "user_12x" is kept whole although the pattern stops before the "x". Preserved names
  // are still lower-cased, and names in quotes are treated alike.
  ASSERT_FALSE(settings.SetPreserveLiteralRegexp("[Uu]ser_[0-9]+"));
  const struct {
    std::string_view query, digest;
  } kCases[] = {
      {"select User_12 from t", "select user_12 from t"},
      {"select user_12x from t", "select user_12x from t"},
      {"select xuser_1 from t", "select xuser_? from t"},
      {"select a from t where id = user_7", "select a from t where id=user_7"},
      {"select `User_12` from t", "select `user_12` from t"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(digest(c.query, kMy).Digest, c.digest) << c.query;
  }
}

TEST_F(Configured, RegexpSwitchesColumnStripping) {
  // The pattern decides per query whether columns are stripped, and the list beside it names the
  // statements this holds for. No strip flag is passed in the calls below.
  ASSERT_FALSE(settings.SetColumnStripRegexp("from big_table", {"select"}));
  std::string hit = "select aaaa, bbbb, cccc from big_table";
  EXPECT_EQ(digest(hit, kMy).Digest, "select <columns> from big_table");
  std::string miss = "select aaaa, bbbb, cccc from small";
  EXPECT_EQ(digest(miss, kMy).Digest, "select aaaa, bbbb, cccc from small");
}

TEST_F(Configured, RegexpSwitchesInsertStripping) {
  // Matched against the whole buffer, so text after the list counts too.
  ASSERT_FALSE(settings.SetColumnStripRegexp("values", {"insert"}));
  std::string hit = "insert into t (a, b) values (1, 2)";
  EXPECT_EQ(digest(hit, kMy).Digest, "insert into t (...)");
  std::string miss = "insert into t (a, b) select 1, 2";
  EXPECT_EQ(digest(miss, kMy).Digest, "insert into t (a, b) select ?, ?");
}

TEST_F(Configured, RegexpSwitchesTablesAndConditions) {
  ASSERT_FALSE(settings.SetTablesStripRegexp("join"));
  // The pattern has no blanks while the query has "x = 1": it is matched against the normalised
  // text, where the blanks around "=" are gone.
  ASSERT_FALSE(settings.SetWhereClauseStripRegexp("x="));
  std::string q = "select a from t1 join t2 on a=b where x = 1 and y = 2";
  EXPECT_EQ(digest(q, kMy).Digest, "select a from <tables: t?, t?> where <conditions>");
  std::string plain = "select a from t1 where y = 1 and z = 2";
  EXPECT_EQ(digest(plain, kMy).Digest, "select a from t? where y=? and z=?");
}

TEST_F(Configured, KeepCommentsAndTags) {
  std::string q = "select /* app=web,user='bob' */ * from t /* id=42 */ where a=1";
  const auto r = digest(q, kMy | kKeepComments);
  EXPECT_EQ(r.Digest, "select * from t where a=?");
  EXPECT_EQ(r.Comments, "/*  app=web,user='bob'  id=42 */");

  // The first character stands between name and value, the second between two tags. A pair must
  // have exactly these two; the entry with three characters further down yields no tags.
  const std::vector<std::string> pair = {":;"};
  std::string tagged = "select /* app:web;user:bob */ * from t";
  const auto t = digest(tagged, kMy | kDigestTagNames | kDigestTagValues, &pair);
  EXPECT_EQ(t.Tags, (std::vector<Tag>{{"app", "web"}, {"user", "bob"}}));

  const std::vector<std::string> tooLong = {":;;"};
  std::string untagged = "select /* app:web;user:bob */ * from t";
  EXPECT_TRUE(digest(untagged, kMy | kDigestTagNames | kDigestTagValues, &tooLong).Tags.empty());
}

TEST_F(Configured, TagsFromNestedPassesInQueryOrder) {
  std::string q = "select /* a=1 */ x from (select /* b=2 */ y from z) w; select /* c=3 */ 1";
  // The three tags come from the main query, a subquery and a later statement, each read by a pass
  // of its own, and must still appear in the order of the text.
  EXPECT_EQ(digest(q, kMy).Tags, (std::vector<Tag>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  std::string truncated = "select 1; select /* d=4 */ 2";
  // The second statement is cut from the digest and replaced by "...", but its comment is still
  // read for tags.
  EXPECT_EQ(digest(truncated, kMy | kTruncateMultiStmt).Tags, (std::vector<Tag>{{"d", "4"}}));
}

TEST(Tags, Forms) {
  // Without delimiters, tags are name=value pairs split by blanks, optionally in brackets. A comma
  // does not split, so "a=1,b=2" is one tag with the value "1_b_2". A pair with an empty value is
  // skipped, one without a name ends the reading of that comment: "a=1 =x b=2" gives just a. A
  // value that digests to nothing drops its tag, as "db01" and "deadbeef" do under
  // kDigestTagValues; under kDigestTagNames the values stay whole. An unterminated comment gives
  // no tags.
  const struct {
    std::uint32_t flags;
    std::string_view query;
    std::vector<Tag> tags;
  } kCases[] = {
      {kMy, "select 1 /* app=web host=db01 */ from t", {{"app", "web"}, {"host", "db01"}}},
      {kMy, "select /* [app=web] [ctrl=Index] */ 1", {{"app", "web"}, {"ctrl", "index"}}},
      {kMy, "select 1 /* Foo-Bar=Baz:Qux x=1 */", {{"bar", "baz_qux"}, {"x", "1"}}},
      {kMy, "select 1 /* [a=1 b=2] */", {{"a", "1"}, {"b", "2_"}}},
      {kMy, "select 1 /* a=[1] */", {{"a", "1_"}}},
      {kMy, "select 1 /* a=1,b=2 */", {{"a", "1_b_2"}}},
      {kMy, "select 1 /* a==1 b=2 */", {{"b", "2"}}},
      {kMy, "select 1 /* a= b=2 */", {{"b", "2"}}},
      {kMy, "select 1 /* a=1 =x b=2 */", {{"a", "1"}}},
      {kMy, "select 1 /*=x a=1*/", {}},
      {kMy, "select 1 /* ab */", {}},
      {kMy, "select 1 /* unterminated a=1", {}},
      {kMy, "select /*!40101set x=1*/ 1", {{"x", "1"}}},
      {kMy, "select 1 /* app=Web-1 [ctrl=Index] */", {{"app", "web_1"}, {"ctrl", "index"}}},
      {kMy | kDigestTagValues, "select 1 /* app=Web-1 [ctrl=Index] */", {{"app", "web_"}, {"ctrl", "index"}}},
      {kMy | kDigestTagValues, "select 1 /* host=db01 job=deadbeef app=web:Index */", {{"app", "web_index"}}},
      {kMy | kDigestTagNames, "select 1 /* host=db01 job=deadbeef app=web:Index */", {{"host", "db01"}, {"job", "deadbeef"}, {"app", "web_index"}}},
      {kMy, "select 1 from t where a in (/* k=v */ 1)", {{"k", "v"}}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(digest(c.query, c.flags).Tags, c.tags) << c.query;
  }
}

TEST(Comments, Capture) {
  // The bodies are joined inside a single comment, and a blank is added after a body that does not
  // end in one, as "two" shows. An empty body adds nothing. An unterminated comment is captured up
  // to the end of the query, unlike tags, which need the closer.
  const struct {
    std::string_view query, comments;
  } kCases[] = {
      {"select 1 /* one */ from t /*two*/", "/*  one two */"},
      {"/**/ /* x */", "/*  x */"},
      {"/* one */ /* unterminated two", "/*  one  unterminated two */"},
      {"select 1 /*", ""},
      {"select 1 /*x", "/* x */"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(digest(c.query, kMy | kKeepComments).Comments, c.comments) << c.query;
  }
}

TEST(Flags, TextForm) {
  EXPECT_EQ(SqlDigestFlags(0).String(), "");
  // Three bits are set and three names come out, joined by " | ". The value in the last check sets
  // bits that have no name, and these are left out without a trace.
  EXPECT_EQ(SqlDigestFlags(0x8022).String(), "mysql | strip_select_columns | spare_hex");
  EXPECT_EQ(SqlDigestFlags(0x40208).String(), "mssql | strip_insert_columns | strip_select_tables_always");
  EXPECT_EQ(SqlDigestFlags(0x1C00).String(), "");
}

}  // namespace
}  // namespace tw::digest
