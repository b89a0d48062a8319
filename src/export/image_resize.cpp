#include "export/image_resize.h"

#include <algorithm>
#include <cmath>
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

// Rows of the target height, still at the source width, kept in floats for the second pass.
std::vector<float> resize_vertically(const RgbImage& source, std::uint32_t height) {
  const AxisWeights axis = axis_weights(source.height, height);
  const std::size_t row = std::size_t(source.width) * 3;
  std::vector<float> out(row * height, 0.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    float* __restrict target = out.data() + y * row;
    const float* weights = &axis.weights[y * axis.taps];
    const std::size_t count = std::min<std::size_t>(axis.taps, source.height - axis.first[y]);
    for (std::size_t j = 0; j < count; ++j) {
      const float w = weights[j];
      if (w == 0.0f) continue;
      const std::uint8_t* __restrict from = source.pixels.data() + (axis.first[y] + j) * row;
      for (std::size_t x = 0; x < row; ++x) target[x] += w * float(from[x]);
    }
  }
  return out;
}

void resize_horizontally(const std::vector<float>& rows, std::uint32_t source_width, RgbImage& target) {
  const AxisWeights axis = axis_weights(source_width, target.width);
  const std::size_t in_row = std::size_t(source_width) * 3;
  for (std::uint32_t y = 0; y < target.height; ++y) {
    const float* in = rows.data() + y * in_row;
    std::uint8_t* out = target.pixels.data() + std::size_t(y) * target.width * 3;
    for (std::uint32_t x = 0; x < target.width; ++x) {
      const float* weights = &axis.weights[x * axis.taps];
      const float* from = in + std::size_t(axis.first[x]) * 3;
      const std::size_t count = std::min<std::size_t>(axis.taps, source_width - axis.first[x]);
      float r = 0.0f, g = 0.0f, b = 0.0f;
      for (std::size_t j = 0; j < count; ++j, from += 3) {
        r += weights[j] * from[0];
        g += weights[j] * from[1];
        b += weights[j] * from[2];
      }
      *out++ = to_byte(r);
      *out++ = to_byte(g);
      *out++ = to_byte(b);
    }
  }
}

}  // namespace

Size fitted_size(Size source) {
  const float factor = std::min({kMaxWidth / float(source.width), kMaxHeight / float(source.height), 1.0f});
  if (factor == 1.0f) return source;
  return {scaled_side(source.width, factor), scaled_side(source.height, factor)};
}

RgbImage resize_lanczos3(const RgbImage& source, Size target) {
  RgbImage resized{target.width, target.height, std::vector<std::uint8_t>(std::size_t(target.width) * target.height * 3)};
  resize_horizontally(resize_vertically(source, target.height), source.width, resized);
  return resized;
}

}  // namespace kestrino::image
