// The date reader on any text: its six numbers must be the ones the C
// library's "%d-%d-%d %d:%d:%d" reads (where no number is long enough for
// that function's overflow to be undefined), and its result the date type's
// own verdict on them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "convert/date_time_text.h"
#include "platform/ole_date_time.h"

namespace {

bool HasLongNumber(std::string_view s) {
  size_t run = 0;
  for (char c : s) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 9) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Decoded values never hold a zero byte: they end at the first one.
  text = text.substr(0, text.find('\0'));
  const vantry::COleDateTime got = vantry::ParseDateTimeText(text);
  if (got.GetStatus() == vantry::COleDateTime::invalid &&
      got.GetDayCount() != 0.0) {
    __builtin_trap();
  }
  if (HasLongNumber(text)) return 0;

  const std::string copy(text);
  int v[6];
  vantry::COleDateTime want;
  if (std::sscanf(copy.c_str(), "%d-%d-%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3],
                  &v[4], &v[5]) == 6) {
    want.SetDateTime(v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  if (got.GetStatus() != want.GetStatus() ||
      got.GetDayCount() != want.GetDayCount()) {
    std::fprintf(stderr, "read %.17g/%d, expected %.17g/%d\n",
                 got.GetDayCount(), static_cast<int>(got.GetStatus()),
                 want.GetDayCount(), static_cast<int>(want.GetStatus()));
    __builtin_trap();
  }
  return 0;
}
