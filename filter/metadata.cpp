// The chapters and segment-level tags of the file, read for the player interfaces.
#include "filter/metadata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ebml/primitives.h"
#include "engine/byte_source.h"
#include "matroska/ids.h"
#include "matroska/segment.h"
#include "platform/os/trace.h"

namespace {

constexpr int kMaxHeadElements = 256;
// Over slow storage every read is a round trip: the head before the first Cluster is read in one
// piece of at most this much (the elements met in it are served from it), and each element
// elsewhere with one read of this much, which holds it whole unless it is larger.
constexpr std::int64_t kMetadataPiece = 256 * 1024;

// The ID is the one expected at the position; it is checked against the file before the element is
// read.
struct Found {
  std::int64_t position;
  ElementId id;
};

// Bytes of the file read once: [start, start + bytes.size()).
struct Piece {
  std::int64_t start = 0;
  std::vector<BYTE> bytes;
  // Reads up to n bytes at position (fewer where the file ends); false when nothing was read.
  bool Read(CByteSource* source, std::int64_t position, std::int64_t n, std::int64_t length) {
    bytes.clear();
    start = position;
    const std::int64_t available = std::min(n, length - position);
    if (position < 0 || available <= 0) return false;
    bytes.resize(static_cast<std::size_t>(available));
    if (FAILED(source->ReadAt(bytes.data(), static_cast<LONG>(available), position))) {
      bytes.clear();
      return false;
    }
    return true;
  }
  // The n bytes at position when the piece holds them all, else null.
  const BYTE* At(std::int64_t position, std::int64_t n) const {
    const auto end = start + static_cast<std::int64_t>(bytes.size());
    if (position < start || n < 0 || position > end || n > end - position) return nullptr;
    return bytes.data() + (position - start);
  }
};

// The element header at position, from the piece when it holds it (it holds the file's end or
// 12 bytes), else read on its own.
bool ReadHeaderAt(CByteSource* source, const Piece& piece, std::int64_t position, std::int64_t length, ElementId* id,
                  std::uint64_t* size, std::uint64_t* headerLength) {
  BYTE header[12];
  const std::int64_t available = std::min<std::int64_t>(static_cast<std::int64_t>(sizeof header), length - position);
  if (position < 0 || available <= 0) return false;
  const BYTE* at = piece.At(position, available);
  if (at == nullptr) {
    if (FAILED(source->ReadAt(header, static_cast<LONG>(available), position))) return false;
    at = header;
  }
  return ReadElementHeader(id, size, headerLength, at, static_cast<std::uint64_t>(available)) == S_OK;
}

// The byte source as the attachment walk reads it: its small reads (headers, names) come from the
// piece already read when it holds them, else from a window of kAttachmentWindow bytes read at the
// first one it does not hold, so that a run of small AttachedFiles costs one read.
constexpr std::int64_t kAttachmentWindow = 64 * 1024;
class CSourceReader : public ISegmentReader {
 public:
  CSourceReader(CByteSource* source, const Piece& piece, std::int64_t length)
      : m_source(source), m_piece(piece), m_length(length) {}
  HRESULT ReadAt(BYTE* buffer, std::uint64_t length, std::uint64_t position) override {
    const auto end = static_cast<std::uint64_t>(m_length);
    if (length > 0x7FFFFFFF || position > end || length > end - position) return E_FAIL;
    const auto at = static_cast<std::int64_t>(position);
    const auto n = static_cast<std::int64_t>(length);
    const BYTE* bytes = m_piece.At(at, n);
    if (bytes == nullptr) bytes = m_window.At(at, n);
    if (bytes == nullptr && n <= kAttachmentWindow && m_window.Read(m_source, at, kAttachmentWindow, m_length)) {
      bytes = m_window.At(at, n);
    }
    if (bytes == nullptr) return m_source->ReadAt(buffer, static_cast<LONG>(length), at);
    if (length != 0) std::memcpy(buffer, bytes, static_cast<std::size_t>(length));
    return S_OK;
  }
  std::uint64_t Length() const override { return static_cast<std::uint64_t>(m_length); }

 private:
  CByteSource* m_source;
  const Piece& m_piece;
  std::int64_t m_length;
  Piece m_window;
};

void LoadAttachments(CByteSource* source, const Piece& piece, std::int64_t length, std::uint64_t dataPosition,
                     std::uint64_t size, AttachmentList* list) {
  CSourceReader reader(source, piece, length);
  const std::size_t files = list->files.size();
  const std::size_t skipped = list->skipped.size();
  ReadAttachments(&reader, dataPosition, size, list);
  for (std::size_t i = skipped; i < list->skipped.size(); ++i) {
    Trace(3, "MKVSplitter attachment at %llu left out: %s", static_cast<unsigned long long>(list->skipped[i].position),
          list->skipped[i].why);
  }
  for (std::size_t i = files; i < list->files.size(); ++i) {
    const AttachedFileRecord& file = list->files[i];
    if (IsFontMediaType(file.mediaType) && !file.font) {
      Trace(3, "MKVSplitter attachment \"%s\" (%s) is not a font", file.name.c_str(), file.mediaType.c_str());
    }
  }
}

}  // namespace

HRESULT LoadFileMetadata(CByteSource* source, const CSegment* segment, FileMetadata* metadata) {
  if (source == nullptr || segment == nullptr || metadata == nullptr) return E_POINTER;
  LONGLONG length = 0;
  if (FAILED(source->GetTotalLength(&length))) return S_OK;
  const auto segmentData = static_cast<std::int64_t>(segment->DataPosition());

  std::vector<Found> found;
  const auto note = [&found](std::int64_t position, ElementId id) {
    for (const Found& f : found) {
      if (f.position == position) return;
    }
    found.push_back(Found{position, id});
  };
  // The head: top-level elements up to the first Cluster.
  std::int64_t position = segmentData;
  const auto firstCluster = static_cast<std::int64_t>(segment->m_llFirstClusterPosition);
  Piece head;
  if (firstCluster > segmentData) head.Read(source, segmentData, std::min(firstCluster - segmentData, kMetadataPiece), length);
  for (int i = 0; i < kMaxHeadElements && position < firstCluster; ++i) {
    ElementId id = 0;
    std::uint64_t size = 0, headerLength = 0;
    if (!ReadHeaderAt(source, head, position, length, &id, &size, &headerLength)) break;
    if (id == MkvId::Chapters || id == MkvId::Tags || id == MkvId::Attachments) note(position, id);
    if (size > static_cast<std::uint64_t>(length)) break;
    position += static_cast<std::int64_t>(headerLength + size);
  }
  // The SeekHead entries.
  for (const CSeekHead* head : segment->m_seekHeads) {
    for (const CSeekEntry* entry : head->Entries()) {
      if (entry->SeekID() != MkvId::Chapters && entry->SeekID() != MkvId::Tags &&
          entry->SeekID() != MkvId::Attachments) {
        continue;
      }
      if (entry->SeekPosition() > static_cast<std::uint64_t>(length)) continue;
      note(segmentData + static_cast<std::int64_t>(entry->SeekPosition()), static_cast<ElementId>(entry->SeekID()));
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.position < b.position; });

  std::vector<BYTE> data;
  Piece piece;
  for (const Found& f : found) {
    if (f.id == MkvId::Chapters && metadata->hasChapters) continue;
    // An element outside the head comes with one read that most often holds it whole.
    const Piece* from = &head;
    if (head.At(f.position, 1) == nullptr) {
      if (piece.At(f.position, 1) == nullptr) piece.Read(source, f.position, kMetadataPiece, length);
      from = &piece;
    }
    ElementId id = 0;
    std::uint64_t size = 0, headerLength = 0;
    if (!ReadHeaderAt(source, *from, f.position, length, &id, &size, &headerLength) || id != f.id) continue;
    if (id == MkvId::Attachments) {
      LoadAttachments(source, *from, length,
                      static_cast<std::uint64_t>(f.position + static_cast<std::int64_t>(headerLength)), size,
                      &metadata->attachments);
      continue;
    }
    if (size > kMaxMetadataElement || f.position + static_cast<std::int64_t>(headerLength + size) > length) continue;
    const std::int64_t dataPosition = f.position + static_cast<std::int64_t>(headerLength);
    const BYTE* bytes = from->At(dataPosition, static_cast<std::int64_t>(size));
    if (bytes == nullptr) {
      data.resize(static_cast<std::size_t>(size));
      if (size != 0 && FAILED(source->ReadAt(data.data(), static_cast<LONG>(size), dataPosition))) continue;
      bytes = data.data();
    }
    if (id == MkvId::Chapters) {
      metadata->chapters.Parse(bytes, size);
      metadata->hasChapters = true;
    } else {
      metadata->tags.Parse(bytes, size);
    }
  }
  return S_OK;
}
