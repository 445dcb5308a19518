// Option values: the standard kinds (bool, integers, float64, duration,
// text) bound to program variables, and the library's own value types
// StringChoose, StringSlice, Byte and Bundle.
//
// Every Set leaves the variable exactly as it was when it rejects the text;
// only an accepted text is assigned.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "config/flagset.h"

namespace tw::config {
namespace {

// These texts are returned by the Set methods of the standard kinds; Byte words its own errors.
constexpr char kParseError[] = "parse error";
constexpr char kRangeError[] = "value out of range";

Error numError(NumError e) {
  if (e == NumError::kRange) return kRangeError;
  return kParseError;
}

// The 99 for other characters is above every base in use, so the caller's single test d >= base
// rejects both foreign characters and digits too large for the base.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Digits after the base prefix: none at all is a syntax error, a value that
// does not fit 64 bits a range error.
NumError parseMagnitude(std::string_view s, std::uint64_t& out) {
  // A lone "0" is too short for either prefix and stays decimal. "010" is octal 8, "08" is a
  // syntax error because 8 is no octal digit, and "0x" leaves nothing to read and fails below.
  int base = 10;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return NumError::kSyntax;
  std::uint64_t n = 0;
  for (char c : s) {
    const int d = digitValue(c);
    if (d >= base) return NumError::kSyntax;
    // Tests before multiplying, because unsigned arithmetic would wrap silently. The bound is n *
    // base + d <= 2^64 - 1, rearranged so that no step can overflow.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / base) return NumError::kRange;
    n = n * base + d;
  }
  // Written only on success; on an error the caller's variable is untouched.
  out = n;
  return NumError::kNone;
}

// ---- Standard kinds ----

class BoolValue : public Value {
 public:
  // The standard kinds keep a bare pointer to the program's variable, so that variable must
  // outlive the value object.
  explicit BoolValue(bool* p) : p_(p) {}
  Error Set(std::string_view s) override {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
      *p_ = true;
    } else if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
      *p_ = false;
    } else {
      return kParseError;
    }
    return std::nullopt;
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  bool IsBoolFlag() const override { return true; }

 private:
  bool* p_;
};

// An integer variable of `size` bytes, signed or not.
class IntValue : public Value {
 public:
  IntValue(void* p, std::size_t size, bool isSigned) : p_(p), size_(size), signed_(isSigned) {}
  Error Set(std::string_view s) override {
    // The width goes to the parser, so an accepted number is known to fit before store cuts it
    // down to size_ bytes.
    const int bits = static_cast<int>(size_ * 8);
    if (signed_) {
      std::int64_t v;
      if (NumError e = ParseSigned(s, bits, v); e != NumError::kNone) return numError(e);
      store(static_cast<std::uint64_t>(v));
    } else {
      std::uint64_t v;
      if (NumError e = ParseUnsigned(s, bits, v); e != NumError::kNone) return numError(e);
      store(v);
    }
    return std::nullopt;
  }
  std::string String() const override {
    // The bytes above size_ must start as zero, since memcpy fills only the low ones.
    std::uint64_t raw = 0;
    std::memcpy(&raw, p_, size_);  // little-endian: the low bytes
    if (!signed_) return std::to_string(raw);
    // Moves the variable's sign bit to bit 63 and shifts back arithmetically to extend it. For one
    // byte 0xFE the shift is 56 and the result is -2; for eight bytes it is 0.
    const int shift = 64 - static_cast<int>(size_ * 8);
    return std::to_string(static_cast<std::int64_t>(raw << shift) >> shift);
  }

 private:
  // Copies the low size_ bytes. After the range check the dropped bytes hold only zeros or copies
  // of the sign.
  void store(std::uint64_t v) { std::memcpy(p_, &v, size_); }
  void* p_;
  std::size_t size_;
  bool signed_;
};
static_assert(std::endian::native == std::endian::little, "IntValue stores the low bytes");

class Float64Value : public Value {
 public:
  explicit Float64Value(double* p) : p_(p) {}
  Error Set(std::string_view s) override {
    // Decimal or exponent notation: [+-]digits[.digits][e[+-]digits].
    std::size_t i = 0;
    // The text is scanned by hand because strtod alone would also take leading blanks, hex floats,
    // "inf" and "nan".
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
    if (i < s.size() && s[i] == '.') {
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
    if (digits == 0) return kParseError;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      std::size_t expDigits = 0;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++expDigits;
      if (expDigits == 0) return kParseError;
    }
    if (i != s.size()) return kParseError;
    // strtod needs a terminating NUL, which a string_view does not promise.
    const std::string text(s);
    // strtod leaves errno alone on success, so an old ERANGE would otherwise be taken for its own.
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    // Underflow reads as zero or a denormal; only overflow is an error.
    if (errno == ERANGE && std::isinf(v)) return kRangeError;
    *p_ = v;
    return std::nullopt;
  }
  std::string String() const override { return FormatFloat(*p_); }

 private:
  double* p_;
};

// Go's time.ParseDuration: [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+, or "0".
bool parseDuration(std::string_view s, std::int64_t& out) {
  // 2^63 is the magnitude of the lowest int64. Sums are kept unsigned up to this limit, and the
  // stricter positive limit is applied at the end.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  struct Unit {
    std::string_view name;
    std::uint64_t ns;
  };
  // The micro sign U+00B5 and the Greek mu U+03BC look alike but differ in bytes, so both
  // spellings are listed.
  static constexpr Unit kUnits[] = {
      {"ns", 1}, {"us", 1000}, {"\u00b5s", 1000}, {"\u03bcs", 1000}, {"ms", 1000000},
      {"s", 1000000000}, {"m", 60000000000}, {"h", 3600000000000},
  };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") {
    out = 0;
    return true;
  }
  if (s.empty()) return false;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::uint64_t total = 0;
  // Each pass takes one number with its unit and adds it to total. "1h30m" adds 3600000000000 and
  // then 1800000000000 nanoseconds. Units may come in any order and may repeat.
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return false;
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // At most kLimit / 10 here, v * 10 plus a digit still fits 64 bits, so the exact test after
      // it is reliable.
      if (v > kLimit / 10) return false;
      v = v * 10 + (s[i] - '0');
      if (v > kLimit) return false;
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    std::uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
        // Fraction digits that no longer fit are read but ignored: they lose precision and are no
        // error. scale stays in step with the digits kept in frac.
        if (overflow || frac > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t y = frac * 10 + (s[i] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        frac = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return false;
    // The unit runs up to the next digit or point and must match a name in full. In "1h 30m" it
    // would be "h " with the blank, which is refused.
    for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
    }
    if (i == 0) return false;  // missing unit
    const std::string_view unitName = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr || v > kLimit / unit->ns) return false;
    v *= unit->ns;
    // For "1.5s", v is 1000000000, frac is 5 and scale is 10, so 5 * (1000000000 / 10) brings v to
    // 1500000000. The cast drops any part below a nanosecond.
    if (frac > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(frac) *
                                      (static_cast<double>(unit->ns) / scale));
      if (v > kLimit) return false;
    }
    total += v;
    if (total > kLimit) return false;
  }
  // A positive result ends at 2^63 - 1, while a negative one may reach -2^63.
  if (!neg && total > kLimit - 1) return false;
  out = neg ? static_cast<std::int64_t>(-total) : static_cast<std::int64_t>(total);
  return true;
}

// Go's Duration.String: 1h30m0s, 1.5s, 250ms, 1µs, 0s.
std::string formatDuration(std::int64_t d) {
  // Filled from the end backwards, with w at the first byte written, so units go in before their
  // numbers. The longest result, -2562047h47m16.854775808s, has 25 characters.
  char buf[32];
  int w = sizeof(buf);
  std::uint64_t u = static_cast<std::uint64_t>(d);
  const bool neg = d < 0;
  // Negating the unsigned copy also works for the lowest int64, whose magnitude has no signed
  // form.
  if (neg) u = -u;
  // The fraction of v / 10^prec without trailing zeros, written before w.
  const auto fmtFrac = [&](std::uint64_t v, int prec) {
    // Digits come off lowest first, and print stays false until one is nonzero, which drops the
    // trailing zeros. For 1500000000 and prec 9 it writes ".5" and returns the whole part, 1.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  const auto fmtInt = [&](std::uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
      return;
    }
    for (; v > 0; v /= 10) buf[--w] = static_cast<char>('0' + v % 10);
  };
  if (u < 1000000000) {
    // Below a second the unit shrinks, like 1.2ms.
    int prec;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      // The two UTF-8 bytes go in last byte first, because the buffer fills backwards.
      buf[--w] = '\xb5';  // U+00B5 MICRO SIGN
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = fmtFrac(u, prec);
    fmtInt(u);
  } else {
    buf[--w] = 's';
    // For 5400000000000 the fraction is empty and u becomes 5400. That leaves 0 seconds, then 30
    // minutes, then 1 hour: "1h30m0s". Hours are not split into days.
    u = fmtFrac(u, 9);
    fmtInt(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

class DurationValue : public Value {
 public:
  explicit DurationValue(Duration* p) : p_(p) {}
  Error Set(std::string_view s) override {
    std::int64_t ns;
    if (!parseDuration(s, ns)) return kParseError;
    *p_ = Duration(ns);
    return std::nullopt;
  }
  std::string String() const override { return formatDuration(p_->count()); }

 private:
  Duration* p_;
};

class TextValue : public Value {
 public:
  explicit TextValue(std::string* p) : p_(p) {}
  Error Set(std::string_view s) override {
    p_->assign(s);
    return std::nullopt;
  }
  std::string String() const override { return *p_; }

 private:
  std::string* p_;
};

}  // namespace

// Takes no sign, so "-1" is a syntax error. With 8 bits, 255 passes and 256 is a range error. The
// bits < 64 test also avoids a shift by 64, which is undefined.
NumError ParseUnsigned(std::string_view text, int bits, std::uint64_t& out) {
  std::uint64_t n;
  if (NumError e = parseMagnitude(text, n); e != NumError::kNone) return e;
  if (bits < 64 && n > (std::uint64_t{1} << bits) - 1) return NumError::kRange;
  out = n;
  return NumError::kNone;
}

// The sign comes off before the base prefix is read, so "-0x80" is valid and gives -128 for 8
// bits. bits must lie between 1 and 64.
NumError ParseSigned(std::string_view text, int bits, std::int64_t& out) {
  bool neg = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint64_t n;
  if (NumError e = parseMagnitude(text, n); e != NumError::kNone) return e;
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // |minimum|
  // The negative side reaches one further: for 8 bits the limit is 128, so "-128" passes and "128"
  // does not.
  if (neg ? n > limit : n > limit - 1) return NumError::kRange;
  out = neg ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
  return NumError::kNone;
}

// The casts trust var.kind, so it must match the real type behind var.ptr. The last two kinds give
// nullptr, which callers must expect.
std::unique_ptr<Value> NewStandardValue(const VarRef& var) {
  using Kind = VarRef::Kind;
  switch (var.kind) {
    case Kind::kBool: return std::make_unique<BoolValue>(static_cast<bool*>(var.ptr));
    case Kind::kSigned: return std::make_unique<IntValue>(var.ptr, var.size, true);
    case Kind::kUnsigned: return std::make_unique<IntValue>(var.ptr, var.size, false);
    case Kind::kFloat64: return std::make_unique<Float64Value>(static_cast<double*>(var.ptr));
    case Kind::kDuration: return std::make_unique<DurationValue>(static_cast<Duration*>(var.ptr));
    case Kind::kText: return std::make_unique<TextValue>(static_cast<std::string*>(var.ptr));
    case Kind::kValue:
    case Kind::kUnsupported: break;
  }
  return nullptr;
}

// ---- StringChoose ----

Error StringChoose::Set(std::string_view text) {
  if (options_.find(text) == options_.end()) return "value not allowed";
  choice_ = text;
  return std::nullopt;
}

// Zero is ambiguous: it is the result for an unknown word, but also the number NewStringChoose
// gives to its words.
std::int64_t StringChoose::Int() const {
  auto it = options_.find(choice_);
  return it == options_.end() ? 0 : it->second;
}

StringChoose NewStringChoose(std::string_view defaultWord,
                             std::initializer_list<std::string_view> more) {
  StringChoose choose;
  // The default goes in as an option too, so it can be chosen again later. Repeated words are
  // ignored by emplace.
  choose.options_.emplace(defaultWord, 0);
  for (std::string_view word : more) choose.options_.emplace(word, 0);
  choose.choice_ = defaultWord;
  return choose;
}

StringChoose NewStringChooseMap(std::string_view defaultWord,
                                std::map<std::string, std::int64_t> options) {
  // The default must be a key of the map; otherwise Fatal is called with its name.
  if (options.find(std::string(defaultWord)) == options.end()) {
    Fatal("Invalid StringChoose map default option [" + std::string(defaultWord) + "]");
  }
  StringChoose choose;
  choose.options_.insert(options.begin(), options.end());
  choose.choice_ = defaultWord;
  return choose;
}

// ---- StringSlice ----

Error StringSlice::Set(std::string_view text) {
  // Collects into a local list first, so a refused text leaves items_ alone and an accepted one
  // replaces the old items instead of adding to them.
  std::vector<std::string> parts;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    // Empty parts are skipped: ",a,,b" gives a and b, while "," and the empty text end in the
    // error below.
    if (!part.empty()) parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (parts.empty()) return "empty list";
  items_ = std::move(parts);
  return std::nullopt;
}

std::string StringSlice::String() const {
  std::string out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += ',';
    out += items_[i];
  }
  return out;
}

// ---- Byte ----

Error Byte::Set(std::string_view text) {
  // One byte that is not a digit stands for itself, so a real TAB works.
  if (text.size() == 1 && !(text[0] >= '0' && text[0] <= '9')) {
    value_ = static_cast<std::uint8_t>(text[0]);
    return std::nullopt;
  }
  // Digits and longer texts are read as numbers, so "9" stores 9, which is TAB, and "65" stores
  // the letter A. Empty text reaches this point and is a syntax error.
  std::uint64_t v;
  switch (ParseUnsigned(text, 8, v)) {
    case NumError::kNone: value_ = static_cast<std::uint8_t>(v); return std::nullopt;
    case NumError::kSyntax: return "parsing " + Quote(text) + ": invalid syntax";
    case NumError::kRange: break;
  }
  return "parsing " + Quote(text) + ": value out of range";
}

std::string Byte::String() const {
  std::string out;
  // The value is written as a code point: 9 gives a TAB character, not a digit, and values from
  // 0x80 up give two UTF-8 bytes.
  AppendRune(out, value_);
  return out;
}

// ---- Bundle ----

Error Bundle::Set(std::string_view text) {
  if (options_.find(text) == options_.end()) return "invalid bundle value " + std::string(text);
  selected_ = text;
  return std::nullopt;
}

// Expands the selected bundle into name and value pairs. Without a selection the map is empty.
// When a name occurs twice, the later entry wins.
std::map<std::string, std::string> Bundle::Get() const {
  std::map<std::string, std::string> settings;
  if (selected_.empty()) return settings;
  auto it = options_.find(selected_);
  if (it == options_.end()) return settings;
  for (const std::string& entry : it->second) {
    // Only the first '=' splits, so "a=b=c" sets a to "b=c". An entry without one counts as a
    // switch turned on.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      settings[entry] = "true";
    } else {
      settings[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  return settings;
}

}  // namespace tw::config
