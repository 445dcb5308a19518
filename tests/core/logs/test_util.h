// Helpers of the log reader's tests: logs written to temporary files, read
// back as "field|field|...|query" lines.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/logs/logs.h"
#include "files.h"

namespace tw::logs::test {

// A temporary file holding `bytes`, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes, const char* suffix = "") : path_(twtest::TempFile(bytes, suffix)) {}
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ReadResult {
  std::vector<std::string> records;   // fields and query joined by '|'
  std::vector<std::string> messages;  // kInputError and kBadLine messages
  std::uint64_t skipped = 0;
};

inline ReadResult ReadAll(const std::vector<std::string>& files, const Options& options,
                          const std::vector<Field>& fields = {}) {
  ReadResult out;
  Reader reader(files, options);
  Record r;
  for (;;) {
    const Reader::Status s = reader.Next(r);
    if (s == Reader::Status::kEnd) break;
    if (s != Reader::Status::kRecord) {
      out.messages.push_back(reader.Message());
      if (s == Reader::Status::kBadLine) break;
      continue;
    }
    std::string line;
    for (Field f : fields) {
      line.append(r.Get(f));
      line += '|';
    }
    line.append(r.query);
    out.records.push_back(line);
  }
  for (const Reader::Skipped& s : reader.SkippedLines()) out.skipped += s.lines;
  return out;
}

}  // namespace tw::logs::test
