// The record loop: records in on a file descriptor, one ID line (or one
// message) per record out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Runs the loop to the end of input. Returns the exit status: 0 at end of
// input, 1 after a read or write error (its message already written).
int RunRecordLoop(const LoopOptions& options, int inFd, int outFd, int errFd);

}  // namespace tw::queryid
