// Whole processes side by side: runs commands in turn (A B C A B C ...) after one warm-up round
// and prints, per command, the medians of CPU (user + system), wall time, peak RSS and the bytes
// the process read, and each command's CPU, wall and read bytes as a ratio to A's, the median of
// the ratios round by round (so a drift in the machine's speed cancels out).
//
//   nv_bench_pair [-n RUNS] [--label TEXT] -- A [ARG...] [--vs B [ARG...]]...
//
// An argument @READ_A is replaced by the bytes A read in the warm-up round (a plain read of as
// many bytes as A read is then a peer).
// The bytes read are the kernel's count of bytes returned by read calls (rchar of /proc/self/io,
// which takes in every reaped child). The commands' output is thrown away; a command that exits
// with a status other than 0 is reported and makes the exit status 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Run {
  double cpu = 0, wall = 0, rssMiB = 0, readBytes = 0;
};

std::uint64_t ReadChars() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  char line[128];
  unsigned long long value = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "rchar: %llu", &value) == 1) break;
  }
  std::fclose(f);
  return value;
}

bool RunOnce(const std::vector<std::string>& args, Run* run) {
  const std::uint64_t before = ReadChars();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run->cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run->rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run->readBytes = static_cast<double>(ReadChars() - before);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Short(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) {
    std::string word = a;
    if (&a == &args.front()) {
      const std::size_t slash = word.rfind('/');
      if (slash != std::string::npos) word = word.substr(slash + 1);
    } else if (word.find('/') != std::string::npos) {
      word = word.substr(word.rfind('/') + 1);
    }
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text.size() > 44 ? text.substr(0, 41) + "..." : text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::string label;
  std::vector<std::vector<std::string>> commands;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--"); ++i) {
    if (!std::strcmp(argv[i], "-n") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--label") && i + 1 < argc) {
      label = argv[++i];
    } else {
      std::fprintf(stderr, "usage: nv_bench_pair [-n RUNS] [--label TEXT] -- A [ARG...] [--vs B [ARG...]]...\n");
      return 2;
    }
  }
  commands.emplace_back();
  for (++i; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--vs")) {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  for (const auto& c : commands) {
    if (c.empty()) {
      std::fprintf(stderr, "nv_bench_pair: an empty command\n");
      return 2;
    }
  }

  std::vector<std::vector<Run>> results(commands.size());
  bool failed = false;
  for (int round = 0; round <= runs; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      Run run;
      if (!RunOnce(commands[c], &run)) {
        if (!failed) std::fprintf(stderr, "nv_bench_pair: %s failed\n", Short(commands[c]).c_str());
        failed = true;
      }
      if (round > 0) results[c].push_back(run);  // round 0 warms the page cache and the libraries
      if (round == 0 && c == 0) {
        // @READ_A in a later command: the bytes A read in its warm-up run.
        const std::string bytes = std::to_string(static_cast<unsigned long long>(run.readBytes));
        for (auto& command : commands) std::replace(command.begin(), command.end(), std::string("@READ_A"), bytes);
      }
    }
  }

  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::vector<double> cpu, wall, rss, bytes, rCpu, rWall, rBytes;
    for (std::size_t r = 0; r < results[c].size(); ++r) {
      const Run& run = results[c][r];
      const Run& a = results[0][r];
      cpu.push_back(run.cpu);
      wall.push_back(run.wall);
      rss.push_back(run.rssMiB);
      bytes.push_back(run.readBytes);
      rCpu.push_back(run.cpu > 0 ? a.cpu / run.cpu : 0);
      rWall.push_back(run.wall > 0 ? a.wall / run.wall : 0);
      rBytes.push_back(run.readBytes > 0 ? a.readBytes / run.readBytes : 0);
    }
    std::printf("%-22s %-44s %9.1f %9.1f %8.1f %10.3f", c == 0 ? label.c_str() : "", Short(commands[c]).c_str(),
                Median(cpu) * 1e3, Median(wall) * 1e3, Median(rss), Median(bytes) / 1e6);
    if (c == 0) {
      std::printf("   (ours)\n");
    } else {
      std::printf("  %6.2fx %6.2fx %7.2fx\n", Median(rCpu), Median(rWall), Median(rBytes));
    }
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}
