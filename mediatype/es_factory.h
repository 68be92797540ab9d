// The inspector the video media-type builder asks the filter to install: the filter deletes its
// m_pVideoInspector and takes the result of CreateVideoInspector in its place.
#pragma once

#include "mediatype/es_base.h"
#include "mediatype/media_type.h"

// A new inspector for the kind, owned by the caller (delete through CBaseES): CH264 in
// length-prefixed or start-code form, or CVP8. Null for VideoInspectorKind::Unchanged (the caller
// keeps what it holds) and when memory runs out.
CBaseES* CreateVideoInspector(VideoInspectorKind kind);
