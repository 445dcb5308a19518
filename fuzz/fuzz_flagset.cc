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

// The program's option declarations and start-up, compiled in as they are.
#include "config/ssm.h"
#include "tools/tw-query-id/license.cc"
#include "tools/tw-query-id/options.cc"

namespace {

using tw::config::Error;

void check(bool ok) {
  if (!ok) std::abort();
}

// Every option of the program, rendered as the library renders it.
using Rendering = std::vector<std::pair<std::string, std::string>>;

Rendering render(const tw::queryid::OptionValues& v) {
  const auto b = [](bool x) { return std::string(x ? "true" : "false"); };
  return {
      {"collapse-select-tables", v.collapseSelectTables.String()},
      {"collapse-tables-regexp-select", v.collapseTablesRegexpSelect},
      {"collapse-where-cond-regexp", v.collapseWhereCondRegexp},
      {"collapse-where-conditions", v.collapseWhereConditions.String()},
      {"decimal", b(v.decimal)},
      {"digest-flag-triggers", v.digestFlagTriggers.String()},
      {"digest-hex-in-object-names", b(v.digestHexInObjectNames)},
      {"digest-pfx-collapse", v.digestPfxCollapse.String()},
      {"digest-protect-regexp", v.digestProtectRegexp},
      {"digest-stopwords", v.digestStopwords.String()},
      {"digest-tags", v.digestTags.String()},
      {"extra-fields", std::to_string(v.extraFields)},
      {"field-sep", v.fieldSep.String()},
      {"help-secret", b(v.helpSecret)},
      {"license", b(v.license)},
      {"max-digest-length", std::to_string(v.maxDigestLength)},
      {"mode", v.mode.String()},
      {"record-sep", v.recordSep.String()},
      {"show-digest", b(v.showDigest)},
      {"show-verb", b(v.showVerb)},
      {"strip-case", v.stripCase.String()},
      {"strip-columns-regexp", v.stripColumnsRegexp},
      {"strip-columns-regexp-insert", v.stripColumnsRegexpInsert},
      {"strip-columns-regexp-select", v.stripColumnsRegexpSelect},
      {"strip-columns-regexp-update", v.stripColumnsRegexpUpdate},
      {"strip-insert-columns", v.stripInsertColumns.String()},
      {"strip-select-columns", v.stripSelectColumns.String()},
      {"strip-update-columns", v.stripUpdateColumns.String()},
      {"trigger-flags", v.triggerFlags.String()},
      {"truncate-multi-statements", v.truncateMultiStatements.String()},
  };
}

// One start-up of the program: describe, Init, setup, as main does, with
// `configFile` as the only configuration file and no parameter store.
struct Program {
  tw::queryid::OptionValues values;
  tw::config::Config cfg;
  tw::queryid::LoopOptions loop;
  Error error;

  Program(const std::string& configFile, std::vector<std::string> commandLine) {
    tw::queryid::describe(cfg, "# Built for fuzzing");
    cfg.ConfigFile = configFile;
    cfg.SetParameterStoreClientFactory([](std::string* why) {
      *why = "no parameter store while fuzzing";
      return std::unique_ptr<tw::config::ParameterStoreClient>();
    });
    cfg.Init();
    commandLine.insert(commandLine.begin(), "tw-query-id");
    tw::config::SetCommandLine(std::move(commandLine));
    error = tw::queryid::setup(cfg, values, loop);
  }
};

// Every value renders to a text that sets it to itself again.
void checkReadBack(Program& p) {
  for (const auto& [name, shown] : render(p.values)) {
    const Error e = p.cfg.Set(name, shown);
    Rendering after = render(p.values);
    for (const auto& [n, text] : after) {
      if (n == name) check(text == shown);
    }
    if (!e) continue;
    const bool byteWithoutPromise =
        (name == "record-sep" || name == "field-sep") &&
        (shown.size() == 2 || (shown.size() == 1 && shown[0] >= '0' && shown[0] <= '9'));
    const bool emptyList = shown.empty() && (name == "digest-flag-triggers" ||
                                             name == "digest-pfx-collapse" || name == "digest-stopwords");
    check(byteWithoutPromise || emptyList);
  }
}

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
    // The shortest prefix that fails the same way ends with the failing
    // argument (and its value, when that came in the next argument).
    std::size_t failing = 1;
    while (failing < args.size() && Program("", prefix(args, failing)).error != first.error) ++failing;
    check(Program("", prefix(args, failing)).error == first.error);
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
