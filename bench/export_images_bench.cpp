// The screenshot picture of one mark: a 1920 × 1080 PNG screenshot (made with ImageMagick)
// decoded, fitted to 780 × 439 with Lanczos-3 and encoded as JPEG. The whole preparation reports
// how its time divides between the stages; each stage also runs on its own.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "export/image_decode.h"
#include "export/image_resize.h"
#include "export/screenshot_image.h"
#include "storage/atomic_write.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrino;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

// Something like a video frame under a player's interface: smooth gradients with grain, and
// sharp-edged panels of flat colour.
image::RgbImage screenshot_pixels() {
  // Row-major, three bytes per pixel: 1920 × 1080 × 3 = 6,220,800 bytes, and the pixel at (x, y)
  // starts at (y × 1920 + x) × 3.
  image::RgbImage picture{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 3)};
  // A fixed seed keeps the grain, and so the PNG's bytes and size, the same from run to run.
  std::mt19937 random(42);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &picture.pixels[(std::size_t(y) * kWidth + x) * 3];
      // A band over rows 901 to 999, and right of column 1600 stripes of 40 rows in every 120
      // (rows where y / 40 is a multiple of 3, such as 0 to 39 and 120 to 159).
      const bool panel = (y > 900 && y < 1000) || (x > 1600 && (y / 40) % 3 == 0);
      // sin × cos lies in [-1, 1], so wave lies in [0, 1] and red is at most 200 before grain;
      // each channel is clamped to 0..255 after the grain is added.
      const double wave = 0.5 + 0.5 * std::sin(x * 0.01) * std::cos(y * 0.013);
      p[0] = panel ? 32 : std::uint8_t(std::clamp(int(wave * 200) + grain(random), 0, 255));
      p[1] = panel ? 36 : std::uint8_t(std::clamp(int(x * 255 / kWidth) + grain(random), 0, 255));
      p[2] = panel ? 48 : std::uint8_t(std::clamp(int(y * 255 / kHeight) + grain(random), 0, 255));
    }
  }
  return picture;
}

// The PNG is written by ImageMagick, as a player's screenshot would be by its own encoder.
std::string encode_png(const testing::TempDir& dir, const image::RgbImage& picture) {
  // A binary PPM header such as "P6\n1920 1080\n255\n", followed directly by the raw RGB bytes,
  // which is what convert reads.
  const std::string header = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  const auto ppm = dir.write("source.ppm", header + std::string(picture.pixels.begin(), picture.pixels.end()));
  const auto png = dir / "source.png";
  // Any failure of convert aborts, so no benchmark runs without its source picture.
  if (std::system(("convert '" + ppm.string() + "' 'PNG24:" + png.string() + "'").c_str()) != 0) std::abort();
  std::ifstream in(png, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Members are built in declaration order: pixels before png, png before plain_path, and
// encrypted_path before the constructor body uses it. Reordering them would read members not yet
// built.
struct Fixture {
  testing::TempDir dir;
  image::RgbImage pixels = screenshot_pixels();
  std::string png = encode_png(dir, pixels);
  std::string plain_path = dir.write("plain.png", png).string();
  std::string encrypted_path = (dir / "encrypted.png").string();

  Fixture() {
    // The encrypted file holds the same PNG bytes as the plain one, so the two preparations differ
    // only in how the file is read.
    if (!write_encrypted_atomic(encrypted_path, png)) std::abort();
  }
};

Fixture& fixture() {
  // Built once, on first use by any benchmark, so the ImageMagick run and the encrypted write
  // happen once per process and every benchmark shares the same files.
  static Fixture instance;
  return instance;
}

double milliseconds(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// With the memory one thread of the export keeps from one picture to the next.
void prepare_with_shares(benchmark::State& state, const std::string& path) {
  // times and scratch live across all iterations; the shares computed after the loop use whatever
  // times holds once the loop ends.
  ScreenshotStageTimes times;
  ScreenshotScratch scratch;
  for (auto _ : state) {
    auto jpeg = prepare_screenshot_image(path, scratch, &times);
    if (!jpeg) state.SkipWithError("no picture");
    benchmark::DoNotOptimize(jpeg);
  }
  // Each counter is a stage's percentage of the five stages' sum: a read of 2 ms out of a 40 ms
  // total gives read% = 5.
  const double total = milliseconds(times.read + times.decode + times.convert + times.resize + times.encode);
  const auto share = [&](std::chrono::nanoseconds stage) { return benchmark::Counter(100.0 * milliseconds(stage) / total); };
  state.counters["read%"] = share(times.read);
  state.counters["decode%"] = share(times.decode);
  state.counters["convert%"] = share(times.convert);
  state.counters["resize%"] = share(times.resize);
  state.counters["encode%"] = share(times.encode);
}

void BM_PreparePlainScreenshot(benchmark::State& state) { prepare_with_shares(state, fixture().plain_path); }
void BM_PrepareEncryptedScreenshot(benchmark::State& state) { prepare_with_shares(state, fixture().encrypted_path); }

void BM_DecodePng(benchmark::State& state) {
  const std::string& png = fixture().png;
  for (auto _ : state) {
    auto decoded = image::decode_image(image::Format::Png, png, image::kDecodeLimit);
    benchmark::DoNotOptimize(decoded);
  }
}

void BM_ResizeLanczos3(benchmark::State& state) {
  // The target is computed once from the full size with fitted_size, outside the timed loop.
  const image::Size target = image::fitted_size({kWidth, kHeight});
  const image::RgbImage& pixels = fixture().pixels;
  for (auto _ : state) {
    auto resized = image::resize_lanczos3(pixels, target);
    benchmark::DoNotOptimize(resized);
  }
}

void BM_EncodeJpeg(benchmark::State& state) {
  const image::Size target = image::fitted_size({kWidth, kHeight});
  // The resize is done once before the loop, so only the JPEG encoding is timed.
  const image::RgbImage resized = image::resize_lanczos3(fixture().pixels, target);
  for (auto _ : state) {
    auto jpeg = encode_screenshot_jpeg(resized.pixels.data(), target.width, target.height);
    benchmark::DoNotOptimize(jpeg);
  }
}

BENCHMARK(BM_PreparePlainScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareEncryptedScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeLanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
