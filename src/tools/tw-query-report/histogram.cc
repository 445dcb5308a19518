// Log-linear buckets: see histogram.h for the layout and the error bound.
//
// The counts cover only the buckets between the smallest and the largest
// value seen; the range grows by reallocation with some slack in the
// direction it grew, so a range that creeps costs a few allocations, not
// one per value.
#include "tools/tw-query-report/histogram.h"

#include <algorithm>

namespace tw::queryreport {
namespace {

constexpr std::size_t kLinear = 128;  // values below have a bucket each
constexpr std::size_t kSlack = 32;    // buckets added beyond a new end

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? ~std::uint64_t{0} : s;
}

}  // namespace

std::uint64_t Histogram::LowerBound(std::size_t bucket) {
  if (bucket < kLinear) return bucket;
  const std::size_t shift = bucket / 64 - 1;
  return static_cast<std::uint64_t>(bucket % 64 + 64) << shift;
}

std::uint64_t Histogram::Width(std::size_t bucket) {
  return bucket < kLinear ? 1 : std::uint64_t{1} << (bucket / 64 - 1);
}

// 2^64 - 1 falls in bucket 64 * 57 + 127, the last.
static_assert(kLinear == 128 && Histogram::kBuckets == 64 * 57 + 128);

std::uint64_t Histogram::Representative(std::size_t bucket) {
  const std::uint64_t v = LowerBound(bucket) + Width(bucket) / 2;
  std::uint64_t scale = 1;
  while (v / scale >= 10'000) scale *= 10;
  if (scale == 1) return v;
  // Half up; no overflow, as v is at most 127.5 * 2^57 < 2^64 - scale.
  return (v + scale / 2) / scale * scale;
}

Histogram::Histogram(const Histogram& o)
    : count_(o.count_), total_(o.total_), min_(o.min_), max_(o.max_), values_(o.values_), lo_(o.lo_),
      counts_(o.counts_) {
  if (o.carry_) carry_ = std::make_unique<std::map<std::size_t, std::uint64_t>>(*o.carry_);
}

Histogram& Histogram::operator=(const Histogram& o) {
  if (this != &o) *this = Histogram(o);
  return *this;
}

void Histogram::addSlow(std::uint64_t value) {
  if (exact() && count_ < kExact) {
    values_[count_] = value;
    return;
  }
  if (exact()) toBuckets();
  addToBucket(BucketOf(value), 1);
}

void Histogram::Merge(const Histogram& other) {
  if (other.count_ == 0) return;
  if (exact() && other.exact() && count_ + other.count_ <= kExact) {
    for (std::size_t i = 0; i < other.count_; ++i) values_[count_ + i] = other.values_[i];
  } else {
    if (exact()) toBuckets();
    if (other.exact()) {
      for (std::size_t i = 0; i < other.count_; ++i) addToBucket(BucketOf(other.values_[i]), 1);
    } else {
      for (std::size_t i = 0; i < other.counts_.size(); ++i) {
        if (const std::uint64_t c = other.bucketCount(i); c != 0) addToBucket(other.lo_ + i, c);
      }
    }
  }
  count_ += other.count_;
  total_ = saturatingAdd(total_, other.total_);
  min_ = std::min(min_, other.min_);
  max_ = std::max(max_, other.max_);
}

void Histogram::toBuckets() {
  for (std::size_t i = 0; i < count_; ++i) addToBucket(BucketOf(values_[i]), 1);
}

void Histogram::addToBucket(std::size_t bucket, std::uint64_t n) {
  if (counts_.empty()) {
    lo_ = static_cast<std::uint32_t>(bucket);
    counts_.assign(1, 0);
  } else if (bucket < lo_ || bucket >= lo_ + counts_.size()) {
    const std::size_t hi = lo_ + counts_.size();  // one past the end
    std::size_t newLo = lo_, newHi = hi;
    if (bucket < lo_) newLo = bucket >= kSlack ? bucket - kSlack : 0;
    if (bucket >= hi) newHi = std::min(kBuckets, bucket + 1 + kSlack);
    std::vector<std::uint32_t> grown(newHi - newLo, 0);
    std::copy(counts_.begin(), counts_.end(), grown.begin() + (lo_ - newLo));
    if (carry_ && lo_ != newLo) {
      auto moved = std::make_unique<std::map<std::size_t, std::uint64_t>>();
      for (const auto& [offset, c] : *carry_) (*moved)[offset + (lo_ - newLo)] = c;
      carry_ = std::move(moved);
    }
    counts_ = std::move(grown);
    lo_ = static_cast<std::uint32_t>(newLo);
  }
  const std::size_t i = bucket - lo_;
  const std::uint64_t sum = counts_[i] + n;
  counts_[i] = static_cast<std::uint32_t>(sum);
  if (sum >> 32) {
    if (!carry_) carry_ = std::make_unique<std::map<std::size_t, std::uint64_t>>();
    (*carry_)[i] += sum & ~std::uint64_t{0xFFFFFFFF};
  }
}

std::uint64_t Histogram::bucketCount(std::size_t i) const {
  std::uint64_t c = counts_[i];
  if (carry_) {
    if (auto it = carry_->find(i); it != carry_->end()) c += it->second;
  }
  return c;
}

std::uint64_t Histogram::Quantile(unsigned percent) const {
  if (count_ == 0) return 0;
  percent = std::clamp(percent, 1u, 100u);
  // Rank ceil(p/100 n), from 1; without overflow for any count.
  const std::uint64_t rank = std::max<std::uint64_t>(1, count_ / 100 * percent + ((count_ % 100) * percent + 99) / 100);
  std::uint64_t seen = 0;
  std::uint64_t result = max_;
  bool found = false;
  ForEachBucket([&](std::uint64_t lower, std::uint64_t upper, std::uint64_t n) {
    if (found) return;
    seen += n;
    if (seen < rank) return;
    found = true;
    // Exact values come as lower == upper; a bucket as its stand-in.
    result = lower == upper ? lower : Representative(BucketOf(lower));
  });
  return std::clamp(result, min_, max_);
}

}  // namespace tw::queryreport
