// Fuzzes the mysql-general log parser: framing and parsing of any bytes as a
// log (logs_harness.h).
#include "logs_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto parser = tw::logs::NewMysqlGeneralParser();
  tw::logs::fuzz::run(*parser, data, size);
  return 0;
}
