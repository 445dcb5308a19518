// Log times to microseconds, decimal text to integers. One forward pass over the text with a cursor
// that never passes its end; anything that is not one of the forms in
// values.h yields nothing rather than a guess.
#include "tools/tw-query-report/values.h"


namespace tw::queryreport {
namespace {

// Parses and prints field values without locale or time zone tables. A time is recognised by the
// position of one separator, read field by field through a cursor, range-checked, and turned into
// a day count from which the zone offset is subtracted. Plain seconds take a shorter path without
// the calendar. Fixed-point numbers are parsed separately, straight from the text, and the minute
// formatter runs the calendar arithmetic backwards. Failed parses come back as an empty optional,
// and no state is kept between calls.
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool atEnd() const { return i_ == s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[i_]; }
  bool eat(char c) {
    // peek() gives '\0' at the end as well as for a real NUL byte, so the atEnd() test stops
    // eat('\0') from stepping past the text.
    if (peek() != c || atEnd()) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  bool digits(std::size_t n, unsigned& value) {
    // i_ never exceeds the size, so the subtraction cannot wrap. On failure neither cursor nor
    // value changes, which lets a caller try another digit count at the same place.
    if (s_.size() - i_ < n) return false;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s_[i_ + k];
      if (!isDigit(c)) return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    i_ += n;
    value = v;
    return true;
  }
  // Up to six digits as microseconds; the rest of the digits are read past.
  bool fraction(std::int64_t& micros) {
    if (!isDigit(peek())) return false;
    std::int64_t v = 0;
    std::size_t n = 0;
    while (isDigit(peek())) {
      if (n < 6) v = v * 10 + (s_[i_] - '0');
      ++n;
      ++i_;
    }
    // Scales short fractions up: "5" becomes 500000. With six digits or more n is already past the
    // limit and nothing is added.
    for (; n < 6; ++n) v *= 10;
    micros = v;
    return true;
  }
  void skipBlanks() {
    while (peek() == ' ') ++i_;
  }
  std::string_view rest() const { return s_.substr(i_); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool validTime(unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  // Second 60 admits a leap second, which the arithmetic places at the start of the next minute.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

// The zone after the time: nothing, a name of letters, or an offset.
// Returns false for anything else; `offsetSeconds` is east of UTC.
bool zone(Cursor& c, std::int64_t& offsetSeconds) {
  offsetSeconds = 0;
  if (c.atEnd()) return true;
  if (c.eat('Z')) return c.atEnd();
  c.skipBlanks();
  if (c.atEnd()) return true;
  const char sign = c.peek();
  if (sign == '+' || sign == '-') {
    c.eat(sign);
    unsigned hours = 0, minutes = 0;
    if (!c.digits(2, hours)) return false;
    if (!c.atEnd()) {
      // The result is ignored because the colon is optional: "+0530" and "+05:30" both give 19800.
      c.eat(':');
      if (!c.digits(2, minutes)) return false;
    }
    if (!c.atEnd() || hours > 23 || minutes > 59) return false;
    // The cast to a signed type comes before the sign is applied; negating the unsigned sum would
    // wrap.
    offsetSeconds = (sign == '-' ? -1 : 1) * static_cast<std::int64_t>(hours * 3600 + minutes * 60);
    return true;
  }
  for (char ch : c.rest()) {
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) return false;
  }
  return true;
}

std::optional<std::int64_t> epochSeconds(std::string_view text) {
  Cursor c(text);
  std::int64_t seconds = 0;
  std::size_t n = 0;
  while (isDigit(c.peek())) {
    if (++n > 12) return std::nullopt;  // past the year 33658: not a time
    seconds = seconds * 10 + (c.peek() - '0');
    c.eat(c.peek());
  }
  if (n == 0) return std::nullopt;
  std::int64_t micros = 0;
  if (c.eat('.') && !c.fraction(micros)) return std::nullopt;
  if (!c.atEnd()) return std::nullopt;
  // With at most 12 digits the product stays near 10^18, well inside the signed 64-bit range.
  return seconds * kMicrosPerSecond + micros;
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Howard Hinnant's days_from_civil: eras of 400 years from March 1st.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  // Counting from March puts the leap day last in the year. The 153/5 term gives the days before
  // each month: March 0, April 31, May 61.
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969 counted from March: era 4, yoe 369, doy 306, doe 135080, and
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> ParseTimeMicros(std::string_view text) {
  Cursor c(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t micros = 0, offset = 0;
  if (text.size() >= 5 && text[4] == '-') {
    // 2026-12-16 08:34:00[.fff][ zone], 2026-12-16T08:34:00[.ffffff][Z|offset]
    if (!c.digits(4, year) || !c.eat('-') || !c.digits(2, month) || !c.eat('-') || !c.digits(2, day)) {
      return std::nullopt;
    }
    if (!c.eat(' ') && !c.eat('T')) return std::nullopt;
    if (!c.digits(2, hour)) return std::nullopt;
  } else if (text.size() >= 7 && text[6] == ' ') {
    // 261216  8:34:38, 261216 08:34:38
    unsigned yy = 0;
    if (!c.digits(2, yy) || !c.digits(2, month) || !c.digits(2, day) || !c.eat(' ')) return std::nullopt;
    year = 2000 + yy;
    // A second blank stands for the hour's missing first digit, so exactly one digit must follow.
    if (c.eat(' ')) {
      if (!c.digits(1, hour)) return std::nullopt;
    } else if (!c.digits(2, hour) && !c.digits(1, hour)) {
      return std::nullopt;
    }
  } else {
    return epochSeconds(text);
  }
  if (!c.eat(':') || !c.digits(2, minute) || !c.eat(':') || !c.digits(2, second)) return std::nullopt;
  if (c.eat('.') && !c.fraction(micros)) return std::nullopt;
  if (!zone(c, offset) || !validTime(month, day, hour, minute, second)) return std::nullopt;
  const std::int64_t days = DaysFromCivil(year, month, day);
  // The offset is east of UTC, hence subtracted: 08:34 at +05:30 is 03:04 UTC.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return seconds * kMicrosPerSecond + micros;
}

std::optional<std::uint64_t> ParseFixed(std::string_view text, int decimals) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && isDigit(text[i])) ++i;
  const std::size_t intEnd = i;
  // Both ends start equal, so without a point digit() yields 0 throughout: "12" with 3 decimals
  // becomes 12000.
  std::size_t fracAt = i, fracEnd = i;
  if (i < n && text[i] == '.') {
    fracAt = ++i;
    while (i < n && isDigit(text[i])) ++i;
    fracEnd = i;
  }
  // At least one digit is needed on either side: "5." and ".5" pass, "." and empty text do not.
  if (i != n || (intEnd == 0 && fracEnd == fracAt)) return std::nullopt;
  // Leading zeros are skipped so that they don't count towards the 19 digits below.
  std::size_t lead = 0;
  while (lead < intEnd && text[lead] == '0') ++lead;
  // decimals must not be negative, as the cast would make it a huge count.
  const auto scale = static_cast<std::size_t>(decimals);
  const auto digit = [&](std::size_t k) -> std::uint64_t {  // k-th decimal, 0 past the text
    return fracAt + k < fracEnd ? static_cast<std::uint64_t>(text[fracAt + k] - '0') : 0;
  };
  std::uint64_t v = 0;
  // Up to 19 digits cannot pass 2^64 - 1: the common case, without checks.
  if (intEnd - lead + scale <= 19) {
    for (std::size_t k = lead; k < intEnd; ++k) v = v * 10 + static_cast<std::uint64_t>(text[k] - '0');
    for (std::size_t k = 0; k < scale; ++k) v = v * 10 + digit(k);
    return v;
  }
  // After an overflow v holds a wrapped value, so both loops give up at the first false.
  const auto push = [&v](std::uint64_t d) { return !__builtin_mul_overflow(v, 10, &v) && !__builtin_add_overflow(v, d, &v); };
  for (std::size_t k = lead; k < intEnd; ++k) {
    if (!push(static_cast<std::uint64_t>(text[k] - '0'))) return std::nullopt;
  }
  for (std::size_t k = 0; k < scale; ++k) {
    if (!push(digit(k))) return std::nullopt;
  }
  return v;
}

void FormatMinute(std::int64_t minute, char (&out)[17]) {
  // civil_from_days, the inverse of the above.
  std::int64_t days = minute / 1440;
  // Rounds down for times before 1970: minute -1 gives day -1 and minute 1439, which is 1969-12-31
  // 23:59.
  if (minute % 1440 < 0) --days;
  const std::int64_t inDay = minute - days * 1440;
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. For the era's last day, 146096 - 100 + 4 - 1 =
  // 145999, and dividing by 365 gives year 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned mon = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (mon <= 2);
  // Fixed-width digits: "YYYY-MM-DD HH:MM".
  const auto put = [&out](std::size_t at, std::uint64_t v, std::size_t width) {
    // Fills from the right, so 7 in a width of 2 becomes "07".
    for (std::size_t i = width; i > 0; --i) {
      out[at + i - 1] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  put(0, static_cast<std::uint64_t>(y < 0 ? 0 : y), 4);
  out[4] = '-';
  put(5, mon, 2);
  out[7] = '-';
  put(8, d, 2);
  out[10] = ' ';
  put(11, static_cast<std::uint64_t>(inDay / 60), 2);
  out[13] = ':';
  put(14, static_cast<std::uint64_t>(inDay % 60), 2);
  out[16] = '\0';
}

}  // namespace tw::queryreport
