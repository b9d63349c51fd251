// check's scratch folder: private whatever the umask, and a folder put in
// its place or opened to others is noticed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_file.h"
#ifdef VANTRY_TOOL_PATH
#include "tools/scratch_folder.h"
#endif

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

namespace fs = std::filesystem;

TEST(ScratchFolderTest, PrivateAndTheSameFolderToTheEnd) {
  TempDir dir;
  const char* saved = std::getenv("TMPDIR");
  const std::string restore = saved ? saved : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  const mode_t umask = ::umask(0777);
  std::string path;
  {
    ScratchFolder scratch;
    ::umask(umask);
    path = scratch.path();
    ASSERT_FALSE(path.empty()) << scratch.error();
    EXPECT_EQ(path.rfind(dir.path() + "/vantry-check-", 0), 0u) << path;
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(scratch.Check(), "");

    // Another folder by its name.
    fs::rename(path, dir.Path("moved"));
    fs::create_directory(path);
    ::chmod(path.c_str(), 0700);
    EXPECT_EQ(scratch.Check(), "the scratch folder " + path +
                                   " was replaced while check used it");
    fs::remove(path);
    fs::rename(dir.Path("moved"), path);
    EXPECT_EQ(scratch.Check(), "");

    // Opened to others.
    ::chmod(path.c_str(), 0755);
    EXPECT_NE(
        scratch.Check().find("was changed while check used it (mode 0755"),
        std::string::npos)
        << scratch.Check();
    ::chmod(path.c_str(), 0700);
    dir.Write(fs::path(path).filename().string() + "/" + kScratchStoreName,
              "x");
  }
  // Gone with the scratch store's files.
  EXPECT_FALSE(fs::exists(path));
  if (saved)
    ::setenv("TMPDIR", restore.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

#else

TEST(ScratchFolderTest, NotBuilt) { GTEST_SKIP() << "the tool is not built"; }

#endif

}  // namespace
}  // namespace vantry
