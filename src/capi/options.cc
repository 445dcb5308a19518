// The digest options of the C API, read as the program reads them.
#include "capi/options.h"

#include <re2/re2.h>

#include "config/flagset.h"

namespace tw::capi {
namespace {

constexpr std::int64_t kMaxDigestLengthLimit = 65000;

// The regular-expression options: each is compiled when set, so a bad one
// is refused at once, with the program's message.
bool isRegexpOption(std::string_view name) { return name.ends_with("-regexp") || name.find("-regexp-") != std::string_view::npos; }

}  // namespace

Options::Options() {
  const auto standard = [this](std::string_view name, config::VarRef var) {
    wrapped_.push_back(config::NewStandardValue(var));
    values_.emplace(name, wrapped_.back().get());
  };
  values_ = {
      {"mode", &mode},
      {"collapse-select-tables", &collapseSelectTables},
      {"collapse-where-conditions", &collapseWhereConditions},
      {"digest-tags", &digestTags},
      {"strip-case", &stripCase},
      {"strip-insert-columns", &stripInsertColumns},
      {"strip-select-columns", &stripSelectColumns},
      {"strip-update-columns", &stripUpdateColumns},
      {"truncate-multi-statements", &truncateMultiStatements},
      {"trigger-flags", &triggerFlags},
      {"digest-flag-triggers", &digestFlagTriggers},
      {"digest-pfx-collapse", &digestPfxCollapse},
      {"digest-stopwords", &digestStopwords},
  };
  standard("digest-hex-in-object-names", &digestHexInObjectNames);
  standard("max-digest-length", &maxDigestLength);
  standard("collapse-tables-regexp-select", &collapseTablesRegexpSelect);
  standard("collapse-where-cond-regexp", &collapseWhereCondRegexp);
  standard("digest-protect-regexp", &digestProtectRegexp);
  standard("strip-columns-regexp", &stripColumnsRegexp);
  standard("strip-columns-regexp-insert", &stripColumnsRegexpInsert);
  standard("strip-columns-regexp-select", &stripColumnsRegexpSelect);
  standard("strip-columns-regexp-update", &stripColumnsRegexpUpdate);
}

SetResult Options::Set(std::string_view name, std::string_view value) {
  const auto it = values_.find(name);
  if (it == values_.end()) {
    return {SetStatus::kUnknown, "no digest option " + config::Quote(name)};
  }
  if (isRegexpOption(name) && !value.empty() && !(name == "digest-protect-regexp" && value == "*")) {
    RE2::Options o;
    o.set_log_errors(false);
    const RE2 re(re2::StringPiece(value.data(), value.size()), o);
    if (!re.ok()) {
      return {SetStatus::kRejected, "Invalid " + std::string(name) + " regexp " + config::Quote(value) +
                                        ": error parsing regexp: " + re.error()};
    }
  }
  if (config::Error e = it->second->Set(value)) {
    return {SetStatus::kRejected,
            "invalid value " + config::Quote(value) + " for option " + std::string(name) + ": " + *e};
  }
  return {};
}

}  // namespace tw::capi

namespace tw::capi {

Engine::Engine(const Options& o) {
  redis_ = o.mode.Is("redis");
  std::int64_t length = o.maxDigestLength;
  if (length < 1 || length > kMaxDigestLengthLimit) length = kMaxDigestLengthLimit;
  readLimit_ = static_cast<std::size_t>(length) + 63;
  std::uint32_t flags = 0;
  for (const config::StringChoose* choice :
       {&o.collapseSelectTables, &o.collapseWhereConditions, &o.digestTags, &o.stripCase,
        &o.stripInsertColumns, &o.stripSelectColumns, &o.stripUpdateColumns, &o.truncateMultiStatements}) {
    flags |= static_cast<std::uint32_t>(choice->Int());
  }
  if (!o.digestHexInObjectNames) flags |= digest::kSpareHex;
  if (o.mode.Is("mysql")) flags |= digest::kMysql;
  if (o.mode.Is("pgsql")) flags |= digest::kPgsql;
  if (o.mode.Is("mssql")) flags |= digest::kMssql;
  flags_ = flags;
  digest::ResetSettings();
  digest::SetMaxDigestLength(length);
  digest::SetCollapsibleIdPrefix(o.digestPfxCollapse.Items());
  digest::SetStopwords(o.digestStopwords.Items());
  if (!o.digestProtectRegexp.empty()) digest::SetPreserveLiteralRegexp(o.digestProtectRegexp);
  if (!o.collapseTablesRegexpSelect.empty()) digest::SetTablesStripRegexp(o.collapseTablesRegexpSelect);
  if (!o.collapseWhereCondRegexp.empty()) digest::SetWhereClauseStripRegexp(o.collapseWhereCondRegexp);
  if (!o.stripColumnsRegexp.empty()) digest::SetColumnStripRegexp(o.stripColumnsRegexp, {});
  if (!o.stripColumnsRegexpInsert.empty()) digest::SetColumnStripRegexp(o.stripColumnsRegexpInsert, {"insert"});
  if (!o.stripColumnsRegexpSelect.empty()) digest::SetColumnStripRegexp(o.stripColumnsRegexpSelect, {"select"});
  if (!o.stripColumnsRegexpUpdate.empty()) digest::SetColumnStripRegexp(o.stripColumnsRegexpUpdate, {"update"});
  if (!o.digestFlagTriggers.Items().empty()) {
    digest::SetDigestFlagTriggers(static_cast<std::uint32_t>(o.triggerFlags.Int()), o.digestFlagTriggers.Items());
  }
}

void Engine::DigestSql(char* text, std::size_t size, digest::SqlDigestResult& result) const {
  digest::Digest(text, size, flags_, nullptr, result);
}

}  // namespace tw::capi
