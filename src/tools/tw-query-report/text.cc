// The text table: a few summary lines, then one line per ID.
//
//   ID                 count  share    total ms   mean ms    p95 ms    max ms  digest
//   9f5b1c0e2d3a4b5c    1200  40.0%    5234.123     4.362    12.500    87.004  select c from t where id = ?
//
// Every line fits kTextColumns columns: the digest gets what the numbers
// leave and ends in "…" when cut. Durations are milliseconds; "n/a" marks an
// ID none of whose records has a duration, which is not the same as 0.
#include <cstdio>

#include "tools/tw-query-report/format.h"
#include "tools/tw-query-report/report.h"

namespace tw::queryreport {
namespace {

// Turns finished counts and a ranking into plain text appended to the caller's string. WriteText
// builds the summary one value at a time, then the heading, then a line for each ranked entry and,
// if there is one, a last line for the rest. Heading and rows take their widths from the same
// column constants, so they stay aligned as long as both use the columns in the same order. A flag
// passed through the rows records whether the closing footnote is needed.
struct Column {
  const char* title;
  std::size_t width;
};
constexpr Column kId{"ID", 16}, kCount{"count", 9}, kShare{"share", 6}, kTotal{"total ms", 11},
    kMean{"mean ms", 9}, kP95{"p95 ms", 9}, kMax{"max ms", 9};
// Where the digest starts: the widths above plus the gaps that row() writes, 78 in all. The sum is
// spelled out by hand, so a changed width or gap must be changed here too; the assertion below
// checks only that 30 columns are left.
constexpr std::size_t kDigestAt = 16 + 2 + 9 + 1 + 6 + 1 + 11 + 1 + 9 + 1 + 9 + 1 + 9 + 2;
static_assert(kDigestAt + 30 <= kTextColumns, "room for a digest");

// Text as wide as the column or wider is appended whole; nothing is cut here.
void pad(std::string& out, std::string_view text, std::size_t width, bool right) {
  if (right && text.size() < width) out.append(width - text.size(), ' ');
  out += text;
  if (!right && text.size() < width) out.append(width - text.size(), ' ');
}

// Milliseconds with as many of three decimals as the width allows.
std::string millis(std::uint64_t ns, std::size_t width) {
  char text[40];
  for (int decimals = 3; decimals >= 0; --decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(ns) / 1e6);
    // 123456.789 takes 10 characters, so a column of 9 gets 123456.79. If nothing fits, the loop
    // ends with the form without decimals.
    if (std::string_view(text).size() <= width) break;
  }
  return text;
}

std::string share(std::uint64_t count, std::uint64_t records) {
  if (records == 0) return "-";
  const double pct = 100.0 * static_cast<double>(count) / static_cast<double>(records);
  char text[16];
  // 1 of 3000 is 0.033%, which would round to 0.0% and look like no records at all.
  if (count > 0 && pct < 0.05) return "<0.1%";
  std::snprintf(text, sizeof text, "%.1f%%", pct);
  return text;
}

void row(std::string& out, std::string_view id, const IdStats& s, std::uint64_t records, std::string_view digest,
         bool& unknown) {
  pad(out, id, kId.width, false);
  out += "  ";
  pad(out, std::to_string(s.count), kCount.width, true);
  out += ' ';
  pad(out, share(s.count, records), kShare.width, true);
  const Histogram& d = s.Of(Measure::kDuration);
  // The value comes as a callable that runs only when there are durations, which keeps the mean's
  // division away from a zero count.
  const auto cell = [&](const Column& c, auto value) {
    out += ' ';
    pad(out, d.Count() == 0 ? std::string("n/a") : millis(value(), c.width), c.width, true);
  };
  cell(kTotal, [&] { return d.Total(); });
  // Adding half the count rounds to the nearest nanosecond: a total of 10 over 4 records gives (10
  // + 2) / 4 = 3.
  cell(kMean, [&] { return (d.Total() + d.Count() / 2) / d.Count(); });
  cell(kP95, [&] { return d.Quantile(95); });
  cell(kMax, [&] { return d.Max(); });
  // Set here but not cleared, so one flag gathers the answer over the whole table.
  if (d.Count() == 0) unknown = true;
  out += "  ";
  AppendColumns(out, digest, kTextColumns - kDigestAt);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += '\n';
}

// "name: value" summary lines, cut to the width.
void line(std::string& out, std::string_view name, const std::string& value) {
  constexpr std::size_t kName = 12;
  out += name;
  // The min keeps the unsigned subtraction from wrapping if a name is longer than the name column.
  out.append(kName - std::min(kName, name.size()), ' ');
  AppendColumns(out, value, kTextColumns - kName);
  out += '\n';
}

}  // namespace

void WriteText(const ReportInput& in, std::string& out) {
  const Summary& sum = in.counts.summary();
  std::string v;
  AppendUint(v, sum.records);
  if (in.skippedLines > 0) {
    v += ", ";
    AppendUint(v, in.skippedLines);
    v += " lines skipped";
  }
  if (in.emptyQueries + in.failedRecords > 0) {
    v += ", ";
    AppendUint(v, in.emptyQueries + in.failedRecords);
    v += " with no ID";
  }
  line(out, "records", v);
  v.clear();
  AppendUint(v, sum.distinctIds);
  if (sum.untrackedRecords > 0) {
    v += " tracked (at most ";
    AppendUint(v, in.maxIds);
    v += "); ";
    AppendUint(v, sum.untrackedRecords);
    v += " records of later IDs are in \"other\"";
  }
  line(out, "query IDs", v);
  v = TimeSpanText(sum, " .. ");
  line(out, "time span", v);
  v.clear();
  if (sum.durations.Count() > 0) {
    // A width of 40 has room for any 64-bit total, so all three decimals stay.
    v = millis(sum.durations.Total(), 40) + " ms in ";
    AppendUint(v, sum.durations.Count());
    v += " records with a duration";
  } else {
    v = "no durations in the input";
  }
  line(out, "total time", v);
  v = std::string(SortKeyName(in.sort));
  v += in.top == 0 ? ", every ID" : ", top " + std::to_string(in.top);
  line(out, "sorted by", v);
  out += '\n';

  std::string head;
  pad(head, kId.title, kId.width, false);
  head += "  ";
  pad(head, kCount.title, kCount.width, true);
  // This order must match the cell() calls in row().
  for (const Column& c : {kShare, kTotal, kMean, kP95, kMax}) {
    head += ' ';
    pad(head, c.title, c.width, true);
  }
  head += "  digest\n";
  out += head;

  bool unknown = false;
  std::string id;
  for (const IdStats* s : in.ranking.rows) {
    id.clear();
    AppendHexId(id, s->id);
    row(out, id, *s, sum.records, s->digest ? std::string_view(*s->digest) : std::string_view("(no digest in the input)"),
        unknown);
  }
  if (in.ranking.hasOther) {
    std::string what = "(" + std::to_string(in.ranking.otherIds) + " more IDs";
    if (sum.untrackedRecords > 0) what += " and the IDs past the limit";
    what += ')';
    // The share is taken of the same sum.records as in the ranked rows, so the percentages can be
    // compared.
    row(out, "other", in.ranking.other, sum.records, what, unknown);
  }
  if (unknown) out += "\nn/a: none of the ID's records has a duration\n";
}

}  // namespace tw::queryreport
