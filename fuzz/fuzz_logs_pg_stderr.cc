// Fuzzes the pg-stderr log parser and its log_line_prefix matcher: the first
// line of the input is the prefix (as -pg-prefix gives it), the rest the log.
#include <string>

#include "logs_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  // The prefix in a buffer of exactly its size.
  const std::string prefix(input.substr(0, nl));
  auto parser = tw::logs::NewPgStderrParser(prefix);
  tw::logs::fuzz::run(*parser, data + nl + 1, size - nl - 1);
  return 0;
}
