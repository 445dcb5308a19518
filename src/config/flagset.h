// Internals of the configuration library shared by its .cc files: the option
// set (declared options, set-state, parse position) and the text helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace tw::config {

// The process-wide switches behind -version, -build-version, -help (and -h)
// and -help-json, shared by every record.
namespace switches {
extern bool version;
extern bool buildVersion;
extern bool help;
extern bool helpJSON;
}  // namespace switches

// Stops the program for a programming error found at start-up.
[[noreturn]] void Fatal(const std::string& message);

// Writes all of `text` to standard output; a failure is returned as
// "error writing output: <reason>" (usage.cc).
Error WriteOutput(std::string_view text);

// ---- Text helpers (values.cc, text.cc) ----

// The value object of a standard kind, bound to its variable; null for an
// unsupported reference.
std::unique_ptr<Value> NewStandardValue(const VarRef& var);

enum class NumError { kNone, kSyntax, kRange };
// Optional sign (signed only), then decimal, 0x/0X hexadecimal or octal after
// a leading 0. The result must fit in `bits` bits.
NumError ParseUnsigned(std::string_view text, int bits, std::uint64_t& out);
NumError ParseSigned(std::string_view text, int bits, std::int64_t& out);

// The shortest text that reads back as the same double, in exponent form
// when the decimal exponent is below -4 or above 5 (Go's %v): 2048, 0.5,
// 1e+06, 1e-05, +Inf, NaN.
std::string FormatFloat(double value);

// Appends `text` as a JSON string: quotes, backslash escapes for '"', '\\'
// and control characters, no HTML escaping; bytes that are not UTF-8 become
// \ufffd, and U+2028/U+2029 are escaped.
void AppendJSONString(std::string& out, std::string_view text);

// The number of UTF-8 characters (a byte that starts no valid sequence
// counts as one).
std::size_t RuneCount(std::string_view text);

// Decodes one UTF-8 character at the front of `text`; an invalid sequence
// gives U+FFFD with width 1.
char32_t DecodeRune(std::string_view text, std::size_t& width);
void AppendRune(std::string& out, char32_t rune);

// ---- The option set ----

struct Flag {
  std::string name;
  std::string usage;
  Value* value = nullptr;
  std::string defValue;  // the rendering at declaration
  std::unique_ptr<Value> owned;
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Declares an option; a second declaration of a name stops the program.
  void Var(Value* value, std::unique_ptr<Value> owned, std::string_view name,
           std::string_view usage);

  // Parses options from the front of `args`; stops at the first error.
  Error Parse(const std::vector<std::string>& args);
  // Sets one option from text and marks it as set. Errors: "no such flag
  // -<name>" or the value's own message.
  Error Set(std::string_view name, std::string_view value);

  const Flag* Lookup(std::string_view name) const;
  bool WasSet(std::string_view name) const { return actual_.count(name) != 0; }
  const std::vector<std::string>& Args() const { return args_; }

  // Every declared option, and the ones marked as set, in name order.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  void Visit(const std::function<void(const Flag&)>& fn) const;
  // The names marked as set.
  std::set<std::string, std::less<>> Actual() const { return actual_; }

  // The parse state: set-state and parse position.
  struct State {
    std::set<std::string, std::less<>> actual;
    std::vector<std::string> args;
  };
  State Save() const { return {actual_, args_}; }
  void Restore(State state);

 private:
  // One option at the front of args_; false when the options have ended.
  bool parseOne(Error& error);

  std::string name_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::set<std::string, std::less<>> actual_;
  std::vector<std::string> args_;
};

}  // namespace tw::config
