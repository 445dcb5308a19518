// Fuzzes the record loop's reading of its input: records split at the
// record separator, pass-through fields split off, and in the SQL modes a
// long query kept only as far as the digest reads it. The first byte
// chooses the mode and the separators, the second the maximum digest length
// (short, so a few kilobytes exceed it) and the number of pass-through
// fields, the third how the input is cut into reads; the rest is the input.
//
// The check is differential: the loop's lines and messages must be exactly
// those of splitting the input here and digesting every query whole, in an
// exact-size copy.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/digest/digest.h"
#include "core/digest/redis/digest.h"
#include "core/ident/ident.h"
#include "tools/tw-query-id/record_loop.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string readAll(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// What the loop must write for one record (separator dropped).
void expect(const tw::queryid::LoopOptions& o, std::uint32_t dialect, std::int64_t number, std::string_view record,
            std::string& out, std::string& err) {
  if (record.empty()) return;
  std::size_t prefix = 0;
  for (std::uint64_t i = 0; i < o.extraFields; ++i) {
    const std::size_t sep = record.find(static_cast<char>(o.fieldSep), prefix);
    if (sep == std::string_view::npos) {
      err += "<stdin>:" + std::to_string(number) + ": unable to split fields: " +
             (i == 0 ? std::string("no separators found") : "only " + std::to_string(i) + " separator(s) found") +
             "\n";
      return;
    }
    prefix = sep + 1;
  }
  std::string query(record.substr(prefix));
  std::string verb, digestText;
  if (o.mode == "redis") {
    tw::redis::Digest(query, {}, verb, digestText);
  } else {
    const tw::digest::SqlDigestResult r = tw::digest::Digest(query, dialect, o.settings);
    verb = r.Verb;
    digestText = r.Digest;
  }
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(tw::ident::IDFromString(digestText)));
  const std::string sep(1, static_cast<char>(o.fieldSep));  // below 0x80: written as itself
  out += std::string(record.substr(0, prefix)) + id + sep + verb + sep + digestText + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr const char* kModes[] = {"mysql", "pgsql", "mssql", "redis"};
  static constexpr std::uint32_t kDialects[] = {tw::digest::kMysql, tw::digest::kPgsql, tw::digest::kMssql, 0};
  static constexpr char kRecordSeps[] = {'\0', '\n', ';', 'x'};
  static constexpr char kFieldSeps[] = {'\t', ',', ' ', 'a'};
  static constexpr std::int64_t kLengths[] = {1, 2, 7, 20, 64, 100, 300, 2048};
  tw::queryid::LoopOptions o;
  o.mode = kModes[data[0] & 3];
  o.recordSep = static_cast<std::uint8_t>(kRecordSeps[(data[0] >> 2) & 3]);
  o.fieldSep = static_cast<std::uint8_t>(kFieldSeps[(data[0] >> 4) & 3]);
  if (o.fieldSep == o.recordSep) return 0;
  o.showVerb = o.showDigest = true;
  o.extraFields = (data[1] >> 3) & 3;
  o.settings.SetMaxDigestLength(kLengths[data[1] & 7]);
  const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);
  // Bytes per read; at most 64 reads, which the socket holds at once.
  const std::size_t piece = std::max<std::size_t>(1 + data[2] * 4u, input.size() / 64 + 1);

  // A datagram socket hands each write to one read, so the loop meets its
  // input in pieces of `piece` bytes, as from a slow pipe.
  int sockets[2];
  check(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) == 0);
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const std::string_view part = input.substr(at, piece);
    check(::write(sockets[1], part.data(), part.size()) == static_cast<ssize_t>(part.size()));
  }
  ::close(sockets[1]);
  const int out = ::memfd_create("out", 0), err = ::memfd_create("err", 0);
  const int status = tw::queryid::RunRecordLoop(o, sockets[0], out, err);
  const std::string gotOut = readAll(out), gotErr = readAll(err);
  ::close(sockets[0]);
  ::close(out);
  ::close(err);

  std::string wantOut, wantErr;
  std::int64_t number = 0;
  std::size_t start = 0;
  for (std::size_t sep; (sep = input.find(static_cast<char>(o.recordSep), start)) != std::string_view::npos;
       start = sep + 1) {
    expect(o, kDialects[data[0] & 3], ++number, input.substr(start, sep - start), wantOut, wantErr);
  }
  expect(o, kDialects[data[0] & 3], ++number, input.substr(start), wantOut, wantErr);
  check(status == 0);
  check(gotOut == wantOut);
  check(gotErr == wantErr);
  return 0;
}
