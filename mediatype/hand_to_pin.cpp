/*
 * Picks the builder that fits a track's type, runs it once for its verdict alone, or passes a
 * finished result to the pin through a sink. The hand-over is a fixed sequence that stops at the
 * first error it does not ignore, and steps already taken are not undone.
 */
#include "mediatype/builders.h"

HRESULT BuildTrackTypes(const TrackSettings& track, const BuildContext& context, CTrackMediaTypes* out) {
  switch (track.TrackType) {
    case 1: return BuildVideoTypes(track, context, out);
    case 2: return BuildAudioTypes(track, context, out);
    case 0x11: return BuildSubtitleTypes(track, context, out);
    default: return E_FAIL;
  }
}

HRESULT CheckMediaTypes(const TrackSettings& track) {
  BuildContext context;
  context.quiet = true;
  // A picture record lets the text builder take its longest path; it changes no verdict.
  const VideoPictureInfo picture = {};
  context.pictureInfo = &picture;
  CTrackMediaTypes types;
  // The built types are discarded on return. Only the builder's own code comes back, so a failure
  // recorded in types.laterFailure does not show here.
  return BuildTrackTypes(track, context, &types);
}

HRESULT HandMediaTypesToPin(const CTrackMediaTypes& types, bool create, CMediaTypeSink* sink) {
  if (sink == nullptr || types.count < 1) return E_POINTER;
  if (types.inspector != VideoInspectorKind::Unchanged) sink->ReplaceVideoInspector(types.inspector);
  // This view borrows the format block of types.types[0], so types must stay unchanged during the
  // call.
  const AM_MEDIA_TYPE first = types.types[0].AsAmMediaType();
  HRESULT hr = create ? sink->CreatePin(first, types.pinName) : sink->AddMediaType(first);
  if (FAILED(hr)) return hr;
  sink->SetPinAttributes(types.pin);
  if (types.clearAfterFirst) sink->ClearMediaTypes();
  for (int i = 1; i < types.count; ++i) {
    hr = sink->AddMediaType(types.types[i].AsAmMediaType());
    if (FAILED(hr) && !types.ignoreLaterFailures) return hr;
  }
  // Tested after the loop, so the types that were built are already on the pin when this code is
  // returned; the picture record is then not set.
  if (FAILED(types.laterFailure) && !types.ignoreLaterFailures) return types.laterFailure;
  if (types.hasPictureInfo) {
    hr = sink->SetVideoPictureInfo(types.pictureInfo);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
