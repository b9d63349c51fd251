// A zero-fill of memory that is about to be freed or reused, which the
// compiler may not drop as a store nobody reads: the packed kept copies of
// items hold their clear passwords.
#ifndef VANTRY_PLATFORM_SECURE_WIPE_H_
#define VANTRY_PLATFORM_SECURE_WIPE_H_

#include <cstddef>
#include <memory>

namespace vantry {

// Writes zero over bytes [block, block + size), as memset does, in vector
// stores of its own on the 32-bit builds (a host's memset may be slow).
void ZeroFill(void* block, size_t size);

// Writes zero over bytes [block, block + size); block may be null when
// size is 0.
void SecureWipe(void* block, size_t size);

// Deletes a record after wiping it: for the working records of items,
// which hold a password while an item is converted.
struct WipingDelete {
  template <typename T>
  void operator()(T* record) const {
    SecureWipe(record, sizeof *record);
    delete record;
  }
};

template <typename T>
using WipedPtr = std::unique_ptr<T, WipingDelete>;

// A zero-filled T, wiped when it is deleted.
template <typename T>
WipedPtr<T> MakeWiped() {
  return WipedPtr<T>(new T());
}

}  // namespace vantry

#endif  // VANTRY_PLATFORM_SECURE_WIPE_H_
