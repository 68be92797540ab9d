// Runs the frame classifiers over arbitrary bytes: CH264 in length-prefixed and start-code form,
// CVP8, CVP9, CHEVC and CAV1 on the whole input, then one start-code inspector over the input cut
// into pieces (their size from the first byte), so that the state it keeps between calls is
// exercised.
// Every piece sits in a block of exactly its size. Aborts on a kind outside the FrameKind table,
// on a consumed count outside the data, or on a scanner answer that breaks its contract.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mediatype/es_av1.h"
#include "mediatype/es_h264.h"
#include "mediatype/es_hevc.h"
#include "mediatype/es_vp8.h"
#include "mediatype/es_vp9.h"

namespace {

void CheckKind(int kind) {
  if (kind != FRAME_NONE && kind != FRAME_INTRA && kind != FRAME_PREDICTED && kind != FRAME_BIPREDICTED &&
      kind != FRAME_KEY) {
    std::abort();
  }
}

void Classify(CBaseES& inspector, const BYTE* data, LONGLONG size, bool writesConsumed) {
  LONGLONG consumed = -1;
  CheckKind(inspector.ClassifyFrame(data, size, &consumed));
  if (writesConsumed && (consumed < 0 || consumed > size)) std::abort();
  if (!writesConsumed && consumed != -1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = input[0] % 64 + 1;
  const LONGLONG length = static_cast<LONGLONG>(size - 1);
  std::unique_ptr<BYTE[]> data(new BYTE[size - 1]);
  if (length > 0) std::memcpy(data.get(), input + 1, size - 1);

  CH264 lengthPrefixed(true);
  Classify(lengthPrefixed, data.get(), length, true);
  CH264 startCode(false);
  startCode.m_bFirstNalSeen = input[0] >= 0x80;
  Classify(startCode, data.get(), length, true);
  CVP8 vp8;
  Classify(vp8, data.get(), length, false);
  CVP9 vp9;
  Classify(vp9, data.get(), length, false);
  CHEVC hevc;
  Classify(hevc, data.get(), length, false);
  CAV1 av1;
  Classify(av1, data.get(), length, false);

  CH264 scanner(false);
  LONGLONG consumed = -1;
  const int found = scanner.FindNalUnit(data.get(), length, input[0] & 0x1F, &consumed);
  if (found == 1 && (consumed < 0 || consumed >= length || scanner.m_scanState <= 6)) std::abort();
  if (found == 0 && consumed != length) std::abort();
  if (found != 0 && found != 1) std::abort();

  DWORD firstMb = 0;
  DWORD sliceType = 0;
  ReadH264SliceStart(data.get(), length, &firstMb, &sliceType);

  CH264 persistent(false);
  for (std::size_t offset = 0; offset < size - 1; offset += pieceSize) {
    const std::size_t n = offset + pieceSize <= size - 1 ? pieceSize : size - 1 - offset;
    std::unique_ptr<BYTE[]> piece(new BYTE[n]);
    std::memcpy(piece.get(), data.get() + offset, n);
    Classify(persistent, piece.get(), static_cast<LONGLONG>(n), true);
  }
  return 0;
}
