/*
 * Walks an Attachments element through a reader and turns its AttachedFile children into records,
 * or into skips with a reason. ReadAttachments steps over the siblings and hands an AttachedFile's
 * range to ReadAttachedFile, which walks the children in the same way. Both rely on ReadHeader to
 * prove that an element ends inside its parent before its size is used. What is found is appended
 * to the caller's list.
 */
#include "matroska/attachments.h"

#include <algorithm>
#include <cstring>

#include "ebml/primitives.h"
#include "matroska/ids.h"

namespace {

// The header of the element at position, which must end by end: ID, data size, header length.
bool ReadHeader(ISegmentReader* reader, std::uint64_t position, std::uint64_t end, ElementId* id,
                std::uint64_t* size, std::uint64_t* headerLength) {
  if (position >= end) return false;
  BYTE header[12];
  const std::uint64_t available = std::min<std::uint64_t>(sizeof header, end - position);
  if (FAILED(reader->ReadAt(header, available, position))) return false;
  if (ReadElementHeader(id, size, headerLength, header, available) != S_OK) return false;
  // IDs keep their length marker, so their length is the count of their bytes.
  std::uint64_t idLength = 1;
  while (idLength < 4 && (*id >> (8 * idLength)) != 0) ++idLength;
  // What the ID leaves of the header is the width of the size field, which decides the value that
  // means unknown: ID 0x61A7 takes 2 bytes, so a 10-byte header has an 8-byte size. An element of
  // unknown size gives no end to step to.
  if (IsUnknownSize(*size, *headerLength - idLength)) return false;
  // Written as a subtraction because position plus a huge size could wrap; the header was read
  // from inside the range, so the right side cannot go below zero.
  return *size <= end - position - *headerLength;
}

// The cap is checked before the string is sized, so a false length cannot cause a large
// allocation. An empty value succeeds without a read, so an empty FileName still counts as
// present.
bool ReadText(ISegmentReader* reader, std::uint64_t position, std::uint64_t size, std::string* out) {
  if (size > kMaxAttachmentText) return false;
  out->assign(static_cast<std::size_t>(size), '\0');
  if (size != 0 && FAILED(reader->ReadAt(reinterpret_cast<BYTE*>(out->data()), size, position))) return false;
  // A string value ends at its first zero byte.
  out->resize(std::strlen(out->c_str()));
  return true;
}

// One AttachedFile whose data is [position, end): the record, or the reason it is left out.
const char* ReadAttachedFile(ISegmentReader* reader, std::uint64_t position, std::uint64_t end,
                             AttachedFileRecord* file) {
  bool hasName = false, hasType = false, hasData = false;
  for (int child = 0; position < end; ++child) {
    ElementId id = 0;
    std::uint64_t size = 0, headerLength = 0;
    // Exactly 64 children are accepted; a 65th makes the file damaged.
    if (child == kMaxAttachedFileChildren || !ReadHeader(reader, position, end, &id, &size, &headerLength)) {
      return "damaged";
    }
    const std::uint64_t value = position + headerLength;
    bool ok = true;
    if (id == MkvId::FileName) {
      ok = hasName = ReadText(reader, value, size, &file->name);
    } else if (id == MkvId::FileMediaType) {
      ok = hasType = ReadText(reader, value, size, &file->mediaType);
    } else if (id == MkvId::FileDescription) {
      ok = ReadText(reader, value, size, &file->description);
    } else if (id == MkvId::FileUID) {
      BYTE bytes[8];
      ok = size <= sizeof bytes && SUCCEEDED(reader->ReadAt(bytes, size, value)) &&
           ReadUnsigned(&file->uid, bytes, size, size) == S_OK;
    } else if (id == MkvId::FileData) {
      hasData = true;
      file->dataPosition = value;
      file->dataSize = size;
    }
    if (!ok) return "damaged";
    position = value + size;
  }
  if (!hasName) return "no FileName";
  if (!hasType) return "no FileMediaType";
  if (!hasData) return "no FileData";
  if (file->dataSize > kMaxAttachmentSize) return "larger than the cap";
  return nullptr;
}

}  // namespace

HRESULT ReadAttachments(ISegmentReader* reader, std::uint64_t dataPosition, std::uint64_t size, AttachmentList* out) {
  if (reader == nullptr || out == nullptr) return E_POINTER;
  const std::uint64_t length = reader->Length();
  if (dataPosition > length) return S_OK;
  // Cuts a size that runs past the file, without a sum that could wrap: length 1000, dataPosition
  // 900 and size 500 give end 1000.
  const std::uint64_t end = dataPosition + std::min(size, length - dataPosition);
  std::uint64_t position = dataPosition;
  while (position < end && out->files.size() + out->skipped.size() < kMaxAttachments) {
    ElementId id = 0;
    std::uint64_t childSize = 0, headerLength = 0;
    // Without a readable header the next sibling cannot be found, so the walk ends. A damaged
    // AttachedFile is different: its own size is known and the walk goes on after it.
    if (!ReadHeader(reader, position, end, &id, &childSize, &headerLength)) {
      out->skipped.push_back(AttachmentSkip{position, "damaged"});
      break;
    }
    if (id == MkvId::AttachedFile) {
      AttachedFileRecord file;
      const char* why = ReadAttachedFile(reader, position + headerLength, position + headerLength + childSize, &file);
      if (why == nullptr) {
        BYTE magic[4];
        // The file is read last, after the cheaper tests; a failed read leaves font false and the
        // file is still kept.
        file.font = IsFontMediaType(file.mediaType) && file.dataSize >= sizeof magic &&
                    SUCCEEDED(reader->ReadAt(magic, sizeof magic, file.dataPosition)) &&
                    LooksLikeFontData(magic, sizeof magic);
        out->files.push_back(std::move(file));
      } else {
        out->skipped.push_back(AttachmentSkip{position, why});
      }
    }
    position += headerLength + childSize;
  }
  return S_OK;
}

// Lengths are compared first, so a type with parameters does not match and the index stays in
// range. The table is in lower case, so folding the input is enough: "Font/TTF" matches
// "font/ttf".
bool IsFontMediaType(const std::string& mediaType) {
  static const char* const kFontTypes[] = {"font/ttf",
                                           "font/otf",
                                           "font/sfnt",
                                           "font/collection",
                                           "application/x-truetype-font",
                                           "application/vnd.ms-opentype",
                                           "application/x-font-ttf",
                                           "application/x-font-otf",
                                           "application/x-font"};
  for (const char* type : kFontTypes) {
    const std::size_t n = std::strlen(type);
    if (mediaType.size() != n) continue;
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) {
      char c = mediaType[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == type[i];
    }
    if (same) return true;
  }
  return false;
}

bool LooksLikeFontData(const BYTE* data, std::uint64_t length) {
  if (data == nullptr || length < 4) return false;
  static const BYTE kTags[][4] = {{0x00, 0x01, 0x00, 0x00}, {'O', 'T', 'T', 'O'}, {'t', 'r', 'u', 'e'},
                                  {'t', 't', 'c', 'f'}, {'t', 'y', 'p', '1'}};
  for (const BYTE* tag : kTags) {
    if (std::memcmp(data, tag, 4) == 0) return true;
  }
  return false;
}
