// What the main window says while an answer is on its way or when it fails, and forms that keep
// what is typed, in Debian's Chromium against the real core (headless host). The test can hold a
// command's answer back: the core still runs it at once, only its answer reaches the page when the
// test says, so a slow search is a held answer instead of a timed one. Screenshots of the window
// at its least size go to the temporary directory. Needs the headless host and `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveDirectory } from "../../scripts/serve.mjs";
import { hostBinary, openBrowser, startHost, until } from "./support/host.mjs";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");
const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";
const shot = (name) => path.join(os.tmpdir(), `quillstork-${name}.png`);

// A port nobody listens on now, above 1024.
const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const LONG_SUBJECT = `Minutes ${"of the long meeting about the harbour railings ".repeat(12)}end`;
const SEED = {
  accounts: [{ id: 1, name: "Example", email: "me@example.org" }],
  folders: [
    { account: 1, path: "INBOX", role: "inbox" },
    { account: 1, path: "Kept", role: "", local: true },
  ],
  messages: [
    { account: 1, folder: "INBOX", from: "Zoe <zoe@example.com>", subject: "Alpha plans", date: 1_900_000_000, seen: false },
    { account: 1, folder: "INBOX", from: "Ann <ann@example.org>", subject: "Budget numbers", date: 1_899_999_000, seen: false },
    { account: 1, folder: "INBOX", from: "Carl <carl@example.net>", subject: LONG_SUBJECT, date: 1_899_998_000, seen: true },
    { account: 1, folder: "Kept", from: "Dora <dora@example.com>", subject: "Only here", date: 1_700_000_000, seen: true },
  ],
  generate: [{ account: 1, folder: "INBOX", count: 40, seed: 5, start: 1_800_000_000, step: 3600 }],
};

// Answers of the commands in `held` wait until `release(cmd)`; the core has answered them already.
function answerGate() {
  const held = new Map();
  const refusals = new Map();
  return {
    hold(cmd) {
      held.set(cmd, held.get(cmd) ?? []);
    },
    // The answers waiting for `cmd`, once `n` of them have come from the core.
    waiting: (cmd) => held.get(cmd)?.length ?? 0,
    release(cmd) {
      const waiting = held.get(cmd) ?? [];
      held.delete(cmd);
      for (const go of waiting) go();
    },
    // The next answer for `cmd` is the refusal `sentence`, as the core gives it.
    refuse(cmd, sentence) {
      refusals.set(cmd, sentence);
    },
    async pass(cmd, answer) {
      if (refusals.has(cmd)) {
        answer = JSON.stringify({ ok: false, error: refusals.get(cmd) });
        refusals.delete(cmd);
      }
      const waiting = held.get(cmd);
      if (!waiting) return answer;
      await new Promise((go) => waiting.push(go));
      return answer;
    },
  };
}

describe("the main window says what happened, and forms keep what is typed", { skip }, () => {
  let host;
  let browser;
  let served;
  let page;
  let scratch;
  const gate = answerGate();

  const call = (cmd, args) => host.call(cmd, args);
  const list = () => page.locator(".list-column");
  const subjects = () => list().locator(".list-row .subject").allTextContents();
  const title = () => list().locator(".list-title").textContent();
  const info = () => list().locator(".list-info").textContent();
  const search = () => page.getByPlaceholder("Search mail");
  const settings = () => page.getByRole("dialog", { name: "Settings" });
  const pane = () => settings().locator(".settings-pane");
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute("name") ?? document.activeElement?.tagName);

  before(async () => {
    scratch = await mkdtemp(path.join(os.tmpdir(), "qs-said-"));
    host = await startHost(binary);
    await call("plugin:test|seed", SEED);
    await call("recovery_saved");
    served = await serveDirectory(dist);
    browser = await openBrowser(host);
    // The page's calls go through the gate: the same core, answers handed over when the test says.
    const invoke = async (label, cmd, argsText) => gate.pass(cmd, await host.invokeText(label, cmd, argsText));
    page = await browser.openWindow("main", `${served.url}index.html`, { size: { width: 920, height: 560 }, invoke });
    await list().locator(".list-row").first().waitFor();
  });

  after(async () => {
    await browser?.close();
    await served?.close();
    await host?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test("a long pasted search shows no rows of the inbox under its head, and its own answer after", async () => {
    assert.match(await info(), /unread$/);
    gate.hold("search_messages");
    const pasted = "harbour ".repeat(1250);
    await search().fill(pasted);
    await until("the search reached the core", () => gate.waiting("search_messages") > 0, 60_000);
    assert.equal(await title(), "Search — all mail");
    assert.equal(await info(), "Searching…");
    assert.deepEqual(await subjects(), []);
    gate.release("search_messages");
    await until("the search's answer", async () => /results? ·/.test(await info()), 60_000);
    assert.ok((await subjects()).includes(LONG_SUBJECT));
  });

  test("a query replaced while its search runs never shows the old query's rows", async () => {
    await search().fill("alpha");
    await until("alpha's rows", async () => (await subjects()).includes("Alpha plans"));
    gate.hold("search_messages");
    await search().fill("budget");
    await until("budget's search reached the core", () => gate.waiting("search_messages") > 0);
    assert.deepEqual(await subjects(), []);
    assert.equal(await info(), "Searching…");
    gate.release("search_messages");
    await until("budget's rows", async () => (await subjects()).includes("Budget numbers"));
    assert.ok(!(await subjects()).includes("Alpha plans"));
  });

  test("a short query typed right after clearing waits for its own rows, not the inbox's", async () => {
    gate.hold("list_messages");
    gate.hold("search_messages");
    await page.getByTitle("Clear search (Esc)").click();
    await search().pressSequentially("alp");
    await until("the inbox and the search reached the core", () =>
      gate.waiting("list_messages") > 0 && gate.waiting("search_messages") > 0,
    );
    gate.release("list_messages");
    await until("the inbox's answer was handed over", () => gate.waiting("list_messages") === 0);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.equal(await title(), "Search — all mail");
    assert.deepEqual(await subjects(), []);
    gate.release("search_messages");
    await until("alp's rows", async () => (await subjects()).includes("Alpha plans"));
    await page.keyboard.press("Escape");
    await until("the inbox again", async () => /unread$/.test(await info()));
  });

  test("a sync error is shown in full, and the signal bars turn red with it", async () => {
    const text =
      "could not reach imap.example.org:993 (Connection refused); the next try is in 30 seconds, or press F5 to try now";
    const box = page.locator(".sync-box");
    const red = "rgb(200, 68, 47)";
    const firstBar = (sel) => page.locator(sel).first().evaluate((e) => getComputedStyle(e).fill || getComputedStyle(e).backgroundColor);
    await host.emit("sync-status", { account_id: 1, state: "error", text });
    await box.locator(".sync-text", { hasText: "Connection refused" }).waitFor();
    const full = await box.locator(".sync-text").evaluate((e) => ({
      text: e.textContent,
      cut: e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1,
      bottom: e.getBoundingClientRect().bottom,
    }));
    assert.deepEqual([full.text, full.cut], [`Example: ${text}`, false]);
    assert.ok(full.bottom <= (await box.evaluate((e) => e.getBoundingClientRect().bottom)));
    assert.equal(await box.locator(".dot").evaluate((e) => getComputedStyle(e).backgroundColor), red);
    assert.equal(await box.locator(".sync-bars span").first().evaluate((e) => getComputedStyle(e).backgroundColor), red);
    assert.equal(await firstBar(".side-head .activity-bars rect"), red);
    assert.equal(await firstBar(".list-head .activity-bars rect"), red);
    await page.screenshot({ path: shot("sync-error-920x560") });
    // Back to normal, back to green.
    await host.emit("sync-status", { account_id: 1, state: "idle", text: "" });
    await box.locator(".sync-text", { hasText: "All systems nominal" }).waitFor();
    assert.equal(await firstBar(".side-head .activity-bars rect"), "rgb(78, 143, 110)");
  });

  test("at the least window size the reading pane keeps its width and a long subject its three lines", async () => {
    await list().locator(".list-row", { has: page.locator(".subject", { hasText: "Minutes of" }) }).click();
    const heading = page.locator(".reader-subject");
    await heading.waitFor();
    const pane = await page.locator(".reader-subject").evaluate((e) => e.closest(".panes").lastElementChild.getBoundingClientRect().width);
    // 340 px with the 1 px splitter, as while dragging it.
    assert.ok(pane + 1 >= 340, `the reading pane is ${pane} px wide`);
    const lines = await heading.evaluate((e) => Math.round(e.clientHeight / parseFloat(getComputedStyle(e).lineHeight)));
    assert.ok(lines <= 3, `the subject takes ${lines} lines`);
    const listWidth = await list().evaluate((e) => e.getBoundingClientRect().width);
    assert.ok(listWidth >= 300, `the list is ${listWidth} px wide`);
    // The toast's style: a long sentence with an unbroken path stays inside its box and the window.
    const toast = await page.evaluate(() => {
      const el = document.createElement("div");
      el.className = "toast";
      el.textContent =
        "Could not save the attachment to /home/someone/Documents/" + "very-long-folder-name-".repeat(8) +
        "report.pdf because the folder is not there any more.";
      document.body.append(el);
      const r = el.getBoundingClientRect();
      return { overflow: el.scrollWidth - el.clientWidth, left: r.left, right: innerWidth - r.right, width: r.width };
    });
    assert.ok(toast.overflow <= 0 && toast.left >= 16 && toast.right >= 16 && toast.width <= 560, JSON.stringify(toast));
    await page.screenshot({ path: shot("least-size-920x560") });
    await page.evaluate(() => document.querySelector("body > .toast")?.remove());
  });

  test("the column picker keeps its rows where they were when a box is ticked", async () => {
    await page.getByTitle("Choose columns and their order").click();
    const picker = page.getByRole("dialog", { name: "Columns" });
    const rowTops = () => picker.locator(".picker-row .check").evaluateAll((els) => els.map((e) => [e.textContent, Math.round(e.getBoundingClientRect().top)]));
    const before = await rowTops();
    await picker.getByLabel("Size").check();
    assert.deepEqual(await rowTops(), before);
    assert.equal(await picker.getByLabel("Size").isChecked(), true);
    await picker.getByLabel("Preview").uncheck();
    assert.deepEqual(await rowTops(), before);
    await page.screenshot({ path: shot("column-picker") });
    await page.mouse.click(5, 300);
    await picker.waitFor({ state: "detached" });
    const header = await list().locator(".list-hcell").allTextContents();
    assert.ok(header.includes("Size") && !header.includes("Preview"), header.join());
  });

  test("the account form: focus in the first field, ports checked in a sentence, errors leave with their field", async () => {
    await page.locator(".sidebar").getByText("Settings", { exact: true }).click();
    await pane().getByRole("button", { name: "Add account" }).click();
    assert.equal(await focused(), "email");
    await page.keyboard.type("ann@localhost");
    assert.equal(await pane().locator('[name="email"]').inputValue(), "ann@localhost");
    await pane().locator('[name="password"]').fill("pw");
    const imap = pane().locator('[name="imap_port"]');
    const smtp = pane().locator('[name="smtp_port"]');
    const add = pane().getByRole("button", { name: "Add account" });
    const alert = pane().locator(".form-error");
    const imapSays = "Incoming mail (IMAP): choose a port number from 1 to 65535.";
    const smtpSays = "Outgoing mail (SMTP): choose a port number from 1 to 65535.";

    const cases = [
      ["too large", imap, "99999", imapSays],
      ["letters", imap, "abc", imapSays],
      ["zero", smtp, "0", smtpSays],
    ];
    for (const [name, field, typed, says] of cases) {
      await imap.fill("993");
      await smtp.fill("465");
      await field.fill(typed);
      assert.equal(await field.inputValue(), typed, name);
      await add.click();
      assert.equal(await alert.textContent(), says, name);
      assert.equal(await field.getAttribute("aria-invalid"), "true", name);
      // Another field leaves the sentence; its own field takes it away.
      await (field === imap ? smtp : imap).fill("587");
      assert.equal(await alert.count(), 1, name);
      await field.press("End");
      await field.press("Backspace");
      await alert.waitFor({ state: "detached" });
    }
    // Nothing reached the core.
    assert.equal((await call("get_accounts")).length, 1);
    await pane().getByRole("button", { name: "Cancel" }).click();
  });

  test("Other computers says what a Linux firewall needs, with the port shown", async () => {
    const port = await freePort();
    await call("remote_configure", { enabled: true, port, lanOnly: true });
    try {
      await settings().getByRole("button", { name: "Other computers" }).click();
      const hint = pane().getByText(`If a firewall runs on this computer, it must allow incoming TCP connections on port ${port}.`);
      await hint.scrollIntoViewIfNeeded();
      await page.screenshot({ path: shot("firewall-hint") });
    } finally {
      await call("remote_configure", { enabled: false, port, lanOnly: true });
    }
  });

  test("backup: the first field has the focus and Enter backs up; a wrong restore password keeps the dialog and its file", async () => {
    const file = path.join(scratch, "mail.quillstork-backup");
    await call("plugin:test|dialogs", { save: file, open: file });
    await settings().getByRole("button", { name: "General" }).click();
    // A dialog opened from the scrolling pane lies above it, not inside it under its scroll bar.
    await pane().getByRole("button", { name: "Export mail…" }).click();
    const exporting = page.getByRole("dialog", { name: "Export mail" });
    assert.equal(await exporting.evaluate((e) => e.closest(".settings-pane") === null), true);
    const start = exporting.getByRole("button", { name: "Choose where and export" });
    assert.equal(await start.evaluate((b) => {
      const r = b.getBoundingClientRect();
      return b.contains(document.elementFromPoint(r.right - 4, r.top + r.height / 2));
    }), true);
    await page.screenshot({ path: shot("export-dialog-920x560") });
    await exporting.getByRole("button", { name: "Cancel" }).click();
    await pane().getByRole("button", { name: "Back up…" }).click();
    const backup = page.getByRole("dialog", { name: "Back up" });
    await backup.waitFor();
    await page.screenshot({ path: shot("backup-dialog-920x560") });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("autocomplete")), "new-password");
    await page.keyboard.type("correct horse");
    await page.keyboard.press("Tab");
    await page.keyboard.type("correct horse");
    await page.keyboard.press("Enter");
    await backup.waitFor({ state: "detached" });
    const panel = page.locator(".settings-pane .job-panel");
    await until("the backup finished", async () => /^Backed up/.test((await panel.locator(".job-summary").textContent().catch(() => "")) ?? ""), 120_000);
    assert.ok(existsSync(file));
    await panel.getByTitle("Close", { exact: true }).click();

    await pane().getByRole("button", { name: "Restore a backup…" }).click();
    const restore = page.getByRole("dialog", { name: "Restore a backup" });
    await restore.getByRole("button", { name: "Choose the backup file" }).click();
    await restore.getByText("mail.quillstork-backup").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.type), "password");
    await page.keyboard.type("wrong horse");
    await page.keyboard.press("Enter");
    await restore.locator(".dialog-error", { hasText: "That password does not open this backup." }).waitFor({ timeout: 120_000 });
    assert.equal(await restore.getByText("mail.quillstork-backup").count(), 1);
    assert.equal(await page.locator(".job-panel").count(), 0, "the refusal is said once, in the dialog");
    await page.screenshot({ path: shot("restore-wrong-password") });
    // Typed again, it restores and the dialog gives way to the panel.
    await page.keyboard.type("correct horse");
    await page.keyboard.press("Enter");
    await restore.waitFor({ state: "detached", timeout: 120_000 });
    await until("the restore finished", async () => /^Restored/.test((await panel.locator(".job-summary").textContent().catch(() => "")) ?? ""), 120_000);
    assert.deepEqual(page.problems, []);
  });

  test("a wrong password at Show recovery key is said beside the button, and no key is shown", async () => {
    // This host has no password dialog (the core confirms at once): the gate answers as the core
    // does when the password typed there is wrong.
    gate.refuse("recovery_show", "That is not your account password.");
    await pane().getByRole("button", { name: "Show recovery key" }).click();
    await pane().locator(".error-text", { hasText: "That is not your account password." }).waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Your recovery key" }).count(), 0);
  });

  test("the recovery key keeps clear of its box's edges", async () => {
    await pane().getByRole("button", { name: "Show recovery key" }).click();
    const key = page.getByRole("dialog", { name: "Your recovery key" });
    const room = await key.locator(".recovery-code").evaluate((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      const text = range.getBoundingClientRect();
      const box = e.getBoundingClientRect();
      return { left: text.left - box.left, right: box.right - text.right };
    });
    assert.ok(room.left >= 8 && room.right >= 8, `the key lies ${room.left} and ${room.right} px from the box's sides`);
    await page.screenshot({ path: shot("recovery-key") });
    await key.locator(".dialog-foot").getByRole("button", { name: "Close" }).click();
  });

  test("a search the core cannot run says so where its rows would be", async () => {
    await settings().locator(".dialog-head").getByTitle("Close").click();
    await settings().waitFor({ state: "detached" });
    await call("plugin:test|seed", { sql: ["DROP TABLE msg_fts"] });
    await search().fill("alpha");
    const foot = list().locator(".list-foot[role=alert]");
    await foot.waitFor();
    assert.match(await foot.textContent(), /msg_fts/);
    assert.equal(await foot.evaluate((e) => getComputedStyle(e).color), "rgb(200, 68, 47)");
    assert.equal(await info(), "The search did not run");
    assert.deepEqual(await subjects(), []);
    await page.screenshot({ path: shot("search-failed") });
  });
});
