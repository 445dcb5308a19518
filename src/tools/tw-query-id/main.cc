// tw-query-id: reads queries from the files named after the options (or
// standard input) and writes one query ID line per query. Start-up (options,
// digest settings) is in options.cc, the record loop in record_loop.cc.
#include <cstdio>
#include <new>

#include "tools/tw-query-id/build_version.h"
#include "tools/tw-query-id/options.h"

int main(int argc, char** argv) {
  try {
    tw::config::SetCommandLine(argc, argv);
    tw::queryid::OptionValues values;
    tw::config::Config cfg;
    tw::queryid::describe(cfg, TW_BUILD_VERSION);
    cfg.Init();
    tw::queryid::LoopOptions loop;
    if (tw::config::Error e = tw::queryid::setup(cfg, values, loop)) {
      e->push_back('\n');
      std::fwrite(e->data(), 1, e->size(), stderr);
      return 1;
    }
    return tw::queryid::RunRecordLoop(loop, cfg.Args(), 0, 1, 2);
  } catch (const std::bad_alloc&) {
    // Only start-up gets here: the record loop reports its own, with the
    // record it was at.
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}
