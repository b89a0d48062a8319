/*
 * These tests cover the screenshot pipeline that turns an image file into a baseline JPEG: it
 * identifies the format by its signature, decodes the file within size and truncation limits,
 * converts the samples to 8-bit RGB, fits the picture to a maximum size with Lanczos-3 resampling,
 * and encodes it. Some fixtures come from running ImageMagick's convert on three small Netpbm
 * sources written to a temporary folder. Others are built byte by byte: farbfeld, QOI, OpenEXR,
 * PNG through libspng, and an icon wrapping a PNG. End-to-end cases pass a path to
 * prepare_screenshot_image, decode the JPEG it answers with libjpeg-turbo, and compare sampled
 * pixels within a tolerance. Lower-level cases call identify_format, decode_image, to_eight_bit,
 * as_rgb, fitted_size and resize_lanczos3 directly, and check them against values or reference
 * computations made in the test. Each test builds its own TempDir, so tests share only the
 * constant fixtures, never files.
 */
#include <fcntl.h>
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <future>
#include <numbers>
#include <random>
#include <stdexcept>

#define QOI_NO_STDIO
#include <qoi.h>  // its encoder is defined once, with the decoder, in the image library

#include "export/image_decode.h"
#include "export/image_resize.h"
#include "export/screenshot_image.h"
#include "storage/atomic_write.h"
#include "support/temp_dir.h"

namespace kestrino {
namespace {

using namespace std::string_literals;
using image::DecodedImage;
using image::Format;
using image::RgbImage;
using image::Size;
using testing::TempDir;

// Channels are plain ints, so tolerance checks and differences never wrap as 8-bit arithmetic
// would; the defaulted == compares all three channels.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Lets GoogleTest print a colour as "(r, g, b)" in failure messages and in EXPECT_EQ on Rgb
// values.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Reads the whole file as raw bytes; binary mode keeps bytes such as CR LF unchanged.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- fixtures --------------------------------------------------------------------------------

struct PngPicture {
  // One pixel by default, so a case only needs to give the fields it changes.
  std::uint32_t width = 1, height = 1;
  std::uint8_t color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  std::uint8_t bit_depth = 8;
  std::string samples;  // rows as PNG stores them, 16-bit samples in host order
  // Each entry goes into the PLTE chunk with its opacity forced to 255; transparency comes only
  // from palette_alpha.
  std::vector<Rgb> palette;
  // Written as the tRNS chunk's per-index alphas; entry i applies to palette index i, and indices
  // past its end stay opaque.
  std::vector<std::uint8_t> palette_alpha;
  int filters = 0;  // the SPNG_FILTER_CHOICE_* the encoder may use; 0 leaves its default
};

// Encodes a PNG wholly in memory with libspng. PLTE and tRNS are written only when the picture
// carries them. Failures are reported with EXPECT and do not stop the function. The returned
// buffer belongs to the caller: it is copied into a string and released with free before the
// context is freed.
std::string encode_png(const PngPicture& picture) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (picture.filters != 0) spng_set_option(ctx, SPNG_FILTER_CHOICE, picture.filters);
  // The three trailing zeros are the compression method, the filter method and the interlace
  // method, so every fixture is non-interlaced.
  spng_ihdr ihdr{picture.width, picture.height, picture.bit_depth, picture.color_type, 0, 0, 0};
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  if (!picture.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = std::uint32_t(picture.palette.size());
    for (std::size_t i = 0; i < picture.palette.size(); ++i) {
      plte.entries[i] = {std::uint8_t(picture.palette[i].r), std::uint8_t(picture.palette[i].g),
                         std::uint8_t(picture.palette[i].b), 255};
    }
    EXPECT_EQ(spng_set_plte(ctx, &plte), 0);
  }
  if (!picture.palette_alpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = std::uint32_t(picture.palette_alpha.size());
    std::copy(picture.palette_alpha.begin(), picture.palette_alpha.end(), trns.type3_alpha);
    EXPECT_EQ(spng_set_trns(ctx, &trns), 0);
  }
  // SPNG_FMT_PNG takes the samples as laid out in the file's own format, so they must already be
  // packed for the bit depth; FINALIZE also writes IEND, which makes the buffer a complete file.
  EXPECT_EQ(spng_encode_image(ctx, picture.samples.data(), picture.samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int error = 0;
  void* png = spng_get_png_buffer(ctx, &size, &error);
  std::string bytes(static_cast<const char*>(png), size);
  std::free(png);
  spng_ctx_free(ctx);
  return bytes;
}

// Appends each value's two bytes in host memory order, matching PngPicture::samples and the raw
// bytes png_samples reads back. On a little-endian host, 129 becomes 0x81 0x00.
std::string samples16(std::initializer_list<std::uint16_t> values) {
  std::string out;
  for (std::uint16_t v : values) out.append(reinterpret_cast<const char*>(&v), 2);
  return out;
}

// Narrows each int to one byte, so values from 0 to 255 come out exactly; 200 becomes the byte
// 0xc8.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(char(v));
  return out;
}

// An RGB picture made of two flat halves, left and right.
std::string two_halves_rgb(std::uint32_t width, std::uint32_t height, Rgb left, Rgb right) {
  // Tightly packed 3-byte pixels, row by row with no padding. A column goes left only when x <
  // width / 2, so with an odd width the middle column goes right: width 5 puts columns 0 and 1
  // left and columns 2 to 4 right.
  std::string pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb& c = x < width / 2 ? left : right;
      pixels += bytes_of({c.r, c.g, c.b});
    }
  }
  return pixels;
}

// An 8-bit truecolour PNG with libspng's default filter choice; pixels must hold width × height ×
// 3 bytes.
std::string rgb_png(std::uint32_t width, std::uint32_t height, const std::string& pixels) {
  return encode_png({width, height, SPNG_COLOR_TYPE_TRUECOLOR, 8, pixels, {}, {}});
}

// Renders at most the first 8 bytes as lowercase hex pairs separated by spaces, for error
// messages; byte 0x1f becomes "1f" through kDigits[1] and kDigits[15]. Empty input gives
// "nothing".
std::string hex_prefix(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes.substr(0, 8)) {
    if (!out.empty()) out += ' ';
    out += {kDigits[byte >> 4], kDigits[byte & 15]};
  }
  return out.empty() ? "nothing" : out;
}

// Ties a fixture file extension to a display name and to the Format that identify_format must
// report for it.
struct NamedFormat {
  std::string_view extension, name;
  Format format;
};

// The formats ImageMagick is asked for by a file name's extension.
constexpr NamedFormat kFixtureFormats[] = {
    {".png", "PNG", Format::Png},   {".jpg", "JPEG", Format::Jpeg},        {".gif", "GIF", Format::Gif},
    {".webp", "WebP", Format::WebP}, {".tif", "TIFF", Format::Tiff},       {".dds", "DDS", Format::Dds},
    {".bmp", "BMP", Format::Bmp},   {".ico", "ICO", Format::Ico},          {".hdr", "Radiance HDR", Format::Hdr},
    {".pbm", "Netpbm", Format::Pnm}, {".pgm", "Netpbm", Format::Pnm},      {".ppm", "Netpbm", Format::Pnm},
    {".pam", "Netpbm", Format::Pnm}, {".exr", "OpenEXR", Format::OpenExr},
};

// Looks the format up in kFixtureFormats, and the first match gives the name, so every Pnm
// extension reports "Netpbm". Formats absent from the table, such as farbfeld, AVIF or QOI, fall
// back to their enum number.
std::string describe(std::optional<Format> format) {
  if (!format) return "no known format";
  for (const auto& known : kFixtureFormats) {
    if (known.format == *format) return std::string(known.name);
  }
  return "format " + std::to_string(int(*format));
}

// None for TGA, whose files have no signature.
std::optional<Format> format_of_extension(const std::filesystem::path& name) {
  for (const auto& known : kFixtureFormats) {
    if (name.extension() == known.extension) return known.format;
  }
  return std::nullopt;
}

// ImageMagick writes a file of another format, under the asked name, when it lacks the coder for
// the one asked for (Debian's lacks OpenEXR unless an extra package is installed); a fixture of
// the wrong format must stop the test there, not show up later as a colour difference.
void expect_signature(const std::filesystem::path& fixture, std::optional<Format> expected) {
  // Reads at most 64 bytes; gcount trims the buffer, so a file shorter than that is identified
  // from only its real bytes.
  std::ifstream in(fixture, std::ios::binary);
  std::string head(64, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  head.resize(std::size_t(in.gcount()));
  const std::optional<Format> found = image::identify_format(head);
  // The check throws rather than asserting, so it can sit inside helpers and lambdas that return
  // values; GoogleTest reports the uncaught exception as the test's failure.
  if (found != expected) {
    throw std::runtime_error("the fixture " + fixture.filename().string() + " made by ImageMagick is not of " +
                             describe(expected) + " but of " + describe(found) + " (it begins " +
                             hex_prefix(head) + "): is ImageMagick's coder for it installed?");
  }
}

// The shell runs the command with stderr discarded; a non-zero exit status throws. A zero exit
// does not prove the file has the asked format, so the signature is checked too.
void run_convert(const std::string& arguments, const std::filesystem::path& out, std::optional<Format> expected) {
  const std::string command = "convert " + arguments + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  expect_signature(out, expected);
}

// Pixels are tightly packed 8-bit RGB, three bytes per pixel, rows top to bottom.
struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  // x and y must lie inside the picture; the index is computed in size_t as (y × width + x) × 3.
  Rgb at(int x, int y) const {
    const auto* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Reads the header first to learn the size and allocate the buffer, then decompresses into
// TJPF_RGB. A pitch of 0 means rows of exactly width × 3 bytes, which is the layout at() expects.
DecodedJpeg decode_output(const ScreenshotJpeg& jpeg) {
  DecodedJpeg out;
  tjhandle handle = tjInitDecompress();
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data.data());
  int subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(handle, data, jpeg.data.size(), &out.width, &out.height, &subsampling, &colorspace), 0);
  out.rgb.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
  EXPECT_EQ(tjDecompress2(handle, data, jpeg.data.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0), 0);
  tjDestroy(handle);
  return out;
}

// Checks each channel separately against the same absolute tolerance; every failing channel
// reports both whole colours and where the sample was taken.
void expect_near(Rgb actual, Rgb expected, int tolerance, const std::string& where) {
  EXPECT_NEAR(actual.r, expected.r, tolerance) << where << " got " << actual << " expected " << expected;
  EXPECT_NEAR(actual.g, expected.g, tolerance) << where << " got " << actual << " expected " << expected;
  EXPECT_NEAR(actual.b, expected.b, tolerance) << where << " got " << actual << " expected " << expected;
}

// ---- format signatures -----------------------------------------------------------------------

TEST(ScreenshotImageFormat, FirstMatchingSignatureDecides) {
  struct Case {
    std::string bytes;
    std::optional<Format> format;
  };
  // Besides one true signature per format, the cases include near misses that must give no format:
  // a wrong ftyp box size, an ICO type field of 2, a PNG signature one byte short, an unknown GIF
  // version or Netpbm digit, and empty input.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n rest"s, Format::Png},
      {"\xff\xd8\xff\xe0"s, Format::Jpeg},
      {"GIF89a..."s, Format::Gif},
      {"GIF87a..."s, Format::Gif},
      {"RIFF....WEBPVP8 "s, Format::WebP},
      {"RIFF....WAVEfmt "s, Format::WebP},  // decided by the signature; the WebP decoder refuses it
      {"MM\x00\x2a\x00\x00\x00\x08"s, Format::Tiff},
      {"II\x2a\x00\x08\x00\x00\x00"s, Format::Tiff},
      {"DDS \x7c\x00\x00\x00"s, Format::Dds},
      {"BM\x00\x00"s, Format::Bmp},
      {"\x00\x00\x01\x00\x01\x00"s, Format::Ico},
      {"#?RADIANCE\n"s, Format::Hdr},
      {"P1\n"s, Format::Pnm},
      {"P4 1 1\n"s, Format::Pnm},
      {"P7\nWIDTH"s, Format::Pnm},
      {"farbfeld\x00\x00"s, Format::Farbfeld},
      {"\x00\x00\x00\x20" "ftypavif\x00\x00"s, Format::Avif},
      {"\x00\x00\x00\x1c" "ftypavif"s, Format::Avif},
      {"v/1\x01\x02\x00\x00\x00"s, Format::OpenExr},
      {"qoif\x00\x00"s, Format::Qoi},
      {"\x00\x00\x00\x18" "ftypavif"s, std::nullopt},  // another box size is not a signature
      {"\x00\x00\x02\x00\x01\x00"s, std::nullopt},  // a cursor, not an icon
      {"\x89PNG\r\n\x1a"s, std::nullopt},  // shorter than its signature
      {"GIF88a"s, std::nullopt},
      {"P8\n"s, std::nullopt},
      {"#?RGBE\n"s, std::nullopt},
      {"\x00\x00\x02\x00\x00\x00\x00\x00"s, std::nullopt},  // a TGA header
      {"hello, world"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const auto& c : cases) {
    // PrintToString shows the bytes escaped, so a failing binary case can be read in the log.
    EXPECT_EQ(image::identify_format(c.bytes), c.format) << ::testing::PrintToString(c.bytes);
  }
}

// ---- every format, end to end ----------------------------------------------------------------

constexpr std::uint32_t kFixtureWidth = 48, kFixtureHeight = 32;
// Two distinct colours for the left and right halves of the colour fixtures, far enough apart that
// a swap or blend shows up.
constexpr Rgb kLeft{200, 40, 90}, kRight{30, 160, 220};
// Greys with equal channels, since the grey source writes only the r value as its one sample.
constexpr Rgb kLightGrey{170, 170, 170}, kDarkGrey{60, 60, 60};
constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};

// The three sources the fixtures are converted from: colour halves, grey halves, white | black.
struct Sources {
  // Paths of the written Netpbm sources: 48 × 32 colour halves (P6), grey halves (P5), and white
  // and black halves (P4).
  std::filesystem::path colour, grey, mono;
};

// A binary P6 file with the fixture size and maximum 255; pixels must hold 48 × 32 × 3 = 4608
// bytes.
std::string ppm(const std::string& pixels) {
  return "P6\n" + std::to_string(kFixtureWidth) + " " + std::to_string(kFixtureHeight) + "\n255\n" + pixels;
}

// Builds the grey and mono pixel data row by row and writes all three sources into dir, answering
// the paths that dir.write returns.
Sources write_sources(const TempDir& dir) {
  std::string grey, mono;
  for (std::uint32_t y = 0; y < kFixtureHeight; ++y) {
    for (std::uint32_t x = 0; x < kFixtureWidth; ++x) {
      // One byte per pixel: the light grey for x < 24, then the dark grey.
      grey.push_back(char(x < kFixtureWidth / 2 ? kLightGrey.r : kDarkGrey.r));
    }
    // P4 packs eight pixels per byte with each row padded to a whole byte. 48 / 16 = 3 zero bytes
    // give 24 white pixels, and 3 bytes of 0xff give 24 black ones, which makes up a row of
    // exactly 48 bits.
    mono += std::string(kFixtureWidth / 16, '\x00') + std::string(kFixtureWidth / 16, '\xff');  // 1 is black
  }
  const std::string size = std::to_string(kFixtureWidth) + " " + std::to_string(kFixtureHeight) + "\n";
  return {dir.write("colour.ppm", ppm(two_halves_rgb(kFixtureWidth, kFixtureHeight, kLeft, kRight))),
          dir.write("grey.pgm", "P5\n" + size + "255\n" + grey), dir.write("mono.pbm", "P4\n" + size + mono)};
}

// Big-endian 16-bit; v must be below 65536, since higher bits do not survive narrowing to a byte.
std::string be16(std::uint32_t v) { return bytes_of({int(v >> 8), int(v & 0xff)}); }
// be32(0x01020304) gives the bytes 01 02 03 04, and le32 of the same value gives 04 03 02 01.
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }
std::string le16(std::uint32_t v) { return bytes_of({int(v & 0xff), int(v >> 8)}); }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// A farbfeld file holds the magic word, big-endian 32-bit width and height, then four big-endian
// 16-bit channels per pixel. Multiplying by 257 widens 8 bits exactly: 200 becomes 51400, and
// (51400 + 128) / 257 rounds back to 200.
std::string farbfeld_halves() {
  std::string out = "farbfeld" + be32(kFixtureWidth) + be32(kFixtureHeight);
  for (std::uint32_t y = 0; y < kFixtureHeight; ++y) {
    for (std::uint32_t x = 0; x < kFixtureWidth; ++x) {
      const Rgb& c = x < kFixtureWidth / 2 ? kLeft : kRight;
      // Even columns are opaque and odd ones fully transparent; the sampled columns 12 and 36 are
      // even, and their transparent neighbours must keep their stored colour for the JPEG blocks
      // to stay near kLeft and kRight.
      out += be16(std::uint32_t(c.r) * 257) + be16(std::uint32_t(c.g) * 257) + be16(std::uint32_t(c.b) * 257) +
             be16(x % 2 ? 0 : 65535);  // alternate pixels transparent: alpha is ignored
    }
  }
  return out;
}

// Encodes the halves with the QOI library as 3-channel sRGB; qoi_encode allocates the result,
// which is copied and then released with free.
std::string qoi_halves() {
  const std::string pixels = two_halves_rgb(kFixtureWidth, kFixtureHeight, kLeft, kRight);
  const qoi_desc desc{kFixtureWidth, kFixtureHeight, 3, QOI_SRGB};
  int size = 0;
  void* encoded = qoi_encode(pixels.data(), &desc, &size);
  std::string bytes(static_cast<const char*>(encoded), std::size_t(size));
  std::free(encoded);
  return bytes;
}

// An icon whose one picture is a whole PNG file.
std::string png_icon() {
  // An icon directory holds a 6-byte header (reserved 0, type 1 for icon, one image) and one
  // 16-byte entry: width 48, height 32, no palette count, a reserved byte, 1 plane, 32 bits per
  // pixel, the PNG's size and its offset. The offset is 22 = 6 + 16, so the PNG follows the entry
  // directly.
  const std::string png = rgb_png(kFixtureWidth, kFixtureHeight, two_halves_rgb(kFixtureWidth, kFixtureHeight, kLeft, kRight));
  return bytes_of({0, 0, 1, 0, 1, 0, int(kFixtureWidth), int(kFixtureHeight), 0, 0}) + le16(1) + le16(32) +
         le32(std::uint32_t(png.size())) + le32(22) + png;
}

// The bitwise CRC-32 used by PNG chunks: reflected polynomial 0xedb88320, register started at all
// ones and inverted at the end.
std::uint32_t png_crc(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (char byte : bytes) {
    crc ^= std::uint8_t(byte);
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
  }
  return ~crc;
}

// Written with the OpenEXR library itself: linear half floats of the two colours.
std::string exr_halves() {
  // The file is written to a temporary path because RgbaOutputFile writes to a named file; its
  // bytes are then read back and returned.
  TempDir dir;
  const auto path = dir / "halves.exr";
  std::vector<Imf::Rgba> pixels;
  for (std::uint32_t y = 0; y < kFixtureHeight; ++y) {
    for (std::uint32_t x = 0; x < kFixtureWidth; ++x) {
      const Rgb& c = x < kFixtureWidth / 2 ? kLeft : kRight;
      // Stores c / 255 as a linear value with alpha 1, so the case expects the decoder to bring
      // these values back as kLeft and kRight, with no transfer curve, within the tolerance of 6
      // that half-float rounding needs.
      pixels.emplace_back(float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, 1.0f);
    }
  }
  {
    // WRITE_RGB leaves out the alpha channel. The enclosing braces destroy the file object, which
    // completes the file before read_file reads it.
    Imf::RgbaOutputFile file(path.c_str(), int(kFixtureWidth), int(kFixtureHeight), Imf::WRITE_RGB);
    // Strides are counted in Rgba elements: 1 to the next pixel and kFixtureWidth to the next row.
    file.setFrameBuffer(pixels.data(), 1, kFixtureWidth);
    file.writePixels(int(kFixtureHeight));
  }
  return read_file(path);
}

// One end-to-end case: how to make the fixture, the colours expected at the centre of each half,
// and how far each channel may stray.
struct FormatCase {
  std::string name;
  // Makes the fixture in the folder from the sources and answers its path.
  std::function<std::filesystem::path(const TempDir&, const Sources&)> make;
  Rgb left, right;
  // 6 suits lossless formats and their colour conversions; lossy formats such as JPEG, lossy WebP,
  // DXT and RGB565 raise it.
  int tolerance = 6;
};

// target is a file name, optionally preceded by an ImageMagick coder such as "PNG48:". Without a
// colon, find gives npos and npos + 1 wraps to 0, so the whole string is the file name and the
// prefix is empty. For "PNG48:a16.png", the output is a16.png and convert is asked for
// 'PNG48:<dir>/a16.png'.
std::function<std::filesystem::path(const TempDir&, const Sources&)> converted(
    std::filesystem::path Sources::*source, std::string options, std::string target) {
  // The lambda captures by value, so it can run after converted has returned; the expected
  // signature comes from the output file's extension.
  return [=](const TempDir& dir, const Sources& sources) {
    const auto out = dir / target.substr(target.find(':') + 1);
    run_convert("'" + (sources.*source).string() + "' " + options + " '" + target.substr(0, target.find(':') + 1) +
                    out.string() + "'",
                out, format_of_extension(out));
    return out;
  };
}

// Defers generating the bytes until the case runs, then writes them under name in the case's
// folder.
std::function<std::filesystem::path(const TempDir&, const Sources&)> written(std::string name,
                                                                             std::function<std::string()> bytes) {
  return [=](const TempDir& dir, const Sources&) { return dir.write(name, bytes()); };
}

// Each format must come back at its own 48 × 32 size, since the picture is smaller than the fitted
// maximum, with each half's colour intact after decoding, conversion and JPEG encoding.
TEST(ScreenshotImageFormats, EverySupportedFormatGivesTheSamePicture) {
  const FormatCase cases[] = {
      {"PNG", converted(&Sources::colour, "", "a.png"), kLeft, kRight},
      {"PNG 16-bit", converted(&Sources::colour, "-depth 16", "PNG48:a16.png"), kLeft, kRight},
      {"PNG grey", converted(&Sources::grey, "", "grey.png"), kLightGrey, kDarkGrey},
      {"PNG palette", converted(&Sources::colour, "", "PNG8:pal.png"), kLeft, kRight},
      {"JPEG", converted(&Sources::colour, "-quality 95", "a.jpg"), kLeft, kRight, 8},
      {"JPEG grey", converted(&Sources::grey, "-quality 95", "grey.jpg"), kLightGrey, kDarkGrey, 8},
      {"JPEG progressive", converted(&Sources::colour, "-quality 95 -interlace Plane", "p.jpg"), kLeft, kRight, 8},
      {"GIF89a", converted(&Sources::colour, "", "a.gif"), kLeft, kRight},
      {"GIF87a", converted(&Sources::colour, "", "GIF87:a87.gif"), kLeft, kRight},
      {"GIF interlaced", converted(&Sources::colour, "-interlace GIF", "i.gif"), kLeft, kRight},
      {"WebP lossless", converted(&Sources::colour, "-define webp:lossless=true", "a.webp"), kLeft, kRight},
      {"WebP lossy", converted(&Sources::colour, "-quality 95", "lossy.webp"), kLeft, kRight, 12},
      {"WebP with alpha", converted(&Sources::colour, "-alpha set -define webp:lossless=true", "alpha.webp"), kLeft,
       kRight},
      {"TIFF", converted(&Sources::colour, "-compress lzw", "a.tif"), kLeft, kRight},
      {"TIFF big-endian", converted(&Sources::colour, "-endian MSB", "mm.tif"), kLeft, kRight},
      {"TIFF 16-bit", converted(&Sources::colour, "-depth 16", "d16.tif"), kLeft, kRight},
      {"TIFF float", converted(&Sources::colour, "-compress zip -define tiff:predictor=1 -depth 32 -define quantum:format=floating-point", "f.tif"), kLeft,
       kRight},
      {"TIFF grey", converted(&Sources::grey, "", "grey.tif"), kLightGrey, kDarkGrey},
      {"TIFF with alpha", converted(&Sources::colour, "-alpha set", "alpha.tif"), kLeft, kRight},
      {"TIFF palette", converted(&Sources::colour, "-type Palette", "pal.tif"), kLeft, kRight},
      {"TIFF tiled", converted(&Sources::colour, "-compress lzw -define tiff:tile-geometry=16x16", "tiled.tif"), kLeft, kRight},
      {"DDS DXT1", converted(&Sources::colour, "-define dds:compression=dxt1", "a.dds"), kLeft, kRight, 12},
      {"DDS DXT5", converted(&Sources::colour, "-alpha set -define dds:compression=dxt5", "a5.dds"), kLeft, kRight, 12},
      {"BMP", converted(&Sources::colour, "", "a.bmp"), kLeft, kRight},
      {"BMP version 3", converted(&Sources::colour, "", "BMP3:v3.bmp"), kLeft, kRight},
      {"BMP OS/2", converted(&Sources::colour, "", "BMP2:os2.bmp"), kLeft, kRight},
      {"BMP 8-bit palette", converted(&Sources::colour, "-type Palette", "BMP3:pal.bmp"), kLeft, kRight},
      {"BMP 1-bit", converted(&Sources::mono, "-type Bilevel", "BMP3:mono.bmp"), kWhite, kBlack},
      {"BMP 16-bit", converted(&Sources::colour, "-define bmp:subtype=RGB565", "b565.bmp"), kLeft, kRight, 10},
      {"BMP 32-bit", converted(&Sources::colour, "-alpha set", "b32.bmp"), kLeft, kRight},
      {"ICO", converted(&Sources::colour, "", "a.ico"), kLeft, kRight},
      {"ICO holding a PNG", written("png.ico", png_icon), kLeft, kRight},
      {"Radiance HDR", converted(&Sources::colour, "-set colorspace RGB", "a.hdr"), kLeft, kRight, 6},
      {"PBM plain", converted(&Sources::mono, "-compress none", "PBM:plain.pbm"), kWhite, kBlack},
      {"PBM", converted(&Sources::mono, "", "PBM:raw.pbm"), kWhite, kBlack},
      {"PGM plain", converted(&Sources::grey, "-compress none", "PGM:plain.pgm"), kLightGrey, kDarkGrey},
      {"PGM", converted(&Sources::grey, "", "PGM:raw.pgm"), kLightGrey, kDarkGrey},
      {"PPM plain", converted(&Sources::colour, "-compress none", "PPM:plain.ppm"), kLeft, kRight},
      {"PPM", converted(&Sources::colour, "", "PPM:raw.ppm"), kLeft, kRight},
      {"PPM 16-bit", converted(&Sources::colour, "-depth 16", "PPM:d16.ppm"), kLeft, kRight},
      {"PAM", converted(&Sources::colour, "", "PAM:a.pam"), kLeft, kRight},
      {"PAM with alpha", converted(&Sources::colour, "-alpha set", "PAM:alpha.pam"), kLeft, kRight},
      {"farbfeld", written("a.ff", farbfeld_halves), kLeft, kRight},
      {"OpenEXR", written("a.exr", exr_halves), kLeft, kRight, 6},
      {"QOI", written("a.qoi", qoi_halves), kLeft, kRight},
  };
  // All cases share one folder and one set of sources; each fixture has its own file name, so no
  // case overwrites another.
  TempDir dir;
  const Sources sources = write_sources(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = c.make(dir, sources);
    // The path goes in as a string, and decoding must follow the file's bytes alone.
    auto jpeg = prepare_screenshot_image(path.string());
    // ASSERT inside the loop ends the whole test at the first case that gives no picture;
    // SCOPED_TRACE names the case.
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->width, kFixtureWidth);
    EXPECT_EQ(jpeg->height, kFixtureHeight);
    const DecodedJpeg picture = decode_output(*jpeg);
    ASSERT_EQ(picture.width, int(kFixtureWidth));
    ASSERT_EQ(picture.height, int(kFixtureHeight));
    // Columns 12 and 36 sit 12 pixels from the seam at column 24, in 8 × 8 JPEG blocks that hold
    // only one half's colour.
    expect_near(picture.at(12, 16), c.left, c.tolerance, "left half");
    expect_near(picture.at(36, 16), c.right, c.tolerance, "right half");
  }
}

// JPEG bytes saved under a .png name must still be decoded as JPEG; the expected signature is
// given outright, since the extension would suggest PNG.
TEST(ScreenshotImageFormats, TheNameOfTheFileDoesNotDecide) {
  TempDir dir;
  const Sources sources = write_sources(dir);
  run_convert("'" + sources.colour.string() + "' 'JPEG:" + (dir / "looks.png").string() + "'", dir / "looks.png",
              Format::Jpeg);
  auto jpeg = prepare_screenshot_image((dir / "looks.png").string());
  ASSERT_TRUE(jpeg.has_value());
  expect_near(decode_output(*jpeg).at(12, 16), kLeft, 8, "JPEG in a .png");
}

TEST(ScreenshotImageFormats, AnAnimationGivesItsFirstFrame) {
  TempDir dir;
  const Sources sources = write_sources(dir);
  // Two input files become two frames, the colour halves first and then the grey halves. Only the
  // first frame has kLeft at (12, 16), so getting that colour shows which frame was taken.
  for (const std::string name : {"anim.gif", "anim.webp"}) {
    SCOPED_TRACE(name);
    run_convert("'" + sources.colour.string() + "' '" + sources.grey.string() +
                    "' -define webp:lossless=true -loop 0 '" + (dir / name).string() + "'",
                dir / name, format_of_extension(name));
    auto jpeg = prepare_screenshot_image((dir / name).string());
    ASSERT_TRUE(jpeg.has_value());
    expect_near(decode_output(*jpeg).at(12, 16), kLeft, 6, "first frame");
  }
}

// ---- what gives no picture -------------------------------------------------------------------

// A 1 × 1 grey TIFF of one uncompressed strip at `offset`.
std::string tiff_with_strip_at(std::uint32_t offset) {
  // A little-endian TIFF header points to an IFD at offset 8 that holds 8 entries. Each entry has
  // a tag, a type (3 for short, 4 for long), a count of 1 and an inline value. The tags give a
  // width and height of 1, 8 bits per sample, no compression, one photometric value, the strip
  // offset, 1 row per strip and a strip of 1 byte. The header, the entry count, the entries and
  // the next-IFD word fill 8 + 2 + 96 + 4 = 110 bytes, so the pixel byte sits at offset 110.
  std::string tiff = "II*\x00"s + le32(8) + le16(8);
  const std::uint32_t entries[][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8},      {259, 3, 1},
                                      {262, 3, 1}, {273, 4, offset}, {278, 3, 1}, {279, 4, 1}};
  for (const auto& [tag, type, value] : entries) tiff += le16(tag) + le16(type) + le32(1) + le32(value);
  return tiff + le32(0) + "\x80";
}

// Every case must give no picture and must not crash. The cut-short cases keep the first half of a
// valid fixture, so the signature is still recognised and the decoder itself must notice the
// missing data.
TEST(ScreenshotImageRefusals, DamagedUnsupportedAndForeignDataGiveNoPicture) {
  TempDir dir;
  const Sources sources = write_sources(dir);
  const std::string png = read_file(converted(&Sources::colour, "", "whole.png")(dir, sources));
  const std::string jpg = read_file(converted(&Sources::colour, "", "whole.jpg")(dir, sources));
  const std::string gif = read_file(converted(&Sources::colour, "", "whole.gif")(dir, sources));
  const std::string tif = read_file(converted(&Sources::colour, "", "whole.tif")(dir, sources));
  const std::string exr = exr_halves();
  const std::string webp = read_file(converted(&Sources::colour, "", "whole.webp")(dir, sources));
  const std::string tga = read_file(converted(&Sources::colour, "", "whole.tga")(dir, sources));
  const std::string qoi = qoi_halves();
  std::string png_bad_crc = png;
  // find gives the position of the first IDAT's type field; data starts 4 bytes later, so this
  // flips the seventh data byte and leaves the stored CRC unmatched.
  png_bad_crc[png.find("IDAT") + 10] ^= 0x55;
  struct Case {
    std::string name, bytes;
  };
  const Case cases[] = {
      {"PNG cut short", png.substr(0, png.size() / 2)},
      {"PNG with a damaged picture", png_bad_crc},
      {"JPEG cut short", jpg.substr(0, jpg.size() / 2)},
      {"GIF cut short", gif.substr(0, gif.size() / 2)},
      {"TIFF cut short", tif.substr(0, tif.size() / 2)},
      {"OpenEXR cut short", exr.substr(0, exr.size() / 2)},
      {"WebP cut short", webp.substr(0, webp.size() / 2)},
      {"a WAV sound", "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00"s},
      {"AVIF", "\x00\x00\x00\x20" "ftypavif\x00\x00\x00\x00" "avifmif1miaf"s},
      {"AVIF, short box", "\x00\x00\x00\x1c" "ftypavif\x00\x00\x00\x00" "avifmif1"s},
      {"TGA", tga},
      {"text", "just some words\n"},
      {"empty", ""},
      {"DDS header only", "DDS "s + std::string(124, '\x00')},
      {"DDS without blocks", "DDS "s + le32(124) + std::string(64, '\x00') + le32(32) + le32(4) + "DXT1" +
                                 std::string(40, '\x00')},
      {"BMP cut short", "BM"s + std::string(20, '\x00')},
      {"ICO without pictures", "\x00\x00\x01\x00\x00\x00"s},
      {"HDR without size", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"s},
      {"HDR in XYZ", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x80\x80\x80\x80"s},
      {"PPM cut short", "P6\n4 4\n255\n\x01\x02"s},
      {"PGM sample above its maximum", "P2\n1 1\n10\n11\n"s},
      {"PAM without depth", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01"s},
      {"farbfeld cut short", "farbfeld"s + be32(2) + be32(2) + "\x01\x02"s},
      {"QOI with a bad header", "qoif"s + be32(1) + be32(1) + "\x05\x00"s},
      {"QOI cut short", qoi.substr(0, qoi.size() / 2)},
      {"QOI without its end", qoi.substr(0, qoi.size() - 8)},
      // Three chunks and the end marker for a picture of 264 × 24578.
      {"QOI far shorter than its size", "qoif"s + be32(264) + be32(24578) + "\x03\x00\xfe\x0a\x14\x1e\xc5\x01"s +
                                            std::string(7, '\x00') + "\x01"s},
      {"OpenEXR magic alone", "v/1\x01"s},
      {"TIFF whose strip lies past the end", tiff_with_strip_at(0x7ffffff0)},
  };
  // Proves the crafted TIFF decodes when its strip offset is 110, so the past-the-end case below
  // fails because of its offset and not some other defect.
  ASSERT_TRUE(prepare_screenshot_image(dir.write("strip.tif", tiff_with_strip_at(110)).string()).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same case.bin, so only the current case's bytes are on disk.
    EXPECT_FALSE(prepare_screenshot_image(dir.write("case.bin", c.bytes).string()).has_value());
  }
}

// A FIFO, a folder and a missing path, each with a .png name, must all be refused without reading
// blocking.
TEST(ScreenshotImageRefusals, OnlyRegularFilesAreRead) {
  TempDir dir;
  const auto fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.png");
  for (const auto& path : {fifo, dir / "folder.png", dir / "missing.png"}) {
    SCOPED_TRACE(path.string());
    // Runs on its own thread so a read stuck on the FIFO can be timed out. The lambda captures
    // path and fifo by reference, which stays valid because the future is waited on within the
    // loop body.
    auto answer = std::async(std::launch::async, [&] { return prepare_screenshot_image(path.string()); });
    // The FIFO is opened for writing before FAIL returns because destroying a std::async future
    // waits for its task; without that open, a stuck reader would hang the test at scope exit.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // frees a reader stuck on the FIFO
      FAIL() << "reading blocked";
    }
    EXPECT_FALSE(answer.get().has_value());
  }
}

// The decode limit must refuse a picture by the size its header claims, before any pixel memory is
// taken.
TEST(ScreenshotImageRefusals, TheDecodeLimitIsCheckedBeforeThePixelsAreTaken) {
  // A header that claims 100,000 × 100,000 RGBA pixels and nothing after it.
  PngPicture picture{1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, std::string(4, '\x7f'), {}, {}};
  // Bytes 16 to 23 of a PNG are IHDR's width and height: an 8-byte signature, a 4-byte length and
  // a 4-byte type come first. The header then claims 100,000 × 100,000 × 4 = 40,000,000,000 bytes.
  std::string png = encode_png(picture);
  const std::string claimed = be32(100'000) + be32(100'000);
  png.replace(16, 8, claimed);
  // IHDR's CRC follows its 13 data bytes at 16 + 13 = 29. It covers the 17 bytes from offset 12,
  // the chunk type and its data, so the edited header still passes CRC checking and only the limit
  // can refuse it.
  png.replace(29, 4, be32(png_crc(png.substr(12, 17))));  // over the chunk's type and data
  auto decoded = image::decode_image(Format::Png, png, image::kDecodeLimit);
  ASSERT_FALSE(decoded.ok());
  // The message must name the limit, which shows that the limit refused the header rather than a
  // later truncation check.
  EXPECT_NE(decoded.error().message.find("limit"), std::string::npos) << decoded.error().message;

  TempDir dir;
  EXPECT_FALSE(prepare_screenshot_image(dir.write("huge.png", png).string()).has_value());
  // Headers alone claim 60000 × 60000 one-byte grey samples (3.6 × 10^9 bytes) and 20000 × 20000
  // farbfeld pixels of 8 bytes (3.2 × 10^9 bytes). These too must be refused by the limit even
  // though the data is missing.
  for (const std::string& header : {std::string("P5\n60000 60000\n255\n"), "farbfeld" + be32(20'000) + be32(20'000)}) {
    auto other = image::decode_image(*image::identify_format(header), header, image::kDecodeLimit);
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.error().message.find("limit"), std::string::npos) << other.error().message;
  }
}

TEST(ScreenshotImageRefusals, DataShorterThanItsHeaderClaimsIsRefusedBeforeThePixelsAreTaken) {
  // 2^20 × 2^20 pixels: no memory holds them, so only a decoder that looks at the data's length
  // first can answer (with no limit to stop it).
  const std::string side = "1048576";
  // The BMP case has a 14-byte file header and a 40-byte info header (planes 1, 24 bits per pixel,
  // then 24 zero bytes of the remaining fields), so the pixels begin at offset 54, with only 6
  // bytes present.
  const std::string cases[] = {
      "farbfeld" + be32(1u << 20) + be32(1u << 20) + std::string(8, '\x01'),
      "P5\n" + side + " " + side + "\n255\n\x01\x02",
      "P6\n" + side + " " + side + "\n65535\n",
      "P4\n" + side + " " + side + "\n\x01",
      "P2\n" + side + " " + side + "\n255\n1 2 3\n",
      "P1\n" + side + " " + side + "\n0101",
      "P7\nWIDTH " + side + "\nHEIGHT " + side + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01",
      "BM"s + le32(60) + le32(0) + le32(54) + le32(40) + le32(1u << 20) + le32(1u << 20) + le16(1) + le16(24) +
          std::string(24, '\x00') + "\x01\x02\x03\x04\x05\x06",
      "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + side + " +X " + side + "\n\x80\x80\x80\x80",
      "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + side + " +X 1000\n\x02\x02\x03\xe8\xff\x01",
      // An extended header for a canvas of 5 × 16,729,091 and no picture.
      "RIFF"s + le32(0xfd00007a) + "WEBPVP8X" + le32(10) + "\x0f\xf7\x00\x00\x04\x00\x00\x02\x44\xff"s +
          "\x44\x30\x20\x30\x20\x0a\x30\x20\x30\x70\x6a\x32\x77\xf2\x78\x90\x00\x00"s,
  };
  for (const std::string& bytes : cases) {
    // The first 12 bytes are enough to tell the cases apart in a failure.
    SCOPED_TRACE(bytes.substr(0, 12));
    // identify_format is dereferenced directly, so every case must carry a recognised signature;
    // UINT64_MAX leaves the length check as the only thing that can refuse them.
    auto decoded = image::decode_image(*image::identify_format(bytes), bytes, UINT64_MAX);
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().message.find("truncated"), std::string::npos) << decoded.error().message;
  }
}

// The limit is compared with width × height × the bytes per pixel of the decoded sample layout,
// not of the file's encoding, and a limit of exactly that product is accepted.
TEST(ScreenshotImageRefusals, TheLimitCountsTheDecodedColourType) {
  TempDir dir;
  const Sources sources = write_sources(dir);
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t bytes_per_pixel;
  };
  // 48 × 32 = 1536 pixels; for 8-bit RGB, 4608 bytes must be accepted and 4607 refused.
  const std::uint64_t pixels = std::uint64_t(kFixtureWidth) * kFixtureHeight;
  const Case cases[] = {
      {"PNG RGB 8-bit", read_file(converted(&Sources::colour, "", "PNG24:l.png")(dir, sources)), 3},
      {"PNG RGB 16-bit", read_file(converted(&Sources::colour, "-depth 16", "PNG48:l16.png")(dir, sources)), 6},
      {"PNG grey", read_file(converted(&Sources::grey, "", "lg.png")(dir, sources)), 1},
      {"JPEG", read_file(converted(&Sources::colour, "", "l.jpg")(dir, sources)), 3},
      {"TIFF", read_file(converted(&Sources::colour, "", "l.tif")(dir, sources)), 3},
      {"BMP", read_file(converted(&Sources::colour, "", "l.bmp")(dir, sources)), 3},
      {"PPM 16-bit", read_file(converted(&Sources::colour, "-depth 16", "PPM:l.ppm")(dir, sources)), 6},
      {"farbfeld", farbfeld_halves(), 8},
      {"HDR", read_file(converted(&Sources::colour, "", "l.hdr")(dir, sources)), 12},
      {"QOI", qoi_halves(), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Format format = *image::identify_format(c.bytes);
    EXPECT_TRUE(image::decode_image(format, c.bytes, pixels * c.bytes_per_pixel).ok());
    EXPECT_FALSE(image::decode_image(format, c.bytes, pixels * c.bytes_per_pixel - 1).ok());
  }
}

// ---- conversion to 8-bit RGB -----------------------------------------------------------------

Rgb first_pixel(const RgbImage& rgb) { return {rgb.pixels[0], rgb.pixels[1], rgb.pixels[2]}; }

// DecodedImage holds width, height, channel count and samples of one type: one channel is grey,
// two are grey and alpha, three are RGB and four are RGBA. Alpha is dropped without blending, and
// grey is copied into all three channels.
TEST(ScreenshotImageConversion, SamplesBecomeEightBitRgbByTheRules) {
  struct Case {
    std::string name;
    DecodedImage image;
    Rgb expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using U8 = std::vector<std::uint8_t>;
  using U16 = std::vector<std::uint16_t>;
  using F32 = std::vector<float>;
  const Case cases[] = {
      {"grey", {1, 1, 1, U8{77}}, {77, 77, 77}},
      {"grey with alpha 0 keeps its grey", {1, 1, 2, U8{77, 0}}, {77, 77, 77}},
      {"RGBA with alpha 0 keeps its colour", {1, 1, 4, U8{10, 20, 30, 0}}, {10, 20, 30}},
      {"16-bit rounds by (v + 128) / 257", {1, 1, 3, U16{129, 65406, 65535}}, {1, 254, 255}},
      {"16-bit at the edges of a step", {1, 1, 3, U16{128, 385, 386}}, {0, 1, 2}},
      {"16-bit grey with alpha", {1, 1, 2, U16{32896, 0}}, {128, 128, 128}},
      {"float is clamped to 0..1 and rounded", {1, 1, 3, F32{-0.5f, 0.5f, 2.0f}}, {0, 128, 255}},
      {"float just below a half step", {1, 1, 3, F32{0.0019f, 0.002f, 1.0f}}, {0, 1, 255}},
      {"float RGBA", {1, 1, 4, F32{0.2f, 0.4f, 0.6f, 0.0f}}, {51, 102, 153}},
      {"float NaN becomes 0", {1, 1, 1, F32{nan}}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // to_eight_bit narrows the samples, then as_rgb drops alpha and widens grey; only the first
    // pixel is compared.
    EXPECT_EQ(first_pixel(image::as_rgb(image::to_eight_bit(c.image))), c.expected);
  }
}

TEST(ScreenshotImageConversion, PngColourTypesDecodeToTheirStoredColours) {
  struct Case {
    std::string name;
    PngPicture picture;
    Rgb expected;
  };
  // Low bit depths are scaled to the full range, and the first pixel occupies the high bits of the
  // first byte. For 1-bit grey, 0x80 gives 1, so 255. For 4-bit grey, 0x50 gives 5 × 17 = 85. For
  // a 2-bit palette, 0x40 gives index 1.
  const Case cases[] = {
      {"grey 1-bit", {8, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1, bytes_of({0x80}), {}, {}}, {255, 255, 255}},
      {"grey 4-bit", {2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 4, bytes_of({0x50}), {}, {}}, {85, 85, 85}},
      {"grey 8-bit", {1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, bytes_of({77}), {}, {}}, {77, 77, 77}},
      {"grey 16-bit", {1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, samples16({129}), {}, {}}, {1, 1, 1}},
      {"grey and alpha 8-bit", {1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, bytes_of({90, 0}), {}, {}}, {90, 90, 90}},
      {"grey and alpha 16-bit",
       {1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, samples16({65406, 0}), {}, {}},
       {254, 254, 254}},
      {"RGB 16-bit", {1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 16, samples16({129, 32896, 65535}), {}, {}}, {1, 128, 255}},
      {"RGBA transparent", {1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, bytes_of({10, 200, 30, 0}), {}, {}}, {10, 200, 30}},
      {"RGBA 16-bit transparent",
       {1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, samples16({65535, 0, 257, 0}), {}, {}},
       {255, 0, 1}},
      {"palette", {1, 1, SPNG_COLOR_TYPE_INDEXED, 8, bytes_of({1}), {{0, 0, 0}, {12, 34, 56}}, {}}, {12, 34, 56}},
      {"palette with a transparent entry",
       {1, 1, SPNG_COLOR_TYPE_INDEXED, 8, bytes_of({1}), {{0, 0, 0}, {12, 34, 56}}, {255, 0}},
       {12, 34, 56}},
      {"palette 2-bit", {4, 1, SPNG_COLOR_TYPE_INDEXED, 2, bytes_of({0x40}), {{0, 0, 0}, {9, 8, 7}}, {}}, {9, 8, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes through libspng encoding and the real PNG decoder, so its colour type, depth,
    // PLTE and tRNS take the file's own paths.
    auto decoded = image::decode_image(Format::Png, encode_png(c.picture), image::kDecodeLimit);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(first_pixel(image::as_rgb(image::to_eight_bit(*decoded))), c.expected);
  }
}

TEST(ScreenshotImageConversion, TransparentAreasShowTheirStoredColourNotWhite) {
  TempDir dir;
  std::string pixels;
  // Even pixels are opaque and odd ones fully transparent, and all store the same colour;
  // compositing onto white would lift the sample far past the tolerance of 3.
  for (int i = 0; i < 16 * 16; ++i) pixels += bytes_of({40, 90, 160, i % 2 ? 0 : 255});
  const auto path = dir.write("clear.png", encode_png({16, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, pixels, {}, {}}));
  auto jpeg = prepare_screenshot_image(path.string());
  ASSERT_TRUE(jpeg.has_value());
  expect_near(decode_output(*jpeg).at(8, 8), {40, 90, 160}, 3, "transparent PNG");
}

TEST(ScreenshotImageConversion, A16BitGreyPngGivesEqualChannels) {
  TempDir dir;
  std::string samples;
  // 40000 becomes (40000 + 128) / 257 = 156 on every channel; equal channels also show that the
  // JPEG carried no chroma for a grey picture.
  for (int i = 0; i < 16 * 16; ++i) samples += samples16({40000});
  const auto path = dir.write("grey16.png", encode_png({16, 16, SPNG_COLOR_TYPE_GRAYSCALE, 16, samples, {}, {}}));
  auto jpeg = prepare_screenshot_image(path.string());
  ASSERT_TRUE(jpeg.has_value());
  const Rgb pixel = decode_output(*jpeg).at(8, 8);
  expect_near(pixel, {(40000 + 128) / 257, (40000 + 128) / 257, (40000 + 128) / 257}, 1, "16-bit grey");
  EXPECT_EQ(pixel.r, pixel.g);
  EXPECT_EQ(pixel.g, pixel.b);
}

// ---- PNG image data ----------------------------------------------------------------------------

// The decoded samples as bytes, and whether decoding succeeded.
std::optional<std::string> png_samples(const std::string& png) {
  // Copies the decoded samples, whatever their type, as raw bytes in memory order, so 16-bit
  // results compare with samples16 strings made on the same host.
  auto decoded = image::decode_image(Format::Png, png, image::kDecodeLimit);
  if (!decoded) return std::nullopt;
  return std::visit(
      [](const auto& samples) {
        return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(samples[0]));
      },
      decoded->samples);
}

// The 4-byte length counts only data; the CRC covers type and data, not the length.
std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(std::uint32_t(data.size())) + type + data + be32(png_crc(type + data));
}

// The file with its image data cut into IDAT chunks of `piece` bytes (the last one shorter).
std::string split_image_data(const std::string& png, std::size_t piece) {
  // Walks the chunks from just after the signature. Chunks seen before any IDAT data go to head,
  // and the rest go to tail. The IDAT data is concatenated and re-emitted in chunks of piece
  // bytes: 20 bytes with piece 7 become chunks of 7, 7 and 6. The input must be a well-formed PNG
  // whose chunk lengths lie within the string.
  std::string head, data, tail;
  for (std::size_t offset = 8; offset < png.size();) {
    const std::uint32_t length = std::uint32_t(std::uint8_t(png[offset])) << 24 |
                                 std::uint32_t(std::uint8_t(png[offset + 1])) << 16 |
                                 std::uint32_t(std::uint8_t(png[offset + 2])) << 8 | std::uint8_t(png[offset + 3]);
    const std::string whole = png.substr(offset, 12 + length);
    if (whole.substr(4, 4) == "IDAT") data += whole.substr(8, length);
    else (data.empty() ? head : tail) += whole;
    offset += 12 + length;
  }
  std::string out = png.substr(0, 8) + head;
  for (std::size_t at = 0; at < data.size(); at += piece) out += png_chunk("IDAT", data.substr(at, piece));
  return out + tail;
}

// An 8-bit RGB PNG of `width` × `height` whose image data is exactly `stream` (a zlib stream).
std::string png_with_stream(std::uint32_t width, std::uint32_t height, const std::string& stream) {
  return "\x89PNG\r\n\x1a\n"s + png_chunk("IHDR", be32(width) + be32(height) + bytes_of({8, 2, 0, 0, 0})) +
         png_chunk("IDAT", stream) + png_chunk("IEND", "");
}

// Compresses at libdeflate level 6 into a buffer of the worst-case bound, then shrinks it to the
// length actually written.
std::string zlib_stream(const std::string& raw) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_zlib_compress_bound(compressor, raw.size()), '\0');
  out.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// Every colour type and sample depth of 8 or 16 bits, with each filter and with the image data
// whole or in many small chunks, decodes to exactly the stored samples; in rows of many pixels, and
// in rows of one (inflated piece by piece).
TEST(ScreenshotImagePngData, EveryLayoutAndFilterDecodesToTheStoredSamples) {
  struct Layout {
    std::uint8_t color_type, bit_depth;
    int channels;
  };
  const Layout layouts[] = {
      {SPNG_COLOR_TYPE_GRAYSCALE, 8, 1},       {SPNG_COLOR_TYPE_GRAYSCALE, 16, 1},
      {SPNG_COLOR_TYPE_TRUECOLOR, 8, 3},       {SPNG_COLOR_TYPE_TRUECOLOR, 16, 3},
      {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2}, {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, 2},
      {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4}, {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 4},
  };
  const int filters[] = {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB,   SPNG_FILTER_CHOICE_UP,
                         SPNG_FILTER_CHOICE_AVG,  SPNG_FILTER_CHOICE_PAETH, SPNG_FILTER_CHOICE_ALL};
  // A fixed seed makes the noise and the encoded files the same on every run.
  std::mt19937 random(7);
  // The tall one's rows come in several pieces.
  for (const auto& [width, height] : {std::pair{37u, 23u}, std::pair{1u, 70'000u}}) {
    for (const auto& layout : layouts) {
      // Pairs of rows of ramps with noise, so that every filter finds something to predict, between pairs
      // of rows of a few levels, where the Paeth predictor's ties are frequent.
      std::string samples;
      const std::size_t row = std::size_t(width) * layout.channels;
      for (std::size_t i = 0; i < row * height; ++i) {
        // Rows alternate in pairs: rows 0 and 1 are a ramp (i × 97 mod 65536) with up to 63 of
        // noise, and rows 2 and 3 take one of the levels 0, 0x4000, 0x8000 or 0xc000. For 8-bit
        // layouts only the high byte is kept.
        const std::uint16_t value = (i / row) % 4 < 2 ? std::uint16_t(i * 97 % 65536) ^ std::uint16_t(random() % 64)
                                                       : std::uint16_t(random() % 4 * 0x4000);
        if (layout.bit_depth == 16) samples += samples16({value});
        else samples += char(value >> 8);
      }
      for (int filter : filters) {
        const std::string png = encode_png({width, height, layout.color_type, layout.bit_depth, samples, {}, {}, filter});
        // A piece of 1 MiB exceeds any stream here, so that run has one IDAT chunk; pieces of 7
        // bytes cut the data into many chunks.
        for (std::size_t piece : {std::size_t(1) << 20, std::size_t(7)}) {
          SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", colour type " +
                       std::to_string(layout.color_type) + ", " + std::to_string(layout.bit_depth) + "-bit, filters " +
                       std::to_string(filter) + ", pieces of " + std::to_string(piece));
          const auto decoded = png_samples(split_image_data(png, piece));
          ASSERT_TRUE(decoded.has_value());
          EXPECT_TRUE(*decoded == samples) << "the samples differ";
        }
      }
    }
  }
}

// Image data that is damaged, short or of a form the fast path declines is refused, or accepted
// with the same samples, exactly as libspng alone decides.
TEST(ScreenshotImagePngData, DamagedOrUnusualImageDataIsDecidedAsBefore) {
  constexpr std::uint32_t kWidth = 5, kHeight = 4;
  std::string rows, pixels;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    // y % 5 gives each row its own PNG filter type byte, and each row has 1 + 15 bytes, 64 in all.
    rows += char(y % 5);  // each filter once, then None again
    for (std::uint32_t x = 0; x < kWidth * 3; ++x) rows += char((x * 40 + y * 11) & 0xff);
  }
  const std::string whole = png_with_stream(kWidth, kHeight, zlib_stream(rows));
  // The reference is what the decoder gives for the intact file; accepted cases must match it.
  const auto expected = png_samples(whole);
  ASSERT_TRUE(expected.has_value());

  std::string bad_check = zlib_stream(rows);
  // The last 4 bytes of a zlib stream are its Adler-32 check, so this flips the check's low bit
  // and leaves the deflate data intact.
  bad_check.back() ^= 0x01;
  std::string bad_filter = rows;
  // PNG filter types run from 0 to 4, so 5 on the first row is invalid.
  bad_filter[0] = 5;
  const std::string split = split_image_data(whole, 9);
  // 8 + 25 + 12 + 9 = 54: the signature, an IHDR chunk of 4 + 4 + 13 + 4 bytes, and a first IDAT
  // with 12 bytes of framing around 9 data bytes.
  const std::size_t second_chunk = 8 + 25 + 12 + 9;  // after the signature, IHDR and one IDAT of 9 bytes
  std::string middle_crc = split;
  // Skipping the second IDAT's 8 bytes of length and type and its 9 data bytes lands on the first
  // byte of its CRC.
  middle_crc[second_chunk + 8 + 9] ^= 0x01;
  // A tEXt chunk with keyword "a" and text "b" placed between two IDAT chunks, where PNG requires
  // the image data chunks to be consecutive.
  const std::string interrupted =
      split.substr(0, second_chunk) + png_chunk("tEXt", "a\0b"s) + split.substr(second_chunk);
  struct Case {
    std::string name;
    std::string png;
    bool accepted;
  };
  const Case cases[] = {
      {"a wrong check value", png_with_stream(kWidth, kHeight, bad_check), false},
      {"a filter type that does not exist", png_with_stream(kWidth, kHeight, zlib_stream(bad_filter)), false},
      {"a stream short of the last row", png_with_stream(kWidth, kHeight, zlib_stream(rows.substr(0, rows.size() - 4))),
       false},
      {"a damaged CRC on a chunk of image data", middle_crc, false},
      {"image data interrupted by another chunk", interrupted, false},
      {"a stream holding more than the rows", png_with_stream(kWidth, kHeight, zlib_stream(rows + "spare bytes")),
       true},
      {"image data in many chunks", split, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = png_samples(c.png);
    EXPECT_EQ(decoded.has_value(), c.accepted);
    // Samples are compared only for accepted cases; an accepted case whose samples differ fails
    // here.
    if (decoded && c.accepted) {
      EXPECT_TRUE(*decoded == *expected) << "the samples differ";
    }
  }
}

// ---- fitting and resampling ------------------------------------------------------------------

TEST(ScreenshotImageFitting, SizesShrinkByOneFactorToFitAndNeverGrow) {
  struct Case {
    Size source, fitted;
  };
  // The cases fit a box of 780 × 969 by one factor, the smaller of 780 / width and 969 / height,
  // capped at 1, with each side rounded to the nearest integer and kept at least 1. For example,
  // 1920 × 1080 gives 0.40625 and 1080 × 0.40625 = 438.75, so 439; 781 × 969 gives 968.04, so 968;
  // and 100000 × 10 gives 0.078, which is raised to 1.
  const Case cases[] = {
      {{780, 969}, {780, 969}},      {{781, 969}, {780, 968}},  {{780, 970}, {779, 969}},
      {{1920, 1080}, {780, 439}},    {{1280, 720}, {780, 439}}, {{800, 600}, {780, 585}},
      {{1080, 1920}, {545, 969}},    {{100000, 10}, {780, 1}},  {{10, 100000}, {1, 969}},
      {{1, 1}, {1, 1}},              {{640, 480}, {640, 480}},  {{4000, 3000}, {780, 585}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image::fitted_size(c.source), c.fitted) << c.source.width << " x " << c.source.height;
  }
}

TEST(ScreenshotImageFitting, LargeScreenshotsArePrintedAtTheirFittedSize) {
  TempDir dir;
  // 2000 × 8 gives 780 / 2000 = 0.39 and 8 × 0.39 = 3.12, so a height of 3.
  const Size cases[][2] = {{{1920, 1080}, {780, 439}}, {{1080, 1920}, {545, 969}}, {{2000, 8}, {780, 3}}};
  for (const auto& [source, fitted] : cases) {
    SCOPED_TRACE(std::to_string(source.width) + " x " + std::to_string(source.height));
    const auto path = dir.write(
        "big.png", rgb_png(source.width, source.height, two_halves_rgb(source.width, source.height, kLeft, kRight)));
    auto jpeg = prepare_screenshot_image(path.string());
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ((Size{jpeg->width, jpeg->height}), fitted);
    const DecodedJpeg picture = decode_output(*jpeg);
    EXPECT_EQ(picture.width, int(fitted.width));
    EXPECT_EQ(picture.height, int(fitted.height));
    // Samples at one eighth and seven eighths of the width stay clear of the blur the resampling
    // spreads around the seam.
    expect_near(picture.at(int(fitted.width) / 8, int(fitted.height) / 2), kLeft, 6, "left");
    expect_near(picture.at(int(fitted.width) * 7 / 8, int(fitted.height) / 2), kRight, 6, "right");
  }
}

// The filter written out directly from its definition, one target pixel at a time, in doubles.
double reference_weight(double x) {
  auto sinc = [](double v) { return v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
  return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// Resamples lines lines, each holding count samples stride apart and starting line_stride apart,
// to target samples per line, and packs its output line by line. Output k is centred at (k + 0.5)
// × r in source coordinates, and source pixel i at i + 0.5. When shrinking, scale = r widens the
// kernel; for 123 → 50, r = 2.46 and the support is ±7.38 source pixels. Dividing by the weight
// sum keeps a flat line flat.
std::vector<double> reference_pass(const std::vector<double>& in, std::size_t count, std::size_t stride,
                                   std::size_t lines, std::size_t line_stride, std::size_t target) {
  std::vector<double> out(lines * target);
  const double r = double(count) / double(target);
  const double scale = std::max(1.0, r);
  for (std::size_t line = 0; line < lines; ++line) {
    for (std::size_t k = 0; k < target; ++k) {
      const double c = (double(k) + 0.5) * r;
      double sum = 0.0, weights = 0.0;
      // Only the pixels near the centre can lie within the support.
      const auto from = std::size_t(std::max(0.0, std::floor(c - 3.0 * scale - 1.0)));
      const auto to = std::min(count, std::size_t(std::ceil(c + 3.0 * scale + 1.0)));
      for (std::size_t i = from; i < to; ++i) {
        const double d = double(i) + 0.5 - c;
        if (std::abs(d) >= 3.0 * scale) continue;
        const double w = reference_weight(d / scale);
        sum += w * in[line * line_stride + i * stride];
        weights += w;
      }
      out[line * target + k] = sum / weights;
    }
  }
  return out;
}

TEST(ScreenshotImageFitting, ResamplingMatchesTheLanczosDefinition) {
  std::mt19937 random(7);
  // The last three shrink one side by over 256 times, which is read in cells of pixels.
  const Size cases[][2] = {{{123, 77}, {50, 31}}, {{37, 200}, {10, 61}},  {{90, 40}, {89, 40}},
                           {{1000, 3}, {780, 2}}, {{200'000, 2}, {780, 1}}, {{2, 300'000}, {1, 969}},
                           {{300'001, 3}, {1, 1}}};
  for (const auto& [source, target] : cases) {
    SCOPED_TRACE(std::to_string(source.width) + " x " + std::to_string(source.height));
    // Random 8-bit RGB from a fixed seed, so the expected result depends on nothing but the resize
    // code.
    RgbImage picture{source.width, source.height, {}};
    for (std::size_t i = 0; i < std::size_t(source.width) * source.height * 3; ++i) {
      picture.pixels.push_back(std::uint8_t(random() % 256));
    }
    const RgbImage resized = image::resize_lanczos3(picture, target);
    ASSERT_EQ(resized.pixels.size(), std::size_t(target.width) * target.height * 3);
    for (int channel = 0; channel < 3; ++channel) {
      // Columns first (the vertical pass), then rows.
      std::vector<double> plane;
      for (std::size_t p = 0; p < std::size_t(source.width) * source.height; ++p) plane.push_back(picture.pixels[p * 3 + channel]);
      // The vertical pass walks each column: count is the height, stride is the width, and columns
      // start 1 apart. Its output is column-major, x × target.height + y.
      const auto columns = reference_pass(plane, source.height, source.width, source.width, 1, target.height);
      // Transposes the column-major result into rows of source.width samples, so the horizontal
      // pass can read each row.
      std::vector<double> rows(std::size_t(target.height) * source.width);
      for (std::size_t x = 0; x < source.width; ++x) {
        for (std::size_t y = 0; y < target.height; ++y) rows[y * source.width + x] = columns[x * target.height + y];
      }
      const auto expected = reference_pass(rows, source.width, 1, target.height, source.width, target.width);
      int worst = 0;
      for (std::size_t p = 0; p < expected.size(); ++p) {
        // Lanczos lobes can overshoot 0..255 at sharp edges, so the reference is clamped before
        // rounding, and at most 1 of difference is allowed per sample.
        const int want = int(std::lround(std::clamp(expected[p], 0.0, 255.0)));
        worst = std::max(worst, std::abs(int(resized.pixels[p * 3 + channel]) - want));
      }
      EXPECT_LE(worst, 1) << "channel " << channel;
    }
  }
}

// The 64-bit FNV-1a hash of the output bytes, so each case compares a whole picture with one
// number.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// The resampling of ordinary screenshots gives, byte for byte, what it gave before it was made to
// take bounded memory for any shape; and a grey picture, resampled as one channel, gives what its
// RGB form gives.
TEST(ScreenshotImageFitting, OrdinaryScreenshotsResampleAsBefore) {
  struct Case {
    Size source, target;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {{1920, 1080}, {780, 439}, 0xc1541267e47b4676ull}, {{1080, 1920}, {545, 969}, 0xff64775f3ab34565ull},
      {{3840, 2160}, {780, 439}, 0x2341dbb7d94d30a4ull}, {{800, 600}, {780, 585}, 0x282074201866ef07ull},
      {{2000, 8}, {780, 3}, 0xa11dd6ccbd39bb61ull},      {{100000, 10}, {780, 1}, 0xf1f69a919b1b53b9ull},
      {{30000, 200}, {780, 5}, 0x76f93111782fc496ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.width) + " x " + std::to_string(c.source.height));
    // Gradients with grain, and sharp-edged bands.
    std::mt19937 random(c.source.width + c.source.height);
    RgbImage picture{c.source.width, c.source.height,
                     std::vector<std::uint8_t>(std::size_t(c.source.width) * c.source.height * 3)};
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      const std::size_t p = i / 3, x = p % c.source.width, y = p / c.source.width;
      // Channel 0 is a horizontal gradient alone, and channels 1 and 2 add 1× and 2× a vertical
      // gradient; the sum wraps at 256, and noise from -6 to +6 is added.
      int v = int((x * 255 / c.source.width + y * 255 / c.source.height * (i % 3)) % 256) + int(random() % 13) - 6;
      // Bands where (x / 50 + y / 30) % 7 == 0 become the flat colour (240, 150, 60), which gives
      // the kernel sharp edges.
      if ((x / 50 + y / 30) % 7 == 0) v = 240 - int(i % 3) * 90;
      picture.pixels[i] = std::uint8_t(std::clamp(v, 0, 255));
    }
    EXPECT_EQ(fnv1a(image::resize_lanczos3(picture, c.target).pixels), c.hash);

    // A one-channel picture of the green samples, set against an RGB picture whose three channels
    // all hold green: both must resize to identical bytes.
    image::EightBitImage grey{c.source.width, c.source.height, 1, {}};
    RgbImage grey_as_rgb = picture;
    for (std::size_t p = 0; p < picture.pixels.size() / 3; ++p) {
      grey.samples.push_back(picture.pixels[p * 3 + 1]);
      for (int channel = 0; channel < 3; ++channel) grey_as_rgb.pixels[p * 3 + channel] = picture.pixels[p * 3 + 1];
    }
    // This form writes into an image already sized to the target and takes its working memory from
    // scratch.
    RgbImage from_grey{c.target.width, c.target.height, {}};
    image::ResizeScratch scratch;
    image::resize_lanczos3(grey, from_grey, scratch);
    EXPECT_EQ(from_grey.pixels, image::resize_lanczos3(grey_as_rgb, c.target).pixels);
  }
}

// Normalised weights must reproduce a flat colour exactly, with no rounding drift, both for an
// ordinary shrink and for a 1,000,000-pixel row cut to 780.
TEST(ScreenshotImageFitting, AFlatPictureStaysExactlyFlat) {
  RgbImage flat{500, 300, {}};
  for (int i = 0; i < 500 * 300; ++i) flat.pixels.insert(flat.pixels.end(), {17, 128, 254});
  const RgbImage resized = image::resize_lanczos3(flat, {123, 45});
  for (std::size_t i = 0; i < resized.pixels.size(); i += 3) {
    ASSERT_EQ((Rgb{resized.pixels[i], resized.pixels[i + 1], resized.pixels[i + 2]}), (Rgb{17, 128, 254})) << i / 3;
  }
  // Read in cells of pixels across the width.
  RgbImage wide{1'000'000, 1, {}};
  for (int i = 0; i < 1'000'000; ++i) wide.pixels.insert(wide.pixels.end(), {17, 128, 254});
  const RgbImage narrow = image::resize_lanczos3(wide, {780, 1});
  for (std::size_t i = 0; i < narrow.pixels.size(); i += 3) {
    ASSERT_EQ((Rgb{narrow.pixels[i], narrow.pixels[i + 1], narrow.pixels[i + 2]}), (Rgb{17, 128, 254})) << i / 3;
  }
}

// ---- the encoded JPEG ------------------------------------------------------------------------

struct JpegSegment {
  // marker is the byte after 0xff; body excludes the 2-byte length field.
  int marker;
  std::string body;
};

// Starts after the 2-byte SOI and reads segments of 0xff, marker and a big-endian length that
// counts itself. A length of 17 gives a 15-byte body, and the next segment starts 19 bytes on.
// Reading stops at SOS, since entropy-coded data follows, or at the first byte that is not 0xff.
std::vector<JpegSegment> jpeg_header_segments(const std::string& jpeg) {
  std::vector<JpegSegment> segments;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && std::uint8_t(jpeg[at]) == 0xff) {
    const int marker = std::uint8_t(jpeg[at + 1]);
    const std::size_t length = std::uint8_t(jpeg[at + 2]) << 8 | std::uint8_t(jpeg[at + 3]);
    segments.push_back({marker, jpeg.substr(at + 4, length - 2)});
    if (marker == 0xda) break;  // the scan follows
    at += 2 + length;
  }
  return segments;
}

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural order.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Maps each position in zigzag order to its index in the natural row-major order, the order in
// which DQT stores its entries.
constexpr std::array<int, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The table id byte comes first: precision 0 (8-bit) in the high nibble and the id in the low
// nibble. Then come the 64 entries in zigzag order, each scaled for quality 80 as (q × 40 + 50) /
// 100 and kept at least 1. For example, 16 becomes 6 and 99 becomes 40.
std::string quality_80_table(int id, const std::array<int, 64>& natural) {
  std::string table(1, char(id));
  for (int position : kZigzag) table.push_back(char(std::max(1, (natural[std::size_t(position)] * 40 + 50) / 100)));
  return table;
}

// Annex K.3: the code counts of the typical tables, then their values.
std::string typical_huffman(int class_and_id) {
  const std::string dc_values = bytes_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  switch (class_and_id) {
    case 0x00: return bytes_of({0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}) + dc_values;
    case 0x01: return bytes_of({0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}) + dc_values;
    case 0x10: return bytes_of({0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d});
    default: return bytes_of({0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77});
  }
}

TEST(ScreenshotImageEncoding, BaselineJfifWithFullChromaAndTheStandardTables) {
  std::vector<std::uint8_t> rgb;
  // i narrows to 8 bits, so the red and green channels wrap and vary across the picture while blue
  // stays at 200.
  for (int i = 0; i < 40 * 24; ++i) rgb.insert(rgb.end(), {std::uint8_t(i), std::uint8_t(i * 7), 200});
  auto jpeg = encode_screenshot_jpeg(rgb.data(), 40, 24);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message;
  ASSERT_TRUE(jpeg->starts_with("\xff\xd8"));
  ASSERT_TRUE(jpeg->ends_with("\xff\xd9"));
  std::string quantisation, huffman, frame;
  bool jfif = false;
  int scans = 0;
  for (const auto& segment : jpeg_header_segments(*jpeg)) {
    if (segment.marker == 0xe0 && segment.body.starts_with(std::string("JFIF\0", 5))) jfif = true;
    if (segment.marker == 0xdb) quantisation += segment.body;
    if (segment.marker == 0xc4) huffman += segment.body;
    // C4 defines Huffman tables, C8 is reserved and CC defines arithmetic conditioning; every
    // other marker from C1 to CF is a non-baseline frame type.
    if (segment.marker >= 0xc1 && segment.marker <= 0xcf && segment.marker != 0xc4 && segment.marker != 0xc8 &&
        segment.marker != 0xcc) {
      ADD_FAILURE() << "not a baseline frame: marker " << std::hex << segment.marker;
    }
    if (segment.marker == 0xc0) frame = segment.body;
    if (segment.marker == 0xda) {
      ++scans;
      // The first byte of an SOS body is the number of components in the scan.
      EXPECT_EQ(std::uint8_t(segment.body[0]), 3) << "one interleaved scan of three components";
    }
  }
  EXPECT_TRUE(jfif);
  EXPECT_EQ(scans, 1);
  // 8-bit samples, 24 × 40, three components each sampled 1 × 1.
  EXPECT_EQ(frame, bytes_of({8, 0, 24, 0, 40, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
  // The DQT bodies are concatenated in file order, so luminance must come before chrominance.
  EXPECT_EQ(quantisation, quality_80_table(0, kLuminance) + quality_80_table(1, kChrominance));
  for (int table : {0x00, 0x10, 0x01, 0x11}) {
    // Searched as substrings, so the tables may sit in one DHT segment or several, in any order.
    EXPECT_NE(huffman.find(typical_huffman(table)), std::string::npos) << "Huffman table " << std::hex << table;
  }
}

TEST(ScreenshotImageEncoding, AJpegScreenshotIsEncodedAnew) {
  TempDir dir;
  const Sources sources = write_sources(dir);
  // A JPEG that is already small, with full-resolution chroma, is still decoded and encoded again;
  // its bytes differ from the file's while its size stays 48 × 32.
  const auto path = converted(&Sources::colour, "-quality 80 -sampling-factor 1x1", "small.jpg")(dir, sources);
  auto jpeg = prepare_screenshot_image(path.string());
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_NE(jpeg->data, read_file(path));
  EXPECT_EQ((Size{jpeg->width, jpeg->height}), (Size{kFixtureWidth, kFixtureHeight}));
}

// ---- stored screenshots ----------------------------------------------------------------------

TEST(ScreenshotImageStorage, EncryptedAndPlainScreenshotsGiveTheSamePicture) {
  TempDir dir;
  const std::string png =
      rgb_png(kFixtureWidth, kFixtureHeight, two_halves_rgb(kFixtureWidth, kFixtureHeight, kLeft, kRight));
  const auto plain = dir.write("plain.png", png);
  const auto encrypted = dir / "encrypted.png";
  // write_encrypted_atomic writes the PNG encrypted; the file must begin with the encrypted-file
  // marker, so the next decode goes through decryption.
  ASSERT_TRUE(write_encrypted_atomic(encrypted, png).ok());
  ASSERT_TRUE(read_file(encrypted).starts_with("KNENC1"));
  auto from_plain = prepare_screenshot_image(plain.string());
  auto from_encrypted = prepare_screenshot_image(encrypted.string());
  ASSERT_TRUE(from_plain.has_value());
  ASSERT_TRUE(from_encrypted.has_value());
  // The same pixels must give the same JPEG bytes, whichever way the file was stored.
  EXPECT_EQ(from_encrypted->data, from_plain->data);
  expect_near(decode_output(*from_encrypted).at(36, 16), kRight, 6, "encrypted");

  // Flipping the last byte alters the stored file; such a file must give no picture rather than
  // damaged pixels.
  std::string tampered = read_file(encrypted);
  tampered.back() ^= 1;  // the tag no longer verifies
  EXPECT_FALSE(prepare_screenshot_image(dir.write("tampered.png", tampered).string()).has_value());
}

TEST(ScreenshotImageStorage, StageTimesCoverTheStagesThatRan) {
  TempDir dir;
  // 1600 × 900 exceeds the fitted size, so resizing runs and all four stages are timed.
  const auto path = dir.write("big.png", rgb_png(1600, 900, two_halves_rgb(1600, 900, kLeft, kRight)));
  ScreenshotStageTimes times;
  // The times are filled in through the pointer; each stage that ran must report more than zero.
  ASSERT_TRUE(prepare_screenshot_image(path.string(), &times).has_value());
  EXPECT_GT(times.decode.count(), 0);
  EXPECT_GT(times.convert.count(), 0);
  EXPECT_GT(times.resize.count(), 0);
  EXPECT_GT(times.encode.count(), 0);
}

}  // namespace
}  // namespace kestrino
