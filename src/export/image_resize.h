#pragma once

#include <cstdint>

#include "export/image_decode.h"

namespace kestrino::image {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size a picture is printed at: shrunk by one factor to fit 780 × 969, never enlarged, each
// side rounded half away from zero and at least 1.
Size fitted_size(Size source);

// Resamples with the separable Lanczos filter of three lobes, the vertical pass first.
RgbImage resize_lanczos3(const RgbImage& source, Size target);

}  // namespace kestrino::image
