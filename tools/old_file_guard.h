// Refuses an old history that is really the store or one of its files: the
// transfer would read it as markup, find nothing and replace the store with
// its default content.
#ifndef VANTRY_TOOLS_OLD_FILE_GUARD_H_
#define VANTRY_TOOLS_OLD_FILE_GUARD_H_

#include <string>

namespace vantry {

// Why old_history must not be carried into store: it is the store itself,
// one of the files kept beside it (key, journal, write-ahead log, shared
// memory, backup, lock), or any SQLite database. Files are compared by
// device and inode, so another name of the same file is caught too. Empty
// when old_history is none of these or cannot be looked at (the old file's
// own checks say why then).
std::string OldFileIsStoreProblem(const std::string& old_history,
                                  const std::string& store);

}  // namespace vantry

#endif  // VANTRY_TOOLS_OLD_FILE_GUARD_H_
