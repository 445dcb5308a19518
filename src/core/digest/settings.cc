// The setters of a Settings value. Each works on a fresh copy of the parts,
// so a value already shared with other copies never changes under them.
// Regular expressions are RE2: each match takes time linear in the text it
// reads, with no backtracking. (The protect expression is tried at every word
// against the rest of the window, so its cost over a query can grow with the
// square of the window.)
#include "core/digest/settings.h"

#include <algorithm>
#include <array>
#include <bit>

#include "core/digest/digest.h"
#include "core/digest/scan.h"

namespace tw::digest {
namespace internal {
namespace {

// RE2's memory budget. Its fast engine, the DFA, builds its states as a
// text needs them and caches them within this budget; a text that needs
// more states than fit makes it give up for a far slower engine. The
// protect expression (?s).*a.{40}z over a query of short words of a and b
// needs a new state at nearly every byte: with RE2's default of 8 MiB one
// 32,000-byte query took 236 s of CPU, with 64 MiB 7 s, and 31 s at 65,000
// bytes, where 32 MiB no longer sufficed (bench/regexp_worst.py). States are
// made only as texts need them, so ordinary expressions use no more memory
// than before.
constexpr std::int64_t kRegexpMemory = 64 << 20;

// Leftmost-first, unanchored by default; errors are returned, never logged.
std::shared_ptr<const RE2> compile(std::string_view expression, std::string* error) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kRegexpMemory);
  auto re = std::make_shared<const RE2>(expression, options);
  if (!re->ok()) {
    *error = "error parsing regexp: " + re->error();
    return nullptr;
  }
  return re;
}

}  // namespace

const SettingsData& dataOf(const Settings& settings) { return *settings.data_; }

void setWordRuns(Settings& settings, bool on) { settings.change().wordRuns = on; }

std::int64_t normalizeTriggerText(char* v, std::int64_t n) {
  std::int64_t j = 0;
  for (std::int64_t i = 0; i < n;) {
    if (isWhitespace(v[i])) {
      v[j++] = ' ';
      i += skipWhitespace(v + i, n - i);
    } else {
      v[j++] = toLower(v[i++]);
    }
  }
  return j;
}

}  // namespace internal

Settings::Settings() : data_(std::make_shared<const internal::SettingsData>()) {}

internal::SettingsData& Settings::change() {
  auto copy = std::make_shared<internal::SettingsData>(*data_);
  internal::SettingsData& parts = *copy;
  data_ = std::move(copy);
  return parts;
}

SqlDigestFlags Settings::Flags() const { return data_->flags; }
void Settings::SetFlags(SqlDigestFlags flags) { change().flags = flags.bits; }

std::int64_t Settings::MaxDigestLength() const { return data_->maxDigestLength; }
void Settings::SetMaxDigestLength(std::int64_t length) { change().maxDigestLength = length; }

void Settings::SetCollapsibleIdPrefix(const std::vector<std::string>& prefixes) {
  auto& s = change();
  s.digestPfxCollapse = prefixes;
  s.prefixFirst.fill(false);
  for (const std::string& prefix : prefixes) {
    if (prefix.empty()) {
      s.prefixFirst.fill(true);  // an empty prefix takes every word
      break;
    }
    const char c = internal::toLower(prefix[0]);
    s.prefixFirst[static_cast<std::uint8_t>(c)] = true;
    if (c >= 'a' && c <= 'z') s.prefixFirst[static_cast<std::uint8_t>(c - ('a' - 'A'))] = true;
  }
  s.prefixPatterns.clear();
  if (!std::all_of(prefixes.begin(), prefixes.end(), [](const std::string& p) { return p.size() <= 8; })) return;
  for (const std::string& prefix : prefixes) {
    std::array<unsigned char, 8> bytes{}, fold{}, mask{};
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const char c = internal::toLower(prefix[i]);
      bytes[i] = static_cast<unsigned char>(c);
      fold[i] = internal::isLower(c) ? 0x20 : 0;
      mask[i] = 0xFF;
    }
    s.prefixPatterns.push_back({std::bit_cast<std::uint64_t>(bytes), std::bit_cast<std::uint64_t>(fold),
                                std::bit_cast<std::uint64_t>(mask), std::ssize(prefix)});
  }
}

void Settings::SetStopwords(const std::vector<std::string>& stopwords) { change().digestStopwords = stopwords; }

void Settings::SetDigestFlagTriggers(SqlDigestFlags flags, const std::vector<std::string>& words) {
  auto& s = change();
  s.digestFlagTriggers.clear();
  s.triggerFlags = 0;
  if (words.empty() || flags.bits == 0) return;
  for (const std::string& word : words) {
    std::string copy = word;
    copy.resize(static_cast<std::size_t>(internal::normalizeTriggerText(copy.data(), std::ssize(copy))));
    if (!copy.empty()) s.digestFlagTriggers.push_back(std::move(copy));
  }
  if (!s.digestFlagTriggers.empty()) s.triggerFlags = flags.bits;
}

Error Settings::SetColumnStripRegexp(std::string_view expression, const std::vector<std::string>& verbs) {
  static const std::vector<std::string> kAllVerbs = {"insert", "select", "update"};
  auto& s = change();
  for (const std::string& verb : verbs.empty() ? kAllVerbs : verbs) {
    std::shared_ptr<const RE2>* slot;
    if (verb == "insert") {
      slot = &s.stripColumnsRegexpInsert;
    } else if (verb == "select") {
      slot = &s.stripColumnsRegexpSelect;
    } else if (verb == "update") {
      slot = &s.stripColumnsRegexpUpdate;
    } else {
      return "unsupported verb: " + verb;
    }
    slot->reset();
    if (expression.empty()) continue;
    std::string error;
    *slot = internal::compile(expression, &error);
    if (*slot == nullptr) return error;
  }
  return std::nullopt;
}

Error Settings::SetTablesStripRegexp(std::string_view expression) {
  std::string error;
  auto re = internal::compile(expression, &error);
  if (re == nullptr) return error;
  change().collapseTablesRegexpSelect = std::move(re);
  return std::nullopt;
}

Error Settings::SetWhereClauseStripRegexp(std::string_view expression) {
  std::string error;
  auto re = internal::compile(expression, &error);
  if (re == nullptr) return error;
  change().collapseWhereCondRegexp = std::move(re);
  return std::nullopt;
}

Error Settings::SetPreserveLiteralRegexp(std::string_view expression) {
  auto& s = change();
  s.digestProtectRegexp.reset();
  s.digestProtectAll = expression == "*";
  if (expression.empty() || expression == "*") return std::nullopt;
  std::string error;
  s.digestProtectRegexp = internal::compile(expression, &error);
  if (s.digestProtectRegexp == nullptr) return error;
  return std::nullopt;
}

Error DelimitersFlag::Set(std::string_view text) {
  if (text.size() > 2) return "too many delimiters provided";
  value_ = std::string(text);
  value_.resize(2, ' ');
  return std::nullopt;
}

}  // namespace tw::digest
