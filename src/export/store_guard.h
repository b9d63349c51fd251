// 32-bit Windows only: every call into the store library runs inside a
// structured-exception frame of its own. The store may come from another
// compiler whose C++ exceptions travel as structured exceptions (code
// 0xE06D7363) that our runtime's catch clauses never see; the guard stops
// such an exception at the store's border, unwinds the store's frames
// (RtlUnwind, so its destructors run) and throws ForeignStoreException in
// its place, which the transfer's catch-all handles like any other
// exception. Every other structured exception (access violation, stack
// overflow, ...) passes the guard untouched on its way to the host.
#ifndef VANTRY_EXPORT_STORE_GUARD_H_
#define VANTRY_EXPORT_STORE_GUARD_H_

#include <cstdint>
#include <exception>

namespace vantry {

class ForeignStoreException final : public std::exception {
 public:
  const char* what() const noexcept override {
    return "the store raised an exception of another runtime";
  }
};

namespace guard_detail {

// Calls thunk(context) inside the guard frame. Returns 1 with *result set
// when it came back, 0 when a foreign C++ exception was stopped at the
// guard; then the thunk's frame and all below it were left without running
// any code of ours, so a thunk must own nothing that needs cleaning up.
extern "C" int32_t GuardedCall(int32_t (*thunk)(void*), void* context,
                               int32_t* result) __asm__("vantry_guarded_call");

template <typename Call>
int32_t Invoke(void* call) {
  return (*static_cast<Call*>(call))();
}

}  // namespace guard_detail

// Runs call (a callable returning int32_t that only calls into the store)
// inside the guard; throws ForeignStoreException after the guard has
// returned, never from inside the frame handler.
template <typename Call>
int32_t CallStoreGuarded(Call call) {
  int32_t result = 0;
  if (guard_detail::GuardedCall(&guard_detail::Invoke<Call>, &call, &result) ==
      0) {
    throw ForeignStoreException();
  }
  return result;
}

}  // namespace vantry

#endif  // VANTRY_EXPORT_STORE_GUARD_H_
