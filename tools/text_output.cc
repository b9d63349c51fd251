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

// Converts gbk, handing each run of UTF-8 to text(data, size) and each
// byte that does not begin a valid GBK character to invalid(byte).
template <typename Text, typename Invalid>
void ConvertGbk(std::string_view gbk, Text text, Invalid invalid) {
  static const Converter converter;
  if (!converter.ok()) {  // no GBK table: plain ASCII through, rest invalid
    for (unsigned char c : gbk) {
      if (c < 0x80) {
        const char ascii = static_cast<char>(c);
        text(&ascii, 1);
      } else {
        invalid(c);
      }
    }
    return;
  }
  iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char buffer[1024];
  while (in_left > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    const size_t rc = iconv(converter.get(), &in, &in_left, &put, &room);
    text(buffer, static_cast<size_t>(put - buffer));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or a character cut short at the end: show the byte, go on.
      invalid(static_cast<unsigned char>(*in));
      ++in;
      --in_left;
      iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Beyond this many days either way (some 2.7 million years) a day count is
// taken for no date.
constexpr double kMaxDateDays = 1e9;

}  // namespace

std::string GbkToUtf8(std::string_view gbk, const char* invalid,
                      bool* any_invalid) {
  std::string out;
  if (any_invalid) *any_invalid = false;
  ConvertGbk(
      gbk, [&](const char* data, size_t size) { out.append(data, size); },
      [&](unsigned char c) {
        if (any_invalid) *any_invalid = true;
        if (invalid)
          out += invalid;
        else
          AppendEscaped(&out, c);
      });
  return out;
}

std::string CsvText(std::string_view gbk) {
  std::string out;
  // Where a literal backslash was written last: one that an x follows is
  // written \x5C, so that every \x in the cell begins an escape.
  size_t backslash = std::string::npos;
  ConvertGbk(
      gbk,
      [&](const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
          const auto c = static_cast<unsigned char>(data[i]);
          if (c == 'x' && backslash != std::string::npos &&
              backslash + 1 == out.size()) {
            out.pop_back();
            AppendEscaped(&out, '\\');
          }
          if (IsControl(c)) {
            AppendEscaped(&out, c);
            continue;
          }
          if (c == '\\') backslash = out.size();
          out.push_back(static_cast<char>(c));
        }
      },
      [&](unsigned char c) { AppendEscaped(&out, c); });
  return out;
}

std::string CsvCell(std::string_view text, bool guard_formula) {
  std::string cell;
  // A spreadsheet runs a cell that begins so as a formula (OWASP's list);
  // a leading ' makes it text. A cell that begins with ' gets one more, so
  // the guard's quote can be told from the text's own.
  if (guard_formula && !text.empty() &&
      std::string_view("=+-@\t\r'").find(text[0]) != std::string_view::npos)
    cell = "'";
  cell.append(text);
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char ch : cell) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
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
  if (ole == 0 || !std::isfinite(ole) || std::fabs(ole) > kMaxDateDays)
    return {};
  // The whole days count from 1899-12-30 either way; the fraction is the
  // time of that day even for dates before it (-1.25 is 1899-12-29 06:00).
  // To the millisecond, then cut to the second, as SQLite's datetime does.
  long long day = static_cast<long long>(std::trunc(ole));
  long long ms = std::llround(std::fabs(ole - std::trunc(ole)) * 86400000.0);
  if (ms >= 86400000) {  // the next day's midnight, before or after day 0
    ms -= 86400000;
    ++day;
  }
  const long long seconds = ms / 1000;
  // Days since 1970-01-01, then the civil date (proleptic Gregorian).
  const long long z = day - 25569 + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2);
  // ISO 8601's years: four digits, a sign before and after them (year 0 is
  // 1 BC, as SQLite writes it too).
  char year_text[32];
  std::snprintf(year_text, sizeof year_text,
                year < 0      ? "-%04lld"
                : year > 9999 ? "+%lld"
                              : "%04lld",
                year < 0 ? -year : year);
  char text[96];
  std::snprintf(text, sizeof text, "%s-%02lld-%02lld %02lld:%02lld:%02lld",
                year_text, month, doy - (153 * mp + 2) / 5 + 1, seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace vantry
