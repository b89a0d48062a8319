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

std::optional<image::RgbImage> decode_to_rgb(std::string bytes, StageClock& clock) {
  const auto format = image::identify_format(bytes);
  if (!format) return std::nullopt;
  auto decoded = image::decode_image(*format, bytes, image::kDecodeLimit);
  if (!decoded) return std::nullopt;
  std::string().swap(bytes);
  clock.lap(&ScreenshotStageTimes::decode);
  image::RgbImage rgb = image::to_rgb8(std::move(*decoded));
  clock.lap(&ScreenshotStageTimes::convert);
  return rgb;
}

std::optional<ScreenshotJpeg> prepare(const std::string& path, StageClock& clock) {
  auto bytes = read_screenshot_file(path);
  if (!bytes) return std::nullopt;
  clock.lap(&ScreenshotStageTimes::read);
  auto rgb = decode_to_rgb(std::move(*bytes), clock);
  if (!rgb) return std::nullopt;
  const image::Size size = image::fitted_size({rgb->width, rgb->height});
  if (size != image::Size{rgb->width, rgb->height}) {
    *rgb = image::resize_lanczos3(*rgb, size);
    clock.lap(&ScreenshotStageTimes::resize);
  }
  auto jpeg = encode_screenshot_jpeg(rgb->pixels.data(), size.width, size.height);
  if (!jpeg) return std::nullopt;
  clock.lap(&ScreenshotStageTimes::encode);
  return ScreenshotJpeg{std::move(*jpeg), size.width, size.height};
}

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::optional<ScreenshotJpeg> prepare_screenshot_image(const std::string& path, ScreenshotStageTimes* times) {
  StageClock clock(times);
  try {
    return prepare(path, clock);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // a picture within the limit that still does not fit in memory
  }
}

Result<std::string> encode_screenshot_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  std::unique_ptr<void, TjDestroy> handle(tjInitCompress());
  if (!handle) return Error{"JPEG: cannot start the encoder"};
  const unsigned long capacity = tjBufSize(int(width), int(height), TJSAMP_444);
  if (capacity == static_cast<unsigned long>(-1)) return Error{std::string("JPEG: ") + tjGetErrorStr2(nullptr)};
  std::string jpeg(capacity, '\0');
  auto* out = reinterpret_cast<unsigned char*>(jpeg.data());
  unsigned long size = jpeg.size();
  if (tjCompress2(handle.get(), rgb, int(width), 0, int(height), TJPF_RGB, &out, &size, TJSAMP_444, kJpegQuality,
                  TJFLAG_NOREALLOC) != 0) {
    return Error{std::string("JPEG: ") + tjGetErrorStr2(handle.get())};
  }
  jpeg.resize(size);
  return jpeg;
}

}  // namespace kestrino
