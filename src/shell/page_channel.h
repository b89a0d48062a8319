#pragma once

#include <webkit/webkit.h>

#include <deque>
#include <functional>
#include <string>

#include "app/app_config.h"
#include "base/app.h"
#include "base/command_call.h"
#include "base/json.h"
#include "mpv_bridge/bridge.h"

namespace kestrino::shell {

// The page's way to the native side and back. Calls arrive as script messages with a reply;
// each is checked (invocation key, origin) and then routed: the shell's own operations, the
// player bridge's, or the program's command table. Events go to the page as scripts, held back
// while a page is loading.
class PageChannel {
 public:
  PageChannel(const ApplicationContext& context, App& app, std::string window_label);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  WebKitUserContentManager* content_manager() const { return content_manager_; }

  // Starts serving `view`'s page; `close_ready` runs when the page answers "before-close".
  void connect(WebKitWebView* view, mpv::Bridge& bridge, std::function<void()> close_ready);
  void emit(const std::string& event, const Json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             PageChannel* self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, PageChannel* self);

  void receive(const std::string& body, Reply reply);
  bool from_own_page() const;
  void route(const std::string& cmd, Json args, Reply reply);
  void shell_operation(const std::string& operation, CommandCall& call);
  void evaluate(const std::string& script);

  const ApplicationContext& context_;
  App& app_;
  std::string window_label_;
  std::string invocation_key_;
  WebKitUserContentManager* content_manager_;
  WebKitWebView* view_ = nullptr;
  mpv::Bridge* bridge_ = nullptr;
  std::function<void()> close_ready_;
  bool page_loaded_ = false;
  std::deque<std::string> held_events_;
};

// 16 random bytes from the system as lower-case hex; a fatal error when the system has none.
std::string new_invocation_key();

}  // namespace kestrino::shell
