/*
 * Builds the WebKit view that shows the page and serves it. Every request on kScheme is answered
 * from the embedded asset table by a URI scheme handler. The security manager treats that scheme
 * as secure and CORS-enabled, and a policy handler lets through only navigations to the page
 * origin. create_web_view must come before load_page, which asks for a URI on that origin. With
 * automation, WebDriver sessions are handed this same view and its storage is WebKit's ephemeral
 * session.
 */
#include "shell/web_view.h"

#include <fmt/format.h>

#include <exception>

#include "base/log.h"

namespace kestrino::shell {
namespace {

struct SchemeData {
  AssetTable assets;
};

// The request ends as a failed load with a G_IO_ERROR of the given code; the GError is freed here
// after the request is finished with it.
void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  if (!is_own_page_uri(webkit_uri_scheme_request_get_uri(request))) {
    return refuse(request, G_IO_ERROR_NOT_FOUND, fmt::format("no such page: {}", webkit_uri_scheme_request_get_uri(request)));
  }
  AssetResponse response;
  try {
    response = serve_asset(scheme->assets, webkit_uri_scheme_request_get_path(request));
  } catch (const std::exception& failure) {  // a damaged executable; the exception must not cross GLib
    log::error(log::kShell, "{}", failure.what());
    return refuse(request, G_IO_ERROR_INVALID_DATA, failure.what());
  }
  // The size is read before the body is moved out of the response, because the moved-from string
  // can no longer be relied on.
  gsize size = response.body.size();
  // The body moves to the heap so the GBytes can point at its bytes; the free function deletes
  // that string once the last reference to the bytes is dropped.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // The response and stream hold their own references, so the three local ones are released after
  // the request is finished.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A dropped file, a link or a script must never replace the page.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions go to WebKit's default handling; only navigation and new-window decisions
  // are judged below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A new-window action is ignored even for the page's own origin. Only a plain navigation to a
  // URI that is_own_page_uri accepts is used.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_own_page_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    log::warn(log::kShell, "refused navigation to {}", uri != nullptr ? uri : "");
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells WebKit the decision was made here.
  return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer) {
  log::error(log::kShell, "the page failed to load: {}: {}", uri, error->message);
  // FALSE lets other handlers and WebKit's default handling still run after the log line.
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  log::error(log::kShell, "the page's web process ended ({})",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended by the system");
}

WebKitNetworkSession* persistent_session(const ApplicationContext& context) {
  // Local storage goes to "<user data dir>/<identifier>" and the cache to "<user cache
  // dir>/<identifier>", so each configured identifier keeps its own page storage.
  std::string data = fmt::format("{}/{}", g_get_user_data_dir(), context.config.identifier);
  std::string cache = fmt::format("{}/{}", g_get_user_cache_dir(), context.config.identifier);
  return webkit_network_session_new(data.c_str(), cache.c_str());
}

// Each WebDriver request for a view gets the one view passed as user data, so automation drives
// the existing page instead of a new one.
WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kestrino");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), view);
  log::info(log::kShell, "automation session started");
}

}  // namespace

bool is_own_page_uri(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.substr(0, kPageOrigin.size()) == kPageOrigin &&
         uri[kPageOrigin.size()] == '/';
}

WebKitWebView* create_web_view(const WebViewSetup& setup) {
  WebKitWebContext* web_context = webkit_web_context_new();
  // The SchemeData is owned by the web context, and the destroy notify deletes it when the context
  // goes.
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_page_file, new SchemeData{setup.context.assets},
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // This flag decides whether WebDriver may start sessions on this context at all; the
  // automation-started handler below is connected only with it.
  webkit_web_context_set_automation_allowed(web_context, setup.automation);
  // One page from the embedded assets and no navigation: WebKit's caches would only hold memory.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // Automated sessions get WebKit's own ephemeral storage; only the user's runs keep the page's
  // local storage.
  WebKitNetworkSession* session = setup.automation
                                      ? WEBKIT_NETWORK_SESSION(g_object_ref(
                                            webkit_web_context_get_network_session_for_automation(web_context)))
                                      : persistent_session(setup.context);
  // The context, the network session and the automation flag are set as properties when the view
  // is constructed.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "network-session",
                                            session, "user-content-manager", setup.content_manager,
                                            "is-controlled-by-automation", setup.automation, nullptr));
  // The view keeps its own reference to the session. The local reference from either branch of the
  // choice above is dropped here, which is why the automation branch takes an extra reference.
  g_object_unref(session);
  // The context stays for the life of the process: it serves the scheme and starts automation.

  if (setup.window.transparent) {
    // A zero alpha lets the window's transparency show through wherever the page paints no
    // background.
    GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &transparent);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  if (setup.automation) g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), view);
  return view;
}

void load_page(WebKitWebView* view, const WindowSettings& window) {
  std::string uri = fmt::format("{}/{}", kPageOrigin, window.url);
  webkit_web_view_load_uri(view, uri.c_str());
}

}  // namespace kestrino::shell
