// The distribution of one measure of one query ID (durations and lock times
// in nanoseconds, row counts): exact count, total, minimum and maximum, and
// quantiles from log-linear buckets in bounded memory.
//
// Buckets: every integer below 128 has a bucket of its own; above that, each
// power of two [2^e, 2^(e+1)) is cut into 64 buckets of width 2^(e-6). A
// bucket stands for its lower bound plus half its width, an integer. A value
// v in a bucket of width w >= 2 has v >= 64 w, so that stand-in is off by at
// most w / 2 <= v / 128 (0.782 %). It is then rounded to four significant
// digits, so that 2.53952 ms shows as 2.540 ms; that adds at most 0.05 % of
// the stand-in, 0.0504 % of v. In all:
//
//     a quantile's relative error is below 0.84 %,
//
// against the exact nearest-rank quantile (the value of rank ceil(p/100 n)
// among the n values in order), and none for values below 128 or while the
// histogram holds at most kExact values (it keeps them as they are). The
// estimate is also held inside [min, max], which only brings it closer.
//
// Memory: the counts of the buckets between the smallest and the largest
// value seen, 4 bytes each; at most 64 per doubling of the range, 3,776 in
// all. A bucket that passes 2^32 carries into a side table.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tw::queryreport {

class Histogram {
 public:
  static constexpr double kMaxRelativeError = 1.0 / 128 + 0.0005 * (1 + 1.0 / 128);
  static constexpr std::size_t kBuckets = 3776;
  static constexpr std::size_t kExact = 4;

  Histogram() = default;
  Histogram(const Histogram& other);
  Histogram& operator=(const Histogram& other);
  Histogram(Histogram&&) noexcept = default;
  Histogram& operator=(Histogram&&) noexcept = default;

  // Inline: the common case is a bucket already in range.
  void Add(std::uint64_t value) {
    const std::size_t i = BucketOf(value) - lo_;
    if (!counts_.empty() && i < counts_.size() && counts_[i] != ~std::uint32_t{0}) {
      ++counts_[i];
    } else {
      addSlow(value);
    }
    ++count_;
    const std::uint64_t sum = total_ + value;
    total_ = sum < total_ ? ~std::uint64_t{0} : sum;
    if (value < min_) min_ = value;
    if (value > max_) max_ = value;
  }
  void Merge(const Histogram& other);

  std::uint64_t Count() const { return count_; }
  // Sums saturate at 2^64 - 1 (584 years of nanoseconds).
  std::uint64_t Total() const { return total_; }
  std::uint64_t Min() const { return min_; }
  std::uint64_t Max() const { return max_; }
  // The nearest-rank quantile for 0 < percent <= 100; 0 when empty.
  std::uint64_t Quantile(unsigned percent) const;

  // Calls f(lower, upper, count) for every bucket that holds values, in
  // order: the values v with lower <= v <= upper.
  template <typename F>
  void ForEachBucket(F&& f) const;

  static std::size_t BucketOf(std::uint64_t value) {
    if (value < 128) return static_cast<std::size_t>(value);
    const int shift = 63 - std::countl_zero(value) - 6;  // >= 1
    return static_cast<std::size_t>(64 * shift) + static_cast<std::size_t>(value >> shift);
  }
  static std::uint64_t LowerBound(std::size_t bucket);
  static std::uint64_t Width(std::size_t bucket);
  // The value a bucket stands for: its lower bound plus half its width,
  // to four significant digits.
  static std::uint64_t Representative(std::size_t bucket);

 private:
  bool exact() const { return count_ <= kExact && counts_.empty(); }
  // Add's other cases: still exact, a new bucket range, a count at 2^32 - 1.
  void addSlow(std::uint64_t value);
  void toBuckets();
  void addToBucket(std::size_t bucket, std::uint64_t n);
  std::uint64_t bucketCount(std::size_t i) const;

  std::uint64_t count_ = 0, total_ = 0;
  std::uint64_t min_ = ~std::uint64_t{0}, max_ = 0;
  // The values themselves while there are at most kExact of them.
  std::array<std::uint64_t, kExact> values_{};
  // Counts of buckets lo_ .. lo_ + counts_.size() - 1.
  std::uint32_t lo_ = 0;
  std::vector<std::uint32_t> counts_;
  // Whole multiples of 2^32 of the buckets that passed it, by offset.
  std::unique_ptr<std::map<std::size_t, std::uint64_t>> carry_;
};

template <typename F>
void Histogram::ForEachBucket(F&& f) const {
  if (exact()) {
    std::array<std::uint64_t, kExact> v = values_;
    std::array<std::uint64_t, kExact> n{};
    std::size_t k = 0;
    // Few values: group equal ones, smallest first.
    for (std::size_t i = 0; i < count_; ++i) {
      std::size_t min = i;
      for (std::size_t j = i + 1; j < count_; ++j) {
        if (v[j] < v[min]) min = j;
      }
      std::swap(v[i], v[min]);
      if (k > 0 && v[k - 1] == v[i]) {
        ++n[k - 1];
      } else {
        v[k] = v[i];
        n[k++] = 1;
      }
    }
    for (std::size_t i = 0; i < k; ++i) f(v[i], v[i], n[i]);
    return;
  }
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    const std::uint64_t c = bucketCount(i);
    if (c == 0) continue;
    const std::size_t b = lo_ + i;
    f(LowerBound(b), LowerBound(b) + (Width(b) - 1), c);
  }
}

}  // namespace tw::queryreport
