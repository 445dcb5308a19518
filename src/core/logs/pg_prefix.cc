// log_line_prefix: PostgreSQL's own escapes, matched against the start of a
// line of its stderr log.
//
// The prefix is compiled once into literals and escapes. Matching walks them
// in order and backtracks: an escape of a known shape (a time stamp, a
// number, a session id) matches that shape or nothing, and one of free text
// (user, database, application, command tag, backend type, host) matches as
// little as it can before the next literal. Free texts may hold blanks
// ("idle in transaction", "client backend"), which is why a literal blank
// after one does not end it. A match must be followed by a message severity
// ("LOG:  "); %q ends the prefix early for processes without a session. A
// step budget keeps a hostile line from making the backtracking slow: a line
// that needs more steps does not match.
#include <cstdint>
#include <cstring>

#include "core/logs/formats.h"

namespace tw::logs {
namespace {

constexpr int kStepBudget = 512;

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

// Eight bytes at p as one little-endian word.
[[gnu::always_inline]] inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// A severity word ("LOG", "ERROR", "DEBUG1", "STATEMENT") and two blanks.
[[gnu::always_inline]] inline bool severityAt(std::string_view line, std::size_t pos) {
  // "LOG:  " in one word compare: the severity of every statement entry.
  if (pos <= line.size() && line.size() - pos >= 8 &&
      (load8(line.data() + pos) & 0xFFFFFFFFFFFFull) == 0x20203A474F4Cull) {
    return true;
  }
  std::size_t i = pos;
  if (i >= line.size() || !isUpper(line[i])) return false;
  while (i < line.size() && i - pos < 12 && (isUpper(line[i]) || IsDigit(line[i]))) ++i;
  return line.substr(i, 3) == ":  ";
}

constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThree = 0x3030303030303030ull;
constexpr std::uint64_t kSix = 0x0606060606060606ull, kOnes = 0x0101010101010101ull;

// The end of a run of digits at i: eight bytes at a time where the text has
// them. A byte is a digit when its high nibble is 0x3 before and after adding
// 6; the lowest byte that fails is the end (a carry only reaches the bytes
// above a failing one).
[[gnu::always_inline]] inline std::size_t digits(std::string_view s, std::size_t i) {
  while (i <= s.size() && s.size() - i >= 8) {
    const std::uint64_t w = load8(s.data() + i);
    const std::uint64_t bad = ((w & kHigh) ^ kThree) | (((w + kSix) & kHigh) ^ kThree);
    if (bad != 0) return i + static_cast<std::size_t>(__builtin_ctzll(bad)) / 8;
    i += 8;
  }
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

// The bytes of `w` selected by `mask` are all ASCII digits: each such byte
// has 0x3 as its high nibble, before and after adding 6.
inline bool digitsAt(std::uint64_t w, std::uint64_t mask) {
  return ((w & kHigh & mask) == (kThree & mask)) && (((w + (kSix & mask)) & kHigh & mask) == (kThree & mask));
}

// "2026-12-16 08:34:00" at i; the end or npos. Checked in three word loads
// with the separators in their places: this runs on every line.
[[gnu::always_inline]] inline std::size_t dateTime(std::string_view s, std::size_t i) {
  if (i > s.size() || s.size() - i < 19) return std::string_view::npos;
  const char* p = s.data() + i;
  if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':') return std::string_view::npos;
  // Bytes 0-7 "dddd-dd-", 8-15 "dd dd:dd", 11-18 "dd:dd:dd".
  if (!digitsAt(load8(p), 0x00FFFF00FFFFFFFFull) || !digitsAt(load8(p + 8), 0xFFFF00FFFF00FFFFull) ||
      !digitsAt(load8(p + 11), 0xFFFF00FFFF00FFFFull)) {
    return std::string_view::npos;
  }
  return i + 19;
}

// A time zone abbreviation or offset after a blank: "UTC", "CET", "+03".
[[gnu::always_inline]] inline std::size_t zone(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] != ' ') return std::string_view::npos;
  std::size_t j = i + 1;
  // A blank or TAB among eight bytes: the lowest zero byte of w ^ c is found
  // exactly (the borrow only marks bytes above it).
  while (j <= s.size() && s.size() - j >= 8) {
    const std::uint64_t w = load8(s.data() + j), x = w ^ (kOnes * ' '), y = w ^ (kOnes * '\t');
    const std::uint64_t hit = (((x - kOnes) & ~x) | ((y - kOnes) & ~y)) & (kOnes * 0x80);
    if (hit != 0) {
      j += static_cast<std::size_t>(__builtin_ctzll(hit)) / 8;
      return j > i + 1 ? j : std::string_view::npos;
    }
    j += 8;
  }
  while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
  return j > i + 1 ? j : std::string_view::npos;
}

// %m: "2026-12-16 08:34:00.069 UTC". Its first 24 bytes, the blank before
// the zone included, are three words whose digits and separators have
// fixed places: each word is masked and compared twice (digits keep 0x3 as
// their high nibble after adding 6), all in one test without a branch per
// byte, as this runs on every line. Shorter text cannot hold it.
[[gnu::always_inline]] inline std::size_t timeMs(std::string_view s, std::size_t i) {
  if (i > s.size() || s.size() - i < 24) return std::string_view::npos;
  const char* p = s.data() + i;
  // "dddd-dd-", "dd dd:dd", ":dd.ddd ": the digits' bytes, and the separators.
  constexpr std::uint64_t kDigitsA = 0x00FFFF00FFFFFFFFull, kDigitsB = 0xFFFF00FFFF00FFFFull,
                          kDigitsC = 0x00FFFFFF00FFFF00ull;
  constexpr std::uint64_t kSepA = 0x2D00002D00000000ull, kSepB = 0x00003A0000200000ull,
                          kSepC = 0x200000002E00003Aull;
  auto off = [](std::uint64_t w, std::uint64_t digitMask, std::uint64_t separators) {
    const std::uint64_t shape = (kHigh & digitMask) | ~digitMask;
    return ((w & shape) ^ ((kThree & digitMask) | separators)) |
           (((w + (kSix & digitMask)) ^ kThree) & kHigh & digitMask);
  };
  if ((off(load8(p), kDigitsA, kSepA) | off(load8(p + 8), kDigitsB, kSepB) | off(load8(p + 16), kDigitsC, kSepC)) != 0) {
    return std::string_view::npos;
  }
  return zone(s, i + 23);
}

// The end of the escape's own shape at i, or npos. Free-text escapes have none.
std::size_t shapeEnd(char escape, std::string_view s, std::size_t i) {
  constexpr std::size_t npos = std::string_view::npos;
  switch (escape) {
    case 'm':
      return timeMs(s, i);
    case 't':
    case 's': {  // 2026-12-16 08:34:00 UTC
      std::size_t j = dateTime(s, i);
      return j == npos ? npos : zone(s, j);
    }
    case 'n': {  // 1797410040.069
      std::size_t j = digits(s, i);
      if (j == i || j >= s.size() || s[j] != '.') return npos;
      std::size_t k = digits(s, j + 1);
      return k == j + 1 ? npos : k;
    }
    case 'p': case 'P': case 'l': case 'x': {
      std::size_t j = digits(s, i);
      return j == i ? npos : j;
    }
    case 'Q': {
      std::size_t j = i < s.size() && s[i] == '-' ? i + 1 : i;
      std::size_t k = digits(s, j);
      return k == j ? npos : k;
    }
    case 'e': {  // SQLSTATE: five digits or capitals
      if (i > s.size() || s.size() - i < 5) return npos;
      for (std::size_t k = 0; k < 5; ++k) if (!IsDigit(s[i + k]) && !isUpper(s[i + k])) return npos;
      return i + 5;
    }
    case 'c': {  // 6b224cf8.4a9a
      std::size_t j = i;
      while (j < s.size() && isHex(s[j])) ++j;
      if (j == i || j >= s.size() || s[j] != '.') return npos;
      std::size_t k = j + 1;
      while (k < s.size() && isHex(s[k])) ++k;
      return k == j + 1 ? npos : k;
    }
    case 'v': {  // 3/1
      std::size_t j = digits(s, i);
      if (j == i || j >= s.size() || s[j] != '/') return npos;
      std::size_t k = digits(s, j + 1);
      return k == j + 1 ? npos : k;
    }
    default:
      return npos;
  }
}

bool isFreeText(char escape) { return escape != '\0' && std::strchr("udaibhr", escape) != nullptr; }
// Host names and host(port) hold no blanks.
bool freeTextNoBlank(char escape) { return escape == 'h' || escape == 'r'; }

}  // namespace

std::optional<std::string> PgPrefix::Check(std::string_view prefix) {
  if (prefix.find('\n') != std::string_view::npos) {
    return std::string("a log_line_prefix with a line feed cannot be matched line by line");
  }
  return std::nullopt;
}

// As PostgreSQL reads it: "%" then an optional padding ("-10", "10") then
// the letter; an escape cut off at the end and unknown letters print nothing.
PgPrefix::PgPrefix(std::string_view prefix) {
  std::size_t i = 0;
  auto literal = [&](char c) {
    if (items_.empty() || items_.back().kind != Item::kLiteral) items_.push_back({Item::kLiteral, 0, 0, {}});
    items_.back().literal += c;
  };
  while (i < prefix.size()) {
    if (prefix[i] != '%') {
      literal(prefix[i++]);
      continue;
    }
    ++i;
    int width = 0;
    bool negative = false;
    if (i < prefix.size() && prefix[i] == '-') {
      negative = true;
      ++i;
    }
    while (i < prefix.size() && IsDigit(prefix[i])) {
      if (width < 10000) width = width * 10 + (prefix[i] - '0');
      ++i;
    }
    if (i >= prefix.size()) break;
    const char e = prefix[i++];
    if (negative) width = -width;
    if (e == '%') {
      literal('%');
    } else if (e == 'q') {
      items_.push_back({Item::kStop, 0, 0, {}});
    } else if (e != '\0' && (isFreeText(e) || std::strchr("mtsnpPlxQecv", e) != nullptr)) {
      items_.push_back({Item::kEscape, e, width, {}, isFreeText(e), freeTextNoBlank(e)});
    }
  }
  for (Item& item : items_) {
    if (item.kind != Item::kLiteral || item.literal.size() > 8) continue;
    for (std::size_t k = 0; k < item.literal.size(); ++k) {
      item.word |= static_cast<std::uint64_t>(static_cast<unsigned char>(item.literal[k])) << (8 * k);
      item.mask |= std::uint64_t{0xFF} << (8 * k);
    }
  }
  for (Item& item : items_) {
    switch (item.kind) {
      case Item::kLiteral: item.step = item.literal.size() <= 8 ? Item::kShortLiteral : Item::kLongLiteral; break;
      case Item::kStop: item.step = Item::kSkip; break;
      case Item::kEscape:
        if (item.width != 0) {
          item.step = Item::kGiveUp;  // padding: left to the full matcher
        } else if (item.freeText) {
          item.step = Item::kFreeText;
        } else if (item.escape == 'm') {
          item.step = Item::kTimeMs;
        } else if (std::strchr("pPlx", item.escape) != nullptr) {
          item.step = Item::kDigits;
        } else {
          item.step = Item::kShape;
        }
        break;
    }
  }
  // PostgreSQL's default "%m [%p] " (or "%m [%l] "...): its own path.
  defaultShape_ = items_.size() == 4 && items_[0].step == Item::kTimeMs && items_[1].literal == " [" &&
                  items_[2].step == Item::kDigits && items_[3].literal == "] ";
  captured_.resize(items_.size());
  // Where each field's escape is (the last one, if it is there twice).
  slots_.fill(-1);
  static constexpr char kSlotEscapes[kSlotCount + 1] = "mtnudapcrh";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].kind != Item::kEscape) continue;
    for (int slot = 0; slot < kSlotCount; ++slot) {
      if (kSlotEscapes[slot] == items_[i].escape) slots_[slot] = static_cast<int>(i);
    }
  }
}

std::ptrdiff_t PgPrefix::Match(std::string_view text, Values* v) {
  // Most lines match with the first choice at every escape: tried first
  // without recursion, it makes the default prefix about three times faster.
  std::ptrdiff_t end = straight(text);
  if (end < 0) {
    const std::string_view line = text.substr(0, text.find('\n'));
    budget_ = kStepBudget;
    matchedItems_ = 0;
    end = matchFrom(line, 0, 0);
    if (end < 0) return -1;
  }
  if (v != nullptr) collect(*v);
  return end;
}

// The first choice at every escape: a shape where there is one, free text up
// to the first place the next literal (or a severity) starts on the line.
std::ptrdiff_t PgPrefix::straight(std::string_view line) {
  const char* const d = line.data();
  const std::size_t size = line.size();
  if (defaultShape_) {
    // The steps below for this prefix, without going through the items.
    const std::size_t time = timeMs(line, 0);
    if (time == std::string_view::npos || size - time < 2 || d[time] != ' ' || d[time + 1] != '[') return -1;
    const std::size_t pid = digits(line, time + 2);
    if (pid == time + 2 || size - pid < 2 || d[pid] != ']' || d[pid + 1] != ' ') return -1;
    if (!severityAt(line, pid + 2)) return -1;
    captured_[0] = std::string_view(d, time);
    captured_[2] = std::string_view(d + time + 2, pid - time - 2);
    matchedItems_ = 4;
    return static_cast<std::ptrdiff_t>(pid + 2);
  }
  const std::size_t count = items_.size();
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Item& item = items_[i];
    std::size_t end = pos;
    switch (item.step) {
      case Item::kShortLiteral: {
        // Literals are short ("] ", " "): one masked word compare where the
        // line has eight bytes left, else a byte loop; no call to memcmp.
        const std::size_t n = item.literal.size();
        if (size - pos >= 8) {
          if ((load8(d + pos) & item.mask) != item.word) return -1;
        } else {
          if (size - pos < n) return -1;
          for (std::size_t k = 0; k < n; ++k) {
            if (d[pos + k] != item.literal[k]) return -1;
          }
        }
        pos += n;
        continue;
      }
      case Item::kLongLiteral: {
        const std::size_t n = item.literal.size();
        if (size - pos < n || std::memcmp(d + pos, item.literal.data(), n) != 0) return -1;
        pos += n;
        continue;
      }
      case Item::kSkip:
        continue;
      case Item::kGiveUp:
        return -1;
      case Item::kTimeMs:
        end = timeMs(line, pos);
        if (end == std::string_view::npos) return -1;
        break;
      case Item::kDigits:
        end = digits(line, pos);
        if (end == pos) return -1;
        break;
      case Item::kShape:
        end = shapeEnd(item.escape, line, pos);
        if (end == std::string_view::npos) return -1;
        break;
      case Item::kFreeText: {
        const Item* next = i + 1 < count ? &items_[i + 1] : nullptr;
        if (next == nullptr || next->kind != Item::kLiteral) return -1;
        end = line.find(next->literal, pos);
        if (end == std::string_view::npos) return -1;
        const std::string_view value = line.substr(pos, end - pos);
        if (value.find('\n') != std::string_view::npos || (item.noBlank && value.find(' ') != std::string_view::npos)) {
          return -1;
        }
        break;
      }
    }
    captured_[i] = std::string_view(d + pos, end - pos);
    pos = end;
  }
  if (!severityAt(line, pos)) return -1;
  matchedItems_ = count;
  return static_cast<std::ptrdiff_t>(pos);
}

void PgPrefix::collect(Values& v) const {
  v = Values{};
  auto get = [&](int slot) -> std::string_view {
    const int item = slots_[slot];
    return item >= 0 && static_cast<std::size_t>(item) < matchedItems_ ? captured_[item] : std::string_view();
  };
  v.time = get(kSlotM);
  if (v.time.empty()) v.time = get(kSlotT);
  if (v.time.empty()) v.time = get(kSlotN);
  v.user = get(kSlotU);
  v.db = get(kSlotD);
  v.app = get(kSlotA);
  v.pid = get(kSlotP);
  v.session = get(kSlotC);
  v.client = get(kSlotR);
  v.clientIsHostPort = !v.client.empty();
  if (!v.clientIsHostPort) v.client = get(kSlotH);
}

std::ptrdiff_t PgPrefix::matchFrom(std::string_view line, std::size_t pos, std::size_t i) {
  if (--budget_ < 0) return -1;
  if (i == items_.size()) {
    if (!severityAt(line, pos)) return -1;
    matchedItems_ = i;
    return static_cast<std::ptrdiff_t>(pos);
  }
  const Item& item = items_[i];
  switch (item.kind) {
    case Item::kLiteral:
      if (line.substr(pos).starts_with(item.literal)) return matchFrom(line, pos + item.literal.size(), i + 1);
      return -1;
    case Item::kStop: {
      // Processes with a session go on; the others end their prefix here.
      const std::ptrdiff_t r = matchFrom(line, pos, i + 1);
      if (r >= 0 || budget_ < 0) return r;
      if (!severityAt(line, pos)) return -1;
      matchedItems_ = i;
      return static_cast<std::ptrdiff_t>(pos);
    }
    case Item::kEscape:
      break;
  }
  // Padding on the left comes before the value.
  if (item.width > 0) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
  }
  // Tries the value [pos, end): trailing padding, then the rest.
  auto attempt = [&](std::size_t end) -> std::ptrdiff_t {
    std::size_t next = end;
    std::string_view value = line.substr(pos, end - pos);
    if (item.width < 0) {
      const std::size_t want = static_cast<std::size_t>(-item.width);
      while (next < line.size() && line[next] == ' ' && next - pos < want) ++next;
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    }
    captured_[i] = value;
    return matchFrom(line, next, i + 1);
  };
  if (!item.freeText) {
    const std::size_t end = shapeEnd(item.escape, line, pos);
    if (end != std::string_view::npos) {
      const std::ptrdiff_t r = attempt(end);
      if (r >= 0 || budget_ < 0) return r;
    }
    // Values a process may leave empty (no session, no transaction).
    return attempt(pos);
  }
  const bool noBlank = item.noBlank;
  const Item* next = i + 1 < items_.size() ? &items_[i + 1] : nullptr;
  std::size_t limit = line.size();
  if (noBlank) {
    const std::size_t blank = line.find(' ', pos);
    if (blank != std::string_view::npos) limit = blank;
  }
  if (next != nullptr && next->kind == Item::kLiteral) {
    // As little as possible: each place the next literal starts.
    for (std::size_t q = line.find(next->literal, pos); q != std::string_view::npos && q <= limit;
         q = line.find(next->literal, q + 1)) {
      const std::ptrdiff_t r = attempt(q);
      if (r >= 0 || budget_ < 0) return r;
    }
    return -1;
  }
  if (next == nullptr) {
    // The prefix ends here: each severity after a blank or at once.
    for (std::size_t q = pos; q <= limit && q < line.size(); ++q) {
      const std::size_t colon = line.find(":  ", q);
      if (colon == std::string_view::npos) return -1;
      std::size_t w = colon;
      while (w > q && (isUpper(line[w - 1]) || IsDigit(line[w - 1]))) --w;
      if (w > limit) return -1;
      if (severityAt(line, w)) {
        const std::ptrdiff_t r = attempt(w);
        if (r >= 0 || budget_ < 0) return r;
      }
      q = colon;  // the next try starts after this colon
    }
    return -1;
  }
  for (std::size_t q = pos; q <= limit; ++q) {
    const std::ptrdiff_t r = attempt(q);
    if (r >= 0 || budget_ < 0) return r;
  }
  return -1;
}

}  // namespace tw::logs
