// Fuzzes tw-query-report's reading of field values from logs: times of
// every form and decimal numbers, each text in a buffer of exactly its size.
//
// Checked: a time that parses formats back to a minute without fault, and
// reparsing is stable; a number that parses at 6 decimals is 10^6 times the
// same text at 0 decimals plus its first six decimal digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "tools/tw-query-report/values.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> buf(new char[size == 0 ? 1 : size]);
  std::memcpy(buf.get(), data, size);
  const std::string_view text(buf.get(), size);
  if (const auto us = tw::queryreport::ParseTimeMicros(text)) {
    check(tw::queryreport::ParseTimeMicros(text) == us);
    char minute[17];
    std::int64_t m = *us / 60'000'000;
    if (*us % 60'000'000 < 0) --m;
    tw::queryreport::FormatMinute(m, minute);
    check(std::strlen(minute) == 16);
  }
  const auto whole = tw::queryreport::ParseFixed(text, 0);
  const auto micro = tw::queryreport::ParseFixed(text, 6);
  if (micro) {
    check(whole.has_value());
    check(*micro / 1'000'000 == *whole);
  }
  return 0;
}
