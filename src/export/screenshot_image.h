#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "export/image_resize.h"

namespace kestrino {

// The picture of one mark as the PDF embeds it: a complete JFIF file of 8-bit RGB, and its size in
// pixels after fitting (at most 780 × 969).
struct ScreenshotJpeg {
  std::string data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How long each stage of one preparation took; filled only for the stages that ran.
struct ScreenshotStageTimes {
  std::chrono::nanoseconds read{};
  std::chrono::nanoseconds decode{};
  std::chrono::nanoseconds convert{};
  std::chrono::nanoseconds resize{};
  std::chrono::nanoseconds encode{};
};

// Memory one thread keeps from one screenshot to the next, so that a run of pictures of one size
// takes (and the system clears) it once rather than for every picture. What it holds between two
// pictures means nothing; only its room is kept.
struct ScreenshotScratch {
  image::DecodeScratch decode;  // its samples: the decoded picture, then its 8-bit samples
  image::RgbImage fitted;  // the picture the encoder gets
  image::ResizeScratch resize;
  std::string jpeg;  // the encoder writes here; the result is copied out at its size
};

// Reads the stored screenshot at `path` (encrypted or plain), decodes it whatever its format,
// shrinks it to fit 780 × 969 and encodes it anew as JPEG at quality 80. Any failure gives none:
// the mark is then printed without a picture, and nothing is logged. `times`, when given, receives
// the duration of each stage.
std::optional<ScreenshotJpeg> prepare_screenshot_image(const std::string& path, ScreenshotStageTimes* times = nullptr);
std::optional<ScreenshotJpeg> prepare_screenshot_image(const std::string& path, ScreenshotScratch& scratch,
                                                       ScreenshotStageTimes* times = nullptr);

// Encodes 8-bit RGB pixels (rows top to bottom, back to back) as a baseline JFIF at quality 80
// with 4:4:4 sampling and the standard tables.
Result<std::string> encode_screenshot_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);

}  // namespace kestrino
