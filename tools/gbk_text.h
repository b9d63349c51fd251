// GBK bytes from the store as UTF-8 for the terminal and for JSON.
#ifndef VANTRY_TOOLS_GBK_TEXT_H_
#define VANTRY_TOOLS_GBK_TEXT_H_

#include <string>
#include <string_view>

namespace vantry {

// Converts GBK to UTF-8 with iconv. A byte that does not begin a valid GBK
// character comes out as the four characters \xNN, so nothing is lost or
// silently changed.
std::string GbkToUtf8(std::string_view gbk);

// A JSON string literal (with its quotes) of UTF-8 text.
std::string JsonString(std::string_view utf8);

}  // namespace vantry

#endif  // VANTRY_TOOLS_GBK_TEXT_H_
