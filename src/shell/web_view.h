#pragma once

#include <webkit/webkit.h>

#include <string>
#include <string_view>

#include "app/app_config.h"

namespace kestrino::shell {

// The page is served from the embedded assets under this scheme and host only.
inline constexpr const char* kScheme = "kestrino";
inline constexpr std::string_view kPageOrigin = "kestrino://app";
inline constexpr const char* kPagePattern = "kestrino://app/*";

bool is_own_page_uri(std::string_view uri);

// Everything the web view needs: the embedded assets, the scripts and message handler of the
// page channel, and whether WebDriver may take the view over.
struct WebViewSetup {
  const ApplicationContext& context;
  const WindowSettings& window;
  WebKitUserContentManager* content_manager;
  bool automation;
};

// Creates the transparent web view that shows the page and may go nowhere else. With
// automation, WebDriver sessions are handed this view; its `close` signal then asks the window
// to close.
WebKitWebView* create_web_view(const WebViewSetup& setup);

// Starts loading the page of the window.
void load_page(WebKitWebView* view, const WindowSettings& window);

}  // namespace kestrino::shell
