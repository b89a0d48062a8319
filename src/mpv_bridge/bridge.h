#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/command_call.h"
#include "base/error.h"
#include "base/host.h"
#include "base/json.h"
#include "mpv_bridge/video_area.h"

namespace kestrino::mpv {

// The libmpv bridge: one player per window label, driven by the page through six operations.
// Every call reaches libmpv asynchronously from the main thread; replies and events come back
// through libmpv's wakeup callback and are handled on the main thread, so nothing here waits for
// the player (starting and ending one happen on the task runtime's blocking pool). Events go out
// as "mpv-event-<label>".
class Bridge {
 public:
  using EmitEvent = std::function<void(const std::string& event, const Json& payload)>;
  using FindArea = std::function<VideoArea*(const std::string& window_label)>;

  Bridge(Host& host, EmitEvent emit, FindArea find_area);
  // Ends every player, and waits (a bounded time) for those still being started or ended.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Starts the window's player before the page is up, with the configuration the page will ask
  // for (`config`, the create operation's "mpvConfig") plus `extra_options`, and loads `path`
  // into it as soon as it can draw, so that neither waits for the page. The page's create with that same
  // configuration takes this player over (any other configuration replaces it). Its events are
  // held back until the page's first "loadfile": when that names the same file, the load already
  // made answers it and the held events follow, so the page sees what its own load would have
  // shown; otherwise they are dropped and the page's file replaces this one.
  void start_for_page(const std::string& window_label, Json config, Json extra_options, std::string path);

  // Runs one operation ("init", "destroy", "command", "set_property", "get_property",
  // "set_video_margin_ratio"); answers the call's reply. False for any other name.
  bool handle(const std::string& operation, CommandCall call);

  bool has_instance(const std::string& window_label) const;
  // Ends the window's player; `done` runs on the main thread once libmpv has shut down.
  void destroy(const std::string& window_label, std::function<void(Result<void>)> done);

  struct Instance;
  class PlayerWork;

 private:
  void init(CommandCall& call);
  void destroy_operation(CommandCall& call);
  void command(CommandCall& call);
  void set_property(CommandCall& call);
  void get_property(CommandCall& call);
  void set_video_margin_ratio(CommandCall& call);

  Instance* find(const std::string& label) const;
  Result<Instance*> require(const CommandCall& call, std::string_view operation);
  std::unique_ptr<Instance> make_instance(const std::string& label, mpv_handle* handle, VideoArea* area);
  void adopt(std::unique_ptr<Instance> instance, std::function<void(Result<void>)> done);
  void launch_ready(Result<void> started);
  void load_at_launch(Instance& instance, const std::string& path);
  bool take_over_started_player(Instance& instance, CommandCall& call, const Json& config);
  bool answer_from_launch_load(Instance& instance, const Json& words, Reply& reply, const std::string& failure);
  void release_launch_load(Instance& instance);
  static void on_wakeup(void* data);
  static gboolean drain_on_main_thread(gpointer data);
  void drain(Instance& instance);

  Host& host_;
  EmitEvent emit_;
  FindArea find_area_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::uint64_t next_instance_id_ = 1;
  // The player being started for the page, and the page's creates that wait for it.
  struct Launch {
    std::string label;
    std::string path;
  };
  std::optional<Launch> launch_;
  std::vector<CommandCall> waiting_for_launch_;
  std::shared_ptr<PlayerWork> work_;
};

}  // namespace kestrino::mpv
