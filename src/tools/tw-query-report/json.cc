// JSON Lines: one object per ranked ID, one for "other", one summary.
//
//   {"id":"9f5b1c0e2d3a4b5c","verb":"select","digest":"select ...","count":1200,"share":0.4,
//    "duration_ms":{"total":5234.123,"mean":4.361769,"min":0.012,"max":87.004,"p50":2.1,
//                   "p95":12.5,"p99":40.1,"count":1200},
//    "first_seen":"...","last_seen":"...","example":"SELECT ...",
//    "users":[{"name":"app","count":1200}],"dbs":[{"name":"shop","count":1200}]}
//
// Numbers are exact: counts as integers, milliseconds as decimals of whole
// nanoseconds (a mean is rounded to the nanosecond; a quantile is the
// histogram's estimate, within 1/128 of the true value), share as the
// shortest decimal of the double count/records. Lock times (lock_ms) and
// rows (rows_sent, rows_examined) follow duration_ms in the same form when
// the input has them. Names past the top five are summed in one entry with
// "name": null.
#include "tools/tw-query-report/format.h"
#include "tools/tw-query-report/report.h"

namespace tw::queryreport {
namespace {

// Appends the whole JSON report to the caller's string, with braces and commas placed by hand and
// keys in a fixed order. WriteJson calls object for each ranked ID, then for "other" when the
// ranking has one, and writes the summary line itself. object passes its histograms to measure and
// its user and database counts to names, which ranks them through Top. A missing text, time or
// figure becomes null and keeps its key, while a measure after the first loses its key when the
// input never had it.
constexpr std::size_t kTopNames = 5;
constexpr std::array<const char*, kMeasures> kMeasureKeys = {"duration_ms", "lock_ms", "rows_sent", "rows_examined"};
// Indexed by measure like kMeasureKeys, so both arrays must keep the same order. Six places turn
// whole nanoseconds into milliseconds (1500000 stands for 1.5); row counts stay integers.
constexpr std::array<int, kMeasures> kDecimals = {6, 6, 0, 0};

// The name is copied unescaped, so it must hold no quote, backslash or control character. The
// comma before a key is the caller's job.
void key(std::string& out, const char* name) {
  out += '"';
  out += name;
  out += "\":";
}

void text(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    AppendJsonString(out, *s);
  } else {
    out += "null";
  }
}

void measure(std::string& out, const Histogram& h, int decimals) {
  out += '{';
  // An empty histogram has no meaningful figures: they are all written as null, and only the count
  // stays a number, 0.
  const bool any = h.Count() > 0;
  const auto number = [&](const char* name, std::uint64_t v, bool comma = true) {
    key(out, name);
    if (any) {
      AppendFixed(out, v, decimals);
    } else {
      out += "null";
    }
    if (comma) out += ',';
  };
  number("total", h.Total());
  // Adding half the count before the integer division rounds to nearest: 10 over 4 gives (10 + 2)
  // / 4 = 3, not 2. Testing `any` first avoids dividing by zero.
  number("mean", any ? (h.Total() + h.Count() / 2) / h.Count() : 0);
  number("min", h.Min());
  number("max", h.Max());
  number("p50", h.Quantile(50));
  number("p95", h.Quantile(95));
  number("p99", h.Quantile(99));
  key(out, "count");
  AppendUint(out, h.Count());
  out += '}';
}

void names(std::string& out, const NameTable& table, const std::vector<const NameCounts*>& counts) {
  const TopList list = Top(table, counts, kTopNames);
  out += '[';
  for (const auto& [name, n] : list.top) {
    // Each entry ends in '}', so '[' is the last byte only before the first one.
    if (out.back() != '[') out += ',';
    out += "{\"name\":";
    AppendJsonString(out, name);
    out += ",\"count\":";
    AppendUint(out, n);
    out += '}';
  }
  // Holds the names below the top five and also the records that found no slot in NameCounts, so
  // it can be the only entry.
  if (list.rest > 0) {
    if (out.back() != '[') out += ',';
    out += "{\"name\":null,\"count\":";
    AppendUint(out, list.rest);
    out += '}';
  }
  out += ']';
}

// For a ranked ID `members` is that ID alone. For "other" the figures come from `s`, but users and
// databases are merged from every member.
void object(std::string& out, const ReportInput& in, const IdStats& s, bool other,
            const std::vector<const IdStats*>& members) {
  const Summary& sum = in.counts.summary();
  out += '{';
  key(out, "id");
  if (other) {
    out += "\"other\"";
  } else {
    out += '"';
    AppendHexId(out, s.id);
    out += '"';
  }
  out += ',';
  key(out, "verb");
  text(out, s.verb);
  out += ',';
  key(out, "digest");
  text(out, s.digest);
  out += ',';
  key(out, "count");
  AppendUint(out, s.count);
  out += ',';
  key(out, "share");
  // Without records 0 / 0 would be NaN, which JSON cannot express.
  AppendDouble(out, sum.records == 0 ? 0.0 : static_cast<double>(s.count) / static_cast<double>(sum.records));
  for (std::size_t m = 0; m < kMeasures; ++m) {
    // The test looks at the whole input, not at this ID, so all lines of one report carry the same
    // measure keys.
    if (m != 0 && !sum.seen[m]) continue;
    out += ',';
    key(out, kMeasureKeys[m]);
    measure(out, s.measures[m], kDecimals[m]);
  }
  out += ',';
  key(out, "first_seen");
  if (s.timed) {
    AppendJsonString(out, s.first.Text());
  } else {
    out += "null";
  }
  out += ',';
  key(out, "last_seen");
  if (s.timed) {
    AppendJsonString(out, s.last.Text());
  } else {
    out += "null";
  }
  out += ',';
  key(out, "example");
  text(out, s.example);
  std::vector<const NameCounts*> users, dbs;
  for (const IdStats* m : members) {
    users.push_back(&m->users);
    dbs.push_back(&m->dbs);
  }
  out += ',';
  key(out, "users");
  names(out, in.counts.users(), users);
  out += ',';
  key(out, "dbs");
  names(out, in.counts.dbs(), dbs);
  if (other) {
    out += ',';
    key(out, "ids");
    AppendUint(out, in.ranking.otherIds);
  }
  out += "}\n";
}

}  // namespace

void WriteJson(const ReportInput& in, std::string& out) {
  for (const IdStats* s : in.ranking.rows) object(out, in, *s, false, {s});
  if (in.ranking.hasOther) object(out, in, in.ranking.other, true, in.ranking.otherMembers);

  const Summary& sum = in.counts.summary();
  out += "{\"summary\":{";
  key(out, "records");
  AppendUint(out, sum.records);
  out += ',';
  key(out, "distinct_ids");
  AppendUint(out, sum.distinctIds);
  out += ',';
  key(out, "skipped_lines");
  AppendUint(out, in.skippedLines);
  out += ',';
  key(out, "first_seen");
  if (sum.timed) {
    AppendJsonString(out, sum.first.Text());
  } else {
    out += "null";
  }
  out += ',';
  key(out, "last_seen");
  if (sum.timed) {
    AppendJsonString(out, sum.last.Text());
  } else {
    out += "null";
  }
  out += ',';
  key(out, "span_s");
  if (sum.timed) {
    // Microseconds with six places read as seconds: 2500000 stands for 2.5. The cast needs `last`
    // not to precede `first`.
    AppendFixed(out, static_cast<std::uint64_t>(sum.last.micros - sum.first.micros), 6);
  } else {
    out += "null";
  }
  out += ',';
  key(out, "duration_ms");
  measure(out, sum.durations, 6);
  out += ',';
  key(out, "untracked_records");
  AppendUint(out, sum.untrackedRecords);
  out += ',';
  key(out, "records_without_id");
  // Both stay 0 for tw-query-id input, since readIdLines sets neither.
  AppendUint(out, in.emptyQueries + in.failedRecords);
  out += ',';
  key(out, "sort");
  out += '"';
  out += SortKeyName(in.sort);
  out += "\"}}\n";
}

}  // namespace tw::queryreport
