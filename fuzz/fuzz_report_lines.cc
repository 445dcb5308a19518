// Fuzzes the reading of tw-query-id's output by tw-query-report: the first
// byte picks a layout (fields passed through, separator, decimal IDs, verb,
// digest), the rest is one line in a buffer of exactly its size.
//
// Checked: every view the parser returns lies inside the line; an accepted
// line's ID, rendered back in the layout's form, is what the line holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tools/tw-query-report/id_lines.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(std::string_view view, std::string_view whole) {
  return view.empty() || (view.data() >= whole.data() && view.data() + view.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  tw::queryreport::IdLineLayout layout;
  layout.passThrough = pick & 3;
  for (std::uint64_t i = 0; i < layout.passThrough; ++i) {
    layout.fields.push_back(i == 0 ? tw::logs::Field::kTime : tw::logs::Field::kDurationMs);
  }
  layout.fieldSep = (pick & 4) ? 0xA6 : '\t';
  layout.decimal = (pick & 8) != 0;
  layout.showVerb = (pick & 16) != 0;
  layout.showDigest = (pick & 32) != 0;
  const std::size_t n = size - 1;
  std::unique_ptr<char[]> buf(new char[n == 0 ? 1 : n]);
  std::memcpy(buf.get(), data + 1, n);
  const std::string_view line(buf.get(), n);
  tw::queryreport::IdLine out;
  if (!tw::queryreport::ParseIdLine(line, layout, out)) return 0;
  check(inside(out.verb, line) && inside(out.digest, line));
  for (std::string_view f : out.fields) check(inside(f, line));
  if (!layout.decimal) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(out.id));
    // The ID's 16 digits stand in the line, in either case.
    std::string lower(line);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    check(lower.find(hex) != std::string::npos);
  } else {
    check(std::string(line).find(std::to_string(out.id)) != std::string::npos);
  }
  return 0;
}
