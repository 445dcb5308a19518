// The C API's options: values in the program's grammar (the configuration
// library's value types: booleans, integers, comma-separated lists), the
// settings built by the digest library as the program builds them.
#include "capi/options.h"

#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/flagset.h"

namespace tw::capi {
namespace {

constexpr std::string_view kModes[] = {"mssql", "mysql", "pgsql", "redis"};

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
          config::StringSlice list;
          if (config::Error e = list.Set(value)) return {SetStatus::kRejected, refused(name, value, *e)};
          digest_.*member = list.Items();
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
        } else {
          T parsed{};
          const std::unique_ptr<config::Value> v = config::NewStandardValue(config::VarRef(&parsed));
          if (config::Error e = v->Set(value)) return {SetStatus::kRejected, refused(name, value, *e)};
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
