// The two fixed-size records that the transfer and the history store
// exchange: little-endian, 4-byte packed, counted GBK strings (a 32-bit byte
// length followed by a NUL-terminated array of fixed room). The caller
// zero-fills a record before the store gives it an identity.
#ifndef VANTRY_STORE_RECORDS_H_
#define VANTRY_STORE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantry {

#pragma pack(push, 4)

struct category_info {
  uint32_t id;           // passed as parent id and to delete_content
  uint8_t identity[24];  // copied whole into an item's category_ref
  uint32_t display_name_length;
  char display_name[256];  // the folder's name attribute
  uint32_t path_length;
  char path[1032];  // decoded PATH child
  uint32_t internal_name_length;
  char internal_name[256];  // the store's own category name
  int32_t system_flag;      // 1 for the root and "download" categories
};

struct item_info {
  uint8_t identity[28];  // the store's; never touched by us
  uint32_t url_length;
  char url[1024];
  uint32_t referrer_length;
  char referrer[1024];
  uint32_t comment_length;
  char comment[8192];
  int32_t thread_count;
  double start_time;  // OLE automation dates; 0.0 = none
  double finish_time;
  double start_time_copy;
  uint8_t category_ref[24];  // identity bytes of the linked category
  uint32_t directory_length;
  char directory[1024];
  uint32_t user_file_name_length;
  char user_file_name[256];
  uint32_t file_name_length;
  char file_name[256];
  int32_t has_received_data;
  double elapsed_days;
  int32_t task_state;      // 0, 2, 10, 11 or 12
  int32_t reserved_11896;  // always 0
  uint64_t completed_bytes;
  uint64_t file_size;
  int32_t startup_mode;
  int32_t reserved_11920;    // always 0
  int32_t state_marker;      // 9999 for task state 12, else 0
  uint8_t store_private[8];  // the store's; never touched by us
  int32_t reserved_11936;    // always 1
  uint32_t user_name_length;
  char user_name[256];
  uint32_t password_length;
  char password[256];
  int32_t needs_login;
  uint32_t content_id_length;
  uint8_t content_id[20];
};

#pragma pack(pop)

#define VANTRY_CHECK_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "::" #field)

static_assert(sizeof(category_info) == 1588, "category_info size");
VANTRY_CHECK_OFFSET(category_info, id, 0);
VANTRY_CHECK_OFFSET(category_info, identity, 4);
VANTRY_CHECK_OFFSET(category_info, display_name_length, 28);
VANTRY_CHECK_OFFSET(category_info, display_name, 32);
VANTRY_CHECK_OFFSET(category_info, path_length, 288);
VANTRY_CHECK_OFFSET(category_info, path, 292);
VANTRY_CHECK_OFFSET(category_info, internal_name_length, 1324);
VANTRY_CHECK_OFFSET(category_info, internal_name, 1328);
VANTRY_CHECK_OFFSET(category_info, system_flag, 1584);

static_assert(sizeof(item_info) == 12488, "item_info size");
VANTRY_CHECK_OFFSET(item_info, identity, 0);
VANTRY_CHECK_OFFSET(item_info, url_length, 28);
VANTRY_CHECK_OFFSET(item_info, url, 32);
VANTRY_CHECK_OFFSET(item_info, referrer_length, 1056);
VANTRY_CHECK_OFFSET(item_info, referrer, 1060);
VANTRY_CHECK_OFFSET(item_info, comment_length, 2084);
VANTRY_CHECK_OFFSET(item_info, comment, 2088);
VANTRY_CHECK_OFFSET(item_info, thread_count, 10280);
VANTRY_CHECK_OFFSET(item_info, start_time, 10284);
VANTRY_CHECK_OFFSET(item_info, finish_time, 10292);
VANTRY_CHECK_OFFSET(item_info, start_time_copy, 10300);
VANTRY_CHECK_OFFSET(item_info, category_ref, 10308);
VANTRY_CHECK_OFFSET(item_info, directory_length, 10332);
VANTRY_CHECK_OFFSET(item_info, directory, 10336);
VANTRY_CHECK_OFFSET(item_info, user_file_name_length, 11360);
VANTRY_CHECK_OFFSET(item_info, user_file_name, 11364);
VANTRY_CHECK_OFFSET(item_info, file_name_length, 11620);
VANTRY_CHECK_OFFSET(item_info, file_name, 11624);
VANTRY_CHECK_OFFSET(item_info, has_received_data, 11880);
VANTRY_CHECK_OFFSET(item_info, elapsed_days, 11884);
VANTRY_CHECK_OFFSET(item_info, task_state, 11892);
VANTRY_CHECK_OFFSET(item_info, reserved_11896, 11896);
VANTRY_CHECK_OFFSET(item_info, completed_bytes, 11900);
VANTRY_CHECK_OFFSET(item_info, file_size, 11908);
VANTRY_CHECK_OFFSET(item_info, startup_mode, 11916);
VANTRY_CHECK_OFFSET(item_info, reserved_11920, 11920);
VANTRY_CHECK_OFFSET(item_info, state_marker, 11924);
VANTRY_CHECK_OFFSET(item_info, store_private, 11928);
VANTRY_CHECK_OFFSET(item_info, reserved_11936, 11936);
VANTRY_CHECK_OFFSET(item_info, user_name_length, 11940);
VANTRY_CHECK_OFFSET(item_info, user_name, 11944);
VANTRY_CHECK_OFFSET(item_info, password_length, 12200);
VANTRY_CHECK_OFFSET(item_info, password, 12204);
VANTRY_CHECK_OFFSET(item_info, needs_login, 12460);
VANTRY_CHECK_OFFSET(item_info, content_id_length, 12464);
VANTRY_CHECK_OFFSET(item_info, content_id, 12468);

#undef VANTRY_CHECK_OFFSET

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the store's records are little-endian"
#endif

// Copies text (up to its first NUL) into a counted string of `room` bytes.
// A text that does not fit is cut to room - 1 bytes, never between the two
// bytes of a GBK character; one NUL follows the kept bytes and the bytes
// behind it keep what they held. Returns the number of bytes kept.
uint32_t CopyCountedText(uint32_t* length, char* array, size_t room,
                         std::string_view text);

template <size_t N>
uint32_t CopyCountedText(uint32_t* length, char (&array)[N],
                         std::string_view text) {
  return CopyCountedText(length, array, N, text);
}

// The text a counted string holds, as a view of its array: the length cut
// to the array's size, since a record read back from a store may claim
// more than its array holds.
template <size_t N>
std::string_view CountedText(uint32_t length, const char (&array)[N]) {
  return {array, length < N ? length : N};
}

// CopyCountedText for a text that holds no NUL (a decoded value never
// does): the same result without the search for one.
uint32_t CopyNulFreeText(uint32_t* length, char* array, size_t room,
                         std::string_view text);

template <size_t N>
uint32_t CopyNulFreeText(uint32_t* length, char (&array)[N],
                         std::string_view text) {
  return CopyNulFreeText(length, array, N, text);
}

}  // namespace vantry

#endif  // VANTRY_STORE_RECORDS_H_
