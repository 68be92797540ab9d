// The replay driver: in the normal build (any compiler, no libFuzzer) each fuzz target links this
// main instead of libFuzzer's, and ctest runs it over the target's kept seeds and past findings,
// so an input that once crashed stays fixed.
//
//   fuzz_<target> PATH...    PATH: a file, or a folder whose files (not sub-folders) are read
//
// Every input goes to LLVMFuzzerTestOneInput once, in name order per folder, and the empty input
// first. A missing path is skipped (a target may have no findings yet). The exit status is 0 when
// every input returned; a crash or a sanitizer report ends the process as it would under
// libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

bool RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  LLVMFuzzerTestOneInput(nullptr, 0);
  bool ok = true;
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        if (entry.is_regular_file(error)) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        ok = RunFile(file) && ok;
        ++inputs;
      }
    } else if (std::filesystem::exists(path, error)) {
      ok = RunFile(path) && ok;
      ++inputs;
    } else {
      std::printf("replay: %s does not exist, skipped\n", path.c_str());
    }
  }
  std::printf("replay: %zu inputs\n", inputs);
  return ok ? 0 : 1;
}
