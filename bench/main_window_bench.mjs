// Timed run of the main window in Chromium against the real core over a seeded store of 100,000
// messages in one inbox (the headless host; QS_HEADLESS_HOST or the sanitizer build's). Prints:
// first paint of the list after the page loads, the 200-row page round trip (page → core → page,
// p50/p95), the reload of 20,000 loaded rows, frame times while scrolling them, and the reloads
// during a storm of 100 "mail-changed" events a second for 10 s.
//   (cd ui && npm run build) && node bench/main_window_bench.mjs [messages]
// Not a test: it asserts nothing and prints figures.

import { performance } from "node:perf_hooks";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveDirectory } from "../ui/scripts/serve.mjs";
import { hostBinary, openBrowser, startHost } from "../ui/tests/browser/support/host.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const COUNT = Number(process.argv[2] ?? 100_000);

const pct = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (n) => `${n.toFixed(1)} ms`;

// In the page before its own script: notes when the first list row appears.
function watchPage() {
  window.__firstRow = null;
  // Tasks of the page's own thread over 50 ms (parsing answers, drawing), apart from the transport.
  window.__long = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ at: e.startTime, ms: e.duration });
  }).observe({ type: "longtask", buffered: true });
  new MutationObserver((_, obs) => {
    if (document.querySelector(".list-row")) {
      window.__firstRow = performance.now();
      obs.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

const binary = hostBinary();
if (!binary) {
  console.error("no headless host built (set QS_HEADLESS_HOST or build build/test)");
  process.exit(2);
}
const host = await startHost(binary);
// Every command a page sends passes here on its way to the host: note when and how large.
const calls = [];
const invokeText = host.invokeText;
host.invokeText = async (label, cmd, argsText) => {
  const call = { cmd, limit: JSON.parse(argsText).limit, t0: performance.now(), t1: null };
  calls.push(call);
  try {
    return await invokeText(label, cmd, argsText);
  } finally {
    call.t1 = performance.now();
  }
};
const call = async (cmd, args = {}) => {
  const answer = JSON.parse(await invokeText("main", cmd, JSON.stringify(args)));
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};
let t = performance.now();
await call("plugin:test|seed", {
  accounts: [{ id: 1, name: "Work" }],
  folders: [{ account: 1, path: "INBOX", role: "inbox" }, { account: 1, path: "Trash", role: "trash" }],
});
// In parts: the host answers each call within a minute.
const PART = 5000;
for (let done = 0; done < COUNT; done += PART) {
  const count = Math.min(PART, COUNT - done);
  await call("plugin:test|seed", {
    generate: [{ account: 1, folder: "INBOX", count, seed: 7 + done, start: 1_750_000_000 - done * 300, step: 300 }],
  });
}
console.log(`seeded ${COUNT} messages in ${((performance.now() - t) / 1000).toFixed(1)} s`);

// The core alone (node → host → node), for comparison with the page's figures.
for (const [cmd, args] of [
  ["get_folders", {}],
  ["list_messages", { view: { account_id: 1, kind: "role", role: "inbox", folder_id: null, sort: "date", desc: true }, offset: 0, limit: 200 }],
]) {
  const times = [];
  for (let i = 0; i < 20; i++) {
    const t0 = performance.now();
    await call(cmd, args);
    times.push(performance.now() - t0);
  }
  console.log(`${cmd} from node: p50 ${ms(pct(times, 50))}, p95 ${ms(pct(times, 95))}`);
}

const served = await serveDirectory(path.join(here, "../ui/dist"));
const browser = await openBrowser(host);
try {
  // The loader installs the bridge; the watcher wraps it, then the page loads.
  const page = await browser.openWindow("main", "about:blank");
  await page.addInitScript(watchPage);
  await page.goto(`${served.url}index.html`);
  await page.locator(".list-row").first().waitFor();
  const paint = await page.evaluate(() => ({
    firstRow: window.__firstRow,
    loaded: performance.getEntriesByType("navigation")[0]?.domContentLoadedEventEnd ?? 0,
  }));
  console.log(`first list paint: ${ms(paint.firstRow)} after navigation start, ${ms(paint.firstRow - paint.loaded)} after the page loaded`);

  // 200-row pages at spread offsets, from the page.
  const trips = await page.evaluate(async (total) => {
    const view = { account_id: 1, kind: "role", role: "inbox", folder_id: null, sort: "date", desc: true };
    const out = [];
    for (let i = 0; i < 100; i++) {
      const offset = Math.floor((i * 7919) % Math.max(1, total - 200));
      const t0 = performance.now();
      const page = await window.__QS__.invoke("list_messages", { view, offset, limit: 200 });
      if (page.rows.length !== 200) throw new Error("short page");
      out.push(performance.now() - t0);
    }
    return out;
  }, COUNT);
  console.log(`200-row round trip: p50 ${ms(pct(trips, 50))}, p95 ${ms(pct(trips, 95))}, max ${ms(Math.max(...trips))}`);

  // Scroll until 20,000 rows are loaded (pages of 200).
  t = performance.now();
  await page.evaluate(async () => {
    const el = document.querySelector(".list-scroll");
    const rows = () => parseInt(document.querySelector(".list-rows").style.height, 10) / 38;
    while (rows() < 20_000) {
      el.scrollTop = el.scrollHeight;
      await new Promise((r) => setTimeout(r, 15));
    }
  });
  console.log(`paged to 20,000 rows in ${((performance.now() - t) / 1000).toFixed(1)} s`);

  // Frame times while scrolling through them.
  const longBefore = await page.evaluate(() => window.__long.length);
  const frames = await page.evaluate(async () => {
    const el = document.querySelector(".list-scroll");
    el.scrollTop = 0;
    const gaps = [];
    let last = performance.now();
    while (el.scrollTop + el.clientHeight < 20_000 * 38 - 100) {
      el.scrollTop += 1900;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    return gaps;
  });
  console.log(
    `scrolling 20,000 rows: ${frames.length} frames, p50 ${ms(pct(frames, 50))}, p95 ${ms(pct(frames, 95))}, ` +
      `max ${ms(Math.max(...frames))}, over 50 ms: ${frames.filter((f) => f > 50).length}`,
  );
  const scrollTasks = await page.evaluate((n) => window.__long.slice(n).map((e) => e.ms), longBefore);
  console.log(
    `  page tasks over 50 ms while scrolling: ${scrollTasks.length}` +
      (scrollTasks.length ? `, longest ${ms(Math.max(...scrollTasks))}` : ""),
  );

  // One reload of the loaded rows after a change event.
  const before = calls.length;
  await host.emit("mail-changed", { account_id: null, accounts: [1] });
  const reloaded = () => calls.slice(before).find((c) => c.cmd === "list_messages" && c.limit >= 20_000 && c.t1);
  while (!reloaded()) await new Promise((r) => setTimeout(r, 5));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const c = reloaded();
  const onScreen = performance.now() - c.t0;
  const longest = await page.evaluate(() => Math.max(0, ...window.__long.slice(-5).map((e) => e.ms)));
  console.log(
    `reload of ${c.limit} rows: core answer ${ms(c.t1 - c.t0)}, on screen within ${ms(onScreen)}, ` +
      `longest page task near it ${ms(longest)}`,
  );

  // The storm: 100 events a second for 10 s; count the reloads.
  const mark = calls.length;
  const t0 = performance.now();
  for (let i = 0; i < 1000; i++) {
    const due = t0 + i * 10;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    host.emit("mail-changed", { account_id: null, accounts: [1] }).catch(() => {});
  }
  const seconds = (performance.now() - t0) / 1000;
  await new Promise((r) => setTimeout(r, 1500));
  const storm = calls.slice(mark).filter((x) => x.cmd === "list_messages").length;
  console.log(`storm: 1000 events in ${seconds.toFixed(1)} s, ${storm} reloads, ${(storm / seconds).toFixed(1)} a second`);
} finally {
  await browser.close();
  await served.close();
  await host.stop();
}
