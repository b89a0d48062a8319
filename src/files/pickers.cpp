#include "files/pickers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "storage/data_dir.h"

namespace kestrino {
namespace {

constexpr const char* kTitle = "Kestrino";

struct SaveType {
  std::string name;
  std::string extension;
};

SaveType save_type(const std::string& kind) {
  if (kind == "pdf") return {"PDF", "pdf"};
  return {"Markdown", "md"};
}

std::filesystem::path config_home(const std::filesystem::path& home) {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  if (value != nullptr && std::filesystem::path(value).is_absolute()) return value;
  return home / ".config";
}

// One line of user-dirs.dirs read the way GLib reads it: XDG_DOCUMENTS_DIR="$HOME/…" or an
// absolute path in double quotes.
std::optional<std::filesystem::path> documents_entry(std::string_view line, const std::filesystem::path& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  auto skip_blanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with(kKey)) return std::nullopt;
  line.remove_prefix(kKey.size());
  skip_blanks();
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  bool relative = line.starts_with("$HOME");
  if (relative) line.remove_prefix(5);
  else if (!line.starts_with('/')) return std::nullopt;
  auto quote = line.rfind('"');
  if (quote == std::string_view::npos) return std::nullopt;
  std::string value(line.substr(0, quote));
  if (!value.empty() && value.back() == '/') value.pop_back();
  if (!relative) return value.empty() ? std::filesystem::path("/") : std::filesystem::path(value);
  return home / std::filesystem::path(value).relative_path();
}

// The user's documents folder: the XDG one when user-dirs.dirs names it, else ~/Documents.
std::filesystem::path documents_dir() {
  std::filesystem::path home = home_dir();
  std::optional<std::filesystem::path> found;
  std::ifstream dirs(config_home(home) / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    if (auto entry = documents_entry(line, home)) found = std::move(entry);
  }
  return found.value_or(home / "Documents");
}

// A save name without an extension gets the one of its type, as the chooser's file type implies.
std::string with_extension(std::string path, const std::string& extension) {
  if (std::filesystem::path(path).extension().empty()) path += "." + extension;
  return path;
}

// The page needs the path as text; a path that is not valid UTF-8 would name another file.
PickerResult picker_result(FileChooserOutcome outcome, std::string_view failure) {
  if (outcome.error) {
    log::warn(log::kFiles, "file chooser failed: {}", *outcome.error);
    return PickerResult{true, std::nullopt, std::nullopt};
  }
  if (outcome.path && !is_valid_utf8(*outcome.path)) {
    return PickerResult{false, std::nullopt,
                        std::string(failure) + "the chosen path is not valid UTF-8: " + lossy_utf8(*outcome.path)};
  }
  return PickerResult{true, std::move(outcome.path), std::nullopt};
}

// Shows the save dialog until its answer names a file the user may replace: the chooser asked
// about the name it was given, so when the extension added afterwards leads to an existing file,
// the dialog opens again on that full name and the chooser asks about it.
void ask_save_path(Host& host, FileChooserRequest request, std::string extension,
                   std::function<void(PickerResult)> done) {
  FileChooserRequest shown = request;
  host.show_file_chooser(std::move(shown), [&host, request = std::move(request), extension = std::move(extension),
                                            done = std::move(done)](FileChooserOutcome outcome) mutable {
    if (outcome.path) {
      std::string completed = with_extension(*outcome.path, extension);
      std::error_code unknown;
      if (completed != *outcome.path && std::filesystem::exists(completed, unknown)) {
        std::filesystem::path full(completed);
        request.start_folder = full.parent_path().string();
        request.default_name = full.filename().string();
        return ask_save_path(host, std::move(request), std::move(extension), std::move(done));
      }
      outcome.path = std::move(completed);
    }
    done(picker_result(std::move(outcome), "保存对话框线程失败："));
  });
}

}  // namespace

void pick_folder(Host& host, std::function<void(PickerResult)> done) {
  FileChooserRequest request;
  request.action = FileChooserRequest::Action::SelectFolder;
  request.title = kTitle;
  request.start_folder = home_dir().string();
  host.show_file_chooser(std::move(request), [done = std::move(done)](FileChooserOutcome outcome) {
    done(picker_result(std::move(outcome), "文件夹选择器线程失败："));
  });
}

void pick_save_path(Host& host, const std::string& default_name, const std::string& kind,
                    std::function<void(PickerResult)> done) {
  SaveType type = save_type(kind);
  std::filesystem::path start = documents_dir() / "Kestrino";
  std::error_code ignored;
  std::filesystem::create_directories(start, ignored);

  FileChooserRequest request;
  request.action = FileChooserRequest::Action::Save;
  request.title = kTitle;
  request.start_folder = start.string();
  request.default_name = default_name;
  request.filters = {{type.name, {"*." + type.extension}}};
  ask_save_path(host, std::move(request), type.extension, std::move(done));
}

PickerResult pick_video_file() { return PickerResult{false, std::nullopt, std::nullopt}; }

Json to_json(const PickerResult& result) {
  return Json{{"available", result.available},
              {"path", result.path ? Json(*result.path) : Json(nullptr)},
              {"error", result.error ? Json(*result.error) : Json(nullptr)}};
}

}  // namespace kestrino
