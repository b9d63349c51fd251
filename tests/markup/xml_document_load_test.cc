// Loading the history file: what parses, what is the missing file, and what
// is a failure that must leave the tree (and the user's store) untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "markup/tree_dump.h"
#include "markup/xml_document.h"
#include "support/recording_store.h"
#include "support/temp_file.h"
#include "transfer/transfer_sequence.h"

namespace vantry {
namespace {

class LoadTest : public ::testing::Test {
 protected:
  // Loads path into a document that already holds a tree, so that a failed
  // load shows as the old tree kept.
  int Load(const std::string& path) {
    m_document.Parse("<old keep=\"1\"/>");
    return m_document.Load(path.c_str());
  }
  std::string Dump() const { return DumpTree(*m_document.GetRoot()); }

  TempDir m_dir;
  CXmlDocument m_document;
};

TEST_F(LoadTest, ParsesTheFileUpToItsFirstNul) {
  const struct {
    std::string bytes;
    const char* dump;
  } cases[] = {
      {"<Folder name=\"a\"><Item><URL>QUE=</URL></Item></Folder>",
       "Folder(name=\"a\")[name=a]{Item{URL\"QUE=\"}}"},
      {"", "#"},
      {"<?xml version=\"1.0\" encoding=\"gbk\"?>\r\n", "#"},
      {std::string("<a>x</a>\0<b/>", 13), "a\"x\""},
      {std::string("\0<a/>", 5), "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump);
    EXPECT_EQ(Load(m_dir.Write("history.xml", c.bytes)), 1);
    EXPECT_EQ(Dump(), c.dump);
  }
}

TEST_F(LoadTest, APathThatNamesNoFileParsesAsEmptyText) {
  const std::string file = m_dir.Write("file.xml", "<a/>");
  for (const std::string& path :
       {m_dir.Path("absent.xml"), m_dir.Path("no/such/folder.xml"),
        file + "/below-a-file.xml", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Load(path), 1);
    EXPECT_EQ(Dump(), "#");
  }
  m_document.Parse("<old/>");
  EXPECT_EQ(m_document.Load(nullptr), 1);
  EXPECT_EQ(Dump(), "#");
}

TEST_F(LoadTest, AFileHeldByAnotherOpenIsAFailure) {
  const std::string path = m_dir.Write("history.xml", "<a/>");
  const int other = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Load(path), 0);
  EXPECT_EQ(Dump(), "old(keep=\"1\")[keep=1]");
  ::close(other);
  // Released, it loads; and our own hold ends with the load.
  EXPECT_EQ(Load(path), 1);
  EXPECT_EQ(Load(path), 1);
  EXPECT_EQ(Dump(), "a");
}

TEST_F(LoadTest, WhatIsNotARegularFileIsAFailure) {
  const std::string folder = m_dir.Path("folder.xml");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(Load(folder), 0);
  // A FIFO must neither hang the open nor pass as an empty file.
  const std::string fifo = m_dir.Path("fifo.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Load(fifo), 0);
  const std::string loop = m_dir.Path("loop.xml");
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_EQ(Load(loop), 0);
  EXPECT_EQ(Dump(), "old(keep=\"1\")[keep=1]");
}

TEST_F(LoadTest, AFileWithoutReadAccessIsAFailure) {
  const std::string path = m_dir.Write("history.xml", "<a/>");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(Load(path), 0);
    EXPECT_EQ(Dump(), "old(keep=\"1\")[keep=1]");
    return;
  }
  // Access bits do not bind root: try it as nobody, in a child process.
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(Load(path) == 0 && Dump() == "old(keep=\"1\")[keep=1]" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoadTest, AFileOf4GiBOrMoreIsAFailure) {
  // Sparse: the length is what matters, not the bytes.
  const std::string path = m_dir.Write("history.xml", "");
  ASSERT_EQ(::truncate(path.c_str(), (off_t{1} << 32) + 5), 0);
  EXPECT_EQ(Load(path), 0);
  EXPECT_EQ(Dump(), "old(keep=\"1\")[keep=1]");
}

// The whole effect of the failure: the user's store is never touched.
TEST_F(LoadTest, ALockedFileLeavesTheStoreUntouched) {
  const std::string path =
      m_dir.Write("history.xml", "<Folder><Item/></Folder>");
  const int other = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  RecordingStore store;
  EXPECT_EQ(RunTransfer(store, path.c_str(), "store"), -1);
  EXPECT_TRUE(store.calls().empty());
  ::close(other);
}

}  // namespace
}  // namespace vantry
