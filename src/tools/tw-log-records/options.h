// Start-up of tw-log-records: its configuration record and options, read
// from the command line, the environment (TW_...), configuration files and
// the parameter store like tw-query-id's; the file arguments after them.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "tools/tw-log-records/run.h"

namespace tw::logrecords {

// The variables behind the options, with their defaults. The configuration
// record refers to them, so they must outlive every use of it.
struct OptionValues {
  config::StringChoose format = config::NewStringChoose(
      "auto", {"pg-stderr", "pg-csv", "pg-json", "mysql-general", "mysql-slow", "redis-monitor"});
  std::string pgPrefix = "%m [%p] ";
  std::string fields;
  config::Byte recordSep{0x00};
  bool redisLua = false;
  bool strict = false;
  bool progress = false;
};

void describe(config::Config& cfg, std::string_view buildVersion);

// Declares the options, parses every source and fills `run`; `stderrIsTerminal`
// decides the progress display when -progress is not given. Returns a
// start-up error; after a printing option (-version, -help, ...)
// cfg.Finished() is true, `run` is not filled and the program exits with
// status 0.
config::Error setup(config::Config& cfg, OptionValues& values, RunOptions& run, bool stderrIsTerminal);

}  // namespace tw::logrecords
