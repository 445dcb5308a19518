// Counting per query ID and ranking: the rest rolls up so that totals add up
// to the input, the limit on IDs holds, records without durations count
// without faking a zero, the example is the slowest query, and timelines
// keep every record as their steps coarsen.
#include "tools/tw-query-report/aggregate.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace tw::queryreport {
namespace {

using logs::Field;

struct Rec {
  std::uint64_t id;
  std::string duration = "", time = "", user = "", db = "", query = "";
};

void add(Aggregator& a, const Rec& r) {
  Fields f{};
  f[static_cast<std::size_t>(Field::kDurationMs)] = r.duration;
  f[static_cast<std::size_t>(Field::kTime)] = r.time;
  f[static_cast<std::size_t>(Field::kUser)] = r.user;
  f[static_cast<std::size_t>(Field::kDb)] = r.db;
  Facts facts;
  facts.id = r.id;
  const std::string digest = "digest " + std::to_string(r.id);
  facts.verb = "select";
  facts.digest = digest;
  if (!r.query.empty()) facts.query = r.query;
  facts.fields = &f;
  a.Add(facts);
}

std::vector<std::uint64_t> order(const Ranking& r) {
  std::vector<std::uint64_t> ids;
  for (const IdStats* s : r.rows) ids.push_back(s->id);
  return ids;
}

TEST(Aggregate, RankingByEachKeyWithTheRestInOther) {
  Aggregator a;
  // id 1: many fast; id 2: few slow; id 3: one very slow; id 4: no durations.
  for (int i = 0; i < 10; ++i) add(a, {1, "1.000"});
  for (int i = 0; i < 3; ++i) add(a, {2, "5.000"});
  add(a, {2, "9.000"});
  add(a, {3, "20.000"});
  for (int i = 0; i < 20; ++i) add(a, {4});
  struct Case {
    SortKey key;
    std::vector<std::uint64_t> want;
  };
  for (const Case& c : {Case{SortKey::kTotal, {2, 3, 1, 4}}, Case{SortKey::kCount, {4, 1, 2, 3}},
                        Case{SortKey::kMean, {3, 2, 1, 4}}, Case{SortKey::kP95, {3, 2, 1, 4}},
                        Case{SortKey::kMax, {3, 2, 1, 4}}}) {
    EXPECT_EQ(order(a.Rank(c.key, 0)), c.want) << SortKeyName(c.key);
    const Ranking top2 = a.Rank(c.key, 2);
    ASSERT_EQ(top2.rows.size(), 2u);
    ASSERT_TRUE(top2.hasOther);
    EXPECT_EQ(top2.otherIds, 2u);
    // Totals add up to the input: records and durations.
    std::uint64_t count = top2.other.count, total = top2.other.Of(Measure::kDuration).Total();
    for (const IdStats* s : top2.rows) {
      count += s->count;
      total += s->Of(Measure::kDuration).Total();
    }
    EXPECT_EQ(count, 35u) << SortKeyName(c.key);
    EXPECT_EQ(total, 54'000'000u) << SortKeyName(c.key);
  }
  const Ranking all = a.Rank(SortKey::kTotal, 0);
  EXPECT_FALSE(all.hasOther);
  // An ID without durations has none: no zero stands in for them.
  const IdStats& none = *all.rows[3];
  EXPECT_EQ(none.count, 20u);
  EXPECT_EQ(none.Of(Measure::kDuration).Count(), 0u);
  EXPECT_FALSE(SortValue(none, SortKey::kMean).has_value());
  EXPECT_EQ(a.summary().records, 35u);
  EXPECT_EQ(a.summary().durations.Count(), 15u);
}

TEST(Aggregate, TiesOrderByCountThenId) {
  Aggregator a;
  add(a, {9, "2"});
  add(a, {7, "1"});
  add(a, {7, "1"});
  add(a, {8, "2"});
  EXPECT_EQ(order(a.Rank(SortKey::kTotal, 0)), (std::vector<std::uint64_t>{7, 8, 9}));
}

TEST(Aggregate, IdsPastTheLimitCountUnderOther) {
  Aggregator a(3);
  for (std::uint64_t id = 1; id <= 5; ++id) add(a, {id, "1"});
  add(a, {2, "1"});  // tracked: still its own
  add(a, {5, "4"});  // past the limit: still "other"
  EXPECT_EQ(a.summary().distinctIds, 3u);
  EXPECT_EQ(a.summary().untrackedRecords, 3u);
  const Ranking r = a.Rank(SortKey::kCount, 0);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0]->id, 2u);
  EXPECT_EQ(r.rows[0]->count, 2u);
  ASSERT_TRUE(r.hasOther);
  EXPECT_EQ(r.other.count, 3u);
  EXPECT_EQ(r.otherIds, 0u);
  EXPECT_EQ(r.other.Of(Measure::kDuration).Total(), 6'000'000u);
}

TEST(Aggregate, TheExampleIsTheSlowestQueryCutAt4KiB) {
  Aggregator a;
  add(a, {1, "", "", "", "", "first, without a duration"});
  add(a, {1, "2.5", "", "", "", "SELECT 2"});
  add(a, {1, "7", "", "", "", "SELECT 7"});
  add(a, {1, "3", "", "", "", "SELECT 3"});
  add(a, {1, "7", "", "", "", "SELECT 7 again: not slower"});
  add(a, {2, "", "", "", "", "only, without a duration"});
  add(a, {2, "", "", "", "", "second"});
  // Cut at 4096 bytes, not inside a UTF-8 character: "é" is 2 bytes and
  // would straddle the cut.
  std::string longQuery = "SELECT '" + std::string(4087, 'x') + "é" + std::string(100, 'y');
  ASSERT_EQ(longQuery.substr(4095, 2), "é");
  add(a, {3, "1", "", "", "", longQuery});
  std::map<std::uint64_t, const IdStats*> by;
  const Ranking r = a.Rank(SortKey::kTotal, 0);
  for (const IdStats* s : r.rows) by[s->id] = s;
  EXPECT_EQ(*by[1]->example, "SELECT 7");
  EXPECT_EQ(by[1]->exampleNs, 7'000'000u);
  EXPECT_EQ(*by[2]->example, "only, without a duration");
  EXPECT_FALSE(by[2]->exampleTimed);
  EXPECT_EQ(by[3]->example->size(), 4095u);
  EXPECT_EQ(*by[3]->example, longQuery.substr(0, 4095));
  EXPECT_EQ(by[3]->exampleBytes, longQuery.size());
}

TEST(Aggregate, FirstLastSeenAndNames) {
  Aggregator a;
  add(a, {1, "1", "2026-12-16 08:35:00.000 UTC", "app", "shop"});
  add(a, {1, "1", "2026-12-16 08:34:00.500 UTC", "app", "shop"});   // earlier, logged later
  add(a, {1, "1", "2026-12-16 08:36:10.000 UTC", "report", "shop"});
  add(a, {1, "1", "not a time", "app", ""});
  const IdStats& s = *a.Rank(SortKey::kTotal, 0).rows[0];
  EXPECT_EQ(s.first.Text(), "2026-12-16 08:34:00.500 UTC");
  EXPECT_EQ(s.last.Text(), "2026-12-16 08:36:10.000 UTC");
  const TopList users = Top(a.users(), {&s.users}, 5);
  ASSERT_EQ(users.top.size(), 2u);
  EXPECT_EQ(users.top[0], (std::pair<std::string_view, std::uint64_t>{"app", 3}));
  EXPECT_EQ(users.top[1], (std::pair<std::string_view, std::uint64_t>{"report", 1}));
  EXPECT_EQ(Top(a.dbs(), {&s.dbs}, 5).top[0].second, 3u);
  // Names past an ID's slots are still counted, as the rest.
  Aggregator b;
  for (int i = 0; i < 12; ++i) add(b, {1, "", "", "user" + std::to_string(i)});
  const IdStats& t = *b.Rank(SortKey::kCount, 0).rows[0];
  const TopList top = Top(b.users(), {&t.users}, 5);
  EXPECT_EQ(top.top.size(), 5u);
  EXPECT_EQ(top.rest, 7u);
}

TEST(Aggregate, TimelinesKeepEveryRecordAsStepsCoarsen) {
  Aggregator a;
  // Two days, a record every 7 minutes for ID 1 and every 30 for ID 2:
  // far more minutes than steps.
  std::uint64_t n1 = 0, n2 = 0;
  for (int minute = 0; minute < 2 * 1440; ++minute) {
    char t[40];
    std::snprintf(t, sizeof t, "2026-12-%02d %02d:%02d:30 UTC", 16 + minute / 1440, minute / 60 % 24, minute % 60);
    if (minute % 7 == 0) {
      add(a, {1, "", t});
      ++n1;
    }
    if (minute % 30 == 0) {
      add(a, {2, "", t});
      ++n2;
    }
  }
  EXPECT_GT(a.StepMinutes(), 1);
  EXPECT_LE(a.LastStep() - a.FirstStep() + 1, static_cast<std::int64_t>(kTimelineSteps));
  EXPECT_GT(a.LastStep() - a.FirstStep() + 1, static_cast<std::int64_t>(kTimelineSteps) / 2) << "no coarser than needed";
  const Ranking r = a.Rank(SortKey::kCount, 0);
  for (const IdStats* s : r.rows) {
    const auto& c = s->timeline.Counts();
    EXPECT_EQ(std::accumulate(c.begin(), c.end(), std::uint64_t{0}), s->id == 1 ? n1 : n2);
    EXPECT_GE(s->timeline.First(), a.FirstStep());
    EXPECT_LE(s->timeline.First() + static_cast<std::int64_t>(c.size()) - 1, a.LastStep());
  }
  // ID 1's records per step: 2880 minutes over the steps, one every 7.
  const auto& c1 = r.rows[0]->timeline.Counts();
  const double perStep = static_cast<double>(a.StepMinutes()) / 7;
  EXPECT_NEAR(static_cast<double>(c1[c1.size() / 2]), perStep, 1.0);
}

}  // namespace
}  // namespace tw::queryreport
