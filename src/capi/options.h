// The digest options of the C API: the program's option names, value
// grammar and defaults, and the engine they make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/digest/digest.h"

namespace tw::capi {

enum class SetStatus : std::uint8_t { kOk, kUnknown, kRejected };

struct SetResult {
  SetStatus status = SetStatus::kOk;
  std::string message;
};

// "mode" and the program's 21 digest options, each at the program's default
// until set.
class Options {
 public:
  Options();
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // As the program takes `-name value`: a rejected value changes nothing.
  SetResult Set(std::string_view name, std::string_view value);

  config::StringChoose mode = config::NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
  config::StringChoose collapseSelectTables = config::NewStringChooseMap(
      "false", {{"false", 0}, {"always", 0x40000}, {"on-truncate", 0x80000}});
  config::StringChoose collapseWhereConditions = config::NewStringChooseMap(
      "false", {{"false", 0}, {"always", 0x100000}, {"on-truncate", 0x200000}});
  config::StringChoose digestTags = config::NewStringChooseMap(
      "no", {{"no", 0}, {"name", 0x400}, {"value", 0x800}, {"both", 0xC00}});
  config::StringChoose stripCase =
      config::NewStringChooseMap("false", {{"false", 0}, {"always", 0x400000}});
  config::StringChoose stripInsertColumns =
      config::NewStringChooseMap("false", {{"false", 0}, {"always", 0x200}});
  config::StringChoose stripSelectColumns = config::NewStringChooseMap(
      "false", {{"false", 0}, {"always", 0x20}, {"on-truncate", 0x40}});
  config::StringChoose stripUpdateColumns = config::NewStringChooseMap(
      "false", {{"false", 0}, {"always", 0x80}, {"on-truncate", 0x100}});
  config::StringChoose truncateMultiStatements =
      config::NewStringChooseMap("false", {{"false", 0}, {"always", 0x20000}});
  config::StringChoose triggerFlags = config::NewStringChooseMap(
      "collapse-columns",
      {{"collapse-columns", 0x2A0}, {"collapse-tables", 0x40000}, {"both", 0x402A0}});
  config::StringSlice digestFlagTriggers;
  config::StringSlice digestPfxCollapse{"temp_", "tmp_"};
  config::StringSlice digestStopwords;
  bool digestHexInObjectNames = true;
  std::int64_t maxDigestLength = 2048;
  std::string collapseTablesRegexpSelect;
  std::string collapseWhereCondRegexp;
  std::string digestProtectRegexp;
  std::string stripColumnsRegexp;
  std::string stripColumnsRegexpInsert;
  std::string stripColumnsRegexpSelect;
  std::string stripColumnsRegexpUpdate;

 private:
  // Each option's value object, by name; the standard kinds are wrapped.
  std::map<std::string, config::Value*, std::less<>> values_;
  std::vector<std::unique_ptr<config::Value>> wrapped_;
};

// The settings one digester digests with.
class Engine {
 public:
  explicit Engine(const Options& options);

  bool IsRedis() const { return redis_; }
  // The most bytes of a query the SQL digest reads.
  std::size_t ReadLimit() const { return readLimit_; }
  // The SQL digest of `text` (rewritten in place) in the digester's dialect.
  void DigestSql(char* text, std::size_t size, digest::SqlDigestResult& result) const;

 private:
  bool redis_ = false;
  std::uint32_t flags_ = 0;
  std::size_t readLimit_ = 0;
};

}  // namespace tw::capi
