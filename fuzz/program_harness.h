// What the fuzz targets of the program's options share: one real start-up
// of tw-query-id (its own option declarations and setup, a configuration
// file of the target's choosing, no parameter store), the rendering of all
// 30 option values, and the check that every value reads back.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/ssm.h"
#include "core/digest/options.h"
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
  Rendering r = {
      {"decimal", b(v.decimal)},
      {"extra-fields", std::to_string(v.extraFields)},
      {"field-sep", v.fieldSep.String()},
      {"help-secret", b(v.helpSecret)},
      {"license", b(v.license)},
      {"mode", v.mode.String()},
      {"record-sep", v.recordSep.String()},
      {"show-digest", b(v.showDigest)},
      {"show-verb", b(v.showVerb)},
  };
  // The digest options: words and lists as their config values hold them
  // once setup has declared them, the rest (and all of them before) as the
  // digest options do.
  using tw::digest::DigestOptions;
  for (const tw::digest::DigestOption& o : tw::digest::AllDigestOptions()) {
    std::string text;
    if (const auto* list = std::get_if<std::vector<std::string> DigestOptions::*>(&o.member)) {
      const auto declared = v.lists.find(o.name);
      text = declared != v.lists.end() ? declared->second.String()
                                       : tw::config::StringSlice(v.digestOptions.**list).String();
    } else if (const auto choice = v.choices.find(o.name); choice != v.choices.end()) {
      text = choice->second.String();
    } else if (const auto* flag = std::get_if<bool DigestOptions::*>(&o.member)) {
      text = b(v.digestOptions.**flag);
    } else if (const auto* number = std::get_if<std::int64_t DigestOptions::*>(&o.member)) {
      text = std::to_string(v.digestOptions.**number);
    } else {
      text = v.digestOptions.*std::get<std::string DigestOptions::*>(o.member);
    }
    r.emplace_back(std::string(o.name), std::move(text));
  }
  std::sort(r.begin(), r.end());
  return r;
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
