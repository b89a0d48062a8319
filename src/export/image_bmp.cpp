// BMP and ICO, written here because no Debian library decodes them on their own. Handled: the
// OS/2 core header and the Windows headers up to version 5; 1-, 4- and 8-bit palettes, 16-, 24- and
// 32-bit pixels, plain or with bit-field masks. Run-length and embedded JPEG/PNG bitmaps are
// refused. Alpha is dropped at decoding: the picture keeps the colours as stored, which is all
// that is asked of it.

#include <bit>

#include "export/image_formats.h"

namespace kestrino::image {
namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kPlain = 0, kBitFields = 3, kAlphaBitFields = 6;

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}

  std::uint8_t extract(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return std::uint8_t(value >> (bits - 8));
    const std::uint32_t max = (1u << bits) - 1;
    return std::uint8_t((value * 255 + max / 2) / max);
  }
};

struct Dib {
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top to bottom
  std::uint32_t bits = 0;
  std::uint32_t compression = kPlain;
  std::uint32_t masks[3] = {};
  std::vector<Colour> palette;
  std::size_t end_of_tables = 0;  // where the palette ends, relative to the header's start
};

Result<Dib> read_dib_header(std::string_view dib) {
  if (dib.size() < 4) return Error{"BMP: truncated header"};
  const std::uint32_t size = read_u32_le(dib, 0);
  const bool core = size == kCoreHeader;
  if (!core && size != kInfoHeader && size != 52 && size != 56 && size != 108 && size != 124) {
    return Error{"BMP: unsupported header"};
  }
  if (dib.size() < size) return Error{"BMP: truncated header"};
  Dib header;
  header.width = core ? std::int64_t(read_u16_le(dib, 4)) : std::int32_t(read_u32_le(dib, 4));
  header.height = core ? std::int64_t(read_u16_le(dib, 6)) : std::int32_t(read_u32_le(dib, 8));
  header.bits = read_u16_le(dib, core ? 10 : 14);
  header.compression = core ? kPlain : read_u32_le(dib, 16);
  std::size_t offset = size;
  if (header.compression == kBitFields || header.compression == kAlphaBitFields) {
    // The masks follow a version 1 header, and are part of the later ones.
    const std::size_t masks_at = size == kInfoHeader ? size : kInfoHeader;
    if (size == kInfoHeader) offset += header.compression == kAlphaBitFields ? 16 : 12;
    if (dib.size() < masks_at + 12) return Error{"BMP: truncated masks"};
    for (int i = 0; i < 3; ++i) header.masks[i] = read_u32_le(dib, masks_at + 4 * std::size_t(i));
  } else if (header.compression != kPlain) {
    return Error{"BMP: compressed bitmaps are not supported"};
  }
  if (header.bits <= 8) {
    const std::uint32_t used = core ? 0 : read_u32_le(dib, 32);
    const std::size_t colours = used != 0 && used <= 256 ? used : std::size_t(1) << header.bits;
    const std::size_t entry = core ? 3 : 4;
    if (dib.size() < offset + colours * entry) return Error{"BMP: truncated palette"};
    for (std::size_t i = 0; i < colours; ++i) {
      const std::size_t at = offset + i * entry;
      header.palette.push_back({std::uint8_t(dib[at + 2]), std::uint8_t(dib[at + 1]), std::uint8_t(dib[at])});
    }
    offset += colours * entry;
  }
  header.end_of_tables = offset;
  return header;
}

bool supported_depth(const Dib& header) {
  switch (header.bits) {
    case 1:
    case 4:
    case 8:
    case 24: return header.compression == kPlain;
    case 16:
    case 32: return true;
    default: return false;
  }
}

void use_default_masks(Dib& header) {
  if (header.compression != kPlain) return;
  if (header.bits == 16) {
    header.masks[0] = 0x7c00, header.masks[1] = 0x03e0, header.masks[2] = 0x001f;
  } else if (header.bits == 32) {
    header.masks[0] = 0xff0000, header.masks[1] = 0xff00, header.masks[2] = 0xff;
  }
}

Result<Colour> pixel_at(const Dib& header, const Channel (&channels)[3], std::string_view row, std::int64_t x) {
  switch (header.bits) {
    case 24: {
      const auto at = std::size_t(x) * 3;
      return Colour{std::uint8_t(row[at + 2]), std::uint8_t(row[at + 1]), std::uint8_t(row[at])};
    }
    case 16:
    case 32: {
      const std::uint32_t pixel = header.bits == 16 ? read_u16_le(row, std::size_t(x) * 2) : read_u32_le(row, std::size_t(x) * 4);
      return Colour{channels[0].extract(pixel), channels[1].extract(pixel), channels[2].extract(pixel)};
    }
    default: {
      const std::size_t bit = std::size_t(x) * header.bits;
      const unsigned byte = std::uint8_t(row[bit / 8]);
      const std::size_t index = (byte >> (8 - header.bits - bit % 8)) & ((1u << header.bits) - 1);
      if (index >= header.palette.size()) return Error{"BMP: colour index outside the palette"};
      return header.palette[index];
    }
  }
}

// `pixels` is where the rows start, relative to the header's start. An icon's bitmap stores its
// height doubled, counting the transparency mask that follows the colours.
Result<DecodedImage> decode_dib(std::string_view dib, std::size_t pixels, bool icon, std::uint64_t limit) {
  auto header = read_dib_header(dib);
  if (!header) return header.error();
  if (!supported_depth(*header)) return Error{"BMP: unsupported bit depth"};
  use_default_masks(*header);
  const bool top_down = header->height < 0;
  const std::int64_t height = (top_down ? -header->height : header->height) / (icon ? 2 : 1);
  if (header->width <= 0) return Error{"BMP: bad width"};
  if (auto within = check_decode_limit(std::uint64_t(header->width), std::uint64_t(height), 3, limit); !within) {
    return within.error();
  }
  if (!icon && pixels < header->end_of_tables) return Error{"BMP: pixels overlap the header"};
  if (icon) pixels = header->end_of_tables;
  // Rows cut short are refused before the pixel memory is taken.
  const std::uint64_t stride = (std::uint64_t(header->width) * header->bits + 31) / 32 * 4;
  if (pixels > dib.size() || (dib.size() - pixels) / stride < std::uint64_t(height)) return Error{"BMP: truncated pixels"};
  auto image = new_image<std::uint8_t>(std::uint64_t(header->width), std::uint64_t(height), 3, limit);
  if (!image) return image;
  const Channel channels[3] = {Channel(header->masks[0]), Channel(header->masks[1]), Channel(header->masks[2])};
  std::uint8_t* out = samples_of<std::uint8_t>(*image);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::int64_t stored = top_down ? y : height - 1 - y;
    const std::string_view row = dib.substr(pixels + std::size_t(stored) * stride, stride);
    for (std::int64_t x = 0; x < header->width; ++x) {
      auto colour = pixel_at(*header, channels, row, x);
      if (!colour) return colour.error();
      *out++ = colour->r;
      *out++ = colour->g;
      *out++ = colour->b;
    }
  }
  return image;
}

struct IconEntry {
  std::uint32_t area = 0;
  std::uint32_t bits = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// The largest picture of the icon, the deepest one among equals.
Result<IconEntry> largest_icon_entry(std::string_view bytes) {
  if (bytes.size() < 6) return Error{"ICO: truncated directory"};
  const std::uint32_t count = read_u16_le(bytes, 4);
  if (count == 0 || bytes.size() < 6 + 16 * std::size_t(count)) return Error{"ICO: truncated directory"};
  IconEntry best;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * std::size_t(i);
    const std::uint32_t width = std::uint8_t(bytes[at]) ? std::uint8_t(bytes[at]) : 256;
    const std::uint32_t height = std::uint8_t(bytes[at + 1]) ? std::uint8_t(bytes[at + 1]) : 256;
    const IconEntry entry{width * height, read_u16_le(bytes, at + 6), read_u32_le(bytes, at + 8),
                          read_u32_le(bytes, at + 12)};
    if (i == 0 || entry.area > best.area || (entry.area == best.area && entry.bits > best.bits)) best = entry;
  }
  if (best.offset > bytes.size() || bytes.size() - best.offset < best.size) return Error{"ICO: truncated picture"};
  return best;
}

}  // namespace

Result<DecodedImage> decode_bmp(std::string_view bytes, std::uint64_t limit) {
  if (bytes.size() < kFileHeader) return Error{"BMP: truncated header"};
  const std::uint32_t pixels = read_u32_le(bytes, 10);
  if (pixels < kFileHeader) return Error{"BMP: bad pixel offset"};
  return decode_dib(bytes.substr(kFileHeader), pixels - kFileHeader, false, limit);
}

// Icon pictures are bitmaps without a file header, or whole PNG files.
Result<DecodedImage> decode_ico(std::string_view bytes, std::uint64_t limit) {
  auto entry = largest_icon_entry(bytes);
  if (!entry) return entry.error();
  const std::string_view picture = bytes.substr(entry->offset, entry->size);
  if (identify_format(picture) == Format::Png) return decode_png(picture, limit);
  return decode_dib(picture, 0, true, limit);
}

}  // namespace kestrino::image
