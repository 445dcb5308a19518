// Query IDs: the stable 64-bit name of a digest text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace tw::ident {

// The first 8 bytes of the MD5 of `text`, read big-endian. Users store these
// IDs and compare them across systems, so this must never change.
std::uint64_t IDFromString(std::string_view text);

// IDFromString for a stream of texts that repeat, which digests do: a stream
// of queries has few shapes. A text seen recently costs a short hash and a
// compare of its bytes instead of an MD5, so the answer is always exactly
// IDFromString's. The memory is fixed when the cache is made (about 1 MiB,
// touched only as slots fill); a new text replaces the one in its slot.
// One cache per thread: lookups write to it.
class IDCache {
 public:
  IDCache();
  std::uint64_t ID(std::string_view text);

  // Longer texts are hashed every time: they are rare, and a slot big
  // enough for them would make every slot that big.
  static constexpr std::size_t kMaxText = 244;

 private:
  struct Slot;
  struct Free {
    void operator()(Slot* slots) const;
  };
  std::unique_ptr<Slot[], Free> slots_;
};

}  // namespace tw::ident
