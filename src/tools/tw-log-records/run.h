// The loop of tw-log-records: records from the log reader out as NUL- (or
// -record-sep-) terminated records, with the chosen fields in front.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/logs/logs.h"

namespace tw::logrecords {

// Everything the loop reads; start-up fills it from the options.
struct RunOptions {
  logs::Options reader;
  std::vector<std::string> inputs;  // "-" for standard input
  std::vector<logs::Field> fields;
  std::uint8_t recordSep = 0x00;
  bool progress = false;  // draw the progress line on errFd
};

// Runs to the end of the inputs. Returns the exit status: 0, or 1 when an
// input could not be read to its end, output failed, or -strict met a line
// that is not an entry (each with its message already on errFd).
int Run(const RunOptions& options, int outFd, int errFd);

}  // namespace tw::logrecords
