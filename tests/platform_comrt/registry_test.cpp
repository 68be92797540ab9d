// The registry functions over both kinds of store: the file (round trips through it, changes made
// by another process, damaged and foreign files, where it lives) and the one in the process's
// memory (the same answers, and no file touched). Cases that hold for both run over both.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/comrt/comrt.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives one process-wide registry state that the fixture points at a fresh temporary folder
// before a test and puts back to its default rule afterwards. Open names the store file and then,
// for the memory kind, switches the runtime away from it; Create and Reload build on that choice.
// The parameterised suite runs its cases over both kinds, and Reload is what makes the file run
// prove that data reached the disk. The remaining suites fix one kind and switch stores
// themselves, so they depend on TearDown to undo it.
enum class StoreKind { kFile, kMemory };

class RegistryFixture : public ::testing::Test {
 protected:
  // The ASSERT leaves just this function when it fails, not the test that called it. The path is
  // set for the memory kind too, and the order matters: the last call decides which store is in
  // force, so naming the file after NvComUseMemoryRegistry would bring the file store back.
  void Open(StoreKind kind) {
    m_kind = kind;
    m_dir = nvtest::MakeTempDir("nv_registry");
    ASSERT_FALSE(m_dir.empty());
    m_file = m_dir + "/sub/dir/store";  // missing parents are created on the first write
    NvComSetRegistryPath(m_file.c_str());
    if (kind == StoreKind::kMemory) NvComUseMemoryRegistry();
  }
  void TearDown() override {
    // A null path drops the explicit place, so later lookups follow the environment rule again.
    // This comes before the folder is removed so that the runtime no longer names a file inside
    // it.
    NvComSetRegistryPath(nullptr);
    nvtest::RemoveTempDir(m_dir);
  }

  // Opens (creating) a key below HKCR.
  HKEY Create(const char16_t* path) {
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value. On
    // failure the key stays null unless the call wrote to it, and the test goes on. The caller
    // owns the handle and closes it.
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    return key;
  }

  // File: forgets everything in memory and reads the store file again, as a new process would.
  // Memory: the store is what the process holds, there is nothing to read again.
  void Reload() {
    if (m_kind == StoreKind::kMemory) return;
    // Nothing is written while this path is set. The detour makes the next call a real change of
    // store, so that what follows is answered from the file's contents.
    NvComSetRegistryPath("/nonexistent/elsewhere");
    NvComSetRegistryPath(m_file.c_str());
  }

  StoreKind m_kind = StoreKind::kFile;
  std::string m_dir;
  // Two folder levels below m_dir do not exist yet, so the first write has to create them. In the
  // memory kind this is just a name that a test may switch to.
  std::string m_file;
};

class RegistryTest : public RegistryFixture, public ::testing::WithParamInterface<StoreKind> {
 protected:
  void SetUp() override { Open(GetParam()); }
};

// The generator turns the parameter into a readable suffix, as in
// Stores/RegistryTest.ValuesRoundTrip/File. Without it the two runs would be numbered 0 and 1.
INSTANTIATE_TEST_SUITE_P(Stores, RegistryTest, ::testing::Values(StoreKind::kFile, StoreKind::kMemory),
                         [](const ::testing::TestParamInfo<StoreKind>& info) {
                           return info.param == StoreKind::kFile ? "File" : "Memory";
                         });

class RegistryFileTest : public RegistryFixture {
 protected:
  void SetUp() override { Open(StoreKind::kFile); }
};

class RegistryMemoryTest : public RegistryFixture {
 protected:
  void SetUp() override { Open(StoreKind::kMemory); }
};

// One value to store and read back. A null name stands for the key's default value, and data holds
// the exact bytes expected, so a terminator counts when it is present.
struct ValueCase {
  const char* label;
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

// Gives the bytes as they lie in memory, in the machine's own byte order. u"abc" becomes 8 bytes
// with the terminator and 6 without it. The string is taken by value, so adding the zero leaves
// the caller's copy alone.
std::vector<BYTE> Utf16Bytes(std::u16string s, bool terminate = true) {
  if (terminate) s.push_back(u'\0');
  std::vector<BYTE> out(s.size() * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

TEST_P(RegistryTest, ValuesRoundTrip) {
  // These are chosen to upset a text format: tabs, newlines, percent signs and backslashes in
  // names or data, half a surrogate pair, and three bytes where UTF-16 needs an even count. The
  // embedded-zero string passes its length, 3, because a plain literal would stop at the zero. The
  // dword's bytes read as 0x00600001 in little-endian order.
  const ValueCase cases[] = {
      {"default string", nullptr, REG_SZ, Utf16Bytes(u"Probe Filter")},
      {"escapes", u"Odd%Name\twith tab", REG_SZ, Utf16Bytes(u"50% \t tab\nnewline \\ backslash")},
      {"non-ASCII", u"Grüße", REG_SZ, Utf16Bytes(u"Ünïcødé \U0001F600")},
      {"string without terminator", u"raw", REG_SZ, Utf16Bytes(u"abc", false)},
      {"string with embedded zero", u"two", REG_SZ, Utf16Bytes(std::u16string(u"a\0b", 3))},
      {"lone surrogate", u"surrogate", REG_SZ, Utf16Bytes(std::u16string(1, char16_t(0xD800)))},
      {"dword", u"Merit", REG_DWORD, {0x01, 0x00, 0x60, 0x00}},
      {"binary", u"Blob", REG_BINARY, {0x00, 0xFF, 0x25, 0x0A, 0x09}},
      {"empty binary", u"Empty", REG_BINARY, {}},
      {"odd-sized string", u"odd", REG_SZ, {0x41, 0x00, 0x42}},
  };
  // None of the three levels exists yet, so one call has to create the parents as well.
  HKEY key = Create(u"CLSID\\{Round-Trip}\\Deeper");
  for (const auto& c : cases) {
    // The empty binary case passes a length of 0, and data() of an empty vector may be null, so a
    // null pointer has to be accepted when there is nothing to copy.
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS)
        << c.label;
  }
  RegCloseKey(key);
  Reload();

  HKEY read = nullptr;
  // The path is spelled in another case than at creation, so after a reload the lookup must still
  // ignore case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid\\{ROUND-TRIP}\\deeper", 0, KEY_READ, &read), ERROR_SUCCESS);
  for (const auto& c : cases) {
    DWORD type = 0;
    DWORD size = 0;
    // A null buffer asks for the type and size alone, which is how the buffer below gets its
    // length.
    ASSERT_EQ(RegQueryValueExW(read, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.label;
    EXPECT_EQ(type, c.type) << c.label;
    ASSERT_EQ(size, c.data.size()) << c.label;
    // The extra byte keeps data() non-null for the empty value; a null buffer would turn the
    // second read into another size query. The call is still told the exact size, and the spare
    // byte is cut off before comparing.
    std::vector<BYTE> data(size + 1, 0xCC);
    ASSERT_EQ(RegQueryValueExW(read, c.name, nullptr, &type, data.data(), &size), ERROR_SUCCESS) << c.label;
    data.resize(size);
    EXPECT_EQ(data, c.data) << c.label;
  }
  RegCloseKey(read);
}

TEST_P(RegistryTest, ValueNamesAndKeysCompareWithoutCase) {
  HKEY key = Create(u"Software\\Norvane");
  const DWORD one = 1, two = 2;
  ASSERT_EQ(RegSetValueExW(key, u"Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  // The second spelling must hit the same value and replace it. The 2 read back further down shows
  // that no separate "LEVEL" was made.
  ASSERT_EQ(RegSetValueExW(key, u"LEVEL", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), ERROR_SUCCESS);
  RegCloseKey(key);

  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"SOFTWARE\\norvane", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  // A comparison that respected case would have created a second key here and reported it as new.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  DWORD value = 0;
  DWORD size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, u"level", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  // The key keeps the spelling it was created with.
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"software", 0, KEY_READ, &parent), ERROR_SUCCESS);
  char16_t name[32];
  // On entry this is the room in characters, terminator included; on return it is the length
  // without it, 7 for "Norvane". The string below is built from that length, so a wrong count
  // would fail the comparison.
  DWORD chars = 32;
  ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, chars), u"Norvane");
  RegCloseKey(parent);
  RegCloseKey(key);
}

TEST_P(RegistryTest, SetValueWWritesTheSubkeysDefault) {
  // The length argument is 0 and yet the whole text is stored: the function measures the string
  // itself. Nine characters and the zero make the 20 bytes that the size check below expects.
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{X}", REG_SZ, u"Name of X", 0), ERROR_SUCCESS);
  // Other types are refused, and the text read afterwards shows that the refused call changed
  // nothing.
  EXPECT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{X}", REG_DWORD, u"bad", 0), ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{X}", 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t text[32] = {};
  DWORD size = sizeof text;
  DWORD type = 0;
  // An empty name reaches the same default value that a null name does in ValuesRoundTrip.
  ASSERT_EQ(RegQueryValueExW(key, u"", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(text), u"Name of X");
  EXPECT_EQ(size, sizeof(u"Name of X"));
  RegCloseKey(key);
}

TEST_P(RegistryTest, EnumeratesSubkeysInNameOrder) {
  // Created out of order and in mixed case on purpose. A plain comparison of code units would put
  // "C" (0x43) before "a" (0x61), while the expected order a, b, C ignores case.
  for (const char16_t* name : {u"Root\\b", u"Root\\C", u"Root\\a"}) RegCloseKey(Create(name));
  // Root already exists as the parent of the three keys, so this opens it rather than making a new
  // one.
  HKEY root = Create(u"Root");
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[8];
    // Must be set again on every pass, because the call replaces the room with the length. After
    // "a" it would be 1, too little for "b" and its zero, and the next call would answer
    // ERROR_MORE_DATA.
    DWORD chars = 8;
    const LONG r = RegEnumKeyExW(root, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    names.emplace_back(name, chars);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"C"}));
  char16_t tiny[1];
  DWORD chars = 1;  // no room for "a" and its zero
  EXPECT_EQ(RegEnumKeyExW(root, 0, tiny, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(root);
}

TEST_P(RegistryTest, ErrorAnswers) {
  // The child is there so that deleting Errors without its tree can be refused later. Its handle
  // is closed at once, and the variable then holds the parent.
  HKEY key = Create(u"Errors\\Child");
  RegCloseKey(key);
  key = Create(u"Errors");
  const DWORD v = 7;
  ASSERT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);

  // Starts as a non-null marker, so the null check below proves that a failed open clears the
  // caller's handle.
  HKEY out = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Errors\\Missing", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  // With no place for type, data or size the query just asks whether the value exists.
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

  BYTE small[2];
  DWORD size = sizeof small;
  // Two bytes are offered for a four-byte value. The call fails but still reports the 4 bytes
  // needed, so a caller can allocate and try again.
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  DWORD reserved = 0;
  // The reserved argument has to be null; a pointer to a zero is refused as well.
  EXPECT_EQ(RegQueryValueExW(key, u"V", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  // A buffer without a size cannot be filled, as its room is unknown. The next line is the
  // matching case for writing: a length of 4 with no data behind it.
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, u"N", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Errors"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Errors\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Missing"), ERROR_FILE_NOT_FOUND);

  // A handle outlives its key: every use answers ERROR_KEY_DELETED.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Errors"), ERROR_SUCCESS);
  // V was deleted a few lines up, so the query below would answer ERROR_FILE_NOT_FOUND if the
  // value were looked up first. ERROR_KEY_DELETED shows that the key itself is checked before it.
  EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExW(key, u"Again", 0, nullptr, 0, KEY_WRITE, nullptr, &out, nullptr), ERROR_KEY_DELETED);
  // A handle to a deleted key still has to be closed, and this succeeds. From here on the same
  // handle is invalid rather than deleted, as the next two checks tell apart.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);  // closed twice
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);  // empties the root, keeps it
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_P(RegistryTest, DeleteTreeOnAHandleEmptiesTheKey) {
  RegCloseKey(Create(u"Tree\\A\\B"));
  HKEY tree = Create(u"Tree");
  const DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(tree, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  // A null subkey means the contents of the key itself: subkeys and values go, the key and its
  // handle stay. That is why the checks below expect "no more items" and "not found" and not
  // ERROR_KEY_DELETED.
  ASSERT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
  char16_t name[8];
  DWORD chars = 8;
  EXPECT_EQ(RegEnumKeyExW(tree, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegQueryValueExW(tree, u"V", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(tree);
}

TEST_F(RegistryFileTest, SeesChangesOfAnotherProcess) {
  // Opened before the fork, so the parent holds a view of the store from before the child's
  // change.
  HKEY key = Create(u"Shared");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child uses no test macros, since a failure recorded in its copy of the process would not
  // reach the parent; the exit status carries the result. It leaves through _exit, which skips the
  // parent's copied TearDown and exit handlers, so the shared temporary folder is not removed
  // under the parent.
  if (child == 0) {
    // The child writes through its own copy of the runtime state, then ends.
    HKEY sub = nullptr;
    const DWORD v = 42;
    const bool ok = RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Shared\\FromChild", 0, nullptr, 0, KEY_WRITE, nullptr, &sub,
                                    nullptr) == ERROR_SUCCESS &&
                    RegSetValueExW(sub, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == ERROR_SUCCESS;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // Waiting first puts the child's write before the parent's, so the test does not depend on
  // timing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The parent's next write starts from the file, so the child's key is kept.
  const DWORD mine = 1;
  // Writing out the state held from before the fork would lose FromChild. The open that follows
  // goes through the old handle and must find it.
  ASSERT_EQ(RegSetValueExW(key, u"Mine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mine), 4), ERROR_SUCCESS);
  HKEY sub = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key, u"FromChild", 0, KEY_READ, &sub), ERROR_SUCCESS);
  DWORD v = 0;
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(sub, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 42u);
  RegCloseKey(sub);
  RegCloseKey(key);
  // Opening FromChild again after this proves that the parent's write kept it in the file as well,
  // not just in memory.
  Reload();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Shared\\FromChild", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
}

TEST_F(RegistryFileTest, NeverOverwritesAFileThatIsNotAStore) {
  {
    // The inner scope closes the stream, so the text is on disk before the runtime looks at the
    // file.
    std::ofstream other(m_dir + "/notes.txt");
    other << "precious notes\n";
  }
  const std::string path = m_dir + "/notes.txt";
  NvComSetRegistryPath(path.c_str());
  HKEY key = nullptr;
  // Creating a key needs a write, which is refused because the existing file does not have the
  // store's form. The contents are compared afterwards, so neither truncating nor appending would
  // pass.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"X", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_CANTWRITE);
  EXPECT_EQ(key, nullptr);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "precious notes\n");
}

TEST_F(RegistryFileTest, DamagedLinesAreSkipped) {
  {
    std::ofstream out(m_dir + "/damaged");
    // A K line names the key that the V lines after it belong to. A V line holds name, type number
    // and data separated by tabs, the data marked s: for text or x: for hex. The faults are a type
    // that is no number, half a byte ("x:0"), digits that are not hex, a broken % escape, a root
    // that is not known and an empty path part.
    out << "NVREG1\n"
           "K HKCR\\Good\n"
           "V Name\t1\ts:kept\n"
           "V Broken\tnotanumber\tx:00\n"
           "V Odd\t3\tx:0\n"
           "V BadHex\t3\tx:zz\n"
           "V BadEscape\t1\ts:%Z1\n"
           "K HKXX\\Unknown\n"
           "V Orphan\t1\ts:lost\n"
           "garbage line\n"
           "K HKCR\\Good\\\\Empty\n";
  }
  const std::string path = m_dir + "/damaged";
  NvComSetRegistryPath(path.c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Good", 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t text[16] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"kept");
  // The first four stood under Good with faulty contents. Orphan followed the unknown root, so
  // finding it here would mean that a skipped K line let its values fall to the key before it.
  for (const char16_t* name : {u"Broken", u"Odd", u"BadHex", u"BadEscape", u"Orphan"}) {
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  }
  RegCloseKey(key);
}

TEST_F(RegistryFileTest, StoreLocationRule) {
  struct SavedVariable {
    const char* name;
    // Tells a variable that was not set from one set to an empty string, so that restoring can
    // remove the first kind.
    bool set;
    std::string value;
  };
  std::vector<SavedVariable> saved;
  for (const char* name : {"NV_COM_REGISTRY", "XDG_CONFIG_HOME", "HOME"}) {
    const char* v = std::getenv(name);
    // The text is copied, because the pointer from getenv may stop being valid once the
    // environment changes.
    saved.push_back({name, v != nullptr, v != nullptr ? v : ""});
  }
  char buffer[512];
  // Clears the path that Open set, which would otherwise win over the variables. The steps below
  // then take away the stronger source each time: NV_COM_REGISTRY, then XDG_CONFIG_HOME, then
  // HOME.
  NvComSetRegistryPath(nullptr);
  ::setenv("NV_COM_REGISTRY", "/tmp/from-environment", 1);
  NvComGetRegistryPath(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/tmp/from-environment");
  ::unsetenv("NV_COM_REGISTRY");
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  NvComGetRegistryPath(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/tmp/xdg/norvane/com-registry");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rule says
  ::setenv("HOME", "/tmp/home", 1);
  NvComGetRegistryPath(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/tmp/home/.config/norvane/com-registry");
  NvComSetRegistryPath("/tmp/explicit");
  char tiny[5];
  // The return value is the full length, 13, whatever the room. The five-byte buffer gets four
  // characters and the zero, so a caller sees truncation by comparing the result with its size.
  EXPECT_EQ(NvComGetRegistryPath(tiny, sizeof tiny), std::strlen("/tmp/explicit"));
  EXPECT_STREQ(tiny, "/tmp");
  // The checks above are EXPECTs, so a failure among them still reaches this loop and later tests
  // see the old environment.
  for (const auto& v : saved) {
    if (v.set) {
      ::setenv(v.name, v.value.c_str(), 1);
    } else {
      ::unsetenv(v.name);
    }
  }
}

// Every file below dir with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> FilesBelow(const std::string& dir) {
  std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Folders are listed too, with size 0. A file made and removed again inside a listed folder
    // changes that folder's modification time, so it shows even though the file is gone.
    files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
  }
  return files;
}

// Sets environment variables for one scope and puts them back after.
class ScopedEnvironment {
 public:
  // Reads the old value before setting the new one and keeps it as a copy. The name is kept as a
  // pointer, so it has to outlive this object; string literals do.
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      m_saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
      ::setenv(name, value.c_str(), 1);
    }
  }
  // A variable that was not set before is removed rather than left empty, as the two can mean
  // different things to its readers.
  ~ScopedEnvironment() {
    for (const auto& v : m_saved) {
      if (v.set) {
        ::setenv(v.name, v.value.c_str(), 1);
      } else {
        ::unsetenv(v.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> m_saved;
};

TEST_F(RegistryMemoryTest, StartsEmptyAndTouchesNoFile) {
  // A store file at the explicit place, and every place of the default rule inside the test's folder.
  NvComSetRegistryPath(m_file.c_str());
  // Writes a real store file, so the memory store has something it must ignore and the snapshot
  // below something that could change.
  RegCloseKey(Create(u"FromFile"));
  ASSERT_TRUE(std::filesystem::exists(m_file));
  // If the runtime fell back to the default rule, its file would land inside m_dir, where the
  // second listing would find it.
  ScopedEnvironment env({{"NV_COM_REGISTRY", m_dir + "/env-store"}, {"XDG_CONFIG_HOME", m_dir + "/xdg"},
                         {"HOME", m_dir + "/home"}});
  const auto before = FilesBelow(m_dir);

  NvComUseMemoryRegistry();
  // Filled beforehand so that the empty string below proves the call wrote to the buffer, besides
  // returning 0.
  char path[64] = "unchanged";
  EXPECT_EQ(NvComGetRegistryPath(path, sizeof path), 0u);
  EXPECT_STREQ(path, "");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"FromFile", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // From here to the listing of filters the test goes through creating, setting, deleting and
  // reading, since any of them could touch a file in the other kind of store.
  key = Create(u"CLSID\\{Memory}\\InprocServer32");
  const DWORD v = 3;
  ASSERT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{Memory}", REG_SZ, u"Name", 0), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, u"V"), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{Memory}\\InprocServer32"), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{Memory}", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  std::vector<NvRegisteredFilter> filters;
  EXPECT_EQ(NvListRegisteredFilters(&filters), S_OK);

  EXPECT_EQ(FilesBelow(m_dir), before) << "no file made, changed or removed (no store, temporary file or lock)";
}

TEST_F(RegistryMemoryTest, SetRegistryPathLeavesIt) {
  RegCloseKey(Create(u"InMemory"));
  // Kept open across the changes of store to see what a handle means in a store that lacks its
  // key.
  HKEY held = Create(u"Held");

  NvComSetRegistryPath(m_file.c_str());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"InMemory", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  const DWORD v = 1;
  EXPECT_EQ(RegSetValueExW(held, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED)
      << "a handle names its key by path: in the file that key does not exist";
  RegCloseKey(Create(u"InFile"));
  EXPECT_TRUE(std::filesystem::exists(m_file));

  NvComUseMemoryRegistry();  // empty again, not a copy of the file
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"InFile", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"InMemory", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  RegCloseKey(held);

  // InFile was written before the memory store came back, so finding it now shows that the switch
  // left the file as it was.
  NvComSetRegistryPath(m_file.c_str());
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"InFile", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
