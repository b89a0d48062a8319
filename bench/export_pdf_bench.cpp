// PDF export of 100 marks, each with a 1920 × 1080 PNG screenshot, against img2pdf putting the
// same pixels into one PDF, and against the export's own one-thread path, in the same run. The
// three are timed in turns, run after run, so that a change in the machine's load falls on all of
// them; the medians and their ratios are printed (the goal is at most 0.2× img2pdf), with how one
// thread's time divides between reading, decoding, fitting, encoding and the rest.
//
//   export_pdf_bench [--marks N] [--runs R]
//
// The screenshots are frames of ffmpeg's test pattern with grain, as ffmpeg's PNG encoder writes
// them (like a player's screenshot: many small IDAT chunks). img2pdf gets the same pixels stored
// with one IDAT chunk each, the form in which it copies the compressed data unchanged; its time
// is mostly that of reading the files and starting Python.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/image_decode.h"
#include "export/pdf_export.h"
#include "export/screenshot_image.h"
#include "export/screenshot_queue.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrino::Mark;

// Every export gets the same time string, so it does not vary between the all-cores and one-thread
// outputs whose bytes are compared after the runs.
constexpr const char* kTime = "2025-03-07 09:05:02";

// Wraps the text in single quotes for the shell and turns each quote inside it into '\'' (close,
// escaped quote, reopen): it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Prints the message to stderr and ends the whole program with status 1.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// ffmpeg numbers its output frames from 1 through the %03d pattern. The list is rebuilt with the
// same pattern instead of by reading the folder, so its order is 001, 002 and onward.
std::vector<fs::path> make_screenshots(const fs::path& folder, int count) {
  std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                        std::to_string(count) + " -vf noise=alls=6:allf=t " + quote((folder / "%03d.png").string());
  if (std::system(command.c_str()) != 0) fail("ffmpeg could not make the screenshots");
  std::vector<fs::path> files;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i);
    files.push_back(folder / name);
  }
  return files;
}

// A PNG chunk is a 4-byte big-endian length, the 4-byte type, the data, then a CRC-32 over the
// type and data only; that is why start is taken after the length is appended.
void append_chunk(std::string& png, const char* type, const std::string& data) {
  const auto length = std::uint32_t(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) png += char(length >> shift);
  const std::size_t start = png.size();
  png += std::string(type, 4) + data;
  const auto crc = std::uint32_t(
      crc32(0, reinterpret_cast<const Bytef*>(png.data() + start), static_cast<uInt>(png.size() - start)));
  for (int shift = 24; shift >= 0; shift -= 8) png += char(crc >> shift);
}

// The same pixels as an 8-bit RGB PNG whose image data is one IDAT chunk (rows unfiltered).
std::string single_idat_png(const kestrino::image::RgbImage& picture) {
  // Each raw row is a filter byte 0 followed by its pixels: for 1920 wide, 1 + 5760 = 5761 bytes,
  // and 1080 rows give 6,221,880 bytes before compression.
  const std::size_t row = std::size_t(picture.width) * 3;
  std::string raw;
  raw.reserve((row + 1) * picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(picture.pixels.data() + y * row), row);
  }
  // compressBound gives the largest possible output; compress2 writes the real length back into
  // size, which the resize then trims to.
  uLongf size = compressBound(uLong(raw.size()));
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    fail("zlib could not compress a picture");
  }
  compressed.resize(size);
  std::string header;
  // Width, then height, as 4 big-endian bytes each, followed by the remaining five IHDR bytes.
  for (std::uint32_t side : {picture.width, picture.height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header += char(side >> shift);
  }
  header += std::string("\x08\x02\x00\x00\x00", 5);
  // The PNG signature, then IHDR, a single IDAT and an empty IEND.
  std::string png = "\x89PNG\r\n\x1a\n";
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", compressed);
  append_chunk(png, "IEND", "");
  return png;
}

// Each screenshot is decoded with the export's own decoder, brought to eight bits and RGB, and
// written again with one IDAT chunk. Any decoding failure ends the program.
std::vector<fs::path> single_idat_copies(const std::vector<fs::path>& screenshots, const fs::path& folder) {
  fs::create_directory(folder);
  std::vector<fs::path> copies;
  for (const auto& file : screenshots) {
    const std::string bytes = read_file(file);
    auto decoded = kestrino::image::decode_image(kestrino::image::Format::Png, bytes, kestrino::image::kDecodeLimit);
    if (!decoded) fail("a screenshot could not be decoded: " + decoded.error().message);
    copies.push_back(folder / file.filename());
    const auto rgb = kestrino::image::as_rgb(kestrino::image::to_eight_bit(std::move(*decoded)));
    std::ofstream(copies.back(), std::ios::binary) << single_idat_png(rgb);
  }
  return copies;
}

// Per mark: timestamp i and a timecode whose seconds cycle from 10 to 59 (i = 57 gives "00:00:17
// #1425"), plus a note mixing CJK and Latin text.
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

// Sorts a copy. An odd count takes the middle value; an even count averages the two middle ones,
// so {1, 2, 3, 4} gives 2.5. Callers pass one value per run, and runs is at least 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The time covers the whole write_pdf_export call; a failed export ends the program before the
// time is used.
double time_export(const std::vector<Mark>& marks, const fs::path& out, std::size_t threads) {
  const auto start = Clock::now();
  auto written = kestrino::write_pdf_export("/videos/benchmark.mp4", marks, out.string(), kTime, threads);
  const double elapsed = seconds_since(start);
  if (!written) fail("export_pdf failed: " + written.error().message);
  return elapsed;
}

// One img2pdf process handles all pictures, so the time includes its start-up. It counts as a
// success only with status 0 and an output file present.
double time_img2pdf(const std::vector<fs::path>& pictures, const fs::path& out) {
  std::string command = "img2pdf";
  for (const auto& file : pictures) command += " " + quote(file.string());
  command += " -o " + quote(out.string());
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double elapsed = seconds_since(start);
  if (status != 0 || !fs::exists(out)) fail("img2pdf failed (status " + std::to_string(status) + ")");
  return elapsed;
}

// Decimal megabytes (10^6 bytes).
double megabytes(const fs::path& file) { return static_cast<double>(fs::file_size(file)) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  int mark_count = 100;
  int runs = 5;
  // Options are read in pairs, and an unknown option is skipped together with the value after it.
  // atoi gives 0 for non-numeric text, so "--runs x" and "--runs 0" both become 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--marks") mark_count = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  // Checked before any screenshot is made, so a missing img2pdf fails at once.
  if (std::system("command -v img2pdf >/dev/null") != 0) fail("img2pdf is not installed (Debian package img2pdf)");
  kestrino::testing::TempDir dir;
  std::printf("Making %d screenshots of 1920 × 1080 (PNG) and their single-IDAT copies…\n", mark_count);
  const auto screenshots = make_screenshots(dir.path(), mark_count);
  const auto copies = single_idat_copies(screenshots, dir / "single-idat");
  const auto marks = marks_for(screenshots);
  const fs::path all_cores = dir / "all-cores.pdf", one_thread = dir / "one-thread.pdf", theirs = dir / "img2pdf.pdf";

  // Untimed: the first export also pays for loading the font and for the process's first memory.
  time_export(marks, all_cores, 0);
  // to_img2pdf and to_single keep each run's own ratio; the printed ratio is the median of these,
  // not a ratio of medians.
  std::vector<double> ours, single, img2pdf, to_img2pdf, to_single;
  // Each run has a fixed order: all cores, one thread, img2pdf. Each overwrites its output file
  // from the previous run.
  for (int run = 0; run < runs; ++run) {
    ours.push_back(time_export(marks, all_cores, 0));
    single.push_back(time_export(marks, one_thread, 1));
    img2pdf.push_back(time_img2pdf(copies, theirs));
    to_img2pdf.push_back(ours.back() / img2pdf.back());
    to_single.push_back(ours.back() / single.back());
    std::printf("  run %d: all cores %.2f s, one thread %.2f s, img2pdf %.2f s\n", run + 1, ours.back(), single.back(),
                img2pdf.back());
  }
  // Compares the bytes of the last all-cores and one-thread outputs; a difference makes the exit
  // status 1.
  const bool identical = read_file(all_cores) == read_file(one_thread);

  // The same marks with every screenshot removed: a one-thread export of these stands for the
  // layout and PDF part of the time.
  auto without_pictures = marks;
  for (auto& mark : without_pictures) mark.screenshot.reset();
  const double layout_seconds = time_export(without_pictures, dir / "text-only.pdf", 1);

  // stages and scratch are shared across the whole loop; the shares below use what stages holds
  // after every screenshot has been prepared.
  kestrino::ScreenshotStageTimes stages;
  kestrino::ScreenshotScratch scratch;
  for (const auto& file : screenshots) {
    if (!kestrino::prepare_screenshot_image(file.string(), scratch, &stages)) fail("a screenshot could not be prepared");
  }

  std::printf("\nPDF export of %d marks with 1920 × 1080 PNG screenshots, medians of %d interleaved runs\n", mark_count,
              runs);
  std::printf("  export_pdf, all cores (%zu threads)  %8.2f s   %7.1f MB\n", kestrino::ScreenshotQueue::all_cores(),
              median(ours), megabytes(all_cores));
  std::printf("  export_pdf, one thread             %8.2f s   %7.1f MB   (%s)\n", median(single),
              megabytes(one_thread), identical ? "the same bytes" : "BYTES DIFFER");
  std::printf("  img2pdf, single-IDAT PNGs          %8.2f s   %7.1f MB\n", median(img2pdf), megabytes(theirs));
  const double ratio = median(to_img2pdf);
  std::printf("  ratio to img2pdf: %.3f× (goal ≤ 0.2×: %s); to one thread: %.3f×\n", ratio,
              ratio <= 0.2 ? "met" : "NOT met", median(to_single));

  // Shares are of prepared plus layout_seconds, not of a measured one-thread export: with 8 s
  // prepared and 2 s of layout, a read of 1 s shows as 10%.
  const double prepared = seconds(stages.read + stages.decode + stages.convert + stages.resize + stages.encode);
  auto share = [&](double part) { return 100.0 * part / (prepared + layout_seconds); };
  std::printf("  where one thread's time goes (the screenshots prepared once more, timed by stage, and the export\n"
              "  without pictures, %.2f s):\n", layout_seconds);
  std::printf("    read %.0f%%, decode %.0f%%, to RGB %.0f%%, resize %.0f%%, encode %.0f%%, layout and PDF %.0f%%\n",
              share(seconds(stages.read)), share(seconds(stages.decode)), share(seconds(stages.convert)),
              share(seconds(stages.resize)), share(seconds(stages.encode)), share(layout_seconds));
  // The exit status reflects only whether the bytes match, not whether the ratio goal was met.
  return identical ? 0 : 1;
}
