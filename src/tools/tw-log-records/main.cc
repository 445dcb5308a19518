// tw-log-records: reads server logs and writes one record per logged
// statement for tw-query-id. Options are in options.cc, the loop in run.cc,
// the log formats in src/core/logs.
#include <unistd.h>

#include <cstdio>

#include "tools/tw-log-records/options.h"
#include "build_version.h"

int main(int argc, char** argv) {
  try {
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
    if (cfg.Finished()) return 0;
    return tw::logrecords::Run(run, 1, 2);
  } catch (const tw::config::DeclarationError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
