/*
 * Produces the script injected into the application's page: a fixed template whose three
 * placeholders are filled with the invocation key, the window label and the message handler name.
 * The template captures the page's globals up front and builds each call body by hand. It keeps
 * listeners in a closure map keyed by event name and id. It exposes only a frozen
 * window.__KESTRINO__ and the non-enumerable dispatcher that PageChannel::emit calls.
 */
#include "shell/page_script.h"

#include "base/json.h"

namespace kestrino::shell {
namespace {

// Everything the script needs from the page's globals is taken before the page's own scripts run,
// so a page that replaces JSON.stringify, Object.prototype.toJSON or Promise cannot read the key.
// The call body is put together by hand for the same reason: only `args` goes through stringify.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const key = __KEY__;
  const windowLabel = __LABEL__;
  const handler = window.webkit.messageHandlers.__HANDLER__;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const reject = Promise.reject.bind(Promise);
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const listeners = new Map();
  let nextListenerId = 1;

  const messageOf = (failure) =>
    typeof failure === 'string' ? failure
      : failure !== null && typeof failure === 'object' && typeof failure.message === 'string' ? failure.message
      : String(failure);

  function invoke(cmd, args) {
    let body;
    try {
      const argsText = stringify(args === undefined ? {} : args);
      body = '{"key":"' + key + '","cmd":' + stringify(String(cmd)) + ',"args":' +
        (argsText === undefined ? '{}' : argsText) + '}';
    } catch (failure) {
      return reject(messageOf(failure));
    }
    return post(body).then((reply) => parse(reply), (failure) => { throw messageOf(failure); });
  }

  function forget(event, id) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    handlers.delete(id);
    if (handlers.size === 0) listeners.delete(event);
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return invoke('shell|listen', { event: name, handler: id }).then(
      () => () => {
        forget(name, id);
        return invoke('shell|unlisten', { event: name, eventId: id });
      },
      (failure) => {
        forget(name, id);
        throw failure;
      });
  }

  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload);
      } catch (failure) {
        console.error(failure);
      }
    }
  }

  defineProperty(window, '__KESTRINO_DISPATCH__', { value: dispatch });
  defineProperty(window, '__KESTRINO__', {
    value: freeze({ windowLabel, invoke, listen, version: () => invoke('shell|version') }),
    enumerable: true,
  });
})();
)JS";

// Replaces only the first occurrence; each placeholder appears exactly once in kScript.
void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string page_script(std::string_view invocation_key, std::string_view window_label) {
  std::string script(kScript);
  // Dumped as JSON, the key and the label become quoted, escaped JavaScript string literals: the
  // label main becomes "main".
  replace(script, "__KEY__", Json(invocation_key).dump());
  replace(script, "__LABEL__", Json(window_label).dump());
  // The handler name goes in as is, as an identifier after messageHandlers., not as a string.
  replace(script, "__HANDLER__", kMessageHandlerName);
  return script;
}

}  // namespace kestrino::shell
