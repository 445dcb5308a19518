// Start-up of tw-query-id: the program's configuration record, its 30
// options (9 basic, 21 hidden digest options), the parse of every source,
// -help-secret and -license, and the digest settings built from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/digest/options.h"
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

  // The digest options, by their names in the digest library; the config
  // values behind those that take a word out of a set or a list, filled
  // into `digestOptions` after the parse.
  digest::DigestOptions digestOptions;
  std::map<std::string_view, config::StringChoose> choices;
  std::map<std::string_view, config::StringSlice> lists;
};

// Fills the static description of the program's record: name, version,
// synopsis, default configuration file, environment prefix and the build
// line `buildVersion`.
void describe(config::Config& cfg, std::string_view buildVersion);

// Declares the 21 digest options, runs baseSetup, then builds the SQL
// digest settings and fills `loop`. Returns a start-up error. After a printing
// option (-version, -help, -license, ...) cfg.Finished() is true and `loop`
// is not filled: the program exits with status 0.
config::Error setup(config::Config& cfg, OptionValues& values, LoopOptions& loop);

// Declares the 9 basic options, parses every source and prints for
// -help-secret and -license (cfg.Finish).
config::Error baseSetup(config::Config& cfg, OptionValues& values);

// The usage-terms notice printed by -license.
std::string_view LicenseNotice();

}  // namespace tw::queryid
