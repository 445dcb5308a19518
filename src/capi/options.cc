// The C API's options: values in the program's grammar, the settings built
// by the digest library as the program builds them.
//
// The program reads booleans, integers and lists with the configuration
// library's value types. The parsers here read the same forms (the tests
// hold them to the program's); they are written out because those types
// come with the library's start-up code, which may end the process, and a
// shared library must never do that.
#include "capi/options.h"

#include <cstdint>
#include <iterator>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.h"

namespace tw::capi {
namespace {

constexpr std::string_view kModes[] = {"mssql", "mysql", "pgsql", "redis"};
constexpr char kParseError[] = "parse error";

// The forms of a boolean option: 1, t, T, TRUE, true, True and their
// counterparts 0, f, F, FALSE, false, False.
constexpr std::string_view kTrueWords[] = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::string_view kFalseWords[] = {"0", "f", "F", "FALSE", "false", "False"};

const char* parseBool(std::string_view text, bool& out) {
  for (std::size_t i = 0; i < std::size(kTrueWords); ++i) {
    if (text == kTrueWords[i] || text == kFalseWords[i]) {
      out = text == kTrueWords[i];
      return nullptr;
    }
  }
  return kParseError;
}

// An optional sign, then decimal, hexadecimal after 0x or 0X, or octal after
// a leading 0; the value must fit 64 bits with its sign.
const char* parseInt(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return kParseError;
  const std::uint64_t limit = std::uint64_t{1} << 63;  // the magnitude of the least value
  std::uint64_t n = 0;
  bool tooLarge = false;
  for (char c : text) {
    unsigned d = 99;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    if (d >= base) return kParseError;
    if (n > (limit - d) / base) tooLarge = true;
    if (!tooLarge) n = n * base + d;
  }
  if (tooLarge || (!negative && n == limit)) return "value out of range";
  out = negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
  return nullptr;
}

// A comma-separated list; empty parts are dropped, and a list with none
// left is refused.
const char* parseList(std::string_view text, std::vector<std::string>& out) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t comma = text.find(',');
    if (const std::string_view part = text.substr(0, comma); !part.empty()) parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (parts.empty()) return "empty list";
  out = std::move(parts);
  return nullptr;
}

std::string refused(std::string_view name, std::string_view value, std::string_view why) {
  return "invalid value " + config::Quote(value) + " for option " + std::string(name) + ": " + std::string(why);
}

}  // namespace

SetResult Options::Set(std::string_view name, std::string_view value) {
  if (name == "mode") {
    for (std::string_view m : kModes) {
      if (value == m) {
        mode_ = value;
        return {};
      }
    }
    return {SetStatus::kRejected, refused(name, value, "value not allowed")};
  }
  const digest::DigestOption* option = digest::FindDigestOption(name);
  if (option == nullptr) return {SetStatus::kUnknown, "no digest option " + config::Quote(name)};
  return std::visit(
      [&](auto member) -> SetResult {
        using T = std::remove_reference_t<decltype(digest_.*member)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          std::vector<std::string> list;
          if (const char* e = parseList(value, list)) return {SetStatus::kRejected, refused(name, value, e)};
          digest_.*member = std::move(list);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (!option->choices.empty()) {
            for (const digest::OptionChoice& c : option->choices) {
              if (value == c.word) {
                digest_.*member = value;
                return {};
              }
            }
            return {SetStatus::kRejected, refused(name, value, "value not allowed")};
          }
          // A regular expression: the digest library compiles it as it
          // will for the digester, and its message is the program's.
          digest::DigestOptions probe;
          probe.*member = value;
          digest::Settings scratch;
          if (auto e = digest::BuildSettings(probe, scratch)) {
            return {SetStatus::kRejected, "Invalid " + std::string(name) + " regexp " + config::Quote(value) +
                                              ": " + e->message};
          }
          digest_.*member = value;
        } else if constexpr (std::is_same_v<T, bool>) {
          bool parsed = false;
          if (const char* e = parseBool(value, parsed)) return {SetStatus::kRejected, refused(name, value, e)};
          digest_.*member = parsed;
        } else {
          static_assert(std::is_same_v<T, std::int64_t>);
          std::int64_t parsed = 0;
          if (const char* e = parseInt(value, parsed)) return {SetStatus::kRejected, refused(name, value, e)};
          digest_.*member = parsed;
        }
        return {};
      },
      option->member);
}

Engine::Engine(std::string_view mode, digest::Settings settings)
    : redis_(mode == "redis"),
      dialect_(mode == "mysql" ? digest::kMysql : mode == "pgsql" ? digest::kPgsql : digest::kMssql),
      settings_(std::move(settings)),
      readLimit_(static_cast<std::size_t>(settings_.MaxDigestLength()) + 63) {}

std::optional<Engine> Engine::Make(const Options& options, std::string& error) {
  digest::Settings settings;
  if (auto e = digest::BuildSettings(options.Digest(), settings)) {
    error = "invalid value " + config::Quote(e->value) + " for option " + std::string(e->option) + ": " + e->message;
    return std::nullopt;
  }
  return Engine(options.Mode(), std::move(settings));
}

Engine Engine::Defaults() { return Engine("mssql", digest::ProgramDefaults()); }

}  // namespace tw::capi
