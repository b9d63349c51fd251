// A host that has functions of its own named like the store's operations
// (this test program, linked with -rdynamic, so they sit in the global
// symbol scope): the transfer library must still call the store library's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "export/vantry_transfer.h"
#include "store/records.h"
#include "support/temp_file.h"

namespace {
int g_hostCalls = 0;
}  // namespace

extern "C" {
// Each answers like a store that cannot be used, so a captured call shows
// in the result as well as in the count.
__attribute__((visibility("default"))) int32_t init(const char*, uint32_t) {
  return ++g_hostCalls, 0;
}
__attribute__((visibility("default"))) int32_t get_root_info(
    vantry::category_info*) {
  return ++g_hostCalls, 1;
}
__attribute__((visibility("default"))) int32_t delete_content(uint32_t) {
  return ++g_hostCalls, 0;
}
__attribute__((visibility("default"))) int32_t add_category_to_category(
    uint32_t, vantry::category_info*) {
  return ++g_hostCalls, 0;
}
__attribute__((visibility("default"))) int32_t update_category_info(
    vantry::category_info*) {
  return ++g_hostCalls, 0;
}
__attribute__((visibility("default"))) int32_t add_item_to_category(
    uint32_t, vantry::item_info*) {
  return ++g_hostCalls, 0;
}
__attribute__((visibility("default"))) int32_t update_item_info(
    vantry::item_info*) {
  return ++g_hostCalls, 0;
}
__attribute__((visibility("default"))) int32_t create_default_content(void) {
  return ++g_hostCalls, 0;
}
__attribute__((visibility("default"))) int32_t flush_to_disk(void) {
  return ++g_hostCalls, 0;
}
__attribute__((visibility("default"))) int32_t uninit(void) {
  return ++g_hostCalls, 0;
}
}

namespace vantry {
namespace {

TEST(StoreBinding, HostFunctionsNamedLikeTheStoreDoNotTakeItsCalls) {
  ASSERT_EQ(::dlsym(RTLD_DEFAULT, "init"), reinterpret_cast<void*>(&::init))
      << "the host's init must be in the global scope for this test";

  void* library = ::dlopen(VANTRY_TRANSFER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto transfer =
      reinterpret_cast<vantryTransferFn>(::dlsym(library, "vantryTransfer"));
  ASSERT_NE(transfer, nullptr);

  TempDir dir;
  const std::string old = dir.CopyIn(
      VANTRY_SOURCE_DIR "/examples/old_history.xml", "old_history.xml");
  const std::string location = dir.Path("history.db");
  EXPECT_EQ(transfer(old.c_str(), 0, 0, location.c_str()), 0);
  EXPECT_EQ(g_hostCalls, 0);
  EXPECT_FALSE(ReadFileBytes(location).empty()) << "the store wrote nothing";
  ::dlclose(library);
}

}  // namespace
}  // namespace vantry
