#include "export/image_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kestrino::image {
namespace {

constexpr float kMaxWidth = 780.0f;
constexpr float kMaxHeight = 969.0f;
constexpr double kLobes = 3.0;
// Along an axis that shrinks by at least twice this factor, the source is read in cells of several
// pixels rather than pixel by pixel (see cell_plan): each target pixel then reads about six times
// this many cells, whatever the source's length.
constexpr double kCellsPerTargetPixel = 128.0;
// What one strip's source rows may take in floats; a strip is as wide as this allows.
constexpr std::size_t kStripRowBytes = std::size_t(8) << 20;
// Fewer samples than this across a strip are gathered into cells column by column.
constexpr std::size_t kNarrowStrip = 16;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

double sinc_slope(double x) {
  if (x == 0.0) return 0.0;
  const double px = std::numbers::pi * x;
  return (std::cos(px) - std::sin(px) / px) / x;
}

// The derivative of lanczos3; like the filter it is zero from |x| = 3 on.
double lanczos3_slope(double x) {
  if (std::abs(x) >= kLobes) return 0.0;
  return sinc_slope(x) * sinc(x / kLobes) + sinc(x) * sinc_slope(x / kLobes) / kLobes;
}

std::uint32_t scaled_side(std::uint32_t side, float factor) {
  const float scaled = float(side) * factor;
  return std::max<std::uint32_t>(1, std::uint32_t(std::lround(scaled)));
}

// How one axis is read. The source is divided into units: single pixels, or cells of `cell`
// pixels. Target position k reads `count(k)` units from `first[k]`, each through `moments` values:
// a pixel's sample; or a cell's sum of samples and their first moment about the cell's centre. The
// weights of target k are `taps × moments` floats from `weights[k × taps × moments]`; the rest of
// its row of weights, past the picture's edge, is zero.
struct AxisPlan {
  std::uint32_t cell = 1;
  std::size_t moments = 1;
  std::size_t units = 0;
  std::size_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;

  std::size_t count(std::size_t k) const { return std::min(taps, units - first[k]); }
  const float* weights_of(std::size_t k) const { return &weights[k * taps * moments]; }
};

// Pixel by pixel: target k reads the pixels within the filter's support around its centre, each
// with the filter's value there, the weights scaled to sum 1. The target is never larger than the
// source, so the pixel under each centre always lies within the support and the sum is positive.
AxisPlan pixel_plan(std::uint32_t source, std::uint32_t target) {
  const double ratio = double(source) / double(target);
  const double scale = std::max(1.0, ratio);
  const double support = kLobes * scale;
  AxisPlan axis;
  axis.units = source;
  axis.taps = std::size_t(std::ceil(support * 2.0)) + 1;
  axis.first.resize(target);
  axis.weights.assign(std::size_t(target) * axis.taps, 0.0f);
  std::vector<double> raw(axis.taps);
  for (std::uint32_t k = 0; k < target; ++k) {
    const double centre = (k + 0.5) * ratio;
    const auto lowest = std::int64_t(std::floor(centre - support - 0.5));
    std::int64_t first = -1;  // set by the pixel under the centre at the latest
    std::size_t count = 0;
    double sum = 0.0;
    for (std::int64_t i = std::max<std::int64_t>(0, lowest); i < std::int64_t(source) && count < axis.taps; ++i) {
      const double distance = double(i) + 0.5 - centre;
      if (std::abs(distance) >= support) {
        if (distance > 0) break;
        continue;
      }
      if (first < 0) first = i;
      raw[count] = lanczos3(distance / scale);
      sum += raw[count++];
    }
    axis.first[k] = std::uint32_t(first);
    for (std::size_t j = 0; j < count; ++j) axis.weights[k * axis.taps + j] = float(raw[j] / sum);
  }
  return axis;
}

// Cell by cell, for an axis that shrinks so much that reading each pixel would make the work per
// target pixel grow with the source. Across a cell, whose width is at most 1/128 of the filter's
// unit, the filter is followed by its tangent at the cell's centre: a pixel at offset t from the
// centre weighs value + slope × t, so the cell contributes value × (sum of its samples) + slope ×
// (their first moment). The filter's curvature keeps that within 0.05 of a level of the pixel-by-
// pixel sum. Every cell that meets the support is read; beyond the support both value and slope are
// zero, so a cell straddling its edge counts only its part inside, up to the same small error.
AxisPlan cell_plan(std::uint32_t source, std::uint32_t target, std::uint32_t cell) {
  const double ratio = double(source) / double(target);  // above 1 here
  const double support = kLobes * ratio;
  AxisPlan axis;
  axis.cell = cell;
  axis.moments = 2;
  axis.units = (std::size_t(source) + cell - 1) / cell;
  axis.taps = std::size_t(std::ceil(support * 2.0 / cell)) + 2;
  axis.first.resize(target);
  axis.weights.assign(std::size_t(target) * axis.taps * 2, 0.0f);
  std::vector<double> raw(axis.taps * 2);
  for (std::uint32_t k = 0; k < target; ++k) {
    const double centre = (k + 0.5) * ratio;
    // The pixels i with |i + 0.5 − centre| < support, and the cells that hold them.
    const auto lowest = std::max<std::int64_t>(0, std::int64_t(std::floor(centre - support - 0.5)) + 1);
    const auto highest =
        std::min<std::int64_t>(std::int64_t(source) - 1, std::int64_t(std::ceil(centre + support - 0.5)) - 1);
    const std::size_t first = std::size_t(lowest) / cell;
    const std::size_t count = std::size_t(highest) / cell - first + 1;
    double sum = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint64_t start = std::uint64_t(first + j) * cell;
      const std::uint64_t length = std::min<std::uint64_t>(cell, source - start);
      const double middle = double(start) + double(length - 1) / 2.0;
      const double x = (middle + 0.5 - centre) / ratio;
      raw[j * 2] = lanczos3(x);
      raw[j * 2 + 1] = lanczos3_slope(x) / ratio;
      sum += raw[j * 2] * double(length);
    }
    axis.first[k] = std::uint32_t(first);
    for (std::size_t j = 0; j < count * 2; ++j) axis.weights[k * axis.taps * 2 + j] = float(raw[j] / sum);
  }
  return axis;
}

AxisPlan axis_plan(std::uint32_t source, std::uint32_t target) {
  const double ratio = double(source) / double(target);
  if (ratio < 2.0 * kCellsPerTargetPixel) return pixel_plan(source, target);
  return cell_plan(source, target, std::uint32_t(ratio / kCellsPerTargetPixel));
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Four floats processed at once; GCC and Clang turn these into SIMD registers on every target.
using Lanes = float __attribute__((vector_size(16)));

Lanes load_lanes(const float* p) {
  Lanes lanes;
  std::memcpy(&lanes, p, sizeof lanes);
  return lanes;
}

// The source's samples: `channels` per pixel, rows back to back.
struct Source {
  const std::uint8_t* samples;
  std::uint32_t width;
  std::uint32_t height;
  std::size_t channels;
};

// A vertical strip of the source, from pixel column `x` on, `width` pixels wide.
struct Strip {
  std::size_t x;
  std::size_t width;
};

// The strip's source units in floats (a pixel row, or a cell's sum row then its moment row), each
// made once: consecutive target rows read overlapping runs of units, never more than the plan's
// taps at a time, so a ring of that many holds every unit a target row needs.
class StripRows {
 public:
  StripRows(const Source& source, const AxisPlan& plan, Strip strip, std::vector<float>& store)
      : source_(source),
        plan_(plan),
        offset_(strip.x * source.channels),
        length_(strip.width * source.channels),
        slots_(std::min(plan.taps, plan.units)),
        store_(store),
        held_(slots_, -1) {
    store_.resize(slots_ * plan.moments * length_);  // every slot is filled before it is read
  }

  // The unit's rows, one per moment, back to back.
  const float* unit(std::size_t index) {
    const std::size_t slot = index % slots_;
    float* out = store_.data() + slot * plan_.moments * length_;
    if (held_[slot] != std::int64_t(index)) {
      if (plan_.moments == 1) convert_row(index, out);
      else gather_cell(index, out, out + length_);
      held_[slot] = std::int64_t(index);
    }
    return out;
  }

 private:
  const std::uint8_t* row(std::size_t y) const {
    return source_.samples + y * source_.width * source_.channels + offset_;
  }

  void convert_row(std::size_t y, float* __restrict out) const {
    const std::uint8_t* __restrict in = row(y);
    for (std::size_t x = 0; x < length_; ++x) out[x] = float(in[x]);
  }

  void gather_cell(std::size_t index, float* __restrict sums, float* __restrict moments) const {
    const std::size_t start = index * plan_.cell;
    const std::size_t rows = std::min<std::size_t>(plan_.cell, source_.height - start);
    const float middle = float(rows - 1) / 2.0f;  // from the cell's first row
    if (length_ < kNarrowStrip) {
      // Down each of a few samples: a row of them is too short to be worth a loop of its own.
      const std::size_t stride = std::size_t(source_.width) * source_.channels;
      for (std::size_t x = 0; x < length_; ++x) {
        const std::uint8_t* in = row(start) + x;
        float sum[2] = {}, moment[2] = {};  // even and odd rows apart, so additions need not wait
        for (std::size_t y = 0; y < rows; ++y, in += stride) {
          const float v = float(*in);
          sum[y & 1] += v;
          moment[y & 1] += (float(y) - middle) * v;
        }
        sums[x] = sum[0] + sum[1];
        moments[x] = moment[0] + moment[1];
      }
      return;
    }
    std::fill(sums, sums + length_, 0.0f);
    std::fill(moments, moments + length_, 0.0f);
    for (std::size_t y = 0; y < rows; ++y) {
      const std::uint8_t* __restrict in = row(start + y);
      const float offset = float(y) - middle;
      for (std::size_t x = 0; x < length_; ++x) {
        const float v = float(in[x]);
        sums[x] += v;
        moments[x] += offset * v;
      }
    }
  }

  const Source& source_;
  const AxisPlan& plan_;
  std::size_t offset_;
  std::size_t length_;
  std::size_t slots_;
  std::vector<float>& store_;
  std::vector<std::int64_t> held_;
};

// One target row from the source rows `from`: each run of sixteen samples is summed over every
// tap in registers and stored once.
void blend_rows(const float* const* from, const float* weights, std::size_t taps, std::size_t length, float* out) {
  std::size_t x = 0;
  for (; x + 16 <= length; x += 16) {
    Lanes a = {}, b = {}, c = {}, d = {};
    for (std::size_t j = 0; j < taps; ++j) {
      const float* p = from[j] + x;
      const float w = weights[j];
      a += w * load_lanes(p);
      b += w * load_lanes(p + 4);
      c += w * load_lanes(p + 8);
      d += w * load_lanes(p + 12);
    }
    std::memcpy(out + x, &a, sizeof a);
    std::memcpy(out + x + 4, &b, sizeof b);
    std::memcpy(out + x + 8, &c, sizeof c);
    std::memcpy(out + x + 12, &d, sizeof d);
  }
  for (; x < length; ++x) {
    float sum = 0.0f;
    for (std::size_t j = 0; j < taps; ++j) sum += weights[j] * from[j][x];
    out[x] = sum;
  }
}

// A strip's row of the vertical pass gathered into the horizontal plan's cells: per cell, the sums
// of its samples (one per channel), then their first moments about the cell's centre. Even and odd
// pixels are summed apart, so that consecutive additions do not wait for one another.
template <std::size_t Channels>
void gather_cells(const float* column, std::size_t pixels, std::uint32_t cell, float* out) {
  for (std::size_t start = 0; start < pixels; start += cell, out += 2 * Channels) {
    const std::size_t end = std::min<std::size_t>(start + cell, pixels);
    const float middle = float(end - start - 1) / 2.0f;
    float sums[2][Channels] = {}, moments[2][Channels] = {};
    for (std::size_t x = start; x < end; ++x) {
      const float offset = float(x - start) - middle;
      const std::size_t half = x & 1;
      for (std::size_t c = 0; c < Channels; ++c) {
        const float v = column[x * Channels + c];
        sums[half][c] += v;
        moments[half][c] += offset * v;
      }
    }
    for (std::size_t c = 0; c < Channels; ++c) {
      out[c] = sums[0][c] + sums[1][c];
      out[Channels + c] = moments[0][c] + moments[1][c];
    }
  }
}

void gather_cells(const float* column, std::size_t pixels, std::size_t channels, std::uint32_t cell, float* out) {
  if (channels == 1) gather_cells<1>(column, pixels, cell, out);
  else gather_cells<3>(column, pixels, cell, out);
}

// Adds what the units [from, from + count) of a strip's row contribute to each target pixel of the
// row: the units hold `moments × channels` floats each (with one float to spare at the end), and
// `sums` the running sums of the target row, `channels` per pixel. The units of every target
// pixel are added in order, so a pixel whose units span several strips sums just as within one.
void add_row_horizontally(const float* units, std::size_t from, std::size_t count, std::size_t channels,
                          const AxisPlan& axis, float* sums) {
  const std::size_t unit_floats = axis.moments * channels;
  const std::size_t end = from + count;
  // The targets whose units meet [from, end): their firsts and ends both rise with k.
  const auto begin_k = std::size_t(std::partition_point(axis.first.begin(), axis.first.end(),
                                                         [&](std::uint32_t first) { return first < from; }) -
                                   axis.first.begin());
  std::size_t k = begin_k;
  while (k > 0 && axis.first[k - 1] + axis.count(k - 1) > from) --k;
  for (; k < axis.first.size() && axis.first[k] < end; ++k) {
    const std::size_t lo = std::max<std::size_t>(axis.first[k], from);
    const std::size_t hi = std::min(axis.first[k] + axis.count(k), end);
    const float* weights = axis.weights_of(k) + (lo - axis.first[k]) * axis.moments;
    const float* in = units + (lo - from) * unit_floats;
    const std::size_t values = (hi - lo) * axis.moments;
    float* out = sums + k * channels;
    if (channels == 3) {
      // Four lanes hold one pixel's R, G and B (and the next value, ignored), so each weight is one
      // vector multiply-add.
      Lanes sum = load_lanes(out);
      for (std::size_t j = 0; j < values; ++j, in += 3) sum += weights[j] * load_lanes(in);
      std::memcpy(out, &sum, 3 * sizeof(float));
    } else {
      float sum = *out;
      for (std::size_t j = 0; j < values; ++j) sum += weights[j] * in[j];
      *out = sum;
    }
  }
}

// The strip width: as many pixels as the ring of source rows allows, in whole cells of the
// horizontal plan.
std::size_t strip_width(const Source& source, const AxisPlan& vertical, const AxisPlan& horizontal) {
  const std::size_t slots = std::min(vertical.taps, vertical.units);
  const std::size_t per_pixel = slots * vertical.moments * source.channels * sizeof(float);
  const std::size_t cells = std::max<std::size_t>(1, kStripRowBytes / per_pixel / horizontal.cell);
  return std::min<std::size_t>(source.width, cells * horizontal.cell);
}

// A target row's sums as bytes, grey copied to all three channels.
void finish_row(const float* sums, std::size_t pixels, std::size_t channels, std::uint8_t* out) {
  if (channels == 3) {
    for (std::size_t i = 0; i < pixels * 3; ++i) out[i] = to_byte(sums[i]);
    return;
  }
  for (std::size_t p = 0; p < pixels; ++p, out += 3) out[0] = out[1] = out[2] = to_byte(sums[p]);
}

void resize(const Source& source, RgbImage& target, ResizeScratch& scratch) {
  const AxisPlan vertical = axis_plan(source.height, target.height);
  const AxisPlan horizontal = axis_plan(source.width, target.width);
  const std::size_t channels = source.channels;
  const std::size_t target_row = std::size_t(target.width) * channels;
  const std::size_t width = strip_width(source, vertical, horizontal);
  // With one strip, each target row is finished as soon as it is summed; with several, the sums of
  // every target row wait for the last strip.
  const bool one_strip = width == source.width;
  scratch.sums.assign(target_row * (one_strip ? 1 : target.height) + 1, 0.0f);
  target.pixels.resize(std::size_t(target.width) * target.height * 3);  // every byte is written below
  std::vector<const float*> from(vertical.taps * vertical.moments);
  // Strip by strip, so that the ring of source rows stays small however wide the source is; within
  // a strip each row of the vertical pass goes through the horizontal one at once, while it is in
  // the cache.
  for (std::size_t x = 0; x < source.width; x += width) {
    const Strip strip{x, std::min<std::size_t>(width, source.width - x)};
    const std::size_t length = strip.width * channels;
    StripRows rows(source, vertical, strip, scratch.source_rows);
    scratch.column.resize(length + 1);
    scratch.column.back() = 0.0f;
    const bool in_cells = horizontal.cell > 1;
    const std::size_t cells = (strip.width + horizontal.cell - 1) / horizontal.cell;
    if (in_cells) {
      scratch.cells.resize(cells * 2 * channels + 1);
      scratch.cells.back() = 0.0f;
    }
    for (std::uint32_t y = 0; y < target.height; ++y) {
      const std::size_t taps = vertical.count(y);
      for (std::size_t j = 0; j < taps; ++j) {
        const float* unit = rows.unit(vertical.first[y] + j);
        for (std::size_t m = 0; m < vertical.moments; ++m) from[j * vertical.moments + m] = unit + m * length;
      }
      blend_rows(from.data(), vertical.weights_of(y), taps * vertical.moments, length, scratch.column.data());
      float* sums = scratch.sums.data() + (one_strip ? 0 : y * target_row);
      if (in_cells) {
        gather_cells(scratch.column.data(), strip.width, channels, horizontal.cell, scratch.cells.data());
        add_row_horizontally(scratch.cells.data(), strip.x / horizontal.cell, cells, channels, horizontal, sums);
      } else {
        add_row_horizontally(scratch.column.data(), strip.x, strip.width, channels, horizontal, sums);
      }
      if (one_strip) {
        finish_row(sums, target.width, channels, target.pixels.data() + std::size_t(y) * target.width * 3);
        std::fill(sums, sums + target_row, 0.0f);
      }
    }
  }
  for (std::uint32_t y = 0; !one_strip && y < target.height; ++y) {
    finish_row(scratch.sums.data() + y * target_row, target.width, channels,
               target.pixels.data() + std::size_t(y) * target.width * 3);
  }
}

}  // namespace

Size fitted_size(Size source) {
  const float factor = std::min({kMaxWidth / float(source.width), kMaxHeight / float(source.height), 1.0f});
  if (factor == 1.0f) return source;
  return {scaled_side(source.width, factor), scaled_side(source.height, factor)};
}

RgbImage resize_lanczos3(const RgbImage& source, Size target) {
  RgbImage resized{target.width, target.height, {}};
  ResizeScratch scratch;
  resize({source.pixels.data(), source.width, source.height, 3}, resized, scratch);
  return resized;
}

void resize_lanczos3(const EightBitImage& source, RgbImage& target, ResizeScratch& scratch) {
  resize({source.samples.data(), source.width, source.height, std::size_t(source.channels)}, target, scratch);
}

}  // namespace kestrino::image
