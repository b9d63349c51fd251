// Seals item passwords for the SQLite store so that none rests in the
// clear: XSalsa20-Poly1305 (libsodium's secretbox) under a 32-byte key kept
// in a file of its own, mode 0600, beside the database or where
// VANTRY_STORE_KEY_FILE says. The key is wiped from memory with the box.
#ifndef VANTRY_MANAGE_PASSWORD_BOX_H_
#define VANTRY_MANAGE_PASSWORD_BOX_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantry {

class PasswordBox {
 public:
  // The key file of the database at db_path: $VANTRY_STORE_KEY_FILE when
  // set and not empty, else db_path followed by ".key".
  static std::string KeyPathFor(const std::string& db_path);

  // Starts libsodium (StoreError if it cannot) and reads the key file when
  // there is one, as Load does.
  explicit PasswordBox(std::string key_path);
  ~PasswordBox();
  PasswordBox(const PasswordBox&) = delete;
  PasswordBox& operator=(const PasswordBox&) = delete;

  // Reads the key file again; a missing or empty file means no key yet (one
  // is made on the first Seal, in place of the empty file). Never blocks: a
  // FIFO or device is refused, not opened for reading. Throws StoreError,
  // saying why, for a key file that is a symbolic link or not a regular file,
  // belongs to another user, may be read or written by group or others, or is
  // not 32 bytes.
  void Load();

  bool has_key() const { return m_hasKey; }
  // The key file is there but empty.
  bool empty_key_file() const { return m_emptyFile; }
  const std::string& key_path() const { return m_keyPath; }

  // The store's verdicts on a key for a store that holds passwords, in its
  // words: throw StoreError (kKey) when there is no key (the file is missing
  // or empty), or when sealed (one of the store's passwords) does not open
  // with it.
  void RequireKey() const;
  void RequireOpens(std::string_view sealed) const;

  // True while the key file was made by this box and no commit holds a
  // password sealed with it yet.
  bool created_key() const { return m_createdKey; }
  // A commit now holds passwords sealed with the key: it stays.
  void KeepCreatedKey() { m_createdKey = false; }
  // Removes the key file this box made and did not keep, if the path still
  // names that file. Never throws and allocates nothing.
  void RemoveCreatedKey() noexcept;

  // nonce (24 bytes) followed by the authenticated cipher text. Makes the
  // key file first when there is none; throws StoreError if it cannot.
  std::string Seal(std::string_view clear);
  // The same into out, which has room for SealedSize(clear.size()) bytes.
  static size_t SealedSize(size_t clear_size);
  void SealInto(std::string_view clear, char* out);
  // False when there is no key or the sealed bytes were not made with it.
  // The caller wipes *clear after use.
  bool Unseal(std::string_view sealed, std::string* clear) const;
  // Whether the sealed bytes open with this key; the clear text is wiped.
  bool Opens(std::string_view sealed) const;

 private:
  void CreateKey();

  std::string m_keyPath;
  bool m_hasKey = false;
  bool m_createdKey = false;
  bool m_emptyFile = false;
  dev_t m_emptyDev = 0;
  ino_t m_emptyIno = 0;
  dev_t m_createdDev = 0;
  ino_t m_createdIno = 0;
  unsigned char m_key[32];
  // Nonces: a random prefix per box and a counter, so no two seals under
  // one key share a nonce without asking the system for randomness each time.
  unsigned char m_noncePrefix[16];
  uint64_t m_counter = 0;
};

// For tests: called at each step of making a key file (1: the temporary
// file is made, 2: the key is written and synced, 3: it is renamed into
// place), so that a test can end the process there as a crash would.
extern void (*g_keyFileStepForTesting)(int step);

}  // namespace vantry

#endif  // VANTRY_MANAGE_PASSWORD_BOX_H_
