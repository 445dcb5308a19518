// The report's three outputs, each from the same counts and ranking: a text
// table for a terminal, JSON Lines for programs, and one self-contained HTML
// page.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tw-query-report/aggregate.h"

namespace tw::queryreport {

struct ReportInput {
  const Aggregator& counts;
  const Ranking& ranking;
  SortKey sort = SortKey::kTotal;
  std::size_t top = 20;
  std::size_t maxIds = kMaxIds;
  std::uint64_t skippedLines = 0;
  std::uint64_t emptyQueries = 0;   // records without a query: no ID
  std::uint64_t failedRecords = 0;  // an engine fault: no ID
};

inline constexpr std::size_t kTextColumns = 120;

// The summary, then one line per ranked ID and one for "other", each at most
// kTextColumns columns wide.
void WriteText(const ReportInput& in, std::string& out);

// One JSON object per line: each ranked ID, then "other" (when anything is
// left for it), then {"summary": ...}.
void WriteJson(const ReportInput& in, std::string& out);

// One HTML page with everything inline: no request leaves it (its content
// security policy forbids any).
void WriteHtml(const ReportInput& in, std::string& out);

}  // namespace tw::queryreport
