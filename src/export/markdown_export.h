#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "storage/mark.h"

namespace kestrino {

// export_markdown with its export time given rather than read from the clock.
Result<void> write_markdown_export(const std::string& video_path, const std::vector<Mark>& marks,
                                   const std::string& target, const std::string& timestamp);

// The name under which a mark's screenshot is copied: the id with every character other than an
// ASCII letter, digit or '-' replaced by '_', a dot, and the stored file's extension ("png" when
// its name has none).
std::string exported_image_name(const std::string& mark_id, const std::string& screenshot_path);

}  // namespace kestrino
