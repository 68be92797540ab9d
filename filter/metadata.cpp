// The chapters and segment-level tags of the file, read for the player interfaces.
#include "filter/metadata.h"

#include <algorithm>
#include <vector>

#include "ebml/primitives.h"
#include "engine/byte_source.h"
#include "matroska/ids.h"
#include "matroska/segment.h"

namespace {

constexpr int kMaxHeadElements = 256;

struct Found {
  std::int64_t position;
  ElementId id;
};

bool ReadHeaderAt(CByteSource* source, std::int64_t position, std::int64_t length, ElementId* id,
                  std::uint64_t* size, std::uint64_t* headerLength) {
  BYTE header[12];
  const std::int64_t available = std::min<std::int64_t>(static_cast<std::int64_t>(sizeof header), length - position);
  if (position < 0 || available <= 0 || FAILED(source->ReadAt(header, static_cast<LONG>(available), position))) {
    return false;
  }
  return ReadElementHeader(id, size, headerLength, header, static_cast<std::uint64_t>(available)) == S_OK;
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
  for (int i = 0; i < kMaxHeadElements && position < firstCluster; ++i) {
    ElementId id = 0;
    std::uint64_t size = 0, headerLength = 0;
    if (!ReadHeaderAt(source, position, length, &id, &size, &headerLength)) break;
    if (id == MkvId::Chapters || id == MkvId::Tags) note(position, id);
    if (size > static_cast<std::uint64_t>(length)) break;
    position += static_cast<std::int64_t>(headerLength + size);
  }
  // The SeekHead entries.
  for (const CSeekHead* head : segment->m_seekHeads) {
    for (const CSeekEntry* entry : head->Entries()) {
      if (entry->SeekID() != MkvId::Chapters && entry->SeekID() != MkvId::Tags) continue;
      if (entry->SeekPosition() > static_cast<std::uint64_t>(length)) continue;
      note(segmentData + static_cast<std::int64_t>(entry->SeekPosition()), static_cast<ElementId>(entry->SeekID()));
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.position < b.position; });

  std::vector<BYTE> data;
  for (const Found& f : found) {
    ElementId id = 0;
    std::uint64_t size = 0, headerLength = 0;
    if (!ReadHeaderAt(source, f.position, length, &id, &size, &headerLength) || id != f.id) continue;
    if (size > kMaxMetadataElement || f.position + static_cast<std::int64_t>(headerLength + size) > length) continue;
    if (id == MkvId::Chapters && metadata->hasChapters) continue;
    data.resize(static_cast<std::size_t>(size));
    if (size != 0 && FAILED(source->ReadAt(data.data(), static_cast<LONG>(size),
                                           f.position + static_cast<std::int64_t>(headerLength)))) {
      continue;
    }
    if (id == MkvId::Chapters) {
      metadata->chapters.Parse(data.data(), size);
      metadata->hasChapters = true;
    } else {
      metadata->tags.Parse(data.data(), size);
    }
  }
  return S_OK;
}
