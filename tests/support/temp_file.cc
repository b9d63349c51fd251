/*
 * Gives each test a directory of its own, created by the constructor and deleted with its contents
 * by the destructor. Write and CopyIn place files in it under the names that Path builds.
 */
#include "support/temp_file.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantry {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vantry-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the directory, which would stop its removal. The
  // error_code overloads report failures without throwing from the destructor.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::Path(std::string_view name) const {
  return m_path + "/" + std::string(name);
}

std::string TempDir::Write(std::string_view name,
                           std::string_view bytes) const {
  const std::string p = Path(name);
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::string TempDir::CopyIn(const std::string& source,
                            std::string_view name) const {
  return Write(name, ReadFileBytes(source));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vantry
