// -format auto: each format's own parser is run over the first entries of an
// input, and the format that reads the most of them wins. Banners (MariaDB's general
// and slow logs open with the same one) are entries of both MySQL formats
// that tell nothing, so they do not count for either.
#include "core/logs/formats.h"

namespace tw::logs {
namespace {

constexpr int kEntries = 40;

struct Score {
  int good = 0, bad = 0;
};

Score score(Parser& parser, std::string_view head, bool whole) {
  Score s;
  Record r;
  std::size_t pos = 0;
  for (int n = 0; n < kEntries && pos < head.size(); ++n) {
    std::uint64_t lines = 0;
    const std::size_t len = parser.Frame(head.substr(pos), whole, lines);
    if (len == 0) break;
    const std::string_view entry = head.substr(pos, len);
    pos += len;
    if (Chomp(entry).empty()) continue;
    if (IsMysqlBanner(Chomp(entry).substr(0, entry.find('\n')))) continue;
    if (parser.Parse(entry, r) == Outcome::kBad) {
      ++s.bad;
    } else {
      ++s.good;
    }
  }
  return s;
}

}  // namespace

Format DetectFormat(std::string_view head, bool whole, std::string_view pgPrefix, std::string& why) {
  why.clear();
  struct Candidate {
    Format format;
    std::unique_ptr<Parser> parser;
  };
  Candidate candidates[] = {
      {Format::kPgJson, NewPgJsonParser()},
      {Format::kPgCsv, NewPgCsvParser()},
      {Format::kRedisMonitor, NewRedisMonitorParser(false)},
      {Format::kMysqlSlow, NewMysqlSlowParser()},
      {Format::kMysqlGeneral, NewMysqlGeneralParser()},
      {Format::kPgStderr, NewPgStderrParser(pgPrefix)},
  };
  Format best = Format::kAuto;
  Score bestScore;
  for (Candidate& c : candidates) {
    // Only whole lines: the last one may be cut where the head ends.
    const std::size_t lastLf = head.rfind('\n');
    const std::string_view lines = lastLf == std::string_view::npos ? head : head.substr(0, lastLf + 1);
    const Score s = score(*c.parser, lines, true);
    // Another format's parser reads next to nothing of a log: any entry read
    // is strong evidence, and the format that reads the most wins.
    if (s.good > bestScore.good || (s.good == bestScore.good && s.good > 0 && s.bad < bestScore.bad)) {
      best = c.format;
      bestScore = s;
    }
  }
  if (best == Format::kAuto) {
    bool banner = false, pgLike = false;
    std::size_t pos = 0;
    while (pos < head.size()) {
      std::size_t nl = head.find('\n', pos);
      if (nl == std::string_view::npos) nl = head.size();
      const std::string_view line = head.substr(pos, nl - pos);
      banner = banner || IsMysqlBanner(line);
      pgLike = pgLike || line.find("LOG:  ") != std::string_view::npos ||
               line.find("ERROR:  ") != std::string_view::npos;
      pos = nl + 1;
    }
    if (pgLike) {
      why = "it looks like PostgreSQL's stderr log: give its log_line_prefix with -pg-prefix";
    } else if (banner && whole) {
      // A MySQL log with nothing but its banner so far holds no statement either way.
      return Format::kMysqlGeneral;
    }
  }
  return best;
}

}  // namespace tw::logs
