// The shipped page in Debian's Chromium, served with the program's content-security policy made
// stricter (no inline styles), under a stand-in for the program's bridge: the main window renders,
// its buttons reach the bridge, fonts load, nothing breaks the policy. Opened without the bridge it
// says it needs the program. Needs `npm run build` first (npm run test:browser does it).

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { STRICT_CSP } from "../../scripts/csp.mjs";
import { serveDirectory } from "../../scripts/serve.mjs";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");
const SCREENSHOT = path.join(os.tmpdir(), "quillstork-main-window.png");
const FLAGS = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
];

// Runs in the page before its own script, as the program's injected bridge would.
function fakeBridge() {
  const calls = [];
  const listeners = new Map();
  window.__calls = calls;
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  const op = (name) => () => {
    calls.push(`window:${name}`);
    return Promise.resolve();
  };
  window.__QS__ = {
    invoke(cmd, args) {
      calls.push(`invoke:${cmd}`);
      return Promise.resolve(null);
    },
    listen(event, fn) {
      calls.push(`listen:${event}`);
      listeners.set(event, fn);
      return Promise.resolve(() => listeners.delete(event));
    },
    window: {
      label: "main",
      minimize: op("minimize"),
      toggleMaximize: op("toggleMaximize"),
      close: op("close"),
      destroy: op("destroy"),
      setTitle: op("setTitle"),
      startDragging: op("startDragging"),
      onCloseRequested: () => () => {},
      onDragDrop: () => () => {},
    },
  };
}

test("the shipped page runs under the program's policy", async () => {
  await stat(path.join(dist, "index.html"));
  const server = await serveDirectory(dist, { csp: STRICT_CSP });
  const profile = await mkdtemp(path.join(os.tmpdir(), "qs-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    viewport: { width: 1340, height: 880 },
  });
  try {
    const problems = [];
    const page = await context.newPage();
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
    page.on("response", (r) => r.status() >= 400 && problems.push(`${r.status()} ${r.url()}`));
    await page.addInitScript(fakeBridge);
    await page.goto(server.url);

    await page.locator(".main-window .top-bar").waitFor();
    for (const title of ["Minimise", "Maximise", "Close"]) {
      assert.equal(await page.getByTitle(title, { exact: true }).count(), 1, `one "${title}" button`);
    }
    await page.getByTitle("Minimise", { exact: true }).click();
    await page.locator(".top-bar-fill").dispatchEvent("mousedown", { button: 0, detail: 1 });
    const windowCalls = await page.evaluate(() => window.__calls.filter((c) => c.startsWith("window:")));
    assert.deepEqual(windowCalls, ["window:minimize", "window:startDragging"]);

    const fontLoaded = await page.evaluate(async () => {
      await document.fonts.load('14.5px "Finlandica Variable"');
      return document.fonts.check('14.5px "Finlandica Variable"');
    });
    assert.ok(fontLoaded, "the page's own font loads");

    const menus = await page.evaluate(() => {
      const field = document.createElement("input");
      document.body.append(field);
      const menu = (el) => !el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      return { plain: menu(document.querySelector(".top-bar")), field: menu(field) };
    });
    assert.deepEqual(menus, { plain: true, field: false }, "the browser menu shows only over a text field");

    await page.screenshot({ path: SCREENSHOT });
    assert.deepEqual(await page.evaluate(() => window.__violations), []);

    const bare = await context.newPage();
    await bare.goto(server.url);
    await bare.getByText("must be opened by the program").waitFor();
    await bare.screenshot({ path: SCREENSHOT.replace(".png", "-bare.png") });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.close();
    await rm(profile, { recursive: true, force: true });
  }
});
