// tw-log-records: reads server logs and writes one record per logged
// statement for tw-query-id. Options are in options.cc, the loop in run.cc,
// the log formats in src/core/logs.
#include <unistd.h>

#include <cstdio>

#include "tools/tw-log-records/options.h"
#include "build_version.h"

int main(int argc, char** argv) {
  tw::config::SetCommandLine(argc, argv);
  tw::logrecords::OptionValues values;
  tw::config::Config cfg;
  tw::logrecords::describe(cfg, TW_BUILD_VERSION);
  tw::logrecords::RunOptions run;
  if (tw::config::Error e = tw::logrecords::setup(cfg, values, run, ::isatty(2) == 1)) {
    e->push_back('\n');
    std::fwrite(e->data(), 1, e->size(), stderr);
    return 1;
  }
  return tw::logrecords::Run(run, 1, 2);
}
