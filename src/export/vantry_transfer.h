/* The public header of the transfer library, the one a host includes: the
 * one export, vantryTransfer, which carries the old download history into
 * the history store library vantry_manage. Self-contained, C and C++. */
#ifndef VANTRY_TRANSFER_H_
#define VANTRY_TRANSFER_H_

#include <stdint.h>

/* The library defines VANTRY_TRANSFER_BUILD while it is built; a host does
 * not. */
#if defined(_WIN32)
#if defined(VANTRY_TRANSFER_BUILD)
#define VANTRY_TRANSFER_API __declspec(dllexport)
#else
#define VANTRY_TRANSFER_API __declspec(dllimport)
#endif
/* __stdcall on 32-bit Windows; 64-bit compilers ignore it. */
#define VANTRY_TRANSFER_CALL __stdcall
#else
#if defined(VANTRY_TRANSFER_BUILD)
#define VANTRY_TRANSFER_API __attribute__((visibility("default")))
#else
#define VANTRY_TRANSFER_API
#endif
#define VANTRY_TRANSFER_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Carries the old history file oldFilePath into the store at storeLocation
 * and returns 0, or -1 when it could not. Never raises a C++ exception.
 *
 * Arguments:
 *   oldFilePath    NUL-terminated path of the old history file, never null.
 *                  On Windows it is in the system's ANSI code page (936,
 *                  GBK, on a Chinese system) and is opened with the ANSI
 *                  file functions; elsewhere it is the bytes of the path.
 *   reserved1,
 *   reserved2      never read; pass 0.
 *   storeLocation  NUL-terminated text, never null, handed unchanged (with
 *                  its length in bytes, without the NUL) to the store's
 *                  init: for the SQLite store, the store file's path.
 *
 * What the call does: it reads the old file through, holding it so that no
 * one else may open it until the call returns; opens the store (init), empties
 * the store's root category and rebuilds the category tree and every item from
 * the old file (read again piece by piece), links items to the categories they
 * name, writes the store to disk (flush_to_disk) and closes it (uninit). It
 * REPLACES the store's content: what the store held before the call is deleted,
 * not merged with.
 *
 * 0: the store was opened and the sequence ran to its end, the store
 * flushed and closed. A missing old file (no file at the path, or a folder
 * on the way to it missing) is not an error: the store is emptied, the
 * store's default content is created in its place and flushed, and the
 * result is 0. So is an old file that holds no folder and no item. Of the
 * store's results only get_root_info's is examined: a store reports any other
 * failure by raising an exception, which gives -1 (the stand-in SQLite store
 * does).
 *
 * -1, and what it leaves behind:
 *   - the old file exists but cannot be read (a folder, not a regular file,
 *     4 GiB or larger, no memory for it; on Windows open in another handle,
 *     elsewhere locked with flock by another process), the store library's
 *     operations cannot be found, or the call was refused (below): the
 *     store was not called at all and is as it was.
 *   - the store would not open (get_root_info fails: init, get_root_info,
 *     uninit were called): nothing was deleted.
 *   - the store or the library failed during the transfer (an exception):
 *     the store is told to create its default content and is closed
 *     (uninit) without a flush. What is on disk then is the store's doing:
 *     a store that drops what was not flushed (the SQLite store rolls it
 *     back) keeps its content from before the call; another store may hold
 *     part of the transfer or its default content.
 *   vantry_manage_last_error(), exported by the SQLite store, tells why its
 *   last session failed.
 *
 * What the host must do:
 *   - One call at a time per process: a second call from another thread
 *     waits until the first has returned; a call made from inside one of the
 *     store's operations during a transfer (a store callback re-entering
 *     the library) is refused: it returns -1 at once without calling the
 *     store, and the transfer under way goes on.
 *   - Not hold the store open: the store library has one session per
 *     process, and the call opens and closes it. Close the host's own
 *     session (uninit) before the call and open it again after; no other
 *     process may be writing the same store.
 *   - Run it on any thread of the host; it returns on that thread, having
 *     started no thread, and writes no file and no log of its own besides
 *     what the store writes.
 *
 * Memory after the call: the library frees everything the call allocated
 * before it returns, on every path: the pieces of the old file's text and
 * the copies of folders and items collected for linking (the collected
 * lists are emptied when a transfer ends). No pointer to the arguments is
 * kept. The store keeps whatever it keeps between sessions. On Windows, a
 * transfer that fails because the store raised an exception of another
 * compiler's runtime leaves that exception's object unfreed (its destructor
 * belongs to that runtime). */
VANTRY_TRANSFER_API int32_t VANTRY_TRANSFER_CALL
vantryTransfer(const char* oldFilePath, uint32_t reserved1, uint32_t reserved2,
               const char* storeLocation);

/* The type of vantryTransfer, for a host that finds it at run time
 * (GetProcAddress, dlsym). On 32-bit Windows it is exported undecorated:
 * GetProcAddress(library, "vantryTransfer"). */
typedef int32_t(VANTRY_TRANSFER_CALL* vantryTransferFn)(const char*, uint32_t,
                                                        uint32_t, const char*);

#ifdef __cplusplus
}
#endif

#endif /* VANTRY_TRANSFER_H_ */
