#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "export/pdf_document.h"
#include "storage/mark.h"

namespace kestrino {

// The printed height of a picture `pixels` high at 120 pixels per inch.
float image_height_mm(std::uint32_t pixels);

// Whether a mark whose heading would stand at `y` (with a picture of the given height below it)
// goes to a new page: a heading never stays alone at the foot of a page, nor leaves its picture.
bool starts_page_before_mark(float y, float image_height_mm);

// The A4 pages of an export, built in memory with the embedded font: the header, then each mark's
// heading, screenshot and note, with the running height and page breaks of the layout. The
// screenshots are prepared on `threads` threads (0: one per processor); the document is the same
// whatever their number.
Result<PdfDocument> lay_out_pdf(const std::string& video_path, const std::vector<Mark>& marks,
                                const std::string& timestamp, std::size_t threads = 0);

// export_pdf with its export time given rather than read from the clock.
Result<void> write_pdf_export(const std::string& video_path, const std::vector<Mark>& marks, const std::string& target,
                              const std::string& timestamp, std::size_t threads = 0);

}  // namespace kestrino
