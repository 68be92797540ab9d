// The file-backed IAsyncReader over positioned reads.
#include "host/file_reader.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>

#include "platform/os/recursive_lock.h"

#ifdef NV_TEST_HOOKS
#include <chrono>
#include <cstdlib>
#include <thread>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef NV_TEST_HOOKS
// The test builds' stand-in for slow storage (a network share, a source that answers one request
// at a time): NV_TEST_READ_LATENCY_US microseconds of waiting before every read. Unset or 0:
// none. Read once.
long long ReadLatencyUs() {
  static const long long latency = [] {
    const char* value = std::getenv("NV_TEST_READ_LATENCY_US");
    const long long us = value != nullptr ? std::atoll(value) : 0;
    return us > 0 && us < 10000000 ? us : 0;
  }();
  return latency;
}
#endif

class CFileReader final : public IAsyncReader {
 public:
  CFileReader() = default;
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;

  HRESULT Open(const char* path) {
#ifdef _WIN32
    m_file = std::fopen(path, "rb");
    if (!m_file || _fseeki64(m_file, 0, SEEK_END) != 0) return E_FAIL;
    m_llLength = _ftelli64(m_file);
    return m_llLength < 0 ? E_FAIL : S_OK;
#else
    // Opened without blocking, so that a named pipe without a writer (whose plain open waits for
    // one) is refused at once with every other file that is not a regular one: only a regular
    // file has a length and random access.
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) return E_FAIL;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return E_FAIL;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return E_FAIL;
    m_llLength = st.st_size;
    return S_OK;
#endif
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
      *ppv = static_cast<IAsyncReader*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) override {
    // Nothing is ever queued, so there is never a completed request to hand back.
    if (ppSample) *ppSample = nullptr;
    if (pdwUser) *pdwUser = 0;
    return E_NOTIMPL;
  }
  STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }

  // S_OK when all lLength bytes were read, S_FALSE when the file ended first (the bytes that
  // exist are in the buffer), E_FAIL on a read error.
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override {
    if (!pBuffer) return E_POINTER;
    if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
#ifdef NV_TEST_HOOKS
    if (const long long latency = ReadLatencyUs(); latency > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(latency));
    }
#endif
    LONGLONG done = 0;
#ifdef _WIN32
    std::lock_guard<CRecursiveLock> lock(m_lock);
    if (_fseeki64(m_file, llPosition, SEEK_SET) != 0) return E_FAIL;
    done = static_cast<LONGLONG>(std::fread(pBuffer, 1, static_cast<size_t>(lLength), m_file));
    if (done < lLength && std::ferror(m_file)) {
      std::clearerr(m_file);
      return E_FAIL;
    }
#else
    while (done < lLength) {
      const ssize_t n = ::pread(m_fd, pBuffer + done, static_cast<size_t>(lLength - done),
                                static_cast<off_t>(llPosition + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return E_FAIL;
      }
      if (n == 0) break;  // end of file
      done += n;
    }
#endif
    return done == lLength ? S_OK : S_FALSE;
  }

  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
    if (!pTotal || !pAvailable) return E_POINTER;
    *pTotal = m_llLength;
    *pAvailable = m_llLength;
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  ~CFileReader() {
#ifdef _WIN32
    if (m_file) std::fclose(m_file);
#else
    if (m_fd >= 0) ::close(m_fd);
#endif
  }

  std::atomic<ULONG> m_cRef{1};
  LONGLONG m_llLength = 0;
#ifdef _WIN32
  std::FILE* m_file = nullptr;
  CRecursiveLock m_lock;
#else
  int m_fd = -1;
#endif
};

}  // namespace

HRESULT CreateFileReader(const char* path, IAsyncReader** ppReader) {
  if (!ppReader) return E_POINTER;
  *ppReader = nullptr;
  if (!path) return E_POINTER;
  CFileReader* reader = new (std::nothrow) CFileReader();
  if (!reader) return E_OUTOFMEMORY;
  const HRESULT hr = reader->Open(path);
  if (FAILED(hr)) {
    reader->Release();
    return hr;
  }
  *ppReader = reader;
  return S_OK;
}
