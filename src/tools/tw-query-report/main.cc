// tw-query-report: reads server logs (or tw-query-id's output) and reports,
// per query ID, what its queries cost. Options are in options.cc, the loop
// in run.cc, the counting in aggregate.cc, the outputs in text.cc, json.cc
// and html.cc.
#include <unistd.h>

#include <cstdio>

#include "build_version.h"
#include "tools/tw-query-report/options.h"

int main(int argc, char** argv) {
  tw::config::SetCommandLine(argc, argv);
  tw::queryreport::OptionValues values;
  tw::config::Config cfg;
  tw::queryreport::describe(cfg, TW_BUILD_VERSION);
  cfg.Init();
  tw::queryreport::RunOptions run;
  if (tw::config::Error e = tw::queryreport::setup(cfg, values, run, ::isatty(2) == 1)) {
    e->push_back('\n');
    std::fwrite(e->data(), 1, e->size(), stderr);
    return 1;
  }
  return tw::queryreport::Run(run, 1, 2);
}
