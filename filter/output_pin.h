// CSplitterOutputPin: the output pin of one exposed stream.
//
// The pin offers the media types the builders made for its track, agrees its own packet-mode
// CSequentialAllocator with the downstream pin, and turns what the engine hands it (IMkvOutputPin)
// into time-stamped media samples that its delivery queue (COutputQueue, own thread) passes
// downstream. The queue's thread collects what comes while it is busy for up to 40 ms before it
// looks again (COutputQueue::SetDeliveryLatency), so that a steady stream costs one wake-up per
// interval rather than one per block (each wake-up of a thread costs tens of microseconds of CPU);
// a pin whose buffers are half in use has the queue deliver at once, so that the reading thread
// does not run out and wait for each buffer as it comes back;
// NewSegment, end of stream and flushes are passed on at once, and the first sample after them
// too (the thread naps only after samples).
//
// Timing. Video and audio blocks arrive with a start time only: the pin keeps a block's frames
// (one sample each, already copied) until the next block of the track arrives, then stamps them
// with the interval between the two start times divided evenly among the frames (audio and other
// non-video codecs) or 1 ms each (video), and queues them. At end of stream the last block goes
// out with the last per-frame duration. Every sample is a sync point, except for VC-1 and
// RealAudio, which carry the block's keyframe flag. A sample that starts before 0 is preroll. The
// first sample after Active or a flush is a discontinuity and is preceded by NewSegment.
// Subtitle blocks carry their duration and go out at once; text subtitles as UTF-16.
//
// Copies. Each frame is copied once, from the engine's data straight into the output sample's
// buffer, with the header-stripping prefix in front. A frame that would run past its block is
// never copied (the frames from it on are dropped).
// zlib-compressed frames are inflated straight into the sample's buffer (output_zlib.cpp); one
// that fails to inflate or outgrows the buffer is dropped alone, with a trace line. Compressed
// text subtitles are inflated into a scratch buffer first, since they are converted anyway.
//
// Frames larger than the buffers. The allocator's buffers are sized from the track (the picture
// area for video, a table for audio and subtitles); a frame, codec header or subtitle larger than
// that goes into a buffer of the pin's second allocator, the large-frame pool, made when the first
// such frame arrives. When a frame outgrows the pool, or a block has more large frames than the
// pool can hand out, a bigger pool (a quarter larger than asked, in 64 KiB steps) takes its place
// at once: the old pool lives on until its outstanding samples come back, so the reading thread
// never waits for buffers a downstream filter may keep (a paused renderer holds its last frame).
// Each growth is traced (level 3). Only a frame above 50 MiB, or one whose pool cannot be
// allocated, is dropped, with a trace line (level 2). The pool is bounded to about 320 MiB of
// address space (its buffers are touched only as frames fill them).
// The pin keeps the waiting samples itself rather than in the allocator's packet queue, since the
// one copy puts prefix and frame into the buffer together.
// A block never keeps more frames waiting than the allocator can hand out at once (its buffer
// count less the reserve of 5): frames beyond that are dropped, so that a block with more frames
// than buffers cannot stall the reading thread for ever.
//
// Lifetime. The pin has its own reference count (it does not share the filter's): the filter's
// pin list holds one reference, and a pin taken out of the list lives until its last user releases
// it. The count starts at 0.
//
// Locks (all recursive):
//   delivery lock (m_csDelivery)   Active, Inactive, DeliverBlock, SendCodecHeaders,
//                                  SendSampleToQueue, DeliverEndOfStream, DeliverEndFlush (which
//                                  so waits for a delivery under way). DeliverBeginFlush does not
//                                  take it (it is what releases a delivery blocked downstream).
//   media-type lock (m_csMediaTypes)  the offered types.
//   reference lock (m_csRef)       the reference count.
//   pending lock (m_csPending)     the samples of the waiting block; never held while waiting for
//                                  a buffer.
// The base pin's lock is the filter lock.
//
// Threads: DeliverBlock, SendCodecHeaders and SendSampleToQueue run on the pull reader's thread
// (inside the filter's Receive); DeliverEndOfStream on that thread or on whichever thread ends the
// stream; Active, Inactive and the flushes on the application thread. The queue's thread only
// takes samples and control entries out of the queue.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "ebml/value_buffer.h"
#include "matroska/content_zlib.h"
#include "engine/stream_host.h"
#include "filter/lingering_subtitle.h"
#include "filter/seeking.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/streams.h"

class CBaseSplitter;
class CSequentialAllocator;

// The pin's code is in three files: filter/output_pin.cpp (identity, offered types, connection,
// allocator, states, flushes), filter/output_pin_timing.cpp (the pending block, its timing, codec
// headers, end of stream) and filter/output_pin_subtitle.cpp (subtitle delivery).
class CSplitterOutputPin : public CBaseOutputPin, public CSplitterSeeking, public IMkvOutputPin {
 public:
  // pName is the pin name chosen by the media-type builder ("Video", "Audio", "Subtitle"). The
  // pin lock is the filter's m_csFilter. *phr: E_OUTOFMEMORY when the name cannot be copied.
  CSplitterOutputPin(CBaseSplitter* pFilter, HRESULT* phr, LPCWSTR pName);
  // Deletes the offered types, a remaining queue and the waiting samples.
  ~CSplitterOutputPin() override;

  // ---- IUnknown ---------------------------------------------------------------------------------
  // The pin's IUnknown serves both the pin's interfaces and its seeking part's.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBaseOutputPin::QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return CBaseOutputPin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CBaseOutputPin::Release(); }
  // IMediaSeeking only while the filter's input is connected to a reader (E_NOINTERFACE
  // otherwise); everything else as the base output pin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The pin's own count; the release that brings it to 0 deletes the pin.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // ---- pin operations -----------------------------------------------------------------------------
  // S_FALSE when not connected. Commits the allocator, creates the queue, resets the timing;
  // the allocator's or the queue's failure (E_OUTOFMEMORY without an allocator) leaves the pin
  // inactive.
  HRESULT Active() override;
  // S_FALSE when not connected. Decommits, destroys the queue, drops the waiting samples, resets
  // the timing (the pending discontinuity stays).
  HRESULT Inactive() override;
  // S_OK when an offered type has the same major type, subtype and format type; else S_FALSE.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // The base pin's, then the packet allocator is decommitted and released. S_OK.
  HRESULT BreakConnect() override;
  // The base pin's (allocator agreement), then the filter's CompleteInputConnect.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // A copy of the iPosition-th offered type: S_OK; VFW_S_NO_MORE_ITEMS past the end;
  // E_INVALIDARG for a negative position; E_OUTOFMEMORY; E_POINTER.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // Always the pin's own packet allocator (the downstream pin's is never asked for): made, sized
  // (m_lBufferCount buffers of m_lBufferSize bytes, or fewer and larger ones for the first
  // Cluster's frames: SizeForKnownFrames; m_lBufferSize then becomes the buffers' size),
  // notified read-only, kept in m_pSeqAllocator. *ppAlloc holds it with one reference on
  // success, null on failure.
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
  // A new packet-mode CSequentialAllocator with one reference.
  HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
  // The last block (with the last per-frame duration), then end-of-stream, through the queue.
  // S_FALSE when not connected; S_OK (nothing sent) without a queue.
  HRESULT DeliverEndOfStream() override;
  // Through the queue when one exists. S_OK.
  HRESULT DeliverBeginFlush() override;
  // The waiting samples are dropped and the next sample starts a new segment. S_OK.
  HRESULT DeliverEndFlush() override;

  // ---- offered types ------------------------------------------------------------------------------
  // Appends an owned copy (E_OUTOFMEMORY when it cannot be made) / removes every offered type.
  HRESULT AddMediaType(const AM_MEDIA_TYPE& mediaType);
  void ClearMediaTypes();
  int MediaTypeCount();

  // ---- IMkvOutputPin (the engine's side) ----------------------------------------------------------
  // E_POINTER for null frames; S_FALSE when not connected or total is 0; VFW_E_WRONG_STATE while
  // inactive; the subtitle delivery's result for subtitle codecs; S_OK otherwise.
  HRESULT DeliverBlock(const BYTE* frames, std::uint64_t total, const FrameSizeList& sizes,
                       const BYTE* prefix, std::uint64_t prefixLength, REFERENCE_TIME rtStart,
                       DWORD encoding, BOOL keyframe, REFERENCE_TIME rtDuration) override;
  // Each packet as a sample of its own, in order. E_POINTER; S_FALSE when not connected;
  // VFW_E_WRONG_STATE while inactive; E_FAIL for a packet that runs past the data or does not fit
  // a buffer (the packets before it are sent); a buffer failure.
  HRESULT SendCodecHeaders(const BYTE* data, std::uint64_t total, const FrameSizeList& sizes) override;
  HRESULT GetConnectionSubtype(GUID* subtype) override;

  // Stamps and queues the waiting samples (the pending block). syncPoint is used for VC-1 and
  // RealAudio only. S_OK when inactive or when nothing waits; the queue's result otherwise.
  HRESULT SendSampleToQueue(BOOL syncPoint);
  // One subtitle block: text converted to UTF-16 (SSA/ASS without their leading fields and
  // override blocks), bitmaps as prefix + data; one sample from start to start + duration
  // (21 ms without a duration). E_POINTER; S_OK when nothing is sent; E_FAIL when the payload
  // does not fit a buffer; a buffer failure; the queue's result.
  // encoding as for DeliverBlock.
  HRESULT DeliverSubtitle(const BYTE* data, std::uint64_t length, const BYTE* prefix,
                          std::uint64_t prefixLength, REFERENCE_TIME rtStart, REFERENCE_TIME rtDuration,
                          DWORD encoding = 0);

  // A dynamic type change: pmt becomes the connection type, and the first sample after the next
  // discontinuity carries it. Used by a track switch while the filter streams (under the filter
  // lock, with the reading paused), once the downstream pin has accepted the type. E_OUTOFMEMORY.
  HRESULT SetPendingConnectionType(const AM_MEDIA_TYPE& pmt);

  // The subtitle events on screen at a seek point (filter/lingering_subtitle.h), in the order given,
  // kept until the reading thread hands them on with DeliverLeadSubtitle as the first samples after
  // the seek; times relative to the new segment. Inactive drops them. E_OUTOFMEMORY (none kept).
  HRESULT SetLeadSubtitles(const std::vector<LingeringSubtitle>& events, const BYTE* prefix,
                           std::uint64_t prefixLength, REFERENCE_TIME refPTS);
  // The kept events through DeliverSubtitle (nothing without one or while inactive).
  HRESULT DeliverLeadSubtitle();

  // Samples waiting for the next block of the track.
  int PendingCount();
  // The reading is ahead of this pin: its allocator has none to hand out (GetBuffer would
  // block), or at least half of them are in use and some of those are held downstream, delivered
  // and not yet rendered (a renderer waiting for their time). Also true for a subtitle pin (its
  // events are sparse: its buffers say nothing about how far ahead the reading is) and for a pin
  // that is not active. Reading thread.
  bool IsFedAhead();
  CBaseSplitter* Splitter() const { return m_pSplitter; }
  CSequentialAllocator* SeqAllocator() const { return m_pSeqAllocator.Get(); }
  // AbortWait on the pin's allocator and its large-frame pool, so that a delivery waiting for a
  // buffer returns. Safe on any thread.
  void AbortAllocatorWaits();
  // The buffer size of the large-frame pool (0 while there is none) and the buffers it can hand
  // out at once.
  LONG LargeBufferSize() const { return m_lLargeSize; }
  LONG LargeBufferCount() const { return m_lLargeUsable; }
  // The largest frame a pin delivers: larger ones are dropped.
  static constexpr std::uint64_t kMaxFrameBytes = 0x3200000;

  // ---- fields -------------------------------------------------------------------------------------
  // Timing of the pending block; written under the delivery lock on the delivering thread.
  LONGLONG m_llNextPTS = 0;  // start of the block after the pending one; -1 at end of stream
  LONGLONG m_llCurPTS = 0;   // start of the pending block
  BOOL m_bFirstBlock = TRUE;
  ULONG m_ulCurCount = 1;
  BOOL m_bPendingSyncPoint = TRUE;
  // The next sample is a discontinuity preceded by NewSegment. Read by the filter's GetState.
  std::atomic<BOOL> m_bDiscontinuity{TRUE};
  // Between DeliverBeginFlush and the end of DeliverEndFlush: a NewSegment due stays due.
  std::atomic<BOOL> m_bFlushing{FALSE};
  // Set by the media-type builders right after the pin is created.
  ValueBuffer m_codecId{"Unknown"};
  std::uint64_t m_trackNumber = 0;
  std::unique_ptr<COutputQueue> m_pQueue;  // while active
  LONG m_lRefCount = 0;
  std::atomic<BOOL> m_bActive{FALSE};
  CCritSec m_csRef;
  CCritSec m_csDelivery;
  CCritSec m_csMediaTypes;
  ComPtr<CSequentialAllocator> m_pSeqAllocator;
  CGenericList<CMediaType> m_mediaTypes{"Offered media types"};  // owned copies
  std::unique_ptr<CMediaType> m_pPendingType;  // under m_csMediaTypes
  // The lead subtitle events (start times relative to the new segment); under m_csDelivery.
  std::vector<LingeringSubtitle> m_leads;
  const BYTE* m_pLeadPrefix = nullptr;  // the track's, not owned
  std::uint64_t m_cbLeadPrefix = 0;
  // Start of the last block given to DeliverBlock; read by the filter's GetState and the
  // control interfaces.
  std::atomic<REFERENCE_TIME> m_rtLastBlockTime{0};
  // The duration each frame of the last stamped block was given (the interval divided among its
  // frames); the last block at end of stream is stamped with it too.
  LONGLONG m_llFrameDuration = kDefaultFrameDuration;
  LONG m_lBufferSize = 0x80000;
  LONG m_lBufferCount = 100;
  std::uint64_t m_codec = 0;
  // Big-endian PCM: the byte count of one sample, reversed in each delivered frame; 0 otherwise.
  std::uint32_t m_cbSwapSample = 0;

 private:
  // Buffers a packet-mode allocator never hands out: GetBuffer keeps them in reserve.
  static constexpr LONG kAllocatorReserve = 5;
  // Per-frame duration when the interval gives none, and the length of a subtitle without one.
  static constexpr LONGLONG kDefaultFrameDuration = 10000;
  static constexpr REFERENCE_TIME kDefaultSubtitleDuration = 210000;

  // A buffer with room for size bytes: from the pin's allocator (which must exist) when its
  // buffers are large enough, else from the large-frame pool. *ppSample holds it with one
  // reference, *ppBuffer its bytes, of which the first size (0: all of the buffer) may be
  // written. E_FAIL when neither has room (PrepareLargeBuffers first); the allocator's failure.
  // Nothing is held on failure.
  HRESULT GetSampleBuffer(std::uint64_t size, IMediaSample** ppSample, BYTE** ppBuffer);
  // Makes sure that count buffers of size bytes can be had at once when size is above the pin's
  // buffer size: replaces the large-frame pool by a bigger one where needed (committed when the
  // pin is active). S_OK also when the pool holds fewer than count (its bound); E_FAIL above
  // kMaxFrameBytes; the new pool's failure (the old one stays).
  HRESULT PrepareLargeBuffers(std::uint64_t size, LONG count);
  // Decommits and releases the large-frame pool.
  void ReleaseLargeBuffers();
  // Raises the buffer size of a request at connection to the largest frame the open met in the
  // first Cluster for this pin's track (a quarter more, at most kMaxFrameBytes) when the table's
  // size is smaller, with fewer buffers so that they take the table's bytes (at least the
  // large-frame pool's minimum); traced. Unchanged otherwise.
  void SizeForKnownFrames(ALLOCATOR_PROPERTIES* request);
  static constexpr std::uint64_t kProResHeader = 8;
  // Writes the ProRes frame header for the frame into header; false when the frame needs none.
  static bool PutProResHeader(const BYTE* prefix, std::uint64_t prefixLength, const BYTE* frame, std::uint64_t size,
                              BYTE header[kProResHeader]);
  // Reverses the byte order of each whole sample of width bytes in the sample's data.
  static void ReverseSampleBytes(IMediaSample* sample, std::uint32_t width);
  // Copies prefix + data into a new buffer: *ppSample holds it with one reference and its actual
  // length set. E_FAIL when the bytes do not fit a buffer; the allocator's failure.
  HRESULT FillSample(const BYTE* prefix, std::uint64_t prefixLength, const BYTE* data,
                     std::uint64_t length, IMediaSample** ppSample);
  // Inflates the zlib stream data into a new buffer: *ppSample holds it with one reference and its
  // actual length set. A frame that inflates past the pin's buffers goes into the large-frame
  // pool, grown (up to kMaxFrameBytes, with room for largeTaken pool buffers already taken by
  // the block) until it fits; *pLarge tells which. The inflater's failure (kInflateTooLarge
  // past kMaxFrameBytes, E_FAIL for damage), with a trace line; the allocator's failure.
  // Nothing is held on failure.
  HRESULT InflateSample(const BYTE* data, std::uint64_t length, LONG largeTaken, IMediaSample** ppSample,
                        bool* pLarge);
  // Inflates the zlib stream data into m_pInflated (grown as needed, at most the buffer size):
  // *ppText and *pLength describe the text. The inflater's failure, with a trace line.
  HRESULT InflateText(const BYTE* data, std::uint64_t length, const BYTE** ppText, std::uint64_t* pLength);
  // The discontinuity rule before a sample is queued: the flag and NewSegment.
  void MarkDiscontinuity(IMediaSample* pSample);
  // Adds a filled sample to the waiting block (released when the list is full).
  void AppendPending(IMediaSample* pSample);
  // Moves the waiting samples, with their references, into samples and empties the list; their
  // count.
  int TakePending(IMediaSample* (&samples)[FrameSizeList::kCapacity]);
  // Releases the waiting samples.
  void DropPending();
  // The queue's answer for a delivery: a failure downstream (not S_FALSE) is posted once, as
  // EC_ERRORABORT with the code, until the next activation or flush, since the queue drops
  // everything after it (end of stream included) and nothing else would end the graph. hr.
  HRESULT ReportDeliveryResult(HRESULT hr);
  // The queue's failure callback (its thread): the same post, for a failure the queue meets
  // after the pin's last hand-over.
  static void OnQueueFailure(void* pPin, HRESULT hr);
  void ResetTiming();
  bool IsTextConnection();
  // Connected with the common renderers' text type: samples are the stored UTF-8 text.
  bool IsRendererTextConnection();
  bool IsBitmapConnection();

  CBaseSplitter* m_pSplitter;
  // Held by MarkDiscontinuity from its look at m_bFlushing until its NewSegment is queued, and
  // by DeliverBeginFlush to raise m_bFlushing (after the delivery lock, before the media-type
  // lock and the queue's; nothing is waited for under it).
  CCritSec m_csFlushMark;
  CCritSec m_csPending;
  IMediaSample* m_pending[FrameSizeList::kCapacity] = {};  // one reference each
  int m_nPending = 0;
  // Buffers the allocator can hand out at once (its count less the reserve).
  LONG m_lUsableBuffers = 0;
  // The large-frame pool (one reference) with its buffer size and the buffers it hands out at
  // once. Replaced on the delivering thread under the delivery lock; m_csLarge guards the pointer
  // against AbortAllocatorWaits on other threads.
  CCritSec m_csLarge;
  ComPtr<CSequentialAllocator> m_pLargeAllocator;
  LONG m_lLargeSize = 0;
  LONG m_lLargeUsable = 0;
  // A downstream failure has been posted (ReportDeliveryResult on the delivering thread,
  // OnQueueFailure on the queue's).
  std::atomic<bool> m_bErrorPosted{false};
  // Stripped SSA/ASS text of the block being converted, kept between blocks.
  std::unique_ptr<BYTE[]> m_pTextScratch;
  std::uint64_t m_cbTextScratch = 0;
  // The inflate state of a zlib track (made on its first frame) and the inflated text subtitle.
  std::unique_ptr<CZlibInflater> m_pInflater;
  std::unique_ptr<BYTE[]> m_pInflated;
  std::uint64_t m_cbInflated = 0;
};
