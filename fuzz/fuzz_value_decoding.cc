// The value decoders on any bytes: the wrapped-value decode (both forms,
// which must agree, and a restatement of its rule a byte at a time), Base64
// into a buffer of exactly the promised room, the hexadecimal content id
// into its 20 bytes and the decimal reader, each checked against a plain
// restatement of its rule.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "convert/value_decoding.h"

namespace {

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The wrapped value by the rule, a byte at a time: characters of the
// alphabet add six bits each, all others are skipped, each group of four
// gives whole bytes (a short last one fewer); cut at the first zero byte;
// then "AA" and "ZZ" are taken off both ends, or nothing is left.
std::string WrappedValueByTheRule(std::string_view text) {
  static const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int valid = 0;
  for (const char c : text) {
    const size_t v = alphabet.find(c);
    if (v == std::string_view::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    ++valid;
    // 2, 3 and 4 characters of a group fill the first, second, third byte.
    const int in_group = (valid - 1) % 4 + 1;
    if (in_group >= 2) {
      bytes += static_cast<char>(bits >> (8 - 2 * in_group) & 0xFF);
    }
    if (in_group == 4) bits = 0;
  }
  bytes = bytes.substr(0, bytes.find('\0'));
  if (bytes.size() > 4 && bytes.compare(0, 2, "AA") == 0 &&
      bytes.compare(bytes.size() - 2, 2, "ZZ") == 0) {
    return bytes.substr(2, bytes.size() - 4);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string value = vantry::DecodeWrappedValue(text);
  if (size >= 4) {
    vantry::CDecodeBuffer buffer(size);
    if (vantry::DecodeWrappedValue(text, buffer) != value) __builtin_trap();
  }
  if (value != WrappedValueByTheRule(text)) __builtin_trap();

  // Heap copies of exactly the bytes handed over, so any read or write
  // beyond them is reported.
  std::unique_ptr<char[]> input(new char[size ? size : 1]);
  if (size) std::memcpy(input.get(), data, size);
  const size_t room = size * 3 / 4;
  std::unique_ptr<uint8_t[]> output(new uint8_t[room ? room : 1]);
  size_t written = 12345;
  if (vantry::Base64Decode(input.get(), size, output.get(), &written) != 1 ||
      written > room) {
    __builtin_trap();
  }
  if (vantry::Base64Decode(nullptr, size, output.get(), &written) != 0 ||
      vantry::Base64Decode(input.get(), size, nullptr, &written) != 0 ||
      vantry::Base64Decode(input.get(), size, output.get(), nullptr) != 0) {
    __builtin_trap();
  }

  const std::string_view upToNul = text.substr(0, text.find('\0'));
  uint8_t cid[20];
  const size_t n = vantry::HexToBytes(text, cid, sizeof cid);
  const size_t pairs = upToNul.size() / 2;
  if (n != (pairs < sizeof cid ? pairs : sizeof cid)) __builtin_trap();
  for (size_t i = 0; i < n; ++i) {
    const int want =
        HexDigit(upToNul[2 * i]) * 16 + HexDigit(upToNul[2 * i + 1]);
    if (cid[i] != want) __builtin_trap();
  }

  uint64_t want = 0;
  for (char c : upToNul) {
    if (c >= '0' && c <= '9') want = want * 10 + static_cast<uint64_t>(c - '0');
  }
  if (vantry::ParseDecimalU64(text) != want) __builtin_trap();
  return 0;
}
