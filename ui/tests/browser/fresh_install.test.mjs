// Jobs where the sidebar cannot show them, in Debian's Chromium against the real core: a backup
// started from Settings shows its progress and outcome in Settings itself; on a fresh install with
// no account, a restore with a wrong password says so in Settings and on the welcome screen, and the
// right one brings the account, whose missing password the sidebar then names instead of "All
// systems nominal". Needs the headless host and `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveDirectory } from "../../scripts/serve.mjs";
import { hostBinary, openBrowser, startHost } from "./support/host.mjs";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");
const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";

const SEED = {
  accounts: [{ id: 1, name: "Home", email: "home@example.org" }],
  folders: [
    { account: 1, path: "INBOX", role: "inbox" },
    { account: 1, path: "Kept", role: "", local: true },
  ],
  messages: [{ account: 1, folder: "Kept", from: "Dora <dora@example.com>", subject: "Only here", date: 1_800_000_000 }],
};
const PASSWORD = "backup-pw-1";

describe("jobs started where the sidebar cannot show them", { skip }, () => {
  let scratch;
  let served;
  const running = [];
  let file;

  before(async () => {
    scratch = await mkdtemp(path.join(os.tmpdir(), "qs-fresh-"));
    file = path.join(scratch, "mail.quillstork-backup");
    served = await serveDirectory(dist);
  });

  after(async () => {
    for (const { browser, host } of running.reverse()) {
      await browser?.close();
      await host?.stop();
    }
    await served?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  async function open(args, seed) {
    const host = await startHost(binary, args);
    const one = { host };
    running.push(one);
    if (seed) await host.call("plugin:test|seed", seed);
    // The reminder would cover the dialogs: the key counts as saved from the start.
    await host.call("recovery_saved");
    one.browser = await openBrowser(host);
    const page = await one.browser.openWindow("main", `${served.url}index.html`);
    return { host, page };
  }

  const settingsDialog = (page) => page.getByRole("dialog", { name: "Settings" });
  const section = (page) => settingsDialog(page).locator(".settings-section", { hasText: "Export and backup" });

  test("a backup started in Settings shows its outcome there", async () => {
    const { host, page } = await open([], SEED);
    await page.locator(".sidebar").waitFor();
    await host.call("plugin:test|dialogs", { save: file });
    await page.locator(".sidebar").getByText("Settings", { exact: true }).click();
    await settingsDialog(page).getByRole("button", { name: "General" }).click();
    await section(page).getByRole("button", { name: "Back up…" }).click();
    const backup = page.getByRole("dialog", { name: "Back up" });
    await backup.getByLabel("Password for the backup").fill(PASSWORD);
    await backup.getByLabel("The same password again").fill(PASSWORD);
    await backup.getByRole("button", { name: "Choose where and back up" }).click();
    await backup.waitFor({ state: "detached" });
    const panel = section(page).locator(".job-panel");
    await panel.locator(".job-summary").waitFor({ timeout: 60_000 });
    assert.match(
      await panel.locator(".job-summary").textContent(),
      /^Backed up 1 message from 1 folder on this computer, and 1 account, to .*mail\.quillstork-backup\.$/,
    );
    assert.equal(await panel.isVisible(), true);
    assert.deepEqual(page.problems, []);
  });

  test("a restore on a fresh install reports a wrong password, then brings the account and its problem", async () => {
    const { host, page } = await open(["--data-dir", path.join(scratch, "fresh")]);
    await page.getByRole("heading", { name: "Welcome to Quillstork" }).waitFor();
    await host.call("plugin:test|dialogs", { open: file });
    await page.getByRole("button", { name: "Add an account" }).click();
    await settingsDialog(page).getByRole("button", { name: "General" }).click();

    const dialog = page.getByRole("dialog", { name: "Restore a backup" });
    const restore = async (password) => {
      await section(page).getByRole("button", { name: "Restore a backup…" }).click();
      await dialog.getByRole("button", { name: "Choose the backup file" }).click();
      await dialog.getByText("mail.quillstork-backup").waitFor();
      await dialog.getByLabel("The backup's password").fill(password);
      await dialog.getByRole("button", { name: "Restore", exact: true }).click();
    };

    // A wrong password is said in the dialog, which keeps its file for the next try; the panel
    // does not say it again.
    await restore("not the password");
    await dialog.locator(".dialog-error", { hasText: "That password does not open this backup." }).waitFor({ timeout: 60_000 });
    assert.equal(await dialog.getByText("mail.quillstork-backup").count(), 1);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await settingsDialog(page).getByTitle("Close", { exact: true }).first().click();
    await page.getByRole("heading", { name: "Welcome to Quillstork" }).waitFor();
    assert.equal(await page.locator(".welcome .job-panel").count(), 0);

    await page.getByRole("button", { name: "Add an account" }).click();
    await settingsDialog(page).getByRole("button", { name: "General" }).click();
    await restore(PASSWORD);
    await dialog.waitFor({ state: "detached", timeout: 60_000 });
    const panel = section(page).locator(".job-panel");
    await panel.locator(".job-summary").waitFor({ timeout: 60_000 });
    assert.equal(
      await panel.locator(".job-summary").textContent(),
      "Restored 1 message. Add the password for Home in Settings → Accounts → Edit.",
    );
    // The window behind left its welcome screen; Settings stayed where it was.
    await page.locator(".sidebar").waitFor();
    assert.equal(await settingsDialog(page).locator(".settings-pane").getAttribute("data-pane"), "general");
    const sync = page.locator(".sidebar .sync-text");
    await sync.filter({ hasText: "Home: no saved password for this account" }).waitFor();
    assert.equal(await page.locator(".sidebar .sync-box.error").count(), 1);
    assert.deepEqual(page.problems, []);
  });
});
