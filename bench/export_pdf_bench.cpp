// PDF export of 100 marks, each with a 1920 × 1080 PNG screenshot, against ImageMagick's convert
// turning the same PNGs into one PDF, in the same run. Prints both times, their ratio (the goal is
// at least 5×) and how the export's time divides between reading, decoding, fitting, encoding and
// the rest (layout, font subset, writing the file).
//
//   export_pdf_bench [--marks N] [--runs R]
//
// The screenshots are frames of ffmpeg's test pattern with grain. Debian's ImageMagick policy
// forbids writing PDF and caps its pixel cache far below 100 such pictures; run as root, the
// benchmark gives convert a policy without those limits in a private mount namespace (unshare),
// leaving the system's file untouched.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/export.h"
#include "export/screenshot_image.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrino::Mark;

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

std::vector<fs::path> make_screenshots(const fs::path& folder, int count) {
  std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                        std::to_string(count) + " -vf noise=alls=6:allf=t " + quote((folder / "%03d.png").string());
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the screenshots\n");
    std::exit(1);
  }
  std::vector<fs::path> files;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i);
    files.push_back(folder / name);
  }
  return files;
}

std::vector<Mark> marks_for(const std::vector<fs::path>& screenshots) {
  std::vector<Mark> marks;
  for (std::size_t i = 0; i < screenshots.size(); ++i) {
    Mark mark;
    mark.id = "mark-" + std::to_string(i);
    mark.timestamp = static_cast<double>(i);
    mark.timecode = "00:00:" + std::to_string(10 + i % 50) + " #" + std::to_string(i * 25);
    mark.note = "第 " + std::to_string(i + 1) + " 条笔记：镜头切换，注意左下角的字幕。Frame note with some English text.";
    mark.screenshot = screenshots[i].string();
    marks.push_back(mark);
  }
  return marks;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The command that runs convert on the screenshots; under a policy without the PDF ban and the
// cache caps when the system's policy has them and this process may make a mount namespace.
std::string convert_command(const std::vector<fs::path>& screenshots, const fs::path& out, const fs::path& work) {
  std::string convert = "convert";
  for (const auto& file : screenshots) convert += " " + quote(file.string());
  convert += " " + quote(out.string());
  const fs::path system_policy = "/etc/ImageMagick-6/policy.xml";
  if (::geteuid() != 0 || !fs::exists(system_policy) || std::system("command -v unshare >/dev/null") != 0) {
    return convert;
  }
  fs::path policy = work / "policy.xml";
  std::ofstream(policy) << "<policymap>\n"
                           "  <policy domain=\"resource\" name=\"memory\" value=\"8GiB\"/>\n"
                           "  <policy domain=\"resource\" name=\"map\" value=\"16GiB\"/>\n"
                           "  <policy domain=\"resource\" name=\"disk\" value=\"64GiB\"/>\n"
                           "</policymap>\n";
  return "unshare -m sh -c " +
         quote("mount --bind " + quote(policy.string()) + " " + quote(system_policy.string()) + " && " + convert);
}

}  // namespace

int main(int argc, char** argv) {
  int mark_count = 100;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--marks") mark_count = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  kestrino::testing::TempDir dir;
  std::printf("Making %d screenshots of 1920 × 1080 (PNG)…\n", mark_count);
  auto screenshots = make_screenshots(dir.path(), mark_count);
  auto marks = marks_for(screenshots);
  const fs::path ours = dir / "kestrino.pdf";

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto written = kestrino::export_pdf("/videos/benchmark.mp4", marks, ours.string());
    times.push_back(seconds_since(start));
    if (!written) {
      std::fprintf(stderr, "export_pdf failed: %s\n", written.error().message.c_str());
      return 1;
    }
  }
  const double export_seconds = median(times);

  kestrino::ScreenshotStageTimes stages;
  for (const auto& file : screenshots) {
    if (!kestrino::prepare_screenshot_image(file.string(), &stages)) {
      std::fprintf(stderr, "a screenshot could not be prepared\n");
      return 1;
    }
  }

  std::printf("Converting the same PNGs with ImageMagick…\n");
  const fs::path theirs = dir / "imagemagick.pdf";
  auto start = Clock::now();
  int status = std::system(convert_command(screenshots, theirs, dir.path()).c_str());
  const double convert_seconds = seconds_since(start);

  std::printf("\nPDF export of %d marks with 1920 × 1080 PNG screenshots\n", mark_count);
  std::printf("  Kestrino export_pdf (median of %d)   %8.2f s   %7.1f MB\n", runs, export_seconds,
              static_cast<double>(fs::file_size(ours)) / 1e6);
  if (status != 0 || !fs::exists(theirs)) {
    std::printf("  ImageMagick convert failed (status %d); no ratio\n", status);
    return 1;
  }
  std::printf("  ImageMagick convert, one run         %8.2f s   %7.1f MB\n", convert_seconds,
              static_cast<double>(fs::file_size(theirs)) / 1e6);
  const double ratio = convert_seconds / export_seconds;
  std::printf("  ratio: %.1f× faster (goal ≥ 5×: %s)\n", ratio, ratio >= 5 ? "met" : "NOT met");

  const double prepared = seconds(stages.read + stages.decode + stages.convert + stages.resize + stages.encode);
  const double rest = std::max(0.0, export_seconds - prepared);
  auto share = [&](double part) { return 100.0 * part / (prepared + rest); };
  std::printf("  where the export's time goes (the screenshots prepared once more, timed by stage):\n");
  std::printf("    read %.0f%%, decode %.0f%%, to RGB %.0f%%, resize %.0f%%, encode %.0f%%, layout and PDF %.0f%%\n",
              share(seconds(stages.read)), share(seconds(stages.decode)), share(seconds(stages.convert)),
              share(seconds(stages.resize)), share(seconds(stages.encode)), share(rest));
  return 0;
}
