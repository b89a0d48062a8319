/*
 * Recognises a screenshot's format from its first bytes, hands the bytes to that format's decoder
 * and narrows the result to 8-bit grey or RGB. decode_image dispatches on the format and lends
 * `scratch` to the PNG decoder alone. to_eight_bit then drops alpha and narrows wider samples, and
 * as_rgb widens grey to three channels, each taking the previous result by value.
 */
#include "export/image_decode.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "export/image_formats.h"

namespace kestrino::image {
namespace {

struct Signature {
  std::string_view bytes;
  Format format;
};

using namespace std::string_view_literals;

// Order matters: the first signature the data begins with decides.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, Format::Png},
    Signature{"\xff\xd8\xff"sv, Format::Jpeg},
    Signature{"GIF89a"sv, Format::Gif},
    Signature{"GIF87a"sv, Format::Gif},
    Signature{"RIFF"sv, Format::WebP},
    Signature{"MM\x00\x2a"sv, Format::Tiff},
    Signature{"II\x2a\x00"sv, Format::Tiff},
    Signature{"DDS "sv, Format::Dds},
    Signature{"BM"sv, Format::Bmp},
    Signature{"\x00\x00\x01\x00"sv, Format::Ico},
    Signature{"#?RADIANCE"sv, Format::Hdr},
    Signature{"P1"sv, Format::Pnm},
    Signature{"P2"sv, Format::Pnm},
    Signature{"P3"sv, Format::Pnm},
    Signature{"P4"sv, Format::Pnm},
    Signature{"P5"sv, Format::Pnm},
    Signature{"P6"sv, Format::Pnm},
    Signature{"P7"sv, Format::Pnm},
    Signature{"farbfeld"sv, Format::Farbfeld},
    Signature{"\x00\x00\x00\x20" "ftypavif"sv, Format::Avif},
    Signature{"\x00\x00\x00\x1c" "ftypavif"sv, Format::Avif},
    Signature{"v/1\x01"sv, Format::OpenExr},
    Signature{"qoif"sv, Format::Qoi},
};

// Divides by 257, which is 65535 / 255, rounding to nearest: 65535 gives 65663 / 257 = 255, 128
// gives 0 and 129 gives 1.
std::uint8_t sixteen_to_eight(std::uint16_t v) { return std::uint8_t((std::uint32_t(v) + 128) / 257); }

std::uint8_t float_to_eight(float v) {
  // NaN fails both comparisons and ends up as 0.
  const float clamped = v >= 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
  // lround rounds halves away from zero, so 0.5 scales to 127.5 and becomes 128.
  return std::uint8_t(std::lround(clamped * 255.0f));
}

std::uint8_t to_eight(std::uint8_t v) { return v; }
std::uint8_t to_eight(std::uint16_t v) { return sixteen_to_eight(v); }
std::uint8_t to_eight(float v) { return float_to_eight(v); }

// Keeps the first `Out` samples of every pixel of `In` (grey of grey and alpha, RGB of RGBA), each
// narrowed to 8 bits.
template <int In, int Out, class Sample>
void copy_narrowed(const Sample* in, std::uint8_t* out, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, in += In, out += Out) {
    // Within a pixel each sample is read before its output is written, so `out` may start at `in`.
    for (int c = 0; c < Out; ++c) out[c] = to_eight(in[c]);
  }
}

// The channel count is fixed at compile time so that each loop is a plain, unrolled copy.
template <class Sample>
void copy_narrowed(const Sample* in, int channels, std::uint8_t* out, std::size_t pixels) {
  switch (channels) {
    case 1: return copy_narrowed<1, 1>(in, out, pixels);
    case 2: return copy_narrowed<2, 1>(in, out, pixels);
    case 3: return copy_narrowed<3, 3>(in, out, pixels);
    // Every count other than 1, 2 and 3 takes the RGBA path, keeping three of every four samples.
    default: return copy_narrowed<4, 3>(in, out, pixels);
  }
}

}  // namespace

std::optional<Format> identify_format(std::string_view bytes) {
  for (const auto& signature : kSignatures) {
    // Every signature is non-empty, so empty data yields none; any data beginning with RIFF counts
    // as WebP.
    if (bytes.starts_with(signature.bytes)) return signature.format;
  }
  return std::nullopt;
}

Result<DecodedImage> decode_image(Format format, std::string_view bytes, std::uint64_t limit,
                                  DecodeScratch* scratch) {
  switch (format) {
    case Format::Png: return decode_png(bytes, limit, scratch);
    case Format::Jpeg: return decode_jpeg(bytes, limit);
    case Format::Gif: return decode_gif(bytes, limit);
    case Format::WebP: return decode_webp(bytes, limit);
    case Format::Tiff: return decode_tiff(bytes, limit);
    case Format::Dds: return decode_dds(bytes, limit);
    case Format::Bmp: return decode_bmp(bytes, limit);
    case Format::Ico: return decode_ico(bytes, limit);
    case Format::Hdr: return decode_hdr(bytes, limit);
    case Format::Pnm: return decode_pnm(bytes, limit);
    case Format::Farbfeld: return decode_farbfeld(bytes, limit);
    case Format::Avif: return Error{"AVIF is recognised but not supported"};
    case Format::OpenExr: return decode_exr(bytes, limit);
    case Format::Qoi: return decode_qoi(bytes, limit);
  }
  // Every case returns, so only a value outside the enumerators, such as one cast from an integer,
  // reaches here.
  return Error{"unknown format"};
}

EightBitImage to_eight_bit(DecodedImage image) {
  const int kept = image.channels < 3 ? 1 : 3;
  // Multiplied in size_t, since two 32-bit sizes such as 70000 × 70000 have a product that
  // overflows 32 bits.
  const std::size_t pixels = std::size_t(image.width) * image.height;
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&image.samples);
  if (bytes != nullptr) {
    // Each pixel's kept samples land at or before where its own were read from.
    if (image.channels != kept) copy_narrowed(bytes->data(), image.channels, bytes->data(), pixels);
    // Shrinks to the kept samples, for example a 2 × 2 RGBA picture from 16 to 12 bytes; grey or
    // RGB keep their size.
    bytes->resize(pixels * std::size_t(kept));
    return {image.width, image.height, kept, std::move(*bytes)};
  }
  EightBitImage eight{image.width, image.height, kept, std::vector<std::uint8_t>(pixels * std::size_t(kept))};
  // The lambda is also built for the 8-bit vector, though that case returned above; the wider
  // samples are released with `image` on return.
  std::visit([&](const auto& samples) { copy_narrowed(samples.data(), image.channels, eight.samples.data(), pixels); },
             image.samples);
  return eight;
}

RgbImage as_rgb(EightBitImage image) {
  if (image.channels == 3) return {image.width, image.height, std::move(image.samples)};
  // Any other channel count is read as grey, one sample per pixel, so a 2 × 1 picture's 2 samples
  // become 6 bytes.
  std::vector<std::uint8_t> rgb(image.samples.size() * 3);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = image.samples[i];
  }
  return {image.width, image.height, std::move(rgb)};
}

}  // namespace kestrino::image
