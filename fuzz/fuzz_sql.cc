// Fuzzes the SQL digest: the flag word, the settings (maximum length, small
// ones included, prefixes, stopwords, triggers, regexps) and the rewrites
// come from the input's first five bytes, the query from the rest (see
// sql_input.h). Checks cheap invariants: the digest lies inside the
// query's own bytes, the run of words (the pass's fast way through plain
// names) writes what the general rules write, and the verb is a lower-case
// word. The query's buffer has exactly its size, and the engine checks its
// own invariant at every store, so a write past what it has read stops the
// run at its first byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sql_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sqlfuzz::Input in;
  if (!sqlfuzz::decode(data, size, in)) return 0;
  if (const std::string wrong = sqlfuzz::check(in); !wrong.empty()) {
    std::fprintf(stderr, "fuzz_sql: %s\n", wrong.c_str());
    std::abort();
  }
  return 0;
}
