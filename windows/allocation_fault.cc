// Test-only: linked into the leg's second build of the library (the one in
// bin/faulty, never the one shipped), it replaces operator new so that one
// request fails. VANTRY_FAIL_ALLOCATION=N makes the N-th request of the
// process (1-based, counted from the DLL's load) throw std::bad_alloc; unset
// or 0, none fails. Everything the library and its C++ runtime allocate
// with new, in every form, comes here; delete stays the runtime's free.
#include <cstdlib>
#include <new>

namespace {

unsigned long g_requests = 0;

unsigned long FailAt() {
  static const unsigned long failAt = [] {
    const char* text = std::getenv("VANTRY_FAIL_ALLOCATION");
    return text != nullptr ? std::strtoul(text, nullptr, 10) : 0ul;
  }();
  return failAt;
}

}  // namespace

void* operator new(std::size_t size) {
  if (++g_requests == FailAt()) throw std::bad_alloc();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
