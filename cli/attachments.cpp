// mkvsplit attachments FILE [DIR] [module options]: the file's attachments listed, or written into
// DIR (made when missing) under their FileName (a name that would leave DIR, or an empty one,
// becomes "attachment-N"; a name written before gets "N-" in front).
#include "cli/attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/args.h"
#include "cli/json.h"
#include "cli/module_pins.h"
#include "cli/text.h"
#include "platform/com/attachment_interface.h"
#include "platform/comrt/comrt.h"

namespace {

// One attachment's listing, owned here as UTF-8 copies, so it outlives the interface it was read
// through. ReadList fills these in the splitter's order, and the position in that list is what
// ReadAttachment, the printed number (from 1) and the fallback file name go by.
struct Attachment {
  std::string name, type, description;
  ULONGLONG uid = 0, size = 0;
};

// Takes over a string the interface allocated: it is converted and then freed with CoTaskMemFree,
// so the caller must not touch the pointer afterwards. Null gives an empty string.
std::string TakeString(LPWSTR text) {
  if (text == nullptr) return std::string();
  std::string out = Utf8(std::u16string_view(text));
  CoTaskMemFree(text);
  return out;
}

// Appends one entry per attachment and stops at the first failing call. The entries before the
// failure stay in *out, so callers check the result before they use the list.
HRESULT ReadList(IMkvAttachments* attachments, std::vector<Attachment>* out) {
  DWORD count = 0;
  HRESULT hr = attachments->GetAttachmentCount(&count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    LPWSTR name = nullptr, type = nullptr, description = nullptr;
    Attachment a;
    hr = attachments->GetAttachmentInfo(i, &name, &type, &description, &a.uid, &a.size);
    // The strings are taken before hr is looked at, so whatever a failing call did hand back is
    // freed too. The pointers start as null, so an untouched one just becomes empty.
    a.name = TakeString(name);
    a.type = TakeString(type);
    a.description = TakeString(description);
    if (SUCCEEDED(hr)) out->push_back(std::move(a));
  }
  return hr;
}

// Text for a line: control characters escaped, invalid UTF-8 replaced (cli/json.h).
std::string Printable(const std::string& text) { return PrintableText(text); }

// The name a file is written under inside DIR.
std::string OutputName(const Attachment& a, std::size_t index) {
  // Both separators count, so a name is one path component or it is replaced: "../x" at index 2
  // becomes "attachment-3", while "a..b" stays as it is.
  const bool leaves = a.name.empty() || a.name == "." || a.name == ".." ||
                      a.name.find_first_of("/\\") != std::string::npos || a.name.find('\0') != std::string::npos;
  return leaves ? "attachment-" + std::to_string(index + 1) : a.name;
}

// Works in two phases: the list and, with DIR, all the contents are read into memory while the
// filter is available; printing or writing follows. A failed read therefore ends the command
// before DIR is made or any file is written.
int RunAttachments(int argc, char** argv) {
  ModuleOptions module;
  const char* file = nullptr;
  const char* dir = nullptr;
  bool positionalOnly = false;
  for (int i = 0; i < argc; ++i) {
    if (!positionalOnly && std::strcmp(argv[i], "--") == 0) {
      positionalOnly = true;
      continue;
    }
    // A lone "-" is not an option here and counts as FILE or DIR.
    if (!positionalOnly && argv[i][0] == '-' && argv[i][1] != 0) {
      const int taken = ParseModuleOption(argc, argv, &i, &module);
      // Negative means the option was recognised but misused; zero, below, means it is not a
      // module option.
      if (taken < 0) return kExitUsage;
      if (taken == 0) {
        UsageError("%s: not an option of attachments ('--' ends the options, for a FILE that begins with '-')",
                   argv[i]);
        return kExitUsage;
      }
      continue;
    }
    if (file == nullptr) {
      file = argv[i];
    } else if (dir == nullptr) {
      dir = argv[i];
    } else {
      UsageError("'%s': one FILE and one DIR at most", argv[i]);
      return kExitUsage;
    }
  }
  if (file == nullptr) {
    UsageError("FILE is missing");
    return kExitUsage;
  }
  std::vector<Attachment> list;
  std::vector<std::vector<BYTE>> data;
  // Starts as a failure, so a list that was never read cannot pass for an empty one. hrData starts
  // as success because without DIR no contents are read.
  HRESULT hrList = E_FAIL;
  HRESULT hrData = S_OK;
  std::string pins;
  const HRESULT hr = DescribeSplitterPins(file, module, false, "", &pins, [&](IBaseFilter* filter) {
    IMkvAttachments* attachments = nullptr;
    hrList = filter->QueryInterface(IID_IMkvAttachments, reinterpret_cast<void**>(&attachments));
    if (FAILED(hrList)) return;
    hrList = ReadList(attachments, &list);
    for (std::size_t i = 0; SUCCEEDED(hrList) && dir != nullptr && i < list.size(); ++i) {
      // The buffer is added before the read and whatever its result, which keeps data[i] paired
      // with list[i].
      data.emplace_back(static_cast<std::size_t>(list[i].size));
      const HRESULT read = attachments->ReadAttachment(static_cast<DWORD>(i), data.back().data(), list[i].size);
      // A failed read does not end the loop; the last failure is the one reported.
      if (FAILED(read)) hrData = read;
    }
    attachments->Release();
  });
  if (FAILED(hr)) {
    PrintOpenFailure(file, hr);
    return kExitFailure;
  }
  if (FAILED(hrList) || FAILED(hrData)) {
    const HRESULT failed = FAILED(hrList) ? hrList : hrData;
    std::fprintf(stderr, "mkvsplit: cannot read the attachments of %s: 0x%08x\n", file,
                 static_cast<unsigned>(failed));
    return kExitFailure;
  }
  if (dir == nullptr) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::printf("attachment %zu: %s type=%s size=%llu uid=%llu\n", i + 1, Printable(list[i].name).c_str(),
                  Printable(list[i].type).c_str(), static_cast<unsigned long long>(list[i].size),
                  static_cast<unsigned long long>(list[i].uid));
    }
    return 0;
  }
  // DIR is made when it is not there (its parent must be).
  if (::mkdir(dir, 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mkvsplit: cannot make %s: %s\n", dir, std::strerror(errno));
    return kExitFailure;
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A name met before gets the attachment's number in front, so no file is written twice.
    std::string name = OutputName(list[i], i);
    // Names are compared in their final form: two attachments called "font.ttf" at indexes 0 and 1
    // become "font.ttf" and "2-font.ttf".
    if (std::find(names.begin(), names.end(), name) != names.end()) name = std::to_string(i + 1) + "-" + name;
    names.push_back(name);
    const std::string path = std::string(dir) + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // An empty attachment passes as well: zero bytes written equals its size, and an empty file is
    // left.
    const bool written = out != nullptr && std::fwrite(data[i].data(), 1, data[i].size(), out) == data[i].size();
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show here. The
    // null marks that failure for the check below.
    if (out != nullptr && std::fclose(out) != 0) out = nullptr;
    if (!written || out == nullptr) {
      std::fprintf(stderr, "mkvsplit: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      // Stops at the first file that fails; those already written stay in DIR.
      return kExitFailure;
    }
    std::printf("wrote %s (%llu bytes)\n", Printable(path).c_str(), static_cast<unsigned long long>(data[i].size()));
  }
  return 0;
}

constexpr char kAttachmentsHelp[] =
    "Lists the files attached to FILE as the splitter loaded from the module shows them, one line\n"
    "each (attachment N: NAME type=MIME-TYPE size=BYTES uid=UID [description=TEXT]); with DIR,\n"
    "writes each one under DIR, byte for byte, by its name (attachment-N when the name is empty or\n"
    "would leave DIR).\n"
    "\n"
    "options:\n"
    "  --module PATH    the splitter module to load; default: the one installed beside mkvsplit\n"
    "  --registered     load the module registered with 'mkvsplit register' instead\n"
    "  --trace N        write the module's trace lines of level N and below to stderr\n"
    "  --               the end of the options (for a FILE that begins with '-')\n";

const CliCommandRegistration kAttachments{"attachments", "FILE [DIR] " NV_MODULE_OPTIONS_USAGE, RunAttachments,
                                          "lists the attached files, or writes them out", kAttachmentsHelp};

}  // namespace

// Appends to *out only once the whole list has been read, so on failure the caller's text is
// unchanged. An empty list gives "[]" as JSON and nothing as text. indent is used for text only.
HRESULT DescribeAttachmentsOf(IBaseFilter* filter, bool json, const char* indent, std::string* out) {
  if (filter == nullptr || out == nullptr) return E_POINTER;
  IMkvAttachments* attachments = nullptr;
  HRESULT hr = filter->QueryInterface(IID_IMkvAttachments, reinterpret_cast<void**>(&attachments));
  if (FAILED(hr)) return hr;
  std::vector<Attachment> list;
  hr = ReadList(attachments, &list);
  // The list holds its own copies, so the interface is not needed for the formatting.
  attachments->Release();
  if (FAILED(hr)) return hr;
  if (json) *out += "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Attachment& a = list[i];
    // Room for the longest case: two 64-bit numbers of 20 digits each plus the JSON keys come to
    // 54 characters and the terminator.
    char numbers[96];
    if (json) {
      std::snprintf(numbers, sizeof numbers, "\"size\":%llu,\"uid\":%llu", static_cast<unsigned long long>(a.size),
                    static_cast<unsigned long long>(a.uid));
      *out += (i != 0 ? ",{\"index\":" : "{\"index\":") + std::to_string(i + 1) + ",\"name\":" + JsonQuoted(a.name) +
              ",\"type\":" + JsonQuoted(a.type) + "," + numbers +
              (a.description.empty() ? std::string() : ",\"description\":" + JsonQuoted(a.description)) + "}";
    } else {
      std::snprintf(numbers, sizeof numbers, " size=%llu uid=%llu", static_cast<unsigned long long>(a.size),
                    static_cast<unsigned long long>(a.uid));
      *out += std::string(indent) + "attachment " + std::to_string(i + 1) + ": " + Printable(a.name) +
              " type=" + Printable(a.type) + numbers;
      // Left out when empty, as in the JSON form, so a reader must treat the description as
      // optional.
      if (!a.description.empty()) *out += " description=" + Printable(a.description);
      *out += "\n";
    }
  }
  if (json) *out += "]";
  return S_OK;
}
