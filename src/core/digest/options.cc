// The digest options by name and the settings they build.
#include "core/digest/options.h"

#include <algorithm>
#include <functional>

namespace tw::digest {
namespace {

// In these word tables the word that switches an option off stands for 0: it is accepted like any
// other word but adds no bits. Words match exactly, case included, so "Always" would be refused.
// An "always" bit for a rewrite acts on a text of any length, while an "on-truncate" bit acts only
// in a pass whose text runs past the length limit (deriveSwitches).
constexpr OptionChoice kCollapseSelectTablesWords[] = {
    {"false", 0}, {"always", kStripSelectTablesAlways}, {"on-truncate", kStripSelectTablesOnTruncate}};
constexpr OptionChoice kCollapseWhereConditionsWords[] = {
    {"false", 0}, {"always", kCollapseWhereAlways}, {"on-truncate", kCollapseWhereOnTruncate}};
// "name" and "value" are separate bits, so "both" is simply their union.
constexpr OptionChoice kDigestTagsWords[] = {
    {"no", 0}, {"name", kDigestTagNames}, {"value", kDigestTagValues}, {"both", kDigestTagNames | kDigestTagValues}};
constexpr OptionChoice kStripCaseWords[] = {{"false", 0}, {"always", kStripCaseAlways}};
constexpr OptionChoice kStripInsertColumnsWords[] = {{"false", 0}, {"always", kStripInsertColumns}};
// The on-truncate bit reaches further than the column list: in an over-long pass deriveSwitches
// lets it collapse the tables as well.
constexpr OptionChoice kStripSelectColumnsWords[] = {
    {"false", 0}, {"always", kStripSelectColumns}, {"on-truncate", kStripSelectColumnsOnTruncate}};
constexpr OptionChoice kStripUpdateColumnsWords[] = {
    {"false", 0}, {"always", kStripUpdateColumns}, {"on-truncate", kStripUpdateColumnsOnTruncate}};
constexpr OptionChoice kTruncateMultiStatementsWords[] = {{"false", 0}, {"always", kTruncateMultiStmt}};
// Not part of the flag word: the bits a trigger word adds.
constexpr OptionChoice kTriggerFlagsWords[] = {
    {"collapse-columns", kCollapseColumns}, {"collapse-tables", kCollapseTables}, {"both", kCollapseColumnsAndTables}};

using O = DigestOptions;

// Entries must stay sorted by name, because FindDigestOption does a binary search. The member
// pointer's type fixes the kind of value an option takes, and an empty choice list leaves its
// value unchecked by bitsOf. BuildSettings looks options up by these spellings, so a renamed entry
// must be renamed there too.
constexpr DigestOption kOptions[] = {
    {"collapse-select-tables", "When digesting, collapse tables referenced in SELECT statements [SELECT..FROM]",
     &O::collapseSelectTables, kCollapseSelectTablesWords},
    {"collapse-tables-regexp-select", "When digesting, collapse tables from SELECT when query matches regexp",
     &O::collapseTablesRegexpSelect, {}},
    {"collapse-where-cond-regexp",
     "When digesting, collapse the conditions referenced in the WHERE clause when query matches regexp",
     &O::collapseWhereCondRegexp, {}},
    {"collapse-where-conditions",
     "When digesting, collapse the conditions referenced in the WHERE clause of statements",
     &O::collapseWhereConditions, kCollapseWhereConditionsWords},
    {"digest-flag-triggers",
     "A comma-delimited list of strings to search for when digesting queries. If a match is found, apply the "
     "flags specified by the --trigger-flags option.",
     &O::digestFlagTriggers, {}},
    {"digest-hex-in-object-names", "Digest hex values in object names (disabling only supported in SQL dbs)",
     &O::digestHexInObjectNames, {}},
    {"digest-pfx-collapse",
     "List of comma separated prefixes that trigger aggressive digesting of the rest of the identifier",
     &O::digestPfxCollapse, {}},
    {"digest-protect-regexp", "When digesting, protect literals that match the regexp", &O::digestProtectRegexp, {}},
    {"digest-stopwords", "List of comma separated words that trigger digest truncation", &O::digestStopwords, {}},
    {"digest-tags", "Whether to digest tag components", &O::digestTags, kDigestTagsWords},
    {"max-digest-length", "Max length of query text to be digested (-1=infinite)", &O::maxDigestLength, {}},
    {"strip-case", "When digesting, remove CASE..END content", &O::stripCase, kStripCaseWords},
    {"strip-columns-regexp", "When digesting, strip columns from INSERT/SELECT/UPDATE when query matches regexp",
     &O::stripColumnsRegexp, {}},
    {"strip-columns-regexp-insert", "When digesting, strip columns from INSERT when query matches regexp",
     &O::stripColumnsRegexpInsert, {}},
    {"strip-columns-regexp-select", "When digesting, strip columns from SELECT when query matches regexp",
     &O::stripColumnsRegexpSelect, {}},
    {"strip-columns-regexp-update", "When digesting, strip columns from UPDATE when query matches regexp",
     &O::stripColumnsRegexpUpdate, {}},
    {"strip-insert-columns", "When digesting, strip columns from INSERT", &O::stripInsertColumns,
     kStripInsertColumnsWords},
    {"strip-select-columns", "When digesting, strip columns from SELECT [SELECT..FROM]", &O::stripSelectColumns,
     kStripSelectColumnsWords},
    {"strip-update-columns", "When digesting, strip columns from UPDATE [SET..WHERE]", &O::stripUpdateColumns,
     kStripUpdateColumnsWords},
    {"trigger-flags", "Specify whether to collapse columns, tables, or both when a digest trigger is matched.",
     &O::triggerFlags, kTriggerFlagsWords},
    {"truncate-multi-statements", "When digesting, keep only the first statement", &O::truncateMultiStatements,
     kTruncateMultiStatementsWords},
};
// Checked at compile time, since a misplaced entry could make the search miss options that are in
// the table. Equal neighbours pass, so this does not rule out a duplicate name.
static_assert(std::ranges::is_sorted(kOptions, {}, &DigestOption::name), "options out of name order");

// The bits of a choice option's word, or the error for a word not among
// its choices.
std::optional<OptionError> bitsOf(const DigestOptions& options, std::string_view name, std::uint32_t& bits) {
  // The lookup is dereferenced unchecked: `name` must be in the table and belong to an option held
  // as a string, or std::get below throws.
  const DigestOption& o = *FindDigestOption(name);
  const std::string& word = options.*std::get<std::string DigestOptions::*>(o.member);
  for (const OptionChoice& c : o.choices) {
    if (c.word == word) {
      bits = c.bits;
      return std::nullopt;
    }
  }
  // `bits` is left as the caller had it. The option name is a view of the table's literal, while
  // the refused word is copied, so the error may outlive `options`.
  return OptionError{o.name, word, "value not allowed"};
}

}  // namespace

std::span<const DigestOption> AllDigestOptions() { return kOptions; }

const DigestOption* FindDigestOption(std::string_view name) {
  // This finds the first entry not less than `name`, which may be another option or the end.
  // "digest-tag" lands on "digest-tags", hence the equality test, and the end is ruled out first
  // because it cannot be dereferenced.
  const auto* at = std::ranges::lower_bound(kOptions, name, {}, &DigestOption::name);
  return at != std::end(kOptions) && at->name == name ? at : nullptr;
}

std::optional<OptionError> BuildSettings(const DigestOptions& o, Settings& settings) {
  std::int64_t length = o.maxDigestLength;
  // So -1, 0 and 70000 all become 65000, while 2048 stays as it is; "infinite" still has a
  // ceiling.
  if (length < 1 || length > kMaxDigestLengthLimit) length = kMaxDigestLengthLimit;
  settings.SetMaxDigestLength(length);
  settings.SetCollapsibleIdPrefix(o.digestPfxCollapse);
  settings.SetStopwords(o.digestStopwords);

  std::uint32_t flags = 0;
  // "trigger-flags" is left out on purpose: its bits may apply only once a trigger word is found,
  // so they must not enter the flag word.
  for (const std::string_view name :
       {"collapse-select-tables", "collapse-where-conditions", "digest-tags", "strip-case", "strip-insert-columns",
        "strip-select-columns", "strip-update-columns", "truncate-multi-statements"}) {
    std::uint32_t bits = 0;
    // A refusal here leaves the length, prefixes and stopwords already set, but not the flags or
    // anything after them.
    if (auto refused = bitsOf(o, name, bits)) return refused;
    flags |= bits;
  }
  // The sense is inverted: the option is on by default and adds no bit, and turning it off sets
  // one.
  if (!o.digestHexInObjectNames) flags |= kSpareHex;
  settings.SetFlags(flags);

  // Makes a setter for one verb list. The closure owns its list but holds `settings` by reference,
  // so it must not outlive this call. The empty list serves the general expression.
  const auto columns = [&settings](std::vector<std::string> verbs) {
    return [&settings, verbs = std::move(verbs)](std::string_view e) {
      return settings.SetColumnStripRegexp(e, verbs);
    };
  };
  // The loop below applies these in array order, so moving an entry changes which expression wins.
  // The expressions are references into `o`, not copies.
  const struct {
    std::string_view option;
    const std::string& expression;
    std::function<Error(std::string_view)> set;
  } regexps[] = {
      {"digest-protect-regexp", o.digestProtectRegexp,
       [&settings](std::string_view e) { return settings.SetPreserveLiteralRegexp(e); }},
      {"collapse-tables-regexp-select", o.collapseTablesRegexpSelect,
       [&settings](std::string_view e) { return settings.SetTablesStripRegexp(e); }},
      {"collapse-where-cond-regexp", o.collapseWhereCondRegexp,
       [&settings](std::string_view e) { return settings.SetWhereClauseStripRegexp(e); }},
      {"strip-columns-regexp", o.stripColumnsRegexp, columns({})},
      {"strip-columns-regexp-insert", o.stripColumnsRegexpInsert, columns({"insert"})},
      {"strip-columns-regexp-select", o.stripColumnsRegexpSelect, columns({"select"})},
      {"strip-columns-regexp-update", o.stripColumnsRegexpUpdate, columns({"update"})},
  };
  for (const auto& r : regexps) {
    // An empty expression sets nothing: an empty tables or WHERE expression
    // would match every query.
    if (r.expression.empty()) continue;
    // A set Error carries the message that is passed on; expressions already applied stay in
    // `settings`.
    if (Error e = r.set(r.expression)) return OptionError{FindDigestOption(r.option)->name, r.expression, *e};
  }

  // The word is checked even when the trigger list is empty. The bits are kept apart from the
  // flags, and a pass adds them to its effective flags on a match.
  std::uint32_t triggerBits = 0;
  if (auto refused = bitsOf(o, "trigger-flags", triggerBits)) return refused;
  settings.SetDigestFlagTriggers(triggerBits, o.digestFlagTriggers);
  return std::nullopt;
}

const Settings& ProgramDefaults() {
  // Built on the first call and only once, even with several threads calling; the reference stays
  // valid until static objects are destroyed.
  static const Settings kDefaults = [] {
    Settings s;
    // The result can be ignored because the default words are all in their tables and the default
    // expressions are empty, so nothing is refused. Changed defaults must keep to that.
    BuildSettings(DigestOptions{}, s);
    return s;
  }();
  return kDefaults;
}

}  // namespace tw::digest
