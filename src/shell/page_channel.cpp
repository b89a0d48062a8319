/*
 * Carries calls from the page to native code and events back to the page. on_message wraps each
 * reply so that the answer is given on the main thread, whatever thread produces it. receive then
 * checks the body's depth, its shape, the key and the page address, in that order. route sends the
 * call to the shell's operations, the player bridge or the command table. emit queues its scripts
 * until a load has finished, and connect is what lets load events be seen.
 */
#include "shell/page_channel.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/commands.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/panic.h"
#include "shell/page_script.h"
#include "shell/web_view.h"

namespace kestrino::shell {
namespace {

// 16 bytes give a key of 32 hex characters.
constexpr std::size_t kKeyBytes = 16;

// The reply object of one page call and the JavaScript context of its message, held until the
// answer, which may come from any thread, has been given on the main thread.
class HeldReply {
 public:
  // Takes its own references to the reply and the context, so both outlive the signal handler that
  // delivered them.
  HeldReply(Host& host, WebKitScriptMessageReply* reply, JSCContext* context)
      : host_(host), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;

  ~HeldReply() {
    // A reply that finish has already answered has nothing left to release.
    if (reply_ == nullptr) return;
    // Never answered (a dropped task): released on the main thread, where WebKit objects live;
    // once the event loop has ended they are left to the end of the process.
    (void)host_.run_on_main_thread([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Gives the answer; called on the main thread only.
  void finish(bool ok, const std::string& payload) {
    // A second finish does nothing, so only the first answer reaches the page.
    if (reply_ == nullptr) return;
    if (ok) {
      // A success goes to the page as one string of JSON text, which the page script parses.
      JSCValue* value = jsc_value_new_string(context_, payload.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, payload.c_str());
    }
    // Both references are released and cleared once the answer is given, so the destructor later
    // posts no release.
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    g_object_unref(std::exchange(context_, nullptr));
  }

 private:
  Host& host_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The answer may come from any thread; WebKit is touched on the main thread only.
Reply reply_on_main_thread(Host& host, WebKitScriptMessageReply* reply, JSCContext* context) {
  // Shared, so every copy of the Reply points to one holder. The holder is destroyed, and its
  // references released, when the last copy and the last queued task drop it.
  auto held = std::make_shared<HeldReply>(host, reply, context);
  return Reply([&host, held](bool ok, std::string payload) {
    (void)host.run_on_main_thread([held, ok, payload = std::move(payload)] { held->finish(ok, payload); });
  });
}

// Does not stop at the first differing character: every byte pair is XORed into one accumulator.
// For "ab" against "ac", 'b'^'c' is 1, so the result is false. A non-string or a length mismatch
// is refused before the loop runs.
bool same_key(const std::string& expected, const Json& given) {
  if (!given.is_string()) return false;
  const auto& text = given.get_ref<const std::string&>();
  if (text.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < text.size(); ++i) difference |= static_cast<unsigned char>(text[i] ^ expected[i]);
  return difference == 0;
}

// Compact JSON without ASCII escaping. The replace handler substitutes invalid UTF-8 instead of
// throwing, so a bad string cannot make emit fail.
std::string dump_for_page(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string new_invocation_key() {
  unsigned char bytes[kKeyBytes];
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, or be interrupted by a signal. The loop retries
  // on EINTR and goes on from where it stopped until all 16 bytes are filled.
  while (filled < kKeyBytes) {
    ssize_t got = getrandom(bytes + filled, kKeyBytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      panic(fmt::format("Failed to setup app: no random bytes for the invocation key: {} (os error {})",
                        strerrordesc_np(error), error));
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string key;
  // Two lower-case hex digits per byte, so byte 0x0a becomes "0a".
  for (unsigned char byte : bytes) key += fmt::format("{:02x}", byte);
  return key;
}

PageChannel::PageChannel(const ApplicationContext& context, App& app, std::string window_label)
    : context_(context),
      app_(app),
      window_label_(std::move(window_label)),
      invocation_key_(new_invocation_key()),
      content_manager_(webkit_user_content_manager_new()) {
  // The key and the label are written into the script text once, and the key stays the same for
  // the channel's whole life.
  std::string source = page_script(invocation_key_, window_label_);
  const char* const own_pages[] = {kPagePattern, nullptr};
  // Injected only into the top frame, before the page's own scripts, and only on addresses
  // matching kPagePattern.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
  // Registered in the default script world (a null world name), with a reply object for each
  // message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kMessageHandlerName,
                                                                        nullptr);
  // The detailed signal name means only messages posted to this handler arrive here.
  g_signal_connect(content_manager_, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                   G_CALLBACK(on_message), this);
}

PageChannel::~PageChannel() {
  // Handlers are disconnected before the objects are released, so no later signal can reach the
  // destroyed channel.
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  g_object_unref(content_manager_);
}

void PageChannel::connect(WebKitWebView* view, mpv::Bridge& bridge, std::function<void()> close_ready) {
  // The channel keeps its own reference to the view, and the destructor releases it.
  view_ = WEBKIT_WEB_VIEW(g_object_ref(view));
  bridge_ = &bridge;
  close_ready_ = std::move(close_ready);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

gboolean PageChannel::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 PageChannel* self) {
  // The answer is built before any check, so even a refused message still settles the page's
  // promise.
  Reply answer = reply_on_main_thread(self->app_.host(), reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer.reject("a call must be one JSON text");
    // TRUE reports the message as handled; the page is answered through `answer`.
    return TRUE;
  }
  char* body = jsc_value_to_string(value);
  self->receive(body, std::move(answer));
  g_free(body);
  return TRUE;
}

void PageChannel::receive(const std::string& body, Reply reply) {
  // The message and its arguments object wrap each argument in two levels.
  if (json_text_nests_deeper_than(body, kJsonDepthLimit + 2)) {
    log::warn(log::kShell, "refused a page call nested deeper than {} levels", kJsonDepthLimit + 2);
    return reply.reject(fmt::format("a call must not nest deeper than {} levels", kJsonDepthLimit + 2));
  }
  // Without exceptions, unparsable text yields a discarded value, which fails the is_object check
  // below.
  Json message = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return reply.reject("a call must be a JSON object with a command name");
  }
  // A missing key reads as null and fails same_key. The key is checked before the page address,
  // and both are checked before any command runs.
  if (!same_key(invocation_key_, message.value("key", Json()))) {
    log::warn(log::kShell, "refused a page call without a valid invocation key");
    return reply.reject("invalid invocation key");
  }
  if (!from_own_page()) {
    log::warn(log::kShell, "refused a page call from {}", webkit_web_view_get_uri(view_));
    return reply.reject("calls are accepted only from the application's own page");
  }
  std::string cmd = message["cmd"].get<std::string>();
  // Whatever a command or a bridge operation throws answers its call: nothing may escape into
  // WebKit's signal handler, where it would end the program.
  try {
    // A call without args gets an empty object.
    route(cmd, message.contains("args") ? std::move(message["args"]) : Json::object(), reply);
  } catch (const std::exception& e) {
    log::error(log::kShell, "page call {} failed: {}", cmd, e.what());
    reply.reject(fmt::format("命令 {} 失败：{}", cmd, e.what()));
  }
}

bool PageChannel::from_own_page() const {
  // No view yet, or a view without an address, counts as not the application's own page.
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_own_page_uri(uri);
}

void PageChannel::route(const std::string& cmd, Json args, Reply reply) {
  // Only the first '|' splits the name: "libmpv|set|x" gives prefix "libmpv" and operation
  // "set|x".
  auto separator = cmd.find('|');
  if (separator == std::string::npos) {
    // Names without a '|' go to the command table and are not checked against the window's
    // permissions here.
    if (!invoke_handler(CommandCall{cmd, std::move(args), &app_, reply})) reply.reject(command_not_found(cmd));
    return;
  }
  // A prefixed operation needs the window's permission for its full name, such as "shell|version",
  // before its prefix is even looked at.
  if (!context_.permissions.allows(window_label_, cmd)) {
    return reply.reject(fmt::format("operation {} is not allowed", cmd));
  }
  std::string prefix = cmd.substr(0, separator);
  std::string operation = cmd.substr(separator + 1);
  CommandCall call{operation, std::move(args), &app_, reply};
  if (prefix == "shell") return shell_operation(operation, call);
  // libmpv operations are refused until connect has stored the bridge. Operations the bridge does
  // not handle are refused too.
  if (prefix == "libmpv" && bridge_ != nullptr && bridge_->handle(operation, call)) return;
  reply.reject(fmt::format("operation {} is not allowed", cmd));
}

void PageChannel::shell_operation(const std::string& operation, CommandCall& call) {
  // listen and unlisten only validate their arguments here, because the listener table lives in
  // the page script. listen answers with the handler id it was given.
  if (operation == "listen") {
    auto event = read_string_arg(call, "listen", "event");
    if (!event) return call.reply.reject(event.error().message);
    auto handler = read_u32_arg(call, "listen", "handler");
    if (!handler) return call.reply.reject(handler.error().message);
    return call.reply.resolve(*handler);
  }
  if (operation == "unlisten") {
    auto event = read_string_arg(call, "unlisten", "event");
    if (!event) return call.reply.reject(event.error().message);
    auto id = read_u32_arg(call, "unlisten", "eventId");
    if (!id) return call.reply.reject(id.error().message);
    return call.reply.resolve(nullptr);
  }
  if (operation == "version") return call.reply.resolve(context_.config.version);
  if (operation == "close_ready") {
    // Resolved before close_ready_ runs, so the answer is queued ahead of whatever the close does.
    call.reply.resolve(nullptr);
    if (close_ready_) close_ready_();
    return;
  }
  call.reply.reject(fmt::format("operation shell|{} is not allowed", operation));
}

void PageChannel::emit(const std::string& event, const Json& payload) {
  // Both parts are dumped as JSON, so emit("pause", true) yields
  // window.__KESTRINO_DISPATCH__("pause",true).
  std::string script = fmt::format("{}({},{})", kEventDispatcher, dump_for_page(event), dump_for_page(payload));
  // Before a load has finished, the dispatcher may not exist yet, so the script waits in
  // held_events_.
  if (!page_loaded_) {
    held_events_.push_back(std::move(script));
    return;
  }
  evaluate(script);
}

void PageChannel::evaluate(const std::string& script) {
  // The explicit length means the text needs no terminator. With no world, cancellable or callback
  // given, results and errors are not observed.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void PageChannel::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, PageChannel* self) {
  log::debug(log::kShell, "page load event {} for {}", static_cast<int>(event), webkit_web_view_get_uri(view));
  // A new navigation holds events back again until its page has finished loading.
  if (event == WEBKIT_LOAD_STARTED) {
    self->page_loaded_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->page_loaded_ = true;
    // The held scripts are taken out of the member first, then run in the order they arrived.
    auto held = std::move(self->held_events_);
    for (const auto& script : held) self->evaluate(script);
  }
}

}  // namespace kestrino::shell
