// Files for tests: a unique temporary directory per test, removed after it.
#ifndef VANTRY_TESTS_SUPPORT_TEMP_FILE_H_
#define VANTRY_TESTS_SUPPORT_TEMP_FILE_H_

#include <string>
#include <string_view>

namespace vantry {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // Writes bytes to name inside the directory and returns the full path.
  std::string Write(std::string_view name, std::string_view bytes) const;
  std::string Path(std::string_view name) const;
  // Copies a shared fixture in and returns the copy's path. The transfer
  // holds its old file exclusively, so tests running in parallel must not
  // read the same file.
  std::string CopyIn(const std::string& source, std::string_view name) const;

 private:
  std::string m_path;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace vantry

#endif  // VANTRY_TESTS_SUPPORT_TEMP_FILE_H_
