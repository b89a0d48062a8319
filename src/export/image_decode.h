#pragma once

// Decoding of screenshot files of any supported format into one in-memory picture, and its
// conversion to 8-bit RGB.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kestrino::image {

enum class Format { Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Pnm, Farbfeld, Avif, OpenExr, Qoi };

// The format whose signature the data begins with, tried in a fixed order; none for anything else
// (an empty file, text, formats without a signature such as TGA).
std::optional<Format> identify_format(std::string_view bytes);

// The most decoded pixel data one picture may take: width × height × bytes per pixel.
inline constexpr std::uint64_t kDecodeLimit = 536'870'912;

// A decoded picture: `channels` samples per pixel (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), rows
// top to bottom and back to back, samples of 8 or 16 bits or 32-bit floats.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>> samples;
};

// Memory a thread keeps from one decoding to the next; what it holds between two means nothing.
struct DecodeScratch {
  std::vector<std::uint8_t> samples;  // taken by an 8-bit picture whose decoder writes every sample
  std::string joined;                 // a PNG's image data gathered from its chunks
};

// A picture of 8-bit RGB, three bytes per pixel.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A picture of 8-bit samples: one per pixel for a grey source, else three (RGB). A grey picture
// stands for the RGB one whose three channels all hold its sample: it takes a third of the memory
// and of the work, with the same result.
struct EightBitImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> samples;
};

// Decodes `bytes` as `format`. Fails on damaged or truncated data, on variants the decoder does
// not handle, on AVIF, and on a picture whose decoded data would exceed `limit` bytes; the limit is
// checked before the pixel memory is taken. `scratch`, when given, lends memory kept from an
// earlier picture, which saves taking (and clearing) fresh memory for each of a run of pictures.
Result<DecodedImage> decode_image(Format format, std::string_view bytes, std::uint64_t limit,
                                  DecodeScratch* scratch = nullptr);

// Alpha is dropped without blending, a 16-bit sample v becomes (v + 128) / 257 and a float v
// becomes round(clamp(v, 0, 1) × 255); grey stays one sample per pixel. Takes the picture, so that
// 8-bit grey or RGB is handed on without a copy, 8-bit with alpha is narrowed in its own memory and
// anything else is released once converted.
EightBitImage to_eight_bit(DecodedImage image);

// Grey copied to all three channels; RGB handed on as it is.
RgbImage as_rgb(EightBitImage image);

}  // namespace kestrino::image
