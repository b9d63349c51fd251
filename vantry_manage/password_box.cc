#include "vantry_manage/password_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vantry_manage/sqlite_handle.h"

namespace vantry {
namespace {

static_assert(crypto_secretbox_KEYBYTES == 32, "key size");
static_assert(crypto_secretbox_NONCEBYTES == 24, "nonce size");

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw StoreError(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string PasswordBox::KeyPathFor(const std::string& db_path) {
  const char* setting = std::getenv("VANTRY_STORE_KEY_FILE");
  if (setting && *setting) return setting;
  return db_path + ".key";
}

PasswordBox::PasswordBox(std::string key_path)
    : m_keyPath(std::move(key_path)) {
  if (sodium_init() < 0) throw StoreError("libsodium cannot start");
  randombytes_buf(m_noncePrefix, sizeof m_noncePrefix);
  const int fd = ::open(m_keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    Fail("cannot open the key file", m_keyPath);
  }
  struct stat info;
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size == static_cast<off_t>(sizeof m_key)) {
    got = ::read(fd, m_key, sizeof m_key);
  }
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof m_key)) {
    sodium_memzero(m_key, sizeof m_key);
    throw StoreError("not a key file of 32 bytes: " + m_keyPath);
  }
  m_hasKey = true;
}

PasswordBox::~PasswordBox() { sodium_memzero(m_key, sizeof m_key); }

void PasswordBox::CreateKey() {
  // O_EXCL: never overwrite a key someone else just made.
  const int fd =
      ::open(m_keyPath.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create the key file", m_keyPath);
  crypto_secretbox_keygen(m_key);
  const bool ok =
      ::write(fd, m_key, sizeof m_key) == static_cast<ssize_t>(sizeof m_key) &&
      ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(m_keyPath.c_str());
    Fail("cannot write the key file", m_keyPath);
  }
  m_hasKey = true;
  m_createdKey = true;
}

std::string PasswordBox::Seal(std::string_view clear) {
  if (!m_hasKey) CreateKey();
  std::string sealed(
      crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size(),
      '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(&sealed[0]);
  std::memcpy(nonce, m_noncePrefix, sizeof m_noncePrefix);
  const uint64_t n = m_counter++;
  std::memcpy(nonce + sizeof m_noncePrefix, &n, sizeof n);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()),
                        clear.size(), nonce, m_key);
  return sealed;
}

bool PasswordBox::Unseal(std::string_view sealed, std::string* clear) const {
  constexpr size_t kOverhead =
      crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (!m_hasKey || sealed.size() < kOverhead) return false;
  clear->assign(sealed.size() - kOverhead, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(&(*clear)[0]),
                                 nonce + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES,
                                 nonce, m_key) != 0) {
    clear->clear();
    return false;
  }
  return true;
}

}  // namespace vantry
