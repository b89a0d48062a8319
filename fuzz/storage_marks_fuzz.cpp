// The notes document reader either refuses a text or gives a document that the writer turns into
// a text reading back to the same document; the reply form of its marks reads back the same too.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/mark_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = kestrino::read_mark_document(text);
  (void)kestrino::read_marks_text(text);
  if (!document) return 0;

  auto again = kestrino::read_mark_document(kestrino::write_mark_document(*document));
  if (!again || *again != *document) std::abort();
  auto marks = kestrino::read_marks_text(kestrino::write_marks_reply(document->marks));
  if (!marks || *marks != document->marks) std::abort();
  return 0;
}
