// The "Other computers" pane alone in Debian's Chromium, under a stand-in bridge that answers the
// remote commands from the test: status polling, the port rule, turning remote access off with a
// bad port in the field, disconnecting and the new-certificate question.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { chromium } from "playwright-core";
import { STRICT_CSP } from "../../scripts/csp.mjs";
import { serveDirectory } from "../../scripts/serve.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"];

function fakeBridge() {
  window.__calls = [];
  window.__answers = {};
  window.__QS__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args ?? {}]);
      const a = window.__answers[cmd];
      if (a && typeof a === "object" && "reject" in a) return Promise.reject(a.reject);
      return Promise.resolve(typeof a === "function" ? a(args) : a === undefined ? null : a);
    },
    listen: () => Promise.resolve(() => {}),
  };
}

// Each pane opens on a paused clock an hour after the last one's (a paused clock only moves on, and
// runFor alone fires the page's timers, however slow the machine); the status is timed from then.
const FIRST_PAUSE = Math.floor(Date.now() / 1000) * 1000 + 3_600_000;
let panesOpened = 0;
const NOW = FIRST_PAUSE / 1000;
const STATUS = {
  enabled: true, running: true, port: 47900, lan_only: true,
  fingerprint: "AB12 CD34 EF56 0000 1111 2222 3333 4444 5555 6666 7777 8888 9999 AAAA BBBB CCCC",
  error: null,
  addresses: [{ address: "192.168.1.20", name: "eth0" }, { address: "100.101.5.7", name: "tailscale0" }],
  devices: [
    { device_id: "d1", name: "Ann's laptop", accounts: ["ann@example.org"], last_seen: NOW, address: "192.168.1.5", connected: true, remembered: true },
    { device_id: "d2", name: "", accounts: ["bob@example.org"], last_seen: NOW - 100, address: "10.0.0.9", connected: false, remembered: true },
  ],
  failures: Array.from({ length: 10 }, (_, i) => ({ at: NOW - 4000, addr: `10.0.0.${i}`, email: `x${i}@example.org` })),
};

// The status with its times moved `seconds` later, as the pane opened that much later sees it.
function atTime(status, seconds) {
  return {
    ...status,
    devices: status.devices.map((d) => ({ ...d, last_seen: d.last_seen + seconds })),
    failures: status.failures.map((f) => ({ ...f, at: f.at + seconds })),
  };
}

let context;
let profile;
let dir;
let server;

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), "qs-remote-pane-"));
  await writeFile(path.join(dir, "entry.jsx"), `
    import { render } from "preact";
    import { OtherComputersPane } from ${JSON.stringify(path.join(root, "src/screens/remote/OtherComputersPane.jsx"))};
    render(<OtherComputersPane />, document.getElementById("root"));
  `);
  await esbuild.build({
    entryPoints: [path.join(dir, "entry.jsx")], outfile: path.join(dir, "app.js"), bundle: true, format: "esm",
    jsx: "automatic", jsxImportSource: "preact", nodePaths: [path.join(root, "node_modules")], logLevel: "warning",
  });
  await writeFile(path.join(dir, "index.html"),
    '<!doctype html><html><head><meta charset="utf-8"><script type="module" src="/app.js"></script></head>' +
    '<body><div id="root"></div></body></html>');
  server = await serveDirectory(dir, { csp: STRICT_CSP });
  profile = await mkdtemp(path.join(os.tmpdir(), "qs-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: true, args: FLAGS, viewport: { width: 900, height: 1200 },
  });
});

after(async () => {
  await context?.close();
  await server?.close();
  for (const d of [profile, dir]) if (d) await rm(d, { recursive: true, force: true });
});

async function openPane(status) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  const pausedAt = FIRST_PAUSE + 3_600_000 * panesOpened++;
  await page.clock.pauseAt(pausedAt);
  const shift = (pausedAt - FIRST_PAUSE) / 1000;
  await page.addInitScript(fakeBridge);
  await page.addInitScript((s) => { window.__answers.remote_status = s; }, status && atTime(status, shift));
  await page.goto(server.url);
  // The page's effects wait on frames and short timers: a second of page time runs them (the
  // first poll among them), well before the next poll is due.
  await page.clock.runFor(1000);
  const calls = (name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
  return { page, problems, calls };
}

test("the pane asks for the status at once and every 5 seconds, and shows what it needs", async () => {
  const { page, problems, calls } = await openPane(STATUS);
  await page.getByText("Address to enter in Quillstork Remote").waitFor();
  assert.equal((await calls("remote_status")).length, 1);
  assert.equal(await page.locator("b", { hasText: "192.168.1.20" }).count(), 1);
  await page.getByText("eth0. If that does not work, this computer also has: 100.101.5.7 (tailscale0)").waitFor();
  await page.getByText(STATUS.fingerprint).waitFor();
  assert.equal(await page.getByLabel("Port").inputValue(), "47900");
  assert.equal(await page.getByRole("button", { name: "Change port" }).isDisabled(), true);
  await page.getByText("ann@example.org · connected · 192.168.1.5 · remembered").waitFor();
  await page.getByText("Unnamed computer").waitFor();
  await page.getByText("bob@example.org · last seen 2 minutes ago · 10.0.0.9 · remembered").waitFor();
  assert.equal(await page.locator(".remote-failure").count(), 8);
  assert.equal(await page.locator(".remote-failure").first().textContent(), "x0@example.org from 10.0.0.0, 1 hour ago");

  await page.evaluate((s) => { window.__answers.remote_status = { ...s, running: false, error: "Port 47900 is already in use by another program. Choose another port." }; }, STATUS);
  await page.clock.runFor(5000);
  await page.getByText("Port 47900 is already in use by another program. Choose another port.").waitFor();
  assert.equal((await calls("remote_status")).length, 2);
  await page.clock.runFor(5000);
  assert.equal((await calls("remote_status")).length, 3);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a port outside 1024 to 65535 is refused in the page, but turning off still works", async () => {
  const { page, problems, calls } = await openPane(STATUS);
  const port = page.getByLabel("Port");
  await port.waitFor();
  await port.fill("80");
  await page.getByRole("button", { name: "Change port" }).click();
  await page.getByRole("alert").getByText("Choose a port number from 1024 to 65535").waitFor();
  assert.deepEqual(await calls("remote_configure"), []);
  await page.getByLabel("Only this network and VPNs").click();
  assert.deepEqual(await calls("remote_configure"), []);

  await page.evaluate((s) => { window.__answers.remote_configure = (args) => ({ ...s, enabled: args.enabled, running: false, fingerprint: null }); }, STATUS);
  await page.getByLabel("Let Quillstork Remote on other computers use this mail").click();
  await page.getByRole("alert").waitFor({ state: "detached" });
  assert.deepEqual(await calls("remote_configure"), [{ enabled: false, port: 47900, lanOnly: true }]);
  assert.equal(await page.getByText("Connected computers").count(), 0);

  // On again with the bad port still in the field: refused in the page.
  await page.evaluate(() => { window.__answers.remote_configure = { reject: "disk full" }; });
  await page.getByLabel("Let Quillstork Remote on other computers use this mail").click();
  await page.getByRole("alert").getByText("Choose a port number from 1024 to 65535").waitFor();
  assert.equal((await calls("remote_configure")).length, 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test("disconnect and a new certificate after the question", async () => {
  const { page, problems, calls } = await openPane(STATUS);
  await page.getByText("Connected computers").waitFor();
  await page.evaluate((s) => {
    window.__answers.remote_disconnect = { ...s, devices: s.devices.slice(1) };
    window.__answers.remote_new_certificate = { ...s, fingerprint: "NEW0 " + s.fingerprint.slice(5) };
  }, STATUS);
  await page.getByRole("button", { name: "Disconnect" }).first().click();
  await page.getByText("Ann's laptop").waitFor({ state: "detached" });
  assert.deepEqual(await calls("remote_disconnect"), [{ deviceId: "d1" }]);

  await page.getByRole("button", { name: "Make a new certificate…" }).click();
  await page.getByText("Every computer will be signed out and must check the new fingerprint.").waitFor();
  await page.getByRole("button", { name: "Keep" }).click();
  assert.deepEqual(await calls("remote_new_certificate"), []);
  await page.getByRole("button", { name: "Make a new certificate…" }).click();
  await page.getByRole("button", { name: "Make a new one" }).click();
  await page.getByText("NEW0 CD34", { exact: false }).waitFor();
  assert.equal((await calls("remote_new_certificate")).length, 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test("without a status the pane shows the preview hint or the error", async () => {
  const { page, problems } = await openPane(null);
  await page.getByText("Not available in this preview.").waitFor();
  await page.evaluate(() => { window.__answers.remote_status = { reject: "The store is locked" }; });
  await page.clock.runFor(5000);
  await page.getByText("The store is locked").waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});
