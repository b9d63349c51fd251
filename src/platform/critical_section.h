// Our critical section: a lock held by one thread at a time, which that
// thread may take again (each Lock needs its Unlock). On Windows it is the
// system's CRITICAL_SECTION (kernel32 alone, there since the earliest
// versions; no threads runtime needed), elsewhere std::recursive_mutex.
#ifndef VANTRY_PLATFORM_CRITICAL_SECTION_H_
#define VANTRY_PLATFORM_CRITICAL_SECTION_H_

#if !defined(_WIN32)
#include <mutex>
#endif

namespace vantry {

class CCriticalSection {
 public:
  CCriticalSection();
  ~CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Lock();
  void Unlock();

 private:
#if defined(_WIN32)
  // Room for a CRITICAL_SECTION (six pointer-sized words), so that this
  // header needs no <windows.h>.
  alignas(void*) unsigned char m_section[6 * sizeof(void*)];
#else
  std::recursive_mutex m_mutex;
#endif
};

// Holds the section for the lifetime of the guard.
class CSingleLock {
 public:
  explicit CSingleLock(CCriticalSection& section) : m_section(section) {
    m_section.Lock();
  }
  ~CSingleLock() { m_section.Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

 private:
  CCriticalSection& m_section;
};

}  // namespace vantry

#endif  // VANTRY_PLATFORM_CRITICAL_SECTION_H_
