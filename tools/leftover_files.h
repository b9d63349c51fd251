// Files of the tool's own that a killed command left behind (a SIGKILL
// gives no chance to clean up): found by their names, checked to be ours
// and not in use, and removed by a later command.
#ifndef VANTRY_TOOLS_LEFTOVER_FILES_H_
#define VANTRY_TOOLS_LEFTOVER_FILES_H_

#include <string>

namespace vantry {

// Removes the unfinished backups (STORE.bak.XXXXXX) and restore copies
// (STORE.restore-XXXXXX), with their journals, that earlier commands left
// beside store; only regular files of this user. Call it only while
// holding the store's lock: any command that could still be writing them
// holds it too. Says on stderr what it removed.
// A restore killed in its switch is finished (see restore_command.cc), and
// an older backup that a killed run kept is named on stderr.
void RemoveLeftoversOf(const std::string& store);

// mkstemp and mkdtemp for what a later command may have to find again by
// its name: a draw of six lower-case letters, which looks like a name a
// user gave (history.db.bak.backup) and is never taken for a leftover, is
// drawn again. pattern ends in XXXXXX and holds the name made.
int MakeOwnTemporaryFile(std::string* pattern);
bool MakeOwnTemporaryFolder(std::string* pattern);

// The names of the second links: of the store a restore replaces
// (STORE.replaced-XXXXXX) and of the older backup a run keeps until it
// succeeds (STORE.bak.older-XXXXXX).
std::string ReplacedStorePrefix(const std::string& store);
std::string OlderBackupPrefix(const std::string& store);

// check's scratch folder at path (made by mkdtemp, named
// "vantry-check-XXXXXX"): locked for as long as this process lives or until
// ReleaseScratchFolder, removed with its files on an interrupt; and the
// folders of the same name beside it whose lock nobody holds (their
// command was killed) are removed, each with the files a scratch store
// makes. An empty path does nothing.
void GuardScratchFolder(const std::string& path);
void ReleaseScratchFolder(const std::string& path);

}  // namespace vantry

#endif  // VANTRY_TOOLS_LEFTOVER_FILES_H_
