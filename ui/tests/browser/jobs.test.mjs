// The job panel in the shipped main window and the backup dialog, in Debian's Chromium under a
// stand-in bridge that answers the job commands and sends "job-progress" when the test says so.
// Needs `npm run build` first (npm run test:browser does it).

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
const dist = path.join(root, "dist");
const FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"];

// The bridge: answers from window.__answers (name -> value or {reject}), records every call.
function fakeBridge() {
  window.__calls = [];
  window.__answers = {};
  const listeners = new Map();
  window.__emit = (name, payload) => listeners.get(name)?.({ event: name, payload });
  const op = () => () => Promise.resolve();
  window.__QS__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args ?? {}]);
      const a = window.__answers[cmd];
      if (a && typeof a === "object" && "reject" in a) return Promise.reject(a.reject);
      return Promise.resolve(a === undefined ? null : a);
    },
    listen(event, fn) {
      listeners.set(event, fn);
      return Promise.resolve(() => listeners.delete(event));
    },
    window: {
      label: "main",
      minimize: op(), toggleMaximize: op(), close: op(), destroy: op(), setTitle: op(), startDragging: op(),
      onCloseRequested: () => () => {},
      onDragDrop: () => () => {},
    },
  };
}

let context;
let profile;
const servers = [];

before(async () => {
  profile = await mkdtemp(path.join(os.tmpdir(), "qs-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    viewport: { width: 1340, height: 880 },
  });
});

after(async () => {
  await context?.close();
  for (const s of servers) await s.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

async function openPage(dir, setup) {
  const server = await serveDirectory(dir, { csp: STRICT_CSP });
  servers.push(server);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.addInitScript(fakeBridge);
  if (setup) await page.addInitScript(setup);
  await page.goto(server.url);
  return { page, problems };
}

test("the job panel shows a running job, its cancel, and each outcome until it is closed", async () => {
  const { page, problems } = await openPage(dist, () => {
    // The sidebar, which holds the panel, shows once there is an account.
    window.__answers.get_accounts = [{ id: 1, name: "Work", email: "me@work.example" }];
    window.__answers.get_folders = [];
    window.__answers.list_messages = { rows: [], total: 0, unread: 0 };
    window.__answers.job_status = {
      kind: "export", done: 1, total: 4, text: "On this computer › Projects", finished: false, error: null, result: null,
    };
  });
  const panel = page.locator(".job-panel");
  await panel.waitFor();
  assert.equal(await panel.getAttribute("role"), "status");
  assert.equal(await panel.locator(".job-running").textContent(), "Exporting… On this computer › Projects");
  assert.equal(await panel.locator(".job-bar-fill").evaluate((e) => e.style.width), "25%");
  await panel.getByRole("button", { name: "Cancel" }).click();
  const jobCalls = async () => (await page.evaluate(() => window.__calls)).map((c) => c[0]).filter((c) => c.startsWith("job_"));
  assert.deepEqual(await jobCalls(), ["job_status", "job_cancel"]);

  const finished = (result, error = null) =>
    page.evaluate(([r, e]) => window.__emit("job-progress", {
      kind: "restore", done: 9, total: 9, text: "", finished: true, error: e, result: r,
    }), [result, error]);
  await finished({ accounts_added: ["Work", "Home"], already_here: 2, folders: 1, messages: 1, need_password: ["Work", "Home"] });
  assert.equal(await panel.locator(".job-summary").textContent(),
    "Restored 1 message (2 were already here). Add the password for Work, Home in Settings → Accounts → Edit.");
  assert.equal(await panel.evaluate((e) => e.classList.contains("failed")), false);
  await finished(null, "Cancelled");
  assert.equal(await panel.locator(".job-summary").textContent(), "Restore cancelled.");
  await finished(null, "That password does not open this backup.");
  assert.equal(await panel.locator(".job-summary").textContent(),
    "Restore failed: That password does not open this backup.");
  assert.equal(await panel.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(253, 236, 234)");
  await panel.getByTitle("Close", { exact: true }).click();
  await panel.waitFor({ state: "detached" });
  assert.equal((await jobCalls()).at(-1), "job_dismiss");
  assert.deepEqual(problems, []);
});

test("the backup dialog holds its button back until the password is long enough and repeated", async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), "qs-backup-dialog-"));
  const entry = path.join(dir, "entry.jsx");
  await writeFile(entry, `
    import { render } from "preact";
    import { BackupDialog } from ${JSON.stringify(path.join(root, "src/screens/jobs/BackupDialog.jsx"))};
    render(<BackupDialog onClose={() => { window.__closed = true; }} />, document.getElementById("root"));
  `);
  await esbuild.build({
    entryPoints: [entry], outfile: path.join(dir, "app.js"), bundle: true, format: "esm",
    jsx: "automatic", jsxImportSource: "preact", nodePaths: [path.join(root, "node_modules")], logLevel: "warning",
  });
  await writeFile(path.join(dir, "index.html"),
    '<!doctype html><html><head><meta charset="utf-8"><script type="module" src="/app.js"></script></head>' +
    '<body><div id="root"></div></body></html>');
  try {
    const { page, problems } = await openPage(dir);
    const [first, second] = [page.getByLabel("Password for the backup"), page.getByLabel("The same password again")];
    const start = page.getByRole("button", { name: "Choose where and back up" });
    const note = () => page.locator(".note").allTextContents();
    await first.fill("ééééééé");
    assert.deepEqual(await note(), ["At least 8 characters."]);
    assert.equal(await start.isDisabled(), true);
    await first.fill("éééééééé");
    await second.fill("éééééééx");
    assert.deepEqual(await note(), ["The two passwords are different."]);
    assert.equal(await start.isDisabled(), true);
    await second.fill("éééééééé");
    assert.deepEqual(await note(), []);
    assert.equal(await start.isDisabled(), false);
    await page.evaluate(() => { window.__answers.backup_create = { reject: "Wait for the export, backup or import that is running to finish first." }; });
    await start.click();
    await page.getByRole("alert").getByText("Wait for the export").waitFor();
    await page.evaluate(() => { window.__answers.backup_create = true; });
    await start.click();
    await page.waitForFunction(() => window.__closed === true);
    assert.deepEqual((await page.evaluate(() => window.__calls)).at(-1), ["backup_create", { password: "éééééééé" }]);
    assert.deepEqual(problems, []);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
