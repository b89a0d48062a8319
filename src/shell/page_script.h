#pragma once

#include <string>
#include <string_view>

namespace kestrino::shell {

// The name under which the page posts its calls (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageHandlerName = "kestrino";
// The page-side function through which native events reach the page's handlers.
inline constexpr std::string_view kEventDispatcher = "window.__KESTRINO_DISPATCH__";

// The script injected before the page's own: defines `window.__KESTRINO__` (windowLabel, invoke,
// listen, version). The invocation key lives only inside the script's closure.
std::string page_script(std::string_view invocation_key, std::string_view window_label);

}  // namespace kestrino::shell
