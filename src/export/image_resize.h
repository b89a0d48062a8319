#pragma once

#include <cstdint>
#include <vector>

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

// The working memory of resampling, kept by a thread from one picture to the next so that a run of
// pictures of one size takes it once. It is bounded by the target's size and a strip of source
// rows of fixed size, whatever the source's shape.
struct ResizeScratch {
  std::vector<float> source_rows;  // a ring of one strip's source rows in floats
  std::vector<float> column;       // one row of the vertical pass across the strip
  std::vector<float> cells;        // that row gathered into cells, for a source far wider than the target
  std::vector<float> sums;         // the target's samples being summed: a row, or all when in several strips
};

// Resamples with the separable Lanczos filter of three lobes, the vertical pass first.
RgbImage resize_lanczos3(const RgbImage& source, Size target);

// The same for grey or RGB samples into `target`, whose width and height give the size and whose
// pixels (always RGB) are (re)sized here.
void resize_lanczos3(const EightBitImage& source, RgbImage& target, ResizeScratch& scratch);

}  // namespace kestrino::image
