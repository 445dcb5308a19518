// The quantile histogram: every value lies in its bucket, and every quantile
// it gives is within the written bound of the exact nearest-rank quantile,
// on distributions shaped like real durations and on their edge cases.
#include "tools/tw-query-report/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tw::queryreport {
namespace {

std::uint64_t exactQuantile(std::vector<std::uint64_t> v, unsigned percent) {
  std::sort(v.begin(), v.end());
  const auto n = static_cast<std::uint64_t>(v.size());
  std::uint64_t rank = (n * percent + 99) / 100;  // ceil(p/100 n)
  rank = std::max<std::uint64_t>(rank, 1);
  return v[rank - 1];
}

TEST(Histogram, TheBoundIsWithinOnePercent) { EXPECT_LT(Histogram::kMaxRelativeError, 0.01); }

TEST(Histogram, EveryValueLiesInItsBucketInOrder) {
  std::vector<std::uint64_t> values = {0, 1, 2, 127, 128, 129, 191, 192, 255, 256, 257, 1000, 999'999,
                                       ~std::uint64_t{0}, ~std::uint64_t{0} - 1};
  for (int e = 7; e < 64; ++e) {
    const std::uint64_t p = std::uint64_t{1} << e;
    values.insert(values.end(), {p - 1, p, p + 1, p + p / 3});
  }
  std::sort(values.begin(), values.end());
  std::size_t previous = 0;
  for (std::uint64_t v : values) {
    const std::size_t b = Histogram::BucketOf(v);
    ASSERT_LT(b, Histogram::kBuckets) << v;
    EXPECT_LE(Histogram::LowerBound(b), v) << v;
    EXPECT_LE(v - Histogram::LowerBound(b), Histogram::Width(b) - 1) << v;
    EXPECT_GE(b, previous) << v;
    previous = b;
    // Below 128 each integer is its own bucket.
    if (v < 128) {
      EXPECT_EQ(Histogram::Width(b), 1u) << v;
    }
  }
  EXPECT_EQ(Histogram::BucketOf(~std::uint64_t{0}), Histogram::kBuckets - 1);
}

struct Distribution {
  std::string name;
  std::vector<std::uint64_t> values;
};

std::vector<Distribution> distributions() {
  std::mt19937_64 rng(20261216);
  std::vector<Distribution> d;
  const auto make = [&](std::string name, std::size_t n, auto draw) {
    Distribution x{std::move(name), {}};
    for (std::size_t i = 0; i < n; ++i) x.values.push_back(draw());
    d.push_back(std::move(x));
  };
  // Durations in nanoseconds as servers log them: around a millisecond, a
  // long tail, logged to the microsecond.
  std::lognormal_distribution<double> lognormal(std::log(1.2e6), 1.3);
  make("lognormal durations", 20000, [&] { return static_cast<std::uint64_t>(lognormal(rng)) / 1000 * 1000; });
  std::uniform_int_distribution<std::uint64_t> wide(1000, 60'000'000'000);
  make("uniform over seven decades", 20000, [&] { return wide(rng); });
  std::exponential_distribution<double> pareto(1.1);
  make("heavy tail", 20000, [&] { return static_cast<std::uint64_t>(5e4 * std::exp(pareto(rng))); });
  std::uniform_int_distribution<std::uint64_t> rows(0, 300);
  make("small counts (rows)", 5000, [&] { return rows(rng); });
  std::bernoulli_distribution fast(0.9);
  make("two clusters", 10000, [&] { return fast(rng) ? 150'000 + rng() % 1000 : 900'000'000 + rng() % 100'000; });
  make("one value", 1000, [] { return std::uint64_t{4'751'000}; });
  make("near the top of the range", 1000, [&] { return ~std::uint64_t{0} - rng() % (std::uint64_t{1} << 60); });
  // Bucket edges, where a stand-in is furthest from the values.
  std::vector<std::uint64_t> edges;
  for (int e = 8; e < 40; ++e) edges.push_back(static_cast<std::uint64_t>(64 + e) << (e - 6));
  d.push_back({"lower bounds of buckets", edges});
  // Few values: kept exactly.
  d.push_back({"three values", {7'000'123, 12, 900'000'000'001}});
  return d;
}

TEST(Histogram, QuantilesAreWithinTheBound) {
  for (const Distribution& d : distributions()) {
    Histogram h;
    for (std::uint64_t v : d.values) h.Add(v);
    for (unsigned p : {1u, 10u, 25u, 50u, 75u, 90u, 95u, 99u, 100u}) {
      const std::uint64_t exact = exactQuantile(d.values, p);
      const std::uint64_t got = h.Quantile(p);
      const double error = std::fabs(static_cast<double>(got) - static_cast<double>(exact)) / static_cast<double>(exact);
      EXPECT_LE(error, Histogram::kMaxRelativeError)
          << d.name << " p" << p << ": exact " << exact << ", histogram " << got;
    }
    EXPECT_EQ(h.Count(), d.values.size()) << d.name;
    EXPECT_EQ(h.Min(), *std::min_element(d.values.begin(), d.values.end())) << d.name;
    EXPECT_EQ(h.Max(), *std::max_element(d.values.begin(), d.values.end())) << d.name;
  }
}

TEST(Histogram, ExactWhileFewOrSmall) {
  // Up to kExact values, and values below 128, come back as they are.
  Histogram few;
  for (std::uint64_t v : {3'000'001u, 17u, 3'000'001u, 250'000'000u}) few.Add(v);
  EXPECT_EQ(few.Quantile(50), 3'000'001u);
  EXPECT_EQ(few.Quantile(25), 17u);
  EXPECT_EQ(few.Quantile(100), 250'000'000u);
  EXPECT_EQ(few.Total(), 256'000'019u);
  Histogram small;
  for (std::uint64_t v = 0; v < 128; ++v) small.Add(v);
  for (unsigned p = 1; p <= 100; ++p) EXPECT_EQ(small.Quantile(p), exactQuantile([] {
    std::vector<std::uint64_t> v(128);
    for (std::uint64_t i = 0; i < 128; ++i) v[i] = i;
    return v;
  }(), p)) << p;
  EXPECT_EQ(Histogram().Quantile(50), 0u);
}

TEST(Histogram, MergingEqualsAddingEverything) {
  for (const Distribution& d : distributions()) {
    Histogram whole, a, b;
    for (std::size_t i = 0; i < d.values.size(); ++i) {
      whole.Add(d.values[i]);
      (i % 3 == 0 ? a : b).Add(d.values[i]);
    }
    a.Merge(b);
    EXPECT_EQ(a.Count(), whole.Count()) << d.name;
    EXPECT_EQ(a.Total(), whole.Total()) << d.name;
    EXPECT_EQ(a.Min(), whole.Min()) << d.name;
    EXPECT_EQ(a.Max(), whole.Max()) << d.name;
    for (unsigned p : {1u, 50u, 95u, 99u, 100u}) EXPECT_EQ(a.Quantile(p), whole.Quantile(p)) << d.name << " p" << p;
  }
}

TEST(Histogram, BucketCountsPastTwoToThe32) {
  // Merging a histogram into a copy of itself doubles every count: 33 times
  // takes a bucket past 2^32, into the carry.
  Histogram h;
  for (std::uint64_t v : {1'000'000u, 1'000'000u, 1'000'000u, 1'000'000u, 1'000'000u, 9'000'000u}) h.Add(v);
  for (int i = 0; i < 33; ++i) {
    const Histogram copy = h;
    h.Merge(copy);
  }
  const std::uint64_t n = std::uint64_t{6} << 33;
  EXPECT_EQ(h.Count(), n);
  std::uint64_t seen = 0, low = 0;
  h.ForEachBucket([&](std::uint64_t lower, std::uint64_t, std::uint64_t c) {
    seen += c;
    if (lower <= 1'000'000) low = c;
  });
  EXPECT_EQ(seen, n);
  EXPECT_EQ(low, std::uint64_t{5} << 33);
  // The sixth value in ranks: the 83rd percentile is the low value, the 84th the high one.
  EXPECT_NEAR(static_cast<double>(h.Quantile(83)), 1e6, 1e6 * Histogram::kMaxRelativeError);
  EXPECT_NEAR(static_cast<double>(h.Quantile(84)), 9e6, 9e6 * Histogram::kMaxRelativeError);
}

}  // namespace
}  // namespace tw::queryreport
