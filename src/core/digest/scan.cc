// The scanners that move bytes or make decisions beyond one byte class.
// Each is a single forward pass (backward only for a backslash count).
#include "core/digest/scan.h"

#include <utility>

namespace tw::digest::internal {

WordPlus skipWordPlus(char* v, Pos n) {
  Pos firstDigit = -1, hexStart = -1;
  for (Pos i = 0; i < n; ++i) {
    char c = v[i];
    if (isDigit(c)) {
      if (firstDigit == -1) firstDigit = i;
      if (hexStart == -1) hexStart = i;
    } else if (c == ':' || c == '=') {
      v[i] = '_';
    } else if (c == '_') {
      // keeps the current hex run going
    } else if (isLetter(c)) {
      c = toLower(c);
      v[i] = c;
      if (c >= 'g') {
        hexStart = -1;
      } else if (hexStart == -1) {
        hexStart = i;
      }
    } else {
      return {i, firstDigit, hexStart};
    }
  }
  return {n, firstDigit, hexStart};
}

Pos skipNumberLiteralGeneral(const char* v, Pos n, const char* written, Pos writtenLength) {
  Pos p = 0;
  if (n > 0 && (v[0] == '-' || v[0] == '+')) p = 1;
  // 0x and 0b take hex digits alike; upper-case prefixes are not numbers here.
  if (p + 1 < n && v[p] == '0' && (v[p + 1] == 'x' || v[p + 1] == 'b')) {
    Pos i = p + 2 + skipHexLiteral(v + p + 2, n - p - 2);
    if (i == n) return i;
    return isWordByte(v[i]) ? 0 : i;
  }
  Pos i = p + skipDigitLiteral(v + p, n - p);
  const Pos integerDigits = i - p;
  if (i < n && v[i] == '.') {
    // A leading dot after a name or a replaced value qualifies a name.
    if (p == 0 && integerDigits == 0 && writtenLength > 0 &&
        (written[writtenLength - 1] == '?' || isWordByte(written[writtenLength - 1]))) {
      return 0;
    }
    ++i;
  }
  const Pos fractionStart = i;
  i += skipDigitLiteral(v + i, n - i);
  if (integerDigits == 0 && i == fractionStart) return 0;
  if (i == n) return i;
  if (v[i] == 'e' || v[i] == 'E') {
    ++i;
    if (i < n && (v[i] == '-' || v[i] == '+')) ++i;
    i += skipDigitLiteral(v + i, n - i);
    if (i == n) return i;
  }
  return isWordByte(v[i]) ? 0 : i;
}

Pos normalizeTriggerText(char* v, Pos n) {
  Pos j = 0;
  for (Pos i = 0; i < n;) {
    if (isWhitespace(v[i])) {
      v[j++] = ' ';
      i += skipWhitespace(v + i, n - i);
    } else {
      v[j++] = toLower(v[i++]);
    }
  }
  return j;
}

Pos skipStringliteral(const char* v, Pos n, char quote, char alternate, bool doubled) {
  Pos i = 1;
  for (;;) {
    if (i >= n - 1) return n;
    const char* hit = findByte(v + i, n - i, quote);
    if (hit == nullptr) return n;
    const Pos k = hit - v;
    if (doubled && quote == '\'' && k < n - 1 && v[k + 1] == quote) {
      i = k + 2;
      continue;
    }
    if (v[k - 1] == '\\') {
      Pos run = 0;
      while (k - 1 - run >= 0 && v[k - 1 - run] == '\\') ++run;
      if (run % 2 == 1) {
        i = k + 1;
        continue;
      }
    }
    const Pos m = k + skipWhitespace(v + k + 1, n - k - 1);
    if (m >= n - 1) return k + 1;
    const char next = v[m + 1];
    if (next == quote) {
      i = m + 2;
      continue;
    }
    if (alternate != 0 && next == alternate) {
      i = m + 2;
      std::swap(quote, alternate);
      continue;
    }
    return k + 1;
  }
}

}  // namespace tw::digest::internal
