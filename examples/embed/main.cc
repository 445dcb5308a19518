// Digesting queries inside your own program with the tw-query-id engines, as
// a proxy, agent or log shipper would: no child process, no pipes.
//
//   embed          digests a few built-in samples and prints, one per line,
//                  mode, query ID, verb, digest and the query itself
//   embed MODE     (mssql, mysql, pgsql or redis) reads NUL-separated queries
//                  from standard input and prints "ID<TAB>verb<TAB>digest" for
//                  each: the same lines as
//                  `tw-query-id -mode MODE -show-verb -show-digest`
//
// Build against an installed tree with find_package(twqueryid) (see
// CMakeLists.txt here) or with pkg-config:
//   g++ -std=c++20 main.cc $(pkg-config --cflags --libs twqueryid) -o embed
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "core/digest/digest.h"
#include "core/digest/options.h"
#include "core/ident/ident.h"
#include "core/redis/digest.h"

namespace {

struct Digested {
  std::string verb, digest;
  std::uint64_t id = 0;
};

// One query in the given mode; false for an unknown mode.
bool DigestQuery(std::string_view mode, std::string query, Digested& out) {
  if (mode == "redis") {
    auto [verb, digest] = tw::redis::Digest(query);
    out.verb = std::move(verb);
    out.digest = std::move(digest);
  } else {
    std::uint32_t dialect = 0;
    if (mode == "mssql") dialect = tw::digest::kMssql;
    if (mode == "mysql") dialect = tw::digest::kMysql;
    if (mode == "pgsql") dialect = tw::digest::kPgsql;
    if (dialect == 0) return false;
    // The SQL digest rewrites the query buffer in place; its result points
    // into `query`, so copy out before the buffer goes away.
    // The program's settings, or the IDs would not match those of
    // tw-query-id. One value serves every thread.
    const tw::digest::SqlDigestResult r = tw::digest::Digest(query, dialect, tw::digest::ProgramDefaults());
    out.verb.assign(r.Verb);
    out.digest.assign(r.Digest);
  }
  // The ID names the digest, not the query: every query of one shape shares it.
  out.id = tw::ident::IDFromString(out.digest);
  return true;
}

std::string Hex(std::uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

constexpr struct {
  std::string_view mode, query;
} kSamples[] = {
    {"mssql", "SELECT TOP 10 [Name], Price FROM dbo.Products WHERE Price > 19.99 AND Name LIKE N'Wid%'"},
    {"mssql", "EXEC dbo.GetOrders @CustomerId = 42, @Since = '2026-01-01' -- nightly"},
    {"mysql", "SELECT * FROM users WHERE id = 42"},
    {"mysql", "select *  from `Users` where ID in (1, 2, 3) /* app=web */"},
    {"mysql", "INSERT INTO tmp_orders_8812 (id, total) VALUES (1, 9.5), (2, 3.25)"},
    {"pgsql", "UPDATE t SET a = 1 WHERE id = 9"},
    {"pgsql", "SELECT \"Name\" FROM accounts WHERE balance > $1 AND tags @> ARRAY['x', 'y']"},
    {"redis", "GET user:1001"},
    {"redis", "SET session:ab12 xyz EX 60"},
    {"redis", "HSET cart:77 item:5 2"},
};

}  // namespace

int main(int argc, char** argv) {
  Digested d;
  if (argc == 1) {
    for (const auto& s : kSamples) {
      DigestQuery(s.mode, std::string(s.query), d);
      std::cout << s.mode << '\t' << Hex(d.id) << '\t' << d.verb << '\t' << d.digest << '\t'
                << s.query << '\n';
    }
    return 0;
  }
  const std::string_view mode = argv[1];
  if (argc != 2 || !DigestQuery(mode, "", d)) {
    std::cerr << "usage: " << argv[0] << " [mssql|mysql|pgsql|redis] < queries\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  for (std::string query; std::getline(std::cin, query, '\0');) {
    if (query.empty()) continue;  // as the program does: an empty record yields no line
    DigestQuery(mode, std::move(query), d);
    std::cout << Hex(d.id) << '\t' << d.verb << '\t' << d.digest << '\n';
  }
  return std::cout.flush() ? 0 : 1;
}
