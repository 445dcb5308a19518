// Fuzzes the JSON configuration file reader with the program's real start-up:
// the input is the body of the one configuration file, read through Parse
// with the 30 options of tw-query-id declared by the program's own setup.
//
// Checked for every input: no crash or uncaught exception; the same input
// gives the same error, values and warnings twice; an option the file does
// not name keeps its default; a file read without error warns of exactly its
// unknown members; every value renders to a text that sets it to itself again
// (a Byte that renders as a digit or as two UTF-8 bytes, and an empty list,
// promise nothing, but even they must stay as they are).
//
// The reader's guards also run on the input itself, in a buffer of exactly
// its size: a NUL byte is always an error, and the nesting pre-scan finds
// exactly the depth of every document the parser reads.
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

#include "config/reading.h"
#include "program_harness.h"

namespace {

using namespace fuzzharness;
using tw::config::Error;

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

// Containers open at the deepest point, counted without recursion.
std::size_t depthOf(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo = {{&root, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const nlohmann::json& child : *v) todo.push_back({&child, depth + 1});
  }
  return deepest;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool hasNul = body.find('\0') != std::string_view::npos;
  check(tw::config::NulByteError(body).has_value() == hasNul);
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!hasNul && !doc.is_discarded()) {
    const std::size_t depth = depthOf(doc);
    check(!tw::config::NestsDeeperThan(body, depth));
    check(depth == 0 || tw::config::NestsDeeperThan(body, depth - 1));
  }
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
  check(first.warnings == second.warnings);
  if (!first.error && !hasNul && doc.is_object()) {
    std::vector<std::string> unknown;
    for (const auto& [name, value] : doc.items()) {
      bool declared = name == "config-file" || name == "parameter-store-prefix";
      for (const auto& [option, shown] : render(first.values)) declared = declared || option == name;
      if (!declared) unknown.push_back("ignoring unknown option " + tw::config::Quote(name) + " in " + configPath);
    }
    check(first.warnings == unknown);
  }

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
