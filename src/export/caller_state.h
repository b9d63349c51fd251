// What the exported function keeps of the caller's processor state on a
// 32-bit x86: the direction flag is cleared on the way in (a host of another
// compiler may call with it set, and our copies assume it clear) and the x87
// control word the caller had is put back on the way out, whatever a store
// left set in between.
#ifndef VANTRY_EXPORT_CALLER_STATE_H_
#define VANTRY_EXPORT_CALLER_STATE_H_

#include <cstdint>

namespace vantry {

#if defined(__i386__) && defined(__GNUC__)
class CallerState {
 public:
  CallerState() {
    __asm__ __volatile__("cld\n\tfnstcw %0" : "=m"(m_controlWord) : : "memory");
  }
  ~CallerState() {
    __asm__ __volatile__("fldcw %0" : : "m"(m_controlWord) : "memory");
  }
  CallerState(const CallerState&) = delete;
  CallerState& operator=(const CallerState&) = delete;

 private:
  uint16_t m_controlWord;
};
#else
struct CallerState {
  CallerState() {
  }  // user-provided: a guard that is only declared is no unused variable
};
#endif

}  // namespace vantry

#endif  // VANTRY_EXPORT_CALLER_STATE_H_
