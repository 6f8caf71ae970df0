// Start-up time of short commands, side by side: each round runs every
// command once, in turn, so load on a shared machine falls on all of them
// alike. Usage: bench_startup ROUNDS -- CMD ARGS... [-- CMD ARGS...]...
// Standard output and error of the commands go to /dev/null. Prints the
// median, the 10th and 90th percentiles of each command's wall time and the
// ratio of each median to the last command's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double runOnceMs(std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[2]) != "--") {
    std::fprintf(stderr, "usage: bench_startup ROUNDS -- CMD ARGS... [-- CMD ARGS...]...\n");
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  std::vector<std::vector<char*>> cmds;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      cmds.emplace_back();
      continue;
    }
    cmds.back().push_back(argv[i]);
  }
  for (auto& c : cmds) c.push_back(nullptr);
  std::vector<std::vector<double>> times(cmds.size());
  for (auto& c : cmds) runOnceMs(c);  // warm the page cache
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < cmds.size(); ++i) times[i].push_back(runOnceMs(cmds[i]));
  }
  double base = percentile(times.back(), 0.5);
  for (size_t i = 0; i < cmds.size(); ++i) {
    std::string name;
    for (char* a : cmds[i]) {
      if (a == nullptr) break;
      if (!name.empty()) name += ' ';
      name += a;
    }
    double med = percentile(times[i], 0.5);
    std::printf("%-60s median %7.2f ms  p10 %7.2f  p90 %7.2f  ratio %.2fx\n", name.c_str(), med,
                percentile(times[i], 0.1), percentile(times[i], 0.9), med / base);
  }
  return 0;
}
