// The registry store behind the Reg* functions: a tree of keys and values per root key, kept in
// one file, or only in the process's memory (UseMemory: no file is read or written, no lock taken).
//
// Handles name their key by path, not by node, so that a reload of the file (after a change by
// another process) never leaves a handle dangling: the handle simply resolves again, or answers
// ERROR_KEY_DELETED when its key is gone.
//
// Thread safety: every public operation takes the store's mutex for its whole run; the store calls
// no foreign code. Changes are written to the file before the operation returns, under an advisory
// lock on "<file>.lock", from a fresh read of the file, so that two processes registering at the
// same time do not lose each other's keys. In memory the tree itself is the store: a change is
// made in place and nothing else ever changes it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/comrt/comrt.h"

namespace nv::comrt {

struct RegValue {
  std::u16string name;  // as given (empty: the default value)
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct RegKey {
  std::u16string name;  // as given
  std::map<std::u16string, std::unique_ptr<RegKey>> subkeys;  // by folded name: name order
  std::vector<RegValue> values;                               // in the order they were set

  RegValue* FindValue(std::u16string_view name);
};

class RegistryStore {
 public:
  static RegistryStore& Instance();

  // path null: back to the environment/default rule. Either way the store is a file again.
  void SetPath(const char* path);
  // Empty in memory.
  std::string Path();
  // A new, empty store in memory, until the next SetPath. Open handles keep their paths.
  void UseMemory();

  LONG CreateKey(HKEY parent, const char16_t* subkey, bool create, HKEY* out, DWORD* disposition);
  LONG CloseKey(HKEY key);
  LONG SetValue(HKEY key, const char16_t* name, DWORD type, const BYTE* data, DWORD size);
  LONG QueryValue(HKEY key, const char16_t* name, DWORD* type, BYTE* data, DWORD* size);
  LONG DeleteValue(HKEY key, const char16_t* name);
  // tree: remove the subkeys too; otherwise a key with subkeys is refused. subkey null or empty
  // with tree: empty the key itself.
  LONG DeleteKey(HKEY key, const char16_t* subkey, bool tree);
  LONG EnumKey(HKEY key, DWORD index, char16_t* name, DWORD* chars);

  // Runs fn on the root of HKEY_CLASSES_ROOT, read-only, with the store locked and in sync.
  template <typename Fn>
  void Read(Fn fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SyncLocked();
    fn(static_cast<const RegKey&>(m_roots[0]));
  }

 private:
  RegistryStore() = default;

  using KeyPath = std::vector<std::u16string>;  // [root index as text, components...]

  bool ResolveHandle(HKEY key, KeyPath* path);
  RegKey* Find(const KeyPath& path);
  RegKey* FindOrCreate(const KeyPath& path, bool* created);
  HKEY NewHandle(KeyPath path);

  std::string PathLocked();
  void SyncLocked();  // reload when the file changed since it was read
  bool Load(const std::string& file);
  bool Save(const std::string& file);
  // Runs a change under the file lock on a freshly read tree and writes it back.
  template <typename Fn>
  LONG Modify(Fn fn);

  std::mutex m_mutex;
  RegKey m_roots[3];  // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE
  std::string m_path;  // explicit setting; empty: environment/default
  bool m_memory = false;  // the store is m_roots alone
  std::string m_loadedFrom;
  bool m_foreign = false;  // the file exists and is not a store: it is never written
  struct FileStamp {
    bool valid = false;
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  } m_stamp;
  std::unordered_map<std::uintptr_t, KeyPath> m_handles;
  std::uintptr_t m_nextHandle = 1;
};

}  // namespace nv::comrt
