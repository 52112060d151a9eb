// The browser tests' road to the real core: starts the headless host (tests/support's
// qs_headless_host, the real setup hook, start routine and command dispatcher behind a recorded
// window layer) inside a private keyring, and loads the page it serves into Chromium with the
// program's bridge `window.__QS__` injected, as the desktop shell injects it: invoke, listen and
// the window operations reach the host's endpoint through a Playwright binding, and the events the
// core emits are delivered to every open page.
//
// The host binary comes from QS_HEADLESS_HOST, else the sanitizer build's default place.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");
const WITH_KEYRING = path.join(repo, "tests/support/with_keyring.sh");
const DEFAULT_HOST = path.join(repo, "build/test/tests/support/qs_headless_host");

export const FLAGS = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
];

// The binary to run, or null when none is built (the tests then say why they skip).
export function hostBinary() {
  const configured = process.env.QS_HEADLESS_HOST;
  if (configured) return configured;
  return existsSync(DEFAULT_HOST) ? DEFAULT_HOST : null;
}

// Hosts not yet ended; whatever is left when the test process exits is ended with it.
const running = new Set();
process.once("exit", () => {
  for (const child of running) killGroup(child);
});

function killGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // already gone
  }
}

// `args`: the host's own options, e.g. ["--data-dir", dir] or ["--mail-user", "ann:pw"]; with the
// latter, `mail` holds the ports of its IMAP and SMTP servers.
export async function startHost(binary, args = []) {
  // A group of its own, so the keyring wrapper, its session bus and the host end together.
  const child = spawn(WITH_KEYRING, [binary, ...args], { stdio: ["ignore", "pipe", "pipe"], detached: true });
  running.add(child);
  child.once("exit", () => running.delete(child));
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  const found = {};
  await new Promise((resolve, reject) => {
    // One that starts too late is ended, or it would run on after the tests that gave up on it. A
    // hang guard: the host starts a keyring, a session bus and, with `--mail-user`, mail servers.
    const timer = setTimeout(() => {
      killGroup(child);
      reject(new Error(`the host did not start:\n${stderr}`));
    }, 300_000);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the host ended with ${code}:\n${stderr}`));
    });
    lines.on("line", (line) => {
      const [name, value] = line.split(" ");
      if (name === "QS_HOST_URL") found.url = value;
      if (name === "QS_HOST_KEY") found.key = value;
      if (name === "QS_HOST_MAIL") found.mail = JSON.parse(line.slice(name.length + 1));
      if (found.url && found.key) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  const bridge = async (what, { method = "GET", body, signal } = {}) => {
    const res = await fetch(new URL(`__qs/${what}`, found.url), {
      method,
      headers: { "X-QS-Key": found.key },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${what}: ${res.status} ${text}`);
    return text;
  };
  return {
    url: found.url,
    mail: found.mail ?? null,
    // The page's call of a command from window `label`, answered as {"ok", "value" | "error"} text.
    invokeText: (label, cmd, argsText) => bridge("invoke", { method: "POST", body: { label, cmd, args: argsText } }),
    // A command from the main window: its answer, or an Error naming the command and its refusal.
    async call(cmd, args = {}) {
      const text = await bridge("invoke", { method: "POST", body: { label: "main", cmd, args: JSON.stringify(args) } });
      const answer = JSON.parse(text);
      if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
      return answer.value;
    },
    shell: async () => JSON.parse(await bridge("shell")),
    emit: (name, payload) => bridge("emit", { method: "POST", body: { name, payload } }),
    // Waits (up to 20 s) for events after the first `after` ones.
    events: async (after, signal) => JSON.parse(await bridge(`events?after=${after}`, { signal })),
    async stop() {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      await bridge("quit", { method: "POST" }).catch(() => killGroup(child));
      await ended;
    },
    stderr: () => stderr,
  };
}

// Runs in the page before its own script, in the top frame only: the same global the desktop
// shell's injected script defines, over the binding instead of WebKit's message handler.
function installBridge({ label }) {
  if (window.top !== window) return;
  const call = window.__qsHostInvoke;
  const listeners = new Map();
  let closeHandlers = [];
  let dropHandlers = [];
  function invoke(cmd, args) {
    return call(label, String(cmd), JSON.stringify(args === undefined ? {} : args)).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  function listen(event, fn) {
    return invoke("plugin:event|listen", { event: String(event) }).then(() => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event)?.delete(fn);
    });
  }
  const win = (op, args) => invoke(`plugin:window|${op}`, args || {});
  const api = {
    invoke,
    listen,
    window: Object.freeze({
      label,
      minimize: () => win("minimize"),
      toggleMaximize: () => win("toggle_maximize"),
      close: () => win("close"),
      destroy: () => win("destroy"),
      setTitle: (title) => win("set_title", { title: String(title) }),
      startDragging: () => win("start_dragging"),
      onCloseRequested(fn) {
        closeHandlers.push(fn);
        win("watch_close").catch(() => {});
        return () => (closeHandlers = closeHandlers.filter((h) => h !== fn));
      },
      onDragDrop(fn) {
        dropHandlers.push(fn);
        return () => (dropHandlers = dropHandlers.filter((h) => h !== fn));
      },
    }),
    // As the desktop shell's script: the window was asked to close (its handlers decide), files
    // were dropped on it.
    _closeRequested() {
      let prevented = false;
      const ev = { preventDefault: () => (prevented = true) };
      const pending = closeHandlers.map((fn) => {
        try {
          return fn(ev);
        } catch {
          return null;
        }
      });
      return Promise.all(pending).then(() => (prevented ? false : win("destroy").then(() => true)));
    },
    _dragDrop(payload) {
      for (const fn of dropHandlers) fn({ payload });
    },
    _emit(event, payload) {
      for (const fn of listeners.get(event) ?? []) {
        try {
          fn({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, "__QS__", { value: Object.freeze(api), writable: false, configurable: false });
}

// Polls `fn` every 50 ms until it gives something truthy, and gives that; fails after `ms`.
export async function until(what, fn, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One Chromium with a fresh profile; windows are pages opened at the URLs the core built, each
// with the label the core gave it.
export async function openBrowser(host) {
  const profile = await mkdtemp(path.join(os.tmpdir(), "qs-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
  });
  const pages = new Set();
  const stopPump = new AbortController();
  // Delivers every event the core emits to every open page, in order.
  const pump = (async () => {
    let next = 0;
    for (;;) {
      let batch;
      try {
        batch = await host.events(next, stopPump.signal);
      } catch {
        break;
      }
      next = batch.next;
      for (const { name, payload } of batch.events) {
        for (const page of pages) {
          await page
            .evaluate(([n, p]) => window.__QS__ && window.__QS__._emit(n, p), [name, payload])
            .catch(() => {});
        }
      }
    }
  })();
  return {
    context,
    // `invoke(label, cmd, argsText)`: the road of the page's calls, the host's own by default (a test
    // may hand answers over later, to stand for a slow core). `beforeLoad(page)` runs before the
    // page's first script (a test's fake clock, say).
    async openWindow(label, url, { size = { width: 1340, height: 880 }, invoke = host.invokeText, beforeLoad } = {}) {
      const page = await context.newPage();
      await page.setViewportSize(size);
      page.problems = [];
      page.on("pageerror", (e) => page.problems.push(`page error: ${e.message}`));
      page.on("console", (m) => m.type() === "error" && page.problems.push(`console: ${m.text()}`));
      await page.exposeBinding("__qsHostInvoke", (_source, lbl, cmd, argsText) => invoke(lbl, cmd, argsText));
      await page.addInitScript(installBridge, { label });
      await page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (e) =>
          window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
        );
      });
      pages.add(page);
      page.on("close", () => pages.delete(page));
      await beforeLoad?.(page);
      await page.goto(new URL(url, host.url).href);
      return page;
    },
    async close() {
      stopPump.abort();
      await context.close();
      await pump.catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}
