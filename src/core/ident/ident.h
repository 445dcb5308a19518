// Query IDs: the stable 64-bit name of a digest text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace tw::ident {

// The first 8 bytes of the MD5 of `text`, read big-endian. Users store these
// IDs and compare them across systems, so this must never change.
std::uint64_t IDFromString(std::string_view text);

// A fixed table from short texts to 64-bit values, for pure functions of a
// text that streams ask again and again. Each text is kept under a tag, so
// that one table serves several functions (say, digesters with different
// settings) without one answering for another. Direct-mapped: a text takes
// the one slot its hash names, in place of what was there; a hit is decided
// by comparing the tag and every byte, so the answer is always the
// function's own. About 1 MiB, touched only as slots fill. One table per
// thread: lookups write to it.
class TextMemo {
 public:
  // Longer texts are computed every time: they are rare, and a slot big
  // enough for them would make every slot that big.
  static constexpr std::size_t kMaxText = 236;

  TextMemo();

  // The value kept for `text` under `tag`; otherwise compute() is called,
  // and what it returns is kept and returned. The text is copied before
  // compute() runs, so compute() may rewrite it in place (as the SQL engine
  // does). When compute() throws, nothing is kept.
  template <class Compute>
  std::uint64_t Get(std::uint64_t tag, std::string_view text, Compute&& compute) {
    if (text.size() > kMaxText) return compute();
    Slot& slot = slotOf(tag, text);
    if (slot.stored == text.size() + 1 && slot.tag == tag && std::string_view(slot.text, text.size()) == text) {
      return slot.value;
    }
    slot.stored = 0;  // empty until its value is known
    text.copy(slot.text, text.size());
    const std::uint64_t value = compute();
    slot.value = value;
    slot.tag = tag;
    slot.stored = static_cast<std::uint32_t>(text.size() + 1);
    return value;
  }

 private:
  struct Slot {
    std::uint64_t value;
    std::uint64_t tag;
    std::uint32_t stored;  // text length + 1; 0 for a slot never filled
    char text[kMaxText];
  };
  struct Free {
    void operator()(Slot* slots) const;
  };
  Slot& slotOf(std::uint64_t tag, std::string_view text);

  std::unique_ptr<Slot[], Free> slots_;
};

// IDFromString for a stream of texts that repeat, which digests do: a stream
// of queries has few shapes. A text seen recently costs a short hash and a
// compare of its bytes instead of an MD5, so the answer is always exactly
// IDFromString's.
class IDCache {
 public:
  static constexpr std::size_t kMaxText = TextMemo::kMaxText;

  std::uint64_t ID(std::string_view text) {
    return memo_.Get(0, text, [text] { return IDFromString(text); });
  }

 private:
  TextMemo memo_;
};

}  // namespace tw::ident
