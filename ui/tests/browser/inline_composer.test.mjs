// The inline composer in Debian's Chromium against the real core: replies and drafts written in
// the main window's reading pane and in a message window, saved as a draft before the window
// switches away, and handed through the stash to a compose window of their own. The headless host
// runs the real commands over a seeded store whose database refuses one subject, so that a save
// fails. Needs the headless host and `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveDirectory } from "../../scripts/serve.mjs";
import { hostBinary, openBrowser, startHost, until } from "./support/host.mjs";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");
const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";

const REFUSED = "The store refused this draft";

describe("the inline composer against the real core", { skip }, () => {
  let host;
  let browser;
  let served;
  let page;
  let seeded;

  const call = (cmd, args) => host.call(cmd, args);
  const row = (subject) => page.locator(".list-row", { has: page.locator(".subject", { hasText: subject }) });
  const pane = () => page.locator(".reading-pane");
  const head = (p = page) => p.locator(".composer-head");
  const field = (p, label) => p.locator(".composer").getByLabel(label, { exact: true });
  const editor = (p = page) => p.locator(".compose-editor");
  const toast = () => page.locator(".toast");
  const drafts = async () => (await call("get_folders")).find((f) => f.role === "drafts").total;
  const windows = async (prefix) => (await host.shell()).windows.filter((w) => w.label.startsWith(prefix));
  const newestOpen = (list) => list.at(-1)?.open;
  const ready = (p) => until("the composer is ready", async () => !(await p.getByTitle("Send (Ctrl+Enter)").isDisabled()));

  async function replyInline(subject) {
    await row(subject).click();
    await page.locator(".reader").waitFor();
    await page.getByTitle("Reply (Ctrl+R)").click();
    await head().getByText("Reply", { exact: true }).waitFor();
    await ready(page);
  }

  before(async () => {
    host = await startHost(binary);
    seeded = await call("plugin:test|seed", {
      accounts: [{ id: 1, name: "Work", email: "me@work.example" }],
      folders: [
        { account: 1, path: "INBOX", role: "inbox" },
        { account: 1, path: "Drafts", role: "drafts" },
        { account: 1, path: "Archive", role: "archive" },
      ],
      messages: [
        { account: 1, folder: "INBOX", from: "Ann Bauer <ann@example.org>", subject: "Budget numbers", body: "The budget is attached.", date: 1_900_000_000, seen: true },
        { account: 1, folder: "INBOX", from: "Carl <carl@example.net>", subject: "Lunch", date: 1_899_000_000, seen: true },
        { account: 1, folder: "Drafts", from: "Me <me@work.example>", to: "Dora <dora@example.net>", subject: "Half a plan", body: "So far.", date: 1_898_000_000, seen: true, draft: true },
      ],
      sql: [
        `CREATE TRIGGER refuse_draft BEFORE INSERT ON messages WHEN NEW.subject = 'Refused'
         BEGIN SELECT RAISE(ABORT, '${REFUSED}'); END;`,
      ],
    });
    // The recovery key counts as saved, so its reminder stays away from these tests.
    await call("recovery_saved");
    served = await serveDirectory(dist);
    browser = await openBrowser(host);
    page = await browser.openWindow("main", `${served.url}index.html`);
    await row("Budget numbers").waitFor();
  });

  after(async () => {
    await browser?.close();
    await served?.close();
    await host?.stop();
  });

  test("a reply opens in the reading pane, and closes back to the message or is saved when another opens", async () => {
    const known = (await windows("compose-")).length;
    await replyInline("Budget numbers");
    assert.equal(await pane().getAttribute("class"), "reading-pane composing");
    assert.equal(await field(page, "To").inputValue(), "Ann Bauer <ann@example.org>");
    assert.equal(await field(page, "Subject").inputValue(), "Re: Budget numbers");
    assert.match(await editor().locator("blockquote").textContent(), /The budget is attached\./);
    assert.equal((await windows("compose-")).length, known);
    // Nothing typed: Close closes without a question.
    await head().getByTitle("Close").click();
    await page.locator(`.reader[data-message-id="${seeded.messages[0]}"]`).waitFor();

    // With text typed, opening another message keeps the text as a draft first.
    const before = await drafts();
    await replyInline("Budget numbers");
    await editor().click();
    await page.keyboard.type("Numbers look fine.");
    await row("Lunch").click();
    await toast().getByText("Your message was saved to Drafts.", { exact: true }).waitFor();
    await page.locator(`.reader[data-message-id="${seeded.messages[1]}"]`).waitFor();
    assert.equal(await drafts(), before + 1);
    assert.deepEqual(page.problems, []);
  });

  test("switching folders saves unsaved text as a draft, and stays when that fails", async () => {
    // The previous test's toast has gone (it lasts 6 s), so a toast here is this test's own.
    await toast().waitFor({ state: "detached", timeout: 10_000 });
    const before = await drafts();
    await replyInline("Budget numbers");
    await field(page, "Subject").fill("Refused");
    await editor().click();
    await page.keyboard.type("Numbers look fine.");
    const archive = page.locator('.sidebar [data-role="archive"]');
    await archive.click();
    const status = page.locator(".compose-status");
    await until("the refusal", async () => (await status.textContent()).includes(REFUSED));
    assert.match(await status.getAttribute("class"), /error-text/);
    assert.match(await page.locator(".list-title").textContent(), /^Inbox/);
    assert.equal(await toast().count(), 0);
    assert.equal(await drafts(), before);

    await field(page, "Subject").fill("Re: Budget numbers");
    await archive.click();
    await toast().getByText("Your message was saved to Drafts.", { exact: true }).waitFor();
    await until("switched", async () => /^Archive/.test(await page.locator(".list-title").textContent()));
    assert.equal(await head().count(), 0);
    assert.equal(await drafts(), before + 1);
    await page.locator('.sidebar [data-role="inbox"]').click();
  });

  test("the pop-out hands the draft through the stash to a compose window", async () => {
    const known = (await windows("compose-")).length;
    await replyInline("Lunch");
    await editor().click();
    await page.keyboard.type("Noon works.");
    await head().getByTitle("Open in a separate window").click();
    const win = await until("a compose window", async () => (await windows("compose-"))[known]);
    const key = win.url.match(/^index\.html\?view=compose&mode=stash&stash=([0-9a-f]{32})$/)?.[1];
    assert.ok(key, win.url);
    await page.locator(`.reader[data-message-id="${seeded.messages[1]}"]`).waitFor();

    const moved = await browser.openWindow(win.label, `${served.url}${win.url}`, { size: { width: 800, height: 740 } });
    await ready(moved);
    assert.equal(await head(moved).count(), 0);
    assert.equal(await field(moved, "To").inputValue(), "Carl <carl@example.net>");
    assert.equal(await field(moved, "Subject").inputValue(), "Re: Lunch");
    assert.match(await editor(moved).textContent(), /Noon works\./);
    assert.match(await editor(moved).locator("blockquote").textContent(), /Some text\./);
    // The stash gave it away: the key is used up.
    assert.equal(await call("stash_take", { key }), null);
    assert.deepEqual(moved.problems, []);
    await moved.close();
  });

  test("a double-clicked draft is continued inline; discarding it empties the pane", async () => {
    const before = await drafts();
    await page.locator('.sidebar [data-role="drafts"]').click();
    await row("Half a plan").dblclick();
    await head().getByText("Draft", { exact: true }).waitFor();
    await ready(page);
    assert.equal(await field(page, "To").inputValue(), "Dora <dora@example.net>");
    assert.equal(await field(page, "Subject").inputValue(), "Half a plan");
    assert.equal((await windows("message-")).length, 0);
    await page.getByTitle("Discard this message").click();
    await pane().getByText("Select a message to read it").waitFor();
    await until("gone from the list", async () => (await row("Half a plan").count()) === 0);
    assert.equal(await drafts(), before - 1);
    await page.locator('.sidebar [data-role="inbox"]').click();
    assert.deepEqual(page.problems, []);
  });

  test("in a message window a reply is written inline and pops out to a compose window", async () => {
    const id = seeded.messages[0];
    await call("open_message_window", { id });
    const win = (await windows("message-")).at(-1);
    const mw = await browser.openWindow(win.label, `${served.url}${win.url}`, { size: { width: 860, height: 760 } });
    await mw.locator(".reader").waitFor();
    await mw.getByTitle("Reply (Ctrl+R)").click();
    await head(mw).getByText("Reply", { exact: true }).waitFor();
    await ready(mw);
    assert.equal(await field(mw, "Subject").inputValue(), "Re: Budget numbers");
    // Closing the window with typed text asks first and keeps the window.
    await editor(mw).click();
    await mw.keyboard.type("Draft words");
    await mw.locator(".title-bar .wc-close").click();
    await mw.getByText("Save this message as a draft?").waitFor();
    assert.ok(newestOpen(await windows("message-")));
    await mw.getByRole("button", { name: "Keep writing" }).click();
    await editor(mw).getByText("Draft words").waitFor();
    await mw.getByTitle("Discard this message").click();
    await mw.locator(`.reader[data-message-id="${id}"]`).waitFor();
    await mw.getByTitle("Reply (Ctrl+R)").click();
    await head(mw).getByText("Reply", { exact: true }).waitFor();
    await ready(mw);
    // Escape leaves the window alone while a composer is open in it.
    await mw.keyboard.press("Escape");
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(newestOpen(await windows("message-")));
    // Closed without changes: the message shows again.
    await head(mw).getByTitle("Close").click();
    await mw.locator(`.reader[data-message-id="${id}"]`).waitFor();

    await mw.getByTitle("Forward").click();
    await head(mw).getByText("Forward", { exact: true }).waitFor();
    await ready(mw);
    await field(mw, "To").fill("fred@example.net");
    const known = (await windows("compose-")).length;
    await head(mw).getByTitle("Open in a separate window").click();
    const compose = await until("a compose window", async () => (await windows("compose-"))[known]);
    assert.match(compose.url, /mode=stash&stash=[0-9a-f]{32}$/);
    await mw.locator(`.reader[data-message-id="${id}"]`).waitFor();
    const moved = await browser.openWindow(compose.label, `${served.url}${compose.url}`);
    await ready(moved);
    assert.equal(await field(moved, "To").inputValue(), "fred@example.net");
    assert.equal(await field(moved, "Subject").inputValue(), "Fwd: Budget numbers");
    assert.deepEqual(mw.problems, []);
    // With the message shown again, Escape closes its window.
    await mw.keyboard.press("Escape");
    await until("closed by Escape", async () => !newestOpen(await windows("message-")));
    await moved.close();
    await mw.close();
  });
});
