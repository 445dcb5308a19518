// Fuzzes the C API's batch call, the reader of a caller's buffer of records.
// The first byte picks the digester (mode, and a small maximum digest length
// or the default) and the separator; the second where the stream is cut into
// two blocks; the rest is the stream, in a heap block of exactly its size.
// Checks that the batch consumes every byte, that its records lie in the
// buffer and cover every non-empty record once, that each ID is the one a
// single call gives for that record (held in a block of exactly its size),
// that a digest's texts fit the size the call asked for, and that the stream
// cut into two blocks gives the same records as whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tw-query-id/twq.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

twq_digester* digester(int mode, bool shortLimit) {
  static twq_digester* made[8] = {};
  twq_digester*& d = made[mode * 2 + (shortLimit ? 1 : 0)];
  if (d == nullptr) {
    static const char* const kModes[] = {"mssql", "mysql", "pgsql", "redis"};
    twq_options* o = twq_options_new();
    check(twq_options_set(o, "mode", kModes[mode]) == TWQ_OK);
    if (shortLimit) check(twq_options_set(o, "max-digest-length", "24") == TWQ_OK);
    check(twq_new(o, &d) == TWQ_OK);
    twq_options_free(o);
  }
  return d;
}

std::vector<twq_record> batch(const twq_digester* d, const char* data, std::size_t size, int sep, unsigned flags,
                              std::size_t& consumed) {
  std::vector<twq_record> records(size + 1);
  std::size_t count = 0;
  check(twq_batch(d, data, size, sep, flags, records.data(), records.size(), &count, &consumed) == TWQ_OK);
  check(consumed <= size);
  records.resize(count);
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] & 3;
  const int sep = (data[0] & 4) ? '\n' : (data[0] & 8) ? ';' : 0;
  const twq_digester* d = digester(mode, (data[0] & 16) != 0);
  const std::size_t n = size - 2;
  std::unique_ptr<char[]> stream(new char[n == 0 ? 1 : n]);
  if (n > 0) std::memcpy(stream.get(), data + 2, n);
  const char* s = stream.get();

  std::size_t consumed = 0;
  const std::vector<twq_record> whole = batch(d, s, n, sep, TWQ_FINAL, consumed);
  check(consumed == n);
  std::size_t expectStart = 0;
  std::vector<char> text;
  for (const twq_record& r : whole) {
    check(r.status == TWQ_OK && r.length > 0 && r.offset >= expectStart && r.offset + r.length <= n);
    // Only separators between the previous record and this one.
    for (std::size_t i = expectStart; i < r.offset; ++i) check(s[i] == sep);
    check(std::memchr(s + r.offset, sep, r.length) == nullptr);
    expectStart = r.offset + r.length + 1;

    std::unique_ptr<char[]> query(new char[r.length]);
    std::memcpy(query.get(), s + r.offset, r.length);
    std::uint64_t id = 0;
    check(twq_query_id(d, query.get(), r.length, &id) == TWQ_OK && id == r.id);
    twq_digest dg{};
    const bool redis = mode == 3;
    const auto digest = [&](char* buffer, std::size_t capacity) {
      return redis ? twq_redis_digest(d, query.get(), r.length, buffer, capacity, &dg)
                   : twq_sql_digest(d, query.get(), r.length, buffer, capacity, &dg);
    };
    check(digest(nullptr, 0) == TWQ_ENOSPACE && dg.id == r.id);
    text.assign(dg.digest_length + dg.verb_length + 2, '#');
    check(digest(text.data(), text.size()) == TWQ_OK && dg.id == r.id);
    check(dg.digest == text.data() && dg.digest[dg.digest_length] == '\0');
    check(dg.verb == text.data() + dg.digest_length + 1 && dg.verb[dg.verb_length] == '\0');
  }
  for (std::size_t i = expectStart; i < n; ++i) check(s[i] == sep);
  // The same records as separate texts in one call: the same IDs.
  std::vector<const char*> queries;
  std::vector<std::size_t> lengths;
  for (const twq_record& r : whole) {
    queries.push_back(s + r.offset);
    lengths.push_back(r.length);
  }
  std::vector<std::uint64_t> ids(whole.size());
  check(twq_query_ids(d, queries.data(), lengths.data(), queries.size(), ids.data(), nullptr) == TWQ_OK);
  for (std::size_t i = 0; i < whole.size(); ++i) check(ids[i] == whole[i].id);

  // Cut into two blocks: the first without the final mark leaves its
  // partial record, which the second (held anew) begins with.
  const std::size_t cut = n == 0 ? 0 : data[1] % (n + 1);
  std::unique_ptr<char[]> first(new char[cut == 0 ? 1 : cut]);
  if (cut > 0) std::memcpy(first.get(), s, cut);
  std::size_t used = 0;
  std::vector<twq_record> parts = batch(d, first.get(), cut, sep, 0, used);
  const std::size_t rest = n - used;
  std::unique_ptr<char[]> second(new char[rest == 0 ? 1 : rest]);
  if (rest > 0) std::memcpy(second.get(), s + used, rest);
  std::size_t used2 = 0;
  for (twq_record r : batch(d, second.get(), rest, sep, TWQ_FINAL, used2)) {
    r.offset += used;
    parts.push_back(r);
  }
  check(used2 == rest && parts.size() == whole.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    check(parts[i].id == whole[i].id && parts[i].offset == whole[i].offset && parts[i].length == whole[i].length);
  }
  return 0;
}
