// The image data of the common PNGs (non-interlaced, 8- or 16-bit samples) in one libdeflate call:
// several times faster than zlib's streaming inflate, which spends most of a screenshot's decoding
// time. The rows are then unfiltered in the picture's own memory. Pictures of very short rows are
// the exception (see inflate_short_rows).

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <type_traits>

#include "export/image_formats.h"

namespace kestrino::image {
namespace {

constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kChunkOverhead = 12;  // length, type and CRC
constexpr std::uint32_t kLargestChunk = 0x7fffffff;
// Rows shorter than this many bytes are inflated piece by piece, in pieces of about this size.
constexpr std::size_t kShortRow = 16;
constexpr std::size_t kShortRowPiece = 64 * 1024;

struct Chunk {
  std::string_view type;
  std::string_view data;
};

// The chunk at `offset`, or none when it runs past the end or claims more than PNG allows.
std::optional<Chunk> chunk_at(std::string_view png, std::size_t offset) {
  if (png.size() < offset || png.size() - offset < kChunkOverhead) return std::nullopt;
  const std::uint32_t length = read_u32_be(png, offset);
  if (length > kLargestChunk || png.size() - offset - kChunkOverhead < length) return std::nullopt;
  return Chunk{png.substr(offset + 4, 4), png.substr(offset + 8, length)};
}

bool crc_matches(std::string_view png, std::size_t offset, const Chunk& chunk) {
  const std::uint32_t stored = read_u32_be(png, offset + 8 + chunk.data.size());
  return libdeflate_crc32(0, png.data() + offset + 4, 4 + chunk.data.size()) == stored;
}

// The zlib stream of the IDAT chunks, which must follow one another and each carry a matching
// CRC; joined into `joined` when there are several.
std::optional<std::string_view> image_stream(std::string_view png, std::string& joined) {
  std::size_t offset = kSignatureSize;
  std::optional<Chunk> chunk;
  while ((chunk = chunk_at(png, offset)) && chunk->type != "IDAT") offset += kChunkOverhead + chunk->data.size();
  const std::size_t first = offset;
  std::size_t count = 0;
  std::size_t total = 0;
  for (; chunk && chunk->type == "IDAT"; chunk = chunk_at(png, offset)) {
    if (!crc_matches(png, offset, *chunk)) return std::nullopt;
    ++count;
    total += chunk->data.size();
    offset += kChunkOverhead + chunk->data.size();
  }
  if (count == 0) return std::nullopt;
  if (count == 1) return chunk_at(png, first)->data;
  joined.clear();
  joined.reserve(total);
  for (offset = first; offset < first + total + count * kChunkOverhead;) {
    const Chunk idat = *chunk_at(png, offset);
    joined.append(idat.data);
    offset += kChunkOverhead + idat.data.size();
  }
  return joined;
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = std::abs(p - int(a));
  const int pb = std::abs(p - int(b));
  const int pc = std::abs(p - int(c));
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The filters that predict from the pixel to the left, with the pixel's size fixed at compile time
// so that the left and upper-left pixels stay in registers instead of being read back.
template <std::size_t Pixel>
void unfilter_sub(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  std::uint8_t left[Pixel] = {};
  for (std::size_t i = 0; i < length; i += Pixel) {
    for (std::size_t k = 0; k < Pixel; ++k) out[i + k] = left[k] = std::uint8_t(in[i + k] + left[k]);
  }
}

template <std::size_t Pixel>
void unfilter_average(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above, std::size_t length) {
  std::uint8_t left[Pixel] = {};
  for (std::size_t i = 0; i < length; i += Pixel) {
    for (std::size_t k = 0; k < Pixel; ++k) {
      out[i + k] = left[k] = std::uint8_t(in[i + k] + ((unsigned(left[k]) + above[i + k]) >> 1));
    }
  }
}

template <std::size_t Pixel>
void unfilter_paeth(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above, std::size_t length) {
  std::uint8_t left[Pixel] = {}, upper_left[Pixel] = {};
  for (std::size_t i = 0; i < length; i += Pixel) {
    for (std::size_t k = 0; k < Pixel; ++k) {
      const std::uint8_t up = above[i + k];
      out[i + k] = left[k] = std::uint8_t(in[i + k] + paeth(left[k], up, upper_left[k]));
      upper_left[k] = up;
    }
  }
}

// Undoes one row's filter from `in` to `out`, with `above` the row before it already undone (all
// zero for the first); `length` is a whole number of pixels. `out` may lie before `in` in the same
// memory: each byte is written only after the input bytes at and before its place have been read.
template <std::size_t Pixel>
bool unfilter_row(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above,
                  std::size_t length) {
  switch (filter) {
    case 0: std::memmove(out, in, length); return true;
    case 1: unfilter_sub<Pixel>(in, out, length); return true;
    case 2:
      for (std::size_t i = 0; i < length; ++i) out[i] = std::uint8_t(in[i] + above[i]);
      return true;
    case 3: unfilter_average<Pixel>(in, out, above, length); return true;
    case 4: unfilter_paeth<Pixel>(in, out, above, length); return true;
    default: return false;
  }
}

// The first row, above which PNG counts zeros: Up is then no filter and Paeth predicts from the
// left alone, like Sub. Average, half the left byte, is the one that needs a loop of its own. No
// row of zeros is made, which for a picture of one long row would be as large as the picture.
template <std::size_t Pixel>
bool unfilter_first_row(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  switch (filter) {
    case 0:
    case 2: std::memmove(out, in, length); return true;
    case 1:
    case 4: unfilter_sub<Pixel>(in, out, length); return true;
    case 3: {
      std::uint8_t left[Pixel] = {};
      for (std::size_t i = 0; i < length; i += Pixel) {
        for (std::size_t k = 0; k < Pixel; ++k) out[i + k] = left[k] = std::uint8_t(in[i + k] + (left[k] >> 1));
      }
      return true;
    }
    default: return false;
  }
}

// One row as PNG stores it (its filter byte, then `length` bytes) unfiltered into row `y` of the
// picture at `picture`; the stored row may be where the picture's row or a later one begins.
template <std::size_t Pixel>
bool unfilter_into(const std::uint8_t* stored, std::uint8_t* picture, std::size_t y, std::size_t length) {
  std::uint8_t* out = picture + y * length;
  if (y == 0) return unfilter_first_row<Pixel>(stored[0], stored + 1, out, length);
  return unfilter_row<Pixel>(stored[0], stored + 1, out, out - length, length);
}

// Stored rows at the start of `bytes`, unfiltered in place into rows back to back.
template <std::size_t Pixel>
bool unfilter_rows(std::uint8_t* bytes, std::size_t rows, std::size_t length) {
  for (std::size_t y = 0; y < rows; ++y) {
    if (!unfilter_into<Pixel>(bytes + y * (length + 1), bytes, y, length)) return false;
  }
  return true;
}

// Short rows, whose filter bytes are a large part of the stored data: the stream is inflated
// through zlib a few thousand rows at a time, each piece unfiltered into the picture as it comes,
// so the stored data never stands whole beside the picture (twice a one-pixel-wide grey picture).
// Like the whole inflate, it needs exactly the picture's rows and ignores what follows the stream.
template <std::size_t Pixel>
bool inflate_short_rows(std::string_view stream, std::size_t rows, std::size_t length, std::uint8_t* picture) {
  if (stream.size() > UINT_MAX) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = uInt(stream.size());
  const std::size_t stored = length + 1;
  std::vector<std::uint8_t> piece(kShortRowPiece / stored * stored);
  for (std::size_t y = 0; y < rows;) {
    const std::size_t batch = std::min(piece.size() / stored, rows - y);
    z.next_out = piece.data();
    z.avail_out = uInt(batch * stored);
    int status = Z_OK;
    while (z.avail_out > 0 && status == Z_OK) status = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out > 0 || (status != Z_OK && status != Z_STREAM_END)) return false;
    for (std::size_t i = 0; i < batch; ++i, ++y) {
      if (!unfilter_into<Pixel>(piece.data() + i * stored, picture, y, length)) return false;
    }
  }
  std::uint8_t more;
  z.next_out = &more;
  z.avail_out = 1;
  return inflate(&z, Z_NO_FLUSH) == Z_STREAM_END && z.avail_out == 1;
}

// Every pixel size of 8- and 16-bit samples: one to four channels of one or two bytes.
template <class Each>
bool with_pixel_size(std::size_t pixel, Each&& each) {
  switch (pixel) {
    case 1: return each(std::integral_constant<std::size_t, 1>());
    case 2: return each(std::integral_constant<std::size_t, 2>());
    case 3: return each(std::integral_constant<std::size_t, 3>());
    case 4: return each(std::integral_constant<std::size_t, 4>());
    case 6: return each(std::integral_constant<std::size_t, 6>());
    case 8: return each(std::integral_constant<std::size_t, 8>());
    default: return false;
  }
}

void big_endian_to_host(std::uint16_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&samples[i]);
    samples[i] = std::uint16_t(bytes[0] << 8 | bytes[1]);
  }
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

template <class Sample>
bool inflate_into(std::string_view stream, std::size_t rows, std::size_t length, std::size_t pixel,
                  std::vector<Sample>& samples) {
  const std::size_t picture = samples.size();
  auto* bytes = reinterpret_cast<std::uint8_t*>(samples.data());
  if (length < kShortRow) {
    if (!with_pixel_size(pixel, [&](auto size) { return inflate_short_rows<size()>(stream, rows, length, bytes); })) {
      return false;
    }
  } else {
    const std::size_t stored = rows * (length + 1);
    // The stored rows are inflated into the picture's memory, grown by their filter bytes. Nothing
    // in it is kept, so memory too small is let go before more is taken, rather than copied over.
    const std::size_t grown = (stored + sizeof(Sample) - 1) / sizeof(Sample);
    if (samples.capacity() < grown) std::vector<Sample>().swap(samples);
    samples.resize(grown);
    bytes = reinterpret_cast<std::uint8_t*>(samples.data());
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    // Without a place for the actual size, the stream must fill exactly `stored` bytes.
    if (libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(), bytes, stored, nullptr) !=
        LIBDEFLATE_SUCCESS) {
      return false;
    }
    if (!with_pixel_size(pixel, [&](auto size) { return unfilter_rows<size()>(bytes, rows, length); })) return false;
    samples.resize(picture);
  }
  if constexpr (sizeof(Sample) == 2) big_endian_to_host(samples.data(), picture);
  return true;
}

}  // namespace

bool inflate_png_image(std::string_view png, int bit_depth, DecodedImage& image, std::string& joined) {
  if (bit_depth != 8 && bit_depth != 16) return false;
  const auto stream = image_stream(png, joined);
  if (!stream) return false;
  const std::size_t pixel = std::size_t(image.channels) * std::size_t(bit_depth / 8);
  const std::size_t length = std::size_t(image.width) * pixel;
  return std::visit(
      [&](auto& samples) {
        if constexpr (sizeof(samples[0]) > 2) {
          return false;
        } else {
          return inflate_into(*stream, image.height, length, pixel, samples);
        }
      },
      image.samples);
}

}  // namespace kestrino::image
