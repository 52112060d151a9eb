#include "gtk/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace qs {

namespace {

// Plain JavaScript, no template literals, so the values can be spliced in as JSON strings.
// Runs in the private world: the only code that can reach the message handler.
constexpr const char* kWorldScript = R"JS((function () {
  "use strict";
  var KEY = __KEY__;
  // The window's marker key (it keeps a click behind the keys typed before it) must come back from
  // the page untouched: none of the page's handlers sees it. The count of keys the page has been
  // given tells the window, while it waits for the marker, that the page is still working through
  // them; only this world can read it (qsInputSeen).
  var keysSeen = 0;
  window.addEventListener("keydown", function (e) {
    if (!e.isTrusted) return;
    keysSeen++;
    if (e.key === "Unidentified") e.stopImmediatePropagation();
  }, true);
  window.addEventListener("keyup", function (e) { if (e.isTrusted) keysSeen++; }, true);
  // Button presses and releases the page has had, one each: keys typed after a click wait for it.
  // A pointer event counts its press; the mouse event behind it (none when the page cancels the
  // pointer event) does not count it again.
  var clicksSeen = 0;
  var pointerLed = { down: false, up: false };
  function pointer(edge) {
    return function (e) {
      if (!e.isTrusted || e.pointerType !== "mouse") return;
      clicksSeen++;
      pointerLed[edge] = true;
    };
  }
  function mouse(edge) {
    return function (e) {
      if (!e.isTrusted) return;
      if (pointerLed[edge]) pointerLed[edge] = false;
      else clicksSeen++;
    };
  }
  window.addEventListener("pointerdown", pointer("down"), true);
  window.addEventListener("pointerup", pointer("up"), true);
  window.addEventListener("mousedown", mouse("down"), true);
  window.addEventListener("mouseup", mouse("up"), true);
  Object.defineProperty(window, "qsInputSeen", { get: function () { return keysSeen + " " + clicksSeen; } });
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qs;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  function answer(id, text) {
    document.dispatchEvent(new CustomEvent("qs-answer", { detail: JSON.stringify({ id: id, text: text }) }));
  }
  document.addEventListener("qs-call", function (e) {
    var call;
    try { call = JSON.parse(String(e.detail)); } catch (x) { return; }
    post({ key: KEY, cmd: String(call.cmd), args: String(call.args) }).then(function (text) {
      answer(call.id, text);
    }, function (err) {
      answer(call.id, JSON.stringify({ ok: false, error: String((err && err.message) || err) }));
    });
  });
})();)JS";

// Runs in the page's world; holds no key.
constexpr const char* kPageScript = R"JS((function () {
  "use strict";
  var LABEL = __LABEL__;
  var nextId = 1;
  var pending = new Map();
  document.addEventListener("qs-answer", function (e) {
    var a;
    try { a = JSON.parse(String(e.detail)); } catch (x) { return; }
    var p = pending.get(a.id);
    if (!p) return;
    pending.delete(a.id);
    p(a.text);
  });
  function post(message) {
    return new Promise(function (resolve) {
      var id = nextId++;
      pending.set(id, resolve);
      document.dispatchEvent(new CustomEvent("qs-call", {
        detail: JSON.stringify({ id: id, cmd: message.cmd, args: message.args })
      }));
    });
  }
  var listeners = new Map();
  var closeHandlers = [];
  var dropHandlers = [];
  function invoke(cmd, args) {
    return post({ cmd: String(cmd), args: JSON.stringify(args === undefined ? {} : args) })
      .then(function (text) {
        var answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  }
  function listen(event, fn) {
    return invoke("plugin:event|listen", { event: String(event) }).then(function () {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return function () {
        var set = listeners.get(event);
        if (set) set.delete(fn);
      };
    });
  }
  function win(op, args) { return invoke("plugin:window|" + op, args || {}); }
  var api = {
    invoke: invoke,
    listen: listen,
    window: Object.freeze({
      label: LABEL,
      minimize: function () { return win("minimize"); },
      toggleMaximize: function () { return win("toggle_maximize"); },
      close: function () { return win("close"); },
      destroy: function () { return win("destroy"); },
      setTitle: function (title) { return win("set_title", { title: String(title) }); },
      startDragging: function () { return win("start_dragging"); },
      releaseKeys: function () { return win("release_keys"); },
      onCloseRequested: function (fn) {
        closeHandlers.push(fn);
        win("watch_close").catch(function () {});
        return function () { closeHandlers = closeHandlers.filter(function (h) { return h !== fn; }); };
      },
      onDragDrop: function (fn) {
        dropHandlers.push(fn);
        return function () { dropHandlers = dropHandlers.filter(function (h) { return h !== fn; }); };
      }
    }),
    _emit: function (event, payload) {
      var set = listeners.get(event);
      if (set) set.forEach(function (fn) { try { fn({ event: event, payload: payload }); } catch (e) { console.error(e); } });
    },
    _closeRequested: function () {
      var prevented = false;
      var ev = { preventDefault: function () { prevented = true; } };
      var pending = closeHandlers.map(function (fn) { try { return fn(ev); } catch (e) { return null; } });
      Promise.all(pending).then(function () { if (!prevented) win("destroy"); });
    },
    _dragDrop: function (payload) {
      dropHandlers.forEach(function (fn) { try { fn({ payload: payload }); } catch (e) { console.error(e); } });
    }
  };
  Object.defineProperty(window, "__QS__", { value: Object.freeze(api), writable: false, configurable: false });
})();)JS";

void replace(std::string& s, const std::string& what, const std::string& with) {
  auto pos = s.find(what);
  if (pos != std::string::npos) s.replace(pos, what.size(), with);
}

}  // namespace

std::string bridge_world_script(const std::string& invoke_key) {
  std::string s = kWorldScript;
  replace(s, "__KEY__", nlohmann::json(invoke_key).dump());
  return s;
}

std::string bridge_page_script(const std::string& label) {
  std::string s = kPageScript;
  replace(s, "__LABEL__", nlohmann::json(label).dump());
  return s;
}

}  // namespace qs
