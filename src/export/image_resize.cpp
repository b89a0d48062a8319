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

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

std::uint32_t scaled_side(std::uint32_t side, float factor) {
  const float scaled = float(side) * factor;
  return std::max<std::uint32_t>(1, std::uint32_t(std::lround(scaled)));
}

// For each target position along one axis: the first source index it reads and its normalised
// weights, `taps` of them (fewer at the edges, the rest zero). The target is never larger than the
// source, so the source pixel under each centre always lies within the support and the sum is
// positive.
struct AxisWeights {
  std::vector<std::uint32_t> first;
  std::vector<float> weights;
  std::size_t taps = 0;
};

AxisWeights axis_weights(std::uint32_t source, std::uint32_t target) {
  const double ratio = double(source) / double(target);
  const double scale = std::max(1.0, ratio);
  const double support = kLobes * scale;
  AxisWeights axis;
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

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Four floats processed at once; GCC and Clang turn these into SIMD registers on every target.
using Lanes = float __attribute__((vector_size(16)));

Lanes load_lanes(const float* p) {
  Lanes lanes;
  std::memcpy(&lanes, p, sizeof lanes);
  return lanes;
}

// The source rows in floats, each converted once: consecutive target rows read overlapping
// windows of source rows, never more than `taps` of them at a time, so a ring of that many holds
// every row a target row needs.
class FloatRows {
 public:
  FloatRows(const RgbImage& source, std::size_t taps, std::vector<float>& rows)
      : source_(source),
        length_(std::size_t(source.width) * 3),
        slots_(std::min<std::size_t>(taps, source.height)),
        rows_(rows),
        held_(slots_, -1) {
    rows_.resize(slots_ * length_);  // every slot is filled before it is read
  }

  const float* row(std::size_t index) {
    const std::size_t slot = index % slots_;
    float* __restrict out = rows_.data() + slot * length_;
    if (held_[slot] != std::int64_t(index)) {
      const std::uint8_t* __restrict in = source_.pixels.data() + index * length_;
      for (std::size_t x = 0; x < length_; ++x) out[x] = float(in[x]);
      held_[slot] = std::int64_t(index);
    }
    return out;
  }

 private:
  const RgbImage& source_;
  std::size_t length_;
  std::size_t slots_;
  std::vector<float>& rows_;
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

// One target row from the row `column` of the vertical pass (at the source width, with one float
// more at its end). Four lanes hold one pixel's R, G and B (and the next pixel's R, ignored), so
// each tap is one vector multiply-add.
void resize_row_horizontally(const float* column, const AxisWeights& axis, std::uint32_t source_width,
                             std::uint32_t target_width, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < target_width; ++x) {
    const float* weights = &axis.weights[x * axis.taps];
    const float* from = column + std::size_t(axis.first[x]) * 3;
    const std::size_t count = std::min<std::size_t>(axis.taps, source_width - axis.first[x]);
    Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t j = 0; j < count; ++j, from += 3) sum += weights[j] * load_lanes(from);
    *out++ = to_byte(sum[0]);
    *out++ = to_byte(sum[1]);
    *out++ = to_byte(sum[2]);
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
  resize_lanczos3(source, resized, scratch);
  return resized;
}

void resize_lanczos3(const RgbImage& source, RgbImage& target, ResizeScratch& scratch) {
  const AxisWeights vertical = axis_weights(source.height, target.height);
  const AxisWeights horizontal = axis_weights(source.width, target.width);
  const std::size_t row = std::size_t(source.width) * 3;
  target.pixels.resize(std::size_t(target.width) * target.height * 3);  // every byte is written below
  // Each row of the vertical pass goes through the horizontal one at once, while it is in the cache.
  std::vector<float>& column = scratch.column;
  column.resize(row + 1);
  column.back() = 0.0f;
  FloatRows rows(source, vertical.taps, scratch.source_rows);
  std::vector<const float*> from(vertical.taps);
  for (std::uint32_t y = 0; y < target.height; ++y) {
    const std::size_t taps = std::min<std::size_t>(vertical.taps, source.height - vertical.first[y]);
    for (std::size_t j = 0; j < taps; ++j) from[j] = rows.row(vertical.first[y] + j);
    blend_rows(from.data(), &vertical.weights[y * vertical.taps], taps, row, column.data());
    resize_row_horizontally(column.data(), horizontal, source.width, target.width,
                            target.pixels.data() + std::size_t(y) * target.width * 3);
  }
}

}  // namespace kestrino::image
