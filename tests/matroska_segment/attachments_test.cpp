// The Attachments walk on elements built in code, read through a reader over memory that checks
// every read is inside the file: what is kept, what is left out and why, the font check, and that
// FileData is located, never read (beyond a font's first four bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "matroska/attachments.h"
#include "matroska/ids.h"
#include "tests/support/ebml_writer.h"

namespace nvtest {
namespace {

// The file: the bytes given, at a position; reads outside [0, length) fail the test, and the
// bytes read are counted. Bytes past the given ones (up to length) read as zero.
class CMemoryReader : public ISegmentReader {
 public:
  CMemoryReader(Bytes bytes, std::uint64_t length) : m_bytes(std::move(bytes)), m_length(length) {}
  HRESULT ReadAt(BYTE* buffer, std::uint64_t length, std::uint64_t position) override {
    EXPECT_LE(position, m_length);
    EXPECT_LE(length, m_length - position);
    if (position > m_length || length > m_length - position) return E_FAIL;
    for (std::uint64_t i = 0; i < length; ++i) {
      buffer[i] = position + i < m_bytes.size() ? m_bytes[position + i] : 0;
    }
    read += length;
    return S_OK;
  }
  std::uint64_t Length() const override { return m_length; }
  std::uint64_t read = 0;

 private:
  Bytes m_bytes;
  std::uint64_t m_length;
};

const Bytes kFont = {0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x80};

void File(EbmlWriter& w, const char* name, const char* type, const Bytes& data, std::uint64_t uid = 7) {
  w.Open(MkvId::AttachedFile).String(MkvId::FileName, name).String(MkvId::FileMediaType, type);
  w.Binary(MkvId::FileData, data).Uint(MkvId::FileUID, uid).Close();
}

AttachmentList Walk(const EbmlWriter& w, std::uint64_t length = 0) {
  // The Attachments element sits at 100 bytes into the file.
  Bytes file(100, 0);
  file.insert(file.end(), w.bytes().begin(), w.bytes().end());
  CMemoryReader reader(file, std::max<std::uint64_t>(length, file.size()));
  AttachmentList list;
  EXPECT_EQ(ReadAttachments(&reader, 100, w.size(), &list), S_OK);
  return list;
}

TEST(Attachments, FilesKeptWithTheirValuesAndDataPlace) {
  EbmlWriter w;
  w.Open(MkvId::AttachedFile, 2)
      .String(MkvId::FileName, "Font.ttf")
      .String(MkvId::FileMediaType, "font/ttf")
      .String(MkvId::FileDescription, std::string("Title font\0junk", 15))
      .Uint(MkvId::FileUID, 0x123456789ABCDEF0ull);
  const std::size_t dataAt = w.size() + 3;  // FileData's ID (2) and size (1)
  w.Binary(MkvId::FileData, kFont).Close();
  w.Void(5);
  File(w, "cover.png", "image/png", {1, 2, 3});
  const AttachmentList list = Walk(w);
  EXPECT_TRUE(list.skipped.empty());
  ASSERT_EQ(list.files.size(), 2u);
  const AttachedFileRecord& font = list.files[0];
  EXPECT_EQ(font.name, "Font.ttf");
  EXPECT_EQ(font.mediaType, "font/ttf");
  EXPECT_EQ(font.description, "Title font");  // a string ends at its first zero byte
  EXPECT_EQ(font.uid, 0x123456789ABCDEF0ull);
  EXPECT_EQ(font.dataPosition, 100 + dataAt);
  EXPECT_EQ(font.dataSize, kFont.size());
  EXPECT_TRUE(font.font);
  EXPECT_EQ(list.files[1].name, "cover.png");
  EXPECT_FALSE(list.files[1].font);
}

TEST(Attachments, IncompleteDamagedAndOversizedFilesAreLeftOutAndTheWalkGoesOn) {
  struct Row {
    const char* what;
    void (*build)(EbmlWriter&);
    const char* why;
  };
  const Row rows[] = {
      {"no FileName", [](EbmlWriter& w) {
         w.Open(MkvId::AttachedFile).String(MkvId::FileMediaType, "font/ttf").Binary(MkvId::FileData, kFont).Close();
       }, "no FileName"},
      {"no FileMediaType", [](EbmlWriter& w) {
         w.Open(MkvId::AttachedFile).String(MkvId::FileName, "a").Binary(MkvId::FileData, kFont).Close();
       }, "no FileMediaType"},
      {"no FileData", [](EbmlWriter& w) {
         w.Open(MkvId::AttachedFile).String(MkvId::FileName, "a").String(MkvId::FileMediaType, "font/ttf").Close();
       }, "no FileData"},
      {"FileData past its parent", [](EbmlWriter& w) {
         w.Open(MkvId::AttachedFile).String(MkvId::FileName, "a").String(MkvId::FileMediaType, "font/ttf");
         w.ElementWithSize(MkvId::FileData, 1000, kFont).Close();
       }, "damaged"},
      {"a FileName longer than the text bound", [](EbmlWriter& w) {
         w.Open(MkvId::AttachedFile).String(MkvId::FileName, std::string(kMaxAttachmentText + 1, 'n'));
         w.String(MkvId::FileMediaType, "font/ttf").Binary(MkvId::FileData, kFont).Close();
       }, "damaged"},
      {"a FileUID of nine bytes", [](EbmlWriter& w) {
         w.Open(MkvId::AttachedFile).String(MkvId::FileName, "a").String(MkvId::FileMediaType, "font/ttf");
         w.Binary(MkvId::FileUID, {1, 2, 3, 4, 5, 6, 7, 8, 9}).Binary(MkvId::FileData, kFont).Close();
       }, "damaged"},
      {"FileData of unknown size", [](EbmlWriter& w) {
         w.Open(MkvId::AttachedFile).String(MkvId::FileName, "a").String(MkvId::FileMediaType, "font/ttf");
         w.Header(MkvId::FileData, 0x7F, 1).Raw(kFont).Close();
       }, "damaged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EbmlWriter w;
    File(w, "before.ttf", "font/ttf", kFont);
    const std::size_t at = w.size();
    row.build(w);
    File(w, "after.txt", "text/plain", {'x'});
    const AttachmentList list = Walk(w);
    ASSERT_EQ(list.files.size(), 2u);
    EXPECT_EQ(list.files[0].name, "before.ttf");
    EXPECT_EQ(list.files[1].name, "after.txt");
    ASSERT_EQ(list.skipped.size(), 1u);
    EXPECT_EQ(list.skipped[0].position, 100 + at);
    EXPECT_STREQ(list.skipped[0].why, row.why);
  }
}

// A file larger than the cap is left out without its data being read; so is a child of
// Attachments that overruns the element, which ends the walk.
TEST(Attachments, TheCapAndAnOverrunningChild) {
  // The data is not in the bytes: the reader gives zeros up to the declared length.
  EbmlWriter inner;
  inner.String(MkvId::FileName, "huge.ttf").String(MkvId::FileMediaType, "font/ttf");
  inner.Header(MkvId::FileData, kMaxAttachmentSize + 1, 8);
  EbmlWriter w;
  w.Header(MkvId::AttachedFile, inner.size() + kMaxAttachmentSize + 1, 8).Raw(inner.bytes());
  Bytes file(100, 0);
  file.insert(file.end(), w.bytes().begin(), w.bytes().end());
  const std::uint64_t total = w.size() + kMaxAttachmentSize + 1;
  CMemoryReader reader(file, 100 + total);
  AttachmentList list;
  ASSERT_EQ(ReadAttachments(&reader, 100, total, &list), S_OK);
  EXPECT_TRUE(list.files.empty());
  ASSERT_EQ(list.skipped.size(), 1u);
  EXPECT_STREQ(list.skipped[0].why, "larger than the cap");
  EXPECT_LT(reader.read, 1024u) << "the data itself is never read";

  EbmlWriter overrun;
  File(overrun, "a.ttf", "font/ttf", kFont);
  overrun.ElementWithSize(MkvId::AttachedFile, 5000, {0x46, 0x6E, 0x81, 'b'});
  const AttachmentList cut = Walk(overrun);
  ASSERT_EQ(cut.files.size(), 1u);
  ASSERT_EQ(cut.skipped.size(), 1u);
  EXPECT_STREQ(cut.skipped[0].why, "damaged");
}

TEST(Attachments, FontTypesAndFontBytes) {
  const struct {
    const char* type;
    Bytes data;
    bool font;
  } rows[] = {
      {"font/ttf", kFont, true},
      {"application/x-truetype-font", {'t', 't', 'c', 'f', 0}, true},
      {"application/vnd.ms-opentype", {'O', 'T', 'T', 'O'}, true},
      {"FONT/OTF", {'O', 'T', 'T', 'O'}, true},
      {"font/sfnt", {'t', 'r', 'u', 'e'}, true},
      {"font/ttf", {'n', 'o', 't', ' ', 'a'}, false},  // a font type whose bytes are text
      {"font/ttf", {0x00, 0x01, 0x00}, false},         // too short to tell
      {"image/png", kFont, false},                     // font bytes under another type
  };
  for (const auto& row : rows) {
    EbmlWriter w;
    File(w, "f", row.type, row.data);
    const AttachmentList list = Walk(w);
    ASSERT_EQ(list.files.size(), 1u) << row.type;
    EXPECT_EQ(list.files[0].font, row.font) << row.type;
  }
}

TEST(Attachments, BoundsOfTheWalk) {
  // An Attachments element that claims more than the file holds is walked up to the file's end.
  EbmlWriter w;
  File(w, "a.ttf", "font/ttf", kFont);
  Bytes file(100, 0);
  file.insert(file.end(), w.bytes().begin(), w.bytes().end());
  CMemoryReader reader(file, file.size());
  AttachmentList list;
  ASSERT_EQ(ReadAttachments(&reader, 100, 1u << 30, &list), S_OK);
  EXPECT_EQ(list.files.size(), 1u);
  EXPECT_EQ(ReadAttachments(&reader, 1u << 30, 10, &list), S_OK);  // past the end: nothing
  EXPECT_EQ(list.files.size(), 1u);
  EXPECT_EQ(ReadAttachments(nullptr, 0, 0, &list), E_POINTER);
  EXPECT_EQ(ReadAttachments(&reader, 0, 0, nullptr), E_POINTER);

  // At most kMaxAttachments records.
  EbmlWriter many;
  for (std::size_t i = 0; i < kMaxAttachments + 10; ++i) File(many, "x", "text/plain", {'x'});
  EXPECT_EQ(Walk(many).files.size(), kMaxAttachments);
}

}  // namespace
}  // namespace nvtest
