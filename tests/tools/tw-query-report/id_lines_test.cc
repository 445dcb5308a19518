// tw-query-id's output read back: the line parser on every layout the
// program's options make, and the reader's messages, skipped lines, -strict
// and compressed input.
#include "tools/tw-query-report/id_lines.h"

#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::queryreport {
namespace {

using logs::Field;
using namespace std::string_literals;

// A field that the layout does not name, or that is empty in the line, is expected to read as an
// empty view.
std::string_view field(const IdLine& l, Field f) { return l.fields[static_cast<std::size_t>(f)]; }

// The defaults are expectations too: an accepted line is compared on all of these values, so a
// case that gives no verb or time requires them to be empty.
struct Case {
  std::string name, line;
  IdLineLayout layout;
  bool ok;
  std::uint64_t id = 0;
  std::string verb = "", digest = "", time = "", duration = "";
};

TEST(IdLines, Parse) {
  const IdLineLayout plain{};
  // The initializers are, in order: the field names, the number of fields before the ID, the
  // separator, whether the ID is decimal, and whether a verb and a digest follow it.
  const IdLineLayout both{{}, 0, '\t', false, true, true};
  const IdLineLayout fields{{Field::kTime, Field::kDurationMs}, 2, '\t', false, false, true};
  // Two fields but one name: the second still has to be stepped over to reach the ID.
  const IdLineLayout unnamed{{Field::kTime}, 2, '\t', false, false, false};
  const IdLineLayout decimal{{}, 0, '\t', true, true, false};
  const IdLineLayout wideSep{{Field::kTime}, 1, 0xA6, false, true, true};  // ¦, written as C2 A6 after the ID
  // The digest is last and takes the rest of the line, so a separator inside it is kept. A hex ID
  // is exactly 16 digits, and a decimal one may reach 18446744073709551615 but not one more.
  const std::vector<Case> cases = {
      // What tw-query-id writes.
      {"ID alone", "d41d8cd98f00b204", plain, true, 0xd41d8cd98f00b204},
      {"upper-case hex", "D41D8CD98F00B204", plain, true, 0xd41d8cd98f00b204},
      {"verb and digest", "0123456789abcdef\tselect\tselect a from t where b=?", both, true, 0x0123456789abcdef,
       "select", "select a from t where b=?"},
      {"digest holding a TAB", "0123456789abcdef\tselect\tselect '\t'", both, true, 0x0123456789abcdef, "select",
       "select '\t'"},
      {"empty verb and digest", "d41d8cd98f00b204\t\t", both, true, 0xd41d8cd98f00b204},
      {"fields in front", "2026-12-16 08:34:00 UTC\t0.426\tfedcba9876543210\tbegin", fields, true,
       0xfedcba9876543210, "", "begin", "2026-12-16 08:34:00 UTC", "0.426"},
      {"empty fields", "\t\tfedcba9876543210\tbegin", fields, true, 0xfedcba9876543210, "", "begin"},
      {"an unnamed field is passed over", "t\tx\t0000000000000001", unnamed, true, 1, "", "", "t"},
      {"decimal", "18446744073709551615\tget", decimal, true, ~std::uint64_t{0}, "get"},
      {"separator past 0x7f", "t\xa6" "0000000000000002\xc2\xa6" "get\xc2\xa6" "get ?", wideSep, true, 2, "get",
       "get ?", "t"},
      // Not lines of that layout.
      {"empty", "", plain, false},
      {"short ID", "d41d8cd98f00b20", plain, false},
      {"long ID", "d41d8cd98f00b2045", plain, false},
      {"not hex", "d41d8cd98f00b20g", plain, false},
      {"text after the ID", "d41d8cd98f00b204\tselect", plain, false},
      {"verb missing", "d41d8cd98f00b204", both, false},
      {"fields missing", "0.426\tfedcba9876543210", fields, false},
      {"decimal past 2^64", "18446744073709551616\tget", decimal, false},
      {"hex with -decimal", "d41d8cd98f00b204\tget", decimal, false},
      {"a message, not a line", "<stdin>:3: failed to digest query: panic detected: x", plain, false},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, so values left from the line before cannot make a check pass.
    IdLine l;
    ASSERT_EQ(ParseIdLine(c.line, c.layout, l), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(l.id, c.id) << c.name;
    EXPECT_EQ(l.verb, c.verb) << c.name;
    EXPECT_EQ(l.digest, c.digest) << c.name;
    EXPECT_EQ(field(l, Field::kTime), c.time) << c.name;
    EXPECT_EQ(field(l, Field::kDurationMs), c.duration) << c.name;
  }
}

// mkstemps needs the suffix length to find the X's in front of it; the suffix itself stays in the
// name.
std::string tempFile(const std::string& bytes, const char* suffix = "") {
  std::string path = std::string(::testing::TempDir()) + "tw-id-lines-XXXXXX" + suffix;
  const int fd = ::mkstemps(path.data(), static_cast<int>(std::string(suffix).size()));
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return path;
}

struct Read {
  std::vector<std::string> lines;  // "file:line:id"
  std::vector<std::string> messages;
  std::uint64_t skipped = 0;
};

// Runs the reader to its end and keeps what it gave. A record adds a line; any other status adds a
// message, and only kBadLine stops the loop, so a file that cannot be opened or is damaged lets
// the next input follow.
Read readAll(const std::vector<std::string>& inputs, const IdLineLayout& layout, bool strict) {
  IdLineReader reader(inputs, layout, strict);
  Read r;
  IdLine l;
  std::string_view file;
  std::uint64_t number = 0;
  for (;;) {
    const auto s = reader.Next(l, file, number);
    if (s == logs::Reader::Status::kEnd) break;
    if (s == logs::Reader::Status::kRecord) {
      // Sixteen hex digits and the closing NUL.
      char id[17];
      std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(l.id));
      // Only the base name is kept, since the temporary directory varies. Without a slash, rfind
      // gives npos, and npos + 1 wraps to 0, which keeps the whole name.
      r.lines.push_back(std::string(file.substr(file.rfind('/') + 1)) + ":" + std::to_string(number) + ":" + id);
      continue;
    }
    r.messages.push_back(reader.Message());
    if (s == logs::Reader::Status::kBadLine) break;
  }
  // Taken after the loop, when the reader has counted the skipped lines of the last input too.
  r.skipped = reader.SkippedLines();
  return r;
}

std::string gzip(const std::string& bytes) {
  // compressBound reckons with zlib's own wrapper; the extra 32 bytes leave room for the larger
  // gzip header and trailer.
  uLongf size = compressBound(bytes.size()) + 32;
  std::string out(size, '\0');
  z_stream zs{};
  // Window bits of 31 are 15 for the window plus 16, which asks zlib for a gzip wrapper.
  deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // One call is enough because the whole input is given and the output buffer has room for the
  // worst case.
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(IdLines, ReaderCountsWhatItSkipsAndGoesOn) {
  const std::string text =
      "0000000000000001\n"
      "garbage\n"
      "0000000000000002\n"
      "\n"
      "0000000000000003";  // the last line without its line feed
  const std::string a = tempFile(text);
  const std::string missing = std::string(::testing::TempDir()) + "tw-id-lines-missing";
  const std::string gz = tempFile(gzip("00000000000000ff\n"), ".gz");
  // The missing file stands between two readable ones, so the compressed file's ID shows that
  // reading went on past the failure.
  const Read r = readAll({a, missing, gz}, IdLineLayout{}, false);
  const std::string an = a.substr(a.rfind('/') + 1), gzn = gz.substr(gz.rfind('/') + 1);
  EXPECT_EQ(r.lines, (std::vector<std::string>{an + ":1:0000000000000001", an + ":3:0000000000000002",
                                               an + ":5:0000000000000003", gzn + ":1:00000000000000ff"}));
  // The garbage and the empty line.
  EXPECT_EQ(r.skipped, 2u);
  ASSERT_EQ(r.messages.size(), 1u);
  // Only the start is compared, as the rest is the reason for the failure.
  EXPECT_EQ(r.messages[0].rfind(missing + ": ", 0), 0u) << r.messages[0];
  ::unlink(a.c_str());
  ::unlink(gz.c_str());
}

TEST(IdLines, StrictStopsAtTheFirstBadLine) {
  const std::string a = tempFile("0000000000000001\nnot an ID\n0000000000000002\n");
  const Read r = readAll({a}, IdLineLayout{}, true);
  EXPECT_EQ(r.lines.size(), 1u);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], a + ":2: not a line of tw-query-id output");
  ::unlink(a.c_str());
}

TEST(IdLines, TruncatedGzipKeepsTheWholeLinesBeforeTheFault) {
  std::string text;
  // Each line has a different number, 34000 bytes in all, so the compressed stream is long enough
  // for half of it to hold whole lines.
  for (int i = 0; i < 2000; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "%016x\n", i + 1);
    text += line;
  }
  const std::string z = gzip(text);
  // Half the stream has no end and no gzip trailer, which the reader can notice only after it has
  // given the lines before the cut.
  const std::string cut = tempFile(z.substr(0, z.size() / 2), ".gz");
  const Read r = readAll({cut}, IdLineLayout{}, false);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_GT(r.lines.size(), 0u);
  EXPECT_LT(r.lines.size(), 2000u);
  EXPECT_EQ(r.skipped, 0u) << "the cut line is dropped, not counted";
  ::unlink(cut.c_str());
}

}  // namespace
}  // namespace tw::queryreport
