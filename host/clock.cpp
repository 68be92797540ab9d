// CSystemClock: the reference clock and its advise thread.
#include "host/clock.h"

#include <chrono>
#include <new>

#include "platform/os/sync.h"

// Keeps pending advises in one list and lets a single worker loop sleep until the earliest is due,
// move what is due to a second list and signal it. AdviseTime and AdvisePeriodic check their
// arguments and pass through Add, which starts the worker on first use and wakes it. One mutex
// guards both lists, the cookie counter, the last time given and the exit flag; m_wake carries
// changes to the worker, m_fired tells Unadvise that a round of signals is over.
CSystemClock* CSystemClock::Create() { return new (std::nothrow) CSystemClock(); }

CSystemClock::CSystemClock() = default;

CSystemClock::~CSystemClock() {
  {
    // Set under the lock, so the worker cannot test m_exit, miss the notify and then sleep for
    // good.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exit = true;
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

STDMETHODIMP CSystemClock::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
    *ppv = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CSystemClock::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CSystemClock::Release() {
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

REFERENCE_TIME CSystemClock::Now() {
  using namespace std::chrono;
  return duration_cast<duration<REFERENCE_TIME, std::ratio<1, 10000000>>>(steady_clock::now().time_since_epoch())
      .count();
}

STDMETHODIMP CSystemClock::GetTime(REFERENCE_TIME* pTime) {
  if (pTime == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  REFERENCE_TIME now = Now();
  if (now < m_last) now = m_last;
  const HRESULT hr = now == m_last ? S_FALSE : S_OK;
  m_last = now;
  *pTime = now;
  return hr;
}

HRESULT CSystemClock::Add(Advise advise, DWORD_PTR* cookie) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    advise.cookie = m_nextCookie++;
    m_advises.push_back(advise);
    *cookie = advise.cookie;
    if (!m_worker.joinable()) m_worker = std::thread([this] { Worker(); });
  }
  // The new advise may be due sooner than the one the worker is sleeping for, so it has to look
  // again.
  m_wake.notify_all();
  return S_OK;
}

STDMETHODIMP CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                      DWORD_PTR* pdwAdviseCookie) {
  if (pdwAdviseCookie == nullptr) return E_POINTER;
  *pdwAdviseCookie = 0;
  if (hEvent == 0 || baseTime + streamTime <= 0 || streamTime < 0) return E_INVALIDARG;
  return Add(Advise{0, baseTime + streamTime, 0, hEvent}, pdwAdviseCookie);
}

STDMETHODIMP CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                          HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
  if (pdwAdviseCookie == nullptr) return E_POINTER;
  *pdwAdviseCookie = 0;
  // Worker relies on a positive period: 0 means one-shot there, and a negative one would never end
  // its catch-up loop.
  if (hSemaphore == 0 || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
  return Add(Advise{0, startTime, periodTime, hSemaphore}, pdwAdviseCookie);
}

STDMETHODIMP CSystemClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  std::unique_lock<std::mutex> lock(m_mutex);
  HRESULT hr = S_FALSE;
  for (auto it = m_advises.begin(); it != m_advises.end(); ++it) {
    if (it->cookie == dwAdviseCookie) {
      m_advises.erase(it);
      hr = S_OK;
      break;
    }
  }
  // The caller may destroy the event or semaphore once this returns, so wait for a signal of this
  // advise that the worker is giving at this moment.
  m_fired.wait(lock, [&] {
    // A one-shot being signalled has already left m_advises, so only this list still shows it; the
    // result is then S_FALSE, given after the signal is done.
    for (const Advise& a : m_firing) {
      if (a.cookie == dwAdviseCookie) return false;
    }
    return true;
  });
  return hr;
}

void CSystemClock::Worker() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_exit) {
    const REFERENCE_TIME now = Now();
    REFERENCE_TIME next = -1;
    std::vector<Advise> due;
    for (auto it = m_advises.begin(); it != m_advises.end();) {
      // With due 100, period 30 and now 170, the copy fires once and the entry moves on to 190.
      if (it->due <= now) {
        due.push_back(*it);
        if (it->period == 0) {
          it = m_advises.erase(it);
          continue;
        }
        // A period missed while the process slept fires once, not once per missed period.
        do it->due += it->period;
        while (it->due <= now);
      }
      if (next < 0 || it->due < next) next = it->due;
      ++it;
    }
    if (!due.empty()) {
      // Signal without the lock: the waiter may call Unadvise or AdviseTime at once.
      m_firing = std::move(due);
      lock.unlock();
      for (const Advise& a : m_firing) {
        if (a.period > 0) {
          reinterpret_cast<CAMSemaphore*>(a.handle)->Release(1);
        } else {
          reinterpret_cast<CAMEvent*>(a.handle)->Set();
        }
      }
      lock.lock();
      m_firing.clear();
      m_fired.notify_all();
      // Advises may have been added while the lock was free, when a notify finds nobody waiting,
      // so scan again before sleeping.
      continue;
    }
    if (next < 0) {
      m_wake.wait(lock);
    } else {
      // Rounded up to whole microseconds: 25 units left give 3, where plain division would give 2
      // and wake the worker early.
      m_wake.wait_for(lock, std::chrono::microseconds((next - now + 9) / 10));
    }
  }
}
