// Fuzzes the JSON configuration file reader with the program's real start-up:
// the input is the body of the one configuration file, read through Parse
// with the 30 options of tw-query-id declared by the program's own setup.
//
// Checked for every input: no crash or uncaught exception; the same input
// gives the same error and the same values twice; an option the file does
// not name keeps its default; every value renders to a text that sets it to
// itself again (a Byte that renders as a digit or as two UTF-8 bytes, and an
// empty list, promise nothing, but even they must stay as they are).
//
// Files that name a printing option (-help, -version, -license and the like)
// are skipped: the program exits for them by design.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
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

constexpr std::string_view kPrintingOptions[] = {"help", "h", "help-json", "version",
                                                 "build-version", "help-secret", "license"};

int configFd = -1;
std::string configPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  clearenv();  // no TW_ variable of the fuzzing machine takes part
  configFd = memfd_create("tw-query-id.conf", 0);
  check(configFd >= 0);
  configPath = "/proc/self/fd/" + std::to_string(configFd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_object()) {
    for (std::string_view name : kPrintingOptions) {
      if (doc.contains(name)) return 0;
    }
  }
  check(ftruncate(configFd, 0) == 0);
  check(pwrite(configFd, body.data(), body.size(), 0) == static_cast<ssize_t>(body.size()));

  Program first(configPath, {});
  Program second(configPath, {});
  check(first.error == second.error);
  const Rendering values = render(first.values);
  check(values == render(second.values));
  check(first.cfg.Sources() == second.cfg.Sources());

  const Rendering defaults = render(tw::queryid::OptionValues());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& name = values[i].first;
    if (!doc.is_object() || !doc.contains(name)) check(values[i].second == defaults[i].second);
  }
  // Only options the file names are credited to it.
  for (const auto& [name, source] : first.cfg.Sources()) {
    check(source == "cfgfile" && doc.is_object() && doc.contains(name));
  }
  checkReadBack(first);
  return 0;
}
