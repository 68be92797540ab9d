/*
 * Turns an inspector kind into a new heap object; both H.264 forms share one class and differ only
 * in the constructor flag.
 */
#include "mediatype/es_factory.h"

#include <new>

#include "mediatype/es_h264.h"
#include "mediatype/es_av1.h"
#include "mediatype/es_hevc.h"
#include "mediatype/es_vp8.h"
#include "mediatype/es_vp9.h"

CBaseES* CreateVideoInspector(VideoInspectorKind kind) {
  switch (kind) {
    case VideoInspectorKind::H264LengthPrefixed:
      return new (std::nothrow) CH264(true);
    case VideoInspectorKind::H264StartCode:
      return new (std::nothrow) CH264(false);
    case VideoInspectorKind::VP8:
      return new (std::nothrow) CVP8();
    case VideoInspectorKind::VP9:
      return new (std::nothrow) CVP9();
    case VideoInspectorKind::HEVC:
      return new (std::nothrow) CHEVC();
    case VideoInspectorKind::AV1:
      return new (std::nothrow) CAV1();
    // Shares the final null return with failed allocations, so null alone does not tell the two
    // apart.
    case VideoInspectorKind::Unchanged:
      break;
  }
  return nullptr;
}
