// The loop of tw-query-report: records in (from logs, or tw-query-id's
// output), counted per query ID, the report out at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/logs/logs.h"
#include "tools/tw-query-report/aggregate.h"
#include "tools/tw-query-report/digest_config.h"
#include "tools/tw-query-report/id_lines.h"

namespace tw::queryreport {

// Everything the loop reads; start-up fills it from the options.
struct RunOptions {
  std::vector<std::string> inputs;  // "-" for standard input
  bool idLines = false;             // tw-query-id's output rather than logs
  logs::Options reader;
  IdLineLayout layout;
  bool strict = false;
  bool progress = false;  // draw the progress line on errFd
  // Digesting: the -mode of some source, else each log's own engine.
  std::optional<Engine> mode;
  digest::Settings settings = digest::ProgramDefaults();
  // The report.
  SortKey sort = SortKey::kTotal;
  std::size_t top = 20;
  std::size_t maxIds = kMaxIds;
  bool json = false;
  std::string html;  // the page's file; empty: none
};

// Reads every input, then writes the report to outFd (and the page to its
// file). Messages go to errFd as they come, each after the progress line is
// cleared. Returns the exit status: 0, or 1 when an input could not be read
// to its end, -strict met a line that is no entry, a record could not be
// digested, or output failed (each with its message on errFd). The report
// is written in every case, of everything read.
int Run(const RunOptions& options, int outFd, int errFd);

}  // namespace tw::queryreport
