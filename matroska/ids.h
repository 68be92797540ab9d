// Matroska element IDs, in hex, named after the element names. IDs keep their length-marker bits
// (Segment = 0x18538067). The EBML-level IDs (header, Void, CRC-32) are in ebml/ids.h.
//
// The list below is the one place these IDs are written; it produces the constants
// (MkvId::Segment, ...) and the table kMatroskaIds that the ID tests check for duplicates (also
// against the EBML list) and for length markers.
#pragma once

#include "ebml/ids.h"

// X(name, id)
#define NV_MATROSKA_ID_LIST(X)            \
  /* Segment and its top level */         \
  X(Segment, 0x18538067)                  \
  X(SeekHead, 0x114D9B74)                 \
  X(Info, 0x1549A966)                     \
  X(Tracks, 0x1654AE6B)                   \
  X(Cues, 0x1C53BB6B)                     \
  X(Cluster, 0x1F43B675)                  \
  X(Attachments, 0x1941A469)              \
  X(Chapters, 0x1043A770)                 \
  X(Tags, 0x1254C367)                     \
  /* Attachments */                       \
  X(AttachedFile, 0x61A7)                 \
  X(FileDescription, 0x467E)              \
  X(FileName, 0x466E)                     \
  X(FileMediaType, 0x4660)                \
  X(FileData, 0x465C)                     \
  X(FileUID, 0x46AE)                      \
  /* SeekHead */                          \
  X(Seek, 0x4DBB)                         \
  X(SeekID, 0x53AB)                       \
  X(SeekPosition, 0x53AC)                 \
  /* Info */                              \
  X(TimecodeScale, 0x2AD7B1)              \
  X(Duration, 0x4489)                     \
  X(DateUTC, 0x4461)                      \
  X(SegmentUID, 0x73A4)                   \
  X(PrevUID, 0x3CB923)                    \
  X(NextUID, 0x3EB923)                    \
  X(SegmentFilename, 0x7384)              \
  X(PrevFilename, 0x3C83AB)               \
  X(NextFilename, 0x3E83BB)               \
  X(Title, 0x7BA9)                        \
  X(MuxingApp, 0x4D80)                    \
  X(WritingApp, 0x5741)                   \
  /* Tracks */                            \
  X(TrackEntry, 0xAE)                     \
  X(TrackNumber, 0xD7)                    \
  X(TrackUID, 0x73C5)                     \
  X(TrackType, 0x83)                      \
  X(FlagEnabled, 0xB9)                    \
  X(FlagDefault, 0x88)                    \
  X(FlagForced, 0x55AA)                   \
  X(FlagLacing, 0x9C)                     \
  X(MinCache, 0x6DE7)                     \
  X(MaxCache, 0x6DF8)                     \
  X(DefaultDuration, 0x23E383)            \
  X(TrackTimecodeScale, 0x23314F)         \
  X(MaxBlockAdditionID, 0x55EE)           \
  X(Name, 0x536E)                         \
  X(Language, 0x22B59C)                   \
  X(LanguageIETF, 0x22B59D)               \
  X(CodecID, 0x86)                        \
  X(CodecPrivate, 0x63A2)                 \
  X(CodecName, 0x258688)                  \
  X(AttachmentLink, 0x7446)               \
  X(CodecSettings, 0x3A9697)              \
  X(CodecInfoURL, 0x3B4040)               \
  X(CodecDownloadURL, 0x26B240)           \
  X(CodecDecodeAll, 0xAA)                 \
  X(TrackOverlay, 0x6FAB)                 \
  X(CodecDelay, 0x56AA)                   \
  X(SeekPreRoll, 0x56BB)                  \
  /* Video */                             \
  X(Video, 0xE0)                          \
  X(FlagInterlaced, 0x9A)                 \
  X(StereoMode, 0x53B8)                   \
  X(PixelWidth, 0xB0)                     \
  X(PixelHeight, 0xBA)                    \
  X(PixelCropBottom, 0x54AA)              \
  X(PixelCropTop, 0x54BB)                 \
  X(PixelCropLeft, 0x54CC)                \
  X(PixelCropRight, 0x54DD)               \
  X(DisplayWidth, 0x54B0)                 \
  X(DisplayHeight, 0x54BA)                \
  X(DisplayUnit, 0x54B2)                  \
  X(AspectRatioType, 0x54B3)              \
  X(ColourSpace, 0x2EB524)                \
  X(GammaValue, 0x2FB523)                 \
  X(FrameRate, 0x2383E3)                  \
  X(FieldOrder, 0x9D)                     \
  /* Colour */                            \
  X(Colour, 0x55B0)                       \
  X(MatrixCoefficients, 0x55B1)           \
  X(BitsPerChannel, 0x55B2)               \
  X(ChromaSubsamplingHorz, 0x55B3)        \
  X(ChromaSubsamplingVert, 0x55B4)        \
  X(CbSubsamplingHorz, 0x55B5)            \
  X(CbSubsamplingVert, 0x55B6)            \
  X(ChromaSitingHorz, 0x55B7)             \
  X(ChromaSitingVert, 0x55B8)             \
  X(Range, 0x55B9)                        \
  X(TransferCharacteristics, 0x55BA)      \
  X(Primaries, 0x55BB)                    \
  X(MaxCLL, 0x55BC)                       \
  X(MaxFALL, 0x55BD)                      \
  X(MasteringMetadata, 0x55D0)            \
  X(PrimaryRChromaticityX, 0x55D1)        \
  X(PrimaryRChromaticityY, 0x55D2)        \
  X(PrimaryGChromaticityX, 0x55D3)        \
  X(PrimaryGChromaticityY, 0x55D4)        \
  X(PrimaryBChromaticityX, 0x55D5)        \
  X(PrimaryBChromaticityY, 0x55D6)        \
  X(WhitePointChromaticityX, 0x55D7)      \
  X(WhitePointChromaticityY, 0x55D8)      \
  X(LuminanceMax, 0x55D9)                 \
  X(LuminanceMin, 0x55DA)                 \
  /* Audio */                             \
  X(Audio, 0xE1)                          \
  X(SamplingFrequency, 0xB5)              \
  X(OutputSamplingFrequency, 0x78B5)      \
  X(Channels, 0x9F)                       \
  X(ChannelPositions, 0x7D7B)             \
  X(BitDepth, 0x6264)                     \
  /* Content encodings */                 \
  X(ContentEncodings, 0x6D80)             \
  X(ContentEncoding, 0x6240)              \
  X(ContentEncodingOrder, 0x5031)         \
  X(ContentEncodingScope, 0x5032)         \
  X(ContentEncodingType, 0x5033)          \
  X(ContentCompression, 0x5034)           \
  X(ContentCompAlgo, 0x4254)              \
  X(ContentCompSettings, 0x4255)          \
  X(ContentEncryption, 0x5035)            \
  /* Cues */                              \
  X(CuePoint, 0xBB)                       \
  X(CueTime, 0xB3)                        \
  X(CueTrackPositions, 0xB7)              \
  X(CueTrack, 0xF7)                       \
  X(CueClusterPosition, 0xF1)             \
  X(CueDuration, 0xB2)                    \
  X(CueBlockNumber, 0x5378)               \
  X(CueCodecState, 0xEA)                  \
  X(CueReference, 0xDB)                   \
  X(CueRefTime, 0x96)                     \
  X(CueRefCluster, 0x97)                  \
  X(CueRefNumber, 0x535F)                 \
  X(CueRefCodecState, 0xEB)               \
  /* Cluster and blocks */                \
  X(Timecode, 0xE7)                       \
  X(Position, 0xA7)                       \
  X(PrevSize, 0xAB)                       \
  X(SimpleBlock, 0xA3)                    \
  X(BlockGroup, 0xA0)                     \
  X(Block, 0xA1)                          \
  X(BlockVirtual, 0xA2)                   \
  X(BlockAdditions, 0x75A1)               \
  X(BlockMore, 0xA6)                      \
  X(BlockAddID, 0xEE)                     \
  X(BlockAdditional, 0xA5)                \
  X(BlockDuration, 0x9B)                  \
  X(ReferencePriority, 0xFA)              \
  X(ReferenceBlock, 0xFB)                 \
  X(ReferenceVirtual, 0xFD)               \
  X(CodecState, 0xA4)                     \
  X(Slices, 0x8E)                         \
  X(TimeSlice, 0xE8)                      \
  X(LaceNumber, 0xCC)                     \
  X(FrameNumber, 0xCD)                    \
  X(Delay, 0xCE)                          \
  X(SliceDuration, 0xCF)

namespace MkvId {
// Turns one list entry into one constant: X(Cues, 0x1C53BB6B) becomes inline constexpr ElementId
// Cues = 0x1C53BB6B. The semicolon belongs to the macro because the list puts nothing but white
// space between its entries. constexpr is needed because the constants initialize other constexpr
// data, such as the kChildren tables of the Cues classes; inline lets the header be included in
// many source files while each ID remains a single object. A name entered twice stops the build as
// a redefinition, but a value entered twice under two names compiles here without complaint.
#define NV_ID_CONSTANT(name, value) inline constexpr ElementId name = value;
NV_MATROSKA_ID_LIST(NV_ID_CONSTANT)
#undef NV_ID_CONSTANT
}  // namespace MkvId

// The second reading of the same list makes a table row: X(CueTime, 0xB3) becomes {"CueTime",
// 0xB3}, followed by a comma. The # operator makes the string from the entry's own spelling, so
// the text has no MkvId:: prefix, and renaming an entry renames both its constant and its string.
// The comma has to be in the macro, again because the list has no separators; the one left after
// the last row is legal in a braced initializer.
#define NV_ID_ENTRY(name, value) {#name, value},
// The array takes its length from the list, so no count has to be kept in step. Rows stand in list
// order, which is by element family and not by value: Segment (0x18538067) comes before SeekHead
// (0x114D9B74), so a binary search by ID would fail on it. The length marker is the highest set
// bit of an ID's first byte, and the zeros before it give the length: 0xBB starts with 1 and is
// one byte long, 0x5378 starts with 01 and has two, 0x2AD7B1 with 001 and three, 0x1C53BB6B with
// 0001 and four.
inline constexpr NamedElementId kMatroskaIds[] = {NV_MATROSKA_ID_LIST(NV_ID_ENTRY)};
#undef NV_ID_ENTRY
