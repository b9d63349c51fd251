// The exclusive whole-file read: the block it hands back and the three
// outcomes (the markup tests cover what Load makes of them).
#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_file.h"

namespace vantry {
namespace {

TEST(ExclusiveFile, ReadsEveryByteAndZeroesTheRoomBehind) {
  TempDir dir;
  const std::string bytes("a\0b\xC7\xE0", 5);
  const std::string path = dir.Write("f.xml", bytes);
  WholeFile file;
  ASSERT_EQ(ReadWholeFileExclusive(path.c_str(), 7, &file),
            FileReadStatus::kRead);
  ASSERT_NE(file.block, nullptr);
  EXPECT_EQ(std::string(file.block, file.length), bytes);
  EXPECT_EQ(std::string(file.block + file.length, 8), std::string(8, '\0'));
  EXPECT_EQ(file.textLength, 1u);  // "a", then the NUL
  std::free(file.block);

  // The hold ends with the read: the file can be locked at once.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // And while someone else holds it, the read fails and hands out nothing.
  file.block = reinterpret_cast<char*>(1);
  EXPECT_EQ(ReadWholeFileExclusive(path.c_str(), 0, &file),
            FileReadStatus::kFailed);
  EXPECT_EQ(file.block, nullptr);
  EXPECT_EQ(file.length, 0u);
  EXPECT_EQ(file.capacity, 0u);
  ::close(fd);
}

// The spare room behind the zeros is asked of the length, and the block's
// whole size is told; without spare, the capacity is the plain size.
TEST(ExclusiveFile, SpareRoomBehindTheZeros) {
  TempDir dir;
  const std::string bytes(1000, 'x');
  const std::string path = dir.Write("s.xml", bytes);
  WholeFile file;
  ASSERT_EQ(ReadWholeFileExclusive(
                path.c_str(), 7, &file,
                [](uint64_t n) { return static_cast<size_t>(n * 2); }),
            FileReadStatus::kRead);
  EXPECT_EQ(file.capacity, 1000u + 1 + 7 + 2000);
  EXPECT_EQ(std::string(file.block, file.length), bytes);
  EXPECT_EQ(std::string(file.block + file.length, 8), std::string(8, '\0'));
  file.block[file.capacity - 1] = 'e';  // the whole room is the caller's
  std::free(file.block);
  ASSERT_EQ(ReadWholeFileExclusive(path.c_str(), 7, &file),
            FileReadStatus::kRead);
  EXPECT_EQ(file.capacity, 1000u + 1 + 7);
  std::free(file.block);
}

// The text's length is that of the bytes before the first NUL, wherever
// the read's pieces (64 KiB on Linux) happen to end; the whole file is
// read all the same.
TEST(ExclusiveFile, TextLengthEndsAtTheFirstNul) {
  constexpr size_t kPiece = 64 << 10;
  const size_t size = 3 * kPiece + 17;
  struct NulCase {
    std::vector<size_t> nuls;
    size_t text;
  };
  const NulCase cases[] = {
      {{}, size},
      {{0}, 0},
      {{5, 9}, 5},
      {{kPiece - 1}, kPiece - 1},
      {{kPiece}, kPiece},
      {{kPiece + 1, 2 * kPiece + 3}, kPiece + 1},
      {{size - 1}, size - 1},
  };
  TempDir dir;
  for (const NulCase& c : cases) {
    std::string bytes(size, 'x');
    for (const size_t at : c.nuls) bytes[at] = '\0';
    SCOPED_TRACE(c.text);
    const std::string path = dir.Write("n.xml", bytes);
    WholeFile file;
    ASSERT_EQ(ReadWholeFileExclusive(path.c_str(), 0, &file),
              FileReadStatus::kRead);
    EXPECT_EQ(file.length, size);
    EXPECT_EQ(file.textLength, c.text);
    EXPECT_EQ(std::string(file.block, file.length), bytes);
    std::free(file.block);
  }
}

TEST(ExclusiveFile, EmptyFileAndMissingPaths) {
  TempDir dir;
  WholeFile file;
  file.length = 1;
  ASSERT_EQ(ReadWholeFileExclusive(dir.Write("e.xml", "").c_str(), 0, &file),
            FileReadStatus::kRead);
  EXPECT_EQ(file.length, 0u);
  EXPECT_EQ(file.textLength, 0u);
  EXPECT_EQ(file.block[0], '\0');
  std::free(file.block);
  EXPECT_EQ(ReadWholeFileExclusive(dir.Path("none").c_str(), 0, &file),
            FileReadStatus::kMissing);
  EXPECT_EQ(ReadWholeFileExclusive(nullptr, 0, &file),
            FileReadStatus::kMissing);
  EXPECT_EQ(ReadWholeFileExclusive(dir.path().c_str(), 0, &file),
            FileReadStatus::kFailed);
}

}  // namespace
}  // namespace vantry
