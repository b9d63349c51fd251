/*
 * Seals and opens passwords with one key that is read from a file, or made by the first seal when
 * there is none. Loading checks the open file before it takes the key; making one goes through a
 * temporary file beside the final name. The flags for a held key, an empty file and a key made
 * here steer the methods: a key made here can still be removed until it is marked as kept, and
 * removal lets the next seal make another.
 */
#include "vantry_manage/password_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vantry_manage/file_descriptor.h"
#include "vantry_manage/store_error.h"
#include "vantry_manage/store_files.h"

namespace vantry {

void (*g_keyFileStepForTesting)(int step) = nullptr;

namespace {

static_assert(crypto_secretbox_KEYBYTES == 32, "key size");
static_assert(crypto_secretbox_NONCEBYTES == 24, "nonce size");

// 24 bytes of nonce and 16 of authentication tag, so a 10-byte password takes 50 bytes sealed and
// an empty one 40.
constexpr size_t kOverhead =
    crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

void Step(int step) {
  if (g_keyFileStepForTesting) g_keyFileStepForTesting(step);
}

[[noreturn]] void FailWriting(const std::string& path, int error) {
  if (error == ENOSPC || error == EDQUOT)
    throw StoreError(StoreErrorKind::kDiskFull,
                     "the disk is full: cannot write the key file " + path);
  throw StoreError(StoreErrorKind::kKey, "cannot write the key file " + path +
                                             ": " + std::strerror(error));
}

// write may take fewer bytes than asked, so the rest is tried again until none is left. A return
// of 0 sets no errno, hence EIO, as the caller reports errno.
bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Moves from into place at to, never over a file already there.
int RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return 0;
  // These two errors say the flag or the call is not supported. Others, EEXIST among them, go back
  // to the caller with errno as it stands.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link refuses an existing name too.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

std::string PasswordBox::KeyPathFor(const std::string& db_path) {
  const char* setting = std::getenv("VANTRY_STORE_KEY_FILE");
  if (setting && *setting) return setting;
  return db_path + ".key";
}

PasswordBox::PasswordBox(std::string key_path)
    : m_keyPath(std::move(key_path)) {
  // sodium_init returns 1 when the library was started before, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw StoreError("libsodium cannot start");
  randombytes_buf(m_noncePrefix, sizeof m_noncePrefix);
  Load();
}

PasswordBox::~PasswordBox() { sodium_memzero(m_key, sizeof m_key); }

void PasswordBox::Load() {
  if (m_createdKey) return;  // ours, made in this session
  m_hasKey = false;
  m_emptyFile = false;
  // Wiped before the file is looked at, so that a missing, empty or refused file leaves no earlier
  // key in memory.
  sodium_memzero(m_key, sizeof m_key);
  const std::string& k = m_keyPath;
  // Non-blocking: a FIFO planted as the key must not hold the store.
  FileDescriptor fd(
      ::open(k.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return;
    if (errno == ELOOP)
      throw StoreError(StoreErrorKind::kKey,
                       "the key file " + k +
                           " is a symbolic link; it must be a regular file");
    throw StoreError(StoreErrorKind::kKey, "cannot open the key file " + k +
                                               ": " + std::strerror(errno));
  }
  struct stat info;
  std::string problem;
  // The checks use the open descriptor, not the path, so they hold for the very file that is read
  // below even if the name is changed meanwhile.
  if (::fstat(fd.get(), &info) != 0) {
    problem = "cannot read the key file " + k + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "the key file " + k + " is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    // As a private key of ssh: whoever owns the file may have a copy.
    problem = "the key file " + k + " is owned by another user (uid " +
              std::to_string(info.st_uid) +
              "); it must belong to the user running the store";
  } else if (info.st_mode & 077) {
    // The mask picks the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    problem = "the key file " + k +
              " may be read or written by group or others (mode " +
              Octal(info.st_mode) + "); it must be private (0600)";
  } else if (info.st_size == 0) {
    // What a crash while making a key left before keys were made whole:
    // nothing was ever sealed with it, so it stands for no key.
    m_emptyFile = true;
    // Device and inode name this exact file, so CreateKey can tell whether the empty file it is
    // about to replace is still the one seen here.
    m_emptyDev = info.st_dev;
    m_emptyIno = info.st_ino;
    return;
  } else if (info.st_size != static_cast<off_t>(sizeof m_key)) {
    problem = "the key file " + k +
              " is not a key: " + std::to_string(info.st_size) +
              " bytes instead of 32";
  }
  ssize_t got = -1;
  if (problem.empty()) {
    do {
      got = ::read(fd.get(), m_key, sizeof m_key);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof m_key))
      problem = "cannot read the key file " + k;
  }
  fd.Close();
  if (!problem.empty()) {
    // A read that failed or came up short may have left part of a key in the buffer.
    sodium_memzero(m_key, sizeof m_key);
    throw StoreError(StoreErrorKind::kKey, problem);
  }
  m_hasKey = true;
}

void PasswordBox::RequireKey() const {
  if (!m_hasKey)
    throw StoreError(StoreErrorKind::kKey,
                     "the key file " + m_keyPath +
                         (m_emptyFile ? " is empty" : " is missing") +
                         ": the store's passwords cannot be read");
}

// Without a key Opens is false as well, so RequireKey has to be called first for a missing key to
// be reported as missing.
void PasswordBox::RequireOpens(std::string_view sealed) const {
  if (!Opens(sealed))
    throw StoreError(
        StoreErrorKind::kKey,
        "the key file " + m_keyPath + " does not open this store's passwords");
}

void PasswordBox::CreateKey() {
  // Made whole beside its final name, synced, then renamed into place: a
  // crash leaves no key or the whole key, never a part of one.
  std::string temp = m_keyPath + ".XXXXXX";
  // The temporary name shares the key's folder because a rename cannot cross file systems.
  // mkostemp fills in the X's and fails rather than open an existing file.
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) FailWriting(m_keyPath, errno);
  Step(1);
  crypto_secretbox_keygen(m_key);
  // The chain stops at the first failure, so errno belongs to that step. It is saved before close,
  // which could overwrite it.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, m_key, sizeof m_key) &&
            ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    Step(2);
    // Only an empty key file of ours, still the one read, is replaced.
    struct stat now;
    const bool over_empty =
        m_emptyFile && ::lstat(m_keyPath.c_str(), &now) == 0 &&
        S_ISREG(now.st_mode) && now.st_size == 0 && now.st_dev == m_emptyDev &&
        now.st_ino == m_emptyIno;
    // A plain rename replaces its target, so it is used only over the empty file already checked;
    // otherwise a key that another process put there meanwhile is kept and the result is EEXIST.
    ok = (over_empty ? ::rename(temp.c_str(), m_keyPath.c_str())
                     : RenameNoReplace(temp.c_str(), m_keyPath.c_str())) == 0;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    // m_hasKey is still false here, so a later seal starts over with a new key.
    sodium_memzero(m_key, sizeof m_key);
    if (error == EEXIST)
      throw StoreError(StoreErrorKind::kKey,
                       "the key file " + m_keyPath +
                           " appeared while the store was making it");
    FailWriting(m_keyPath, error);
  }
  Step(3);
  struct stat info;
  // Noted so that RemoveCreatedKey deletes this file only, not one put at the path later.
  if (::lstat(m_keyPath.c_str(), &info) == 0) {
    m_createdDev = info.st_dev;
    m_createdIno = info.st_ino;
  }
  // Set before the folder is synced: if that fails and throws, RemoveCreatedKey still knows there
  // is a file to take away.
  m_hasKey = true;
  m_createdKey = true;
  // The new name lasts only once its folder is synced.
  FileDescriptor dir(
      ::open(FolderOf(m_keyPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool synced = dir.ok() && ::fsync(dir.get()) == 0;
  error = errno;
  dir.Close();
  if (!synced) FailWriting(m_keyPath, error);
}

void PasswordBox::RemoveCreatedKey() noexcept {
  if (!m_createdKey) return;
  // The flags are cleared before the file is touched, so the key is forgotten even when the path
  // names another file and nothing is unlinked.
  m_createdKey = false;
  m_hasKey = false;
  sodium_memzero(m_key, sizeof m_key);
  struct stat info;
  if (::lstat(m_keyPath.c_str(), &info) == 0 && info.st_dev == m_createdDev &&
      info.st_ino == m_createdIno)
    ::unlink(m_keyPath.c_str());
}

std::string PasswordBox::Seal(std::string_view clear) {
  std::string sealed(SealedSize(clear.size()), '\0');
  SealInto(clear, &sealed[0]);
  return sealed;
}

size_t PasswordBox::SealedSize(size_t clear_size) {
  return kOverhead + clear_size;
}

void PasswordBox::SealInto(std::string_view clear, char* out) {
  if (!m_hasKey) CreateKey();
  auto* nonce = reinterpret_cast<unsigned char*>(out);
  // The nonce is the 16-byte prefix of this box and the 8-byte counter, 0 for its first seal. The
  // counter is not reset when a key is removed and another made.
  std::memcpy(nonce, m_noncePrefix, sizeof m_noncePrefix);
  const uint64_t n = m_counter++;
  std::memcpy(nonce + sizeof m_noncePrefix, &n, sizeof n);
  // Writes the tag and then the cipher text after the nonce, which fills the rest of SealedSize.
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()),
                        clear.size(), nonce, m_key);
}

bool PasswordBox::Unseal(std::string_view sealed, std::string* clear) const {
  // The size test must come first: below 40 bytes the subtraction would wrap to a huge size.
  // Exactly 40 bytes is a sealed empty password.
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

// Opens into a stack buffer, so no string is allocated and the clear text is wiped on both
// outcomes.
bool PasswordBox::Opens(std::string_view sealed) const {
  // A password is at most 256 bytes; anything longer is not ours.
  unsigned char clear[512];
  if (!m_hasKey || sealed.size() < kOverhead ||
      sealed.size() - kOverhead > sizeof clear)
    return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const bool ok =
      crypto_secretbox_open_easy(clear, nonce + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES,
                                 nonce, m_key) == 0;
  sodium_memzero(clear, sizeof clear);
  return ok;
}

}  // namespace vantry
