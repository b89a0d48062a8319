// OpenEXR through the OpenEXR library, read from memory through its RGBA interface (which also
// turns luminance files into RGB). The data window is the picture.

#include <IexBaseExc.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <exception>

#include "export/image_formats.h"

namespace kestrino::image {
namespace {

// Serves the library's reads from `bytes`, which must outlive the stream; seeks are taken as
// given, so a seek past the end makes the next read throw.
class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(std::string_view bytes) : Imf::IStream("screenshot"), bytes_(bytes) {}

  bool read(char out[], int n) override {
    // A read past the end throws, which decode_exr turns into an Error: reading 10 bytes at
    // position 95 of 100 throws.
    if (n < 0 || position_ > bytes_.size() || bytes_.size() - position_ < std::uint64_t(n)) {
      throw Iex::InputExc("unexpected end of the data");
    }
    std::memcpy(out, bytes_.data() + position_, std::size_t(n));
    position_ += std::uint64_t(n);
    // False once the last byte has been read.
    return position_ < bytes_.size();
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t position) override { position_ = position; }

 private:
  std::string_view bytes_;
  std::uint64_t position_ = 0;
};

Result<DecodedImage> read_exr(std::string_view bytes, std::uint64_t limit) {
  MemoryStream stream(bytes);
  Imf::RgbaInputFile file(stream, 0);
  const Imath::Box2i window = file.dataWindow();
  // Bounds are inclusive, so a window from 0 to 99 is 100 wide; 64 bits keep extreme bounds from
  // overflowing.
  const std::int64_t width = std::int64_t(window.max.x) - window.min.x + 1;
  const std::int64_t height = std::int64_t(window.max.y) - window.min.y + 1;
  if (width <= 0 || height <= 0) return Error{"OpenEXR: empty data window"};
  const int channels = (file.channels() & Imf::WRITE_A) ? 4 : 3;
  auto image = new_image<float>(std::uint64_t(width), std::uint64_t(height), channels, limit);
  if (!image) return image;
  // Taken only after new_image has checked the limit, so an oversized window fails before any
  // pixel memory is taken.
  std::vector<Imf::Rgba> halves(std::size_t(width) * std::size_t(height));
  // The frame buffer is addressed in the file's coordinates, whose window need not start at 0.
  const std::ptrdiff_t origin = std::ptrdiff_t(window.min.x) + std::ptrdiff_t(window.min.y) * width;
  // A window starting at 10, 20 with width 100 gives an origin of 2010, so that pixel lands on
  // halves[0].
  file.setFrameBuffer(halves.data() - origin, 1, std::size_t(width));
  file.readPixels(window.min.y, window.max.y);
  float* out = samples_of<float>(*image);
  for (const Imf::Rgba& pixel : halves) {
    *out++ = pixel.r;
    *out++ = pixel.g;
    *out++ = pixel.b;
    if (channels == 4) *out++ = pixel.a;
  }
  return image;
}

}  // namespace

Result<DecodedImage> decode_exr(std::string_view bytes, std::uint64_t limit) {
  try {
    return read_exr(bytes, limit);
  } catch (const std::exception& error) {
    return Error{std::string("OpenEXR: ") + error.what()};
  }
}

}  // namespace kestrino::image
