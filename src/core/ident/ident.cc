// MD5 comes from OpenSSL's low-level MD5 functions on a context on the
// stack: the EVP interface fetches and sets up an algorithm object per call,
// which costs more than hashing a short digest text.
//
// The cache in front of it is direct-mapped: one slot per hash value, no
// chains, no growth. On the captured PostgreSQL stream nearly every digest
// is a repeat; with the cache the whole program digests the 50 MB mix in
// two thirds of the time it took without.
#include "core/ident/ident.h"

#include <openssl/md5.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tw::ident {

std::uint64_t IDFromString(std::string_view text) {
  unsigned char sum[MD5_DIGEST_LENGTH];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, text.data(), text.size());
  MD5_Final(sum, &ctx);
#pragma GCC diagnostic pop
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | sum[i];
  return id;
}

namespace {

constexpr int kSlotBits = 12;

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint32_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Only spreads texts over the slots; a hit is decided by comparing bytes,
// so a poor spread costs speed, never a wrong answer.
std::size_t slotIndex(std::uint64_t tag, std::string_view text) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t h = (n ^ std::rotl(tag, 32)) * kMul;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) h = (std::rotl(h, 23) ^ load64(p + i)) * kMul;
    h = (std::rotl(h, 23) ^ load64(p + n - 8)) * kMul;  // the last 8, overlapping
  } else if (n >= 4) {
    h = (h ^ (load32(p) | std::uint64_t{load32(p + n - 4)} << 32)) * kMul;
  } else if (n > 0) {
    const std::uint64_t bytes = static_cast<std::uint8_t>(p[0]) | static_cast<std::uint8_t>(p[n / 2]) << 8 |
                                static_cast<std::uint8_t>(p[n - 1]) << 16;
    h = (h ^ bytes) * kMul;
  }
  return static_cast<std::size_t>(h >> (64 - kSlotBits));
}

}  // namespace

void TextMemo::Free::operator()(Slot* slots) const { std::free(slots); }

// calloc: the zero pages of a fresh mapping are not written, so memory is
// spent only on slots that fill. 256 bytes per slot, 4096 slots.
TextMemo::TextMemo() : slots_(static_cast<Slot*>(std::calloc(std::size_t{1} << kSlotBits, sizeof(Slot)))) {
  static_assert(sizeof(Slot) == 256);
  if (!slots_) throw std::bad_alloc();
}

TextMemo::Slot& TextMemo::slotOf(std::uint64_t tag, std::string_view text) { return slots_[slotIndex(tag, text)]; }

}  // namespace tw::ident
