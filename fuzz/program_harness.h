// What the fuzz targets of the program's options share: one real start-up
// of tw-query-id (its own option declarations and setup, a configuration
// file of the target's choosing, no parameter store), the rendering of all
// 30 option values, and the check that every value reads back.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/ssm.h"
#include "tools/tw-query-id/options.h"

namespace fuzzharness {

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
// `configFile` as the only configuration file and no parameter store. The
// warnings are kept, not printed.
struct Program {
  tw::queryid::OptionValues values;
  tw::config::Config cfg;
  tw::queryid::LoopOptions loop;
  Error error;
  std::vector<std::string> warnings;

  Program(const std::string& configFile, std::vector<std::string> commandLine) {
    tw::queryid::describe(cfg, "# Built for fuzzing");
    cfg.ConfigFile = configFile;
    cfg.SetParameterStoreClientFactory([](std::string* why) {
      *why = "no parameter store while fuzzing";
      return std::unique_ptr<tw::config::ParameterStoreClient>();
    });
    cfg.SetWarningSink([this](const std::string& line) { warnings.push_back(line); });
    cfg.Init();
    commandLine.insert(commandLine.begin(), "tw-query-id");
    tw::config::SetCommandLine(std::move(commandLine));
    error = tw::queryid::setup(cfg, values, loop);
  }
};

// Every value renders to a text that sets it to itself again.
void checkReadBack(Program& p) {
  for (const auto& [name, shown] : render(p.values)) {
    // A Byte shown as a digit reads back as that number (the character 5 is
    // the byte 53, the text "5" the byte 5), and one shown as two UTF-8
    // bytes does not read back at all: no round trip is promised for them.
    const bool byteWithoutPromise =
        (name == "record-sep" || name == "field-sep") &&
        (shown.size() == 2 || (shown.size() == 1 && shown[0] >= '0' && shown[0] <= '9'));
    const Error e = p.cfg.Set(name, shown);
    if (byteWithoutPromise) continue;
    for (const auto& [n, text] : render(p.values)) {
      if (n == name) check(text == shown);
    }
    if (!e) continue;
    const bool emptyList = shown.empty() && (name == "digest-flag-triggers" ||
                                             name == "digest-pfx-collapse" || name == "digest-stopwords");
    check(emptyList);
  }
}

}  // namespace fuzzharness
