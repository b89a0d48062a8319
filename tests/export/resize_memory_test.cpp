// How much memory fitting a screenshot takes, whatever its shape: counted through operator new,
// which this executable replaces (so these tests live apart from the other picture tests).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "export/image_decode.h"
#include "export/image_resize.h"

namespace {

std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t held = g_held.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  g_held.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace kestrino {
namespace {

// The most memory `work` held at once beyond what was held before it.
template <class Work>
std::size_t peak_during(Work&& work) {
  const std::size_t before = g_held.load();
  g_peak.store(before);
  work();
  return g_peak.load() - before;
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Resampling takes memory for the target and a bounded strip of source rows: neither weights nor
// rows in proportion to the source's width or height.
TEST(ResizeMemory, AnyShapeResamplesWithinMemoryOfTheTargetsOrder) {
  const image::Size cases[] = {{20'000'000, 1}, {1, 20'000'000}, {2'000'000, 3},
                               {3, 2'000'000},  {1920, 1080},    {60'000, 300}};
  for (const auto& source : cases) {
    SCOPED_TRACE(std::to_string(source.width) + " x " + std::to_string(source.height));
    image::RgbImage picture{source.width, source.height,
                            std::vector<std::uint8_t>(std::size_t(source.width) * source.height * 3)};
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = std::uint8_t(i * 7 / 3);
    const std::size_t peak = peak_during([&] { image::resize_lanczos3(picture, image::fitted_size(source)); });
    EXPECT_LT(peak, 40 * kMiB);
  }
}

// A grey picture stays one sample per pixel until it is resampled: no RGB copy three times its size.
TEST(ResizeMemory, GreyPicturesAreNotWidenedToRgb) {
  image::DecodedImage grey{10'000, 1'000, 1, std::vector<std::uint8_t>(10'000'000)};
  const auto* samples = std::get<std::vector<std::uint8_t>>(grey.samples).data();
  std::size_t peak = 0;
  image::EightBitImage eight;
  peak = peak_during([&] { eight = image::to_eight_bit(std::move(grey)); });
  EXPECT_EQ(eight.channels, 1);
  EXPECT_EQ(eight.samples.data(), samples);
  EXPECT_EQ(peak, 0u);
}

}  // namespace
}  // namespace kestrino
