// The compose window in Debian's Chromium against the real core: the headless host runs the real
// start routine and commands over a seeded store whose account sends through the SMTP fixture
// (aiosmtpd on 127.0.0.1, plain SMTP with sign-in, one recipient refused). Windows are opened at
// the URLs the core builds for them, with the labels it gives them. Needs the headless host and
// `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveDirectory } from "../../scripts/serve.mjs";
import { hostBinary, openBrowser, startHost } from "./support/host.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, "../../dist");
const SMTP_SERVER = path.resolve(here, "../../../tests/support/smtp_server.py");
const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";

const REFUSED = "refused@example.org";

// The fixture in plain mode: AUTH for the account, every message recorded in `dir`.
async function startSmtp(dir) {
  const portFile = path.join(dir, "port");
  const child = spawn("/usr/bin/python3", [
    SMTP_SERVER, "--mode", "plain", "--user", "me@work.example:pw", "--refuse", REFUSED, "--record", dir,
    "--port-file", portFile,
  ], { stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  child.stderr.on("data", (d) => (log += d));
  // A hang guard only: a loaded machine took more than 20 s to start Python and the fixture.
  const end = Date.now() + 300_000;
  while (!existsSync(portFile)) {
    if (Date.now() > end || child.exitCode !== null) throw new Error(`the SMTP fixture did not start:\n${log}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const port = Number(await readFile(portFile, "utf8"));
  return {
    port,
    // Every accepted message: its envelope and its DATA text.
    async messages() {
      const names = (await readdir(dir)).filter((n) => n.endsWith(".json")).sort();
      return Promise.all(names.map(async (n) => ({
        ...JSON.parse(await readFile(path.join(dir, n), "utf8")),
        data: await readFile(path.join(dir, n.replace(/\.json$/, ".eml")), "utf8"),
      })));
    },
    stop: () => new Promise((resolve) => {
      child.once("exit", resolve);
      child.kill("SIGTERM");
    }),
  };
}

describe("the compose window against the real core", { skip }, () => {
  let host;
  let browser;
  let served;
  let smtp;
  let tmp;
  let main;
  let seeded;

  const call = async (cmd, args = {}) => {
    const answer = JSON.parse(await host.invokeText("main", cmd, JSON.stringify(args)));
    if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  const until = async (what, fn, ms = 15_000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out: ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const windowRecord = async (label) => (await host.shell()).windows.find((w) => w.label === label);
  const drafts = async () => (await call("get_folders")).find((f) => f.role === "drafts").total;

  // The compose window the core opened last (after `known` windows), loaded in the browser.
  async function openedWindow(known, options) {
    const w = await until("a compose window", async () => {
      const all = (await host.shell()).windows;
      return all.length > known ? all[all.length - 1] : null;
    });
    assert.match(w.label, /^compose-[0-9a-f]{8}-[0-9a-f]$/);
    return openCompose(w.label, w.url, options);
  }
  async function openCompose(label, url, options = {}) {
    const page = await browser.openWindow(label, `${served.url}${url}`, { size: { width: 800, height: 740 }, ...options });
    page.label = label;
    await page.locator(".composer").waitFor();
    await until("ready", async () => !(await page.getByTitle("Send (Ctrl+Enter)").isDisabled()));
    return page;
  }
  // A compose window opened by the core, as the main window asks for one.
  async function composeWindow(args, options) {
    const known = (await host.shell()).windows.length;
    await call("open_compose", { mode: "new", id: null, accountId: 1, to: null, stash: null, ...args });
    return openedWindow(known, options);
  }
  const field = (page, label) => page.getByLabel(label, { exact: true });
  const editor = (page) => page.locator(".compose-editor");
  const status = (page) => page.locator(".compose-status");
  const closed = async (page) => until("closed", async () => (await windowRecord(page.label))?.open === false);

  before(async () => {
    tmp = await mkdtemp(path.join(os.tmpdir(), "qs-compose-"));
    smtp = await startSmtp(tmp);
    host = await startHost(binary);
    seeded = await call("plugin:test|seed", {
      accounts: [{ id: 1, name: "Work", email: "me@work.example", password: "pw", smtp: { port: smtp.port } }],
      folders: [
        { account: 1, path: "INBOX", role: "inbox" },
        { account: 1, path: "Sent", role: "sent" },
        { account: 1, path: "Drafts", role: "drafts" },
      ],
      messages: [
        {
          account: 1, folder: "INBOX", from: "Ann Bauer <ann@example.org>", to: "Me <me@work.example>",
          subject: "Budget numbers", body: "The budget is attached.", date: 1_900_000_000,
        },
        { account: 1, folder: "INBOX", from: "Bauer, Anton <anton@example.org>", subject: "Hello", date: 1_899_000_000 },
      ],
    });
    // The recovery key counts as saved: on a slow machine the main window is quiet long enough for
    // its reminder to cover the window before the first click.
    await call("recovery_saved");
    served = await serveDirectory(dist);
    browser = await openBrowser(host);
    main = await browser.openWindow("main", `${served.url}index.html`);
  });

  after(async () => {
    await browser?.close();
    await served?.close();
    await host?.stop();
    await smtp?.stop();
    if (tmp) await rm(tmp, { recursive: true, force: true });
  });

  test("a new message from the main window is sent to the SMTP server", async () => {
    await main.locator(".list-row").first().waitFor();
    const known = (await host.shell()).windows.length;
    await main.getByTitle("New message (Ctrl+N)").click();
    const page = await openedWindow(known);
    assert.match((await windowRecord(page.label)).url, /mode=new&account=1$/);
    // The To field has the focus; the window's title follows the subject.
    assert.equal(await field(page, "To").evaluate((e) => e === document.activeElement), true);
    assert.equal(await page.locator(".title-bar-text").textContent(), "New message");
    await page.keyboard.type("carl@example.net");
    await field(page, "Subject").fill("  Lunch on Friday ");
    await until("title", async () => (await windowRecord(page.label)).title === "Lunch on Friday - Quillstork");
    assert.equal(await page.locator(".title-bar-text").textContent(), "Lunch on Friday");
    await editor(page).click();
    await page.keyboard.type("See you at noon.");
    await page.getByTitle("Bold (Ctrl+B)").click();
    await page.keyboard.type(" Bring the plans.");
    await page.getByTitle("Send (Ctrl+Enter)").click();
    await closed(page);
    const [sent] = await smtp.messages();
    assert.deepEqual(sent.rcpt_tos, ["carl@example.net"]);
    assert.equal(sent.auth_user, "me@work.example");
    assert.match(sent.data, /^Subject: +Lunch on Friday/m);
    assert.match(sent.data, /See you at noon\./);
    assert.match(sent.data, /<b>(&nbsp;|\s)*Bring the plans\.<\/b>/);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test("a reply quotes the message and puts the caret above the quote", async () => {
    const id = seeded.messages[0];
    const page = await composeWindow({ mode: "reply", id, accountId: null });
    assert.equal(await field(page, "To").inputValue(), "Ann Bauer <ann@example.org>");
    assert.equal(await field(page, "Subject").inputValue(), "Re: Budget numbers");
    assert.equal(await page.locator(".title-bar-text").textContent(), "Re: Budget numbers");
    assert.match(await editor(page).locator("blockquote").textContent(), /The budget is attached\./);
    assert.deepEqual(
      await editor(page).evaluate((e) => {
        const r = document.getSelection().getRangeAt(0);
        return [document.activeElement === e, r.startContainer === e, r.startOffset, r.collapsed];
      }),
      [true, true, 0, true],
    );
    await page.keyboard.type("Thanks, Ann.");
    await page.keyboard.press("Control+Enter");
    await closed(page);
    const sent = (await smtp.messages()).at(-1);
    assert.deepEqual(sent.rcpt_tos, ["ann@example.org"]);
    assert.match(sent.data, /^Subject: Re: Budget numbers/m);
    assert.match(sent.data, /Thanks, Ann\.[\s\S]*The budget is attached\./);
    await page.close();
  });

  test("suggestions after two characters, a name with a comma quoted", async () => {
    const page = await composeWindow({ mode: "new", accountId: 1 });
    const to = field(page, "To");
    await to.pressSequentially("a");
    await page.waitForTimeout(300);
    assert.equal(await page.locator(".suggestion").count(), 0);
    await to.pressSequentially("n");
    await page.locator(".suggestion").first().waitFor();
    const names = await page.locator(".suggestion .suggestion-name").allTextContents();
    assert.ok(names.includes("Ann Bauer") && names.includes("Bauer, Anton"), names.join(" | "));
    await page.locator(".suggestion", { hasText: "Bauer, Anton" }).click();
    assert.equal(await to.inputValue(), '"Bauer, Anton" <anton@example.org>, ');
    assert.equal(await to.evaluate((e) => e === document.activeElement), true);
    await to.pressSequentially("ann");
    await page.locator(".suggestion").first().waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".suggestion").count(), 0);
    assert.equal(await to.inputValue(), '"Bauer, Anton" <anton@example.org>, ann');
    await to.pressSequentially("@");
    await page.locator(".suggestion.on").waitFor();
    await page.keyboard.press("Enter");
    assert.equal(await to.inputValue(), '"Bauer, Anton" <anton@example.org>, Ann Bauer <ann@example.org>, ');
    await page.close();
  });

  test("Tab and Enter take no suggestion that was for earlier letters", async () => {
    for (const key of ["Tab", "Enter"]) {
      // The answers for the later letters are held back, as on a busy machine.
      let hold = false;
      const held = [];
      const invoke = (label, cmd, argsText) => {
        const answer = host.invokeText(label, cmd, argsText);
        if (cmd !== "suggest_contacts" || !hold) return answer;
        return new Promise((resolve) => held.push(() => resolve(answer)));
      };
      const page = await composeWindow({ mode: "new", accountId: 1 }, { invoke });
      const to = page.getByRole("textbox", { name: "To", exact: true });
      await to.pressSequentially("an");
      await page.locator(".suggestion").first().waitFor();
      hold = true;
      await to.pressSequentially("x@example.net");
      await until("the last letters asked for", async () => held.length === "x@example.net".length);
      await page.keyboard.press(key);
      assert.equal(await to.inputValue(), "anx@example.net", key);
      const next = key === "Tab" ? field(page, "Subject") : to;
      assert.equal(await next.evaluate((e) => e === document.activeElement), true, key);
      for (const answer of held) answer();
      await page.close();
    }
  });

  test("a draft is saved, reopened and discarded", async () => {
    const before = await drafts();
    const page = await composeWindow({ mode: "new", accountId: 1 });
    await page.getByRole("button", { name: "Cc / Bcc" }).click();
    await field(page, "To").fill("dora@example.net");
    await field(page, "Bcc").fill("eve@example.net");
    await field(page, "Subject").fill("Plans for May");
    await editor(page).click();
    await page.keyboard.type("First thoughts.");
    await page.keyboard.press("Control+s");
    await until("saved", async () => /^Draft saved at \d\d:\d\d$/.test(await status(page).textContent()));
    assert.equal(await drafts(), before + 1);
    // Saving again replaces the stored draft.
    await page.keyboard.type(" More.");
    assert.equal(await status(page).textContent(), "");
    await page.getByTitle("Save draft (Ctrl+S)").click();
    await until("saved again", async () => /^Draft saved at/.test(await status(page).textContent()));
    assert.equal(await drafts(), before + 1);
    await page.getByTitle("Close").click();
    await closed(page);
    await page.close();

    const list = await call("list_messages", {
      view: { account_id: 1, kind: "role", role: "drafts", folder_id: null, sort: "date", desc: true },
      offset: 0,
      limit: 10,
    });
    const stored = list.rows.find((r) => r.subject === "Plans for May");
    const reopened = await composeWindow({ mode: "draft", id: stored.id, accountId: null });
    assert.equal(await field(reopened, "To").inputValue(), "dora@example.net");
    assert.equal(await field(reopened, "Bcc").inputValue(), "eve@example.net");
    assert.equal(await field(reopened, "Subject").inputValue(), "Plans for May");
    assert.match(await editor(reopened).textContent(), /^First thoughts\. More\.$/);
    await reopened.getByTitle("Discard this message").click();
    await closed(reopened);
    await until("discarded", async () => (await drafts()) === before);
    await reopened.close();
  });

  test("sending without a recipient, and a recipient the server refuses", async () => {
    const page = await composeWindow({ mode: "new", accountId: 1 });
    await field(page, "Subject").fill("Nobody");
    await page.getByTitle("Send (Ctrl+Enter)").click();
    await until("no recipient", async () => (await status(page).textContent()) === "Add at least one recipient.");
    assert.match(await status(page).getAttribute("class"), /error-text/);
    const count = (await smtp.messages()).length;
    await field(page, "To").fill(REFUSED);
    await page.getByTitle("Send (Ctrl+Enter)").click();
    await until("refused", async () => (await status(page).textContent()).includes(REFUSED));
    // The composer stays open with its content and can be used again.
    assert.equal((await windowRecord(page.label)).open, true);
    assert.equal(await field(page, "To").inputValue(), REFUSED);
    assert.equal(await page.getByTitle("Send (Ctrl+Enter)").isDisabled(), false);
    assert.equal((await smtp.messages()).length, count);
    await page.close();
  });

  test("closing with unsaved changes asks first", async () => {
    const before = await drafts();
    const page = await composeWindow({ mode: "new", accountId: 1 });
    const ask = () => page.evaluate(() => window.__QS__._closeRequested());
    const question = page.getByRole("dialog", { name: "Save this message as a draft?" });
    // Nothing typed: the window closes at once.
    await field(page, "Subject").fill("Unsaved");
    assert.equal(await ask(), false);
    await question.getByText("It has changes that have not been saved.").waitFor();
    await question.getByRole("button", { name: "Keep writing" }).click();
    await question.waitFor({ state: "detached" });
    assert.equal((await windowRecord(page.label)).open, true);
    // The window's own Close button asks too; "Don't save" closes and stores nothing.
    await page.getByTitle("Close").click();
    await question.getByRole("button", { name: "Don't save" }).click();
    await closed(page);
    assert.equal(await drafts(), before);
    await page.close();

    const untouched = await composeWindow({ mode: "new", accountId: 1 });
    assert.equal(await untouched.evaluate(() => window.__QS__._closeRequested()), true);
    await closed(untouched);
    await untouched.close();

    // A composer taken from the stash is unsaved from the start; "Save draft" stores it and closes.
    const key = await call("stash_put", {
      value: { account_id: 1, to: "zoe@example.com", cc: "", bcc: "", subject: "Moved over", html: "<div>Half written</div>", attachments: [], in_reply_to: null, references: null, reply_to_id: null, draft_id: null },
    });
    const moved = await composeWindow({ mode: "stash", stash: key, accountId: null });
    assert.equal(await field(moved, "Subject").inputValue(), "Moved over");
    assert.equal(await editor(moved).textContent(), "Half written");
    assert.equal(await moved.evaluate(() => window.__QS__._closeRequested()), false);
    await moved.getByRole("dialog", { name: "Save this message as a draft?" }).getByRole("button", { name: "Save draft" }).click();
    await closed(moved);
    assert.equal(await drafts(), before + 1);
    assert.deepEqual(moved.problems, []);
    await moved.close();
  });

  test("files dropped on the window are attached and sent", async () => {
    const file = path.join(tmp, "notes.txt");
    await writeFile(file, "attached notes\n".repeat(100));
    const page = await composeWindow({ mode: "new", accountId: 1 });
    const drop = (paths) => page.evaluate((p) => window.__QS__._dragDrop({ type: "drop", paths: p }), paths);
    // A path the desktop never saw dropped is left out without an error.
    await drop([file]);
    await page.waitForTimeout(300);
    assert.equal(await page.locator(".attachment-chip").count(), 0);
    await call("plugin:test|drop", { label: page.label, paths: [file] });
    await drop([file]);
    const chip = page.locator(".attachment-chip");
    await chip.waitFor();
    assert.equal(await chip.getAttribute("title"), file);
    assert.equal(await chip.locator(".attachment-name").textContent(), "notes.txt");
    assert.equal(await chip.locator(".attachment-size").textContent(), "1.5 KB");
    await drop([file]);
    await page.waitForTimeout(300);
    assert.equal(await chip.count(), 1);
    await field(page, "To").fill("fred@example.net");
    await field(page, "Subject").fill("Notes");
    await page.getByTitle("Send (Ctrl+Enter)").click();
    await closed(page);
    const sent = (await smtp.messages()).at(-1);
    assert.match(sent.data, /filename="?notes\.txt/);
    await page.close();
  });

  test("links are built from the text, pictures pasted go into the text", async () => {
    const page = await composeWindow({ mode: "new", accountId: 1 });
    await editor(page).click();
    const addLink = async (text) => {
      await page.getByTitle("Insert link").click();
      const input = page.locator(".link-field input");
      assert.equal(await input.inputValue(), "https://");
      await input.fill(text);
      await input.press("Enter");
    };
    await addLink("example.com/a");
    await addLink("ftp://files.example");
    assert.equal(await status(page).textContent(), "Links must start with https://, http:// or mailto:");
    const hostile = 'https://x.example/"><img src=x onerror="window.__hit=1">';
    await addLink(hostile);
    await addLink("mailto:ann%zz@example.org");
    const links = await editor(page).locator("a").evaluateAll((as) => as.map((a) => [a.getAttribute("href"), a.textContent]));
    assert.deepEqual(links, [
      ["https://example.com/a", "https://example.com/a"],
      ['https://x.example/%22><img src=x onerror=%22window.__hit=1%22>', hostile],
      ["mailto:ann%zz@example.org", "mailto:ann%zz@example.org"],
    ]);
    assert.equal(await editor(page).locator("img").count(), 0);
    // A link in the text is not followed.
    await editor(page).locator("a").first().click();
    assert.equal(page.url().includes("view=compose"), true);

    await page.evaluate(() => {
      const png = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([png], "dot.png", { type: "image/png" }));
      document.querySelector(".compose-editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await editor(page).locator("img").waitFor();
    assert.match(await editor(page).locator("img").getAttribute("src"), /^data:image\/png;base64,iVBOR/);
    assert.equal(await page.evaluate(() => window.__hit), undefined);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
