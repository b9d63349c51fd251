// What an interrupted command (Ctrl-C, SIGTERM) leaves: the files it made
// for itself are removed, it says what state the store is in, and it dies
// of the same signal, so a shell sees 130 or 143 and a script's loop stops.
#ifndef VANTRY_TOOLS_CLEANUP_ON_SIGNAL_H_
#define VANTRY_TOOLS_CLEANUP_ON_SIGNAL_H_

#include <signal.h>

#include <string>

namespace vantry {

// Handles SIGINT and SIGTERM from now on. Other threads must block both
// (see BlockInterruptsInThisThread), so the handler never runs beside a
// change of what it removes.
void InstallInterruptHandlers();
void BlockInterruptsInThisThread();

// The file (or empty folder) at path is removed on an interrupt until
// KeepOnInterrupt(path). Files are removed newest first, so files put in a
// folder after it go before it. A path too long for the handler's fixed
// room, or more than its room of paths, is not taken (nothing allocates in
// the handler).
void RemoveOnInterrupt(const std::string& path);
void KeepOnInterrupt(const std::string& path);
// A folder made for this command alone: removed with every file in it.
void RemoveFolderOnInterrupt(const std::string& path);
// The same for a SQLite database and the files SQLite keeps beside it.
void RemoveDatabaseOnInterrupt(const std::string& path);
void KeepDatabaseOnInterrupt(const std::string& path);

// A progress line is drawn on the terminal: the message goes over it.
void SetLineOpenOnInterrupt(bool open);

// What an interrupt now says after "interrupted": the state of the store.
void SayOnInterrupt(const std::string& text);
// The texts the commands use.
void SayStoreUnchangedOnInterrupt(const std::string& store);
void SayBackupRunningOnInterrupt(const std::string& store);
void SayTransferRunningOnInterrupt(const std::string& store);
void SayStoreOnlyReadOnInterrupt(const std::string& store);

// Blocks SIGINT and SIGTERM while alive, for steps that must not be cut in
// two (the switch of a restore); one that came in is handled at the end.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t m_saved;
};

}  // namespace vantry

#endif  // VANTRY_TOOLS_CLEANUP_ON_SIGNAL_H_
