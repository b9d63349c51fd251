/*
 * Passes each lock operation to a CRITICAL_SECTION built in place in m_section on Windows, and to
 * m_mutex elsewhere.
 */
#include "platform/critical_section.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vantry {

#if defined(_WIN32)

// Checked here because the header never sees the real type; a larger one would be initialised past
// the array's end.
static_assert(sizeof(CRITICAL_SECTION) <=
                  sizeof(unsigned char[6 * sizeof(void*)]),
              "CCriticalSection::m_section is too small");

CCriticalSection::CCriticalSection() {
  InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
}
CCriticalSection::~CCriticalSection() {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
}
void CCriticalSection::Lock() {
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
}
// Call from the holding thread; after two Locks, one Unlock still keeps others out.
void CCriticalSection::Unlock() {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
}

#else

CCriticalSection::CCriticalSection() = default;
CCriticalSection::~CCriticalSection() = default;
void CCriticalSection::Lock() { m_mutex.lock(); }
void CCriticalSection::Unlock() { m_mutex.unlock(); }

#endif

}  // namespace vantry
