// Fuzzes tw-query-report's counting and its three outputs with records of
// any bytes. The input is split at line feeds into records, each split at
// TAB into: ID (its first 8 bytes), time, duration, user, db, query; the
// first byte picks the sort key and how many IDs are tracked and shown.
//
// Checked: every JSON line parses, as a strict JSON parser reads it, and
// counts add up to the records; the page and the table are written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tw-query-report/report.h"

namespace {

using namespace tw::queryreport;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  Aggregator counts(1 + (pick & 7));
  std::uint64_t records = 0;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string_view line(input.data() + start, end - start);
    std::string_view parts[6];
    std::size_t p = 0, from = 0;
    for (; p < 6; ++p) {
      const std::size_t tab = p == 5 ? std::string_view::npos : line.find('\t', from);
      parts[p] = line.substr(std::min(from, line.size()), tab == std::string_view::npos ? std::string_view::npos : tab - from);
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    std::uint64_t id = 0;
    std::memcpy(&id, parts[0].data(), std::min<std::size_t>(8, parts[0].size()));
    Fields f{};
    f[static_cast<std::size_t>(tw::logs::Field::kTime)] = parts[1];
    f[static_cast<std::size_t>(tw::logs::Field::kDurationMs)] = parts[2];
    f[static_cast<std::size_t>(tw::logs::Field::kLockMs)] = parts[2];
    f[static_cast<std::size_t>(tw::logs::Field::kRowsSent)] = parts[3];
    f[static_cast<std::size_t>(tw::logs::Field::kUser)] = parts[3];
    f[static_cast<std::size_t>(tw::logs::Field::kDb)] = parts[4];
    Facts facts;
    facts.id = id;
    facts.verb = parts[4];
    facts.digest = parts[5];
    facts.query = parts[5];
    facts.fields = &f;
    counts.Add(facts);
    ++records;
    start = end + 1;
  }
  const SortKey keys[] = {SortKey::kTotal, SortKey::kCount, SortKey::kMean, SortKey::kP95, SortKey::kMax};
  const SortKey key = keys[(pick >> 3) % 5];
  const std::size_t top = (pick >> 6) & 3;
  const Ranking ranking = counts.Rank(key, top);
  const ReportInput in{counts, ranking, key, top, 1 + static_cast<std::size_t>(pick & 7), 0, 0, 0};
  std::string json;
  WriteJson(in, json);
  std::uint64_t sum = 0;
  std::size_t lineStart = 0;
  while (lineStart < json.size()) {
    const std::size_t nl = json.find('\n', lineStart);
    check(nl != std::string::npos);
    const nlohmann::json j = nlohmann::json::parse(json.substr(lineStart, nl - lineStart));  // throws: a crash
    if (j.contains("count")) sum += j["count"].get<std::uint64_t>();
    if (j.contains("summary")) check(j["summary"]["records"].get<std::uint64_t>() == records);
    lineStart = nl + 1;
  }
  check(sum == records);
  std::string text, html;
  WriteText(in, text);
  WriteHtml(in, html);
  check(!text.empty() && html.find("</html>") != std::string::npos);
  return 0;
}
