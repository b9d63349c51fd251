#include "convert/value_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "convert/wrapped_text.h"
#include "platform/each_cpu_level.h"

// Under AddressSanitizer an allocation that cannot be had must come back as
// null, as it does without it, rather than end the run.
extern "C" __attribute__((visibility("default"))) const char*
__asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace vantry {
namespace {

using Bytes = std::vector<uint8_t>;

struct DecodeCase {
  const char* name;
  std::string text;
  std::string value;
};

TEST(DecodeWrappedValue, Examples) {
  const DecodeCase cases[] = {
      {"plain", "QUFhYmNaWg==", "abc"},
      {"five bytes", "QUF4Wlo=", "x"},
      {"fill left out", "QUF4Wlo", "x"},
      {"fill left out after two groups", "QUFhYmNaWg", "abc"},
      // The last group's spare bits are not zero, so decoding the skipped
      // character as a value would show in the last byte.
      {"skipped end after a short group", "QUF4Wlp ", "x"},
      {"the same after four blocks", "QUFhYmNkZWZnaGlqa2xtbm9wWlp ",
       "abcdefghijklmnop"},
      {"wrappers only", "QUFaWg==", ""},
      {"no wrappers", Base64Encode("hello"), ""},
      {"lower-case head", Base64Encode("aaxZZ"), ""},
      {"lower-case tail", Base64Encode("AAxzz"), ""},
      {"zero byte cuts before the tail test",
       Base64Encode(std::string("AAa\0bZZ", 7)), ""},
      {"three bytes are not decoded", "QUF", ""},
      {"four bytes give at most three", "QUFB", ""},
      {"line break inside", "QUF4\r\nWlo=", "x"},
      {"fill in the middle ends nothing", "QUF4=Wlo", "x"},
      {"spaces and high bytes skipped", " Q\xC7UF4 Wl\x80o", "x"},
      {"empty", "", ""},
      {"not Base64 at all", "C:\\down\\a.zip", ""},
      {"GBK value", Wrap("\xC7\xE0\xBA\xCC\\\xD2\xD1"),
       "\xC7\xE0\xBA\xCC\\\xD2\xD1"},
  };
  ForEachCpuLevel([&](CpuLevel) {
    for (const DecodeCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(DecodeWrappedValue(c.text), c.value);
    }
  });
}

// The value ends at the first zero byte wherever the decode writes it: each
// of the three bytes of a full group, and the short last group.
TEST(DecodeWrappedValue, AZeroByteEndsTheValueAtAnyPlace) {
  for (size_t m = 1; m <= 3; ++m) {
    for (const char* tail : {"", "q", "qq", "qqq"}) {
      const std::string value(m, 'x');
      const std::string bytes =
          "AA" + value + "ZZ" + std::string(1, '\0') + tail;
      SCOPED_TRACE(bytes.size());
      EXPECT_EQ(DecodeWrappedValue(Base64Encode(bytes)), value);
    }
  }
}

// Texts up to 2148 bytes decode in the inline area, longer ones on the heap;
// both ways must give the same values.
TEST(DecodeWrappedValue, LongTextsDecodeLikeShortOnes) {
  struct LongCase {
    size_t value_length;
    std::string tail;  // skipped characters that lengthen the text
    size_t text_length;
  };
  // 1607 bytes of value + 4 of wrappers are 537 groups: 2148 characters.
  const LongCase cases[] = {
      {1607, "", 2148}, {1607, "\n", 2149},   {1606, "", 2148},
      {1610, "", 2152}, {100000, "", 133340},
  };
  ForEachCpuLevel([&](CpuLevel) {
    for (const LongCase& c : cases) {
      std::string value;
      for (size_t i = 0; i < c.value_length; ++i)
        value += static_cast<char>('a' + i % 26);
      const std::string text = Wrap(value) + c.tail;
      ASSERT_EQ(text.size(), c.text_length);
      SCOPED_TRACE(c.text_length);
      EXPECT_EQ(DecodeWrappedValue(text), value);
      CDecodeBuffer buffer(text.size());
      EXPECT_EQ(DecodeWrappedValue(text, buffer), value);
    }
  });
}

TEST(CDecodeBuffer, ABlockThatCannotBeHadThrows) {
  EXPECT_THROW(CDecodeBuffer(SIZE_MAX / 2), std::bad_alloc);
}

struct Base64Case {
  const char* text;
  Bytes bytes;
};

TEST(Base64Decode, GroupsOfValidCharacters) {
  const Base64Case cases[] = {
      {"QQ==QQ==", {0x41, 0x04, 0x10}},  // one group "QQQQ"
      {"QUFh", {'A', 'A', 'a'}},
      {"QUE", {'A', 'A'}},
      {"QQ", {'A'}},
      {"Q", {}},
      {"QR", {0x41}},  // the last 4 bits are dropped, even when not zero
      {"====", {}},
      {"", {}},
      {"/+/+", {0xFF, 0xEF, 0xFE}},
  };
  ForEachCpuLevel([&](CpuLevel) {
    for (const Base64Case& c : cases) {
      SCOPED_TRACE(c.text);
      uint8_t out[16];
      std::memset(out, 0xCC, sizeof out);
      size_t n = 99;
      EXPECT_EQ(Base64Decode(c.text, std::strlen(c.text), out, &n), 1);
      EXPECT_EQ(Bytes(out, out + n), c.bytes);
      EXPECT_EQ(out[n], 0xCC);
    }
  });
}

TEST(Base64Decode, NullPointersTouchNothing) {
  uint8_t out[4] = {7, 7, 7, 7};
  size_t n = 99;
  EXPECT_EQ(Base64Decode(nullptr, 4, out, &n), 0);
  EXPECT_EQ(Base64Decode("QUFh", 4, nullptr, &n), 0);
  EXPECT_EQ(Base64Decode("QUFh", 4, out, nullptr), 0);
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(Bytes(out, out + 4), Bytes({7, 7, 7, 7}));
}

TEST(Base64Decode, ReadsOnlyTheGivenLength) {
  uint8_t out[8];
  size_t n = 0;
  Base64Decode("QUFhQUFh", 4, out, &n);
  EXPECT_EQ(n, 3u);
  // A zero byte inside the length is just another skipped character.
  Base64Decode("QU\0Fh", 5, out, &n);
  EXPECT_EQ(Bytes(out, out + n), Bytes({'A', 'A', 'a'}));
}

// The rules written the slow way: each byte of the alphabet adds 6 bits,
// every other byte is skipped, whole bytes are written as they fill.
Bytes ReferenceDecode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  int valid = 0;
  for (const char c : text) {
    const size_t v = alphabet.find(c);
    if (c == '\0' || v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
    if (++valid % 4 == 0) count = 0;  // a group's spare bits are dropped
  }
  return out;
}

// Long runs take sixteen characters at a time and the usual end takes a
// short cut; every byte value in every place of such a run, and runs cut at
// every length, must decode as the rules say.
TEST(Base64Decode, LongRunsDecodeByTheSameRules) {
  std::string run;
  for (int i = 0; i < 40; ++i)
    run += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        [(i * 7) % 64];
  std::vector<std::string> texts;
  // Runs cut at every length, bare and with the fill of the usual end.
  for (size_t cut = 0; cut <= run.size(); ++cut) {
    for (const char* fill : {"", "=", "==", "==="}) {
      texts.push_back(run.substr(0, cut) + fill);
    }
  }
  for (int c = 0; c < 256; ++c) {
    for (const size_t at : {0u, 5u, 15u, 16u, 21u, 39u}) {
      std::string text = run;
      text[at] = static_cast<char>(c);
      texts.push_back(text);
    }
  }
  ForEachCpuLevel([&](CpuLevel) {
    for (const std::string& text : texts) {
      Bytes out(text.size() + 1, 0xCC);
      size_t n = 0;
      ASSERT_EQ(Base64Decode(text.data(), text.size(), out.data(), &n), 1);
      ASSERT_EQ(Bytes(out.begin(), out.begin() + n), ReferenceDecode(text))
          << text;
      EXPECT_EQ(out[n], 0xCC);
    }
  });
}

// The wrapped-value rule on top of ReferenceDecode: cut at the first zero
// byte, then the wrappers.
std::string ReferenceValue(const std::string& text) {
  const Bytes bytes = ReferenceDecode(text);
  std::string s(bytes.begin(), bytes.end());
  s = s.substr(0, s.find('\0'));
  if (s.size() > 4 && s.compare(0, 2, "AA") == 0 &&
      s.compare(s.size() - 2, 2, "ZZ") == 0) {
    return s.substr(2, s.size() - 4);
  }
  return {};
}

std::string DecodeInBuffer(const std::string& text) {
  CDecodeBuffer buffer(text.size());
  return std::string(DecodeWrappedValue(text, buffer));
}

// Whole groups with at most two "=" at the end decode a block of sixteen
// characters at a time (8 and 12 as one short block; the last block ends at
// the text's end, over the one before it); anything else takes the exact
// rules. Texts of 8 to 56 characters, each with a zero byte at every place
// of the value, with four skipped characters at every place and with a
// skipped character at its end, must give what the rules give.
TEST(DecodeWrappedValue, PlainTextsAndNearMissesFollowTheRules) {
  std::vector<std::string> texts;
  for (size_t length = 1; length <= 36; ++length) {
    std::string value;
    for (size_t i = 0; i < length; ++i)
      value += static_cast<char>(i % 3 == 2 ? 0xA0 + i : 'a' + i);
    const std::string plain = Wrap(value);
    texts.push_back(plain);
    for (size_t at = 0; at < length; ++at) {
      std::string cut = value;
      cut[at] = '\0';
      texts.push_back(Wrap(cut));
    }
    for (size_t at = 0; at <= plain.size(); ++at) {
      for (const char* skipped : {" \r\n\t", "====", "=\x80\xFF="}) {
        texts.push_back(plain.substr(0, at) + skipped + plain.substr(at));
      }
    }
    // A skipped character in place of the last or the one before it (of
    // a fill character, or of the last of the value's).
    for (const size_t back : {1, 2}) {
      for (const char skipped : {' ', '\x80'}) {
        std::string text = plain;
        text[text.size() - back] = skipped;
        texts.push_back(text);
      }
    }
  }
  ForEachCpuLevel([&](CpuLevel) {
    for (const std::string& text : texts) {
      ASSERT_EQ(DecodeInBuffer(text), ReferenceValue(text)) << text;
    }
  });
}

// Every byte value at every place of a short block (12 characters) and of
// loop blocks and a last block that overlaps the one before it (44
// characters: blocks at 0, 16 and 28). A character of the alphabet inside
// the value changes only value bytes, so the result shows the decoded
// bytes; any other hands over to the exact rules.
TEST(DecodeWrappedValue, EveryByteAtEveryPlaceOfABlock) {
  ForEachCpuLevel([](CpuLevel) {
    for (const std::string& plain : {Wrap("abc"), Wrap(std::string(29, 'v'))}) {
      for (size_t at = 0; at < plain.size(); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
          std::string text = plain;
          text[at] = static_cast<char>(byte);
          ASSERT_EQ(DecodeInBuffer(text), ReferenceValue(text)) << text;
        }
      }
    }
  });
}

// A batch gives what each text gives alone, in one buffer whose pieces
// lie side by side, exactly as large as their rooms (a store past the last
// shows under AddressSanitizer).
TEST(DecodeWrappedValues, ABatchDecodesAsEachTextAlone) {
  std::vector<std::string> texts = {"", "QUE", "QUFaWg==", Wrap("x")};
  for (size_t length = 1; length <= 40; length += 3) {
    std::string value;
    for (size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i);
    texts.push_back(Wrap(value));
    texts.push_back(Wrap(value) + " ");
  }
  ForEachCpuLevel([&](CpuLevel) {
    std::vector<WrappedPiece> pieces;
    size_t room = 0;
    for (const std::string& t : texts) {
      pieces.push_back(WrappedPiece{t.data(), t.size()});
      room += WrappedValueRoom(t.size());
    }
    std::vector<uint8_t> out(room);
    std::vector<WrappedPiece> values(pieces.size());
    DecodeWrappedValues(pieces.data(), pieces.size(), values.data(),
                        out.data());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(std::string(values[i].view()), DecodeInBuffer(texts[i]))
          << texts[i];
    }
  });
}

struct HexCase {
  std::string text;
  Bytes bytes;
};

TEST(HexToBytes, PairsOfDigits) {
  const HexCase cases[] = {
      {"0aFf", {0x0A, 0xFF}},
      {"0g", {0x00}},
      {"abc", {0xAB}},
      {"", {}},
      {"7", {}},
      {"zz12", {0x00, 0x12}},
      {std::string("12\0"
                   "34",
                   5),
       {0x12}},
      {std::string("123\0"
                   "45",
                   6),
       {0x12}},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[8];
    std::memset(out, 0xCC, sizeof out);
    const size_t n = HexToBytes(c.text, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), c.bytes);
    EXPECT_EQ(out[n], 0xCC);
  }
}

TEST(HexToBytes, KeepsAtMostTheRoomGiven) {
  // 41 digits: 20 bytes fit, the rest is dropped.
  const std::string text = "0102030405060708090a0b0c0d0e0f1011121314f";
  uint8_t out[24];
  std::memset(out, 0xCC, sizeof out);
  EXPECT_EQ(HexToBytes(text, out, 20), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], i + 1);
  EXPECT_EQ(out[20], 0xCC);
  EXPECT_EQ(HexToBytes(text + "abcd", out, 20), 20u);
  EXPECT_EQ(out[20], 0xCC);
}

TEST(ParseDecimalU64, EveryDigitCounts) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"1,024", 1024},
      {"-5", 5},
      {"12 34", 1234},
      {"", 0},
      {"abc", 0},
      {"\xB5\xE7"
       "7",
       7},
      {"18446744073709551616", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551617", 1},
      // Runs of digits of every length around nine, and far past 2^64.
      {"340282366920938463463374607431768211457", 1},
      {"99999999999999999999999999", 15908979783594147839u},
      {"123456789", 123456789},
      {"1234567890", 1234567890},
      {"12345678901234567x8", 123456789012345678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(ParseDecimalU64(c.first), c.second);
  }
  EXPECT_EQ(ParseDecimalU64(std::string_view("12\0"
                                             "34",
                                             5)),
            12u);
}

}  // namespace
}  // namespace vantry
