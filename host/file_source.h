// CAsyncFileSource: the host's source filter. One output pin, "Output", offers a file (or any
// IAsyncReader) as a byte stream: media type MEDIATYPE_Stream with a chosen subtype, and
// IAsyncReader on the pin itself. Downstream pulls; nothing is pushed.
//
// The filter can also offer the source capability interface {227A47D8-41DC-4CA0-8A34-5926A73F5E10}
// (ISourceFlags below), whose first method writes a 32-bit flag word chosen by the host.
//
// The pin's IAsyncReader:
// - SyncRead and Length go to the reader; BeginFlush/EndFlush also go to it.
// - RequestAllocator uses the preferred allocator when it accepts the properties (alignment at
//   least 1), else a new memory allocator (CLSID_MemoryAllocator through the COM runtime).
// - Request reads at once (sample times are byte positions times 10^7, as a byte stream's are)
//   and queues the sample; WaitForNext hands queued samples back in order, VFW_E_TIMEOUT when
//   none arrives in time, VFW_E_WRONG_STATE while flushing. SyncReadAligned reads into a sample.
//
// Thread-safe: the reader calls may come from any thread (the downstream pull thread) while the
// application thread changes states.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/com/strmif.h"
#include "platform/dshow/amfilter.h"

// MEDIATYPE_Stream: a byte stream.
NV_DEFINE_GUID(kMediaTypeByteStream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// The source capability interface: GetSourceFlags writes the source's 32-bit flag word.
NV_DEFINE_GUID(IID_ISourceFlags, 0x227A47D8, 0x41DC, 0x4CA0, 0x8A, 0x34, 0x59, 0x26, 0xA7, 0x3F, 0x5E, 0x10);
struct ISourceFlags : public IUnknown {
  STDMETHOD(GetSourceFlags)(DWORD* pdwFlags) PURE;
};

struct FileSourceOptions {
  bool bOfferSourceFlags = false;  // answer IID_ISourceFlags at all
  DWORD dwSourceFlags = 0;         // the flag word it reports
  GUID subtype = GUID_NULL;        // the subtype of the offered MEDIATYPE_Stream type
};

class CAsyncFileSource;

class CAsyncSourcePin final : public CBasePin, public IAsyncReader {
 public:
  CAsyncSourcePin(CAsyncFileSource* pFilter, CCritSec* pLock, HRESULT* phr);
  ~CAsyncSourcePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Only MEDIATYPE_Stream.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  HRESULT ReadInto(IMediaSample* pSample);

  CAsyncFileSource* m_pSource;
  struct Done {
    IMediaSample* sample;  // one reference
    DWORD_PTR user;
  };
  std::mutex m_queueLock;
  std::condition_variable m_queueCond;
  std::deque<Done> m_done;
  bool m_bFlushing = false;
};

class CAsyncFileSource final : public CBaseFilter, public ISourceFlags {
 public:
  // A source for the file at path (read through the host's file reader), with one reference in
  // *ppSource. E_POINTER; the file reader's failure (E_FAIL when the file cannot be opened);
  // E_OUTOFMEMORY.
  static HRESULT CreateFromFile(const char* path, const FileSourceOptions& options, CAsyncFileSource** ppSource);
  // A source for an existing reader (it takes a reference of its own).
  static HRESULT CreateFromReader(IAsyncReader* pReader, const FileSourceOptions& options,
                                  CAsyncFileSource** ppSource);

  DECLARE_IUNKNOWN
  // ISourceFlags when offered, then the base filter's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetSourceFlags(DWORD* pdwFlags) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // The output pin, without a reference (it lives as long as the filter).
  IPin* OutputPin() { return &m_pin; }
  IAsyncReader* Reader() const { return m_pReader; }
  const FileSourceOptions& Options() const { return m_options; }

 private:
  CAsyncFileSource(IAsyncReader* pReader, const FileSourceOptions& options, HRESULT* phr);
  ~CAsyncFileSource() override;

  CCritSec m_lock;
  IAsyncReader* m_pReader;  // one reference
  FileSourceOptions m_options;
  CAsyncSourcePin m_pin;
};
