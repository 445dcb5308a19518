// The statistics of a report: per query ID its count, the distribution of
// each measure, when it was seen, its users and databases and one example,
// and their ranking with the rest rolled up into "other".
//
// Memory is bounded: at most `maxIds` IDs (100,000 by default) are tracked;
// the records of later IDs go straight into the "other" pool. Per ID the
// cost is fixed (about 1 KB: 100 MB for 100,000 IDs) plus its histograms
// (4 bytes per bucket between its smallest and largest value), its timeline
// (4 bytes per step, at most kTimelineSteps) and its example (at most
// kExampleBytes). After an ID and its ranges have been seen, adding a
// record allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/logs.h"
#include "tools/tw-query-report/histogram.h"
#include "tools/tw-query-report/names.h"

namespace tw::queryreport {

inline constexpr std::size_t kMaxIds = 100'000;
inline constexpr std::size_t kExampleBytes = 4096;
inline constexpr std::size_t kTimelineSteps = 360;

// The measures of a record, each from its field: durations and lock times in
// nanoseconds, rows as counted.
enum class Measure : std::uint8_t { kDuration, kLock, kRowsSent, kRowsExamined };
inline constexpr std::size_t kMeasures = 4;
inline constexpr std::array<logs::Field, kMeasures> kMeasureFields = {
    logs::Field::kDurationMs, logs::Field::kLockMs, logs::Field::kRowsSent, logs::Field::kRowsExamined};

using Fields = std::array<std::string_view, logs::kFieldCount>;

// One record as the report counts it.
struct Facts {
  std::uint64_t id = 0;
  std::optional<std::string_view> verb, digest;  // none: the input does not say
  std::optional<std::string_view> query;         // as logged: the example
  const Fields* fields = nullptr;                // time, user, db, measures
};

// A time as logged, and as microseconds for ordering.
struct Seen {
  static constexpr std::size_t kText = 46;
  std::int64_t micros = 0;
  std::uint8_t size = 0;
  char text[kText] = {};
  std::string_view Text() const { return {text, size}; }
  void Set(std::int64_t us, std::string_view logged);
};

// Records per step of time for one ID. A step is a number of minutes that
// the aggregator doubles while the log's span would need more than
// kTimelineSteps steps; steps are numbered from 1970, so halving the numbers
// merges neighbours exactly.
class Timeline {
 public:
  void Add(std::int64_t step);
  void Halve();
  void Merge(const Timeline& other);
  std::int64_t First() const { return first_; }
  const std::vector<std::uint32_t>& Counts() const { return counts_; }  // saturating

 private:
  void cover(std::int64_t step);
  std::int64_t first_ = 0;
  std::vector<std::uint32_t> counts_;
};

struct IdStats {
  std::uint64_t id = 0;
  std::uint64_t count = 0;
  std::array<Histogram, kMeasures> measures;
  bool timed = false;  // first and last are set
  Seen first, last;
  Timeline timeline;
  NameCounts users, dbs;
  std::optional<std::string> verb, digest;
  // The slowest record's query (the first one while none has a duration),
  // its first kExampleBytes bytes; `exampleBytes` is its whole length.
  std::optional<std::string> example;
  bool exampleTimed = false;
  std::uint64_t exampleNs = 0;
  std::uint64_t exampleBytes = 0;

  const Histogram& Of(Measure m) const { return measures[static_cast<std::size_t>(m)]; }
  // Everything but the ID's own texts (verb, digest, example) and names.
  void MergeNumbers(const IdStats& other);
};

struct Summary {
  std::uint64_t records = 0;           // records counted under an ID (or "other")
  std::uint64_t untrackedRecords = 0;  // of IDs past the limit, in "other"
  std::uint64_t distinctIds = 0;       // tracked
  bool timed = false;
  Seen first, last;
  std::array<bool, kMeasures> seen{};  // some record has this measure
  Histogram durations;                 // over all records
};

// "FIRST<between>LAST (span)" for people, or "no times in the input".
std::string TimeSpanText(const Summary& sum, std::string_view between);

enum class SortKey : std::uint8_t { kTotal, kCount, kMean, kP95, kMax };
std::optional<SortKey> ParseSortKey(std::string_view name);
std::string_view SortKeyName(SortKey key);

struct Ranking {
  std::vector<const IdStats*> rows;  // the top, best first
  // The rest: tracked IDs past the top and the records of untracked IDs.
  bool hasOther = false;
  IdStats other;
  std::uint64_t otherIds = 0;                 // tracked IDs in it
  std::vector<const IdStats*> otherMembers;  // for its users and databases
};

// Query IDs to their statistics: open addressing with linear probing in a
// power-of-two table at most half full, probed from the ID's Fibonacci hash
// (so IDs alike in their low bits spread too): no division and no node to
// follow per lookup. It grows only when an ID is new.
class IdIndex {
 public:
  IdStats* Find(std::uint64_t id) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.stats == nullptr) return nullptr;
      if (s.id == id) return s.stats;
    }
  }
  void Insert(std::uint64_t id, IdStats* stats);

 private:
  struct Slot {
    std::uint64_t id = 0;
    IdStats* stats = nullptr;  // null: empty
  };
  std::size_t home(std::uint64_t id) const { return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ULL) >> shift_); }
  std::vector<Slot> slots_;
  std::size_t size_ = 0, mask_ = 0;
  int shift_ = 64;
};

class Aggregator {
 public:
  explicit Aggregator(std::size_t maxIds = kMaxIds);
  Aggregator(const Aggregator&) = delete;
  Aggregator& operator=(const Aggregator&) = delete;

  void Add(const Facts& facts);

  // `top` 0: every tracked ID.
  Ranking Rank(SortKey key, std::size_t top) const;

  const Summary& summary() const { return summary_; }
  const NameTable& users() const { return users_; }
  const NameTable& dbs() const { return dbs_; }
  // Minutes per timeline step (a power of two).
  std::int64_t StepMinutes() const { return std::int64_t{1} << shift_; }
  // The first and last step of the whole log (valid when summary().timed).
  std::int64_t FirstStep() const { return minMinute_ >> shift_; }
  std::int64_t LastStep() const { return maxMinute_ >> shift_; }

 private:
  IdStats& statsFor(const Facts& facts);
  void addTime(IdStats& s, std::string_view text);
  std::optional<std::int64_t> parseTime(std::string_view text);

  std::size_t maxIds_;
  std::deque<IdStats> ids_;
  IdIndex index_;
  IdStats untracked_;
  Summary summary_;
  NameTable users_, dbs_;
  // Timeline scale: steps of 2^shift_ minutes over the log's minutes.
  int shift_ = 0;
  std::int64_t minMinute_ = 0, maxMinute_ = 0;
  // The last time text parsed: logs repeat it (MariaDB writes it once a second).
  char lastTime_[Seen::kText] = {};
  std::size_t lastTimeSize_ = 0;
  std::optional<std::int64_t> lastMicros_;
};

// The value ranked by `key`; none for the duration keys of an ID without
// durations (which ranks after every ID with them).
std::optional<std::uint64_t> SortValue(const IdStats& s, SortKey key);

}  // namespace tw::queryreport
