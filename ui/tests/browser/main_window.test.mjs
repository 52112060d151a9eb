// The main window in Debian's Chromium against the real core: the headless host runs the real
// start routine and commands over a store this test seeds (one account with a server inbox of 320
// messages, the role folders, a project folder and folders kept on this computer). The page is
// the built dist/ served with the program's content-security policy; every command goes to the
// host through the injected bridge. Needs the headless host and `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveDirectory } from "../../scripts/serve.mjs";
import { hostBinary, openBrowser, startHost, until } from "./support/host.mjs";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");
const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";

// The store refuses to star this one message: how the page meets a refused change.
const REFUSED = "The store refused this change";
const NOT_YET = "This is not available yet.";
const SEED = {
  accounts: [{ id: 1, name: "Work", email: "me@work.example" }],
  folders: [
    { account: 1, path: "INBOX", role: "inbox" },
    { account: 1, path: "Sent", role: "sent" },
    { account: 1, path: "Drafts", role: "drafts" },
    { account: 1, path: "Archive", role: "archive" },
    { account: 1, path: "Junk", role: "junk" },
    { account: 1, path: "Trash", role: "trash" },
    { account: 1, path: "Projects", role: "" },
    { account: 1, path: "Projects/Falcon", role: "" },
    { account: 1, path: "Kept", role: "", local: true },
  ],
  messages: [
    { account: 1, folder: "INBOX", from: "Zoe Weber <zoe@example.com>", subject: "Alpha plans", date: 1_900_000_000, seen: false },
    { account: 1, folder: "INBOX", from: "Ann Bauer <ann@example.org>", subject: "Budget numbers", date: 1_899_999_000, seen: true },
    { account: 1, folder: "INBOX", from: "Carl <carl@example.net>", subject: "Unstarrable", date: 1_899_998_000, seen: true },
    { account: 1, folder: "Kept", from: "Dora <dora@home.example>", subject: "Only here", date: 1_700_000_000, seen: true },
    { account: 1, folder: "Kept", from: "Eve <eve@home.example>", subject: "Also only here", date: 1_699_000_000, seen: true },
  ],
  generate: [{ account: 1, folder: "INBOX", count: 317, seed: 3, start: 1_800_000_000, step: 3600 }],
  sql: [
    `CREATE TRIGGER refuse_star BEFORE UPDATE OF flagged ON messages WHEN NEW.subject = 'Unstarrable'
     BEGIN SELECT RAISE(ABORT, '${REFUSED}'); END;`,
  ],
};

describe("the main window against the real core", { skip }, () => {
  let host;
  let browser;
  let served;
  let page;
  let seeded;

  const call = (cmd, args) => host.call(cmd, args);
  const list = () => page.locator(".list-column");
  const rowBySubject = (s) => list().locator(".list-row", { has: page.locator(".subject", { hasText: s }) });
  const info = () => page.locator(".list-info").textContent();
  const toast = () => page.locator(".toast");
  const sidebar = () => page.locator(".sidebar");
  const subjects = () => list().locator(".list-row .subject").allTextContents();

  // The commands that change mail may not be in this build yet; their tests wait for them.
  let missing = null;
  let flagsMissing = false;
  const changes = (t) => {
    if (missing) t.skip(missing);
    return missing !== null;
  };

  before(async () => {
    host = await startHost(binary);
    seeded = await call("plugin:test|seed", SEED);
    for (const [cmd, args] of [["set_flag", { ids: [], flag: "seen", value: true }], ["delete_folder", { folderId: 0 }]]) {
      const answer = JSON.parse(await host.invokeText("main", cmd, JSON.stringify(args)));
      if (answer.error === NOT_YET) missing = `${cmd} is not in this build yet`;
      if (answer.error === NOT_YET && cmd === "set_flag") flagsMissing = true;
    }
    served = await serveDirectory(dist);
    browser = await openBrowser(host);
    page = await browser.openWindow("main", `${served.url}index.html`);
  });

  after(async () => {
    await browser?.close();
    await served?.close();
    await host?.stop();
  });

  test("with one account the window starts in its inbox", async () => {
    await rowBySubject("Alpha plans").waitFor();
    assert.match(await page.locator(".list-title").textContent(), /^Inbox — Work/);
    assert.equal(await sidebar().getByText("All accounts").count(), 0);
    assert.equal(await sidebar().locator('[data-role="inbox"]').getAttribute("class"), "side-item on");
    assert.equal(await info(), `${await unreadInbox()} unread`);
    // Role items only for roles in scope; project folders indented by depth; the local section.
    assert.deepEqual(await sidebar().locator("[data-role]").evaluateAll((els) => els.map((e) => e.dataset.role)), [
      "inbox", "starred", "drafts", "sent", "archive", "junk", "trash",
    ]);
    const falcon = sidebar().locator(`[data-folder-id="${seeded.folders["1/Projects/Falcon"]}"]`);
    assert.equal(await falcon.evaluate((e) => e.style.paddingLeft), "36px");
    assert.equal(await falcon.textContent(), "Falcon");
    await sidebar().getByText("On this computer", { exact: true }).waitFor();
    // Once the window has been quiet for a moment, the reminder shows the unsaved recovery key.
    const reminder = page.getByRole("dialog", { name: "Your recovery key" });
    await reminder.locator(".code").waitFor();
    assert.match(await reminder.locator(".code").textContent(), /^([A-Z0-9]{4}-){6}[A-Z0-9]{4}$/);
    await reminder.getByTitle("Close").click();
    await reminder.waitFor({ state: "detached" });
  });

  async function unreadInbox() {
    const folders = await call("get_folders");
    return folders.find((f) => f.role === "inbox").unread;
  }

  test("scrolling to the end loads the next page", async () => {
    const rows = page.locator(".list-rows");
    assert.equal(await rows.evaluate((e) => e.style.height), `${200 * 38}px`);
    await page.locator(".list-foot", { hasText: "Loading more…" }).waitFor();
    await page.locator(".list-scroll").evaluate((e) => (e.scrollTop = e.scrollHeight));
    await until("the second page", async () => (await rows.evaluate((e) => e.style.height)) === `${320 * 38}px`);
    await page.locator(".list-scroll").evaluate((e) => (e.scrollTop = e.scrollHeight));
    await rowBySubject(/ 317$/).waitFor();
    assert.equal(await page.locator(".list-foot", { hasText: "Loading more…" }).count(), 0);
    await page.locator(".list-scroll").evaluate((e) => (e.scrollTop = 0));
  });

  test("sorting by a header asks the core and saves the sort", async () => {
    await page.getByTitle("Sort by subject").click();
    await until("sorted by subject", async () => (await subjects())[0]?.startsWith("Alpha"));
    assert.equal((await call("get_settings")).sort, "subject:asc");
    await page.getByTitle("Sort by subject").click();
    await until("reversed", async () => (await subjects())[0]?.startsWith("weekly digest"));
    assert.equal((await call("get_settings")).sort, "subject:desc");
    await page.getByTitle("Sort by date").click();
    await until("newest first again", async () => (await subjects())[0] === "Alpha plans");
    assert.equal((await call("get_settings")).sort, "date:desc");
  });

  test("selection with Shift and Ctrl", async () => {
    await rowBySubject("Alpha plans").click();
    await page.locator('.reading-pane[data-message-id]').waitFor();
    await rowBySubject("Unstarrable").click({ modifiers: ["Shift"] });
    assert.equal(await info(), "3 selected");
    await rowBySubject("Budget numbers").click({ modifiers: ["Control"] });
    assert.equal(await info(), "2 selected");
    await rowBySubject("Alpha plans").click();
    assert.notEqual(await info(), "1 selected");
  });

  test("search shows its count and time, or that nothing matches", async () => {
    const search = page.getByPlaceholder("Search mail");
    await page.keyboard.press("Control+k");
    assert.equal(await search.evaluate((e) => e === document.activeElement), true);
    await search.fill("zzqqxx");
    await page.locator(".list-foot", { hasText: "Nothing matches “zzqqxx”." }).waitFor();
    await page.getByText("Try fewer words, or from:, to:, subject: or file: to narrow a word.").waitFor();
    assert.match(await page.locator(".list-title").textContent(), /^Search — all mail$/);
    await search.fill("budget");
    await rowBySubject("Budget numbers").waitFor();
    assert.match(await info(), /^\d+ results? · (under 1 ms|\d+ ms)$/);
    await page.keyboard.press("Escape");
    await until("search cleared", async () => (await search.inputValue()) === "");
    await rowBySubject("Alpha plans").waitFor();
    assert.match(await page.locator(".list-title").textContent(), /^Inbox/);
    assert.deepEqual(page.problems, []);
  });

  test("a refused star goes back and the refusal shows", async () => {
    // The star column is not shown at first: the column picker adds it at the end.
    await page.getByTitle("Choose columns and their order").click();
    await page.locator(".column-picker .check", { hasText: /^Star$/ }).click();
    await page.mouse.click(5, 860);
    await until("saved", async () => (await call("get_settings")).columns === "status,from,subject,preview,folder,attach,date,star");
    const row = rowBySubject("Unstarrable");
    await row.getByTitle("Add star").click();
    // Until set_flag is built every flag change is refused, with its own sentence.
    await toast().getByText(flagsMissing ? NOT_YET : REFUSED).waitFor();
    await row.getByTitle("Add star").waitFor();
    if (flagsMissing) return;
    const ok = rowBySubject("Budget numbers");
    await ok.getByTitle("Add star").click();
    await ok.getByTitle("Remove star").waitFor();
  });

  test("F5 asks for a sync and Delete moves the selection to the Bin", async (t) => {
    if (changes(t)) return;
    const inbox = async () => (await call("get_folders")).find((f) => f.role === "inbox").total;
    const before = await inbox();
    await rowBySubject("Budget numbers").click();
    await page.keyboard.press("F5");
    await page.keyboard.press("Delete");
    await until("moved", async () => (await rowBySubject("Budget numbers").count()) === 0);
    // The message left the inbox in the store (it reaches the Bin with the server's copy).
    assert.equal(await inbox(), before - 1);
    // The next row opened in its place.
    await page.locator('.reading-pane[data-message-id]').waitFor();
  });

  test("rows dragged onto a folder move there", async (t) => {
    if (changes(t)) return;
    const falconId = seeded.folders["1/Projects/Falcon"];
    const inbox = async () => (await call("get_folders")).find((f) => f.role === "inbox").total;
    const before = await inbox();
    await rowBySubject("Alpha plans").dragTo(sidebar().locator(`[data-folder-id="${falconId}"]`));
    await until("dropped", async () => (await rowBySubject("Alpha plans").count()) === 0);
    assert.equal(await inbox(), before - 1);
  });

  test("deleting mail kept on this computer asks first", async (t) => {
    if (changes(t)) return;
    await sidebar().locator(`[data-folder-id="${seeded.folders["1/Kept"]}"]`).click();
    await page.locator(".local-note").waitFor();
    await rowBySubject(/^Only here$/).click();
    await rowBySubject("Also only here").click({ modifiers: ["Shift"] });
    await page.getByTitle("Delete (Del)").click();
    const dialog = page.getByRole("dialog", { name: "Delete 2 messages for good?" });
    await dialog.getByText("They are kept only on this computer").waitFor();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await page.locator(".list-foot", { hasText: "No messages here." }).waitFor();
    assert.equal((await call("get_folders")).find((f) => f.path === "Kept").total, 0);
  });

  test("folders on this computer are made, renamed and deleted from the sidebar", async (t) => {
    if (changes(t)) return;
    await sidebar().getByTitle("New folder on this computer").click();
    const prompt = page.getByRole("dialog", { name: "New folder on this computer" });
    await prompt.getByLabel("Folder name (kept only in Quillstork on this computer, not on the mail server)").fill("Receipts");
    await prompt.getByRole("button", { name: "Create" }).click();
    await prompt.waitFor({ state: "detached" });
    const item = sidebar().locator(".side-item", { hasText: "Receipts" });
    await item.waitFor();
    assert.match(await page.locator(".list-title").textContent(), /^Receipts/);

    await item.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Rename…" }).click();
    const rename = page.getByRole("dialog", { name: "Rename folder" });
    await rename.getByLabel("Folder name").fill("Paid bills");
    await rename.getByRole("button", { name: "Rename" }).click();
    await sidebar().locator(".side-item", { hasText: "Paid bills" }).waitFor();

    await sidebar().locator(".side-item", { hasText: "Paid bills" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete folder…" }).click();
    const confirm = page.getByRole("dialog", { name: 'Delete "Paid bills"?' });
    await confirm.getByText("The folder, any folders inside it, and the 0 messages in it will be deleted.").waitFor();
    await confirm.getByRole("button", { name: "Delete folder" }).click();
    await until("gone", async () => (await sidebar().locator(".side-item", { hasText: "Paid bills" }).count()) === 0);
    assert.match(await page.locator(".list-title").textContent(), /^Inbox/);
    assert.equal((await call("get_folders")).some((f) => f.name === "Paid bills"), false);
    assert.deepEqual(page.problems, []);
  });

  test("mail is imported into a folder kept on this computer from its menu", async () => {
    const scratch = await mkdtemp(path.join(os.tmpdir(), "qs-import-"));
    try {
      const mbox = path.join(scratch, "old mail.mbox");
      const message = (n) =>
        `From old@friend.example Mon Jan  1 10:00:00 2024\nFrom: Old Friend <old@friend.example>\n` +
        `Subject: Imported ${n}\nMessage-ID: <imported-${n}@friend.example>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\n` +
        `Letter ${n}.\n\n`;
      await writeFile(mbox, message("one") + message("two"));
      const kept = async () => (await call("get_folders")).find((f) => f.path === "Kept").total;
      const before = await kept();
      await call("plugin:test|dialogs", { files: [mbox] });
      await sidebar().locator(`[data-folder-id="${seeded.folders["1/Kept"]}"]`).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Import mail into this folder…" }).click();
      await page.getByText("Imported 2 messages into Kept.").waitFor();
      assert.equal(await kept(), before + 2);
      const { asked } = await call("plugin:test|dialogs");
      assert.equal(asked.at(-1), "files main | Choose mail to import | Mail (mbox, eml): mbox mbx eml;All files: *;");
      await sidebar().locator(`[data-folder-id="${seeded.folders["1/Kept"]}"]`).click();
      await rowBySubject("Imported two").waitFor();
      await page.locator(".job-panel").getByRole("button").click();
      await page.locator(".job-panel").waitFor({ state: "detached" });
    } finally {
      await rm(scratch, { recursive: true, force: true });
    }
  });

  // Last: it adds a second account. The list first shows the newest of all accounts' mail, then
  // the only account's inbox or a stored sort loads again.
  test("a reloaded window starts in its stored sort, with one account or several", async () => {
    const title = () => page.locator(".list-title").textContent();
    const firstBySubject = async (account_id) => {
      const view = { account_id, kind: "role", role: "inbox", folder_id: null, sort: "subject", desc: false };
      return (await call("list_messages", { view, offset: 0, limit: 1 })).rows[0].subject;
    };
    await call("set_setting", { key: "sort", value: "subject:asc" });
    await page.reload();
    const work = await firstBySubject(1);
    await until("one account, by subject", async () => (await subjects())[0] === work);
    assert.match(await title(), /^Inbox — Work/);

    await call("plugin:test|seed", {
      accounts: [{ id: 2, name: "Home", email: "me@home.example" }],
      folders: [{ account: 2, path: "INBOX", role: "inbox" }],
      messages: [{ account: 2, folder: "INBOX", from: "Max <max@home.example>", subject: "Newest of all", date: 1_950_000_000 }],
    });
    await page.reload();
    await until("two accounts", async () => /^Inbox — All accounts/.test(await title()));
    const all = await firstBySubject(null);
    await until("two accounts, by subject", async () => (await subjects())[0] === all);

    await call("set_setting", { key: "sort", value: "date:desc" });
    await page.reload();
    await until("newest first", async () => (await subjects())[0] === "Newest of all");
    assert.match(await title(), /^Inbox — All accounts/);
  });
});
