// The baseline of the page's round trip in bench/shell_bench.py: a bare web view whose page
// calls a script message handler that answers at once, in the same batches as the benchmark's.
//   page_call_baseline <count>   prints the milliseconds of each batch of 20 calls as a JSON list
// Kept apart from shell_baseline, so that the video baseline does not load WebKit.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Each call is answered with the JSON text of null and parsed, as the program's page does.
constexpr const char* kPage = R"(<script>
const call = (body) => window.webkit.messageHandlers.bare.postMessage(body).then(JSON.parse);
(async () => {
  for (let i = 0; i < 200; i += 1) await call('{"cmd":"video_surface_id","args":{}}');
  const batches = [];
  for (let b = 0; b < COUNT / 20; b += 1) {
    const started = performance.now();
    for (let i = 0; i < 20; i += 1) await call('{"cmd":"video_surface_id","args":{}}');
    batches.push((performance.now() - started) / 20);
  }
  window.webkit.messageHandlers.done.postMessage(JSON.stringify(batches));
})();
</script>)";

gboolean answer_at_once(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void print_batches(WebKitUserContentManager*, JSCValue* value, gpointer loop) {
  char* batches = jsc_value_to_string(value);
  std::printf("%s\n", batches);
  std::fflush(stdout);
  g_free(batches);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc == 2 ? std::atoi(argv[1]) : 0;
  if (count <= 0) {
    std::fprintf(stderr, "usage: page_call_baseline <count>\n");
    return 2;
  }
  gtk_init();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "done", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(answer_at_once), nullptr);
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(print_batches), loop);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  std::string page = kPage;
  page.replace(page.find("COUNT"), 5, std::to_string(count));
  webkit_web_view_load_html(view, page.c_str(), "http://127.0.0.1/");
  g_main_loop_run(loop);
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(content);
  g_main_loop_unref(loop);
  return 0;
}
