// The parser's one pass over markup bytes, apart from what is built from
// them: a sink receives each run of text as the byte machine would hand it
// to the current element, each opening tag and each closing one. The tree
// builder and the streaming folder walk are its two sinks.
#ifndef VANTRY_MARKUP_MARKUP_SCAN_H_
#define VANTRY_MARKUP_MARKUP_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "markup/bracket_scan.h"
#include "markup/classify_tag.h"
#include "markup/markup_text.h"
#include "platform/word_scan.h"

namespace vantry {

// Bytes that must be readable, and writable, behind a scanned stretch: its
// ">" sentinel, then room for a 64-byte block read that starts there.
constexpr size_t kScanTrailing = 64;

// The position of the first ' ' in text, or its size. Tag texts are
// short: sixteen bytes at a time (a machine word where SSE2 is not assumed)
// beat a call to memchr and a loop of bytes, and most tags take one step.
// REQUIRES: kScanTrailing bytes readable past the end of text (reads past
// its end stay inside the stretch being scanned or the room behind it).
inline size_t FindMarkupSpace(std::string_view text) {
#if VANTRY_X86 && defined(__SSE2__)
  const __m128i spaces = _mm_set1_epi8(' ');
  for (size_t i = 0; i < text.size(); i += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, spaces)));
    if (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      return at < text.size() ? at : text.size();
    }
  }
  return text.size();
#else
  constexpr size_t kWord = sizeof(NativeWord);
  constexpr NativeWord kSpaces = RepeatByte<NativeWord>(' ');
  for (size_t i = 0; i < text.size(); i += kWord) {
    const size_t at =
        i + FirstZeroByte(LoadNativeWord(text.data() + i) ^ kSpaces);
    if (at < i + kWord) return at < text.size() ? at : text.size();
  }
  return text.size();
#endif
}

// An opening tag's text split at its first space: the name before it and
// the attribute text after it, both trimmed; without a space the name is
// the whole text, untrimmed ("Item\r\n" stays so), and there are no
// attributes. Same requirement as FindMarkupSpace.
inline void SplitOpeningTag(std::string_view tag, std::string_view* name,
                            std::string_view* attributeText) {
  const size_t space = FindMarkupSpace(tag);
  if (space < tag.size()) {
    *name = TrimMarkupSpace(tag.substr(0, space));
    *attributeText = TrimMarkupSpace(tag.substr(space + 1));
  } else {
    *name = tag;
    *attributeText = {};
  }
}

// Scans the `end` bytes at sink.Base() once. The rules are those of a
// byte-at-a-time machine (text outside tags is handed to the current
// element, trimmed, at every "<"; every ">" acts on the tag collected since
// the last "<"); the loop jumps from one "<" or ">" to the next and hands
// out views of the stretch wherever the machine's buffer would hold a slice
// of it. Only two things are not slices: a run of text cut by a ">" met
// outside a tag (the run goes on behind it), and a tag with a "<" inside
// it. Both are shorter than the bytes they came from, which nothing else
// views, so they are written over those bytes.
//
// The stretch starts as the machine does, outside a tag with no text
// collected, and what it leaves collected at its end (text, an unfinished
// tag) is dropped: a stretch that is not the whole text must end right
// behind a ">" that closes a tag.
//
// REQUIRES: the byte at Base() + end is ">", with kScanTrailing - 1 bytes
// readable behind it. The sink:
//   char* Base()              the stretch, which may move in Open;
//   void SetText(view)        the current element's text becomes view;
//   void Open(tag, atOnce)    an opening tag's text (atOnce: "/>");
//   void Close()              a closing tag;
//   char* TagRoom(offset)     where a rebuilt tag text (shorter than the
//                             tag at offset) may be written;
//   void Passed(offset)       the scan stands behind a tag, no run pending.
//
// Find is the bracket search (FindBracketByWords's contract), told by
// Moved() when the stretch moves; it may keep what it found ahead of its
// last answer (as the finder of blocks does), since neither the scan nor
// the sink writes there. The body is built
// into each caller so that the search inlines into its loop, which on the
// 32-bit builds it can only do inside a function built for SSE2.
template <typename Sink, typename Find>
VANTRY_ALWAYS_INLINE inline void ScanMarkupWith(Sink& sink, size_t end,
                                                Find find) {
  char* src = sink.Base();
  bool inSplitRun = false;
  size_t runStart = 0;  // the run cut by ">": joined in place up to runEnd
  size_t runEnd = 0;
  std::string tagText;

  const char* base = src;
  const char* p = base;
  const char* textStart = base;
  const char* stop = base + end;
  for (;;) {
    const char* const lt = find(p);
    if (lt == stop) break;  // text after the last tag is lost
    if (*lt == '>') {
      // A ">" outside a tag is a tag of its own with empty text; the run of
      // text goes on behind it.
      const size_t ltAt = static_cast<size_t>(lt - base);
      const size_t textAt = static_cast<size_t>(textStart - base);
      if (!inSplitRun) {
        runStart = textAt;
        runEnd = ltAt;
        inSplitRun = true;
      } else {
        std::memmove(src + runEnd, textStart, ltAt - textAt);
        runEnd += ltAt - textAt;
      }
      sink.Open({}, false);
      src = sink.Base();
      if (src != base) find.Moved();
      base = src;
      stop = base + end;
      p = textStart = base + ltAt + 1;
      continue;
    }
    if (!inSplitRun) {
      sink.SetText(
          TrimMarkupSpace(std::string_view(textStart, lt - textStart)));
    } else {
      std::memmove(src + runEnd, textStart, lt - textStart);
      runEnd += lt - textStart;
      sink.SetText(
          TrimMarkupSpace(std::string_view(src + runStart, runEnd - runStart)));
      inSplitRun = false;
    }

    const char* gt = find(lt + 1);
    size_t resume;  // the offset behind the tag
    if (gt != stop && *gt == '>') {
      // The common tag: no "<" inside, so its text is a slice.
      resume = static_cast<size_t>(gt + 1 - base);
      const char* b = lt + 1;
      const char* e = gt;
      if (b == e) {
        sink.Open({}, false);  // "<>"
      } else if (*b != '!' && *b != '?') {
        const bool closing = *b == '/';
        if (closing) ++b;
        if (e[-1] == '/') {
          if (e > b) --e;
          sink.Open(std::string_view(b, e - b), true);
        } else if (closing) {
          sink.Close();
        } else {
          sink.Open(std::string_view(b, e - b), false);
        }
      }
    } else {
      if (gt == stop) break;  // an unfinished tag adds nothing
      // Each further "<" hands current the text collected since the first
      // one: none.
      sink.SetText({});
      gt = static_cast<const char*>(std::memchr(gt, '>', stop - gt));
      if (gt == nullptr) break;
      resume = static_cast<size_t>(gt + 1 - base);
      const int kind = ClassifyTag(std::string_view(lt, gt + 1 - lt), &tagText);
      if (kind == TAG_OPEN || kind == TAG_EMPTY) {
        char* const at = sink.TagRoom(static_cast<size_t>(lt - base));
        std::memcpy(at, tagText.data(), tagText.size());
        sink.Open(std::string_view(at, tagText.size()), kind == TAG_EMPTY);
      } else if (kind == TAG_CLOSE) {
        sink.Close();
      }
    }
    sink.Passed(resume);
    src = sink.Base();
    if (src == base) {
      p = textStart = gt + 1;
    } else {
      find.Moved();
      base = src;
      stop = base + end;
      p = textStart = base + resume;
    }
  }
}

namespace scan_detail {
struct BracketByWords {
  const char* operator()(const char* p) const { return FindBracketByWords(p); }
  void Moved() {}
};
#if VANTRY_X86
using BracketSse2 = CBracketBlocksSse2;
#endif
#if VANTRY_X86 && !defined(__SSE2__)
template <typename Sink>
VANTRY_TARGET("sse2")
VANTRY_VECTOR_ENTRY void ScanMarkupSse2(Sink& sink, size_t end) {
  ScanMarkupWith(sink, end, BracketSse2());
}
#endif
}  // namespace scan_detail

// Builds that assume SSE2 (every 64-bit x86 one) take the vector search
// without a look at the processor; the others choose once per stretch.
template <typename Sink>
void ScanMarkup(Sink& sink, size_t end) {
#if VANTRY_X86 && defined(__SSE2__)
  ScanMarkupWith(sink, end, scan_detail::BracketSse2());
#elif VANTRY_X86
  if (CpuHas(CpuLevel::kSse2)) {
    scan_detail::ScanMarkupSse2(sink, end);
  } else {
    ScanMarkupWith(sink, end, scan_detail::BracketByWords());
  }
#else
  ScanMarkupWith(sink, end, scan_detail::BracketByWords());
#endif
}

}  // namespace vantry

#endif  // VANTRY_MARKUP_MARKUP_SCAN_H_
