// The record loop: records in on a file descriptor, one ID line (or one
// message) per record out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/options.h"

namespace tw::queryid {

// Everything the loop reads; start-up fills it from the options.
struct LoopOptions {
  std::string mode = "mssql";  // mssql, mysql, pgsql or redis
  std::uint8_t recordSep = 0x00;
  std::uint8_t fieldSep = 0x09;
  std::uint64_t extraFields = 0;
  bool decimal = false;
  bool showVerb = false;
  bool showDigest = false;
  // The SQL digest's settings, its flag bits included; the mode adds the
  // dialect's bit.
  digest::Settings settings = digest::ProgramDefaults();
};

// Runs the loop over standard input (`inFd`, "<stdin>" in messages) to its
// end. Returns the exit status: 0 at end of input, 1 after a read or write
// error or when memory ran out (its message already written).
int RunRecordLoop(const LoopOptions& options, int inFd, int outFd, int errFd);

// Runs the loop over the files `paths` in order, as `cat` would read them;
// "-" is standard input, and no paths at all means standard input alone.
// Output lines and messages come in input order. The end of each file also
// ends its last record, record numbers count from 1 in each file, and
// messages name the file ("queries.nul:12: ..."). A file that cannot be
// opened ("open PATH: reason") or read costs its message, the run goes on
// with the next file, and the status is 1 at the end. A write error or
// running out of memory ends the run at once with status 1.
int RunRecordLoop(const LoopOptions& options, const std::vector<std::string>& paths, int inFd, int outFd,
                  int errFd);

}  // namespace tw::queryid
