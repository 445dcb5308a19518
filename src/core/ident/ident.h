// Query IDs: the stable 64-bit name of a digest text.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::ident {

// The first 8 bytes of the MD5 of `text`, read big-endian. Users store these
// IDs and compare them across systems, so this must never change.
std::uint64_t IDFromString(std::string_view text);

}  // namespace tw::ident
