// layer_check SOURCE_ROOT ORDER_FILE
//
// Reads the layer order (ORDER_FILE: one rank per line, bottom first, folders on a line are
// siblings, '#' starts a comment), walks every C and C++ source file under SOURCE_ROOT and checks
// each #include "dir/..." line: the included header must lie in the file's own layer or in a
// layer of a lower rank. Every violation is printed as FILE:LINE with both layers; a source file
// or an include in a folder the order does not list is reported too. Exit status 0 when the tree
// keeps the order, 1 when it does not, 2 on a usage or reading error.
//
// Build trees inside the source root (directories holding a CMakeCache.txt, and CMakeFiles
// directories of a tree still being configured) and hidden directories are not walked.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Order {
  std::map<std::string, int> rank;  // folder path (no trailing '/') -> rank, 0 at the bottom
};

bool ReadOrder(const fs::path& file, Order* order) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  int rank = 0;
  while (std::getline(in, line)) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string folder;
    bool any = false;
    while (words >> folder) {
      while (!folder.empty() && (folder.back() == '/' || folder.back() == ',')) folder.pop_back();
      if (folder.empty()) continue;
      order->rank[folder] = rank;
      any = true;
    }
    if (any) ++rank;
  }
  return !order->rank.empty();
}

// The longest listed folder that is a leading part of path ("platform/os/sync.h" ->
// "platform/os"); empty when none is.
std::string LayerOf(const Order& order, const std::string& path) {
  std::string best;
  for (const auto& [folder, rank] : order.rank) {
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/' && folder.size() > best.size()) {
      best = folder;
    }
  }
  return best;
}

bool IsSource(const fs::path& path) {
  static const char* const kExtensions[] = {".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx",
                                            ".inc", ".ipp", ".rc"};
  const std::string extension = path.extension().string();
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return extension == e; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: layer_check SOURCE_ROOT ORDER_FILE\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path orderFile = argv[2];
  Order order;
  if (!ReadOrder(orderFile, &order)) {
    std::fprintf(stderr, "layer_check: cannot read a layer order from %s\n", argv[2]);
    return 2;
  }

  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  if (error) {
    std::fprintf(stderr, "layer_check: cannot walk %s: %s\n", argv[1], error.message().c_str());
    return 2;
  }
  for (; it != end; it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    if (it->is_directory()) {
      const std::string name = path.filename().string();
      if ((!name.empty() && name[0] == '.') || name == "CMakeFiles" ||
          fs::exists(path / "CMakeCache.txt")) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (it->is_regular_file() && IsSource(path)) {
      files.push_back(fs::relative(path, root).generic_string());
    }
  }
  if (error) {
    std::fprintf(stderr, "layer_check: cannot walk %s: %s\n", argv[1], error.message().c_str());
    return 2;
  }
  std::sort(files.begin(), files.end());

  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  int violations = 0;
  int includes = 0;
  for (const std::string& file : files) {
    const std::string layer = LayerOf(order, file);
    if (layer.empty()) {
      std::printf("%s: its folder has no place in the layer order (%s)\n", file.c_str(),
                  orderFile.filename().string().c_str());
      ++violations;
      continue;
    }
    const int rank = order.rank.at(layer);
    std::ifstream in(root / file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line.find("include") == std::string::npos) continue;
      std::smatch match;
      if (!std::regex_search(line, match, kInclude)) continue;
      const std::string header = match[1].str();
      const std::size_t slash = header.find('/');
      // Only paths from the source root ("dir/..."); a header beside the file has no folder, and a
      // first part that is no folder of the root is not ours.
      if (slash == std::string::npos || !fs::is_directory(root / header.substr(0, slash))) {
        continue;
      }
      ++includes;
      const std::string target = LayerOf(order, header);
      if (target.empty()) {
        std::printf("%s:%d: includes %s, whose folder has no place in the layer order\n",
                    file.c_str(), number, header.c_str());
        ++violations;
        continue;
      }
      const int targetRank = order.rank.at(target);
      if (targetRank > rank) {
        std::printf("%s:%d: includes %s: layer %s is above %s\n", file.c_str(), number,
                    header.c_str(), target.c_str(), layer.c_str());
        ++violations;
      } else if (targetRank == rank && target != layer) {
        std::printf("%s:%d: includes %s: layers %s and %s are siblings\n", file.c_str(), number,
                    header.c_str(), target.c_str(), layer.c_str());
        ++violations;
      }
    }
  }
  if (violations > 0) {
    std::printf("layer check: %d violation(s) of the order in %s\n", violations,
                orderFile.generic_string().c_str());
    return 1;
  }
  std::printf("layer check: %zu files, %d includes keep the order of %s\n", files.size(), includes,
              orderFile.generic_string().c_str());
  return 0;
}
