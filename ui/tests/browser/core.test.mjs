// The shipped page in Debian's Chromium against the real core: the headless host runs the real
// setup hook, start routine and command dispatcher and serves the embedded page with the program's
// content-security policy; the page reaches it only through the injected `window.__QS__`.
// Needs the headless host binary (QS_HEADLESS_HOST, or the sanitizer build's) and `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { CSP } from "../../scripts/csp.mjs";
import { hostBinary, openBrowser, startHost } from "./support/host.mjs";
import { probeSource } from "./support/probe.mjs";

const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";

describe("the page against the real core", { skip }, () => {
  let host;
  let browser;
  let probe;

  before(async () => {
    host = await startHost(binary);
    browser = await openBrowser(host);
    probe = await probeSource();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const newest = (shell, prefix) => shell.windows.filter((w) => w.label.startsWith(prefix)).at(-1);

  test("the start routine's main window renders, and each window's view follows its URL", async () => {
    const shell = await host.shell();
    const main = shell.windows.find((w) => w.label === "main");
    assert.equal(main.url, "index.html");
    const mainPage = await browser.openWindow("main", main.url);
    await mainPage.locator(".main-window .top-bar").waitFor();
    await mainPage.screenshot({ path: path.join(os.tmpdir(), "quillstork-core-main.png") });

    // The page asks the core for windows; the core builds their URLs, the loader opens them.
    await mainPage.evaluate(() => window.__QS__.invoke("open_message_window", { id: 42 }));
    await mainPage.evaluate(() =>
      window.__QS__.invoke("open_compose", { mode: "reply", id: 3, accountId: 2, to: "Ann <ann@example.org>" }),
    );
    const built = await host.shell();
    const message = newest(built, "message-");
    const compose = newest(built, "compose-");
    assert.equal(message.url, "index.html?view=message&id=42");
    assert.equal(compose.url, "index.html?view=compose&mode=reply&id=3&account=2&to=Ann%20%3Cann@example.org%3E");

    const messagePage = await browser.openWindow(message.label, message.url, { size: message });
    await messagePage.locator('.single-window[data-message-id="42"]').waitFor();
    const composePage = await browser.openWindow(compose.label, compose.url, { size: compose });
    await composePage.locator('.single-window[data-compose-mode="reply"]').waitFor();
    const unlockPage = await browser.openWindow("unlock", "index.html?view=unlock", { size: { width: 560, height: 620 } });
    await unlockPage.locator(".unlock-window").waitFor();
    const otherPage = await browser.openWindow("main", "index.html?view=settings");
    await otherPage.locator(".main-window").waitFor();

    // The message window's own close button destroys it through the shell.
    await messagePage.getByTitle("Close", { exact: true }).click();
    await assert.doesNotReject(async () => {
      for (let i = 0; i < 50; i++) {
        if (!newest(await host.shell(), "message-").open) return;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error("the message window is still open");
    });
    assert.deepEqual(newest(await host.shell(), "message-").ops, ["destroy"]);

    // The unlock window may not use the window built-ins; it ends the program with quit_app.
    const refused = await unlockPage.evaluate(() => window.__QS__.window.minimize().then(() => "ran", (e) => e));
    assert.equal(refused, "plugin:window|minimize not allowed");
    assert.equal(await unlockPage.evaluate(() => window.__QS__.invoke("quit_app")), null);
    assert.equal((await host.shell()).exit_code, 0);

    for (const page of [mainPage, messagePage, composePage, unlockPage, otherPage]) {
      if (!page.isClosed()) assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.deepEqual(page.problems, []);
    }
  });

  test("answers and rejections reach the page's own code as the page shows them", async () => {
    const page = await browser.openWindow("main", "index.html");
    await page.locator(".main-window").waitFor();
    await page.evaluate(probe);
    const seen = await page.evaluate(async () => {
      const p = window.__qsProbe;
      const shown = (promise) => promise.then((v) => ({ value: v }), (e) => ({ error: p.errorText(e) }));
      const key = await p.callCommand("stash_put", { value: { to: "ann@example.org", n: [1, 2.5] } });
      return {
        unlock: await shown(p.callCommand("unlock_state")),
        stash: await shown(p.callCommand("stash_take", { key })),
        argument: await shown(p.callCommand("get_message", { id: true })),
        missing: await shown(p.callCommand("list_messages", { view: { kind: "folder" }, offset: 0 })),
        unknown: await shown(p.callCommand("getMessage", {})),
        gone: await shown(p.callCommand("get_message", { id: 99 })),
        link: await shown(p.callCommand("open_external", { url: "file:///etc/passwd" })),
        object: await shown(p.callCommand("plugin:test|reject", { value: { message: "x", code: 7 } })),
        number: await shown(p.callCommand("plugin:test|reject", { value: 42 })),
        bare: await shown(p.callCommand("plugin:test|reject", { value: { code: 7 } })),
      };
    });
    assert.deepEqual(seen, {
      unlock: { value: { has_data: true, state: "" } },
      stash: { value: { n: [1, 2.5], to: "ann@example.org" } },
      argument: { error: "invalid args `id` for command `get_message`: invalid type: boolean `true`, expected i64" },
      missing: {
        error: "invalid args `limit` for command `list_messages`: command list_messages missing required key limit",
      },
      unknown: { error: "Command getMessage not found" },
      gone: { error: "That message is no longer available" },
      link: { error: "Only web links can be opened" },
      object: { error: "x" },
      number: { error: "42" },
      bare: { error: "[object Object]" },
    });
    assert.deepEqual(page.problems, []);
  });

  test("an event the core emits reaches every open page's listeners", async () => {
    const pages = [
      await browser.openWindow("main", "index.html"),
      await browser.openWindow("compose-test00000", "index.html?view=compose&mode=new"),
    ];
    for (const page of pages) {
      await page.evaluate(probe);
      await page.evaluate(() => {
        window.__got = [];
        window.__qsProbe.onEvent("mail-changed", (payload) => window.__got.push(payload));
        window.__qsProbe.onEvent("folders-changed", () => window.__got.push("folders"));
      });
    }
    const payload = { account_id: null, accounts: [3, 9] };
    // The subscription is made asynchronously; emit until it has been, then look at what arrived.
    for (let i = 0; i < 20; i++) {
      await host.emit("mail-changed", payload);
      const counts = await Promise.all(pages.map((p) => p.evaluate(() => window.__got.length)));
      if (counts.every((n) => n > 0)) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    for (const page of pages) {
      const got = await page.evaluate(() => window.__got);
      assert.ok(got.length > 0, "the page heard the event");
      for (const p of got) assert.deepEqual(p, payload);
    }
  });

  test("the page is served under the program's policy, and the policy is in force", async () => {
    const page = await browser.context.newPage();
    const response = await page.goto(host.url);
    assert.equal(response.headers()["content-security-policy"], CSP);
    const attempts = await page.evaluate(async () => {
      const inline = document.createElement("script");
      inline.textContent = "window.__inlineRan = true";
      document.head.append(inline);
      const fetched = async (url) => fetch(url).then(() => "fetched", (e) => e.name);
      const out = {
        own: await fetched("/index.html"),
        other: await fetched("http://127.0.0.1:9/"),
      };
      await new Promise((r) => setTimeout(r, 100));
      out.inlineRan = window.__inlineRan === true;
      return out;
    });
    assert.deepEqual(
      { own: attempts.own, other: attempts.other, inlineRan: attempts.inlineRan },
      { own: "TypeError", other: "TypeError", inlineRan: false },
    );
    // This page was opened without the bridge: it also says it needs the program.
    await page.getByText("must be opened by the program").waitFor();
    await page.close();

    const watched = await browser.openWindow("main", "index.html");
    await watched.locator(".main-window").waitFor();
    const violations = await watched.evaluate(async () => {
      const inline = document.createElement("script");
      inline.textContent = "window.__inlineRan = true";
      document.head.append(inline);
      await fetch("/index.html").catch(() => {});
      await new Promise((r) => setTimeout(r, 100));
      return window.__violations;
    });
    assert.ok(violations.some((v) => v.startsWith("script-src")), violations.join(", "));
    assert.ok(violations.some((v) => v.startsWith("connect-src")), violations.join(", "));
  });
});
