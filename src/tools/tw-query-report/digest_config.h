// The one place where tw-query-report meets the digest settings: it takes
// tw-query-id's own options and start-up (so the same option names, values,
// defaults and configuration sources give the same engine settings), and
// calls the engines as tw-query-id's record loop does. Everything else in
// the report sees query IDs, verbs and digests only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/digest/digest.h"
#include "core/ident/ident.h"
#include "core/logs/logs.h"
#include "tools/tw-query-id/options.h"

namespace tw::queryreport {

// The variables behind tw-query-id's options; they must outlive the Config.
using DigestOptionValues = queryid::OptionValues;

enum class Engine : std::uint8_t { kMssql, kMysql, kPgsql, kRedis };

// What tw-query-id's options say besides the engine settings.
struct DigestOptions {
  // The -mode of some source; none: each log's format decides (formatEngine).
  std::optional<Engine> mode;
  digest::Settings settings = digest::ProgramDefaults();
  // The layout of tw-query-id's output, for reading it back.
  std::uint8_t fieldSep = '\t';
  std::optional<std::uint64_t> extraFields;  // set by some source
  bool decimal = false;
  bool showVerb = false;
  bool showDigest = false;
};

// Declares tw-query-id's options (the 21 digest options hidden, as there;
// -record-sep hidden too, as the report reads no records of its own), then
// parses every source and builds the engine settings once. Declare
// the report's own options before. Exits for -help-secret and -license.
config::Error ParseWithDigestOptions(config::Config& cfg, DigestOptionValues& values, DigestOptions& out);

// The engine tw-query-id's -mode names for a log format: pgsql for
// PostgreSQL, mysql for MariaDB/MySQL, redis for MONITOR output.
Engine FormatEngine(logs::Format format);

// Digests queries and names them, as `tw-log-records | tw-query-id` does:
// the query's NUL bytes become blanks first (tw-log-records does that so a
// record stays whole), and an empty query gets no ID (tw-query-id skips an
// empty record).
class Digester {
 public:
  explicit Digester(const digest::Settings& settings);

  struct Result {
    std::uint64_t id = 0;
    std::string_view verb, digest;  // valid until the next call
  };
  // False for an empty query. Throws what an engine throws.
  bool Digest(std::string_view query, Engine engine, Result& result);

 private:
  const digest::Settings& settings_;
  std::string scratch_;
  digest::SqlDigestResult sql_;
  std::string redisVerb_, redisDigest_;
  ident::IDCache ids_;
};

}  // namespace tw::queryreport
