// The writers of mkvsplit play --dump (cli/dump.h; the layout in docs/DUMP.md).
#include "cli/dump.h"

#include "cli/args.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/os/text.h"

namespace {

// Calls WideCharToMultiByte twice, first without a buffer to learn the size, then to fill the
// string. Empty text returns early because that call treats a length of zero as an error. Text
// that cannot be converted also gives an empty string.
std::string Utf8(const std::u16string& text) {
  std::string out;
  if (text.empty()) return out;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// A folder name from a pin name: letters, digits, '.', '_' and '-' kept, anything else '_'.
std::string FolderName(const std::string& pinName) {
  // Works on UTF-8 bytes, not characters, so a letter outside ASCII becomes one '_' per byte: "é"
  // gives "__", and "Audio 1" gives "Audio_1".
  std::string folder;
  for (const char c : pinName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    folder += plain ? c : '_';
  }
  // "." and ".." pass the filter above unchanged, but as folders they would be the dump folder
  // itself or its parent. An empty name would also end up in the dump folder itself.
  if (folder.empty() || folder == "." || folder == "..") folder = "pin";
  return folder;
}

// The "-" keeps a missing time apart from a time of 0.
std::string TimeText(bool has, REFERENCE_TIME t) { return has ? std::to_string(static_cast<long long>(t)) : "-"; }

// Joins the letters of the set flags with commas: a sync point in preroll gives "S,P". No flags
// gives "-", so the field in the event line is never empty.
std::string FlagsText(const SinkEvent& e) {
  std::string flags;
  if (e.bSyncPoint) flags += "S";
  if (e.bDiscontinuity) flags += flags.empty() ? "D" : ",D";
  if (e.bPreroll) flags += flags.empty() ? "P" : ",P";
  return flags.empty() ? "-" : flags;
}

}  // namespace

// One pin's files. Its lock serialises the pin's delivering thread and a flush from the seeking
// thread.
class CPinDump {
 public:
  CPinDump(std::u16string name, std::string folder) : m_name(std::move(name)), m_folder(std::move(folder)) {}
  ~CPinDump() { Close(); }

  const std::u16string& Name() const { return m_name; }
  const std::string& Folder() const { return m_folder; }

  bool Open(const std::string& dir) {
    const std::string path = dir + "/" + m_folder;
    // A folder left by an earlier run is reused, and the "w" modes below empty its old files.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    m_events = std::fopen((path + "/events.txt").c_str(), "w");
    m_samples = std::fopen((path + "/samples.bin").c_str(), "wb");
    // With one file missing, the flag makes OnSample and OnEvent return before they use a null
    // FILE. The file that did open is closed by CloseFiles.
    m_failed = m_events == nullptr || m_samples == nullptr;
    return !m_failed;
  }

  // Appends the payload to samples.bin and a line to events.txt that says where it lies. Payloads
  // follow each other without gaps: samples of 100 and 50 bytes are listed as index=0 offset=0
  // size=100 and index=1 offset=100 size=50. A null pointer or a size of zero or less still gets
  // its line, with size=0.
  void OnSample(const SinkEvent& e, const BYTE* data, LONG size) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_failed) return;
    const std::size_t bytes = size > 0 && data != nullptr ? static_cast<std::size_t>(size) : 0;
    if (bytes > 0 && std::fwrite(data, 1, bytes, m_samples) != bytes) m_failed = true;
    if (std::fprintf(m_events, "sample index=%" PRIu64 " offset=%" PRIu64 " size=%zu start=%s stop=%s flags=%s\n",
                     m_index, m_offset, bytes, TimeText(e.bHasTime, e.rtStart).c_str(),
                     TimeText(e.bHasStop, e.rtStop).c_str(), FlagsText(e).c_str()) < 0) {
      m_failed = true;
    }
    ++m_index;
    m_offset += bytes;
  }

  void OnEvent(const SinkEvent& e) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_failed) return;
    int written = 0;
    switch (e.kind) {
      case SinkEventKind::Sample:
        return;  // written by OnSample, with its bytes
      case SinkEventKind::NewSegment:
        // 17 significant digits are enough to read back exactly the same double.
        written = std::fprintf(m_events, "newsegment start=%lld stop=%lld rate=%.17g\n",
                               static_cast<long long>(e.rtStart), static_cast<long long>(e.rtStop), e.dRate);
        break;
      case SinkEventKind::EndOfStream:
        written = std::fprintf(m_events, "eos\n");
        break;
      case SinkEventKind::BeginFlush:
        written = std::fprintf(m_events, "beginflush\n");
        break;
      case SinkEventKind::EndFlush:
        written = std::fprintf(m_events, "endflush\n");
        break;
    }
    // Output is buffered, so a full disk may show up only when the file is closed; CloseFiles
    // checks for that as well.
    if (written < 0) m_failed = true;
  }

  // Writes type.txt and format.bin and closes the files; false when anything failed.
  bool Finish(const std::string& dir, const CPlayDump::PinResult& result) {
    std::lock_guard<std::mutex> lock(m_lock);
    const std::string path = dir + "/" + m_folder;
    // Closing comes first so that errors from the last buffered writes count in the result. It has
    // to be CloseFiles: Close would take m_lock again, and std::mutex is not recursive.
    const bool closed = CloseFiles();
    bool ok = !m_failed && closed;
    FILE* type = std::fopen((path + "/type.txt").c_str(), "w");
    if (type == nullptr) return false;
    std::fprintf(type, "pin %s\ntrack %" PRIu64 "\n", Utf8(m_name).c_str(), result.track);
    // A null type with a success code is reported as E_FAIL, so that the error line never carries
    // a success code.
    if (result.type == nullptr || FAILED(result.hrConnect)) {
      char code[64];
      FormatHResult(FAILED(result.hrConnect) ? result.hrConnect : E_FAIL, code, sizeof code);
      std::fprintf(type, "error %s\n", code);
    } else {
      const AM_MEDIA_TYPE& mt = *result.type;
      char major[40], sub[40], format[40];
      std::fprintf(type,
                   "majortype %s\nsubtype %s\nformattype %s\nfixedsizesamples %d\ntemporalcompression %d\n"
                   "samplesize %lu\nformatsize %lu\n",
                   FormatGuid(mt.majortype, major, sizeof major), FormatGuid(mt.subtype, sub, sizeof sub),
                   FormatGuid(mt.formattype, format, sizeof format), mt.bFixedSizeSamples ? 1 : 0,
                   mt.bTemporalCompression ? 1 : 0, static_cast<unsigned long>(mt.lSampleSize),
                   static_cast<unsigned long>(mt.pbFormat != nullptr ? mt.cbFormat : 0));
    }
    // fclose stands left of && so that it runs even when ok is already false; the same holds for
    // the calls below.
    ok = std::fclose(type) == 0 && ok;
    // The file is created for every outcome of the connection and stays empty when there is no
    // format block, which matches formatsize 0 in type.txt.
    FILE* block = std::fopen((path + "/format.bin").c_str(), "wb");
    if (block == nullptr) return false;
    if (result.type != nullptr && SUCCEEDED(result.hrConnect) && result.type->pbFormat != nullptr &&
        result.type->cbFormat > 0) {
      ok = std::fwrite(result.type->pbFormat, 1, result.type->cbFormat, block) == result.type->cbFormat && ok;
    }
    ok = std::fclose(block) == 0 && ok;
    return ok;
  }

 private:
  // The caller holds m_lock. The pointers are cleared, so the destructor's call after Finish does
  // nothing.
  bool CloseFiles() {
    bool ok = true;
    if (m_events != nullptr) ok = std::fclose(m_events) == 0 && ok;
    if (m_samples != nullptr) ok = std::fclose(m_samples) == 0 && ok;
    m_events = m_samples = nullptr;
    return ok;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    CloseFiles();
  }

  const std::u16string m_name;
  const std::string m_folder;
  std::mutex m_lock;
  FILE* m_events = nullptr;
  FILE* m_samples = nullptr;
  // Number and byte offset of the next sample; both advance together, under m_lock.
  std::uint64_t m_index = 0;
  std::uint64_t m_offset = 0;
  // Once a write has failed this stays set, later records are skipped, and Finish returns false.
  bool m_failed = false;
};

CPlayDump::CPlayDump() = default;
// Defined here because destroying the unique_ptrs needs the complete CPinDump, which the header
// only declares.
CPlayDump::~CPlayDump() = default;

int CPlayDump::ParseOption(int argc, char** argv, int* i) {
  if (std::strcmp(argv[*i], "--dump") != 0) return 0;
  if (!m_dir.empty()) return UsageError("--dump: given twice");
  const char* dir = OptionValue(argc, argv, i, "a folder");
  if (dir == nullptr) return -1;
  // An empty m_dir means that the option was not given, both for the check above and for Enabled,
  // so an empty name cannot be accepted.
  if (dir[0] == 0) return UsageError("--dump: the folder name is empty");
  // Trailing slashes are then cut, "out//" to "out", but "/" alone is kept.
  m_dir = dir;
  while (m_dir.size() > 1 && m_dir.back() == '/') m_dir.pop_back();
  return 1;
}

bool CPlayDump::Open() {
  struct stat info {};
  // An existing path is accepted only if it is a directory; stat follows links, so a link to a
  // directory will do.
  if (::mkdir(m_dir.c_str(), 0777) != 0 && !(errno == EEXIST && ::stat(m_dir.c_str(), &info) == 0 &&
                                             S_ISDIR(info.st_mode))) {
    std::fprintf(stderr, "mkvsplit: cannot make the dump folder %s: %s\n", m_dir.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// The pointer stays valid when m_pins grows, since the vector moves only the unique_ptrs. The sink
// callbacks rely on this.
CPinDump* CPlayDump::Find(const std::u16string& pinName) {
  for (const auto& pin : m_pins) {
    if (pin->Name() == pinName) return pin.get();
  }
  return nullptr;
}

void CPlayDump::AttachSink(const std::u16string& pinName, SinkOptions* options) {
  CPinDump* pin = Find(pinName);
  if (pin == nullptr) {
    // Two pins whose names give the same folder get "-2", "-3", ... after the second and later.
    const std::string base = FolderName(Utf8(pinName));
    std::string folder = base;
    // Each candidate is checked against all folders, since a pin's own name may already end in
    // "-2". Pins "a ", "a_-2" and "a?" get "a_", "a_-2" and "a_-3".
    for (int n = 2;; ++n) {
      bool taken = false;
      for (const auto& other : m_pins) taken = taken || other->Folder() == folder;
      if (!taken) break;
      folder = base + "-" + std::to_string(n);
    }
    m_pins.push_back(std::make_unique<CPinDump>(pinName, folder));
    pin = m_pins.back().get();
    if (!pin->Open(m_dir)) {
      std::fprintf(stderr, "mkvsplit: cannot write the dump of pin %s in %s\n", folder.c_str(), m_dir.c_str());
    }
  }
  // The earlier handler is copied before it is replaced, and runs after the writer has released
  // its lock. The callbacks hold a plain pointer to the writer, so this object must outlive their
  // use.
  std::function<void(const SinkEvent&)> previous = options->onEvent;
  options->onEvent = [pin, previous](const SinkEvent& e) {
    pin->OnEvent(e);
    if (previous) previous(e);
  };
  options->onSampleData = [pin](const SinkEvent& e, const BYTE* data, LONG size) { pin->OnSample(e, data, size); };
}

bool CPlayDump::Finish(const std::vector<PinResult>& pins) {
  bool ok = true;
  FILE* list = std::fopen((m_dir + "/pins.txt").c_str(), "w");
  // The loop still runs without the list, so that each pin's files are completed and closed.
  if (list == nullptr) ok = false;
  for (const PinResult& result : pins) {
    CPinDump* pin = Find(result.name);
    // A pin that never had a writer attached gets no line in pins.txt.
    if (pin == nullptr) continue;
    if (!pin->Finish(m_dir, result)) {
      std::fprintf(stderr, "mkvsplit: cannot write the dump of pin %s in %s\n", pin->Folder().c_str(), m_dir.c_str());
      ok = false;
    }
    if (list != nullptr) {
      // The name comes last because it may contain spaces, which a folder name cannot.
      std::fprintf(list, "folder=%s track=%" PRIu64 " connected=%d name=%s\n", pin->Folder().c_str(), result.track,
                   result.type != nullptr && SUCCEEDED(result.hrConnect) ? 1 : 0, Utf8(result.name).c_str());
    }
  }
  if (list != nullptr && std::fclose(list) != 0) ok = false;
  if (list == nullptr || !ok) std::fprintf(stderr, "mkvsplit: the dump in %s is incomplete\n", m_dir.c_str());
  return ok;
}
