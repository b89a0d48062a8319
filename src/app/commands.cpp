/*
 * Dispatches page commands by exact name to arm functions and answers each call once.
 * invoke_handler finds the arm in a static table and runs it inside guarded, so exceptions and
 * panics become rejections. Arms read their arguments through read, which rejects the call at the
 * first bad one. Quick arms answer inline. Others move the call into a task with spawn_task, or
 * run file work on the blocking pool with answer_from_blocking_pool, whose completion answers with
 * ready JSON text. Frame-times requests share one static stop source, so each new request cancels
 * the previous one.
 */
#include "commands.h"

#include <fmt/format.h>

#include <mutex>
#include <stop_token>
#include <string_view>
#include <unordered_map>

#include "announcements/announcements.h"
#include "base/app.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/paths.h"
#include "base/task_runtime.h"
#include "base/text.h"
#include "export/export.h"
#include "files/listing.h"
#include "files/pickers.h"
#include "frame_times/frame_times.h"
#include "small_commands.h"
#include "storage/data_dir.h"
#include "storage/marks.h"
#include "storage/migration.h"
#include "storage/screenshots.h"
#include "video_surface/video_surface.h"

namespace kestrino {
namespace {

using Arm = void (*)(CommandCall&);

// Each `read` either fills the value or answers the call with the argument error.
template <class T>
bool read(Result<T> result, T& out, CommandCall& call) {
  // The call is already answered here, so the caller must return at once; false is that signal,
  // and every arm returns on it.
  if (!result) {
    call.reply.reject(result.error().message);
    return false;
  }
  // The result is a by-value parameter, so its value can be moved out.
  out = std::move(*result);
  return true;
}

// Whatever a command's body throws becomes its answer, so no command can end the program.
void answer_failure(Reply& reply, std::string_view command, std::string_view what) {
  log::error(log::kLib, "command {} failed: {}", command, what);
  reply.reject(fmt::format("命令 {} 失败：{}", command, what));
}

// The reply is taken by value, so it still answers a failure after the body has moved the call
// into a task, as spawn_task does.
template <class Body>
void guarded(Reply reply, std::string_view command, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    answer_failure(reply, command, e.what());
  } catch (const Panic& p) {
    // A panic with no message is still answered, with the text "panic".
    answer_failure(reply, command, p.message.value_or("panic"));
  } catch (...) {
    answer_failure(reply, command, "unknown exception");
  }
}

// Moves the call into a task on a worker thread, guarded like the synchronous arms. Moved, not
// copied: a copy of its arguments would recurse once per level of a member no command reads.
void spawn_task(CommandCall& call, std::function<void(CommandCall&)> body) {
  // After this the caller's call is moved-from, so an arm must not touch it after spawn_task
  // returns.
  TaskRuntime::shared().spawn([call = std::move(call), body = std::move(body)]() mutable {
    // The task answers failures from the worker thread, using the reply that travelled with the
    // moved call.
    guarded(call.reply, call.name, [&] { body(call); });
  });
}

// Runs a body that reads files on the blocking pool, so a large or slow file does not hold the
// window; the call is answered with the body's JSON text or its error.
void answer_from_blocking_pool(Reply reply, std::string_view failure_prefix,
                               std::function<Result<std::string>()> body) {
  // The completion receives a nested result. The outer error means the blocking run itself failed
  // and gets the prefix. The inner error is the body's own and is passed on as it is.
  TaskRuntime::shared().spawn_blocking<Result<std::string>>(
      std::move(body), [reply, prefix = std::string(failure_prefix)](Result<Result<std::string>> ended) mutable {
        if (!ended) return reply.reject(prefix + ended.error().message);
        if (!*ended) return reply.reject(ended->error().message);
        // The body's text is already serialized JSON, so it is handed over as JSON text.
        reply.resolve_json_text(std::move(**ended));
      });
}

// An absent value is answered as JSON null rather than as an empty string.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

void data_dir(CommandCall& call) {
  auto dir = locate_data_dir();
  if (!dir) return call.reply.reject(dir.error().message);
  call.reply.resolve(lossy_utf8(dir->string()));
}

void home_directory(CommandCall& call) { call.reply.resolve(lossy_utf8(home_dir().string())); }

void initial_video_arm(CommandCall& call) { call.reply.resolve(optional_text(initial_video(call.app->arguments()))); }

void runtime_mpv_options_arm(CommandCall& call) {
  Json options = runtime_mpv_options();
  // Each call logs the options it answers, so the log shows what the page received.
  log::info(log::kLib, "mpv runtime options: {}", options.dump());
  call.reply.resolve(options);
}

void frontend_log(CommandCall& call) {
  std::string message;
  if (!read(read_string_arg(call, "frontend_log", "message"), message, call)) return;
  log::info(log::kLib, "[frontend] {}", message);
  // The page only needs an acknowledgement, so the answer is null.
  call.reply.resolve(nullptr);
}

void file_exists_arm(CommandCall& call) {
  std::string path;
  if (!read(read_path_arg(call, "file_exists", "path"), path, call)) return;
  call.reply.resolve(file_exists(path));
}

void path_is_dir_arm(CommandCall& call) {
  std::string path;
  if (!read(read_path_arg(call, "path_is_dir", "path"), path, call)) return;
  call.reply.resolve(is_folder(path));
}

void list_videos_arm(CommandCall& call) {
  std::optional<std::string> path;
  if (!read(read_optional_path_arg(call, "list_videos", "path"), path, call)) return;
  // The path argument may be absent; list_videos receives the optional as it is.
  call.reply.answer(list_videos(path), [](const FolderListing& l) { return to_json(l); });
}

void list_folder_videos_arm(CommandCall& call) {
  std::string path;
  if (!read(read_path_arg(call, "list_folder_videos", "path"), path, call)) return;
  call.reply.answer(list_folder_videos(path), [](const FolderListing& l) { return to_json(l); });
}

// Runs a picker's body on the blocking pool; an abnormal end becomes a PickerResult error.
void run_picker(std::string_view failure_template, std::function<void(PickerResult)> body_done,
                std::function<void(std::function<void(PickerResult)>)> body) {
  // Copied into a std::string because the completion runs later, after the caller's string_view
  // may be gone.
  std::string failure(failure_template);
  TaskRuntime::shared().spawn_blocking<bool>(
      [body = std::move(body), body_done] {
        // The body gets its own copy of body_done and is expected to call it with the picker's
        // outcome.
        body(body_done);
        return true;
      },
      [body_done, failure](Result<bool> ended) {
        // Only an abnormal end of the blocking run answers here, with false, no value and the
        // prefixed error text. A normal end relies on the body having answered.
        if (!ended) body_done(PickerResult{false, std::nullopt, failure + ended.error().message});
      });
}

void answer_picker(Reply reply, const PickerResult& result) { reply.resolve(to_json(result)); }

void pick_folder_arm(CommandCall& call) {
  // The picker is started from a worker task, not from the dispatching thread.
  spawn_task(call, [](CommandCall& call) {
    Host& host = call.app->host();
    // The reply is copied into the done callback, so the answer does not depend on the task's call
    // still existing.
    run_picker("文件夹选择器线程失败：", [reply = call.reply](PickerResult r) { answer_picker(reply, r); },
               [&host](std::function<void(PickerResult)> done) { pick_folder(host, std::move(done)); });
  });
}

void pick_save_path_arm(CommandCall& call) {
  spawn_task(call, [](CommandCall& call) {
    std::string default_name;
    std::string kind;
    // These arguments are read inside the task, so a bad argument is rejected from the worker
    // thread.
    if (!read(read_string_arg(call, "pick_save_path", "defaultName"), default_name, call)) return;
    if (!read(read_string_arg(call, "pick_save_path", "kind"), kind, call)) return;
    Host& host = call.app->host();
    run_picker("保存对话框线程失败：", [reply = call.reply](PickerResult r) { answer_picker(reply, r); },
               [&host, default_name, kind](std::function<void(PickerResult)> done) {
                 pick_save_path(host, default_name, kind, std::move(done));
               });
  });
}

void pick_video_file_arm(CommandCall& call) {
  // This picker runs directly in the task, not on the blocking pool.
  spawn_task(call, [](CommandCall& call) { answer_picker(call.reply, pick_video_file()); });
}

void load_marks_arm(CommandCall& call) {
  std::string video_path;
  if (!read(read_path_arg(call, "load_marks", "videoPath"), video_path, call)) return;
  // The path is captured by copy because the body runs later on a pool thread.
  answer_from_blocking_pool(call.reply, "读取笔记线程失败：", [video_path]() -> Result<std::string> {
    auto marks = load_marks(video_path);
    if (!marks) return marks.error();
    return write_marks_reply(*marks);
  });
}

void save_marks_arm(CommandCall& call) {
  std::string video_path;
  std::vector<Mark> marks;
  if (!read(read_path_arg(call, "save_marks", "videoPath"), video_path, call)) return;
  if (!read(read_marks_arg(call, "save_marks", "marks"), marks, call)) return;
  // Saving runs inline on the dispatching thread, unlike loading, which goes to the blocking pool.
  call.reply.answer(save_marks(video_path, marks));
}

void migrate_local_data_arm(CommandCall& call) {
  spawn_task(call, [](CommandCall& call) {
    // Two hops: the task only queues the migration on the blocking pool, and the pool's completion
    // answers.
    answer_from_blocking_pool(call.reply, "本地数据迁移线程失败：", []() -> Result<std::string> {
      auto report = migrate_local_data();
      if (!report) return report.error();
      return write_migration_report(*report);
    });
  });
}

void screenshot_path_arm(CommandCall& call) {
  std::string video_path, mark_id;
  if (!read(read_path_arg(call, "screenshot_path", "videoPath"), video_path, call)) return;
  if (!read(read_string_arg(call, "screenshot_path", "markId"), mark_id, call)) return;
  // A successful result is answered as the path, sent as a JSON string.
  call.reply.answer(screenshot_path(video_path, mark_id), [](const std::string& p) { return Json(p); });
}

void finalize_screenshot_arm(CommandCall& call) {
  std::string source, target;
  if (!read(read_path_arg(call, "finalize_screenshot", "source"), source, call)) return;
  if (!read(read_path_arg(call, "finalize_screenshot", "target"), target, call)) return;
  call.reply.answer(finalize_screenshot(source, target));
}

void discard_screenshot_temp_arm(CommandCall& call) {
  std::string path;
  if (!read(read_path_arg(call, "discard_screenshot_temp", "path"), path, call)) return;
  call.reply.answer(discard_screenshot_temp(path));
}

void read_image_arm(CommandCall& call) {
  std::string path;
  if (!read(read_path_arg(call, "read_image", "path"), path, call)) return;
  answer_from_blocking_pool(call.reply, "读取图片线程失败：", [path]() -> Result<std::string> {
    auto url = read_image(path);
    if (!url) return url.error();
    // dump turns the data URL into a quoted JSON string literal, matching the JSON-text answer
    // that answer_from_blocking_pool expects.
    return Json(std::move(*url)).dump();
  });
}

void save_image_data_arm(CommandCall& call) {
  std::string path, data_url;
  if (!read(read_path_arg(call, "save_image_data", "path"), path, call)) return;
  if (!read(read_string_arg(call, "save_image_data", "dataUrl"), data_url, call)) return;
  call.reply.answer(save_image_data(path, data_url));
}

using ExportBody = Result<void> (*)(const std::string&, const std::vector<Mark>&, const std::string&);

// Shared by both exports: it reads videoPath, marks and target in that order, stops at the first
// bad one, then runs the body inline.
void run_export(CommandCall& call, std::string_view command, ExportBody body) {
  std::string video_path, target;
  std::vector<Mark> marks;
  if (!read(read_path_arg(call, command, "videoPath"), video_path, call)) return;
  if (!read(read_marks_arg(call, command, "marks"), marks, call)) return;
  if (!read(read_path_arg(call, command, "target"), target, call)) return;
  call.reply.answer(body(video_path, marks, target));
}

void export_markdown_arm(CommandCall& call) { run_export(call, "export_markdown", export_markdown); }
void export_pdf_arm(CommandCall& call) { run_export(call, "export_pdf", export_pdf); }

void announcements_fetch_arm(CommandCall& call) {
  spawn_task(call, [](CommandCall& call) {
    answer_from_blocking_pool(call.reply, "公告线程失败：", []() -> Result<std::string> {
      auto feed = fetch_announcements();
      if (!feed) return feed.error();
      return write_announcement_feed(*feed);
    });
  });
}

// The page asks for the frame times of each file it opens; only the newest answer matters. Each
// request stops the one before it, so opening file after file does not pile up long reads.
std::stop_token begin_newest_frame_times_request() {
  // Function-local statics: one stop source shared by all requests, with a mutex so that stopping
  // the old source and installing a new one happen together.
  static std::mutex mutex;
  static std::stop_source newest;
  std::lock_guard lock(mutex);
  // Stops every token handed out before. For example, if request A holds token a, request B stops
  // a here and receives b.
  newest.request_stop();
  newest = std::stop_source();
  return newest.get_token();
}

void video_frame_times_arm(CommandCall& call) {
  std::string path;
  if (!read(read_path_arg(call, "video_frame_times", "path"), path, call)) return;
  answer_from_blocking_pool(call.reply, "读取帧时间线程失败：",
                            [path, stop = begin_newest_frame_times_request()]() -> Result<std::string> {
                              auto answer = read_frame_times_answer(path, stop);
                              if (answer.times) return write_frame_times_reply(*answer.times);
                              // Refused times still tell the page how far back exact seeks must read.
                              if (answer.refused_seek_read_back) {
                                return write_refused_frame_times_reply(answer.times.error().message,
                                                                       *answer.refused_seek_read_back);
                              }
                              // Without times or a read-back value, the error itself rejects the
                              // call.
                              return answer.times.error();
                            });
}

const std::unordered_map<std::string_view, Arm>& command_table() {
  // Built once on first use. The keys view string literals, so they stay valid for the whole run.
  static const std::unordered_map<std::string_view, Arm> table = {
      {"data_dir", data_dir},
      {"home_directory", home_directory},
      {"initial_video", initial_video_arm},
      {"runtime_mpv_options", runtime_mpv_options_arm},
      {"frontend_log", frontend_log},
      {"file_exists", file_exists_arm},
      {"path_is_dir", path_is_dir_arm},
      {"list_videos", list_videos_arm},
      {"list_folder_videos", list_folder_videos_arm},
      {"pick_folder", pick_folder_arm},
      {"pick_save_path", pick_save_path_arm},
      {"pick_video_file", pick_video_file_arm},
      {"load_marks", load_marks_arm},
      {"save_marks", save_marks_arm},
      {"migrate_local_data", migrate_local_data_arm},
      {"screenshot_path", screenshot_path_arm},
      {"finalize_screenshot", finalize_screenshot_arm},
      {"discard_screenshot_temp", discard_screenshot_temp_arm},
      {"read_image", read_image_arm},
      {"save_image_data", save_image_data_arm},
      {"export_markdown", export_markdown_arm},
      {"export_pdf", export_pdf_arm},
      {"video_surface_id", video_surface_id},
      {"video_surface_rect", video_surface_rect},
      {"announcements_fetch", announcements_fetch_arm},
      {"video_frame_times", video_frame_times_arm},
  };
  return table;
}

}  // namespace

// The call is taken by value, because an arm may move it into a task.
bool invoke_handler(CommandCall call) {
  const auto& table = command_table();
  auto it = table.find(call.name);
  // An unknown name returns false with the call left unanswered; the shell answers it.
  if (it == table.end()) return false;
  // The table key, not call.name, names the command in failure messages, because the arm may
  // already have moved the call away.
  guarded(call.reply, it->first, [&] { it->second(call); });
  return true;
}

// Formats the text the shell answers for an unknown name.
std::string command_not_found(const std::string& name) { return fmt::format("Command {} not found", name); }

}  // namespace kestrino
