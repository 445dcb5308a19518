// Reading outside text, shared by the configuration files and the parameter
// store's client: whole files under a size cap, and the guards that JSON
// text needs before nlohmann's parser sees it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config/config.h"

namespace tw::config {

// Configuration, credential and token files are small; anything larger is a
// mistake (or /dev/zero) and must not fill memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

enum class FileRead { kOk, kCannotOpen, kCannotRead, kTooLarge };

// Reads the whole file at `path` into `out` (replacing it), at most
// kMaxFileBytes. FIFOs are read to their end like any file. On kCannotOpen
// and kCannotRead, `*err` holds errno.
FileRead ReadWholeFile(const std::string& path, std::string& out, int* err);

// "read PATH: file larger than 64 MiB".
std::string FileTooLargeError(const std::string& path);

// nlohmann's lexer takes a NUL byte for the end of the text, so a document
// followed by a NUL and anything at all would be accepted. A NUL is never
// JSON: when `text` holds one, this returns the decoder's message for the
// text (an earlier syntax error if there is one, else the NUL itself, with
// its line and column); otherwise nothing.
Error NulByteError(std::string_view text);

// Whether containers nest more than `limit` levels anywhere in `text`, read
// as JSON: brackets inside strings do not count. Cheap, allocation-free and
// an upper bound of what the parser would reach, so it can refuse a hostile
// document before any of it is built.
bool NestsDeeperThan(std::string_view text, std::size_t limit);

// Text from a peer, made safe for one line of a message: control bytes
// become blanks, and at most `limit` bytes are kept ("..." marks a cut).
std::string Printable(std::string_view text, std::size_t limit);

// An exception's message without nlohmann's "[json.exception.parse_error.101] " tag.
std::string DecoderMessage(const char* what);

}  // namespace tw::config
