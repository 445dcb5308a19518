// Text pieces the report's outputs share: IDs, exact decimal numbers, UTF-8
// checks, JSON strings of any bytes, HTML text, and text cut to a width of
// terminal columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::queryreport {

// 16 lower-case hex digits, as tw-query-id prints an ID.
void AppendHexId(std::string& out, std::uint64_t id);
void AppendUint(std::string& out, std::uint64_t v);
// v / 10^decimals exactly, without trailing zeros: (1500, 3) is "1.5".
void AppendFixed(std::string& out, std::uint64_t v, int decimals);
// Nanoseconds as milliseconds, exactly.
inline void AppendMillis(std::string& out, std::uint64_t ns) { AppendFixed(out, ns, 6); }
// The shortest decimal that reads back as the same double.
void AppendDouble(std::string& out, double v);

// A span of time for people: "5.25 s", "6 min 3 s", "2 h 5 min", "3 d 4 h".
void AppendSpan(std::string& out, std::uint64_t micros);

// The length of the UTF-8 sequence at s[i] (a well-formed one: no overlong
// form, surrogate or code point past U+10FFFF), 0 when none starts there.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i);

// A JSON string of any bytes. Well-formed UTF-8 is written as it is (with
// JSON's escapes for quotes, backslashes and control characters); each byte
// that is not part of well-formed UTF-8 is written as \u00XX, XX being the
// byte. Output of this program has no other \u0080..\u00ff escapes, so the
// bytes can be told back.
void AppendJsonString(std::string& out, std::string_view bytes);

// Text for HTML: &, <, >, " and ' as references; a byte that is not part of
// well-formed UTF-8 as "\xNN".
void AppendHtml(std::string& out, std::string_view bytes);

// Text for a terminal in at most `columns` columns: control characters
// become blanks, runs of blanks one blank, bytes that are not UTF-8 "?";
// text that does not fit ends in "…". East Asian wide characters count two
// columns. Returns the columns used.
std::size_t AppendColumns(std::string& out, std::string_view bytes, std::size_t columns);

}  // namespace tw::queryreport
