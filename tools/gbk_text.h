// GBK bytes from the store as UTF-8 for the terminal and for JSON.
#ifndef VANTRY_TOOLS_GBK_TEXT_H_
#define VANTRY_TOOLS_GBK_TEXT_H_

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

}  // namespace vantry

#endif  // VANTRY_TOOLS_GBK_TEXT_H_
