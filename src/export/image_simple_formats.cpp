// Formats simple enough that no Debian library is made for them alone: the PNM family (PBM, PGM,
// PPM, PAM), farbfeld and Radiance HDR.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "export/image_formats.h"

namespace kestrino::image {
namespace {

bool is_pnm_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Walks the text parts of a PNM file: numbers separated by white space and "#" comments.
class PnmText {
 public:
  // The offset is where reading begins: 2 skips the two-byte magic, and the sample reader passes
  // the header's end.
  PnmText(std::string_view bytes, std::size_t offset) : bytes_(bytes), offset_(offset) {}

  // A "#" comment runs to the line's end without eating the line break, which the next pass then
  // skips as white space. So comments may sit between any two tokens, samples of the plain forms
  // included.
  void skip_space() {
    while (offset_ < bytes_.size()) {
      if (bytes_[offset_] == '#') {
        while (offset_ < bytes_.size() && bytes_[offset_] != '\n' && bytes_[offset_] != '\r') ++offset_;
      } else if (is_pnm_space(bytes_[offset_])) {
        ++offset_;
      } else {
        return;
      }
    }
  }

  Result<std::uint32_t> number() {
    skip_space();
    std::uint32_t value = 0;
    const char* begin = bytes_.data() + offset_;
    // from_chars takes no sign and reports values above 32 bits as out of range, so "-1" and
    // "4294967296" both fail here. So does an empty remainder.
    auto [end, error] = std::from_chars(begin, bytes_.data() + bytes_.size(), value);
    if (error != std::errc() || end == begin) return Error{"PNM: a number was expected"};
    offset_ += std::size_t(end - begin);
    return value;
  }

  // A plain bitmap's samples are single digits that need no separator.
  Result<std::uint32_t> bit() {
    skip_space();
    if (offset_ >= bytes_.size() || (bytes_[offset_] != '0' && bytes_[offset_] != '1')) {
      return Error{"PNM: a bit was expected"};
    }
    return std::uint32_t(bytes_[offset_++] - '0');
  }

  // Binary data begins after exactly one white-space character.
  Result<std::size_t> binary_start() {
    // The offset is not moved: after "255\n" it rests on the "\n", and the data starts one byte
    // later. A second white-space character would be read as data.
    if (offset_ >= bytes_.size() || !is_pnm_space(bytes_[offset_])) return Error{"PNM: truncated header"};
    return offset_ + 1;
  }

  std::size_t offset() const { return offset_; }
  void set_offset(std::size_t offset) { offset_ = offset; }

 private:
  std::string_view bytes_;
  std::size_t offset_;
};

// The defaults (one channel, maxval 1) are those of a bitmap, which states neither. `kind` is the
// magic's digit.
struct PnmHeader {
  char kind = '1';
  std::uint32_t width = 0, height = 0, depth = 1, maxval = 1;
};

// Returns the text before the next "\n", keeping any "\r", and moves `offset` past the "\n", or to
// the end when there is none. For example, "AB\nC" from 0 gives "AB" with offset 3, then "C" with
// offset 4.
std::string_view next_line(std::string_view bytes, std::size_t& offset) {
  const std::size_t end = std::min(bytes.find('\n', offset), bytes.size());
  std::string_view line = bytes.substr(offset, end - offset);
  offset = std::min(end + 1, bytes.size());
  return line;
}

Result<std::uint32_t> parse_field(std::string_view value) {
  std::uint32_t number = 0;
  // Only the leading digits count: "12abc" gives 12, while "abc" and an empty value are refused.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end == value.data()) return Error{"PAM: bad header value"};
  return number;
}

// PAM headers are lines of "NAME value", ended by "ENDHDR".
Result<std::size_t> read_pam_header(std::string_view bytes, PnmHeader& header) {
  // Reading starts right after "P7", so whatever follows the magic on its line is read as a line
  // of its own, usually an empty one.
  std::size_t offset = 2;  // the rest of the magic's line is skipped as an empty line
  // One flag for each of WIDTH, HEIGHT, DEPTH and MAXVAL. A repeated name overwrites the earlier
  // value, and other names such as TUPLTYPE are ignored.
  bool seen[4] = {};
  for (;;) {
    if (offset >= bytes.size()) return Error{"PAM: truncated header"};
    std::string_view line = next_line(bytes, offset);
    while (!line.empty() && is_pnm_space(line.back())) line.remove_suffix(1);
    while (!line.empty() && is_pnm_space(line.front())) line.remove_prefix(1);
    // The trimming above also drops a trailing "\r", so CRLF lines still match "ENDHDR" and the
    // names.
    if (line.empty() || line.front() == '#') continue;
    if (line == "ENDHDR") break;
    const std::size_t space = line.find_first_of(" \t");
    const std::string_view name = line.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    while (!value.empty() && is_pnm_space(value.front())) value.remove_prefix(1);
    std::uint32_t* fields[4] = {&header.width, &header.height, &header.depth, &header.maxval};
    constexpr std::string_view kNames[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    for (int i = 0; i < 4; ++i) {
      if (name != kNames[i]) continue;
      auto number = parse_field(value);
      if (!number) return number.error();
      *fields[i] = *number;
      seen[i] = true;
    }
  }
  if (!(seen[0] && seen[1] && seen[2] && seen[3])) return Error{"PAM: incomplete header"};
  if (header.depth < 1 || header.depth > 4) return Error{"PAM: unsupported depth"};
  // The offset now lies past the ENDHDR line's "\n", where the samples begin.
  return offset;
}

// Returns where the samples start.
Result<std::size_t> read_pnm_header(std::string_view bytes, PnmHeader& header) {
  // The magic's digit, such as '5' for "P5". It is read without a size check, so at least two
  // bytes are assumed.
  header.kind = bytes[1];
  if (header.kind == '7') return read_pam_header(bytes, header);
  PnmText text(bytes, 2);
  auto width = text.number();
  if (!width) return width.error();
  auto height = text.number();
  if (!height) return height.error();
  header.width = *width, header.height = *height;
  // Only kinds '3' and '6' carry three channels.
  header.depth = header.kind == '3' || header.kind == '6' ? 3 : 1;
  if (header.kind != '1' && header.kind != '4') {
    auto maxval = text.number();
    if (!maxval) return maxval.error();
    header.maxval = *maxval;
  }
  // Plain kinds '1' to '3' go on as text from here. Binary kinds '4' to '6' start one white-space
  // character after the last header number.
  return header.kind <= '3' ? Result<std::size_t>(text.offset()) : text.binary_start();
}

// Samples are scaled from 0..maxval to the full range of 8 or 16 bits.
template <class Sample>
Sample scale_sample(std::uint32_t value, std::uint32_t maxval) {
  constexpr std::uint32_t kFull = sizeof(Sample) == 1 ? 255 : 65535;
  // Otherwise the value is rounded to nearest. For example, 8-bit output with maxval 3: 1 gives
  // (255 + 1) / 3 = 85, and 2 gives (510 + 1) / 3 = 170.
  if (maxval == kFull) return Sample(value);
  return Sample((std::uint64_t(value) * kFull + maxval / 2) / maxval);
}

template <class Sample>
Result<DecodedImage> read_pnm_samples(std::string_view bytes, std::size_t start, const PnmHeader& header,
                                      std::uint64_t limit) {
  if (auto within = check_decode_limit(header.width, header.height, header.depth * sizeof(Sample), limit); !within) {
    return within.error();
  }
  const std::uint64_t samples_claimed = std::uint64_t(header.width) * header.height * header.depth;
  // The fewest bytes the data can take (one character a sample in the plain forms): a file cut
  // short is refused before the pixel memory is taken.
  const std::uint64_t least_data = header.kind == '4'   ? (std::uint64_t(header.width) + 7) / 8 * header.height
                                   : header.kind <= '3' ? samples_claimed
                                                        : samples_claimed * (header.maxval > 255 ? 2 : 1);
  // No underflow is possible here, because each header reader returns an offset no greater than
  // the file's size. For example, P5 at 10 × 2 with maxval 65535 needs 40 bytes, and P4 at width
  // 10 needs 2 bytes per row.
  if (bytes.size() - start < least_data) return Error{"PNM: truncated data"};
  auto image = new_image<Sample>(header.width, header.height, int(header.depth), limit);
  if (!image) return image;
  auto& samples = std::get<std::vector<Sample>>(image->samples);
  const bool bitmap = header.kind == '1' || header.kind == '4';
  if (header.kind == '4') {
    // Bitmap rows are padded to whole bytes, most significant bit first. At width 10, each row
    // takes 2 bytes and its last 6 bits are unused.
    const std::size_t row_bytes = (std::size_t(header.width) + 7) / 8;
    for (std::size_t y = 0; y < header.height; ++y) {
      for (std::size_t x = 0; x < header.width; ++x) {
        const auto byte = std::uint8_t(bytes[start + y * row_bytes + x / 8]);
        samples[y * header.width + x] = (byte >> (7 - x % 8)) & 1 ? 0 : 255;  // 1 is black
      }
    }
    return image;
  }
  if (header.kind <= '3') {
    // In the plain forms, every sample is read through bit or number, which skip white space and
    // comments between samples.
    PnmText text(bytes, start);
    for (Sample& sample : samples) {
      auto value = bitmap ? text.bit() : text.number();
      if (!value) return value.error();
      if (bitmap) {
        sample = *value ? 0 : 255;
        continue;
      }
      // The range is checked before scaling, which would otherwise map values above maxval past
      // the full range.
      if (*value > header.maxval) return Error{"PNM: sample above the maximum"};
      sample = scale_sample<Sample>(*value, header.maxval);
    }
    return image;
  }
  // PAM ('7') takes this path along with P5 and P6, with its `depth` samples per pixel
  // interleaved. Samples take two bytes each when maxval exceeds 255, matching the size check
  // above.
  const std::size_t sample_bytes = header.maxval > 255 ? 2 : 1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint32_t value =
        sample_bytes == 2 ? read_u16_be(bytes, start + 2 * i) : std::uint8_t(bytes[start + i]);
    if (value > header.maxval) return Error{"PNM: sample above the maximum"};
    samples[i] = scale_sample<Sample>(value, header.maxval);
  }
  return image;
}

// ---- Radiance HDR ----------------------------------------------------------------------------

Result<std::size_t> read_hdr_header(std::string_view bytes, std::uint64_t& width, std::uint64_t& height) {
  // Header lines are read up to the first empty one. Only a FORMAT line is checked, so the
  // signature line and any others pass unread.
  std::size_t offset = 0;
  for (;;) {
    if (offset >= bytes.size()) return Error{"HDR: truncated header"};
    const std::string_view line = next_line(bytes, offset);
    if (line.empty()) break;
    if (line.starts_with("FORMAT=") && line != "FORMAT=32-bit_rle_rgbe") return Error{"HDR: unsupported format"};
  }
  // The size line, such as "-Y 512 +X 768", which gives height 512 and width 768.
  const std::string_view size = next_line(bytes, offset);
  if (!size.starts_with("-Y ")) return Error{"HDR: unsupported orientation"};
  std::uint32_t h = 0, w = 0;
  const char* end = size.data() + size.size();
  auto parsed_h = std::from_chars(size.data() + 3, end, h);
  if (parsed_h.ec != std::errc() || std::string_view(parsed_h.ptr, std::size_t(end - parsed_h.ptr)).substr(0, 4) != " +X ") {
    return Error{"HDR: unsupported orientation"};
  }
  auto parsed_w = std::from_chars(parsed_h.ptr + 4, end, w);
  // The width must run to the end of the line.
  if (parsed_w.ec != std::errc() || parsed_w.ptr != end) return Error{"HDR: bad size"};
  width = w, height = h;
  return offset;
}

// Only widths from 8 to 32767 may use run-length scan lines; any other width is always stored
// flat.
bool hdr_row_may_be_encoded(std::uint64_t width) { return width >= 8 && width <= 0x7fff; }

// The fewest bytes a scan line can take: flat, or encoded as runs of at most 127 in each channel.
std::uint64_t least_hdr_row_bytes(std::uint64_t width) {
  constexpr std::uint64_t kLongestRun = 127;
  if (!hdr_row_may_be_encoded(width)) return 4 * width;
  // For example, width 300 takes ceil(300 / 127) = 3 runs per channel, each at least a count byte
  // and a value byte: 4 + 4 × 2 × 3 = 28. A flat width of 5 takes 20.
  return 4 + 4 * 2 * ((width + kLongestRun - 1) / kLongestRun);
}

// One scan line of RGBE quadruples, run-length encoded per channel or stored flat.
Result<std::size_t> read_hdr_row(std::string_view bytes, std::size_t offset, std::uint32_t width,
                                 std::vector<std::uint8_t>& rgbe) {
  // An encoded line opens with the bytes 2, 2 and a third byte whose top bit is clear. The next 16
  // bits must then equal the width.
  const bool encoded = hdr_row_may_be_encoded(width) && bytes.size() - offset >= 4 && bytes[offset] == 2 &&
                       bytes[offset + 1] == 2 && (std::uint8_t(bytes[offset + 2]) & 0x80) == 0;
  if (!encoded) {
    // Dividing instead of multiplying keeps the comparison from overflowing. `rgbe` must already
    // hold width × 4 bytes.
    if ((bytes.size() - offset) / 4 < width) return Error{"HDR: truncated data"};
    std::copy_n(bytes.data() + offset, std::size_t(width) * 4, rgbe.begin());
    return offset + std::size_t(width) * 4;
  }
  if (read_u16_be(bytes, offset + 2) != width) return Error{"HDR: bad scan line"};
  offset += 4;
  // The channels are stored one after another, each across the whole line: R for every pixel, then
  // G, B and E.
  for (std::size_t channel = 0; channel < 4; ++channel) {
    for (std::size_t x = 0; x < width;) {
      if (offset >= bytes.size()) return Error{"HDR: truncated data"};
      std::size_t count = std::uint8_t(bytes[offset++]);
      const bool run = count > 128;
      // A count above 128 repeats the next byte count − 128 times, so 0x83 0x40 gives three 0x40.
      // A count of 128 or less is followed by that many bytes to copy.
      if (run) count -= 128;
      // A zero count, a run past the line's end or data cut short is refused before anything is
      // written.
      if (count == 0 || count > width - x || bytes.size() - offset < (run ? 1 : count)) return Error{"HDR: bad run"};
      for (std::size_t i = 0; i < count; ++i, ++x) rgbe[x * 4 + channel] = std::uint8_t(bytes[offset + (run ? 0 : i)]);
      offset += run ? 1 : count;
    }
  }
  return offset;
}

}  // namespace

Result<DecodedImage> decode_pnm(std::string_view bytes, std::uint64_t limit) {
  PnmHeader header;
  auto start = read_pnm_header(bytes, header);
  if (!start) return start.error();
  // maxval is checked only here, after the header, and then picks 8-bit or 16-bit samples.
  if (header.maxval == 0 || header.maxval > 65535) return Error{"PNM: bad maximum value"};
  if (header.maxval > 255) return read_pnm_samples<std::uint16_t>(bytes, *start, header, limit);
  return read_pnm_samples<std::uint8_t>(bytes, *start, header, limit);
}

Result<DecodedImage> decode_farbfeld(std::string_view bytes, std::uint64_t limit) {
  // Width and height are 32-bit values at bytes 8 and 12. Each pixel is four 16-bit channels, 8
  // bytes in all.
  constexpr std::size_t kHeader = 16;
  constexpr std::uint64_t kPixelBytes = 8;
  if (bytes.size() < kHeader) return Error{"farbfeld: truncated header"};
  const std::uint64_t width = read_u32_be(bytes, 8), height = read_u32_be(bytes, 12);
  if (auto within = check_decode_limit(width, height, kPixelBytes, limit); !within) return within.error();
  // A file cut short is refused before the pixel memory is taken.
  if ((bytes.size() - kHeader) / kPixelBytes < width * height) return Error{"farbfeld: truncated data"};
  auto image = new_image<std::uint16_t>(width, height, 4, limit);
  if (!image) return image;
  auto& samples = std::get<std::vector<std::uint16_t>>(image->samples);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint16_t(read_u16_be(bytes, kHeader + 2 * i));
  return image;
}

// Only the usual orientation (rows top to bottom, "-Y h +X w") and RGBE pixels; XYZE is refused.
Result<DecodedImage> decode_hdr(std::string_view bytes, std::uint64_t limit) {
  std::uint64_t width = 0, height = 0;
  auto offset = read_hdr_header(bytes, width, height);
  if (!offset) return offset.error();
  if (auto within = check_decode_limit(width, height, 3 * sizeof(float), limit); !within) return within.error();
  // A file cut short is refused before the pixel memory is taken.
  if ((bytes.size() - *offset) / least_hdr_row_bytes(width) < height) return Error{"HDR: truncated data"};
  auto image = new_image<float>(width, height, 3, limit);
  if (!image) return image;
  float* out = samples_of<float>(*image);
  // One scan line of RGBE bytes, reused for every row.
  std::vector<std::uint8_t> rgbe(std::size_t(width) * 4);
  for (std::uint64_t y = 0; y < height; ++y) {
    offset = read_hdr_row(bytes, *offset, std::uint32_t(width), rgbe);
    if (!offset) return offset.error();
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* pixel = &rgbe[x * 4];
      // The value is mantissa × 2^(e − 136), that is mantissa / 256 × 2^(e − 128), so e = 128 and
      // m = 128 give 0.5. An exponent of 0 is black.
      const float factor = pixel[3] == 0 ? 0.0f : std::ldexp(1.0f, int(pixel[3]) - 136);
      *out++ = float(pixel[0]) * factor;
      *out++ = float(pixel[1]) * factor;
      *out++ = float(pixel[2]) * factor;
    }
  }
  return image;
}

}  // namespace kestrino::image
