// Start-up of tw-query-report: its configuration record and options, read
// from the command line, the environment (TW_...), configuration files and
// the parameter store like tw-query-id's. It has tw-log-records' options for
// reading logs, tw-query-id's for digesting (and for the layout of its
// output), and its own for the report; the file arguments come after them.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "tools/tw-query-report/digest_config.h"
#include "tools/tw-query-report/run.h"

namespace tw::queryreport {

// The variables behind the options, with their defaults. The configuration
// record refers to them, so they must outlive every use of it.
struct OptionValues {
  DigestOptionValues digest;
  config::StringChoose format = config::NewStringChoose(
      "auto", {"pg-stderr", "pg-csv", "pg-json", "mysql-general", "mysql-slow", "redis-monitor", "tw-query-id"});
  std::string pgPrefix = "%m [%p] ";
  std::string fields;
  bool redisLua = false;
  bool strict = false;
  bool progress = false;
  config::StringChoose sort = config::NewStringChoose("total", {"count", "mean", "p95", "max"});
  std::uint64_t top = 20;
  std::uint64_t maxIds = kMaxIds;
  bool json = false;
  std::string html;
};

// Name, version, synopsis, configuration files (the report's own, then
// tw-query-id's, whose digest options it shares), environment prefix.
void describe(config::Config& cfg, std::string_view buildVersion);

// Declares the options, parses every source and fills `run`;
// `stderrIsTerminal` decides the progress display when -progress is not
// given. Returns a start-up error.
config::Error setup(config::Config& cfg, OptionValues& values, RunOptions& run, bool stderrIsTerminal);

}  // namespace tw::queryreport
