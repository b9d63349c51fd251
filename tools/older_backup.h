// A run's new backup replaces the older STORE.bak only once the run has
// succeeded: until then the older one keeps a second name, and a run that
// fails with the store as it was gives the older one its name back (the
// new one is then a copy of the unchanged store).
#ifndef VANTRY_TOOLS_OLDER_BACKUP_H_
#define VANTRY_TOOLS_OLDER_BACKUP_H_

#include <string>

namespace vantry {

class OlderBackup {
 public:
  OlderBackup() = default;
  // Drops the second name unless PutBack used it.
  ~OlderBackup();
  OlderBackup(const OlderBackup&) = delete;
  OlderBackup& operator=(const OlderBackup&) = delete;

  // Gives store's backup, where there is one, a second name beside it
  // (STORE.bak.older-XXXXXX). Call it before the new backup is made.
  void Keep(const std::string& store);
  // The new backup has the backup's name: from now on an interrupt leaves
  // the older one under its second name (before, that name goes).
  void NewBackupMade();
  // The run failed and left the store unchanged: the older backup takes
  // the backup's name again. True when it did.
  bool PutBack();

 private:
  std::string m_backup, m_older;
};

}  // namespace vantry

#endif  // VANTRY_TOOLS_OLDER_BACKUP_H_
