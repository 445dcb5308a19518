// Start-up of tw-query-id: the program's configuration record, its 30
// options (9 basic, 21 hidden digest options), the parse of every source,
// -help-secret and -license, and the one-time hand-over of the digest
// settings to the SQL engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "tools/tw-query-id/record_loop.h"

namespace tw::queryid {

// The variables behind the program's own options, with their defaults. The
// configuration record refers to them, so they must outlive every use of it.
struct OptionValues {
  // Basic options.
  bool helpSecret = false;
  bool license = false;
  config::StringChoose mode = config::NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
  config::Byte recordSep{0x00};
  config::Byte fieldSep{0x09};
  std::uint64_t extraFields = 0;
  bool decimal = false;
  bool showDigest = false;
  bool showVerb = false;

  // Digest options: words that map to flag bits of the SQL engine.
  config::StringChoose collapseSelectTables = config::NewStringChooseMap(
      "false", {{"false", 0}, {"always", 0x40000}, {"on-truncate", 0x80000}});
  config::StringChoose collapseWhereConditions = config::NewStringChooseMap(
      "false", {{"false", 0}, {"always", 0x100000}, {"on-truncate", 0x200000}});
  config::StringChoose digestTags = config::NewStringChooseMap(
      "no", {{"no", 0}, {"name", 0x400}, {"value", 0x800}, {"both", 0xC00}});
  config::StringChoose stripCase =
      config::NewStringChooseMap("false", {{"false", 0}, {"always", 0x400000}});
  config::StringChoose stripInsertColumns =
      config::NewStringChooseMap("false", {{"false", 0}, {"always", 0x200}});
  config::StringChoose stripSelectColumns = config::NewStringChooseMap(
      "false", {{"false", 0}, {"always", 0x20}, {"on-truncate", 0x40}});
  config::StringChoose stripUpdateColumns = config::NewStringChooseMap(
      "false", {{"false", 0}, {"always", 0x80}, {"on-truncate", 0x100}});
  config::StringChoose truncateMultiStatements =
      config::NewStringChooseMap("false", {{"false", 0}, {"always", 0x20000}});
  config::StringChoose triggerFlags = config::NewStringChooseMap(
      "collapse-columns",
      {{"collapse-columns", 0x2A0}, {"collapse-tables", 0x40000}, {"both", 0x402A0}});
  // Digest options: lists, switches and numbers.
  config::StringSlice digestFlagTriggers;
  config::StringSlice digestPfxCollapse{"temp_", "tmp_"};
  config::StringSlice digestStopwords;
  bool digestHexInObjectNames = true;
  std::int64_t maxDigestLength = 2048;
  // Digest options: regular expressions (empty: not handed over).
  std::string collapseTablesRegexpSelect;
  std::string collapseWhereCondRegexp;
  std::string digestProtectRegexp;
  std::string stripColumnsRegexp;
  std::string stripColumnsRegexpInsert;
  std::string stripColumnsRegexpSelect;
  std::string stripColumnsRegexpUpdate;
};

// Fills the static description of the program's record: name, version,
// synopsis, default configuration file, environment prefix and the build
// line `buildVersion`.
void describe(config::Config& cfg, std::string_view buildVersion);

// Declares the 21 digest options, runs baseSetup, then configures the SQL
// engine and fills `loop`. Returns a start-up error; exits with status 0 for
// the printing options.
config::Error setup(config::Config& cfg, OptionValues& values, LoopOptions& loop);

// Declares the 9 basic options, parses every source and handles
// -help-secret and -license.
config::Error baseSetup(config::Config& cfg, OptionValues& values);

// The usage-terms notice printed by -license.
std::string_view LicenseNotice();

}  // namespace tw::queryid
