// Usage text and JSON description, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/config.h"

// GCC 12 false positive (bug 105329): assigning a one-character literal to a std::string at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace tw::config {
namespace {

// Pins the exact output of Config's usage listing, as plain text and as JSON, by comparing
// generated strings with literals. Program is the shared fixture: its constructor fills a Config
// and registers options that point at its own members, so a test can change a member afterwards
// and see which part of the output follows. Tests that need particular lengths or bytes build a
// bare Config and add an option or two themselves. The literals hold padding, order and escapes,
// so a changed option in the fixture must be carried into them.
struct Program {
  Config cfg;
  Byte sep{0};
  // Outside ASCII, to show how a byte becomes a character: 0xE9 is expected as U+00E9, the UTF-8
  // bytes C3 A9.
  Byte fieldSep{0xE9};
  std::string secret = "hunter2";
  std::string html = "<a&b>";
  std::int64_t level = 3;
  bool hiddenSwitch = false;

  explicit Program(std::string synopsis = "a test program") {
    cfg.Name = "prog";
    cfg.Version = "0.1";
    cfg.Synopsis = std::move(synopsis);
    cfg.BuildVersion = "# Built now";
    // Long enough to overflow the 30-byte flag column, so the text listing must wrap this option's
    // description.
    cfg.ConfigFile = "/etc/prog/a-rather-long-file-name.conf";
    cfg.Init();
    // After the description and target pointer come two optional flags: the first hides the option
    // from the short listings, the second masks its current value. The pointers refer to members
    // of this object, which must outlive every use of cfg.
    cfg.AddMultiple({
        {"record-sep", {"Record separator", &sep}},
        {"field-sep", {"Field separator", &fieldSep}},
        {"password", {"The password", &secret, false, true}},
        {"tags", {"Say \"<b>\" & more", &html}},
        {"level", {"Level", &level}},
        {"zz-secret", {"Hidden one", &hiddenSwitch, true}},
    });
  }
};

TEST(Usage, Text) {
  Program p;
  p.level = 7;  // the second list shows the current value
  // The first list keeps the default from registration, so level stays 3 there, while the second
  // reads 7 through the pointer. The hidden h, build-version and zz-secret appear in neither.
  const std::string expected =
      "prog is a test program\n"
      "\n"
      "  -config-file=\"/etc/prog/a-rather-long-file-name.conf\"\n"
      "                               Read configuration from this array of files\n"
      "  -field-sep=\"\xC3\xA9\"               Field separator\n"
      "  -help=\"false\"                Show this usage message\n"
      "  -help-json=\"false\"           Show this usage message as JSON\n"
      "  -level=\"3\"                   Level\n"
      "  -parameter-store-prefix=\"\"   Parameter store prefixes comma separated\n"
      "  -password=\"hunter2\"          The password\n"
      "  -record-sep=\"\\x00\"           Record separator\n"
      "  -tags=\"<a&b>\"                Say \"<b>\" & more\n"
      "  -version=\"false\"             Show version and exit\n"
      "\n"
      "  Flag                         Current value\n"
      "--------------------------------------------\n"
      "  -config-file                 \"/etc/prog/a-rather-long-file-name.conf\"\n"
      "  -field-sep                   \"\xC3\xA9\"\n"
      "  -help                        \"false\"\n"
      "  -help-json                   \"false\"\n"
      "  -level                       \"7\"\n"
      "  -parameter-store-prefix      \"\"\n"
      "  -password                    \"<sensitive>\"\n"
      "  -record-sep                  \"\\x00\"\n"
      "  -tags                        \"<a&b>\"\n"
      "  -version                     \"false\"\n";
  EXPECT_EQ(p.cfg.UsageString(false), expected);
}

TEST(Usage, FullTextAddsHiddenOptions) {
  Program p;
  const std::string text = p.cfg.UsageString(true);
  EXPECT_NE(text.find("  -build-version=\"false\"       Show build version and exit\n"), std::string::npos);
  EXPECT_NE(text.find("  -h=\"false\"                   Show this usage message\n"), std::string::npos);
  EXPECT_NE(text.find("  -zz-secret=\"false\"           Hidden one\n"), std::string::npos);
  EXPECT_NE(text.find("  -zz-secret                   \"false\"\n"), std::string::npos);
  // Name order: build-version before config-file, h before help.
  EXPECT_LT(text.find("-build-version="), text.find("-config-file="));
  // Only the first list puts "=" after a name, so these searches cannot land in the current-value
  // list, and "-h=" cannot match inside "-help=".
  EXPECT_LT(text.find("-h="), text.find("-help="));
}

TEST(Usage, EmptySynopsis) {
  Program p("");
  // An empty synopsis still leaves "is" and its trailing space on the first line.
  EXPECT_TRUE(p.cfg.UsageString(false).starts_with("prog is \n\n  -config-file="));
}

TEST(Usage, HeadOfExactlyThirtyBytesStaysOnItsLine) {
  Config cfg;
  cfg.Name = "p";
  std::string v = "abcdefghijklmn";  // "  -abcdefghij=" and 16 bytes quoted: 30
  cfg.Add(&v, "abcdefghij", "u");
  const std::string text = cfg.UsageString(false);
  // A head that fills the column exactly is followed by a single space and the description.
  EXPECT_NE(text.find("  -abcdefghij=\"abcdefghijklmn\" u\n"), std::string::npos) << text;
  std::string w = "abcdefghijklmno";  // 31 bytes: the usage text moves to the next line
  // The name differs from the first in its last letter, so both options coexist in cfg.
  cfg.Add(&w, "abcdefghik", "u");
  EXPECT_NE(cfg.UsageString(false).find("  -abcdefghik=\"abcdefghijklmno\"\n" + std::string(30, ' ') + " u\n"),
            std::string::npos);
}

TEST(UsageJSON, CompactOrdinaryForm) {
  Program p;
  const std::string expected =
      R"({"name":"prog","version":"0.1","synopsis":"a test program","buildVersion":"# Built now","options":[)"
      R"({"name":"config-file","description":"Read configuration from this array of files","default":"/etc/prog/a-rather-long-file-name.conf"},)"
      "{\"name\":\"field-sep\",\"description\":\"Field separator\",\"default\":\"\xC3\xA9\"},"
      R"({"name":"help","description":"Show this usage message","default":"false"},)"
      R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
      R"({"name":"level","description":"Level","default":"3"},)"
      R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated","default":""},)"
      R"({"name":"password","description":"The password","default":"hunter2"},)"
      R"({"name":"record-sep","description":"Record separator","default":"\u0000"},)"
      R"({"name":"tags","description":"Say \"<b>\" & more","default":"<a&b>"},)"
      R"({"name":"version","description":"Show version and exit","default":"false"}]})"
      "\n";
  EXPECT_EQ(p.cfg.UsageJSONString(false, false), expected);
}

TEST(UsageJSON, FullFormHasScope) {
  Program p;
  const std::string json = p.cfg.UsageJSONString(true, false);
  EXPECT_NE(json.find(R"({"name":"h","description":"Show this usage message","default":"false","scope":"hidden"})"),
            std::string::npos);
  EXPECT_NE(json.find(R"({"name":"level","description":"Level","default":"3","scope":"public"})"),
            std::string::npos);
  EXPECT_NE(json.find(R"("name":"zz-secret")"), std::string::npos);
  // MarshalJSON equals the full compact form without its final newline.
  EXPECT_EQ(p.cfg.MarshalJSON() + "\n", json);
}

TEST(UsageJSON, NoSynopsisMemberWhenEmpty) {
  Program p("");
  // The synopsis key is dropped entirely, unlike buildVersion, which stays as "" when unset.
  EXPECT_TRUE(p.cfg.UsageJSONString(false, false).starts_with(R"({"name":"prog","version":"0.1","buildVersion":)"));
}

TEST(UsageJSON, Indented) {
  Config cfg;
  cfg.Name = "p";
  cfg.Version = "1";
  // Braces, brackets, commas and colons inside a string must not trigger line breaks or
  // indentation.
  cfg.Synopsis = "s, {x}: [y]";
  std::string v = "a\tb";
  cfg.Add(&v, "opt", "use: \"it\"");
  const std::string json = cfg.UsageJSONString(false, true);
  const std::string head =
      "{\n"
      "  \"name\": \"p\",\n"
      "  \"version\": \"1\",\n"
      "  \"synopsis\": \"s, {x}: [y]\",\n"
      "  \"buildVersion\": \"\",\n"
      "  \"options\": [\n"
      "    {\n"
      "      \"name\": \"config-file\",\n";
  EXPECT_TRUE(json.starts_with(head)) << json;
  // The object closes with a comma because parameter-store-prefix and version sort after opt.
  const std::string tail =
      "    {\n"
      "      \"name\": \"opt\",\n"
      "      \"description\": \"use: \\\"it\\\"\",\n"
      "      \"default\": \"a\\tb\"\n"
      "    },\n";
  EXPECT_NE(json.find(tail), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with("    }\n  ]\n}\n")) << json;
}

TEST(UsageJSON, StringEscapes) {
  Config cfg;
  cfg.Name = "p";
  // Mixes control bytes, DEL, a byte that is invalid in UTF-8 (0xFF) and the valid three-byte
  // sequence for U+2028.
  std::string v = std::string("\x01\b\f\r\x7f\xff", 6) + "\xE2\x80\xA8";
  cfg.Add(&v, "opt", "");
  // DEL passes through raw, 0xFF becomes the replacement character and U+2028 is escaped. The
  // literal is split because a raw string would not interpret \x7f.
  EXPECT_NE(cfg.MarshalJSON().find(R"("default":"\u0001\b\f\r)" "\x7f" R"(\ufffd\u2028")"), std::string::npos)
      << cfg.MarshalJSON();
}

}  // namespace
}  // namespace tw::config
