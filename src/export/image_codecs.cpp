// Decoders for the formats that have a library of their own: PNG (libspng), JPEG (TurboJPEG), GIF
// (giflib), WebP (libwebp), QOI (the reference qoi.h) and the block-compressed DDS (libsquish).

#include <gif_lib.h>
#include <spng.h>
#include <squish.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "export/image_formats.h"

namespace kestrino::image {
namespace {

// Views the string's bytes as unsigned bytes for the C decoders that take uint8_t pointers.
const auto* as_bytes(std::string_view bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

// ---- PNG -------------------------------------------------------------------------------------

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The channel count must match the format png_output_format asks libspng for, since decode_png
// compares its buffer size with libspng's own figure.
int png_channels(std::uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 3;  // truecolour, and palettes expanded to RGB
  }
}

// Palettes are expanded to RGB and grey below 8 bits is widened to 8; everything else is
// delivered as stored, 16-bit samples in host order.
int png_output_format(const spng_ihdr& ihdr) {
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) return SPNG_FMT_RGB8;
  // Below 8 bits a PNG without a palette can only be grey, so G8 covers every remaining low-depth
  // case.
  if (ihdr.bit_depth < 8) return SPNG_FMT_G8;
  return SPNG_FMT_PNG;
}

Error png_error(int code) { return Error{std::string("PNG: ") + spng_strerror(code)}; }

// ---- JPEG ------------------------------------------------------------------------------------

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

// ---- GIF -------------------------------------------------------------------------------------

struct GifReader {
  std::string_view bytes;
  std::size_t offset = 0;
};

// giflib's read callback copies up to wanted bytes from the view and advances the offset; once the
// data runs out it returns fewer bytes, down to 0.
int read_gif_bytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<GifReader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(std::size_t(wanted), reader->bytes.size() - reader->offset);
  std::memcpy(out, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
  return int(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifClose>;

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  // GifErrorString can give null for a code it does not know, hence the fallback text.
  return Error{std::string("GIF: ") + (text ? text : "decoding failed")};
}

// Reads records up to the first picture, remembering its transparent index.
Result<int> skip_to_first_picture(GifFileType* gif) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    // Records other than extensions, image descriptors and the terminator are passed over; a file
    // that ends before any image descriptor has no picture to decode.
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_error(gif->Error);
    if (type == IMAGE_DESC_RECORD_TYPE) return transparent;
    if (type == TERMINATE_RECORD_TYPE) return Error{"GIF: no picture"};
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_error(gif->Error);
    while (block != nullptr) {
      GraphicsControlBlock control;
      // An extension block carries its length in byte 0 and its fields after it; a later graphics
      // control extension replaces the transparent index of an earlier one.
      if (code == GRAPHICS_EXT_FUNC_CODE && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        transparent = control.TransparentColor;
      }
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_error(gif->Error);
      code = 0;  // the fields of a graphics control extension are in its first block only
    }
  }
}

// The rows of an interlaced picture arrive in four passes.
std::vector<int> gif_row_order(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(std::size_t(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  // Pass by pass the rows are every 8th from 0, every 8th from 4, every 4th from 2 and every 2nd
  // from 1: for a height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, and decode_gif places
  // each line it reads by its position in this list.
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
  }
  return rows;
}

// ---- DDS -------------------------------------------------------------------------------------

constexpr std::size_t kDdsHeaderEnd = 128;
constexpr std::uint32_t kDdsFourCcFlag = 0x4;

// Checks the header-size field (124) and the pixel-format size (32), requires the FourCC flag,
// then maps the FourCC code to libsquish's format flag.
Result<int> dds_squish_flags(std::string_view bytes) {
  if (read_u32_le(bytes, 4) != 124 || read_u32_le(bytes, 76) != 32) return Error{"DDS: malformed header"};
  if ((read_u32_le(bytes, 80) & kDdsFourCcFlag) == 0) return Error{"DDS: only DXT1, DXT3 and DXT5 are supported"};
  const std::string_view four_cc = bytes.substr(84, 4);
  if (four_cc == "DXT1") return int(squish::kDxt1);
  if (four_cc == "DXT3") return int(squish::kDxt3);
  if (four_cc == "DXT5") return int(squish::kDxt5);
  return Error{"DDS: only DXT1, DXT3 and DXT5 are supported"};
}

}  // namespace

Result<DecodedImage> decode_png(std::string_view bytes, std::uint64_t limit, DecodeScratch* scratch) {
  DecodeScratch own;
  // Without a caller's scratch a local one is used, so its buffers last only for this call.
  if (scratch == nullptr) scratch = &own;
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return Error{"PNG: out of memory"};
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return png_error(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return png_error(rc);
  const int format = png_output_format(ihdr);
  const int channels = png_channels(ihdr.color_type);
  // 16-bit images get a fresh buffer; 8-bit ones are given the scratch's sample vector to build
  // on.
  auto image = ihdr.bit_depth == 16 ? new_image<std::uint16_t>(ihdr.width, ihdr.height, channels, limit)
                                    : new_image<std::uint8_t>(ihdr.width, ihdr.height, channels, limit,
                                                              std::move(scratch->samples));
  if (!image) return image;
  std::size_t expected = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), format, &expected)) return png_error(rc);
  // The buffer must be exactly what libspng will write for this format: a 10×4 palette image
  // expanded to RGB8 needs 120 bytes, and a 10×4 16-bit RGBA one needs 320.
  const std::size_t size = std::visit([](auto& samples) { return samples.size() * sizeof(samples[0]); }, image->samples);
  if (expected != size) return Error{"PNG: unexpected decoded size"};
  // libspng reads and checks every chunk before the image data either way; the data itself goes to
  // the faster whole-buffer path when it can, and whatever that path declines is decoded as before.
  double gamma = 0;
  // Asking for gAMA makes libspng read the chunks ahead of the image data, so their errors are
  // returned here before the whole-buffer path runs; only SPNG_ECHUNKAVAIL, the chunk's absence,
  // is let through, and the value is not used.
  if (int rc = spng_get_gama(ctx.get(), &gamma); rc != 0 && rc != SPNG_ECHUNKAVAIL) return png_error(rc);
  // The whole-buffer path is tried only for samples delivered as stored and without Adam7
  // interlacing; when it answers true, image is returned as it left it.
  if (format == SPNG_FMT_PNG && ihdr.interlace_method == SPNG_INTERLACE_NONE &&
      inflate_png_image(bytes, ihdr.bit_depth, *image, scratch->joined)) {
    return image;
  }
  void* out = std::visit(
      [&](auto& samples) -> void* {
        // Resizing to the count checked above means libspng is given exactly size bytes to write
        // into.
        samples.resize(size / sizeof(samples[0]));
        return samples.data();
      },
      image->samples);
  if (int rc = spng_decode_image(ctx.get(), out, size, format, 0)) return png_error(rc);
  return image;
}

Result<DecodedImage> decode_jpeg(std::string_view bytes, std::uint64_t limit) {
  TjHandle handle(tjInitDecompress());
  if (!handle) return Error{"JPEG: cannot start the decoder"};
  // TurboJPEG takes the length as unsigned long.
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), as_bytes(bytes), size, &width, &height, &subsampling, &colorspace) != 0) {
    return Error{std::string("JPEG: ") + tjGetErrorStr2(handle.get())};
  }
  const bool grey = colorspace == TJCS_GRAY;
  // Grey JPEGs keep one channel; every other colour space is asked for as packed RGB.
  auto image = new_image<std::uint8_t>(std::uint64_t(width), std::uint64_t(height), grey ? 1 : 3, limit);
  if (!image) return image;
  // Warnings (a truncated or damaged stream) fail the call too: such data is refused.
  if (tjDecompress2(handle.get(), as_bytes(bytes), size, samples_of<std::uint8_t>(*image), width, 0, height,
                    grey ? TJPF_GRAY : TJPF_RGB, 0) != 0) {
    return Error{std::string("JPEG: ") + tjGetErrorStr2(handle.get())};
  }
  return image;
}

// The first picture, drawn where it lies on the logical screen; what it leaves uncovered is
// transparent black.
Result<DecodedImage> decode_gif(std::string_view bytes, std::uint64_t limit) {
  GifReader reader{bytes};
  int error = 0;
  GifFile gif(DGifOpen(&reader, read_gif_bytes, &error));
  // When opening fails there is no handle yet, so giflib reports through error instead of
  // gif->Error.
  if (!gif) return gif_error(error);
  auto transparent = skip_to_first_picture(gif.get());
  if (!transparent) return transparent.error();
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* palette = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (palette == nullptr) return Error{"GIF: no palette"};
  // The frame is checked against the limit on its own, before the canvas, which may be larger and
  // is given the same limit when it is allocated.
  if (auto within = check_decode_limit(std::uint64_t(frame.Width), std::uint64_t(frame.Height), 1, limit); !within) {
    return within.error();
  }
  // A logical screen of 0 in either direction falls back to the frame's own size.
  const std::uint64_t screen_width = gif->SWidth > 0 ? gif->SWidth : frame.Width;
  const std::uint64_t screen_height = gif->SHeight > 0 ? gif->SHeight : frame.Height;
  auto image = new_image<std::uint8_t>(screen_width, screen_height, 4, limit);
  if (!image) return image;
  std::uint8_t* canvas = samples_of<std::uint8_t>(*image);
  std::vector<GifPixelType> line(std::size_t(frame.Width));
  for (int row : gif_row_order(frame.Height, frame.Interlace)) {
    // Every row is read even when it lies off the canvas, since giflib hands the lines over in
    // stream order.
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return gif_error(gif->Error);
    const std::int64_t y = std::int64_t(frame.Top) + row;
    if (y < 0 || y >= std::int64_t(image->height)) continue;
    for (int x = 0; x < frame.Width; ++x) {
      const std::int64_t cx = std::int64_t(frame.Left) + x;
      // Pixels past the canvas edge and indices the palette does not hold leave the canvas as it
      // was.
      if (cx < 0 || cx >= std::int64_t(image->width) || line[std::size_t(x)] >= palette->ColorCount) continue;
      const GifColorType colour = palette->Colors[line[std::size_t(x)]];
      std::uint8_t* pixel = canvas + (std::size_t(y) * image->width + std::size_t(cx)) * 4;
      pixel[0] = colour.Red;
      pixel[1] = colour.Green;
      pixel[2] = colour.Blue;
      // NO_TRANSPARENT_COLOR is negative and so equals no pixel index, leaving every pixel opaque.
      pixel[3] = line[std::size_t(x)] == *transparent ? 0 : 255;
    }
  }
  return image;
}

// Animated files give their first frame on the full canvas.
Result<DecodedImage> decode_webp(std::string_view bytes, std::uint64_t limit) {
  WebPBitstreamFeatures features;
  // WebPGetFeatures reads only the headers, giving the canvas size, the alpha flag and whether the
  // file is animated.
  if (WebPGetFeatures(as_bytes(bytes), bytes.size(), &features) != VP8_STATUS_OK) return Error{"WebP: not a WebP file"};
  // The canvas size comes from the first header alone: a file cut short or without a picture is
  // refused before the canvas memory is taken.
  const WebPData whole{as_bytes(bytes), bytes.size()};
  // The demuxer is built only to prove that the container is complete, and it is freed at once.
  if (std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)>(WebPDemux(&whole), WebPDemuxDelete) == nullptr) {
    return Error{"WebP: truncated or damaged file"};
  }
  // The animation decoder delivers RGBA, so animated files get four channels even without alpha.
  const int channels = features.has_alpha || features.has_animation ? 4 : 3;
  auto image = new_image<std::uint8_t>(std::uint64_t(features.width), std::uint64_t(features.height), channels, limit);
  if (!image) return image;
  auto& pixels = std::get<std::vector<std::uint8_t>>(image->samples);
  const int stride = features.width * channels;
  if (!features.has_animation) {
    // A still picture is decoded straight into the image's buffer with stride bytes per row, e.g.
    // 100 pixels of RGB give 300.
    const auto* decoded = channels == 4 ? WebPDecodeRGBAInto(as_bytes(bytes), bytes.size(), pixels.data(), pixels.size(), stride)
                                        : WebPDecodeRGBInto(as_bytes(bytes), bytes.size(), pixels.data(), pixels.size(), stride);
    if (decoded == nullptr) return Error{"WebP: decoding failed"};
    return image;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Error{"WebP: decoder version mismatch"};
  options.color_mode = MODE_RGBA;
  const WebPData data{as_bytes(bytes), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                              WebPAnimDecoderDelete);
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // Only the first frame is taken; the decoder owns the buffer it returns, a full canvas of RGBA
  // pixels the size of pixels, hence the copy.
  if (!decoder || !WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) return Error{"WebP: decoding failed"};
  std::memcpy(pixels.data(), frame, pixels.size());
  return image;
}

constexpr std::size_t kQoiHeader = 14;

// The reference decoder repeats the last pixel once the chunks run out, so a file cut short (or a
// few bytes claiming a huge picture) would still give a whole picture: the chunks before the
// 8-byte end marker must cover every pixel themselves.
bool qoi_chunks_cover(std::string_view bytes, std::uint64_t pixels) {
  constexpr std::size_t kEndMarker = 8;
  // A file too short to hold both header and end marker can only stand for an empty picture.
  if (bytes.size() < kQoiHeader + kEndMarker) return pixels == 0;
  const std::size_t end = bytes.size() - kEndMarker;
  std::uint64_t covered = 0;
  for (std::size_t p = kQoiHeader; p < end && covered < pixels; ++covered) {
    const std::uint8_t op = std::uint8_t(bytes[p]);
    // 0xfe and 0xff carry the same two tag bits as RUN, so they are tested before the tag bits are
    // looked at.
    if (op == 0xfe) p += 4;  // RGB
    else if (op == 0xff) p += 5;  // RGBA
    else if ((op & 0xc0) == 0x80) p += 2;  // LUMA
    else {
      p += 1;  // INDEX, DIFF or RUN
      // The loop's increment counts one pixel for each chunk, and a RUN adds its low six bits on
      // top: 0xc5 adds 5 here and 1 in the loop, 6 pixels.
      if ((op & 0xc0) == 0xc0) covered += op & 0x3f;
    }
  }
  return covered >= pixels;
}

Result<DecodedImage> decode_qoi(std::string_view bytes, std::uint64_t limit) {
  constexpr std::size_t kHeader = kQoiHeader;
  // qoi_decode takes the size as an int, so anything longer than INT_MAX is refused before the
  // cast.
  if (bytes.size() < kHeader || bytes.size() > std::size_t(INT_MAX)) return Error{"QOI: bad length"};
  // The QOI header holds the width and height as big-endian 32-bit values at offsets 4 and 8, and
  // the channel count at 12.
  const int channels = std::uint8_t(bytes[12]);
  if (channels != 3 && channels != 4) return Error{"QOI: bad channel count"};
  // The size from the header is checked against the limit before the coverage scan and before
  // qoi_decode allocates its own buffer.
  if (auto within = check_decode_limit(read_u32_be(bytes, 4), read_u32_be(bytes, 8), std::uint64_t(channels), limit);
      !within) {
    return within.error();
  }
  if (!qoi_chunks_cover(bytes, std::uint64_t(read_u32_be(bytes, 4)) * read_u32_be(bytes, 8))) {
    return Error{"QOI: the data ends before the picture does"};
  }
  qoi_desc desc{};
  // A channel count of 0 makes qoi_decode keep the file's own count; its malloc'd result is
  // released with free.
  std::unique_ptr<void, decltype(&std::free)> decoded(qoi_decode(bytes.data(), int(bytes.size()), &desc, 0), std::free);
  if (!decoded) return Error{"QOI: decoding failed"};
  auto image = new_image<std::uint8_t>(desc.width, desc.height, desc.channels, limit);
  if (!image) return image;
  auto& pixels = std::get<std::vector<std::uint8_t>>(image->samples);
  // The decoded buffer holds width×height×channels bytes, the same as pixels, and is copied into
  // the image's own vector.
  std::memcpy(pixels.data(), decoded.get(), pixels.size());
  return image;
}

// Only the block-compressed DXT1, DXT3 and DXT5 surfaces; the first mip level is the picture.
Result<DecodedImage> decode_dds(std::string_view bytes, std::uint64_t limit) {
  if (bytes.size() < kDdsHeaderEnd) return Error{"DDS: truncated header"};
  auto flags = dds_squish_flags(bytes);
  if (!flags) return flags.error();
  // Height comes before width in the DDS header, at offsets 12 and 16.
  const std::uint64_t height = read_u32_le(bytes, 12);
  const std::uint64_t width = read_u32_le(bytes, 16);
  auto image = new_image<std::uint8_t>(width, height, 4, limit);
  if (!image) return image;
  // DXT1 packs each 4×4 block into 8 bytes, DXT3 and DXT5 into 16, and partial blocks at the edges
  // still take whole blocks: a 10×6 DXT1 surface is 3×2 blocks, 48 bytes after the 128-byte
  // header.
  const std::uint64_t block_bytes = *flags == squish::kDxt1 ? 8 : 16;
  const std::uint64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
  // Only the first mip level's data has to be present; any bytes after it are not read.
  if (bytes.size() - kDdsHeaderEnd < blocks * block_bytes) return Error{"DDS: truncated data"};
  // libsquish writes four RGBA bytes for every pixel of the surface, which is why the image has
  // four channels.
  squish::DecompressImage(samples_of<std::uint8_t>(*image), int(width), int(height), bytes.data() + kDdsHeaderEnd,
                          *flags);
  return image;
}

}  // namespace kestrino::image
