// The Redis command digest: one command line in, its verb and digest out.
//
// The digest is the command name (with its subcommand, when it has one),
// followed by a short form of the arguments: arguments at positions the
// command table marks as shown keep their leading letters, the others become
// "?", so command lines that differ only in values, numbers and key suffixes
// share one digest. A command missing from the table gets an empty verb and
// digest; a bad subcommand or argument count gets the command name followed
// by " unknown" or " invalidargcount". Nothing here fails or keeps state.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tw::redis {

// Digests `line`, with `extra` appended as further words (taken as they are:
// neither lower-cased nor trimmed, kept even when empty). Overwrites `verb`
// and `digest`, reusing their capacity; `verb` is the lower-case command name
// (without its subcommand) or empty, and `digest` is empty exactly when
// `verb` is.
void Digest(std::string_view line, std::span<const std::string> extra, std::string& verb,
            std::string& digest);

// The same, returning {verb, digest}: for tests and tools, not hot loops.
std::pair<std::string, std::string> Digest(std::string_view line,
                                           std::span<const std::string> extra = {});

}  // namespace tw::redis
