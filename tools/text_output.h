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

// Standard Base64 (with padding) of bytes.
std::string Base64(std::string_view bytes);

// A JSON string literal (with its quotes) of UTF-8 text.
std::string JsonString(std::string_view utf8);

// Lower-case hex digits of bytes, two per byte.
std::string Hex(std::string_view bytes);

// An OLE date (days since 1899-12-30, the fraction the time of day) as
// "2008-09-23 09:39:58"; empty for 0 (no date) and for what is no date.
std::string DateText(double ole);

}  // namespace vantry

#endif  // VANTRY_TOOLS_TEXT_OUTPUT_H_
