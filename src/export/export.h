/*
 * Entry points that write a video's marks to a Markdown or PDF file at target, reporting failure
 * through Result.
 */
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "storage/mark.h"

namespace kestrino {

Result<void> export_markdown(const std::string& video_path, const std::vector<Mark>& marks, const std::string& target);
Result<void> export_pdf(const std::string& video_path, const std::vector<Mark>& marks, const std::string& target);

}  // namespace kestrino
