/*
 * Both exports take the same path: export_now reads the current time, stops with its error if the
 * clock fails, and only then hands the video path, marks, target and timestamp to the format's
 * writer.
 */
#include "export/export.h"

#include "export/export_text.h"
#include "export/markdown_export.h"
#include "export/pdf_export.h"

namespace kestrino {
namespace {

using ExportAt = Result<void> (*)(const std::string& video_path, const std::vector<Mark>& marks,
                                  const std::string& target, const std::string& timestamp);

// Each export reads the clock once, for the time line of its document.
Result<void> export_now(ExportAt body, const std::string& video_path, const std::vector<Mark>& marks,
                        const std::string& target) {
  auto timestamp = export_timestamp();
  if (!timestamp) return timestamp.error();
  return body(video_path, marks, target, *timestamp);
}

}  // namespace

Result<void> export_markdown(const std::string& video_path, const std::vector<Mark>& marks, const std::string& target) {
  return export_now(write_markdown_export, video_path, marks, target);
}

Result<void> export_pdf(const std::string& video_path, const std::vector<Mark>& marks, const std::string& target) {
  // A captureless lambda converts to the ExportAt function pointer and passes the four arguments
  // on to write_pdf_export.
  return export_now(
      [](const std::string& video, const std::vector<Mark>& all, const std::string& to, const std::string& time) {
        return write_pdf_export(video, all, to, time);
      },
      video_path, marks, target);
}

}  // namespace kestrino
