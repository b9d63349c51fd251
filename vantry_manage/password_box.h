// Seals item passwords for the SQLite store so that none rests in the
// clear: XSalsa20-Poly1305 (libsodium's secretbox) under a 32-byte key kept
// in a file of its own, mode 0600, beside the database or where
// VANTRY_STORE_KEY_FILE says.
#ifndef VANTRY_MANAGE_PASSWORD_BOX_H_
#define VANTRY_MANAGE_PASSWORD_BOX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vantry {

class PasswordBox {
 public:
  // The key file of the database at db_path: $VANTRY_STORE_KEY_FILE when
  // set and not empty, else db_path followed by ".key".
  static std::string KeyPathFor(const std::string& db_path);

  // Reads the key when its file exists; a missing file is made on the first
  // Seal. Throws StoreError for a key file that cannot be read or is not a
  // regular file of 32 bytes, or when libsodium cannot start.
  explicit PasswordBox(std::string key_path);
  ~PasswordBox();
  PasswordBox(const PasswordBox&) = delete;
  PasswordBox& operator=(const PasswordBox&) = delete;

  bool has_key() const { return m_hasKey; }
  // True when this box made the key file.
  bool created_key() const { return m_createdKey; }
  const std::string& key_path() const { return m_keyPath; }
  // For removing a key file this box made: hands over the path.
  std::string&& key_path_for_removal() { return std::move(m_keyPath); }

  // nonce (24 bytes) followed by the authenticated cipher text. Creates the
  // key file first when there is none; throws StoreError if it cannot.
  std::string Seal(std::string_view clear);
  // False when there is no key or the sealed bytes were not made with it.
  bool Unseal(std::string_view sealed, std::string* clear) const;

 private:
  void CreateKey();

  std::string m_keyPath;
  bool m_hasKey = false;
  bool m_createdKey = false;
  unsigned char m_key[32];
  // Nonces: a random prefix per box and a counter, so no two seals under
  // one key share a nonce without asking the system for randomness each time.
  unsigned char m_noncePrefix[16];
  uint64_t m_counter = 0;
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_PASSWORD_BOX_H_
