// The scan over a held file's text without the text in memory whole: the
// file is read again in stretches that each end right behind a tag, where
// the byte machine holds nothing, and each stretch is scanned as it comes.
#ifndef VANTRY_MARKUP_MARKUP_STREAM_H_
#define VANTRY_MARKUP_MARKUP_STREAM_H_

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "markup/markup_scan.h"
#include "platform/exclusive_file.h"

namespace vantry {

// Thrown when the held file cannot be read again as its first reading did.
struct HeldFileReadError : std::runtime_error {
  HeldFileReadError()
      : std::runtime_error("the old history file could not be read again") {}
};

// The end of the last stretch of the first `filled` bytes that ends right
// behind a ">" closing a tag (the bracket before that ">" is a "<"), or 0
// when there is none. REQUIRES: the bytes start outside a tag with no text
// collected.
size_t FindStretchEnd(const char* bytes, size_t filled);

// The window that the stretches pass through: it holds the longest
// stretch that cannot be cut (a run of text, a tag), and no more.
class CMarkupWindow {
 public:
  static constexpr size_t kInitialRoom = size_t{256} << 10;

  CMarkupWindow() = default;
  ~CMarkupWindow() { std::free(m_bytes); }
  CMarkupWindow(const CMarkupWindow&) = delete;
  CMarkupWindow& operator=(const CMarkupWindow&) = delete;

  // The room a new window starts with; tests make it small so that
  // stretches end everywhere. REQUIRES: room > 0.
  static void SetInitialRoom(size_t room) { s_initialRoom = room; }

  char* Bytes() const { return m_bytes; }
  size_t Room() const { return m_room; }
  // Twice the room (the initial room at first), the bytes kept; the room behind
  // is zero-filled. Throws std::bad_alloc.
  void Grow();

 private:
  static size_t s_initialRoom;

  char* m_bytes = nullptr;
  size_t m_room = 0;
};

// Scans the text of file, from its first byte, into sink (SetText, Open,
// Close as ScanMarkup gives them; views die when the call returns). Throws
// HeldFileReadError when a read fails, std::bad_alloc when the window
// cannot grow, and whatever the sink throws.
template <typename Sink>
void ScanHeldFile(CHeldFile& file, CMarkupWindow& window, Sink& sink) {
  class Stretch {
   public:
    Stretch(Sink& inner, char* base) : m_inner(inner), m_base(base) {}
    char* Base() const { return m_base; }
    void SetText(std::string_view text) { m_inner.SetText(text); }
    void Open(std::string_view tag, bool closeAtOnce) {
      m_inner.Open(tag, closeAtOnce);
    }
    void Close() { m_inner.Close(); }
    char* TagRoom(size_t tagAt) const { return m_base + tagAt; }
    void Passed(size_t /*offset*/) {}

   private:
    Sink& m_inner;
    char* m_base;
  };

  if (!file.Rewind()) throw HeldFileReadError();
  if (window.Room() == 0) window.Grow();
  size_t filled = 0;
  bool atEnd = false;
  for (;;) {
    while (!atEnd && filled < window.Room()) {
      const size_t room = window.Room() - filled;
      const int64_t got = file.ReadText(
          window.Bytes() + filled,
          room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(room));
      if (got < 0) throw HeldFileReadError();
      if (got == 0) atEnd = true;
      filled += static_cast<size_t>(got);
    }
    char* const bytes = window.Bytes();
    if (atEnd) {
      bytes[filled] = '>';
      Stretch stretch(sink, bytes);
      ScanMarkup(stretch, filled);
      return;
    }
    const size_t end = FindStretchEnd(bytes, filled);
    if (end == 0) {
      window.Grow();
      continue;
    }
    const char saved = bytes[end];
    bytes[end] = '>';
    Stretch stretch(sink, bytes);
    ScanMarkup(stretch, end);
    bytes[end] = saved;
    std::memmove(bytes, bytes + end, filled - end);
    filled -= end;
  }
}

}  // namespace vantry

#endif  // VANTRY_MARKUP_MARKUP_STREAM_H_
