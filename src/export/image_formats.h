#pragma once

// The decoder of each format, and what they share: taking the pixel memory under the limit and
// reading fixed-size fields.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/image_decode.h"

namespace kestrino::image {

Result<DecodedImage> decode_png(std::string_view bytes, std::uint64_t limit, DecodeScratch* scratch = nullptr);
Result<DecodedImage> decode_jpeg(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_gif(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_webp(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_tiff(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_dds(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_bmp(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_ico(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_hdr(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_pnm(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_farbfeld(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_exr(std::string_view bytes, std::uint64_t limit);
Result<DecodedImage> decode_qoi(std::string_view bytes, std::uint64_t limit);

// Decodes the image data of a non-interlaced PNG with 8- or 16-bit samples into `image`, whose
// size and channels come from the header and whose samples are sized for them: rows as stored,
// 16-bit samples in host order. Every IDAT chunk must carry a matching CRC and their zlib stream
// must hold exactly the picture's rows and a matching check value. False, with the samples left
// undefined, when the data does not pass or takes another path: libspng then decodes it. `joined`
// is room for the IDAT chunks' data when there are several.
bool inflate_png_image(std::string_view png, int bit_depth, DecodedImage& image, std::string& joined);

// Refuses an empty picture and one whose decoded data would exceed `limit` bytes. Sizes come
// straight from file headers, hence 64 bits.
inline Result<void> check_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes,
                                       std::uint64_t limit) {
  if (width == 0 || height == 0) return Error{"the picture is empty"};
  if (width > UINT32_MAX || height > UINT32_MAX) return Error{"the picture is too large"};
  if (width * height > limit / pixel_bytes) return Error{"the decoded picture would exceed the limit"};
  return {};
}

// Takes pixel memory for a picture within the limit: zeroed, unless `storage` lends memory of an
// earlier picture, whose samples it keeps (for decoders that write every sample).
template <class Sample>
Result<DecodedImage> new_image(std::uint64_t width, std::uint64_t height, int channels, std::uint64_t limit,
                               std::vector<Sample> storage = {}) {
  if (auto within = check_decode_limit(width, height, std::uint64_t(channels) * sizeof(Sample), limit); !within) {
    return within.error();
  }
  storage.resize(width * height * std::uint64_t(channels));
  return DecodedImage{std::uint32_t(width), std::uint32_t(height), channels, std::move(storage)};
}

template <class Sample>
Sample* samples_of(DecodedImage& image) {
  return std::get<std::vector<Sample>>(image.samples).data();
}

// Unsigned fields at `offset`; the caller has checked that they lie within the data.
inline std::uint32_t read_u16_le(std::string_view bytes, std::size_t offset) {
  return std::uint32_t(std::uint8_t(bytes[offset])) | std::uint32_t(std::uint8_t(bytes[offset + 1])) << 8;
}
inline std::uint32_t read_u32_le(std::string_view bytes, std::size_t offset) {
  return read_u16_le(bytes, offset) | read_u16_le(bytes, offset + 2) << 16;
}
inline std::uint32_t read_u16_be(std::string_view bytes, std::size_t offset) {
  return std::uint32_t(std::uint8_t(bytes[offset])) << 8 | std::uint32_t(std::uint8_t(bytes[offset + 1]));
}
inline std::uint32_t read_u32_be(std::string_view bytes, std::size_t offset) {
  return read_u16_be(bytes, offset) << 16 | read_u16_be(bytes, offset + 2);
}

}  // namespace kestrino::image
