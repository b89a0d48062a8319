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

std::uint8_t sixteen_to_eight(std::uint16_t v) { return std::uint8_t((std::uint32_t(v) + 128) / 257); }

std::uint8_t float_to_eight(float v) {
  // NaN fails both comparisons and ends up as 0.
  const float clamped = v >= 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
  return std::uint8_t(std::lround(clamped * 255.0f));
}

std::uint8_t to_eight(std::uint8_t v) { return v; }
std::uint8_t to_eight(std::uint16_t v) { return sixteen_to_eight(v); }
std::uint8_t to_eight(float v) { return float_to_eight(v); }

template <int Channels, class Sample>
void copy_as_rgb(const Sample* in, std::uint8_t* out, std::size_t pixels) {
  constexpr bool kGrey = Channels < 3;
  for (std::size_t i = 0; i < pixels; ++i, in += Channels, out += 3) {
    out[0] = to_eight(in[0]);
    out[1] = to_eight(in[kGrey ? 0 : 1]);
    out[2] = to_eight(in[kGrey ? 0 : 2]);
  }
}

// The channel count is fixed at compile time so that each loop is a plain, unrolled copy.
template <class Sample>
void copy_as_rgb(const std::vector<Sample>& samples, int channels, std::uint8_t* out, std::size_t pixels) {
  switch (channels) {
    case 1: return copy_as_rgb<1>(samples.data(), out, pixels);
    case 2: return copy_as_rgb<2>(samples.data(), out, pixels);
    case 3: return copy_as_rgb<3>(samples.data(), out, pixels);
    default: return copy_as_rgb<4>(samples.data(), out, pixels);
  }
}

}  // namespace

std::optional<Format> identify_format(std::string_view bytes) {
  for (const auto& signature : kSignatures) {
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
  return Error{"unknown format"};
}

RgbImage to_rgb8(DecodedImage image) {
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&image.samples);
  const std::size_t pixels = std::size_t(image.width) * image.height;
  if (bytes != nullptr && image.channels == 3) return {image.width, image.height, std::move(*bytes)};
  if (bytes != nullptr && image.channels == 4) {
    // Each pixel's three bytes land at or before where its four were read from.
    copy_as_rgb<4>(bytes->data(), bytes->data(), pixels);
    bytes->resize(pixels * 3);
    return {image.width, image.height, std::move(*bytes)};
  }
  RgbImage rgb{image.width, image.height, std::vector<std::uint8_t>(pixels * 3)};
  std::visit([&](const auto& samples) { copy_as_rgb(samples, image.channels, rgb.pixels.data(), pixels); },
             image.samples);
  return rgb;
}

}  // namespace kestrino::image
