// The program's options and the digest settings they build (the digest
// library's options.h says what each digest option sets). The settings are
// built once, here, before the first record; nothing changes them
// afterwards.
#include "tools/tw-query-id/options.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/digest/digest.h"
#include "tools/tw-query-id/io.h"

namespace tw::queryid {
namespace {

// Exits with status 0 once the text is out; a failed write is returned as
// the start-up error.
config::Error printAndExit(std::string_view text) {
  if (const int error = WriteAll(1, text)) return std::string("error writing output: ") + std::strerror(error);
  std::exit(0);
}

}  // namespace

void describe(config::Config& cfg, std::string_view buildVersion) {
  cfg.Name = "tw-query-id";
  cfg.Version = "1.8.273";
  // The second line, which the usage text prints under the first, says how
  // input is found.
  cfg.Synopsis =
      "Tarnwell's command line tool to generate query IDs.\n"
      "Usage: tw-query-id [option ...] [file ...]; reads the files in order (\"-\" is standard input), "
      "or standard input when none is named";
  cfg.ConfigFile = "/etc/tarnwell/tw-query-id.conf";
  cfg.EnvPrefix = "TW";
  cfg.ParameterStorePrefix = "";
  cfg.BuildVersion = buildVersion;
}

config::Error setup(config::Config& cfg, OptionValues& v, LoopOptions& loop) {
  config::Options options;
  for (const digest::DigestOption& o : digest::AllDigestOptions()) {
    config::VarRef var = std::visit(
        [&](auto member) -> config::VarRef {
          auto& value = v.digestOptions.*member;
          using T = std::remove_reference_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            return &v.lists.emplace(o.name, config::StringSlice(value)).first->second;
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (o.choices.empty()) return &value;
            std::map<std::string, std::int64_t> words;
            for (const digest::OptionChoice& c : o.choices) words.emplace(c.word, c.bits);
            return &v.choices.emplace(o.name, config::NewStringChooseMap(value, std::move(words))).first->second;
          } else {
            return &value;
          }
        },
        o.member);
    options.emplace(o.name, config::Option{std::string(o.usage), var, true});
  }
  cfg.AddMultiple(options);
  if (config::Error e = baseSetup(cfg, v)) return e;

  for (const digest::DigestOption& o : digest::AllDigestOptions()) {
    if (auto* member = std::get_if<std::vector<std::string> digest::DigestOptions::*>(&o.member)) {
      v.digestOptions.**member = v.lists.at(o.name).Items();
    } else if (auto* member = std::get_if<std::string digest::DigestOptions::*>(&o.member); member && !o.choices.empty()) {
      v.digestOptions.**member = v.choices.at(o.name).String();
    }
  }
  if (auto refused = digest::BuildSettings(v.digestOptions, loop.settings)) {
    const std::string name(refused->option);
    if (!digest::FindDigestOption(name)->choices.empty()) {
      // The parse refuses such words before; only other callers reach this.
      return "invalid value " + config::Quote(refused->value) + " for flag -" + name + ": " + refused->message;
    }
    // RE2 quotes the pattern, or the piece it stumbled on, in its message.
    if (cfg.FromSecureString(name)) {
      return "Invalid " + name + " regexp " + config::Quote("<sensitive>") + ": " +
             config::Redact(refused->message, refused->value);
    }
    return "Invalid " + name + " regexp " + config::Quote(refused->value) + ": " + refused->message;
  }

  loop.mode = v.mode.String();
  loop.recordSep = v.recordSep.Get();
  loop.fieldSep = v.fieldSep.Get();
  loop.extraFields = v.extraFields;
  loop.decimal = v.decimal;
  loop.showVerb = v.showVerb;
  loop.showDigest = v.showDigest;
  return std::nullopt;
}

config::Error baseSetup(config::Config& cfg, OptionValues& v) {
  cfg.AddMultiple({
      {"help-secret", {"Print all configuration options", &v.helpSecret, true}},
      {"license", {"", &v.license}},
      {"mode", {"Digest mode: mssql (default), mysql, pgsql, redis", &v.mode}},
      {"record-sep",
       {"Record (query) separator; as char or base 8, 10 or 16 integer", &v.recordSep}},
      {"field-sep", {"Field separator; used only when extra-fields > 0", &v.fieldSep}},
      {"extra-fields",
       {"Number of fields to pass through; field-sep ignored after this many", &v.extraFields}},
      {"decimal", {"Print the resulting query ID in base 10, rather than base 16", &v.decimal}},
      {"show-digest", {"Whether to print the digested query", &v.showDigest}},
      {"show-verb", {"Whether to print the verb detected for the query", &v.showVerb}},
  });
  if (config::Error e = cfg.Parse()) return e;
  if (v.helpSecret) return printAndExit(cfg.UsageString(true));
  if (v.license) return printAndExit(std::string(LicenseNotice()) + "\n");
  return std::nullopt;
}

}  // namespace tw::queryid
