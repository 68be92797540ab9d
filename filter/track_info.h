// The track information records the control interface's track query (kGetFeatureTrackInfo)
// hands to a client, and how they are built from the Segment's track entries.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

class CSegment;

// Track information records, as the control interface's track query hands them to a client.
//
// The client sees a chain of records linked through pNext. On 32-bit builds a record is 296
// bytes, little-endian, with 4-byte pointers at offsets 280 (pTypeInfo) and 288 (pNext). On
// 64-bit builds the two pointer fields are pointer-sized, in the same order, so the size field
// and the fields after them move (pTypeInfo 280, dwTypeInfoSize 288, pNext 296, record 312
// bytes); the 128-byte texts and the sub-records keep their layout.
//
// The records and their sub-records are allocated with calloc (zero-filled) and belong to the
// caller of BuildTrackInfoList, which frees them with FreeTrackInfoList.
struct MkvVideoTrackInfo {        // 40 bytes
  ULONGLONG ullPixelWidth;        // 0
  ULONGLONG ullPixelHeight;       // 8
  ULONGLONG ullDisplayWidth;      // 16
  ULONGLONG ullDisplayHeight;     // 24
  LONGLONG llFrameDuration;       // 32: 100-ns units
};

struct MkvAudioTrackInfo {        // 16 bytes
  double dSamplingFrequency;      // 0
  ULONGLONG ullChannels;          // 8
};

struct MkvTrackInfo {
  DWORD dwSelected;               // 0: 0 or 1
  DWORD dwReserved0;              // 4
  ULONGLONG ullTrackNumber;       // 8
  ULONGLONG ullTrackType;         // 16: 1 video, 2 audio, 0x11 subtitle
  char szCodecId[128];            // 24: zero-terminated, at most 127 characters
  char szLanguage[128];           // 152: zero-terminated, at most 127 characters
  void* pTypeInfo;                // 280: MkvVideoTrackInfo, MkvAudioTrackInfo or null
  DWORD dwTypeInfoSize;           // 284 (64-bit: 288): 40, 16 or 0
  MkvTrackInfo* pNext;            // 288 (64-bit: 296): null for the last record
  DWORD dwReserved1;              // 292 (64-bit: 304)
};

static_assert(sizeof(MkvVideoTrackInfo) == 40);
static_assert(sizeof(MkvAudioTrackInfo) == 16);
static_assert(offsetof(MkvTrackInfo, szCodecId) == 24);
static_assert(offsetof(MkvTrackInfo, szLanguage) == 152);
static_assert(offsetof(MkvTrackInfo, pTypeInfo) == 280);
static_assert(sizeof(void*) != 4 || sizeof(MkvTrackInfo) == 296);
static_assert(sizeof(void*) != 4 || offsetof(MkvTrackInfo, pNext) == 288);
static_assert(sizeof(void*) != 8 || offsetof(MkvTrackInfo, pNext) == 296);

// Frees every record of the chain and its sub-record. Null is ignored.
void FreeTrackInfoList(MkvTrackInfo* head);

// Builds the chain of track information records (see MkvTrackInfo): one per track of segment, in
// file order, whose content encodings are all supported. *head receives the first record and is
// left unchanged when no track qualifies (the caller passes it cleared).
//   S_OK (also when no track qualifies); E_POINTER null segment or head; E_OUTOFMEMORY when a
//   record cannot be allocated (nothing is handed out then).
HRESULT BuildTrackInfoList(const CSegment* segment, MkvTrackInfo** head);
