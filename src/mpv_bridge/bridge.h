#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Runs one operation ("init", "destroy", "command", "set_property", "get_property",
  // "set_video_margin_ratio"); answers the call's reply. False for any other name.
  bool handle(const std::string& operation, CommandCall call);

  bool has_instance(const std::string& window_label) const;
  // Ends the window's player; `done` runs on the main thread once libmpv has shut down.
  void destroy(const std::string& window_label, std::function<void(Result<void>)> done);

  struct Instance;

 private:
  void init(CommandCall& call);
  void destroy_operation(CommandCall& call);
  void command(CommandCall& call);
  void set_property(CommandCall& call);
  void get_property(CommandCall& call);
  void set_video_margin_ratio(CommandCall& call);

  Instance* find(const std::string& label) const;
  Result<Instance*> require(const CommandCall& call, std::string_view operation);
  void adopt(std::unique_ptr<Instance> instance, Reply reply);
  static void on_wakeup(void* data);
  static gboolean drain_on_main_thread(gpointer data);
  void drain(Instance& instance);

  Host& host_;
  EmitEvent emit_;
  FindArea find_area_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::uint64_t next_instance_id_ = 1;
};

}  // namespace kestrino::mpv
