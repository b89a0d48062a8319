// Listing and ordering a folder of 100,000 files, beside GNU `ls -v` (which reads and
// version-sorts the same folder) in the same run. Prints the ratio of the two; the goal is 1.0
// or less.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "files/listing.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

constexpr int kFiles = 100'000;

// Mostly ASCII names in several cases, one in twenty with accented letters, one in ten not a
// video, created in a shuffled order.
void fill(const std::filesystem::path& folder) {
  std::vector<int> order(kFiles);
  for (int i = 0; i < kFiles; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int i : order) {
    std::string name = (i % 3 == 0 ? "Episode " : i % 3 == 1 ? "episode_" : "EPISODE-") + std::to_string(i);
    if (i % 20 == 0) name += " \xC3\x89t\xC3\xA9";
    name += i % 10 == 9 ? ".txt" : (i % 2 ? ".MKV" : ".mp4");
    int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

const std::filesystem::path& folder() {
  static kestrino::testing::TempDir dir;
  static bool filled = (fill(dir.path()), true);
  (void)filled;
  return dir.path();
}

void BM_ListFolderVideos(benchmark::State& state) {
  std::string path = folder().string();
  for (auto _ : state) {
    auto listing = kestrino::list_folder_videos(path);
    if (!listing) state.SkipWithError(listing.error().message.c_str());
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BM_ListFolderVideos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_GnuLsV(benchmark::State& state) {
  std::string path = folder().string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char ls[] = "ls";
  char version_sort[] = "-v";
  char* argv[] = {ls, version_sort, path.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        status != 0) {
      state.SkipWithError("ls -v failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_GnuLsV)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Prints as usual and keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  folder();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.times.find("BM_ListFolderVideos");
  auto ls = reporter.times.find("BM_GnuLsV");
  if (ours != reporter.times.end() && ls != reporter.times.end()) {
    std::printf("list_folder_videos / ls -v on %d files: %.2f ms / %.2f ms = %.2fx (goal <= 1.0x)\n", kFiles,
                ours->second, ls->second, ours->second / ls->second);
  }
  benchmark::Shutdown();
  return 0;
}
