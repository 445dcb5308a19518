// The options of the C API: "mode" and the digest options of the digest
// library's table (core/digest/options.h), their text read as the program
// reads its command line, and the settings one digester digests with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest/digest.h"
#include "core/digest/options.h"

namespace tw::capi {

enum class SetStatus : std::uint8_t { kOk, kUnknown, kRejected };

struct SetResult {
  SetStatus status = SetStatus::kOk;
  std::string message;
};

// Every option at the program's default until set.
class Options {
 public:
  // As the program takes `-name value`: a rejected value changes nothing.
  // A regular expression is compiled here, so a bad one is refused at once.
  SetResult Set(std::string_view name, std::string_view value);

  const std::string& Mode() const { return mode_; }
  const digest::DigestOptions& Digest() const { return digest_; }

 private:
  std::string mode_ = "mssql";  // the program's default
  digest::DigestOptions digest_;
};

// What one digester digests with; never changed once made.
class Engine {
 public:
  // The settings of `options`; a value refused on the way is returned in
  // `error` (set cannot let one through, so this is a second guard).
  static std::optional<Engine> Make(const Options& options, std::string& error);
  // The program's defaults, in its default mode.
  static Engine Defaults();

  bool IsRedis() const { return redis_; }
  // The most bytes of a query the SQL digest reads: the maximum digest
  // length and the 63 bytes a token that starts before it may run past it.
  std::size_t ReadLimit() const { return readLimit_; }
  // The SQL digest of `text` (rewritten in place) in the digester's dialect.
  void DigestSql(char* text, std::size_t size, digest::SqlDigestResult& result) const {
    digest::Digest(text, size, dialect_, settings_, nullptr, result);
  }

 private:
  Engine(std::string_view mode, digest::Settings settings);

  bool redis_ = false;
  std::uint32_t dialect_ = 0;
  digest::Settings settings_;
  std::size_t readLimit_ = 0;
};

}  // namespace tw::capi
