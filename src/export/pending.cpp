// Placeholder bodies until export lands.
#include "export/export.h"

namespace kestrino {
Result<void> export_markdown(const std::string&, const std::vector<Mark>&, const std::string&) {
  return Error{"导出尚未实现"};
}
Result<void> export_pdf(const std::string&, const std::vector<Mark>&, const std::string&) { return Error{"导出尚未实现"}; }
}  // namespace kestrino
