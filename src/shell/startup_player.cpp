#include "shell/startup_player.h"

#include "app/small_commands.h"
#include "base/paths.h"

namespace kestrino::shell {
namespace {

// What the page's player adapter asks the create operation for, in its order. A page that asks
// for anything else gets a player of its own, so a difference costs only the head start.
constexpr std::pair<const char*, const char*> kPageOptions[] = {
    {"vo", "gpu-next,gpu"}, {"hwdec", "auto-safe"}, {"keep-open", "yes"}, {"force-window", "yes"},
    {"osc", "no"}, {"osd-level", "0"}, {"input-default-bindings", "no"}, {"input-vo-keyboard", "no"},
    {"hr-seek-framedrop", "no"}, {"pause", "yes"}, {"user-agent", "Kestrino/0.1"},
};
constexpr std::pair<const char*, const char*> kPageObservedProperties[] = {
    {"pause", "flag"},      {"time-pos", "double"},         {"duration", "double"},
    {"container-fps", "double"}, {"estimated-vf-fps", "double"}, {"eof-reached", "flag"},
};
// The margins the page sets right after the create (the marks column and the controls), given
// as options so that the first frame is already drawn close to where the page will want it.
constexpr std::pair<const char*, double> kPageMargins[] = {{"video-margin-ratio-right", 0.26},
                                                           {"video-margin-ratio-bottom", 0.12}};
// The page's top bar, in pixels; it is not a share of the window, so its margin is worked out for
// the window's height. libmpv drops what is below a whole pixel, hence half a pixel more.
constexpr double kTopBarHeight = 58;

Json launch_margins(int window_height) {
  Json margins = Json::object();
  for (const auto& [name, value] : kPageMargins) margins[name] = value;
  if (window_height > kTopBarHeight) margins["video-margin-ratio-top"] = (kTopBarHeight + 0.5) / window_height;
  return margins;
}

Json page_player_config() {
  Json options = Json::object();
  for (const auto& [name, value] : kPageOptions) options[name] = value;
  Json extra = runtime_mpv_options();
  for (const auto& [name, value] : extra.items()) {
    if (value.is_string() || value.is_number() || value.is_boolean()) options[name] = value;
  }
  Json observed = Json::object();
  for (const auto& [name, format] : kPageObservedProperties) observed[name] = format;
  return Json{{"initialOptions", std::move(options)}, {"observedProperties", std::move(observed)}};
}

}  // namespace

void start_player_for_page(mpv::Bridge& bridge, const WindowSettings& window,
                           const std::vector<std::string>& arguments) {
  auto video = initial_video(arguments);
  // The page opens a folder as a playlist whatever its name, so only a video file gets a head start.
  if (!video || !file_exists(*video) || is_folder(*video) || !has_video_extension(*video)) return;
  bridge.start_for_page(window.label, page_player_config(), launch_margins(window.height), *video);
}

}  // namespace kestrino::shell
