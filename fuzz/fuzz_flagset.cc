// Fuzzes the option parser with random argument lists: the input is split
// at NUL bytes into the arguments of tw-query-id, which runs its real
// start-up (the 30 options declared by the program's own setup, Parse of the
// command line, the hand-over of the digest settings).
//
// Checked for every input: no crash or uncaught exception; the same
// arguments give the same error and the same values twice; a parse that
// fails leaves every option exactly as the arguments before the failing one
// left it (a rejected value changes nothing); every value renders to a text
// that sets it to itself again where its type promises that.
//
// Argument lists that name a printing option (-help, -version, -license and
// the like) are skipped, since the program exits for them by design, and so
// are those naming -config-file, which would read arbitrary files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "program_harness.h"

namespace {

using namespace fuzzharness;
using tw::config::Error;

constexpr std::string_view kSkippedOptions[] = {"help",          "h",           "help-json",  "version",
                                                "build-version", "help-secret", "license",    "config-file"};

bool namesSkippedOption(std::string_view arg) {
  if (!arg.starts_with("-")) return false;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  arg = arg.substr(0, arg.find('='));
  for (std::string_view name : kSkippedOptions) {
    if (arg == name) return true;
  }
  return false;
}

// The parser's own messages, as opposed to errors of the later start-up.
bool isParseError(const Error& e) {
  for (std::string_view start : {"flag provided but not defined: ", "bad flag syntax: ",
                                 "flag needs an argument: ", "invalid value ", "invalid boolean value ",
                                 "invalid boolean flag "}) {
    if (e && e->starts_with(start)) return true;
  }
  return false;
}

std::vector<std::string> prefix(const std::vector<std::string>& args, std::size_t n) {
  return {args.begin(), args.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  clearenv();  // no TW_ variable of the fuzzing machine takes part
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!rest.empty() && args.size() < 16) {
    const std::size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  for (const std::string& arg : args) {
    if (namesSkippedOption(arg)) return 0;
  }

  Program first("", args);
  Program second("", args);
  check(first.error == second.error);
  const Rendering values = render(first.values);
  check(values == render(second.values));
  check(first.cfg.Sources() == second.cfg.Sources());

  if (isParseError(first.error)) {
    // Parsing stops at the first bad argument, so the shortest prefix
    // with a parse error ends with it (or with its value, when that came
    // in the next argument). A shorter prefix that ends with a flag only
    // lacks the value the next argument gives it: its "flag needs an
    // argument" does not count. ("-mode mysql -mode" fails at the second
    // "-mode", although its first prefix fails with the same message.)
    std::size_t failing = 1;
    Error failed;
    for (;; ++failing) {
      failed = Program("", prefix(args, failing)).error;
      if (isParseError(failed) && (failing == args.size() || !failed->starts_with("flag needs an argument: "))) break;
    }
    check(failed == first.error);
    // The arguments before it may still fail later in the start-up (a bad
    // regular expression), but not in the parser.
    Program before("", prefix(args, failing - 1));
    if (before.error && before.error->starts_with("flag needs an argument: ")) {
      check(failing >= 2);
      Program beforeValue("", prefix(args, failing - 2));
      check(!isParseError(beforeValue.error));
      check(render(beforeValue.values) == values);
    } else {
      check(!isParseError(before.error));
      check(render(before.values) == values);
    }
  } else {
    // With no environment and no file, only the command line can be
    // credited, and only for options it moved away from their defaults.
    const Rendering defaults = render(tw::queryid::OptionValues());
    for (const auto& [name, source] : first.cfg.Sources()) {
      check(source == "cmdline");
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].first == name) check(values[i].second != defaults[i].second);
      }
    }
  }
  checkReadBack(first);
  return 0;
}
