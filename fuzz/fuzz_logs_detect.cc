// Fuzzes -format auto: any bytes as the head of a log, whole or not, with the
// default log_line_prefix. A format told from part of a head is the one told
// from the whole of it (only a banner alone is decided at the end).
#include "logs_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> head(new char[size == 0 ? 1 : size]);
  std::memcpy(head.get(), data, size);
  std::string why;
  const std::string_view bytes(head.get(), size);
  const tw::logs::Format part = tw::logs::DetectFormat(bytes, false, "%m [%p] ", why);
  const tw::logs::Format whole = tw::logs::DetectFormat(bytes, true, "%m [%p] ", why);
  tw::logs::fuzz::check(part == tw::logs::Format::kAuto || part == whole);
  return 0;
}
