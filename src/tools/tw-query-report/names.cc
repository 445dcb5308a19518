// Interned names and their top lists.
#include "tools/tw-query-report/names.h"

#include <algorithm>

namespace tw::queryreport {

// Numbers distinct names and turns counts kept by number back into ranked names. Intern tries the
// previous name, then the map, then adds an entry unless the table is full. Top sums the counts of
// several IDs by number, so those numbers must come from the table it is given.
std::uint32_t NameTable::Intern(std::string_view name) {
  // Logs repeat the same user and database record after record.
  if (last_ != kNone && names_[last_] == name) return last_;
  if (auto it = numbers_.find(name); it != numbers_.end()) return last_ = it->second;
  if (Full()) return kNone;
  const auto number = static_cast<std::uint32_t>(names_.size());
  auto [it, inserted] = numbers_.emplace(std::string(name), number);
  // Views the map's key, as the argument's bytes may not outlive the call.
  names_.push_back(it->first);
  return last_ = number;
}

TopList Top(const NameTable& table, const std::vector<const NameCounts*>& counts, std::size_t top) {
  std::unordered_map<std::uint32_t, std::uint64_t> sum;
  TopList list;
  for (const NameCounts* c : counts) {
    for (std::size_t i = 0; i < c->used; ++i) sum[c->name[i]] += c->count[i];
    list.rest += c->rest;
  }
  std::vector<std::pair<std::string_view, std::uint64_t>> all;
  all.reserve(sum.size());
  for (const auto& [number, n] : sum) all.emplace_back(table.Name(number), n);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    // Names are distinct, so the map's iteration order never shows.
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i < top) {
      list.top.push_back(all[i]);
    } else {
      list.rest += all[i].second;
    }
  }
  return list;
}

}  // namespace tw::queryreport
