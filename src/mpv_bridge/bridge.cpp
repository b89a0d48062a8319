#include "mpv_bridge/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/log.h"
#include "base/task_runtime.h"
#include "mpv_bridge/mpv_values.h"

namespace kestrino::mpv {

namespace {

// Options that only concern a native child window: the picture goes through the render API.
constexpr std::string_view kForcedVideoOutput = "libmpv";
bool ignored_option(std::string_view name) { return name == "vo" || name == "wid" || name == "force-window"; }

constexpr int kDecoderThreads = 4;

constexpr std::string_view kMarginSides[] = {"left", "right", "top", "bottom"};

// An answer to one asynchronous request: the libmpv reply event, or none when the player was
// destroyed first.
using ReplyHandler = std::function<void(const mpv_event* reply)>;

Error type_error(std::string_view operation, std::string_view key, const Json& value, std::string_view expected) {
  return argument_error(operation, key, fmt::format("invalid type: {}, expected {}", value.type_name(), expected));
}

// An optional member of the player configuration that must be a JSON object; absent or null gives
// an empty object.
Result<Json> read_config_map(const Json& config, std::string_view member) {
  auto it = config.find(member);
  if (it == config.end() || it->is_null()) return Json::object();
  if (!it->is_object()) {
    return argument_error("init", "mpvConfig", fmt::format("invalid type for {}: {}, expected a map", member,
                                                           it->type_name()));
  }
  return *it;
}

struct PlayerRequest {
  Json options;
  std::vector<std::pair<std::string, mpv_format>> observed;
};

// The create operation's "mpvConfig", checked by `read_player_request`.
Result<const Json*> read_player_config(const CommandCall& call) {
  auto config = find_arg(call, "init", "mpvConfig");
  if (!config) return config.error();
  if (*config == nullptr) return missing_key_error("init", "mpvConfig");
  if (!(*config)->is_object()) return type_error("init", "mpvConfig", **config, "struct MpvConfig");
  return *config;
}

Result<PlayerRequest> read_player_request(const Json& config) {
  auto options = read_config_map(config, "initialOptions");
  if (!options) return options.error();
  auto observed = read_config_map(config, "observedProperties");
  if (!observed) return observed.error();
  PlayerRequest request{std::move(*options), {}};
  for (const auto& [name, format_name] : observed->items()) {
    auto format = format_name.is_string() ? property_format(format_name.get<std::string>()) : std::nullopt;
    if (!format) {
      return argument_error("init", "mpvConfig",
                            fmt::format("unknown format {} of observed property {}", format_name.dump(), name));
    }
    request.observed.emplace_back(name, *format);
  }
  return request;
}

// Whether two valid player configurations ask for the same player.
bool same_player_config(const Json& first, const Json& second) {
  for (std::string_view member : {"initialOptions", "observedProperties"}) {
    if (*read_config_map(first, member) != *read_config_map(second, member)) return false;
  }
  return true;
}

Result<void> set_option(mpv_handle* handle, const std::string& name, const Json& value) {
  NodeTree node(value);
  int status = mpv_set_option(handle, name.c_str(), MPV_FORMAT_NODE, node.root());
  if (status < 0) return Error{fmt::format("failed to set mpv option {}: {}", name, error_text(status))};
  return {};
}

// Creates and starts a player with the page's options; runs off the main thread, as starting
// libmpv takes a while.
Result<mpv_handle*> create_player(const PlayerRequest& request) {
  mpv_handle* handle = mpv_create();
  if (handle == nullptr) return Error{"failed to create the mpv instance"};
  auto fail = [handle](Error error) -> Result<mpv_handle*> {
    mpv_terminate_destroy(handle);
    return error;
  };
  // Without this offset every render waits for the frame's display time on the main thread.
  if (auto set = set_option(handle, "video-timing-offset", 0); !set) return fail(set.error());
  // libmpv's default, a decoder thread per processor and one more, each with its own frame
  // buffers, costs about 35 MiB more with a 1080p video and makes neither steps nor back-steps
  // faster. The page's options may still ask for another count.
  if (auto set = set_option(handle, "vd-lavc-threads", kDecoderThreads); !set) return fail(set.error());
  for (const auto& [name, value] : request.options.items()) {
    if (ignored_option(name)) continue;
    if (auto set = set_option(handle, name, value); !set) return fail(set.error());
  }
  if (auto set = set_option(handle, "vo", std::string(kForcedVideoOutput)); !set) return fail(set.error());
  if (int status = mpv_initialize(handle); status < 0) {
    return fail(Error{"failed to initialize mpv: " + error_text(status)});
  }
  for (const auto& [name, format] : request.observed) {
    if (int status = mpv_observe_property(handle, 0, name.c_str(), format); status < 0) {
      return fail(Error{fmt::format("failed to observe mpv property {}: {}", name, error_text(status))});
    }
  }
  return handle;
}

}  // namespace

// The players being started or ended on the blocking pool. That work may outlast the event loop:
// at shut-down the bridge waits for it, so that no player is left halfway when the process ends,
// and ends every player whose start finished when the main thread could no longer take it over.
class Bridge::PlayerWork {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++running_;
  }

  void end() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }

  // Keeps a started player until the main thread takes it; 0 once shut down, when the caller ends
  // the player itself.
  std::uint64_t keep(mpv_handle* handle) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return 0;
    kept_.emplace(next_, handle);
    return next_++;
  }

  // The kept player, or none when it is not (or no longer) kept.
  mpv_handle* take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(id);
    if (it == kept_.end()) return nullptr;
    mpv_handle* handle = it->second;
    kept_.erase(it);
    return handle;
  }

  // Waits up to `limit` for the work under way, then gives the players never taken.
  std::vector<mpv_handle*> shut_down(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    shut_down_ = true;
    if (!idle_.wait_for(lock, limit, [&] { return running_ == 0; })) {
      log::warn(log::kMpv, "{} player starts or ends still run as the program ends", running_);
    }
    std::vector<mpv_handle*> left;
    for (const auto& [id, handle] : kept_) left.push_back(handle);
    kept_.clear();
    return left;
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool shut_down_ = false;
  std::unordered_map<std::uint64_t, mpv_handle*> kept_;
  std::uint64_t next_ = 1;
};

namespace {

// How long the end of the program waits for players still being started or ended.
constexpr std::chrono::seconds kShutDownWait{10};

// Starts a player off the main thread; `created` runs on the main thread.
void start_player(Host& host, const std::shared_ptr<Bridge::PlayerWork>& work, PlayerRequest request,
                  std::function<void(Result<mpv_handle*>)> created) {
  work->begin();
  TaskRuntime::shared().spawn_blocking<Result<mpv_handle*>>(
      [request = std::move(request)] { return create_player(request); },
      [&host, work, created = std::move(created)](Result<Result<mpv_handle*>> outcome) {
        std::uint64_t kept = 0;
        if (outcome && *outcome && (kept = work->keep(**outcome)) == 0) mpv_terminate_destroy(**outcome);
        (void)host.run_on_main_thread([work, kept, created, outcome = std::move(outcome)] {
          if (!outcome) return created(Error{outcome.error().message});
          if (!*outcome) return created(*outcome);
          if (mpv_handle* handle = work->take(kept)) created(handle);
        });
        work->end();
      });
}

// Shutting libmpv down waits for its threads, so it happens off the main thread; `done` runs on it.
void terminate_in_background(Host& host, const std::shared_ptr<Bridge::PlayerWork>& work, mpv_handle* handle,
                             std::function<void(Result<void>)> done) {
  work->begin();
  TaskRuntime::shared().spawn_blocking<bool>(
      [handle] {
        mpv_terminate_destroy(handle);
        return true;
      },
      [&host, work, done = std::move(done)](Result<bool> ended) {
        (void)host.run_on_main_thread([done, ended = std::move(ended)] {
          if (ended) done({});
          else done(Error{ended.error().message});
        });
        work->end();
      });
}

struct WakeTarget {
  Bridge* bridge;
  std::uint64_t instance_id;
};

std::string destroyed_message(const std::string& label) {
  return fmt::format("the mpv instance of window '{}' was destroyed", label);
}

// The handler of a request whose success carries no value: the page gets null or the failure.
ReplyHandler null_reply(Reply reply, std::string failure, std::string label) {
  return [reply, failure = std::move(failure), label = std::move(label)](const mpv_event* event) mutable {
    if (event == nullptr) return reply.reject(destroyed_message(label));
    if (event->error < 0) return reply.reject(failure + error_text(event->error));
    reply.resolve(nullptr);
  };
}

}  // namespace

// The load made when the player was started at launch, until the page asks for its first file.
struct LaunchLoad {
  std::string path;
  // Player events not yet given to the page, in their order.
  std::vector<Json> held;
  // libmpv's answer to the launch's "loadfile", once it came.
  std::optional<int> status;
  // The page's "loadfile" of the same file, answered with that status.
  ReplyHandler page;
};

struct Bridge::Instance {
  Bridge* bridge = nullptr;
  std::uint64_t id = 0;
  std::string label;
  mpv_handle* handle = nullptr;
  VideoArea* area = nullptr;
  std::uint64_t next_request = 1;
  std::unordered_map<std::uint64_t, ReplyHandler> pending;
  std::atomic<bool> drain_scheduled{false};
  // The configuration a player started at launch was made with, until a page's create takes it.
  std::optional<Json> launch_config;
  std::shared_ptr<LaunchLoad> launch_load;

  // Registers the handler of a request and gives the id to send with it.
  std::uint64_t expect(ReplyHandler handler) {
    std::uint64_t request = next_request++;
    pending.emplace(request, std::move(handler));
    return request;
  }
  // Sends one request; a refusal at once answers its handler with no reply.
  void send(ReplyHandler handler, const std::function<int(std::uint64_t)>& request, Reply& reply,
            const std::string& failure_prefix) {
    std::uint64_t id = expect(std::move(handler));
    if (int status = request(id); status < 0) {
      pending.erase(id);
      reply.reject(failure_prefix + error_text(status));
    }
  }
  std::string event_name() const { return "mpv-event-" + label; }
};

Bridge::Bridge(Host& host, EmitEvent emit, FindArea find_area)
    : host_(host), emit_(std::move(emit)), find_area_(std::move(find_area)), work_(std::make_shared<PlayerWork>()) {}

Bridge::~Bridge() {
  // Taken out first: detaching may answer a pending init, which looks the instance up.
  std::vector<std::unique_ptr<Instance>> instances;
  instances.swap(instances_);
  for (auto& instance : instances) {
    mpv_set_wakeup_callback(instance->handle, nullptr, nullptr);
    instance->area->detach();
    mpv_terminate_destroy(instance->handle);
  }
  for (mpv_handle* handle : work_->shut_down(kShutDownWait)) mpv_terminate_destroy(handle);
}

bool Bridge::handle(const std::string& operation, CommandCall call) {
  using Operation = void (Bridge::*)(CommandCall&);
  static const std::unordered_map<std::string_view, Operation> operations = {
      {"init", &Bridge::init},
      {"destroy", &Bridge::destroy_operation},
      {"command", &Bridge::command},
      {"set_property", &Bridge::set_property},
      {"get_property", &Bridge::get_property},
      {"set_video_margin_ratio", &Bridge::set_video_margin_ratio},
  };
  auto it = operations.find(operation);
  if (it == operations.end()) return false;
  (this->*it->second)(call);
  return true;
}

bool Bridge::has_instance(const std::string& window_label) const { return find(window_label) != nullptr; }

Bridge::Instance* Bridge::find(const std::string& label) const {
  for (const auto& instance : instances_) {
    if (instance->label == label) return instance.get();
  }
  return nullptr;
}

Result<Bridge::Instance*> Bridge::require(const CommandCall& call, std::string_view operation) {
  auto label = read_string_arg(call, operation, "windowLabel");
  if (!label) return label.error();
  Instance* instance = find(*label);
  if (instance == nullptr) return Error{fmt::format("no mpv instance for window '{}'", *label)};
  return instance;
}

void Bridge::init(CommandCall& call) {
  auto label = read_string_arg(call, "init", "windowLabel");
  if (!label) return call.reply.reject(label.error().message);
  auto config = read_player_config(call);
  if (!config) return call.reply.reject(config.error().message);
  auto request = read_player_request(**config);
  if (!request) return call.reply.reject(request.error().message);
  if (launch_ && launch_->label == *label) return waiting_for_launch_.push_back(call);
  if (Instance* existing = find(*label)) {
    if (take_over_started_player(*existing, call, **config)) return;
    log::debug(log::kMpv, "mpv instance for '{}' already exists", *label);
    return call.reply.resolve(nullptr);
  }
  VideoArea* area = find_area_(*label);
  if (area == nullptr) return call.reply.reject(fmt::format("window '{}' not found", *label));

  start_player(host_, work_, std::move(*request), [this, label = *label, area, reply = call.reply](Result<mpv_handle*> created) mutable {
    if (!created) return reply.reject(created.error().message);
    if (find(label) != nullptr) {  // a concurrent init won
      terminate_in_background(host_, work_, *created, [](Result<void>) {});
      return reply.resolve(nullptr);
    }
    adopt(make_instance(label, *created, area), [reply](Result<void> attached) mutable { reply.answer(attached); });
  });
}

std::unique_ptr<Bridge::Instance> Bridge::make_instance(const std::string& label, mpv_handle* handle, VideoArea* area) {
  auto instance = std::make_unique<Instance>();
  instance->bridge = this;
  instance->id = next_instance_id_++;
  instance->label = label;
  instance->handle = handle;
  instance->area = area;
  return instance;
}

// Takes a started player into the table and connects it to its window's GL area; `done` runs
// once the player can draw.
void Bridge::adopt(std::unique_ptr<Instance> owned, std::function<void(Result<void>)> done) {
  Instance* instance = owned.get();
  instances_.push_back(std::move(owned));
  mpv_set_wakeup_callback(instance->handle, on_wakeup, instance);
  log::info(log::kMpv, "mpv instance created for window '{}'", instance->label);
  std::uint64_t id = instance->id;
  std::string label = instance->label;
  instance->area->attach(instance->handle, [this, id, label, done = std::move(done)](Result<void> attached) {
    Instance* current = find(label);
    if (current == nullptr || current->id != id) return done(Error{destroyed_message(label)});
    if (!attached) destroy(label, [](Result<void>) {});
    done(attached);
  });
}

void Bridge::start_for_page(const std::string& window_label, Json config, Json extra_options, std::string path) {
  VideoArea* area = find_area_(window_label);
  if (area == nullptr || launch_ || find(window_label) != nullptr) return;
  auto request = read_player_request(config);
  if (!request) return log::warn(log::kMpv, "no player started at launch: {}", request.error().message);
  for (const auto& [name, value] : extra_options.items()) request->options[name] = value;
  launch_ = Launch{window_label, std::move(path)};
  start_player(host_, work_, std::move(*request),
               [this, label = window_label, area, config = std::move(config)](Result<mpv_handle*> created) mutable {
                 if (!created) return launch_ready(Error{created.error().message});
                 auto instance = make_instance(label, *created, area);
                 instance->launch_config = std::move(config);
                 adopt(std::move(instance), [this](Result<void> attached) { launch_ready(attached); });
               });
}

// The launch player can draw (or could not be started): it loads its file, and the page's
// creates that came meanwhile are handled now.
void Bridge::launch_ready(Result<void> started) {
  Launch launch = *std::exchange(launch_, std::nullopt);
  if (!started) {
    log::warn(log::kMpv, "the player for '{}' could not be started early: {}", launch.label, started.error().message);
  } else if (Instance* instance = find(launch.label)) {
    load_at_launch(*instance, launch.path);
  }
  auto waiting = std::move(waiting_for_launch_);
  for (auto& call : waiting) init(call);
}

void Bridge::load_at_launch(Instance& instance, const std::string& path) {
  auto load = std::make_shared<LaunchLoad>();
  load->path = path;
  instance.launch_load = load;
  NodeTree node(Json::array({"loadfile", path, "replace"}));
  std::uint64_t request = instance.expect([this, load, id = instance.id](const mpv_event* reply) {
    if (reply == nullptr) {  // the player was destroyed first
      if (load->page) load->page(nullptr);
      return;
    }
    load->status = reply->error;
    for (auto& owner : instances_) {
      if (owner->id == id && owner->launch_load == load) release_launch_load(*owner);
    }
  });
  if (int status = mpv_command_node_async(instance.handle, request, node.root()); status < 0) {
    instance.pending.erase(request);
    load->status = status;
  }
}

bool Bridge::take_over_started_player(Instance& instance, CommandCall& call, const Json& config) {
  if (!instance.launch_config) return false;
  Json launch_config = *std::exchange(instance.launch_config, std::nullopt);
  if (same_player_config(launch_config, config)) {
    log::debug(log::kMpv, "the page takes over the player started for '{}'", instance.label);
    call.reply.resolve(nullptr);
    return true;
  }
  log::debug(log::kMpv, "the page asks for another player than the one started for '{}'", instance.label);
  destroy(instance.label, [this, call](Result<void>) mutable { init(call); });
  return true;
}

// The page's first "loadfile" decides about the load made at launch: the same file is answered
// by it, any other drops its held events and goes to the player.
bool Bridge::answer_from_launch_load(Instance& instance, const Json& words, Reply& reply, const std::string& failure) {
  if (!instance.launch_load || words.at(0) != "loadfile") return false;
  auto load = instance.launch_load;
  if (words != Json::array({"loadfile", load->path, "replace"})) {
    instance.launch_load.reset();
    return false;
  }
  load->page = null_reply(reply, failure, instance.label);
  release_launch_load(instance);
  return true;
}

// Once both the launch's load and the page's have been asked for, the page gets the answer and
// then the events held so far.
void Bridge::release_launch_load(Instance& instance) {
  auto load = instance.launch_load;
  if (!load || !load->status || !load->page) return;
  instance.launch_load.reset();
  mpv_event reply{};
  reply.event_id = MPV_EVENT_COMMAND_REPLY;
  reply.error = *load->status;
  load->page(&reply);
  for (const auto& payload : load->held) emit_(instance.event_name(), payload);
}

void Bridge::destroy_operation(CommandCall& call) {
  auto label = read_string_arg(call, "destroy", "windowLabel");
  if (!label) return call.reply.reject(label.error().message);
  destroy(*label, [reply = call.reply](Result<void> done) mutable { reply.answer(done); });
}

void Bridge::destroy(const std::string& window_label, std::function<void(Result<void>)> done) {
  auto it = std::find_if(instances_.begin(), instances_.end(),
                         [&](const auto& instance) { return instance->label == window_label; });
  if (it == instances_.end()) return done({});
  std::unique_ptr<Instance> instance = std::move(*it);
  instances_.erase(it);
  mpv_set_wakeup_callback(instance->handle, nullptr, nullptr);
  auto pending = std::move(instance->pending);
  for (auto& [id, handler] : pending) handler(nullptr);
  instance->area->detach();
  log::info(log::kMpv, "destroying the mpv instance of window '{}'", window_label);
  terminate_in_background(host_, work_, instance->handle, std::move(done));
}

void Bridge::command(CommandCall& call) {
  auto instance = require(call, "command");
  if (!instance) return call.reply.reject(instance.error().message);
  auto name = read_string_arg(call, "command", "name");
  if (!name) return call.reply.reject(name.error().message);
  auto args = find_arg(call, "command", "args");
  if (!args) return call.reply.reject(args.error().message);
  Json words = Json::array({*name});
  if (*args != nullptr && !(*args)->is_null()) {
    if (!(*args)->is_array()) return call.reply.reject(type_error("command", "args", **args, "a sequence").message);
    for (const auto& arg : **args) words.push_back(arg);
  }
  std::string failure = fmt::format("mpv command {} failed: ", *name);
  if (answer_from_launch_load(**instance, words, call.reply, failure)) return;
  NodeTree node(words);
  (*instance)->send(
      null_reply(call.reply, failure, (*instance)->label),
      [&](std::uint64_t id) { return mpv_command_node_async((*instance)->handle, id, node.root()); }, call.reply,
      failure);
}

void Bridge::set_property(CommandCall& call) {
  auto instance = require(call, "set_property");
  if (!instance) return call.reply.reject(instance.error().message);
  auto name = read_string_arg(call, "set_property", "name");
  if (!name) return call.reply.reject(name.error().message);
  auto value = find_arg(call, "set_property", "value");
  if (!value) return call.reply.reject(value.error().message);
  if (*value == nullptr) return call.reply.reject(missing_key_error("set_property", "value").message);
  NodeTree node(**value);
  std::string failure = fmt::format("failed to set mpv property {}: ", *name);
  (*instance)->send(
      null_reply(call.reply, failure, (*instance)->label),
      [&](std::uint64_t id) {
        return mpv_set_property_async((*instance)->handle, id, name->c_str(), MPV_FORMAT_NODE, node.root());
      },
      call.reply, failure);
}

void Bridge::get_property(CommandCall& call) {
  auto instance = require(call, "get_property");
  if (!instance) return call.reply.reject(instance.error().message);
  auto name = read_string_arg(call, "get_property", "name");
  if (!name) return call.reply.reject(name.error().message);
  auto format_name = read_string_arg(call, "get_property", "format");
  if (!format_name) return call.reply.reject(format_name.error().message);
  auto format = property_format(*format_name);
  if (format != MPV_FORMAT_DOUBLE && format != MPV_FORMAT_INT64) {
    return call.reply.reject(fmt::format("unsupported property format {}", *format_name));
  }
  std::string failure = fmt::format("failed to get mpv property {}: ", *name);
  (*instance)->send(
      [reply = call.reply, failure, name = *name, label = (*instance)->label](const mpv_event* event) mutable {
        if (event == nullptr) return reply.reject(destroyed_message(label));
        if (event->error < 0) return reply.reject(failure + error_text(event->error));
        Json value = property_data(*static_cast<const mpv_event_property*>(event->data));
        if (!value.is_number()) return reply.reject(fmt::format("mpv property {} has no value", name));
        reply.resolve(value);
      },
      [&](std::uint64_t id) { return mpv_get_property_async((*instance)->handle, id, name->c_str(), *format); },
      call.reply, failure);
}

void Bridge::set_video_margin_ratio(CommandCall& call) {
  auto instance = require(call, "set_video_margin_ratio");
  if (!instance) return call.reply.reject(instance.error().message);
  auto ratio = find_arg(call, "set_video_margin_ratio", "ratio");
  if (!ratio) return call.reply.reject(ratio.error().message);
  if (*ratio == nullptr) return call.reply.reject(missing_key_error("set_video_margin_ratio", "ratio").message);
  if (!(*ratio)->is_object()) {
    return call.reply.reject(type_error("set_video_margin_ratio", "ratio", **ratio, "struct VideoMarginRatio").message);
  }
  std::vector<std::pair<std::string, double>> sides;
  for (auto side : kMarginSides) {
    auto it = (*ratio)->find(side);
    if (it == (*ratio)->end() || it->is_null()) continue;
    if (!it->is_number()) {
      return call.reply.reject(type_error("set_video_margin_ratio", "ratio", *it, "f64").message);
    }
    sides.emplace_back(fmt::format("video-margin-ratio-{}", side), it->get<double>());
  }
  if (sides.empty()) return call.reply.resolve(nullptr);

  // One reply for all sides: the first failure, or null once every side is set.
  struct Join {
    Reply reply;
    std::size_t remaining;
    std::optional<std::string> failure;
    void settle(std::optional<std::string> side_failure) {
      if (side_failure && !failure) failure = std::move(side_failure);
      if (--remaining > 0) return;
      if (failure) reply.reject(*failure);
      else reply.resolve(nullptr);
    }
  };
  auto join = std::make_shared<Join>(Join{call.reply, sides.size(), std::nullopt});
  for (auto& [property, value] : sides) {
    std::string failure = fmt::format("failed to set mpv property {}: ", property);
    Reply side_reply([join](bool ok, std::string message) {
      join->settle(ok ? std::nullopt : std::optional<std::string>(std::move(message)));
    });
    (*instance)->send(
        null_reply(side_reply, failure, (*instance)->label),
        [&, property = property, value = value](std::uint64_t id) mutable {
          return mpv_set_property_async((*instance)->handle, id, property.c_str(), MPV_FORMAT_DOUBLE, &value);
        },
        side_reply, failure);
  }
}

// Called by libmpv on any of its threads. The instance outlives its callback: the callback is
// reset, under libmpv's lock, before the instance goes. The queued drain finds the instance by id,
// so it does nothing once the instance is gone.
void Bridge::on_wakeup(void* data) {
  auto* instance = static_cast<Instance*>(data);
  if (instance->drain_scheduled.exchange(true)) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_on_main_thread, new WakeTarget{instance->bridge, instance->id},
                  [](gpointer target) { delete static_cast<WakeTarget*>(target); });
}

gboolean Bridge::drain_on_main_thread(gpointer data) {
  auto* target = static_cast<WakeTarget*>(data);
  for (auto& instance : target->bridge->instances_) {
    if (instance->id == target->instance_id) {
      instance->drain_scheduled = false;
      target->bridge->drain(*instance);
      break;
    }
  }
  return G_SOURCE_REMOVE;
}

void Bridge::drain(Instance& instance) {
  for (;;) {
    mpv_event* event = mpv_wait_event(instance.handle, 0);
    if (event->event_id == MPV_EVENT_NONE) return;
    // Replies to the bridge's own requests are its transport, not player events.
    bool is_reply = event->event_id == MPV_EVENT_COMMAND_REPLY || event->event_id == MPV_EVENT_GET_PROPERTY_REPLY ||
                    event->event_id == MPV_EVENT_SET_PROPERTY_REPLY;
    if (is_reply) {
      auto it = instance.pending.find(event->reply_userdata);
      if (it == instance.pending.end()) continue;
      ReplyHandler handler = std::move(it->second);
      instance.pending.erase(it);
      handler(event);
      continue;
    }
    if (instance.launch_load && event->event_id != MPV_EVENT_SHUTDOWN) {
      instance.launch_load->held.push_back(event_payload(*event));
      continue;
    }
    emit_(instance.event_name(), event_payload(*event));
    if (event->event_id == MPV_EVENT_SHUTDOWN) {
      // The player quit by itself (a "quit" command): its handle must still be released.
      destroy(instance.label, [](Result<void>) {});
      return;
    }
  }
}

}  // namespace kestrino::mpv
