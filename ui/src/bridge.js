// The page's only road to the core: named commands and application events through the global
// `window.__QS__` that the program injects before the page's script runs. Outside the program the
// development build answers from the preview mock; the shipped build has no mock and refuses.
// Everything here runs on the page's one thread.

import { loadPreview, PREVIEW_AVAILABLE } from "./preview/load.js";
import { subscription } from "./subscription.js";
import { TEXT } from "./texts.js";

export function shell() {
  const qs = globalThis.__QS__;
  return qs && typeof qs.invoke === "function" ? qs : null;
}

export function inShell() {
  return shell() !== null;
}

// False only for the shipped page opened in a plain browser: it then shows that it needs the program.
export function canRun() {
  return inShell() || PREVIEW_AVAILABLE;
}

let preview = null;

// Resolves with the command's answer or rejects with its error value (a sentence, as a rule).
export async function callCommand(name, args) {
  const qs = shell();
  if (qs) return qs.invoke(name, args ?? {});
  if (!PREVIEW_AVAILABLE) throw TEXT.notInProgram;
  preview ??= loadPreview();
  const mock = await preview;
  return mock.mockCall(name, args ?? {});
}

// Calls `handler(payload)` for every event `name` until the returned function is called; calling it
// before the subscription is made ends the subscription as soon as it is.
export function onEvent(name, handler) {
  const qs = shell();
  if (!qs || typeof qs.listen !== "function") return () => {};
  let sub = null;
  sub = subscription(
    Promise.resolve().then(() =>
      qs.listen(name, (event) => {
        if (!sub.ended) handler(event ? event.payload : undefined);
      }),
    ),
  );
  return sub.end;
}
