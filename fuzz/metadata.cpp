// Runs the Chapters and Tags element classes over arbitrary bytes: the input's first byte picks
// which one parses the rest (as the element's data). Aborts on a result code they may not return;
// every text they keep is read so that the sanitizer checks it was copied from inside the input.
#include <cstdint>
#include <cstdlib>

#include "matroska/chapters.h"

namespace {

volatile char g_sink;

void Touch(const std::string& text) {
  char x = 0;
  for (const char c : text) x = static_cast<char>(x ^ c);
  g_sink = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const BYTE* body = data + 1;
  const std::uint64_t length = size - 1;
  if ((data[0] & 1) == 0) {
    CChapters chapters;
    if (chapters.Parse(body, length) != S_OK) std::abort();
    for (const ChapterRecord& chapter : chapters.Chapters()) {
      for (const ChapterDisplay& display : chapter.displays) {
        Touch(display.text);
        Touch(display.language);
        Touch(display.ietf);
      }
    }
  } else {
    CTags tags;
    if (tags.Parse(body, length) != S_OK) std::abort();
    for (const TagValue& value : tags.Values()) {
      Touch(value.name);
      Touch(value.value);
    }
    if (const std::string* title = tags.Find("TITLE")) Touch(*title);
  }
  return 0;
}
