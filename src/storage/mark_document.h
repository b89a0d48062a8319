#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/mark.h"

namespace kestrino {

// The stored notes of one video.
struct MarkDocument {
  std::uint32_t version = 1;
  std::string video_path;
  std::vector<Mark> marks;

  bool operator==(const MarkDocument&) const = default;
};

// The document's pretty JSON text, byte for byte the stored form.
std::string write_mark_document(const MarkDocument& document);
// The same text appended to `out`, and a size that the text rarely exceeds.
void append_mark_document(std::string& out, const MarkDocument& document);
std::size_t estimated_document_size(const MarkDocument& document);
// The compact JSON array of the marks, as `load_marks` replies.
std::string write_marks_reply(const std::vector<Mark>& marks);

// A document from its JSON text: an object or a positional array, duplicate members refused,
// unknown members skipped, nothing but white space after the value. Errors carry line and column.
Result<MarkDocument> read_mark_document(std::string_view text);
// A list of marks from its JSON text under the same rules; errors carry no position.
Result<std::vector<Mark>> read_marks_text(std::string_view text);

}  // namespace kestrino
