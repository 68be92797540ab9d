// IMkvAttachments of the splitter: the list, the names and the bytes of the attached files, and
// the fonts among them made available to the process on Windows.
#include "filter/attachment_controls.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "engine/byte_source.h"
#include "filter/base_splitter.h"
#include "filter/standard_interfaces.h"
#include "platform/comrt/comrt.h"
#include "platform/dshow/combase.h"
#include "platform/os/text.h"
#include "platform/os/trace.h"

namespace {

// A new zero-terminated UTF-16 copy of UTF-8 text (CoTaskMemAlloc), or null.
WCHAR* NewWideString(const std::string& text) {
  // An empty text skips the measuring call, because MultiByteToWideChar fails on a zero length. It
  // still yields an allocated string that holds only the terminator, so a null result means that
  // memory ran out.
  const int units = text.empty() ? 0
                                 : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                       nullptr, 0);
  // The measured count leaves out the terminator, since the source length is passed explicitly.
  // The text "aé" is 3 bytes of UTF-8 and 2 units, so room for 3 units is allocated.
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((static_cast<std::size_t>(units) + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), copy, units);
  copy[units] = 0;
  return copy;
}

// Reads a file's data through the byte source in pieces a single read can take.
HRESULT ReadData(CByteSource* source, const AttachedFileRecord& file, BYTE* buffer) {
  if (source == nullptr) return E_FAIL;
  constexpr std::uint64_t kPiece = 1u << 20;
  // An empty file succeeds without a read. One of 2.5 MiB takes three: 1 MiB, 1 MiB and 0.5 MiB.
  // The cap also keeps each piece within the LONG that ReadAt takes.
  for (std::uint64_t done = 0; done < file.dataSize;) {
    const std::uint64_t piece = std::min(kPiece, file.dataSize - done);
    if (FAILED(source->ReadAt(buffer + done, static_cast<LONG>(piece),
                              static_cast<LONGLONG>(file.dataPosition + done)))) {
      // Pieces already read stay in the buffer, so after a failure its contents are incomplete.
      return E_FAIL;
    }
    done += piece;
  }
  return S_OK;
}

}  // namespace

CAttachmentControls::CAttachmentControls(CBaseSplitter* filter, CPlayerControls* metadata)
    : m_pFilter(filter), m_pMetadata(metadata) {}

// RemoveFonts uses neither the filter nor the metadata pointer, so this does not depend on either
// object still being alive.
CAttachmentControls::~CAttachmentControls() { RemoveFonts(); }

HRESULT CAttachmentControls::QueryAttachmentInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMkvAttachments) return GetInterface(static_cast<IMkvAttachments*>(this), ppv);
  return E_NOINTERFACE;
}

STDMETHODIMP CAttachmentControls::GetAttachmentCount(DWORD* pCount) {
  if (pCount == nullptr) return E_POINTER;
  *pCount = static_cast<DWORD>(m_pMetadata->AttachmentList().size());
  return S_OK;
}

STDMETHODIMP CAttachmentControls::GetAttachmentInfo(DWORD index, LPWSTR* pName, LPWSTR* pMediaType,
                                                    LPWSTR* pDescription, ULONGLONG* pUid, ULONGLONG* pSize) {
  // The local vector keeps the reference to the entry valid until the method returns.
  const std::vector<AttachedFileRecord> files = m_pMetadata->AttachmentList();
  if (index >= files.size()) return E_INVALIDARG;
  const AttachedFileRecord& file = files[index];
  // Starting from nulls lets the failure path free all three entries, as CoTaskMemFree ignores
  // null.
  WCHAR* strings[3] = {};
  LPWSTR* outs[3] = {pName, pMediaType, pDescription};
  const std::string* texts[3] = {&file.name, &file.mediaType, &file.description};
  for (int i = 0; i < 3; ++i) {
    if (outs[i] == nullptr) continue;
    strings[i] = NewWideString(*texts[i]);
    if (strings[i] == nullptr) {
      for (WCHAR* s : strings) CoTaskMemFree(s);
      return E_OUTOFMEMORY;
    }
  }
  // The outputs are written only once every requested string exists, so a failed call leaves them
  // untouched. The caller then owns the strings.
  for (int i = 0; i < 3; ++i) {
    if (outs[i] != nullptr) *outs[i] = strings[i];
  }
  if (pUid != nullptr) *pUid = file.uid;
  if (pSize != nullptr) *pSize = file.dataSize;
  return S_OK;
}

STDMETHODIMP CAttachmentControls::ReadAttachment(DWORD index, BYTE* buffer, ULONGLONG bufferSize) {
  if (buffer == nullptr) return E_POINTER;
  const std::vector<AttachedFileRecord> files = m_pMetadata->AttachmentList();
  // The index is tested first, so files[index] is never evaluated out of range. A larger buffer is
  // accepted and only dataSize bytes are filled.
  if (index >= files.size() || bufferSize < files[index].dataSize) return E_INVALIDARG;
  return ReadData(m_pFilter->GetByteSource(), files[index], buffer);
}

void CAttachmentControls::RegisterFonts() {
#ifdef _WIN32
  CAutoLock lock(&m_csFonts);
  if (m_bFontsRegistered) return;
  // Set before the loop, so a font that fails is not tried again until RemoveFonts clears the
  // flag.
  m_bFontsRegistered = true;
  for (const AttachedFileRecord& file : m_pMetadata->AttachmentList()) {
    if (!file.font || file.dataSize > 0x7FFFFFFF) continue;
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[file.dataSize]);
    if (data == nullptr) continue;
    DWORD count = 0;
    // Stays null when the read fails, so a failed read and a refused font share the branch below.
    HANDLE font = nullptr;
    if (SUCCEEDED(ReadData(m_pFilter->GetByteSource(), file, data.get()))) {
      // The system keeps its own copy of the font.
      font = AddFontMemResourceEx(data.get(), static_cast<DWORD>(file.dataSize), nullptr, &count);
    }
    data.reset();
    if (font == nullptr) {
      Trace(3, "MKVSplitter font \"%s\" could not be made available", file.name.c_str());
      continue;
    }
    Trace(4, "MKVSplitter font \"%s\": %u faces available", file.name.c_str(), static_cast<unsigned>(count));
    // One handle stands for the whole attachment, even when it brought several faces.
    m_fonts.push_back(font);
  }
#endif
}

void CAttachmentControls::RemoveFonts() {
  CAutoLock lock(&m_csFonts);
#ifdef _WIN32
  for (void* font : m_fonts) RemoveFontMemResourceEx(font);
#endif
  m_fonts.clear();
  // Lets the next RegisterFonts call work again, for instance for another file.
  m_bFontsRegistered = false;
}
