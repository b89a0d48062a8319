// Saving and loading the notes of a video with 10,000 marks against the floor of encrypting the
// same bytes and writing them with fsync; the goal for both ratios is at most 1.5. Loading is also
// shown against reading the bytes back and decrypting them, which leaves the parsing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storage/mark_document.h"
#include "storage/marks.h"

namespace kestrino {
namespace {

// At 25 marks per second of video this spans 400 seconds of marks.
constexpr int kMarkCount = 10000;
const std::string kVideo = "/home/user/Videos/Lecture 07 — 傅里叶变换.mp4";

std::vector<Mark> many_marks() {
  std::vector<Mark> marks;
  marks.reserve(kMarkCount);
  for (int i = 0; i < kMarkCount; ++i) {
    // Marks are 0.04 s apart with an offset, e.g. i = 1500 gives 60.0123.
    double seconds = i * 0.04 + 0.0123;
    // The time text counts minutes, seconds and the mark within its second: i = 1537 gives
    // "00:01:01 #12". The screenshot path pads 0 to 64 zeros.
    marks.push_back(Mark{fmt::format("mark-lx3k9a-{}", i), seconds,
                         fmt::format("00:{:02}:{:02} #{}", i / 1500 % 60, i / 25 % 60, i % 25),
                         fmt::format("第 {} 条笔记：the speaker changes slides here; check the \"formula\" again.", i),
                         fmt::format("/home/user/.local/share/Kestrino/screenshots/{:064}/mark-lx3k9a-{}.png", 0, i)});
  }
  return marks;
}

struct Fixture {
  Fixture() {
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` must be a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrino-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    // APPDATA points at the new folder before any storage call in this program runs.
    setenv("APPDATA", folder.c_str(), 1);
    if (sodium_init() < 0) std::abort();
    // The random key is used only by the two floor benchmarks.
    randombytes_buf(key, sizeof key);
    marks = many_marks();
    // The document bytes serve as the floor's plaintext and as the byte count every benchmark
    // reports.
    plaintext = write_mark_document(MarkDocument{1, kVideo, marks});
  }
  ~Fixture() { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::vector<Mark> marks;
  std::string plaintext;
  unsigned char key[32];
};

Fixture& fixture() {
  // Built on first use and destroyed at exit, which removes the folder and everything written in
  // it.
  static Fixture instance;
  return instance;
}

void BM_SaveMarks(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    if (!save_marks(kVideo, f.marks)) state.SkipWithError("save failed");
  }
  // Reporting the document size rather than the file size keeps the throughput of all four
  // benchmarks comparable.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.plaintext.size()));
}

// Encrypt the document's bytes and write them to a file with fsync: no formatting, no temporary
// file, no rename.
void BM_SaveFloor(benchmark::State& state) {
  auto& f = fixture();
  auto path = f.folder / "floor.bin";
  for (auto _ : state) {
    // The envelope is 6 leading bytes left zero, a 12-byte nonce at offset 6, the ciphertext at 18
    // and a 16-byte tag after it: 34 bytes over the plaintext.
    std::string envelope(f.plaintext.size() + 34, '\0');
    auto* out = reinterpret_cast<unsigned char*>(envelope.data());
    // A fresh nonce is drawn on every iteration, so its cost counts in the floor.
    randombytes_buf(out + 6, 12);
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(out + 18, out + 18 + f.plaintext.size(), nullptr,
                                                       reinterpret_cast<const unsigned char*>(f.plaintext.data()),
                                                       f.plaintext.size(), nullptr, 0, nullptr, out + 6, f.key);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, envelope.data(), envelope.size()) != static_cast<ssize_t>(envelope.size()) ||
        ::fsync(fd) != 0) {
      state.SkipWithError("floor write failed");
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.plaintext.size()));
}

void BM_LoadMarks(benchmark::State& state) {
  auto& f = fixture();
  // Saving once before the loop leaves only loading in the timed part.
  if (!save_marks(kVideo, f.marks)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto marks = load_marks(kVideo);
    // Checking the count catches a load that succeeds but loses marks.
    if (!marks || marks->size() != f.marks.size()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(marks);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.plaintext.size()));
}

// Read the encrypted bytes back and decrypt them: no parsing.
void BM_LoadFloor(benchmark::State& state) {
  auto& f = fixture();
  // Sealed once outside the timed loop; only reading and decrypting are measured.
  std::string envelope(f.plaintext.size() + 34, '\0');
  auto* sealed = reinterpret_cast<unsigned char*>(envelope.data());
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed + 18, sealed + 18 + f.plaintext.size(), nullptr,
                                                     reinterpret_cast<const unsigned char*>(f.plaintext.data()),
                                                     f.plaintext.size(), nullptr, 0, nullptr, sealed + 6, f.key);
  auto path = f.folder / "floor-read.bin";
  // Written without fsync, since this file's write is never timed.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(envelope.data(), 1, envelope.size(), file);
  std::fclose(file);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string data(envelope.size(), '\0');
    if (::read(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) state.SkipWithError("read failed");
    ::close(fd);
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    // Subtracting the 34 bytes of header and tag leaves the ciphertext length.
    std::size_t length = data.size() - 34;
    // Decrypts in place over the ciphertext and checks the tag stored right after it.
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(bytes + 18, nullptr, bytes + 18, length,
                                                           bytes + 18 + length, nullptr, 0, bytes + 6, f.key) != 0) {
      state.SkipWithError("decrypt failed");
    }
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.plaintext.size()));
}

// Real time counts the waits in fsync and file reads; it also gives the names the "/real_time"
// suffix that main looks up.
BENCHMARK(BM_SaveMarks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadMarks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only iteration runs without error are kept, so aggregates and failed runs never enter a ratio;
  // the adjusted time is per iteration in milliseconds, so ratios are unitless.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace
}  // namespace kestrino

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrino::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* name, const char* floor) {
    auto a = reporter.seconds.find(name);
    auto b = reporter.seconds.find(floor);
    // A benchmark that was filtered out or failed leaves its ratio unprinted, as does a floor of
    // zero.
    if (a == reporter.seconds.end() || b == reporter.seconds.end() || b->second <= 0) return;
    std::printf("%s / %s = %.2fx\n", name, floor, a->second / b->second);
  };
  std::printf("%d marks, document of %zu bytes; goal: save and load at most 1.5x the save floor\n",
              kestrino::kMarkCount, kestrino::fixture().plaintext.size());
  ratio("BM_SaveMarks/real_time", "BM_SaveFloor/real_time");
  // Loading is also held to the save floor, matching the goal; e.g. 12 ms against 8 ms prints
  // 1.50x.
  ratio("BM_LoadMarks/real_time", "BM_SaveFloor/real_time");
  ratio("BM_LoadMarks/real_time", "BM_LoadFloor/real_time");
  benchmark::Shutdown();
  return 0;
}
