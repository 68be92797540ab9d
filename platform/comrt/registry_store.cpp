// The registry store: its key tree, values and file.
#include "platform/comrt/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/comrt/text.h"

namespace nv::comrt {

namespace {

// Store file format, one record per line:
//   NVREG1                          first line
//   K <root>\<name>\<name>...       a key (root HKCR, HKCU or HKLM); parents come first
//   V <name>\t<type>\t<data>        a value of the key above; data "s:<text>" for a REG_SZ that
//                                   is one zero-terminated string, otherwise "x:<hex bytes>"
// Names and texts are UTF-8 with %XX for '%', tab, and control characters.
constexpr const char* kMagic = "NVREG1";
// The position in this array is the root number used throughout: it indexes m_roots, matches the
// low digit of the predefined HKEY values and is the digit stored at the front of a KeyPath. HKCU
// is 1 in all three places, so the order must not change.
constexpr const char* kRootNames[3] = {"HKCR", "HKCU", "HKLM"};
// This limit applies to value names, in UTF-16 units. Key name parts have their own limit of 255
// in SplitSubkey.
constexpr std::size_t kMaxNameChars = 16383;
constexpr DWORD kMaxValueBytes = 16u << 20;

// Maps 0x80000000 to 0 and 0x80000002 to 2, and anything else to -1. Callers test this before the
// handle table, so an id handed out by NewHandle must stay outside that range or it would be taken
// for a root.
int RootIndex(HKEY key) {
  const auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v >= 0x80000000u && v <= 0x80000002u) return static_cast<int>(v - 0x80000000u);
  return -1;
}

// Keeps a name or text on one line and inside its field: a tab becomes %09, a newline %0A, and
// "50%" becomes "50%25". Backslash is left as it is, which works for key names because SplitSubkey
// never lets one into a name.
std::string Escape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
    // pass the c < 0x20 test and be escaped needlessly.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '%') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses Escape and accepts hex digits of either case. On false, out may hold the part decoded
// so far, so callers drop the whole record.
bool Unescape(std::string_view s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    // Two characters must follow the percent sign. In "%41" i is 0 and the size 3, so 2 >= 3 fails
    // and decoding goes on; "%4" is rejected.
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]);
    const int lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

std::string NameToText(const std::u16string& name) {
  std::string utf8;
  Utf16ToUtf8(name, &utf8);
  return Escape(utf8);
}

bool TextToName(std::string_view text, std::u16string* name) {
  std::string raw;
  if (!Unescape(text, &raw)) return false;
  Utf8ToUtf16(raw, name);
  return true;
}

// A REG_SZ whose bytes are exactly one valid zero-terminated UTF-16 string is written as text.
bool StringForm(const RegValue& v, std::string* text) {
  // Anything that fails a test here is written as hex instead, so unusual bytes survive a save and
  // reload unchanged. The bytes 41 00 00 00 become "s:A", while 41 00 without a terminator becomes
  // "x:4100".
  if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  std::u16string s(v.data.size() / 2, u'\0');
  std::memcpy(s.data(), v.data.data(), v.data.size());
  if (s.back() != 0) return false;
  s.pop_back();
  // A zero inside the string would make the text form ambiguous with the single-string rule, so
  // such data goes to hex.
  if (s.find(u'\0') != std::u16string::npos) return false;
  std::string utf8;
  if (!Utf16ToUtf8(s, &utf8)) return false;
  *text = Escape(utf8);
  return true;
}

// Writes the key, then its values, then its children, depth first. The values must come before the
// first child, because Load attaches a V line to the latest K line.
void WriteKey(std::ostream& out, const RegKey& key, const std::string& path) {
  out << "K " << path << '\n';
  for (const auto& v : key.values) {
    out << "V " << NameToText(v.name) << '\t' << v.type << '\t';
    std::string text;
    if (StringForm(v, &text)) {
      out << "s:" << text;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out << "x:";
      for (BYTE b : v.data) out << kHex[b >> 4] << kHex[b & 15];
    }
    out << '\n';
  }
  // The map key is the case-folded name and serves for lookup; the path is built from child->name,
  // so the spelling given at creation is what reaches the file.
  for (const auto& [folded, child] : key.subkeys) {
    WriteKey(out, *child, path + "\\" + NameToText(child->name));
  }
}

// Leading, trailing and doubled backslashes produce no empty parts: "\\A\\\\B\\" as a C literal
// gives A and B. A null or empty subkey gives no parts and succeeds, which callers read as the key
// of the handle itself.
bool SplitSubkey(const char16_t* subkey, std::vector<std::u16string>* parts) {
  parts->clear();
  if (subkey == nullptr) return true;
  std::u16string current;
  for (const char16_t* p = subkey; *p != 0; ++p) {
    if (*p == u'\\') {
      if (!current.empty()) parts->push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(*p);
    }
  }
  if (!current.empty()) parts->push_back(std::move(current));
  for (const auto& part : *parts) {
    if (part.size() > 255) return false;
  }
  return true;
}

// Creates each directory above the file in turn: for /a/b/c it makes /a and then /a/b. The search
// starts at 1 to step over a leading slash, and a directory that already exists is not an error.
bool MakeParentDirs(const std::string& file) {
  for (std::size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1)) {
    const std::string dir = file.substr(0, pos);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

// The name is compared after case folding, and an empty name finds the default value. The pointer
// refers into the key's own value list, so use it before that list or the tree is changed.
RegValue* RegKey::FindValue(std::u16string_view name) {
  const std::u16string folded = FoldCase(name);
  for (auto& v : values) {
    if (FoldCase(v.name) == folded) return &v;
  }
  return nullptr;
}

// The object is never deleted, so no destructor runs at exit and calls made from other static
// destructors still find a live store.
RegistryStore& RegistryStore::Instance() {
  static RegistryStore* store = new RegistryStore();  // lives to the end of the process
  return *store;
}

// Null or an empty string brings back the environment rule in PathLocked. The handle table is left
// alone: handles hold paths, which are looked up in whichever store is current.
void RegistryStore::SetPath(const char* path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_path = path != nullptr ? path : "";
  m_memory = false;
  m_stamp = FileStamp{};
  m_loadedFrom.clear();  // the next call reads the file, and drops what memory held
}

std::string RegistryStore::Path() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_memory ? std::string() : PathLocked();
}

// Empties the tree here because SyncLocked returns at once in memory mode and would never clear
// what an earlier file left behind. Open handles survive but answer ERROR_KEY_DELETED until their
// keys exist again; root handles keep working.
void RegistryStore::UseMemory() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& root : m_roots) {
    root.subkeys.clear();
    root.values.clear();
  }
  m_memory = true;
  m_foreign = false;
  m_stamp = FileStamp{};
  m_loadedFrom.clear();
}

// The caller holds m_mutex. The environment is read at each call, so a changed variable moves the
// store at the next registry call. The result is never empty, which lets an empty m_loadedFrom
// mean "nothing loaded".
std::string RegistryStore::PathLocked() {
  if (!m_path.empty()) return m_path;
  if (const char* env = std::getenv("NV_COM_REGISTRY"); env != nullptr && *env != 0) return env;
  // A relative XDG_CONFIG_HOME is ignored, so the store does not depend on the current directory
  // through that variable.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    return std::string(xdg) + "/norvane/com-registry";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != 0 ? home : "/tmp") + "/.config/norvane/com-registry";
}

// Brings the tree up to date with the file; the caller holds m_mutex. A reload replaces the tree,
// so a RegKey or RegValue pointer obtained before this call must not be used after it.
void RegistryStore::SyncLocked() {
  if (m_memory) return;
  const std::string file = PathLocked();
  // The stamp is taken before the file is read. If another process replaces the file in between,
  // the stored stamp is the older one and the next call reloads, rather than missing the change.
  FileStamp now;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    now.valid = true;
    now.dev = st.st_dev;
    now.ino = st.st_ino;
    now.size = static_cast<std::uint64_t>(st.st_size);
    now.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  // A missing file gives an invalid stamp that compares equal the next time, so an absent store is
  // not reopened at each call. Clearing m_loadedFrom is how other methods force a reload.
  if (file == m_loadedFrom && now == m_stamp && !m_loadedFrom.empty()) return;
  Load(file);
  m_loadedFrom = file;
  m_stamp = now;
}

// Rebuilds the whole tree from the file. Damaged records are skipped one by one, so one bad line
// does not lose the rest; the next successful save then writes the file without them.
bool RegistryStore::Load(const std::string& file) {
  for (auto& root : m_roots) {
    root.subkeys.clear();
    root.values.clear();
  }
  m_foreign = false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  // A zero-length file is not foreign, since the line is empty and peek reports the end, so it may
  // be filled. A blank first line followed by more content is foreign, and Modify then refuses to
  // write.
  if (!std::getline(in, line) || line != kMagic) {
    // Not a store of ours (or empty): read nothing, and never overwrite a file that has content.
    m_foreign = !line.empty() || in.peek() != std::ifstream::traits_type::eof();
    return false;
  }
  RegKey* current = nullptr;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[1] != ' ') continue;  // damaged line: skip it
    const std::string_view body = std::string_view(line).substr(2);
    if (line[0] == 'K') {
      // Cleared first, so that when this K line turns out to be bad, the V lines below it are
      // dropped instead of landing on the previous key.
      current = nullptr;
      std::vector<std::string_view> parts;
      std::size_t start = 0;
      for (std::size_t pos; (pos = body.find('\\', start)) != std::string_view::npos; start = pos + 1) {
        parts.push_back(body.substr(start, pos - start));
      }
      parts.push_back(body.substr(start));
      int root = -1;
      for (int i = 0; i < 3; ++i) {
        if (parts[0] == kRootNames[i]) root = i;
      }
      if (root < 0) continue;
      RegKey* key = &m_roots[root];
      bool ok = true;
      for (std::size_t i = 1; i < parts.size() && ok; ++i) {
        std::u16string name;
        if (parts[i].empty() || !TextToName(parts[i], &name)) {
          ok = false;
          break;
        }
        // Missing parents are created along the way, and a key seen twice is merged into one node
        // that keeps its first spelling.
        auto& slot = key->subkeys[FoldCase(name)];
        if (!slot) {
          slot = std::make_unique<RegKey>();
          slot->name = name;
        }
        key = slot.get();
      }
      if (ok) current = key;
    } else if (line[0] == 'V' && current != nullptr) {
      // Tabs inside names are escaped, so the first two tabs end the name and the type. "V
      // \t4\tx:01000000", with \t for a tab, is the default value, type 4, four bytes.
      const std::size_t tab1 = body.find('\t');
      const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : body.find('\t', tab1 + 1);
      if (tab2 == std::string_view::npos) continue;
      RegValue v;
      if (!TextToName(body.substr(0, tab1), &v.name)) continue;
      const std::string type(body.substr(tab1 + 1, tab2 - tab1 - 1));
      char* end = nullptr;
      const unsigned long t = std::strtoul(type.c_str(), &end, 10);
      // The whole field must be a number that fits a DWORD; "1x" is refused because end does not
      // stop at the terminator.
      if (type.empty() || *end != 0 || t > 0xFFFFFFFFul) continue;
      v.type = static_cast<DWORD>(t);
      const std::string_view data = body.substr(tab2 + 1);
      if (data.substr(0, 2) == "s:") {
        std::string raw;
        if (!Unescape(data.substr(2), &raw)) continue;
        std::u16string s;
        Utf8ToUtf16(raw, &s);
        // Puts back the terminator that StringForm took off, so "s:" alone yields two zero bytes,
        // not an empty value.
        s.push_back(u'\0');
        v.data.resize(s.size() * 2);
        // The length test counts the two prefix characters, so an even total means whole byte
        // pairs. "x:0a00" has six and gives 0A 00; "x:" alone is a valid empty value.
        std::memcpy(v.data.data(), s.data(), v.data.size());
      } else if (data.substr(0, 2) == "x:" && data.size() % 2 == 0) {
        bool ok = true;
        for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
          const int hi = HexDigit(data[i]);
          const int lo = HexDigit(data[i + 1]);
          if (hi < 0 || lo < 0) {
            ok = false;
            break;
          }
          v.data.push_back(static_cast<BYTE>(hi * 16 + lo));
        }
        if (!ok) continue;
      } else {
        continue;
      }
      // For a repeated value name the later line wins, which keeps names unique within a key, as
      // FindValue expects.
      if (RegValue* existing = current->FindValue(v.name)) {
        *existing = std::move(v);
      } else {
        current->values.push_back(std::move(v));
      }
    }
  }
  return true;
}

// Writes the full tree to a temporary file beside the target and renames it over the target.
// Readers take no file lock, so this is what keeps them from seeing a half-written store. The
// rename needs both names on one file system, hence the same directory.
bool RegistryStore::Save(const std::string& file) {
  std::ostringstream out;
  out << kMagic << '\n';
  for (int i = 0; i < 3; ++i) {
    // A root without content gets no line; Load starts with all three roots present and empty.
    if (m_roots[i].subkeys.empty() && m_roots[i].values.empty()) continue;
    WriteKey(out, m_roots[i], kRootNames[i]);
  }
  const std::string text = out.str();
  const std::string temp = file + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == text.size() && ::close(fd) == 0;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Runs fn as one read-change-write step. The caller holds m_mutex against other threads, and the
// file lock keeps out other processes. fn must look up its keys itself, because the tree is
// reloaded before it runs, and must set *changed when it alters anything, or the change is not
// written.
template <typename Fn>
LONG RegistryStore::Modify(Fn fn) {
  // In memory the tree is the store itself, so there is nothing to save and the changed flag is
  // not looked at.
  if (m_memory) {
    bool changed = false;
    return fn(&changed);
  }
  const std::string file = PathLocked();
  if (!MakeParentDirs(file)) return ERROR_CANTWRITE;
  // The lock sits on a separate file because Save replaces the store file: a lock on the store
  // would stay with the old inode while another process locked the new one.
  const std::string lockName = file + ".lock";
  const int lockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return ERROR_CANTWRITE;
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Another process may have written since our last read; start from the file as it is now.
  m_loadedFrom.clear();
  SyncLocked();
  if (m_foreign) {
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return ERROR_CANTWRITE;
  }
  bool changed = false;
  // An error from fn skips the save, so fn must make its checks before it touches the tree.
  LONG result = fn(&changed);
  if (result == ERROR_SUCCESS && changed) {
    if (Save(file)) {
      m_loadedFrom.clear();
      SyncLocked();  // takes the new file's stamp (and reads back what was written)
    } else {
      result = ERROR_CANTWRITE;
      m_loadedFrom.clear();  // drop the unsaved change at the next call
    }
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  return result;
}

// Turns a handle into a path whose first element is the root digit as a one-character string, "1"
// for HKEY_CURRENT_USER. It does not tell whether the key still exists; that is for Find.
bool RegistryStore::ResolveHandle(HKEY key, KeyPath* path) {
  const int root = RootIndex(key);
  if (root >= 0) {
    path->assign(1, std::u16string(1, static_cast<char16_t>(u'0' + root)));
    return true;
  }
  const auto it = m_handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == m_handles.end()) return false;
  *path = it->second;
  return true;
}

// Expects a path from ResolveHandle, since path[0][0] is used as a root index unchecked. Returns
// null as soon as one part is missing.
RegKey* RegistryStore::Find(const KeyPath& path) {
  RegKey* key = &m_roots[path[0][0] - u'0'];
  for (std::size_t i = 1; i < path.size() && key != nullptr; ++i) {
    const auto it = key->subkeys.find(FoldCase(path[i]));
    key = it == key->subkeys.end() ? nullptr : it->second.get();
  }
  return key;
}

// Makes every missing part of the path. *created is only ever set to true, so the caller must
// start it at false; parts that exist keep their stored spelling.
RegKey* RegistryStore::FindOrCreate(const KeyPath& path, bool* created) {
  RegKey* key = &m_roots[path[0][0] - u'0'];
  for (std::size_t i = 1; i < path.size(); ++i) {
    auto& slot = key->subkeys[FoldCase(path[i])];
    if (!slot) {
      slot = std::make_unique<RegKey>();
      slot->name = path[i];
      *created = true;
    }
    key = slot.get();
  }
  return key;
}

// A handle stands for a path, not a node, so reloads cannot leave it dangling. It also means that
// a handle to a deleted key works again once a key of that path is recreated.
HKEY RegistryStore::NewHandle(KeyPath path) {
  const std::uintptr_t id = m_nextHandle++;
  m_handles.emplace(id, std::move(path));
  return reinterpret_cast<HKEY>(id);
}

// Serves both open and create. Opening only syncs and reads; creating goes through Modify even
// when the key turns out to exist, in which case nothing is saved.
LONG RegistryStore::CreateKey(HKEY parent, const char16_t* subkey, bool create, HKEY* out, DWORD* disposition) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  KeyPath path;
  if (!ResolveHandle(parent, &path)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!SplitSubkey(subkey, &parts)) return ERROR_INVALID_PARAMETER;
  const std::size_t parentDepth = path.size();
  path.insert(path.end(), parts.begin(), parts.end());
  if (!create) {
    SyncLocked();
    // The handle's own key is checked apart from the full path, to tell a deleted parent
    // (ERROR_KEY_DELETED) from a missing subkey (ERROR_FILE_NOT_FOUND).
    KeyPath parentPath(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(parentDepth));
    if (Find(parentPath) == nullptr) return ERROR_KEY_DELETED;
    if (Find(path) == nullptr) return ERROR_FILE_NOT_FOUND;
    *out = NewHandle(std::move(path));
    return ERROR_SUCCESS;
  }
  bool created = false;
  const LONG result = Modify([&](bool* changed) -> LONG {
    KeyPath parentPath(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(parentDepth));
    // Without this check FindOrCreate would quietly bring a deleted parent back.
    if (Find(parentPath) == nullptr) return ERROR_KEY_DELETED;
    FindOrCreate(path, &created);
    *changed = created;
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) return result;
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *out = NewHandle(std::move(path));
  return ERROR_SUCCESS;
}

// Closing a root succeeds and does nothing. Ids count upwards, so a second close of the same
// handle finds no entry and answers ERROR_INVALID_HANDLE.
LONG RegistryStore::CloseKey(HKEY key) {
  if (RootIndex(key) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handles.erase(reinterpret_cast<std::uintptr_t>(key)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegistryStore::SetValue(HKEY key, const char16_t* name, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  if (size > kMaxValueBytes || WideLength(name) > kMaxNameChars) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(m_mutex);
  KeyPath path;
  if (!ResolveHandle(key, &path)) return ERROR_INVALID_HANDLE;
  return Modify([&](bool* changed) -> LONG {
    RegKey* k = Find(path);
    if (k == nullptr) return ERROR_KEY_DELETED;
    const std::u16string valueName(name != nullptr ? name : u"");
    RegValue* v = k->FindValue(valueName);
    if (v == nullptr) {
      k->values.push_back(RegValue{valueName, REG_NONE, {}});
      v = &k->values.back();
    }
    v->type = type;
    v->data.assign(data, data + size);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegistryStore::QueryValue(HKEY key, const char16_t* name, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(m_mutex);
  KeyPath path;
  if (!ResolveHandle(key, &path)) return ERROR_INVALID_HANDLE;
  SyncLocked();
  RegKey* k = Find(path);
  if (k == nullptr) return ERROR_KEY_DELETED;
  const RegValue* v = k->FindValue(name != nullptr ? name : u"");
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = v->type;
  const auto needed = static_cast<DWORD>(v->data.size());
  if (size == nullptr) return ERROR_SUCCESS;
  if (data == nullptr) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed != 0) std::memcpy(data, v->data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegistryStore::DeleteValue(HKEY key, const char16_t* name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  KeyPath path;
  if (!ResolveHandle(key, &path)) return ERROR_INVALID_HANDLE;
  return Modify([&](bool* changed) -> LONG {
    RegKey* k = Find(path);
    if (k == nullptr) return ERROR_KEY_DELETED;
    const std::u16string folded = FoldCase(name != nullptr ? name : u"");
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (FoldCase(it->name) == folded) {
        k->values.erase(it);
        *changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG RegistryStore::DeleteKey(HKEY key, const char16_t* subkey, bool tree) {
  std::lock_guard<std::mutex> lock(m_mutex);
  KeyPath path;
  if (!ResolveHandle(key, &path)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!SplitSubkey(subkey, &parts)) return ERROR_INVALID_PARAMETER;
  const std::size_t handleDepth = path.size();
  path.insert(path.end(), parts.begin(), parts.end());
  return Modify([&](bool* changed) -> LONG {
    KeyPath handlePath(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(handleDepth));
    if (Find(handlePath) == nullptr) return ERROR_KEY_DELETED;
    RegKey* k = Find(path);
    if (k == nullptr) return ERROR_FILE_NOT_FOUND;
    if (tree && parts.empty()) {  // empty the key the handle names, keep the key
      *changed = !k->subkeys.empty() || !k->values.empty();
      k->subkeys.clear();
      k->values.clear();
      return ERROR_SUCCESS;
    }
    if (path.size() == 1) return ERROR_ACCESS_DENIED;  // a root key cannot be deleted
    if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
    KeyPath parentPath(path.begin(), path.end() - 1);
    Find(parentPath)->subkeys.erase(FoldCase(path.back()));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegistryStore::EnumKey(HKEY key, DWORD index, char16_t* name, DWORD* chars) {
  if (name == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(m_mutex);
  KeyPath path;
  if (!ResolveHandle(key, &path)) return ERROR_INVALID_HANDLE;
  SyncLocked();
  RegKey* k = Find(path);
  if (k == nullptr) return ERROR_KEY_DELETED;
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = k->subkeys.begin();
  std::advance(it, index);
  const std::u16string& n = it->second->name;
  if (n.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::memcpy(name, n.c_str(), (n.size() + 1) * sizeof(char16_t));
  *chars = static_cast<DWORD>(n.size());
  return ERROR_SUCCESS;
}

}  // namespace nv::comrt
