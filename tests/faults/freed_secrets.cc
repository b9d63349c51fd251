// Passwords left in freed memory. This executable replaces operator new
// and delete in all their forms (and free, where no sanitizer owns it) with
// ones that look into every block as it is given back: after a transfer of
// items with passwords, kept for the link pass or not, no freed block of
// the library's may still hold one in the clear.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "support/null_store.h"
#include "support/temp_file.h"
#include "transfer/transfer_sequence.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTRY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTRY_SANITIZED 1
#endif
#endif

#ifndef VANTRY_SANITIZED
extern "C" void __libc_free(void*);
#endif

namespace {

// Every password of the test history starts with this.
constexpr char kMarker[] = "pw:Secret-";

bool g_watching = false;
size_t g_blocksWithSecrets = 0;

void LookInto(void* p) {
  if (p == nullptr || !g_watching) return;
  const size_t size = malloc_usable_size(p);
  if (memmem(p, size, kMarker, sizeof kMarker - 1) != nullptr)
    ++g_blocksWithSecrets;
}

void* Allocate(size_t size) { return std::malloc(size != 0 ? size : 1); }

void Release(void* p) {
  LookInto(p);
#ifndef VANTRY_SANITIZED
  __libc_free(p);
#else
  std::free(p);
#endif
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Wrapped(const std::string& value) {
  return Base64("AA" + value + "ZZ");
}

// Items of several shapes, with and without a CAT (the ones with one are
// kept for the link pass), each with its own password.
std::string HistoryWithPasswords(int items) {
  std::string text = "<Folder name=\"root\">\r\n<Folder name=\"a\">\r\n";
  for (int i = 0; i < items; ++i) {
    text += "<Item><URL>" + Wrapped("http://example.com/" + std::to_string(i)) +
            "</URL>";
    text += "<PASSWORD>" + Wrapped(kMarker + std::to_string(i)) + "</PASSWORD>";
    if (i % 3 != 0) text += "<CAT>" + Wrapped(i % 2 ? "a" : "none") + "</CAT>";
    if (i % 4 == 0)
      text += "<COMMENT>" + Wrapped(std::string(40 + i, 'c')) + "</COMMENT>";
    text += "</Item>\r\n";
  }
  return text + "</Folder>\r\n</Folder>\r\n";
}

TEST(FreedSecrets, NoPasswordIsLeftInTheClearInFreedMemory) {
  vantry::TempDir dir;
  const std::string old = dir.Path("old.xml");
  dir.Write("old.xml", HistoryWithPasswords(64));
  const std::string location = dir.Path("store");
  for (int run = 0; run < 2; ++run) {  // the second reuses the first's blocks
    vantry::NullStore store;
    g_blocksWithSecrets = 0;
    g_watching = true;
    const int32_t result =
        vantry::RunTransfer(store, old.c_str(), location.c_str());
    g_watching = false;
    ASSERT_EQ(result, 0);
    EXPECT_EQ(g_blocksWithSecrets, 0u) << "run " << run;
  }
}

}  // namespace

void* operator new(size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

#ifndef VANTRY_SANITIZED
// What the library frees with free (its text stretches) is looked into too.
extern "C" void free(void* p) { Release(p); }
#endif
