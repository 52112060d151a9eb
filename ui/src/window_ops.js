// Operations on the page's own window, through the program's window client. Outside the program,
// closing falls back to the browser's window close and everything else does nothing.

import { shell } from "./bridge.js";
import { subscription } from "./subscription.js";

function win() {
  const qs = shell();
  return qs && qs.window ? qs.window : null;
}

function run(op, ...args) {
  const w = win();
  if (!w || typeof w[op] !== "function") return Promise.resolve();
  return Promise.resolve().then(() => w[op](...args));
}

export const minimize = () => run("minimize");
export const toggleMaximize = () => run("toggleMaximize");
export const startDragging = () => run("startDragging");
export const setTitle = (text) => run("setTitle", String(text));
// A compose window's keys wait in the program until its page calls this: keys typed into a window
// that is still loading then land in the field that has the focus once it is ready.
export const releaseKeys = () => run("releaseKeys");

export function close() {
  if (!win()) {
    globalThis.close?.();
    return Promise.resolve();
  }
  return run("close");
}

export function destroy() {
  if (!win()) {
    globalThis.close?.();
    return Promise.resolve();
  }
  return run("destroy");
}

// The window label the program gave this window ("main", "compose-…"), or null outside it.
export function windowLabel() {
  const w = win();
  return w ? w.label ?? null : null;
}

function subscribe(op, wrap) {
  const w = win();
  if (!w || typeof w[op] !== "function") return () => {};
  let sub = null;
  sub = subscription(
    Promise.resolve().then(() =>
      w[op]((event) => {
        if (!sub.ended) wrap(event);
      }),
    ),
  );
  return sub.end;
}

// `handler(event)` runs when the window is asked to close; `event.preventDefault()` keeps it open.
// The program waits for a handler that returns a promise before it decides.
export function onCloseRequested(handler) {
  return subscribe("onCloseRequested", (event) => handler(event));
}

// `handler(payload)` gets the web view's file drag events: { type: "enter" | "over" | "drop" |
// "leave", paths: [absolute paths] }.
export function onDragDrop(handler) {
  return subscribe("onDragDrop", (event) => handler(event ? event.payload : undefined));
}

// Title bars mark their empty parts with this attribute: pressing there moves the window and a
// double click maximises or restores it. Only the marked element itself counts, not its children,
// so buttons inside a title bar keep working.
export const DRAG_REGION = "data-drag-region";

export function installDragRegions(doc) {
  doc.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(DRAG_REGION)) return;
    e.preventDefault();
    if (e.detail === 2) toggleMaximize().catch(() => {});
    else startDragging().catch(() => {});
  });
}
