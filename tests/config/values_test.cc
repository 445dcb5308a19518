// Option values: accepted texts, renderings and errors of the standard kinds
// and of StringChoose, StringSlice, Byte and Bundle; a rejected text leaves
// the value as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "config/config.h"

namespace tw::config {
namespace {

// Declares one option bound to `var` and sets it from text like a source.
template <typename T>
Error setOption(T* var, std::string_view text) {
  // A new Config for each call means "x" is never declared twice, even when a test sets the same
  // variable several times. The variable outlives the Config, so a value from one call is still
  // there for the next.
  Config cfg;
  cfg.Name = "values";
  cfg.Init();
  cfg.Add(var, "x", "");
  // Hands back the error text of Set, or nullopt when the text was taken; the tests compare it
  // directly with either.
  return cfg.Set("x", text);
}

// Binds the variable without setting it, so its current value is what the JSON shows as the
// default. The result is the whole JSON text, in which callers search for one "default" entry.
template <typename T>
std::string defaultText(T* var) {
  Config cfg;
  cfg.Name = "values";
  cfg.Add(var, "x", "");
  return cfg.MarshalJSON();
}

// ---- bool ----

TEST(BoolValue, AcceptedTexts) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool b = false;
    EXPECT_EQ(setOption(&b, text), std::nullopt) << text;
    EXPECT_TRUE(b) << text;
  }
  // Starts from true, the opposite of the expected result, so a Set that reported success without
  // writing would be noticed.
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_EQ(setOption(&b, text), std::nullopt) << text;
    EXPECT_FALSE(b) << text;
  }
}

TEST(BoolValue, RejectedTextLeavesValue) {
  // Spelling counts: "TRUE", "True" and "true" are taken but "tRUE" is not, and a leading blank is
  // not trimmed.
  for (const char* text : {"yes", "tRUE", "", "2", " true"}) {
    bool b = true;
    EXPECT_EQ(setOption(&b, text), "parse error") << text;
    EXPECT_TRUE(b) << text;
  }
}

// ---- integers ----

struct IntCase {
  std::string_view text;
  std::int64_t value;
};
// The prefix picks the base and the sign stands before it: "0x1F" is 16 + 15 = 31, "010" is 1 * 8
// + 0 = 8, and "-0x10" is -16.
constexpr IntCase kSignedTexts[] = {
    // Decimal, with or without sign.
    {"0", 0}, {"42", 42}, {"+42", 42}, {"-42", -42},
    // Hexadecimal after 0x or 0X, octal after a leading 0.
    {"0x1F", 31}, {"0X1f", 31}, {"-0x10", -16}, {"010", 8}, {"-010", -8}, {"00", 0},
    // The limits.
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
};

TEST(IntValue, AcceptedTexts) {
  for (const IntCase& c : kSignedTexts) {
    // 7 is not an expected value of any row, so a variable left untouched fails the comparison.
    std::int64_t v = 7;
    EXPECT_EQ(setOption(&v, c.text), std::nullopt) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(IntValue, ParseErrorLeavesValue) {
  // No binary, no 0o, no underscores, no blanks, no digits past the base.
  for (const char* text : {"", "abc", "0b101", "0o17", "1_000", " 1", "1 ", "08", "0x", "--1", "1e3", "+"}) {
    // "08" fails because the leading 0 makes it octal and 8 is no octal digit; "0x" and "+" fail
    // because no digit follows.
    std::int64_t v = 2048;
    EXPECT_EQ(setOption(&v, text), "parse error") << text;
    EXPECT_EQ(v, 2048) << text;
  }
}

TEST(IntValue, RangeErrorLeavesValue) {
  // These are well formed, so the error differs from the one for bad syntax. The first two are one
  // past each limit of 64 bits; the third has more digits than any 64-bit integer.
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "99999999999999999999999"}) {
    std::int64_t v = 2048;
    EXPECT_EQ(setOption(&v, text), "value out of range") << text;
    EXPECT_EQ(v, 2048) << text;
  }
}

// The width of the bound variable sets the limits, not the 64 bits of the widest kind. One
// variable is carried through the calls, so each check after an error also shows that the last
// accepted value survived.
TEST(IntValue, NarrowTypesCheckTheirOwnRange) {
  std::int32_t i = 1;
  EXPECT_EQ(setOption(&i, "2147483647"), std::nullopt);
  EXPECT_EQ(i, 2147483647);
  EXPECT_EQ(setOption(&i, "2147483648"), "value out of range");
  EXPECT_EQ(i, 2147483647);
  EXPECT_EQ(setOption(&i, "-2147483648"), std::nullopt);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, and the minus sign
  // would be applied only after that literal had been given a wider type.
  EXPECT_EQ(i, -2147483647 - 1);
  std::uint16_t u = 1;
  EXPECT_EQ(setOption(&u, "65536"), "value out of range");
  EXPECT_EQ(u, 1);
}

TEST(UintValue, AcceptedAndRejected) {
  // The value goes from 5 to the 64-bit maximum to 16; the three rejected texts after that must
  // leave 16, which the last line checks once for all of them.
  std::uint64_t v = 5;
  EXPECT_EQ(setOption(&v, "18446744073709551615"), std::nullopt);
  EXPECT_EQ(v, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(setOption(&v, "0x10"), std::nullopt);
  EXPECT_EQ(v, 16u);
  // No sign at all for unsigned kinds.
  EXPECT_EQ(setOption(&v, "-1"), "parse error");
  // Signed kinds take "+42", so this is a rule of the unsigned kinds alone. The next text is 2 to
  // the 64th, one past the maximum.
  EXPECT_EQ(setOption(&v, "+1"), "parse error");
  EXPECT_EQ(setOption(&v, "18446744073709551616"), "value out of range");
  EXPECT_EQ(v, 16u);
}

TEST(IntValue, Rendering) {
  std::int64_t v = -2048;
  EXPECT_NE(defaultText(&v).find(R"("default":"-2048")"), std::string::npos);
  std::int32_t small = -5;
  EXPECT_NE(defaultText(&small).find(R"("default":"-5")"), std::string::npos);
  // An 8-bit integer is a character type in the common standard libraries, so streaming it
  // directly would write one byte; the option must show the digits 200.
  std::uint8_t byte = 200;
  EXPECT_NE(defaultText(&byte).find(R"("default":"200")"), std::string::npos);
}

// ---- float64 ----

TEST(Float64Value, AcceptedTexts) {
  // Digits may be missing on one side of the point but not on both: ".5" and "5." are taken, "."
  // alone is an error below. A number too small for a double, 1e-400, becomes 0 without an error,
  // while the overflow 1e400 is refused.
  const struct {
    std::string_view text;
    double value;
  } cases[] = {{"0.5", 0.5}, {"-2", -2}, {"1e6", 1e6}, {"1E-5", 1e-5}, {".5", 0.5}, {"5.", 5}, {"+1.5e+3", 1500},
               {"1e-400", 0}};
  for (const auto& c : cases) {
    double v = 9;
    EXPECT_EQ(setOption(&v, c.text), std::nullopt) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(Float64Value, Errors) {
  // One variable serves all the rejected texts and is checked at the end, so a value written by
  // any of them would show there.
  double v = 9;
  for (const char* text : {"", "abc", "1e", "e5", ".", "1.5.5", "0x1p3", "inf"}) {
    EXPECT_EQ(setOption(&v, text), "parse error") << text;
  }
  EXPECT_EQ(setOption(&v, "1e400"), "value out of range");
  EXPECT_EQ(v, 9);
}

TEST(Float64Value, ShortestRendering) {
  // The shortest digits that identify the value, in exponent form from 1e6 up and below 0.0001:
  // 123456 stays plain, 1234567 becomes 1.234567e+06, 0.0001 stays plain and 1e-5 becomes 1e-05.
  // The exponent has at least two digits.
  const struct {
    double value;
    std::string_view text;
  } cases[] = {{2048, "2048"}, {0.5, "0.5"}, {1e6, "1e+06"}, {123456, "123456"}, {1234567, "1.234567e+06"},
               {1e-5, "1e-05"}, {0.0001, "0.0001"}, {0.1, "0.1"}, {-3.25, "-3.25"}, {0, "0"}, {1e21, "1e+21"},
               {std::numeric_limits<double>::infinity(), "+Inf"}};
  for (const auto& c : cases) {
    double v = c.value;
    // The closing quote is part of the search, so a longer number that merely begins with the
    // expected digits does not match.
    EXPECT_NE(defaultText(&v).find("\"default\":\"" + std::string(c.text) + "\""), std::string::npos) << c.text;
  }
}

// ---- duration ----

TEST(DurationValue, AcceptedTexts) {
  using namespace std::chrono_literals;
  // Parts add up: 1h1m1s1ms is 3600000 + 60000 + 1000 + 1 = 3661001 milliseconds. Zero is the
  // number that may stand without a unit; a bare "1" is an error below.
  const struct {
    std::string_view text;
    Duration value;
  } cases[] = {{"1h30m", 90min}, {"0", 0ns}, {"-1.5s", -1500ms}, {"250ms", 250ms}, {"1us", 1us},
               {"1\u00b5s", 1us}, {"2ns", 2ns}, {".5h", 30min}, {"1h1m1s1ms", 3661001ms}};
  for (const auto& c : cases) {
    Duration d{7};
    EXPECT_EQ(setOption(&d, c.text), std::nullopt) << c.text;
    EXPECT_EQ(d, c.value) << c.text;
  }
}

TEST(DurationValue, ErrorsLeaveValue) {
  // The last text is well formed but far too large, about 3.6e22 nanoseconds. It gives "parse
  // error" as well, where integers report "value out of range".
  for (const char* text : {"", "1", "1x", "h", ".s", "1.h.", "-", "9999999999h"}) {
    Duration d{7};
    EXPECT_EQ(setOption(&d, text), "parse error") << text;
    EXPECT_EQ(d, Duration{7}) << text;
  }
}

TEST(DurationValue, Rendering) {
  using namespace std::chrono_literals;
  // From a minute up, the smaller units are written even when zero, so 90 minutes is 1h30m0s.
  // Below a second the largest fitting unit is used with a fraction: 1200 microseconds is 1.2ms.
  // Zero is "0s".
  const struct {
    Duration value;
    std::string_view text;
  } cases[] = {{90min, "1h30m0s"}, {0ns, "0s"}, {1500ms, "1.5s"}, {250ms, "250ms"},
               {1us, "1\u00b5s"}, {2ns, "2ns"}, {-90s, "-1m30s"}, {1200us, "1.2ms"}};
  for (const auto& c : cases) {
    Duration d = c.value;
    EXPECT_NE(defaultText(&d).find("\"default\":\"" + std::string(c.text) + "\""), std::string::npos) << c.text;
  }
}

// ---- text and named types ----

TEST(TextValue, TakesAnyText) {
  std::string s = "old";
  EXPECT_EQ(setOption(&s, ""), std::nullopt);
  EXPECT_EQ(s, "");
  EXPECT_EQ(setOption(&s, " a,b \t"), std::nullopt);
  EXPECT_EQ(s, " a,b \t");
}

// The fixed 16-bit underlying type gives the range that the test checks: 300 fits, 40000 is above
// 32767.
enum class Level : std::int16_t { kLow = 1 };

TEST(NamedTypes, BoundAsTheirRepresentation) {
  Version version = "1.0";
  EXPECT_EQ(setOption(&version, "2.0"), std::nullopt);
  EXPECT_EQ(version, "2.0");
  Level level = Level::kLow;
  // 300 is no declared enumerator and is still accepted: the number is checked against the
  // underlying type, not against the names.
  EXPECT_EQ(setOption(&level, "300"), std::nullopt);
  EXPECT_EQ(static_cast<int>(level), 300);
  EXPECT_EQ(setOption(&level, "40000"), "value out of range");
}

// The message of the DeclarationError `declare` throws; "no error" if none.
template <typename F>
std::string declarationError(F&& declare) {
  // An exception of another type is not caught here; it reaches the test framework and fails the
  // test.
  try {
    declare();
  } catch (const DeclarationError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Add, UnsupportedKindThrows) {
  float f = 0;
  EXPECT_EQ(declarationError([&] { setOption(&f, "1"); }), "variable type not supported for option x");
  // A null pointer of a supported type gives the same message as an unsupported type, so the
  // declaration throws before anything is written through it.
  EXPECT_EQ(declarationError([] { setOption(static_cast<std::int64_t*>(nullptr), "1"); }),
            "variable type not supported for option x");
}

TEST(Add, BadDeclarationThrowsAndTheRestStaysUsable) {
  Config cfg;
  cfg.Name = "prog";
  // The name "help" is already taken once the Config is set up, although the test never declares
  // it; the first case relies on that.
  cfg.Init();
  bool a = false;
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"help", "prog flag redefined: help"},
      {"-x", "flag \"-x\" begins with -"},
      {"a=b", "flag \"a=b\" contains ="},
  };
  // All the bad names go to the same Config, so the parse afterwards shows that none of the failed
  // declarations left it unusable.
  for (const auto& c : cases) EXPECT_EQ(declarationError([&] { cfg.Add(&a, c.name, ""); }), c.message) << c.name;
  // The library has not ended anything: the options declared so far parse.
  std::int64_t n = 0;
  cfg.Add(&n, "n", "");
  EXPECT_EQ(cfg.Parse({{"-n", "7"}}), std::nullopt);
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(cfg.Finished());
}

// ---- StringChoose ----

TEST(StringChoose, NewStringChooseMapsEveryWordToZero) {
  // The default word comes first and need not be in the list after it: "mssql" is the choice here
  // although the list holds just "mysql".
  StringChoose mode = NewStringChoose("mssql", {"mysql"});
  EXPECT_EQ(mode.String(), "mssql");
  EXPECT_EQ(mode.Int(), 0);
  EXPECT_EQ(mode.Set("mysql"), std::nullopt);
  EXPECT_EQ(mode.String(), "mysql");
  EXPECT_EQ(mode.Int(), 0);
  EXPECT_TRUE(mode.Is("mysql"));
  // Words are case-sensitive; a rejected word leaves the choice.
  EXPECT_EQ(mode.Set("MYSQL"), "value not allowed");
  EXPECT_EQ(mode.String(), "mysql");
}

TEST(StringChoose, MapGivesTheIntegerOfTheWord) {
  // The default is given as a word, and its integer is looked up in the map, so it has to be one
  // of the keys.
  StringChoose c = NewStringChooseMap("false", {{"false", 0}, {"always", 0x20}, {"on-truncate", 0x40}});
  EXPECT_EQ(c.Int(), 0);
  EXPECT_EQ(c.Set("on-truncate"), std::nullopt);
  EXPECT_EQ(c.Int(), 0x40);
  EXPECT_EQ(c.Set(""), "value not allowed");
  EXPECT_EQ(c.Int(), 0x40);
}

TEST(StringChoose, MapDefaultMustBeAWord) {
  EXPECT_EQ(declarationError([] { NewStringChooseMap("never", {{"false", 0}}); }),
            "Invalid StringChoose map default option [never]");
}

// ---- StringSlice ----

TEST(StringSlice, DropsEmptyPartsKeepsBlanks) {
  StringSlice s;
  // The text splits into "", "a", "", "b", "" and the empty parts are dropped. The next Set
  // replaces this list instead of adding to it, and String joins the items with commas, which
  // gives back " a, b".
  EXPECT_EQ(s.Set(",a,,b,"), std::nullopt);
  EXPECT_EQ(s.Items(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.Set(" a, b"), std::nullopt);
  EXPECT_EQ(s.Items(), (std::vector<std::string>{" a", " b"}));
  EXPECT_EQ(s.String(), " a, b");
}

TEST(StringSlice, EmptyListIsRejectedAndLeavesTheList) {
  StringSlice s{"temp_", "tmp_"};
  EXPECT_EQ(s.String(), "temp_,tmp_");
  // A text with nothing but empty parts is an error, so a list that has items cannot be emptied
  // through Set.
  EXPECT_EQ(s.Set(","), "empty list");
  EXPECT_EQ(s.Set(""), "empty list");
  EXPECT_EQ(s.String(), "temp_,tmp_");
  StringSlice empty;
  EXPECT_EQ(empty.Set(",,"), "empty list");
  EXPECT_TRUE(empty.Items().empty());
  EXPECT_EQ(empty.String(), "");
}

// ---- Byte ----

TEST(Byte, AcceptedForms) {
  // The row for the zero byte passes its length, since a plain literal would end at that byte and
  // be empty. "012" is octal, 8 + 2 = 10, while "10" is decimal ten.
  const struct {
    std::string_view text;
    std::uint8_t value;
  } cases[] = {
      // One byte that is not a digit stands for itself.
      {"\t", 0x09}, {"\n", 0x0a}, {",", ','}, {"a", 'a'}, {std::string_view("\0", 1), 0},
      // A single digit is a number, not the character.
      {"9", 0x09}, {"0", 0x00},
      // Hexadecimal, octal, decimal.
      {"0x0a", 0x0a}, {"0X0A", 0x0a}, {"012", 0x0a}, {"10", 0x0a}, {"255", 0xff}, {"0xff", 0xff},
  };
  for (const auto& c : cases) {
    Byte b(0x55);
    EXPECT_EQ(b.Set(c.text), std::nullopt) << c.text;
    EXPECT_EQ(b.Get(), c.value) << c.text;
  }
}

TEST(Byte, RejectedFormsLeaveTheByte) {
  // The message quotes the text as given: a backslash followed by n is two bytes, so it is not a
  // newline and its backslash is doubled in the message. The letter é is two bytes in UTF-8 and
  // therefore not a single byte either.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"0b1010", R"(parsing "0b1010": invalid syntax)"},
      {"256", R"(parsing "256": value out of range)"},
      {"\u00e9", R"(parsing "é": invalid syntax)"},
      {"\\n", R"(parsing "\\n": invalid syntax)"},
      {"", R"(parsing "": invalid syntax)"},
      {"-1", R"(parsing "-1": invalid syntax)"},
      {"0x100", R"(parsing "0x100": value out of range)"},
  };
  for (const auto& c : cases) {
    Byte b(0x55);
    EXPECT_EQ(b.Set(c.text), std::string(c.error)) << c.text;
    EXPECT_EQ(b.Get(), 0x55) << c.text;
  }
}

TEST(Byte, RendersAsUtf8Character) {
  // The byte is taken as a code point and encoded, so values from 0x80 up need two bytes: 0xE9
  // splits into 3 and 0x29, giving C3 A9.
  EXPECT_EQ(Byte(0x00).String(), std::string("\0", 1));
  EXPECT_EQ(Byte(0x09).String(), "\t");
  EXPECT_EQ(Byte(0xE9).String(), "\xC3\xA9");
  EXPECT_EQ(Byte(0x80).String(), "\xC2\x80");
}

// ---- Bundle ----

TEST(Bundle, SelectsAGroupOfSettings) {
  // Settings are applied in order, so the later a=2 wins; a name without "=" means "true"; and the
  // split is at the first "=", so c gets "x=y".
  Bundle b({{"fast", {"a=1", "b", "a=2", "c=x=y"}}, {"none", {}}});
  EXPECT_FALSE(b.IsSet());
  EXPECT_TRUE(b.Get().empty());
  EXPECT_EQ(b.Set("fast"), std::nullopt);
  EXPECT_EQ(b.String(), "fast");
  EXPECT_EQ(b.Get(), (std::map<std::string, std::string>{{"a", "2"}, {"b", "true"}, {"c", "x=y"}}));
  EXPECT_EQ(b.Set("slow"), "invalid bundle value slow");
  EXPECT_EQ(b.String(), "fast");
  // A group without settings is still a valid choice, and it replaces the settings of the group
  // before it.
  EXPECT_EQ(b.Set("none"), std::nullopt);
  EXPECT_TRUE(b.Get().empty());
}

// ---- Quote ----

TEST(Quote, GoQuoting) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r\a\b\f\v", R"("\t\n\r\a\b\f\v")"},
      {std::string_view("\0\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},           // é is printable
      {"\xC2\xA0", R"("\u00a0")"},            // no-break space is not
      {"\xC2\xAD", R"("\u00ad")"},            // soft hyphen
      {"\xC2\x85", R"("\u0085")"},            // C1 control
      {"\xE2\x80\xA8", R"("\u2028")"},        // line separator
      {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},   // CJK
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag (format)
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw::config
