#include "export/screenshot_image.h"

#include <turbojpeg.h>

#include <memory>
#include <new>

#include "export/image_decode.h"
#include "export/image_resize.h"
#include "storage/local_file.h"

namespace kestrino {
namespace {

constexpr int kJpegQuality = 80;

// Adds the time since the last call to the stage it is given, when timing was asked for.
class StageClock {
 public:
  explicit StageClock(ScreenshotStageTimes* times) : times_(times) {}

  void lap(std::chrono::nanoseconds ScreenshotStageTimes::*stage) {
    if (times_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    times_->*stage += now - last_;
    last_ = now;
  }

 private:
  ScreenshotStageTimes* times_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Only a regular file within the stored-file limit is read (read_local_file refuses the rest).
std::optional<std::string> read_screenshot_file(const std::string& path) {
  auto bytes = read_local_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<image::EightBitImage> decode_to_eight_bit(std::string bytes, ScreenshotScratch& scratch,
                                                        StageClock& clock) {
  const auto format = image::identify_format(bytes);
  if (!format) return std::nullopt;
  auto decoded = image::decode_image(*format, bytes, image::kDecodeLimit, &scratch.decode);
  if (!decoded) return std::nullopt;
  std::string().swap(bytes);
  clock.lap(&ScreenshotStageTimes::decode);
  image::EightBitImage eight = image::to_eight_bit(std::move(*decoded));
  clock.lap(&ScreenshotStageTimes::convert);
  return eight;
}

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// Writes into `buffer`, kept for the next picture, and answers a copy of exactly the JPEG's size:
// the document holds every picture until it is saved, and should not hold the worst-case room.
Result<std::string> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                std::string& buffer) {
  std::unique_ptr<void, TjDestroy> handle(tjInitCompress());
  if (!handle) return Error{"JPEG: cannot start the encoder"};
  const unsigned long capacity = tjBufSize(int(width), int(height), TJSAMP_444);
  if (capacity == static_cast<unsigned long>(-1)) return Error{std::string("JPEG: ") + tjGetErrorStr2(nullptr)};
  if (buffer.size() < capacity) buffer.resize(capacity);
  auto* out = reinterpret_cast<unsigned char*>(buffer.data());
  unsigned long size = buffer.size();
  if (tjCompress2(handle.get(), rgb, int(width), 0, int(height), TJPF_RGB, &out, &size, TJSAMP_444, kJpegQuality,
                  TJFLAG_NOREALLOC) != 0) {
    return Error{std::string("JPEG: ") + tjGetErrorStr2(handle.get())};
  }
  return std::string(buffer.data(), size);
}

std::optional<ScreenshotJpeg> prepare(const std::string& path, ScreenshotScratch& scratch, StageClock& clock) {
  auto bytes = read_screenshot_file(path);
  if (!bytes) return std::nullopt;
  clock.lap(&ScreenshotStageTimes::read);
  auto picture = decode_to_eight_bit(std::move(*bytes), scratch, clock);
  if (!picture) return std::nullopt;
  const image::Size size = image::fitted_size({picture->width, picture->height});
  const bool fits = size == image::Size{picture->width, picture->height};
  if (fits) {
    // Within 780 × 969 the picture is small; grey becomes RGB for the encoder here.
    scratch.fitted = image::as_rgb(std::move(*picture));
  } else {
    scratch.fitted.width = size.width;
    scratch.fitted.height = size.height;
    image::resize_lanczos3(*picture, scratch.fitted, scratch.resize);
    clock.lap(&ScreenshotStageTimes::resize);
  }
  auto jpeg = encode_jpeg(scratch.fitted.pixels.data(), size.width, size.height, scratch.jpeg);
  // The next picture decodes into the larger buffer this one used.
  scratch.decode.samples = fits ? std::move(scratch.fitted.pixels) : std::move(picture->samples);
  if (!jpeg) return std::nullopt;
  clock.lap(&ScreenshotStageTimes::encode);
  return ScreenshotJpeg{std::move(*jpeg), size.width, size.height};
}

}  // namespace

std::optional<ScreenshotJpeg> prepare_screenshot_image(const std::string& path, ScreenshotStageTimes* times) {
  ScreenshotScratch scratch;
  return prepare_screenshot_image(path, scratch, times);
}

std::optional<ScreenshotJpeg> prepare_screenshot_image(const std::string& path, ScreenshotScratch& scratch,
                                                       ScreenshotStageTimes* times) {
  StageClock clock(times);
  try {
    return prepare(path, scratch, clock);
  } catch (const std::bad_alloc&) {
    scratch = {};  // what a picture too large for memory left behind is not worth keeping
    return std::nullopt;  // a picture within the limit that still does not fit in memory
  }
}

Result<std::string> encode_screenshot_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  std::string buffer;
  return encode_jpeg(rgb, width, height, buffer);
}

}  // namespace kestrino
