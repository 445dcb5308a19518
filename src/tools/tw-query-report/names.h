// Users and databases: each distinct name stored once and numbered, and per
// query ID the names seen most, counted exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::queryreport {

class NameTable {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  // At most `cap` names; later new names get kNone.
  explicit NameTable(std::size_t cap = 65536) : cap_(cap) {}
  // The names are views of the map's keys.
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // The number of `name`; the same name costs a compare, not a lookup.
  std::uint32_t Intern(std::string_view name);
  std::string_view Name(std::uint32_t number) const { return names_[number]; }
  bool Full() const { return names_.size() >= cap_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::size_t cap_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> numbers_;
  std::vector<std::string_view> names_;  // views of the map's keys, which stay put
  std::uint32_t last_ = kNone;
};

// The names of one ID with exact counts: the first kSlots distinct names
// each have a slot; records of any further name count in `rest`.
struct NameCounts {
  static constexpr std::size_t kSlots = 8;
  std::array<std::uint32_t, kSlots> name{};
  std::array<std::uint64_t, kSlots> count{};
  std::uint8_t used = 0;
  std::uint64_t rest = 0;

  void Add(std::uint32_t number, std::uint64_t n = 1) {
    if (number == NameTable::kNone) {
      rest += n;
      return;
    }
    for (std::size_t i = 0; i < used; ++i) {
      if (name[i] == number) {
        count[i] += n;
        return;
      }
    }
    if (used == kSlots) {
      rest += n;
      return;
    }
    name[used] = number;
    count[used++] = n;
  }
};

// Up to `top` (name, count) pairs, most first (ties: by name), and the
// count of all the others; `counts` may come from several IDs.
struct TopList {
  std::vector<std::pair<std::string_view, std::uint64_t>> top;
  std::uint64_t rest = 0;
};
TopList Top(const NameTable& table, const std::vector<const NameCounts*>& counts, std::size_t top);

}  // namespace tw::queryreport
