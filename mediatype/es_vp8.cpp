/*
 * Tells key frames from inter frames by one bit: a first byte of 0x10 is a key frame, 0x11 is not.
 */
#include "mediatype/es_vp8.h"

int CVP8::ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) {
  if (data == nullptr || length <= 0 || consumed == nullptr) return FRAME_NONE;
  return (data[0] & 0x01) != 0 ? FRAME_PREDICTED : FRAME_KEY;
}
