// Fuzzes the ID cache. The input is split at NUL bytes into texts that go
// through the cache in turn, twice over; the cache lives across inputs, so
// texts meet in slots filled by this input and by earlier ones. Every
// answer must be IDFromString's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/ident/ident.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\0', start);
    texts.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  static tw::ident::IDCache cache;
  for (int round = 0; round < 2; ++round) {
    for (std::string_view text : texts) {
      if (cache.ID(text) != tw::ident::IDFromString(text)) std::abort();
    }
  }
  return 0;
}
