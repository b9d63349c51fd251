// The tool's output encodings: the store's GBK bytes as UTF-8 for the
// terminal, JSON and CSV, Base64 and hex of raw bytes, OLE dates as text.
#ifndef VANTRY_TOOLS_TEXT_OUTPUT_H_
#define VANTRY_TOOLS_TEXT_OUTPUT_H_

#include <string>
#include <string_view>

namespace vantry {

// Converts GBK to UTF-8 with iconv. A byte that does not begin a valid GBK
// character comes out as the four characters \xNN, so nothing is lost or
// silently changed; with `invalid` given, as that text instead, and
// *any_invalid tells whether there was such a byte.
std::string GbkToUtf8(std::string_view gbk, const char* invalid = nullptr,
                      bool* any_invalid = nullptr);

// The GBK bytes of a store's text as UTF-8 for a CSV cell, with nothing
// that a terminal or a reader could take for something else: a control
// byte (below 0x20, and 0x7F) and a byte that does not begin a valid GBK
// character come out as \xNN (two upper-case hex digits), and a backslash
// that an x follows as \x5C. So every \x in the result begins such an
// escape: reading left to right, \xNN is the byte NN and every other
// character is itself, and no two texts give the same result.
std::string CsvText(std::string_view gbk);

// One CSV cell of text (RFC 4180): quoted, with its quotes doubled, when it
// holds a comma, a quote or a line break. guard_formula: a cell that a
// spreadsheet would run as a formula (beginning with =, +, -, @, a tab or a
// carriage return, as OWASP lists them) gets a leading ', and so does one
// that begins with ' (so the guard's quote can be told from the text's).
std::string CsvCell(std::string_view text, bool guard_formula);

// Standard Base64 (with padding) of bytes.
std::string Base64(std::string_view bytes);

// A JSON string literal (with its quotes) of UTF-8 text.
std::string JsonString(std::string_view utf8);

// Lower-case hex digits of bytes, two per byte.
std::string Hex(std::string_view bytes);

// An OLE date (days since 1899-12-30; the fraction the time of day, also
// before day 0: -1.25 is 1899-12-29 06:00) as "2008-09-23 09:39:58", to
// the second as SQLite's datetime gives it (milliseconds rounded, then
// cut). Years before 0 are written -0017, after 9999 +10000 (ISO 8601's
// expanded years; year 0 is 1 BC). Empty for 0 (no date) and for what is
// no date: not finite, or more than a billion days either way.
std::string DateText(double ole);

}  // namespace vantry

#endif  // VANTRY_TOOLS_TEXT_OUTPUT_H_
