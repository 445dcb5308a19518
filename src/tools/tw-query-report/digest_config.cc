// tw-query-id's options and engines, used as tw-query-id uses them.
//
// The settings are built by tw-query-id's own setup, once, before the first
// record; they and the mode come back in LoopOptions.
// The record loop there digests a record in place in its input buffer; here
// the reader's bytes stay as logged (they are the example), so each query is
// copied to a scratch buffer that is reused.
#include "tools/tw-query-report/digest_config.h"

#include <cstring>

#include "core/digest/redis/digest.h"

namespace tw::queryreport {
namespace {

std::optional<Engine> engineOfMode(std::string_view mode) {
  if (mode == "mssql") return Engine::kMssql;
  if (mode == "mysql") return Engine::kMysql;
  if (mode == "pgsql") return Engine::kPgsql;
  if (mode == "redis") return Engine::kRedis;
  return std::nullopt;
}

}  // namespace

config::Error ParseWithDigestOptions(config::Config& cfg, DigestOptionValues& values, DigestOptions& out) {
  cfg.Hide({"record-sep"});
  queryid::LoopOptions loop;
  if (config::Error e = queryid::setup(cfg, values, loop)) return e;
  out.mode = cfg.WasSet("mode") ? engineOfMode(loop.mode) : std::nullopt;
  out.settings = loop.settings;
  out.fieldSep = loop.fieldSep;
  out.extraFields = cfg.WasSet("extra-fields") ? std::optional<std::uint64_t>(loop.extraFields) : std::nullopt;
  out.decimal = loop.decimal;
  out.showVerb = loop.showVerb;
  out.showDigest = loop.showDigest;
  return std::nullopt;
}

Engine FormatEngine(logs::Format format) {
  switch (format) {
    case logs::Format::kPgStderr:
    case logs::Format::kPgCsv:
    case logs::Format::kPgJson: return Engine::kPgsql;
    case logs::Format::kMysqlGeneral:
    case logs::Format::kMysqlSlow: return Engine::kMysql;
    case logs::Format::kRedisMonitor: return Engine::kRedis;
    case logs::Format::kAuto: break;
  }
  return Engine::kMssql;  // tw-query-id's default
}

Digester::Digester(const digest::Settings& settings) : settings_(settings) {}

bool Digester::Digest(std::string_view query, Engine engine, Result& result) {
  if (query.empty()) return false;
  scratch_.assign(query);
  char* p = scratch_.data();
  char* const end = p + scratch_.size();
  while ((p = static_cast<char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)))) != nullptr) *p++ = ' ';
  std::uint32_t flags = 0;
  switch (engine) {
    case Engine::kRedis:
      redis::Digest(scratch_, {}, redisVerb_, redisDigest_);
      result.verb = redisVerb_;
      result.digest = redisDigest_;
      result.id = ids_.ID(redisDigest_);
      return true;
    case Engine::kMysql: flags |= digest::kMysql; break;
    case Engine::kPgsql: flags |= digest::kPgsql; break;
    case Engine::kMssql: flags |= digest::kMssql; break;
  }
  digest::Digest(scratch_.data(), scratch_.size(), flags, settings_, nullptr, sql_);
  result.verb = sql_.Verb;
  result.digest = sql_.Digest;
  result.id = ids_.ID(sql_.Digest);
  return true;
}

}  // namespace tw::queryreport
