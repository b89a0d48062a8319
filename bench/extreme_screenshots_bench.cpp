// Screenshots of extreme shape against their own decoding, in the same run: a grey PNG of
// 200,000,000 × 1 pixels, one of 1 × 200,000,000 (both within the decoding limit, a few hundred KB
// each) and an ordinary 1920 × 1080 RGB screenshot. Each file is read and decoded alone, and
// prepared for the PDF (read, decoded, fitted to 780 × 969, encoded as JPEG), every measurement in
// a process of its own so that each has its own peak memory. Printed per shape: the median times
// and their ratio (goal: a preparation takes about what its decoding takes), and the memory the
// preparation added at its peak against the decoded picture's size (goal: under 2×).
//
//   extreme_screenshots_bench [--runs R]

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "export/image_decode.h"
#include "export/screenshot_image.h"
#include "storage/local_file.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// ---- the PNG files, written row by row through zlib so that no picture is held in memory ----

void append_u32_be(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xff);
}

void write_chunk(std::ofstream& out, const char* type, const std::string& data) {
  std::string chunk;
  append_u32_be(chunk, std::uint32_t(data.size()));
  chunk += type;
  chunk += data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(chunk.size() - 4));
  append_u32_be(chunk, std::uint32_t(crc));
  out.write(chunk.data(), std::streamsize(chunk.size()));
}

// `row(y, samples)` fills one row's samples; `channels` 1 is grey, 3 RGB, 8 bits each.
void write_png(const std::string& path, std::uint32_t width, std::uint32_t height, int channels,
               const std::function<void(std::uint32_t, std::uint8_t*)>& row) {
  std::ofstream out(path, std::ios::binary);
  out.write("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  append_u32_be(header, width);
  append_u32_be(header, height);
  header += char(8);
  header += char(channels == 1 ? 0 : 2);
  header += std::string(3, '\0');
  write_chunk(out, "IHDR", header);

  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) fail("zlib: cannot start");
  const std::size_t row_bytes = std::size_t(width) * channels;
  // Short rows go out many at a time, so that a picture of a million rows is not a million calls.
  const std::size_t rows_per_batch = std::max<std::size_t>(1, (1u << 20) / (row_bytes + 1));
  std::vector<std::uint8_t> raw;
  std::string compressed(1 << 20, '\0');
  std::string idat;
  auto flush = [&](int mode) {
    stream.next_in = raw.data();
    stream.avail_in = uInt(raw.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
      stream.avail_out = uInt(compressed.size());
      deflate(&stream, mode);
      idat.append(compressed.data(), compressed.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    raw.clear();
    if (idat.size() >= (1u << 20) || mode == Z_FINISH) {
      write_chunk(out, "IDAT", idat);
      idat.clear();
    }
  };
  // One row of millions of samples is handed to zlib in slices of the batch's size.
  std::vector<std::uint8_t> samples(row_bytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    row(y, samples.data());
    raw.push_back(0);  // filter: none
    for (std::size_t at = 0; at < row_bytes;) {
      const std::size_t take = std::min(row_bytes - at, (std::size_t(1) << 20) - raw.size());
      raw.insert(raw.end(), samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + take));
      at += take;
      if (raw.size() >= (1u << 20)) flush(Z_NO_FLUSH);
    }
    if ((y + 1) % rows_per_batch == 0) flush(Z_NO_FLUSH);
  }
  flush(Z_FINISH);
  deflateEnd(&stream);
  write_chunk(out, "IEND", "");
}

// ---- one measurement in a process of its own ----

struct Measurement {
  double seconds = 0;
  double resize_seconds = 0;
  std::uint64_t peak_added = 0;  // bytes resident at the peak beyond those before the work
  std::uint64_t decoded_bytes = 0;
  bool ok = false;
};

std::uint64_t decoded_size(const kestrino::image::DecodedImage& image) {
  const std::size_t sample = std::visit([](const auto& samples) { return sizeof(samples[0]); }, image.samples);
  return std::uint64_t(image.width) * image.height * std::uint64_t(image.channels) * sample;
}

// In the measuring process: a small picture is prepared first, so that the code of the decoders
// and the encoder is resident and only the memory of the work itself is counted; then the peak of
// resident memory is reset and the work done. Both kinds read the file the same way.
Measurement measure(const std::string& kind, const std::string& path, const std::string& warm_up) {
  kestrino::prepare_screenshot_image(warm_up);
  kestrino::testing::reset_memory_peak();
  const std::uint64_t before = kestrino::testing::status_kib("VmRSS:");
  Measurement m;
  const auto start = Clock::now();
  if (kind == "decode") {
    auto bytes = kestrino::read_local_file(path);
    if (!bytes) fail("cannot read " + path);
    auto decoded = kestrino::image::decode_image(*kestrino::image::identify_format(*bytes), *bytes,
                                                 kestrino::image::kDecodeLimit);
    m.ok = decoded.ok();
    if (m.ok) m.decoded_bytes = decoded_size(*decoded);
  } else {
    kestrino::ScreenshotStageTimes times;
    m.ok = kestrino::prepare_screenshot_image(path, &times).has_value();
    m.resize_seconds = std::chrono::duration<double>(times.resize).count();
  }
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_added = (kestrino::testing::status_kib("VmHWM:") - before) * 1024;
  return m;
}

// Runs this program again to measure one kind of work on `path`, and reads what it printed.
Measurement in_own_process(const char* kind, const std::string& path, const std::string& warm_up) {
  int channel[2];
  if (pipe(channel) != 0) fail("pipe failed");
  const pid_t child = fork();
  if (child < 0) fail("fork failed");
  if (child == 0) {
    dup2(channel[1], STDOUT_FILENO);
    close(channel[0]);
    close(channel[1]);
    execl("/proc/self/exe", "extreme_screenshots_bench", "--measure", kind, path.c_str(), warm_up.c_str(), nullptr);
    _exit(127);
  }
  close(channel[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Measurement m;
  int ok = 0;
  if (std::sscanf(out.c_str(), "%lf %lf %lu %lu %d", &m.seconds, &m.resize_seconds, &m.peak_added,
                  &m.decoded_bytes, &ok) != 5) {
    return {};
  }
  m.ok = ok != 0;
  return m;
}

Measurement median(std::vector<Measurement> runs) {
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
  Measurement m = runs[runs.size() / 2];
  for (const auto& run : runs) {
    m.peak_added = std::max(m.peak_added, run.peak_added);
    m.ok = m.ok && run.ok;
  }
  return m;
}

struct Shape {
  std::string name;
  std::uint32_t width, height;
  int channels;
  std::function<void(std::uint32_t, std::uint8_t*)> row;
};

// Bands that change every so many samples, over which the filter has something to average.
void banded_row(std::uint32_t y, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = std::uint8_t(((i + y) >> 16) * 37);
}

// Like a frame under a player's controls: smooth gradients with grain, and flat panels.
void screenshot_row(std::uint32_t y, std::uint8_t* out) {
  std::uint32_t grain = y * 2654435761u;
  for (std::uint32_t x = 0; x < 1920; ++x, out += 3) {
    grain = grain * 1664525u + 1013904223u;
    const int noise = int(grain >> 28) - 8;
    const bool panel = (y > 900 && y < 1000) || (x > 1600 && (y / 40) % 3 == 0);
    out[0] = panel ? 32 : std::uint8_t(std::clamp(int(x * 200 / 1920) + noise, 0, 255));
    out[1] = panel ? 36 : std::uint8_t(std::clamp(int(x * 255 / 1920) + noise, 0, 255));
    out[2] = panel ? 48 : std::uint8_t(std::clamp(int(y * 255 / 1080) + noise, 0, 255));
  }
}

double mib(std::uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) {
    const Measurement m = measure(argv[2], argv[3], argv[4]);
    std::printf("%.6f %.6f %lu %lu %d\n", m.seconds, m.resize_seconds, m.peak_added, m.decoded_bytes, int(m.ok));
    return 0;
  }
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else fail("usage: extreme_screenshots_bench [--runs R]");
  }
  kestrino::testing::TempDir dir;
  const std::string warm_up = (dir / "warm-up.png").string();
  write_png(warm_up, 64, 64, 3, [](std::uint32_t y, std::uint8_t* out) { std::memset(out, int(y), 64 * 3); });
  const Shape shapes[] = {
      {"200000000 x 1 grey", 200'000'000, 1, 1,
       [](std::uint32_t y, std::uint8_t* out) { banded_row(y, out, 200'000'000); }},
      {"1 x 200000000 grey", 1, 200'000'000, 1,
       [](std::uint32_t y, std::uint8_t* out) { *out = std::uint8_t((y >> 16) * 37); }},
      {"1920 x 1080 RGB", 1920, 1080, 3, screenshot_row},
  };
  std::printf("%-20s %8s | %8s %9s %6s %8s | %8s %13s %13s %6s\n", "shape", "file KiB", "decode s", "prepare s",
              "ratio", "resize s", "decoded", "decoding peak", "preparing peak", "ratio");
  for (const auto& shape : shapes) {
    const std::string path = (dir / "shot.png").string();
    write_png(path, shape.width, shape.height, shape.channels, shape.row);
    const double file_kib = double(std::filesystem::file_size(path)) / 1024.0;
    std::vector<Measurement> decodes, prepares;
    for (int run = 0; run < runs; ++run) {  // in turns, so that a change of load falls on both
      decodes.push_back(in_own_process("decode", path, warm_up));
      prepares.push_back(in_own_process("prepare", path, warm_up));
    }
    const Measurement decode = median(decodes);
    const Measurement prepared = median(prepares);
    if (!decode.ok) fail(shape.name + ": the decoding failed");
    std::printf("%-20s %8.0f | %8.3f %9.3f %5.2fx %8.3f | %4.0f MiB %9.0f MiB %10.0f MiB %5.2fx%s\n",
                shape.name.c_str(), file_kib, decode.seconds, prepared.seconds, prepared.seconds / decode.seconds,
                prepared.resize_seconds, mib(decode.decoded_bytes), mib(decode.peak_added), mib(prepared.peak_added),
                double(prepared.peak_added) / double(decode.decoded_bytes), prepared.ok ? "" : "  (no picture)");
    std::fflush(stdout);
  }
  return 0;
}
