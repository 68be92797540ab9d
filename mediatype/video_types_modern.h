// The video builders of VP9, HEVC, AV1 and the FOURCC-typed codecs (rows of the video builder's CodecID table). Internal to
// mediatype/. Each fills the first type's subtype, format type and format block and names the
// frame classifier to install; the caller adds the frame rate, the aspect and the VIDEOINFOHEADER2
// copy as for every row.
#pragma once

#include "mediatype/builders.h"

// V_VP9: FOURCC VP90, FORMAT_VideoInfo with the bitmap header and CodecPrivate after it, as VP8.
HRESULT BuildVp9VideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector);
// V_MPEGH/ISO/HEVC: FOURCC HEVC, FORMAT_MPEG2Video whose sequence header holds every VPS, SPS and
// PPS of the hvcC record, each after its 2-byte big-endian length; dwProfile and dwLevel from the
// record (general_profile_idc, general_level_idc), dwFlags the NAL length size (1 to 4). E_FAIL
// for a record shorter than its 23-byte head or whose arrays run past it.
HRESULT BuildHevcVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector);
// V_AV1: FOURCC AV01, FORMAT_VideoInfo with the bitmap header and the av1C record (configOBUs
// included) after it.
HRESULT BuildAv1VideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector);

// The FOURCC-typed codecs: FORMAT_VideoInfo, the subtype's FOURCC in biCompression.
// V_MJPEG: MJPG, CodecPrivate (if any) after the header.
HRESULT BuildMjpegVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector);
// V_PRORES: the FOURCC CodecPrivate holds (apcn, apch, ...; apcn when it holds none).
HRESULT BuildProResVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector);
// V_UNCOMPRESSED: the ColourSpace FOURCC (I420, YUY2, ...) with its bits per pixel in biBitCount
// and the picture's size in biSizeImage. A track without a ColourSpace keeps the bare type.
HRESULT BuildUncompressedVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector);
// V_THEORA: 'theo', and after the header the three header packets as the Vorbis type carries
// them: three 32-bit sizes, then the packets. The bare type when CodecPrivate does not lace into
// three packets.
HRESULT BuildTheoraVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector);
// V_MPEG4/ISO/AVC without a usable avcC (the parameter sets travel in the frames, with start
// codes): H264 without a sequence header; the frames go out as stored.
HRESULT BuildAnnexBAvcVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector);
