// Counting records per query ID, and the ranking.
//
// The per-record path: one hash lookup of the ID, the fields' numbers parsed
// in place, histogram and timeline counters bumped, two name compares. It
// allocates only when an ID is new, when a histogram or timeline range
// grows, or when a slower example is longer than any before it.
#include "tools/tw-query-report/aggregate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tools/tw-query-report/format.h"
#include "tools/tw-query-report/values.h"

namespace tw::queryreport {
namespace {

constexpr std::int64_t kMicrosPerMinute = 60'000'000;

// Nanoseconds of a "milliseconds" field, rows of a count field.
constexpr std::array<int, kMeasures> kDecimals = {6, 6, 0, 0};

// Integer division truncates toward zero, which would put times just before 1970 in minute 0. With
// b = 60,000,000, a = -1 gives quotient 0 and remainder -1, so the result becomes -1. Holds for
// positive b only.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b) < 0) --q;
  return q;
}

// The first kExampleBytes bytes, not ending inside a UTF-8 sequence that
// the cut would break.
std::string_view cutExample(std::string_view q) {
  if (q.size() <= kExampleBytes) return q;
  std::size_t n = kExampleBytes;
  // Back over up to three continuation bytes to the byte that may lead the
  // sequence the cut goes through.
  std::size_t i = n;
  while (n - i < 3 && i > 0 && (static_cast<unsigned char>(q[i - 1]) & 0xC0) == 0x80) --i;
  if (i > 0) {
    const auto c = static_cast<unsigned char>(q[i - 1]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence that ends exactly at the cut stays. If a 3-byte character has only two bytes
    // before the cut, the loop steps back over one continuation byte, i - 1 is the lead byte, i -
    // 1 + 3 exceeds n, and the cut moves to before the lead.
    if (c >= 0xC0 && i - 1 + length > n) n = i - 1;
  }
  return q.substr(0, n);
}

}  // namespace

// Keeps the time twice: micros for comparing, and the logged text, cut to kText bytes, for
// printing. kText has to fit the 8-bit size.
void Seen::Set(std::int64_t us, std::string_view logged) {
  micros = us;
  size = static_cast<std::uint8_t>(std::min(logged.size(), kText));
  std::memcpy(text, logged.data(), size);
}

// Widens the range to include step; counts_[i] belongs to step first_ + i. With first_ = 10 and
// three counts, step 14 grows the vector to five, while step 8 puts two zeros in front and moves
// first_ to 8.
void Timeline::cover(std::int64_t step) {
  if (counts_.empty()) {
    first_ = step;
    counts_.assign(1, 0);
    return;
  }
  const std::int64_t end = first_ + static_cast<std::int64_t>(counts_.size());
  if (step >= end) {
    counts_.resize(static_cast<std::size_t>(step - first_ + 1), 0);
  } else if (step < first_) {
    counts_.insert(counts_.begin(), static_cast<std::size_t>(first_ - step), 0);
    first_ = step;
  }
}

void Timeline::Add(std::int64_t step) {
  cover(step);
  std::uint32_t& c = counts_[static_cast<std::size_t>(step - first_)];
  // Sticks at the maximum instead of wrapping to 0.
  if (c != ~std::uint32_t{0}) ++c;
}

// Pairs steps by their absolute number, not their index, so timelines that start at different
// steps still line up. Steps 5 to 8 become 2 to 4: 5 goes to 2, 6 and 7 to 3, 8 to 4.
void Timeline::Halve() {
  if (counts_.empty()) return;
  const std::int64_t first = first_ >> 1;  // floor, for steps before 1970 too
  std::vector<std::uint32_t> halved(static_cast<std::size_t>(((first_ + static_cast<std::int64_t>(counts_.size()) - 1) >> 1) - first + 1), 0);
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    std::uint32_t& c = halved[static_cast<std::size_t>(((first_ + static_cast<std::int64_t>(i)) >> 1) - first)];
    c = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c} + counts_[i], ~std::uint32_t{0}));
  }
  counts_ = std::move(halved);
  first_ = first;
}

// Both timelines must use the same step width. Covering the other's first and last step up front
// keeps every index below in range.
void Timeline::Merge(const Timeline& other) {
  if (other.counts_.empty()) return;
  cover(other.first_);
  cover(other.first_ + static_cast<std::int64_t>(other.counts_.size()) - 1);
  for (std::size_t i = 0; i < other.counts_.size(); ++i) {
    std::uint32_t& c = counts_[static_cast<std::size_t>(other.first_ - first_) + i];
    c = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c} + other.counts_[i], ~std::uint32_t{0}));
  }
}

// Users, databases and the example are not merged; Rank lists the members beside the sum for
// callers that need them.
void IdStats::MergeNumbers(const IdStats& o) {
  count += o.count;
  for (std::size_t m = 0; m < kMeasures; ++m) measures[m].Merge(o.measures[m]);
  if (o.timed) {
    if (!timed || o.first.micros < first.micros) first = o.first;
    if (!timed || o.last.micros > last.micros) last = o.last;
    timed = true;
  }
  timeline.Merge(o.timeline);
}

std::optional<SortKey> ParseSortKey(std::string_view name) {
  for (SortKey k : {SortKey::kTotal, SortKey::kCount, SortKey::kMean, SortKey::kP95, SortKey::kMax}) {
    if (SortKeyName(k) == name) return k;
  }
  return std::nullopt;
}

std::string_view SortKeyName(SortKey key) {
  switch (key) {
    case SortKey::kTotal: return "total";
    case SortKey::kCount: return "count";
    case SortKey::kMean: return "mean";
    case SortKey::kP95: return "p95";
    case SortKey::kMax: return "max";
  }
  return "total";
}

// Durations are in nanoseconds. An ID with no parsed duration has no value except for kCount, and
// that early return also keeps the mean from dividing by zero.
std::optional<std::uint64_t> SortValue(const IdStats& s, SortKey key) {
  const Histogram& d = s.Of(Measure::kDuration);
  if (key == SortKey::kCount) return s.count;
  if (d.Count() == 0) return std::nullopt;
  switch (key) {
    case SortKey::kTotal: return d.Total();
    case SortKey::kMean: return d.Total() / d.Count();
    case SortKey::kP95: return d.Quantile(95);
    case SortKey::kMax: return d.Max();
    case SortKey::kCount: break;
  }
  return s.count;
}

// Open addressing with linear probing. The table stays at most half full, so a probe always meets
// an empty slot: 256 slots take 128 IDs, and the 129th doubles them. A null stats marks a free
// slot, and duplicates are not checked, so callers look the ID up first.
void IdIndex::Insert(std::uint64_t id, IdStats* stats) {
  if ((size_ + 1) * 2 > slots_.size()) {
    const std::size_t capacity = slots_.empty() ? 256 : slots_.size() * 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
    // The reinserts below count every entry again; they cannot trigger another growth, since the
    // table has just doubled.
    size_ = 0;
    for (const Slot& s : old) {
      if (s.stats != nullptr) Insert(s.id, s.stats);
    }
  }
  std::size_t i = home(id);
  while (slots_[i].stats != nullptr) i = (i + 1) & mask_;
  slots_[i] = Slot{id, stats};
  ++size_;
}

Aggregator::Aggregator(std::size_t maxIds) : maxIds_(maxIds) {}

// The index keeps the address of each entry, so ids_ must not move its elements as it grows. Once
// maxIds_ IDs exist, records of new ones share untracked_. Verb and digest come from an ID's first
// record only.
IdStats& Aggregator::statsFor(const Facts& f) {
  if (IdStats* s = index_.Find(f.id)) return *s;
  if (ids_.size() >= maxIds_) {
    ++summary_.untrackedRecords;
    return untracked_;
  }
  IdStats& s = ids_.emplace_back();
  s.id = f.id;
  if (f.verb) s.verb.emplace(*f.verb);
  if (f.digest) s.digest.emplace(*f.digest);
  index_.Insert(f.id, &s);
  summary_.distinctIds = ids_.size();
  return s;
}

// Remembers the last text and its result, failures included, so a run of records with the same
// time is parsed once.
std::optional<std::int64_t> Aggregator::parseTime(std::string_view text) {
  if (text.size() == lastTimeSize_ && std::memcmp(text.data(), lastTime_, text.size()) == 0) return lastMicros_;
  lastMicros_ = ParseTimeMicros(text);
  lastTimeSize_ = std::min(text.size(), sizeof lastTime_);
  std::memcpy(lastTime_, text.data(), lastTimeSize_);
  if (text.size() > sizeof lastTime_) lastTimeSize_ = ~std::size_t{0};  // never matches
  return lastMicros_;
}

// A time that does not parse is ignored, though its record still counts. On equal times the text
// seen first stays.
void Aggregator::addTime(IdStats& s, std::string_view text) {
  const std::optional<std::int64_t> us = parseTime(text);
  if (!us) return;
  if (!s.timed || *us < s.first.micros) s.first.Set(*us, text);
  if (!s.timed || *us > s.last.micros) s.last.Set(*us, text);
  s.timed = true;
  Summary& sum = summary_;
  if (!sum.timed || *us < sum.first.micros) sum.first.Set(*us, text);
  if (!sum.timed || *us > sum.last.micros) sum.last.Set(*us, text);

  const std::int64_t minute = floorDiv(*us, kMicrosPerMinute);
  if (!sum.timed) {
    minMinute_ = maxMinute_ = minute;
  } else {
    minMinute_ = std::min(minMinute_, minute);
    maxMinute_ = std::max(maxMinute_, minute);
  }
  sum.timed = true;
  // A longer span: coarser steps, every timeline merged pairwise.
  while ((maxMinute_ >> shift_) - (minMinute_ >> shift_) + 1 > static_cast<std::int64_t>(kTimelineSteps)) {
    // shift_ is shared, so every timeline has to halve with it, untracked_ too. Minutes 5 to 8
    // take three steps at shift 1 (2 to 4) and two at shift 2 (1 and 2).
    ++shift_;
    for (IdStats& id : ids_) id.timeline.Halve();
    untracked_.timeline.Halve();
  }
  // Added only after the loop, so the step is in the final width.
  s.timeline.Add(minute >> shift_);
}

void Aggregator::Add(const Facts& f) {
  IdStats& s = statsFor(f);
  ++s.count;
  ++summary_.records;
  const Fields& fields = *f.fields;

  std::optional<std::uint64_t> durationNs;
  for (std::size_t m = 0; m < kMeasures; ++m) {
    const std::string_view text = fields[static_cast<std::size_t>(kMeasureFields[m])];
    if (text.empty()) continue;
    const std::optional<std::uint64_t> v = ParseFixed(text, kDecimals[m]);
    // A malformed number drops only that measure, not the record.
    if (!v) continue;
    s.measures[m].Add(*v);
    summary_.seen[m] = true;
    if (m == static_cast<std::size_t>(Measure::kDuration)) {
      durationNs = v;
      summary_.durations.Add(*v);
    }
  }
  if (const std::string_view t = fields[static_cast<std::size_t>(logs::Field::kTime)]; !t.empty()) addTime(s, t);
  if (const std::string_view u = fields[static_cast<std::size_t>(logs::Field::kUser)]; !u.empty()) {
    s.users.Add(users_.Intern(u));
  }
  std::string_view db = fields[static_cast<std::size_t>(logs::Field::kDb)];
  if (db.empty()) db = fields[static_cast<std::size_t>(logs::Field::kRedisDb)];
  if (!db.empty()) s.dbs.Add(dbs_.Intern(db));

  // untracked_ mixes many IDs, so one query text would not stand for it.
  if (f.query && &s != &untracked_) {
    // A timed record replaces an untimed example; after that only a strictly slower one does.
    // Durations of none, 5 ms, 3 ms, 5 ms leave the second record's query.
    const bool slower = durationNs && (!s.exampleTimed || *durationNs > s.exampleNs);
    if (!s.example || slower) {
      const std::string_view cut = cutExample(*f.query);
      if (!s.example) {
        s.example.emplace(cut);
      } else {
        s.example->assign(cut);
      }
      s.exampleTimed = durationNs.has_value();
      s.exampleNs = durationNs.value_or(0);
      // The full length, not the cut one.
      s.exampleBytes = f.query->size();
    }
  }
}

// The rows point into this Aggregator, so the ranking must not outlive it. A top of 0 shows every
// ID; the rest are summed into other.
Ranking Aggregator::Rank(SortKey key, std::size_t top) const {
  struct Keyed {
    std::optional<std::uint64_t> value;
    const IdStats* stats;
  };
  std::vector<Keyed> all;
  all.reserve(ids_.size());
  for (const IdStats& s : ids_) all.push_back({SortValue(s, key), &s});
  // Larger first; an ID without the value after all that have it; then
  // more records, then the smaller ID, so that the order is total.
  std::sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
    if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
    // Differing values here are both present, as the line above settled the mixed case; two absent
    // ones compare equal and fall through to the count.
    if (a.value != b.value) return *a.value > *b.value;
    if (a.stats->count != b.stats->count) return a.stats->count > b.stats->count;
    return a.stats->id < b.stats->id;
  });
  Ranking r;
  const std::size_t shown = top == 0 ? all.size() : std::min(top, all.size());
  for (std::size_t i = 0; i < shown; ++i) r.rows.push_back(all[i].stats);
  for (std::size_t i = shown; i < all.size(); ++i) {
    r.other.MergeNumbers(*all[i].stats);
    r.otherMembers.push_back(all[i].stats);
    ++r.otherIds;
  }
  // Never a row of its own, however large, and not added to otherIds, because how many IDs it
  // holds is not known.
  if (untracked_.count > 0) {
    r.other.MergeNumbers(untracked_);
    r.otherMembers.push_back(&untracked_);
  }
  r.hasOther = r.other.count > 0;
  return r;
}

std::string TimeSpanText(const Summary& sum, std::string_view between) {
  if (!sum.timed) return "no times in the input";
  std::string v(sum.first.Text());
  v += between;
  v.append(sum.last.Text());
  v += " (";
  // addTime keeps first no later than last, so the difference is never negative before the cast.
  AppendSpan(v, static_cast<std::uint64_t>(sum.last.micros - sum.first.micros));
  v += ')';
  return v;
}

}  // namespace tw::queryreport
