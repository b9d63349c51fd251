#include "tools/text_output.h"

#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vantry {
namespace {

class Converter {
 public:
  Converter() : m_cd(iconv_open("UTF-8", "GBK")) {}
  ~Converter() {
    if (ok()) iconv_close(m_cd);
  }
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

void AppendEscaped(std::string* out, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out->append(escape);
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk, const char* invalid,
                      bool* any_invalid) {
  static const Converter converter;
  std::string out;
  if (any_invalid) *any_invalid = false;
  auto put_invalid = [&](unsigned char c) {
    if (any_invalid) *any_invalid = true;
    if (invalid)
      out += invalid;
    else
      AppendEscaped(&out, c);
  };
  if (!converter.ok()) {  // no GBK table: plain ASCII through, rest escaped
    for (unsigned char c : gbk) {
      if (c < 0x80)
        out.push_back(static_cast<char>(c));
      else
        put_invalid(c);
    }
    return out;
  }
  iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char buffer[1024];
  while (in_left > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    const size_t rc = iconv(converter.get(), &in, &in_left, &put, &room);
    out.append(buffer, static_cast<size_t>(put - buffer));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or a character cut short at the end: show the byte, go on.
      put_invalid(static_cast<unsigned char>(*in));
      ++in;
      --in_left;
      iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t w = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[w >> 18];
    out += kDigits[w >> 12 & 63];
    out += kDigits[w >> 6 & 63];
    out += kDigits[w & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t w =
        static_cast<unsigned char>(bytes[i]) << 16 |
        (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += kDigits[w >> 18];
    out += kDigits[w >> 12 & 63];
    out += two ? kDigits[w >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out.append(escape);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string DateText(double ole) {
  if (ole == 0 || !std::isfinite(ole) || std::fabs(ole) > 3e6) return {};
  // The whole days count from 1899-12-30 either way; the fraction is the
  // time of that day even for dates before it.
  double whole = std::trunc(ole);
  long long seconds = std::llround(std::fabs(ole - whole) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += ole < 0 ? -1 : 1;
  }
  // Days since 1970-01-01, then the civil date (proleptic Gregorian).
  long long z = static_cast<long long>(whole) - 25569 + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                year, month, day, seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

}  // namespace vantry
