// The program's options and the hand-over of the digest settings.
//
// The settings go to the SQL engine once, here, before the first record;
// nothing changes them afterwards. The maximum digest length is always
// replaced: values outside 1..65000 (-1 included) become 65000. An empty
// regular expression is not handed over, so the engine keeps its own.
#include "tools/tw-query-id/options.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/digest/digest.h"
#include "tools/tw-query-id/io.h"

namespace tw::queryid {
namespace {

constexpr std::int64_t kMaxDigestLengthLimit = 65000;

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
  cfg.AddMultiple({
      {"collapse-select-tables",
       {"When digesting, collapse tables referenced in SELECT statements [SELECT..FROM]",
        &v.collapseSelectTables, true}},
      {"collapse-tables-regexp-select",
       {"When digesting, collapse tables from SELECT when query matches regexp",
        &v.collapseTablesRegexpSelect, true}},
      {"collapse-where-cond-regexp",
       {"When digesting, collapse the conditions referenced in the WHERE clause when query "
        "matches regexp",
        &v.collapseWhereCondRegexp, true}},
      {"collapse-where-conditions",
       {"When digesting, collapse the conditions referenced in the WHERE clause of statements",
        &v.collapseWhereConditions, true}},
      {"digest-flag-triggers",
       {"A comma-delimited list of strings to search for when digesting queries. If a match is "
        "found, apply the flags specified by the --trigger-flags option.",
        &v.digestFlagTriggers, true}},
      {"digest-hex-in-object-names",
       {"Digest hex values in object names (disabling only supported in SQL dbs)",
        &v.digestHexInObjectNames, true}},
      {"digest-pfx-collapse",
       {"List of comma separated prefixes that trigger aggressive digesting of the rest of the "
        "identifier",
        &v.digestPfxCollapse, true}},
      {"digest-protect-regexp",
       {"When digesting, protect literals that match the regexp", &v.digestProtectRegexp, true}},
      {"digest-stopwords",
       {"List of comma separated words that trigger digest truncation", &v.digestStopwords, true}},
      {"digest-tags", {"Whether to digest tag components", &v.digestTags, true}},
      {"max-digest-length",
       {"Max length of query text to be digested (-1=infinite)", &v.maxDigestLength, true}},
      {"strip-case", {"When digesting, remove CASE..END content", &v.stripCase, true}},
      {"strip-columns-regexp",
       {"When digesting, strip columns from INSERT/SELECT/UPDATE when query matches regexp",
        &v.stripColumnsRegexp, true}},
      {"strip-columns-regexp-insert",
       {"When digesting, strip columns from INSERT when query matches regexp",
        &v.stripColumnsRegexpInsert, true}},
      {"strip-columns-regexp-select",
       {"When digesting, strip columns from SELECT when query matches regexp",
        &v.stripColumnsRegexpSelect, true}},
      {"strip-columns-regexp-update",
       {"When digesting, strip columns from UPDATE when query matches regexp",
        &v.stripColumnsRegexpUpdate, true}},
      {"strip-insert-columns",
       {"When digesting, strip columns from INSERT", &v.stripInsertColumns, true}},
      {"strip-select-columns",
       {"When digesting, strip columns from SELECT [SELECT..FROM]", &v.stripSelectColumns, true}},
      {"strip-update-columns",
       {"When digesting, strip columns from UPDATE [SET..WHERE]", &v.stripUpdateColumns, true}},
      {"trigger-flags",
       {"Specify whether to collapse columns, tables, or both when a digest trigger is matched.",
        &v.triggerFlags, true}},
      {"truncate-multi-statements",
       {"When digesting, keep only the first statement", &v.truncateMultiStatements, true}},
  });
  if (config::Error e = baseSetup(cfg, v)) return e;

  std::int64_t length = v.maxDigestLength;
  if (length < 1 || length > kMaxDigestLengthLimit) length = kMaxDigestLengthLimit;
  digest::SetMaxDigestLength(length);
  digest::SetCollapsibleIdPrefix(v.digestPfxCollapse.Items());
  digest::SetStopwords(v.digestStopwords.Items());

  std::uint32_t flags = 0;
  for (const config::StringChoose* choice :
       {&v.collapseSelectTables, &v.collapseWhereConditions, &v.digestTags, &v.stripCase,
        &v.stripInsertColumns, &v.stripSelectColumns, &v.stripUpdateColumns,
        &v.truncateMultiStatements}) {
    flags |= static_cast<std::uint32_t>(choice->Int());
  }
  if (!v.digestHexInObjectNames) flags |= digest::kSpareHex;

  // In this order; the first failure ends the sequence. The general column
  // expression comes before the per-verb ones so that they override it.
  using Setter = std::function<digest::Error(std::string_view)>;
  const auto columns = [](std::vector<std::string> verbs) -> Setter {
    return [verbs = std::move(verbs)](std::string_view e) {
      return digest::SetColumnStripRegexp(e, verbs);
    };
  };
  const struct {
    std::string_view option;
    const std::string& expression;
    Setter setter;
  } regexps[] = {
      {"digest-protect-regexp", v.digestProtectRegexp, digest::SetPreserveLiteralRegexp},
      {"collapse-tables-regexp-select", v.collapseTablesRegexpSelect, digest::SetTablesStripRegexp},
      {"collapse-where-cond-regexp", v.collapseWhereCondRegexp, digest::SetWhereClauseStripRegexp},
      {"strip-columns-regexp", v.stripColumnsRegexp, columns({})},
      {"strip-columns-regexp-insert", v.stripColumnsRegexpInsert, columns({"insert"})},
      {"strip-columns-regexp-select", v.stripColumnsRegexpSelect, columns({"select"})},
      {"strip-columns-regexp-update", v.stripColumnsRegexpUpdate, columns({"update"})},
  };
  for (const auto& r : regexps) {
    if (r.expression.empty()) continue;  // the engine keeps its default
    if (digest::Error e = r.setter(r.expression)) {
      // RE2 quotes the pattern, or the piece it stumbled on, in its message.
      if (cfg.FromSecureString(r.option)) {
        return "Invalid " + std::string(r.option) + " regexp " + config::Quote("<sensitive>") +
               ": " + config::Redact(*e, r.expression);
      }
      return "Invalid " + std::string(r.option) + " regexp " + config::Quote(r.expression) +
             ": " + *e;
    }
  }

  if (!v.digestFlagTriggers.Items().empty()) {
    digest::SetDigestFlagTriggers(static_cast<std::uint32_t>(v.triggerFlags.Int()),
                                  v.digestFlagTriggers.Items());
  }

  loop.mode = v.mode.String();
  loop.recordSep = v.recordSep.Get();
  loop.fieldSep = v.fieldSep.Get();
  loop.extraFields = v.extraFields;
  loop.decimal = v.decimal;
  loop.showVerb = v.showVerb;
  loop.showDigest = v.showDigest;
  loop.sqlFlags = flags;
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
