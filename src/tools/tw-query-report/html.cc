// The HTML page: summary, two charts drawn here as inline SVG, the ranked
// table, and a little script that sorts the table by a column and shows the
// histogram of the row picked.
//
// Everything is in the one file; the content security policy allows inline
// styles and scripts and nothing else, so the page never makes a request.
// Every text from the input (digests, examples, names, times) goes through
// AppendHtml, so a query holding markup shows as text. The script reads the
// page (data-v holds each cell's number) and finds its state in the address's
// fragment: #sort=count (or count-asc) and #id=<ID> pick the order and the
// histogram shown, so a link can point at a view.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "tools/tw-query-report/format.h"
#include "tools/tw-query-report/report.h"
#include "tools/tw-query-report/values.h"

namespace tw::queryreport {
namespace {

// Also the length of kColors and the number of legend slots. Raising it without adding colours
// leaves null pointers at the end of kColors, which rateChart appends to a string.
constexpr std::size_t kChartLines = 5;
// Names past these are summed into one "others (n)" line by cellNames.
constexpr std::size_t kTopNames = 3;
constexpr std::size_t kSummaryChars = 110;  // of a digest, in its collapsed cell
// The placeholder text in WriteHtml spells this number out as 1000, so the two have to change
// together.
constexpr std::size_t kHistogramRows = 1000;  // rows with a histogram drawn (-top 0 may list 100,000)
constexpr const char* kColors[kChartLines] = {"#2563eb", "#dc2626", "#059669", "#d97706", "#7c3aed"};

// The hidden rule needs its !important: the later svg{display:block} would otherwise show the
// histograms that carry the hidden attribute. The one on tr.sel keeps the picked row's colour
// while the pointer hovers over it.
constexpr const char* kStyle = R"(
[hidden]{display:none!important}
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif;margin:16px 20px;color:#1d2433;background:#fff}
h1{font-size:20px;margin:0 0 10px}
#summary{display:flex;flex-wrap:wrap;gap:6px 36px;margin:0 0 14px}
#summary dt{font-size:12px;color:#5b6475}#summary dd{margin:0;font-size:16px;font-weight:600}
.charts{display:flex;flex-wrap:wrap;gap:16px}
figure{margin:0;border:1px solid #d7dbe3;border-radius:6px;padding:8px 10px;flex:1 1 600px;min-width:0}
figcaption{font-weight:600;margin-bottom:4px}
svg{display:block;width:100%;height:auto}svg text{font-size:11px;fill:#4a5568}
svg .legend text{font-size:10px}.axis{stroke:#9aa3b2;stroke-width:1}.grid{stroke:#e6e9ef;stroke-width:1}
.bar{fill:#2563eb}.bar:hover{fill:#1e40af}
table{border-collapse:collapse;width:100%;margin-top:16px;font-size:13px}
th,td{border-bottom:1px solid #e2e6ee;padding:4px 6px;text-align:right;vertical-align:top;white-space:nowrap}
th{cursor:pointer;background:#f3f5f9;position:sticky;top:0;user-select:none}
th[aria-sort=ascending]::after{content:" \25B2"}th[aria-sort=descending]::after{content:" \25BC"}
.l{text-align:left}.id{font-family:ui-monospace,SFMono-Regular,Menlo,monospace}
td.d{white-space:normal;text-align:left;min-width:260px;max-width:560px;word-break:break-all}
td.w{white-space:normal;min-width:6.5em;font-size:12px}
tbody tr{cursor:pointer}tbody tr:hover{background:#f8fafc}tr.sel{background:#eaf1ff!important}
tr.other td{color:#4a5568;font-style:italic}
summary{font-family:ui-monospace,SFMono-Regular,Menlo,monospace}
pre{white-space:pre-wrap;word-break:break-all;margin:4px 0;font-size:12px;background:#f5f6f8;padding:4px 6px;border-radius:3px}
.na{color:#8a93a3}
)";

// Runs as soon as it is parsed, so it has to come after the table and the charts. sortBy turns an
// empty data-v into null and puts it last in both directions, and it inserts rows before the
// "other" row, which therefore stays at the bottom. select ignores an ID that has no row, and
// falls back to the '*' placeholder when the row has no histogram. A first click sorts numbers
// descending and text ascending.
constexpr const char* kScript = R"(
(function () {
  var table = document.getElementById('ranked');
  var body = table.tBodies[0], heads = table.tHead.rows[0].cells;
  var other = body.querySelector('tr.other');
  function value(cell) { var v = cell.getAttribute('data-v'); return v === null || v === '' ? null : +v; }
  function sortBy(col, desc) {
    var numeric = heads[col].getAttribute('data-type') !== 's';
    var rows = Array.prototype.filter.call(body.rows, function (r) { return r !== other; });
    rows.sort(function (a, b) {
      var x = a.cells[col], y = b.cells[col];
      if (numeric) {
        var p = value(x), q = value(y);
        if (p === null || q === null) return p === q ? 0 : (p === null ? 1 : -1);
        return desc ? q - p : p - q;
      }
      var s = x.textContent, t = y.textContent;
      return desc ? t.localeCompare(s) : s.localeCompare(t);
    });
    rows.forEach(function (r) { body.insertBefore(r, other); });
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute('aria-sort');
    heads[col].setAttribute('aria-sort', desc ? 'descending' : 'ascending');
  }
  function select(id) {
    var all = document.querySelectorAll('svg.histogram'), pick = null, spare = null;
    all.forEach(function (h) {
      if (h.getAttribute('data-id') === id) pick = h;
      if (h.getAttribute('data-id') === '*') spare = h;
    });
    if (!Array.prototype.some.call(body.rows, function (r) { return r.getAttribute('data-id') === id; })) return;
    pick = pick || spare;
    if (!pick) return;
    all.forEach(function (h) { if (h === pick) h.removeAttribute('hidden'); else h.setAttribute('hidden', ''); });
    Array.prototype.forEach.call(body.rows, function (r) { r.classList.toggle('sel', r.getAttribute('data-id') === id); });
    document.getElementById('hist-id').textContent = id;
  }
  Array.prototype.forEach.call(heads, function (th, col) {
    th.addEventListener('click', function () {
      var desc = th.getAttribute('aria-sort') !== 'descending';
      if (th.getAttribute('data-type') === 's' && !th.hasAttribute('aria-sort')) desc = false;
      sortBy(col, desc);
    });
  });
  body.addEventListener('click', function (e) {
    var row = e.target.closest('tr');
    if (row) select(row.getAttribute('data-id'));
  });
  location.hash.slice(1).split('&').forEach(function (part) {
    var kv = part.split('='), k = kv[0], v = decodeURIComponent(kv[1] || '');
    if (k === 'sort') {
      var asc = /-asc$/.test(v), key = v.replace(/-(asc|desc)$/, '');
      for (var i = 0; i < heads.length; i++) {
        if (heads[i].getAttribute('data-key') === key) sortBy(i, !asc);
      }
    } else if (k === 'id') {
      select(v);
    }
  });
})();
)";

// The one spelling of an ID on the page: the script matches a row to its histogram by comparing
// these strings in data-id.
std::string hexId(std::uint64_t id) {
  std::string s;
  AppendHexId(s, id);
  return s;
}

// A round upper bound for an axis: 1, 2 or 5 times a power of ten.
double niceCeil(double v) {
  // Zero gives 1, so callers can divide by the result. Otherwise p is the power of ten at or below
  // v: for 37 it is 10, and the first multiple that reaches it is 5, giving 50; 730 gives 1000.
  if (v <= 0) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    // The slack absorbs rounding in pow and log10, so that a value of exactly 20 stays at 20 and
    // does not jump to 50.
    if (v <= m * p * (1 + 1e-9)) return m * p;
  }
  return 10 * p;
}

void number(std::string& out, double v) {
  char text[32];
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%.3g", v);
  }
  out += text;
}

// Milliseconds for people: up to three decimals, none past 1000.
std::string millisText(std::uint64_t ns) {
  char text[40];
  const double ms = static_cast<double>(ns) / 1e6;
  // 1,500,000 ns gives "1.500", 12,345,678 ns gives "12.35" and 2,500,700,000 ns gives "2501". No
  // unit is added; the caller or the column head supplies it.
  std::snprintf(text, sizeof text, ms >= 1000 ? "%.0f" : ms >= 10 ? "%.2f" : "%.3f", ms);
  return text;
}

// Geometry in viewBox units; the style sheet scales the drawing to the page. SVG's y grows
// downwards, so y1 is the bottom of the plot and a value is drawn at y1 minus its share of y1 -
// y0. The defaults give a plot from 58 to 616 across and 14 to 260 down.
struct Chart {
  double width = 640, height = 300;
  double left = 58, right = 24, top = 14, bottom = 40;
  double x0() const { return left; }
  double x1() const { return width - right; }
  double y0() const { return top; }
  double y1() const { return height - bottom; }
};

// extra is pasted in as raw attributes, so it must be valid markup already, and short: snprintf
// would cut a long one and lose the closing bracket.
void svgOpen(std::string& out, const Chart& c, const char* extra) {
  char head[200];
  std::snprintf(head, sizeof head, R"(<svg viewBox="0 0 %.0f %.0f" role="img" %s>)", c.width, c.height, extra);
  out += head;
}

// Only s is escaped; anchor has to be one of SVG's own words (start, middle, end). The y given is
// the text's baseline, not its top.
void text(std::string& out, double x, double y, const char* anchor, std::string_view s) {
  char head[120];
  std::snprintf(head, sizeof head, R"(<text x="%.1f" y="%.1f" text-anchor="%s">)", x, y, anchor);
  out += head;
  AppendHtml(out, s);
  out += "</text>";
}

// cls is written as it stands and names a rule of kStyle, which supplies the stroke; without one
// the line would not show.
void line(std::string& out, double x1, double y1, double x2, double y2, const char* cls) {
  char t[160];
  std::snprintf(t, sizeof t, R"(<line class="%s" x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f"/>)", cls, x1, y1, x2, y2);
  out += t;
}

// Y axis from 0 to `max` with grid lines and labels.
void yAxis(std::string& out, const Chart& c, double max) {
  for (int i = 0; i <= 4; ++i) {
    const double v = max * i / 4;
    const double y = c.y1() - (c.y1() - c.y0()) * i / 4;
    line(out, c.x0(), y, c.x1(), y, i == 0 ? "axis" : "grid");
    std::string label;
    // The extra 4 units on the baseline below roughly centre the small label on its grid line.
    number(label, v);
    text(out, c.x0() - 6, y + 4, "end", label);
  }
  line(out, c.x0(), c.y0(), c.x0(), c.y1(), "axis");
}

// Queries per minute of the top IDs, one line each, over the log's steps.
void rateChart(std::string& out, const ReportInput& in) {
  const Aggregator& a = in.counts;
  const Summary& sum = a.summary();
  Chart c;
  // Room for two rows of labels and the legend: the plot ends at 238, times sit at 254, dates at
  // 267 and the legend squares start at 284.
  c.bottom = 62;
  out += R"(<figure id="rate"><figcaption>Queries per minute, top )";
  const std::size_t lines = std::min(kChartLines, in.ranking.rows.size());
  AppendUint(out, lines);
  out += " IDs</figcaption>";
  svgOpen(out, c, R"(aria-label="queries per minute")");
  // Leaves before the step range is read, since without times or rows there is nothing to span.
  // The figure must be closed here as well.
  if (!sum.timed || lines == 0) {
    text(out, c.width / 2, c.height / 2, "middle", sum.timed ? "No records" : "No times in the input");
    out += "</svg></figure>";
    return;
  }
  const std::int64_t first = a.FirstStep(), last = a.LastStep();
  // Both ends are included, hence the 1: steps 10 to 12 make three points.
  const auto steps = static_cast<std::size_t>(last - first + 1);
  const double perStep = static_cast<double>(a.StepMinutes());
  double max = 0;
  for (std::size_t l = 0; l < lines; ++l) {
    const Timeline& t = in.ranking.rows[l]->timeline;
    // Counts are per step and the axis is per minute: 100 records in a 10-minute step are a rate
    // of 10.
    for (std::uint32_t n : t.Counts()) max = std::max(max, n / perStep);
  }
  max = niceCeil(max);
  yAxis(out, c, max);
  // Spreads the steps from the left edge to the right. A single step goes in the middle, because
  // steps - 1 would be a division by zero.
  const auto x = [&](std::size_t i) {
    return steps == 1 ? (c.x0() + c.x1()) / 2 : c.x0() + (c.x1() - c.x0()) * static_cast<double>(i) / static_cast<double>(steps - 1);
  };
  // Time labels: about six, at whole steps.
  const std::size_t every = std::max<std::size_t>(1, (steps + 5) / 6);
  // Sixteen characters and the terminator: the date is the first ten, the time starts at offset
  // 11.
  char stamp[17];
  // The stride is steps / 6 rounded up, which keeps the labels to six or fewer: 60 steps are
  // labelled every 10th, 7 steps every 2nd (four labels).
  for (std::size_t i = 0; i < steps; i += every) {
    // Step numbers count units of StepMinutes, so the product is a minute: step 3 of 10-minute
    // steps is minute 30.
    FormatMinute((first + static_cast<std::int64_t>(i)) * a.StepMinutes(), stamp);
    const std::string_view s(stamp);
    line(out, x(i), c.y1(), x(i), c.y1() + 4, "axis");
    text(out, x(i), c.y1() + 16, "middle", s.substr(11));
    if (i == 0 || s.substr(0, 10) != std::string_view(stamp).substr(0, 10)) text(out, x(i), c.y1() + 29, "middle", s.substr(0, 10));
  }
  for (std::size_t l = 0; l < lines; ++l) {
    const Timeline& t = in.ranking.rows[l]->timeline;
    std::string points;
    char p[64];
    for (std::size_t i = 0; i < steps; ++i) {
      const std::int64_t step = first + static_cast<std::int64_t>(i);
      // A timeline starts at its own first step, not the log's. The offset stays signed so that a
      // step before it comes out negative and is drawn as zero, like one past its end; an unsigned
      // offset would wrap.
      const std::int64_t at = step - t.First();
      const double n = at >= 0 && at < static_cast<std::int64_t>(t.Counts().size()) ? t.Counts()[static_cast<std::size_t>(at)] : 0;
      const double y = c.y1() - (c.y1() - c.y0()) * (n / perStep) / max;
      std::snprintf(p, sizeof p, "%.1f,%.1f ", x(i), y);
      points += p;
    }
    out += R"(<polyline fill="none" stroke-width="1.8" stroke=")";
    // Needs l < kChartLines, which the std::min above ensures.
    out += kColors[l];
    out += R"(" points=")";
    out += points;
    out += R"("/>)";
    // A polyline of one point draws no stroke, so a lone step gets a dot at the same place.
    if (steps == 1) {
      std::snprintf(p, sizeof p, R"(<circle r="3" cx="%.1f" cy="%.1f" fill=")", x(0),
                    c.y1() - (c.y1() - c.y0()) * (t.Counts().empty() ? 0 : t.Counts()[0] / perStep) / max);
      out += p;
      out += kColors[l];
      out += R"("/>)";
    }
  }
  // The legend under the axis labels.
  for (std::size_t l = 0; l < lines; ++l) {
    const IdStats& s = *in.ranking.rows[l];
    // Slots are a fifth of the plot, 111.6 units, however many lines there are, so entries keep
    // their place when fewer than five IDs exist.
    const double lx = c.x0() + static_cast<double>(l) * (c.x1() - c.x0()) / static_cast<double>(kChartLines);
    char r[160];
    std::snprintf(r, sizeof r, R"(<rect x="%.1f" y="%.1f" width="10" height="10" fill="%s"/>)", lx, c.height - 16, kColors[l]);
    out += r;
    // Eight digits of the ID and at most eight characters of the verb keep a label within its
    // slot. The verb may be null as well as empty.
    std::string label = hexId(s.id).substr(0, 8);
    if (s.verb && !s.verb->empty()) {
      label += ' ';
      label.append(*s.verb, 0, 8);
    }
    out += R"(<g class="legend">)";
    text(out, lx + 14, c.height - 7, "start", label);
    out += "</g>";
  }
  std::string note = "per ";
  AppendUint(note, static_cast<std::uint64_t>(a.StepMinutes()));
  note += a.StepMinutes() == 1 ? " minute" : " minutes, as a rate per minute";
  // The note matters only for longer steps, where a point is an average over several minutes.
  if (a.StepMinutes() > 1) text(out, c.x1(), c.y0() - 2, "end", note);
  out += "</svg></figure>";
}

// The durations of one ID as bars over log-scaled milliseconds: five bars a
// decade, one for durations of zero.
void histogram(std::string& out, const IdStats& s, std::string_view id, bool hidden) {
  Chart c;
  c.height = 260;
  // The viewBox repeats the size held in c, so a change to one needs the other.
  out += R"(<svg class="histogram" viewBox="0 0 640 260" role="img" data-id=")";
  out += id;
  out += '"';
  if (hidden) out += " hidden";
  out += '>';
  const Histogram& h = s.Of(Measure::kDuration);
  if (h.Count() == 0) {
    text(out, c.width / 2, c.height / 2, "middle", "No durations logged for this ID");
    out += "</svg>";
    return;
  }
  // Bins of 1/5 decade of nanoseconds; bin -1 holds zeros.
  std::map<int, std::uint64_t> bins;
  h.ForEachBucket([&](std::uint64_t lower, std::uint64_t, std::uint64_t n) {
    // Bin b covers 10^(b/5) up to 10^((b+1)/5) ns: 1,000,000 ns falls in bin 30, 2,000,000 ns in
    // bin 31. A bucket goes whole into the bin of its lower bound, even if it reaches into the
    // next. The 1e-9 keeps exact powers of ten from slipping one bin down; zero is set apart
    // because it has no logarithm.
    const int bin = lower == 0 ? -1 : static_cast<int>(std::floor(std::log10(static_cast<double>(lower)) * 5 + 1e-9));
    bins[bin] += n;
  });
  const bool zeros = bins.count(-1) != 0;
  // Start values that the first bin of a nonzero duration replaces; hi still at -1 afterwards
  // means that every duration was zero.
  int lo = 1 << 30, hi = -1;
  for (const auto& [b, n] : bins) {
    if (b >= 0) {
      lo = std::min(lo, b);
      hi = std::max(hi, b);
    }
  }
  // With zeros alone, an empty decade from bin 0 to 4 is still drawn, so that the axis has a
  // range.
  if (hi < 0) lo = hi = 0;
  // Whole decades on the axis.
  lo = lo / 5 * 5;
  // The last bin of hi's decade: bins 31 to 38 widen to 30 to 39, ten slots, or eleven with the
  // one for zeros.
  hi = (hi / 5 + 1) * 5 - 1;
  const int count = (hi - lo + 1) + (zeros ? 1 : 0);
  std::uint64_t top = 0;
  for (const auto& [b, n] : bins) top = std::max(top, n);
  const double max = niceCeil(static_cast<double>(top));
  yAxis(out, c, max);
  const double w = (c.x1() - c.x0()) / count;
  // The zeros take the first slot and push the others one to the right. It also accepts hi + 1,
  // which gives the right edge of the plot and is used for the last tick.
  const auto barX = [&](int bin) { return c.x0() + w * ((bin < 0 ? 0 : bin - lo) + (zeros && bin >= 0 ? 1 : 0)); };
  char r[200];
  for (const auto& [b, n] : bins) {
    const double bh = (c.y1() - c.y0()) * static_cast<double>(n) / max;
    // Each bar is inset by one unit on both sides for a gap, but stays at least one unit wide when
    // a long range makes the slots narrow.
    std::snprintf(r, sizeof r, R"(<rect class="bar" x="%.1f" y="%.1f" width="%.1f" height="%.1f"><title>)", barX(b) + 1,
                  c.y1() - bh, std::max(1.0, w - 2), bh);
    out += r;
    std::string tip;
    if (b < 0) {
      tip = "0 ms: ";
    } else {
      // The edges of the bin, turned from nanoseconds into milliseconds: bin 31 reads "1.58 to
      // 2.51 ms".
      number(tip, std::pow(10.0, b / 5.0) / 1e6);
      tip += " to ";
      number(tip, std::pow(10.0, (b + 1) / 5.0) / 1e6);
      tip += " ms: ";
    }
    AppendUint(tip, n);
    AppendHtml(out, tip);
    out += "</title></rect>";
  }
  if (zeros) text(out, barX(-1) + w / 2, c.y1() + 16, "middle", "0");
  // Five bins are a decade, so ticks fall on powers of ten; hi + 1 is included to label the right
  // end.
  for (int b = lo; b <= hi + 1; b += 5) {
    const double x = barX(b);
    line(out, x, c.y1(), x, c.y1() + 4, "axis");
    std::string label;
    number(label, std::pow(10.0, b / 5.0) / 1e6);
    text(out, x, c.y1() + 16, "middle", label);
  }
  text(out, (c.x0() + c.x1()) / 2, c.height - 8, "middle", "milliseconds (log scale); bars: records");
  out += "</svg>";
}

// Escapes both parts, so callers pass plain text and not markup.
void summaryItem(std::string& out, std::string_view name, std::string_view value) {
  out += "<div><dt>";
  AppendHtml(out, name);
  out += "</dt><dd>";
  AppendHtml(out, value);
  out += "</dd></div>";
}

// Works for getters without arguments, such as Total and Max; get picks which. An empty histogram
// shows n/a, and its empty data-v makes the script sort it last instead of as zero.
void cellNumber(std::string& out, const Histogram& h, std::uint64_t (Histogram::*get)() const, bool ms) {
  if (h.Count() == 0) {
    out += R"(<td data-v="" class="na">n/a</td>)";
    return;
  }
  const std::uint64_t v = (h.*get)();
  out += R"(<td data-v=")";
  // The sort number is written apart from the visible text, which millisText rounds: rows that
  // look equal can still be put in order.
  AppendFixed(out, v, ms ? 6 : 0);
  out += R"(">)";
  if (ms) {
    out += millisText(v);
  } else {
    AppendUint(out, v);
  }
  out += "</td>";
}

// The counterpart of cellNumber for Quantile, which needs an argument. It always writes
// milliseconds, so it suits durations and not row counts.
void cellQuantile(std::string& out, const Histogram& h, unsigned p) {
  if (h.Count() == 0) {
    out += R"(<td data-v="" class="na">n/a</td>)";
    return;
  }
  const std::uint64_t v = h.Quantile(p);
  out += R"(<td data-v=")";
  AppendFixed(out, v, 6);
  out += R"(">)";
  out += millisText(v);
  out += "</td>";
}

// counts holds one entry for an ordinary row and one for each member of the "other" row; Top makes
// a single list of them. What does not fit in kTopNames is shown as one sum.
void cellNames(std::string& out, const NameTable& table, const std::vector<const NameCounts*>& counts) {
  const TopList list = Top(table, counts, kTopNames);
  out += R"(<td class="l">)";
  for (std::size_t i = 0; i < list.top.size(); ++i) {
    if (i > 0) out += "<br>";
    AppendHtml(out, list.top[i].first);
    out += " (";
    AppendUint(out, list.top[i].second);
    out += ')';
  }
  if (list.rest > 0) {
    if (!list.top.empty()) out += "<br>";
    out += "others (";
    AppendUint(out, list.rest);
    out += ')';
  }
  out += "</td>";
}

// Cells must come in the order of the heads in WriteHtml, because the script finds a cell by its
// head's index. The figures come from s; members serves only for the users and dbs. id goes out
// unescaped.
void row(std::string& out, const ReportInput& in, const IdStats& s, std::size_t rank, std::string_view id,
         const std::vector<const IdStats*>& members, bool other) {
  const Summary& sum = in.counts.summary();
  out += other ? R"(<tr class="other" data-id=")" : R"(<tr data-id=")";
  out += id;
  out += R"("><td data-v=")";
  AppendUint(out, rank);
  out += R"(">)";
  // The "other" row carries a rank in data-v but shows none.
  if (other) {
    out += "</td>";
  } else {
    AppendUint(out, rank);
    out += "</td>";
  }
  out += R"(<td class="l id">)";
  out += id;
  out += R"(</td><td class="l">)";
  if (s.verb) AppendHtml(out, *s.verb);
  out += R"(</td><td data-v=")";
  AppendUint(out, s.count);
  out += R"(">)";
  AppendUint(out, s.count);
  out += R"(</td><td data-v=")";
  // data-v holds the fraction while the cell shows a percentage: 0.25 reads 25.0%. The test avoids
  // dividing by zero when there are no records.
  const double share = sum.records == 0 ? 0 : static_cast<double>(s.count) / static_cast<double>(sum.records);
  AppendDouble(out, share);
  char pct[16];
  // Small shares would round to 0.0%: 3 records of 10,000 show as less than 0.1% instead. The sign
  // is already an entity because pct is appended without AppendHtml.
  std::snprintf(pct, sizeof pct, s.count > 0 && share < 0.0005 ? "&lt;0.1%%" : "%.1f%%", 100 * share);
  out += R"(">)";
  out += pct;
  out += "</td>";
  const Histogram& d = s.Of(Measure::kDuration);
  cellNumber(out, d, &Histogram::Total, true);
  if (d.Count() == 0) {
    out += R"(<td data-v="" class="na">n/a</td>)";
  } else {
    // Adding half the count rounds to the nearest nanosecond: a total of 10 over 4 records gives
    // 12 / 4 = 3, where plain division gives 2.
    const std::uint64_t mean = (d.Total() + d.Count() / 2) / d.Count();
    out += R"(<td data-v=")";
    AppendFixed(out, mean, 6);
    out += R"(">)";
    out += millisText(mean);
    out += "</td>";
  }
  cellQuantile(out, d, 50);
  cellQuantile(out, d, 95);
  cellQuantile(out, d, 99);
  cellNumber(out, d, &Histogram::Max, true);
  // These optional cells depend on the whole input, not on this ID, and use the same tests as the
  // heads. An ID without the measure gets n/a, which keeps the columns aligned.
  if (sum.seen[static_cast<std::size_t>(Measure::kLock)]) {
    cellNumber(out, s.Of(Measure::kLock), &Histogram::Total, true);
  }
  if (sum.seen[static_cast<std::size_t>(Measure::kRowsExamined)]) {
    cellNumber(out, s.Of(Measure::kRowsExamined), &Histogram::Total, false);
  }
  if (sum.seen[static_cast<std::size_t>(Measure::kRowsSent)]) {
    cellNumber(out, s.Of(Measure::kRowsSent), &Histogram::Total, false);
  }
  for (const Seen* seen : {&s.first, &s.last}) {
    out += R"(<td class="l w" data-v=")";
    // Microseconds since the first time in the summary are enough for sorting. Rows without times
    // leave data-v empty and so sort last.
    if (s.timed) AppendUint(out, static_cast<std::uint64_t>(seen->micros - sum.first.micros));
    out += R"(">)";
    if (s.timed) AppendHtml(out, seen->Text());
    out += "</td>";
  }
  std::vector<const NameCounts*> users, dbs;
  for (const IdStats* m : members) {
    users.push_back(&m->users);
    dbs.push_back(&m->dbs);
  }
  cellNames(out, in.counts.users(), users);
  cellNames(out, in.counts.dbs(), dbs);
  out += R"(<td class="d">)";
  // The "other" row stands for many IDs, so it gets a count of them in place of a digest and an
  // example.
  if (other) {
    AppendUint(out, in.ranking.otherIds);
    out += " more IDs";
    if (sum.untrackedRecords > 0) out += " and the IDs past the limit";
  } else {
    out += "<details><summary>";
    const std::string_view digest = s.digest ? std::string_view(*s.digest) : std::string_view();
    std::string cut;
    // Shortened before escaping, so that the limit counts characters of the digest and cannot cut
    // an entity in half.
    AppendColumns(cut, s.digest ? digest : "(no digest in the input)", kSummaryChars);
    AppendHtml(out, cut);
    out += "</summary>";
    if (s.digest) {
      out += "<div>Digest:</div><pre>";
      AppendHtml(out, digest);
      out += "</pre>";
    }
    if (s.example) {
      out += "<div>Example";
      if (s.exampleTimed) out += " (the slowest, " + millisText(s.exampleNs) + " ms)";
      // The stored example can be shorter than the query was; the note then gives both sizes.
      if (s.exampleBytes > s.example->size()) {
        out += ", its first ";
        AppendUint(out, s.example->size());
        out += " of ";
        AppendUint(out, s.exampleBytes);
        out += " bytes";
      }
      out += ":</div><pre>";
      AppendHtml(out, *s.example);
      out += "</pre>";
    }
    out += "</details>";
  }
  out += "</td></tr>\n";
}

}  // namespace

// Appends the page to out from top to bottom. The style goes in the head and the scripts after the
// table, since they look elements up at once.
void WriteHtml(const ReportInput& in, std::string& out) {
  const Summary& sum = in.counts.summary();
  out += R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Query report: )";
  AppendUint(out, sum.records);
  out += " records, ";
  AppendUint(out, sum.distinctIds);
  out += " query IDs</title><style>";
  out += kStyle;
  out += "</style></head><body>\n<h1>Query report</h1>\n<dl id=\"summary\">";
  std::string v = TimeSpanText(sum, " to ");
  summaryItem(out, "Time span", v);
  v.clear();
  AppendUint(v, sum.records);
  summaryItem(out, "Records", v);
  v.clear();
  AppendUint(v, sum.distinctIds);
  // Past the limit new IDs are no longer told apart, so the number covers the tracked ones only.
  if (sum.untrackedRecords > 0) v += " tracked (limit reached)";
  summaryItem(out, "Distinct IDs", v);
  v = sum.durations.Count() > 0 ? millisText(sum.durations.Total()) + " ms" : "no durations in the input";
  summaryItem(out, "Total time", v);
  // Shown only when some records lack a duration, to tell how many the total time rests on.
  if (sum.durations.Count() > 0 && sum.durations.Count() < sum.records) {
    v.clear();
    AppendUint(v, sum.durations.Count());
    summaryItem(out, "Records with a duration", v);
  }
  v.clear();
  AppendUint(v, in.skippedLines);
  summaryItem(out, "Skipped lines", v);
  if (sum.untrackedRecords > 0) {
    v.clear();
    AppendUint(v, sum.untrackedRecords);
    summaryItem(out, "Records of IDs past the limit (in other)", v);
  }
  summaryItem(out, "Ranked by", SortKeyName(in.sort));
  out += "</dl>\n<div class=\"charts\">";
  rateChart(out, in);

  // One histogram per row, the first row's shown.
  std::string first = in.ranking.rows.empty() ? std::string("other") : hexId(in.ranking.rows.front()->id);
  out += R"(<figure id="hist"><figcaption>Durations of <span id="hist-id" class="id">)";
  // Nothing to draw: the hist-id span is left empty and a placeholder fills the figure.
  if (in.ranking.rows.empty() && !in.ranking.hasOther) {
    out += "</span>the records</figcaption>";
    Chart c;
    c.height = 260;
    svgOpen(out, c, R"(aria-label="no records")");
    text(out, c.width / 2, c.height / 2, "middle", "No records");
    out += "</svg>";
  } else {
    out += first;
    out += "</span></figcaption>";
  }
  for (std::size_t i = 0; i < in.ranking.rows.size() && i < kHistogramRows; ++i) {
    const std::string id = hexId(in.ranking.rows[i]->id);
    // Every histogram is in the page from the start, and all but the first are hidden; picking a
    // row only switches the attribute.
    histogram(out, *in.ranking.rows[i], id, id != first);
  }
  if (in.ranking.rows.size() > kHistogramRows) {
    Chart c;
    c.height = 260;
    // The script shows this one for a picked row that has no histogram of its own.
    out += R"(<svg class="histogram" viewBox="0 0 640 260" role="img" data-id="*" hidden>)";
    text(out, c.width / 2, c.height / 2, "middle", "Histograms are drawn for the first 1000 rows and other");
    out += "</svg>";
  }
  // Visible at the start only when there are no ranked rows, the case in which first is "other".
  if (in.ranking.hasOther) histogram(out, in.ranking.other, "other", first != "other");
  out += "</figure></div>\n";

  // The table. data-key names the columns the fragment can sort by.
  out += R"(<table id="ranked"><thead><tr>)";
  // type "n" makes the script sort by data-v and "s" by the cell's text. key is the name used in
  // #sort=, and the arguments are written unescaped, so they must be plain literals.
  const auto head = [&out](const char* title, const char* type, const char* key, const char* cls = nullptr) {
    out += "<th";
    if (cls) {
      out += " class=\"";
      out += cls;
      out += '"';
    }
    out += " data-type=\"";
    out += type;
    out += '"';
    if (key) {
      out += " data-key=\"";
      out += key;
      out += '"';
    }
    out += '>';
    out += title;
    out += "</th>";
  };
  head("#", "n", "rank");
  head("ID", "s", "id", "l");
  head("verb", "s", "verb", "l");
  head("count", "n", "count");
  head("share", "n", "share");
  head("total ms", "n", "total");
  head("mean ms", "n", "mean");
  head("p50 ms", "n", "p50");
  head("p95 ms", "n", "p95");
  head("p99 ms", "n", "p99");
  head("max ms", "n", "max");
  // The same three tests in the same order as in row; a mismatch would shift every later column.
  if (sum.seen[static_cast<std::size_t>(Measure::kLock)]) head("lock ms", "n", "lock");
  if (sum.seen[static_cast<std::size_t>(Measure::kRowsExamined)]) head("rows examined", "n", "rows_examined");
  if (sum.seen[static_cast<std::size_t>(Measure::kRowsSent)]) head("rows sent", "n", "rows_sent");
  head("first seen", "n", "first", "l");
  head("last seen", "n", "last", "l");
  head("users", "s", "users", "l");
  head("dbs", "s", "dbs", "l");
  head("digest and example", "s", "digest", "l");
  out += "</tr></thead>\n<tbody>\n";
  std::size_t rank = 0;
  // {s} is the member list of a single ID. The "other" row comes last, with the rank after the
  // final row.
  for (const IdStats* s : in.ranking.rows) row(out, in, *s, ++rank, hexId(s->id), {s}, false);
  if (in.ranking.hasOther) row(out, in, in.ranking.other, rank + 1, "other", in.ranking.otherMembers, true);
  out += "</tbody></table>\n<script>";
  out += kScript;
  // The initial order is the ranking: mark its column.
  out += "(function(){var h=document.querySelector('#ranked th[data-key=\"";
  // Matches a head only if SortKeyName gives one of the data-key names above. This runs after
  // kScript, so a sort taken from the fragment keeps its mark. No rows move, as they were written
  // in ranking order; the mark makes a first click on that column sort ascending.
  out += SortKeyName(in.sort);
  out += "\"]');if(h&&!h.hasAttribute('aria-sort')&&!/sort=/.test(location.hash))h.setAttribute('aria-sort','descending');})();";
  out += "</script>\n</body></html>\n";
}

}  // namespace tw::queryreport
