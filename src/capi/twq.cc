// The C API over the digest engines and the query ID (tw-query-id/twq.h).
//
// A digester holds its settings and never changes after twq_new, so threads
// share it freely. What a digest writes lives in per-thread working memory:
// the SQL engine rewrites its text in place, so the part of the query it
// reads is copied first (the caller's query is never written), and an ID
// cache answers repeated digests without an MD5, as in the program's loop.
// Nothing crosses the boundary as an exception: every call returns a status.
#include "tw-query-id/twq.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "capi/options.h"
#include "core/digest/digest.h"
#include "core/ident/ident.h"
#include "core/redis/digest.h"

struct twq_options {
  tw::capi::Options values;
  std::string message;
};

struct twq_digester {
  tw::capi::Engine engine;
  // Names this digester's answers in the threads' query memos. A count, not
  // the address: a new digester may be given the address of a freed one.
  std::uint64_t serial;
};

namespace {

// One thread's working memory. The copy of a query stands at the end of its
// block, so that a read past the copy leaves the block (and AddressSanitizer
// reports it) instead of meeting an earlier query's bytes.
class Work {
 public:
  ~Work() { std::free(block_); }

  // Room for `size` bytes that end where the block ends.
  char* place(std::size_t size) {
    if (size > capacity_) {
      const std::size_t grown = std::max(size, capacity_ + capacity_ / 2);
      char* block = static_cast<char*>(std::realloc(block_, grown));
      if (block == nullptr) throw std::bad_alloc();
      block_ = block;
      capacity_ = grown;
    }
    return block_ + capacity_ - size;
  }

  tw::digest::SqlDigestResult sql;
  std::string redisVerb, redisDigest;
  tw::ident::IDCache ids;
  // The IDs of recent queries, under their digesters' serials: logs say
  // "BEGIN", "COMMIT" and their prepared statements again and again, and an
  // ID is a pure function of the query and the settings.
  tw::ident::TextMemo queries;

 private:
  char* block_ = nullptr;
  std::size_t capacity_ = 0;
};

// Out of line for the reason the engine's is: one look at the thread's
// memory per call.
[[gnu::noinline]] Work& work() {
  thread_local Work w;
  return w;
}

struct Digested {
  std::string_view digest, verb;
};

// The SQL digest of a query, in the calling thread's working memory. The
// engine reads no further than the maximum digest length and the 63 bytes
// a token may run past it, so only that much is copied: a query of a
// gigabyte costs no more memory than one of 64 KiB.
Digested sqlDigest(Work& w, const tw::capi::Engine& e, const char* query, std::size_t length) {
  const std::size_t window = std::min(length, e.ReadLimit());
  char* text = w.place(window);
  if (window > 0) std::memcpy(text, query, window);
  e.DigestSql(text, window, w.sql);
  return {w.sql.Digest, w.sql.Verb};
}

Digested redisDigest(Work& w, const char* line, std::size_t length) {
  tw::redis::Digest(std::string_view(line, length), {}, w.redisVerb, w.redisDigest);
  return {w.redisDigest, w.redisVerb};
}

Digested digestAny(Work& w, const tw::capi::Engine& e, const char* query, std::size_t length) {
  return e.IsRedis() ? redisDigest(w, query, length) : sqlDigest(w, e, query, length);
}

std::uint64_t queryID(Work& w, const twq_digester& d, const char* query, std::size_t length) {
  return w.queries.Get(d.serial, std::string_view(query, length),
                       [&] { return w.ids.ID(digestAny(w, d.engine, query, length).digest); });
}

std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> count{0};
  return count.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The status of the exception being handled.
int statusOfFault() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return TWQ_ENOMEM;
  } catch (...) {
    return TWQ_EFAULT;
  }
}

bool badBytes(const char* p, std::size_t length) { return p == nullptr && length > 0; }

// The texts of a digest into the caller's buffer: digest, NUL, verb, NUL.
int deliver(Work& w, const Digested& d, char* buffer, std::size_t capacity, twq_digest* result) {
  result->id = w.ids.ID(d.digest);
  result->digest_length = d.digest.size();
  result->verb_length = d.verb.size();
  if (buffer == nullptr || capacity < 2 || capacity - 2 < d.digest.size() ||
      capacity - 2 - d.digest.size() < d.verb.size()) {
    result->digest = nullptr;
    result->verb = nullptr;
    return TWQ_ENOSPACE;
  }
  char* p = buffer;
  if (!d.digest.empty()) std::memcpy(p, d.digest.data(), d.digest.size());
  p[d.digest.size()] = '\0';
  result->digest = p;
  p += d.digest.size() + 1;
  if (!d.verb.empty()) std::memcpy(p, d.verb.data(), d.verb.size());
  p[d.verb.size()] = '\0';
  result->verb = p;
  return TWQ_OK;
}

}  // namespace

extern "C" {

const char* twq_strerror(int status) {
  switch (status) {
    case TWQ_OK: return "success";
    case TWQ_EINVAL: return "invalid argument";
    case TWQ_EOPTION: return "no digest option of that name";
    case TWQ_EVALUE: return "value not allowed for the option";
    case TWQ_EMODE: return "not an SQL digester (mode redis)";
    case TWQ_ENOSPACE: return "buffer too small for the result";
    case TWQ_ENOMEM: return "out of memory";
    case TWQ_EFAULT: return "fault inside the digest";
  }
  return "unknown status";
}

const char* twq_version(void) { return TW_VERSION; }

twq_options* twq_options_new(void) {
  try {
    return new twq_options;
  } catch (...) {
    return nullptr;
  }
}

int twq_options_set(twq_options* options, const char* name, const char* value) {
  if (options == nullptr) return TWQ_EINVAL;
  try {
    options->message.clear();
    if (name == nullptr || value == nullptr) {
      options->message = "option name and value must not be NULL";
      return TWQ_EINVAL;
    }
    const tw::capi::SetResult r = options->values.Set(name, value);
    if (r.status == tw::capi::SetStatus::kOk) return TWQ_OK;
    options->message = r.message;
    return r.status == tw::capi::SetStatus::kUnknown ? TWQ_EOPTION : TWQ_EVALUE;
  } catch (...) {
    const int status = statusOfFault();
    options->message = twq_strerror(status);
    return status;
  }
}

const char* twq_options_message(const twq_options* options) {
  return options == nullptr ? "" : options->message.c_str();
}

void twq_options_free(twq_options* options) { delete options; }

int twq_new(const twq_options* options, twq_digester** digester) {
  if (digester == nullptr) return TWQ_EINVAL;
  *digester = nullptr;
  try {
    if (options == nullptr) {
      *digester = new twq_digester{tw::capi::Engine::Defaults(), nextSerial()};
      return TWQ_OK;
    }
    std::string error;
    std::optional<tw::capi::Engine> engine = tw::capi::Engine::Make(options->values, error);
    if (!engine) return TWQ_EVALUE;
    *digester = new twq_digester{std::move(*engine), nextSerial()};
    return TWQ_OK;
  } catch (...) {
    return statusOfFault();
  }
}

void twq_free(twq_digester* digester) { delete digester; }

int twq_sql_digest(const twq_digester* digester, const char* query, std::size_t length, char* buffer,
                   std::size_t capacity, twq_digest* result) {
  if (digester == nullptr || result == nullptr || badBytes(query, length)) return TWQ_EINVAL;
  if (digester->engine.IsRedis()) return TWQ_EMODE;
  try {
    Work& w = work();
    return deliver(w, sqlDigest(w, digester->engine, query, length), buffer, capacity, result);
  } catch (...) {
    return statusOfFault();
  }
}

int twq_redis_digest(const twq_digester* digester, const char* line, std::size_t length, char* buffer,
                     std::size_t capacity, twq_digest* result) {
  if (digester == nullptr || result == nullptr || badBytes(line, length)) return TWQ_EINVAL;
  try {
    Work& w = work();
    return deliver(w, redisDigest(w, line, length), buffer, capacity, result);
  } catch (...) {
    return statusOfFault();
  }
}

int twq_query_id(const twq_digester* digester, const char* query, std::size_t length, std::uint64_t* id) {
  if (digester == nullptr || id == nullptr || badBytes(query, length)) return TWQ_EINVAL;
  try {
    Work& w = work();
    *id = queryID(w, *digester, query, length);
    return TWQ_OK;
  } catch (...) {
    *id = 0;
    return statusOfFault();
  }
}

int twq_query_ids(const twq_digester* digester, const char* const* queries, const std::size_t* lengths,
                  std::size_t count, std::uint64_t* ids, std::size_t* failed) {
  if (digester == nullptr || (count > 0 && (queries == nullptr || lengths == nullptr || ids == nullptr))) {
    return TWQ_EINVAL;
  }
  Work* w = nullptr;
  try {
    w = &work();
  } catch (...) {
    return statusOfFault();
  }
  int first = TWQ_OK;
  for (std::size_t i = 0; i < count; ++i) {
    int status = TWQ_OK;
    if (badBytes(queries[i], lengths[i])) {
      status = TWQ_EINVAL;
    } else {
      try {
        ids[i] = queryID(*w, *digester, queries[i], lengths[i]);
      } catch (...) {
        status = statusOfFault();
      }
    }
    if (status == TWQ_OK) continue;
    ids[i] = 0;
    if (first == TWQ_OK) {
      first = status;
      if (failed != nullptr) *failed = i;
    }
  }
  return first;
}

int twq_batch(const twq_digester* digester, const char* buffer, std::size_t length, int separator,
              unsigned flags, twq_record* records, std::size_t capacity, std::size_t* count,
              std::size_t* consumed) {
  if (count != nullptr) *count = 0;
  if (consumed != nullptr) *consumed = 0;
  if (digester == nullptr || count == nullptr || consumed == nullptr || badBytes(buffer, length) ||
      (records == nullptr && capacity > 0) || separator < 0 || separator > 255) {
    return TWQ_EINVAL;
  }
  const bool atEnd = (flags & TWQ_FINAL) != 0;
  Work* w = nullptr;
  try {
    w = &work();
  } catch (...) {
    return statusOfFault();
  }
  std::size_t filled = 0, start = 0;
  while (start < length) {
    const void* hit = std::memchr(buffer + start, separator, length - start);
    std::size_t end;
    if (hit != nullptr) {
      end = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer);
    } else if (atEnd) {
      end = length;
    } else {
      break;  // a partial record: the caller's next block goes on with it
    }
    const std::size_t next = hit != nullptr ? end + 1 : end;
    if (end > start) {
      if (filled == capacity) break;
      twq_record& r = records[filled++];
      r.offset = start;
      r.length = end - start;
      try {
        r.id = queryID(*w, *digester, buffer + start, end - start);
        r.status = TWQ_OK;
      } catch (...) {
        r.id = 0;
        r.status = statusOfFault();
      }
    }
    start = next;
  }
  *count = filled;
  *consumed = start;
  return TWQ_OK;
}

}  // extern "C"
