/*
 * Keeps the older backup reachable through a hard link while a new one is made, so no data is
 * copied. Keep comes first, NewBackupMade after the new file has its name, and then either PutBack
 * or the destructor ends the second name. An empty m_older means there is none, and the later
 * calls do nothing.
 */
#include "tools/older_backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/cleanup_on_signal.h"
#include "tools/leftover_files.h"

namespace vantry {

OlderBackup::~OlderBackup() {
  if (m_older.empty()) return;
  KeepOnInterrupt(m_older);
  ::unlink(m_older.c_str());
}

void OlderBackup::NewBackupMade() {
  if (!m_older.empty()) KeepOnInterrupt(m_older);
}

void OlderBackup::Keep(const std::string& store) {
  const std::string backup_path = store + ".bak";
  struct stat info;
  if (::lstat(backup_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // mkstemp finds a free name; the link takes it.
    std::string name = OlderBackupPrefix(store) + "XXXXXX";
    const int fd = MakeOwnTemporaryFile(&name);
    if (fd < 0) return;
    ::close(fd);
    ::unlink(name.c_str());
    if (::link(backup_path.c_str(), name.c_str()) == 0) {
      m_backup = backup_path;
      m_older = name;
      RemoveOnInterrupt(m_older);
      return;
    }
    // EEXIST means that the name was taken between the unlink and the link, so another is drawn;
    // other errors would only repeat.
    if (errno != EEXIST) return;
  }
}

bool OlderBackup::PutBack() {
  if (m_older.empty()) return false;
  // No new backup took the name: rename would leave both names.
  struct stat older, now;
  if (::lstat(m_older.c_str(), &older) != 0 ||
      (::lstat(m_backup.c_str(), &now) == 0 && now.st_dev == older.st_dev &&
       now.st_ino == older.st_ino) ||
      ::rename(m_older.c_str(), m_backup.c_str()) != 0)
    return false;
  KeepOnInterrupt(m_older);
  // Without this the destructor would still act on a name that the rename has used up.
  m_older.clear();
  return true;
}

}  // namespace vantry
