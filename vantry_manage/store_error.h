// The store's failures: a kind a caller decides on, and a text for people.
// The kind is set where the cause is known (the one place that reads
// SQLite's result codes, and each of the store's own refusals).
#ifndef VANTRY_MANAGE_STORE_ERROR_H_
#define VANTRY_MANAGE_STORE_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantry {

// Numbered as the session report carries them: values are never reused.
enum class StoreErrorKind : int32_t {
  kNone = 0,            // no failure, or none known
  kBusy = 1,            // another process holds the store's lock
  kDiskFull = 2,        // no room to write the store or its key file
  kNotOurs = 3,         // not one of our databases (not a database at all)
  kUnknownVersion = 4,  // ours, of a layout version we do not know
  kDamaged = 5,         // the database is corrupt
  kReadOnly = 6,        // the store cannot be written
  kKey = 7,             // the key file is refused or does not open it
  kFileRule = 8,        // the location or a file beside it breaks a rule
  kOther = 9,           // anything else
};

// Raised by the store library for any failure.
class StoreError : public std::runtime_error {
 public:
  StoreError(StoreErrorKind kind, const std::string& text)
      : std::runtime_error(text), m_kind(kind) {}
  // A failure no caller tells apart from others.
  explicit StoreError(const std::string& text)
      : StoreError(StoreErrorKind::kOther, text) {}

  StoreErrorKind kind() const { return m_kind; }

 private:
  StoreErrorKind m_kind;
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_STORE_ERROR_H_
