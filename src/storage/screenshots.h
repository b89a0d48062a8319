/*
 * Declares the storage calls for screenshots and images: naming a capture's file, finalising or
 * discarding a capture, and reading or saving an image as a data URL.
 */
#pragma once

#include <string>

#include "base/error.h"

namespace kestrino {

Result<std::string> screenshot_path(const std::string& video_path, const std::string& mark_id);
Result<void> finalize_screenshot(const std::string& source, const std::string& target);
Result<void> discard_screenshot_temp(const std::string& path);
Result<std::string> read_image(const std::string& path);  // a data URL
Result<void> save_image_data(const std::string& path, const std::string& data_url);

}  // namespace kestrino
