// TIFF through libtiff, read from memory. Grey and RGB strips of 8 or 16 bits or 32-bit floats are
// read as stored, so their samples and any alpha stay untouched; every other layout (palettes,
// CMYK, YCbCr, tiles, separate planes, odd bit depths) goes through libtiff's RGBA reader.

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "export/image_formats.h"

namespace kestrino::image {
namespace {

// The handle libtiff passes to every callback below. offset is the read position and can lie past
// the end after a seek.
struct MemoryFile {
  std::string_view bytes;
  toff_t offset = 0;
};

// Copies at most `wanted` bytes from the current offset and advances it, returning a short count
// at the end. For example, with 100 bytes, offset 90 and 20 wanted, it copies 10 and leaves offset
// at 100.
tmsize_t read_memory(thandle_t handle, void* out, tmsize_t wanted) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (wanted < 0) return -1;
  // Past the end reads nothing, as a file would; libtiff mishandles -1 there.
  if (file->offset >= file->bytes.size()) return 0;
  const auto n = std::min<toff_t>(toff_t(wanted), file->bytes.size() - file->offset);
  std::memcpy(out, file->bytes.data() + file->offset, n);
  file->offset += n;
  return tmsize_t(n);
}

// The file is opened for reading only, so every write is refused.
tmsize_t refuse_write(thandle_t, void*, tmsize_t) { return -1; }

// Sets the offset relative to the start, the current position or the end. An offset beyond the end
// is kept, and reads from there return 0.
toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  const toff_t base = whence == SEEK_CUR ? file->offset : whence == SEEK_END ? file->bytes.size() : 0;
  file->offset = base + offset;
  return file->offset;
}

// The bytes belong to the caller, so closing frees nothing.
int close_memory(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Mapping reports failure, so libtiff reads through read_memory instead.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// libtiff would print its complaints on standard error; they only mean "no picture" here, so
// the last one is kept for the error's text instead.
int keep_error(TIFF*, void* last_error, const char* module, const char* format, va_list arguments) {
  // vsnprintf cuts longer messages to 511 characters.
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  *static_cast<std::string*>(last_error) = std::string(module ? module : "") + ": " + text;
  return 1;
}
int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Lets every return path close the TIFF through TIFFClose.
struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

// Handlers are set before opening, so errors while the header is parsed also land in last_error.
// `file` is the client handle, so it must outlive the returned Tiff. Mode "rm" is read-only with
// memory mapping off.
Tiff open_memory_tiff(MemoryFile& file, std::string& last_error) {
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &last_error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
  return Tiff(TIFFClientOpenExt("screenshot", "rm", &file, read_memory, refuse_write, seek_memory, close_memory,
                                memory_size, no_map, no_unmap, options.get()));
}

// Width and height stay 0 when their tags are missing.
struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;  // also when missing: left to the RGBA reader
};

Layout read_layout(TIFF* tiff) {
  Layout layout;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
  // Photometric is read without a default, so a file lacking it keeps MINISWHITE, which
  // reads_as_stored rejects.
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric);
  return layout;
}

// Contiguous strips only. For example, 16-bit RGBA passes, while a palette, a 4-bit grey or a
// tiled image goes to the RGBA reader.
bool reads_as_stored(TIFF* tiff, const Layout& layout) {
  if (TIFFIsTiled(tiff) || layout.planar != PLANARCONFIG_CONTIG) return false;
  const bool grey = layout.photometric == PHOTOMETRIC_MINISBLACK && (layout.samples == 1 || layout.samples == 2);
  const bool rgb = layout.photometric == PHOTOMETRIC_RGB && (layout.samples == 3 || layout.samples == 4);
  const bool integer = layout.format == SAMPLEFORMAT_UINT && (layout.bits == 8 || layout.bits == 16);
  const bool floating = layout.format == SAMPLEFORMAT_IEEEFP && layout.bits == 32;
  return (grey || rgb) && (integer || floating);
}

template <class Sample>
Result<DecodedImage> read_stored_rows(TIFF* tiff, const Layout& layout, std::uint64_t limit) {
  auto image = new_image<Sample>(layout.width, layout.height, layout.samples, limit);
  if (!image) return image;
  const std::size_t row_bytes = std::size_t(layout.width) * layout.samples * sizeof(Sample);
  // Checking the scanline size ensures each read fills exactly one row slot. For example, width
  // 100 with 3 samples of uint16 gives 600 bytes.
  if (std::size_t(TIFFScanlineSize64(tiff)) != row_bytes) return Error{"TIFF: unexpected row size"};
  auto* out = reinterpret_cast<std::uint8_t*>(samples_of<Sample>(*image));
  for (std::uint32_t row = 0; row < layout.height; ++row) {
    // row_bytes is a size_t, so the row offset is computed in size_t.
    if (TIFFReadScanline(tiff, out + row * row_bytes, row, 0) < 0) return Error{"TIFF: damaged rows"};
  }
  return image;
}

Result<DecodedImage> read_through_rgba(TIFF* tiff, const Layout& layout, std::uint64_t limit) {
  char message[1024] = "";
  // TIFFRGBAImageOK fills `message` with the reason when this layout cannot be read.
  if (!TIFFRGBAImageOK(tiff, message)) return Error{std::string("TIFF: ") + message};
  // This path always yields 8-bit RGBA, whatever the file stores.
  auto image = new_image<std::uint8_t>(layout.width, layout.height, 4, limit);
  if (!image) return image;
  std::vector<std::uint32_t> raster(std::size_t(layout.width) * layout.height);
  // One packed value per pixel. ORIENTATION_TOPLEFT makes the first raster row the image's top,
  // and the final 1 stops at the first error.
  if (!TIFFReadRGBAImageOriented(tiff, layout.width, layout.height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    return Error{"TIFF: damaged picture"};
  }
  std::uint8_t* out = samples_of<std::uint8_t>(*image);
  // Unpacks each pixel into four bytes in R, G, B, A order.
  for (std::uint32_t packed : raster) {
    *out++ = std::uint8_t(TIFFGetR(packed));
    *out++ = std::uint8_t(TIFFGetG(packed));
    *out++ = std::uint8_t(TIFFGetB(packed));
    *out++ = std::uint8_t(TIFFGetA(packed));
  }
  return image;
}

}  // namespace

// The first page of a multi-page file is the picture.
Result<DecodedImage> decode_tiff(std::string_view bytes, std::uint64_t limit) {
  MemoryFile file{bytes};
  std::string last_error;
  // The error handler writes into last_error for as long as this Tiff is in use.
  Tiff tiff = open_memory_tiff(file, last_error);
  if (!tiff) return Error{"TIFF: not readable: " + last_error};
  const Layout layout = read_layout(tiff.get());
  // Only the first directory is read. Stored layouts pick their sample type: 32-bit float, 16-bit
  // unsigned, and otherwise 8-bit.
  auto image = !reads_as_stored(tiff.get(), layout)        ? read_through_rgba(tiff.get(), layout, limit)
               : layout.format == SAMPLEFORMAT_IEEEFP ? read_stored_rows<float>(tiff.get(), layout, limit)
               : layout.bits == 16                    ? read_stored_rows<std::uint16_t>(tiff.get(), layout, limit)
                                                      : read_stored_rows<std::uint8_t>(tiff.get(), layout, limit);
  // libtiff's last message is appended to this file's own error text when there is one.
  if (!image && !last_error.empty()) return Error{image.error().message + ": " + last_error};
  return image;
}

}  // namespace kestrino::image
