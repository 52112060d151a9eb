// The reader and the message window in Debian's Chromium against the real core (the headless host,
// with a recording opener and scripted file dialogs in place of the desktop's). The messages are
// stored whole, as sync would store them; their web pictures and every address a hostile body
// names point at a counting server on 127.0.0.1, so a request that leaves the page is seen.
// Needs the headless host and `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveDirectory } from "../../scripts/serve.mjs";
import { hostBinary, openBrowser, startHost, until } from "./support/host.mjs";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");
const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);
const PDF = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// Counts every request by path; answers pictures with a 1x1 PNG.
async function countingServer() {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { "Content-Type": req.url.endsWith(".png") ? "image/png" : "text/plain" });
    res.end(req.url.endsWith(".png") ? PNG : "x");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    hits,
    close: () => new Promise((r) => server.close(r)),
  };
}

function htmlMessage({ from, to = "Me <me@work.example>", cc, subject, html, attach }) {
  let raw = `From: ${from}\r\nTo: ${to}\r\n${cc ? `Cc: ${cc}\r\n` : ""}Subject: ${subject}\r\nMIME-Version: 1.0\r\n`;
  if (!attach) return `${raw}Content-Type: text/html; charset=utf-8\r\n\r\n${html}\r\n`;
  raw += 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n';
  raw += `--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n${html}\r\n`;
  for (const [name, type, body] of attach) {
    raw += `--b\r\nContent-Type: ${type}\r\nContent-Disposition: attachment; filename="${name}"\r\n`;
    raw += `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(body).toString("base64")}\r\n`;
  }
  return `${raw}--b--\r\n`;
}

// Hostile bodies: each tries to run script, leave the page or fetch from the counting server.
const hostile = (c) => [
  ["script", `<p>a</p><script>top.__pwned = "script"; new Image().src = "${c}/script";</script>`],
  ["handlers", `<img src="x" onerror="top.__pwned='onerror'"><body onload="top.__pwned='onload'"><p onmouseover="top.__pwned='over'">hover</p>`],
  ["javascript link", `<a href="javascript:top.__pwned='link'">click me</a>`],
  ["svg", `<svg onload="top.__pwned='svg'"><script>top.__pwned='svg script'</script><image href="${c}/svg.png"/></svg>`],
  ["form", `<form action="${c}/form" method="post"><input name="q" value="x"><button>Send</button></form>`],
  ["meta refresh", `<meta http-equiv="refresh" content="0;url=${c}/refresh"><p>wait</p>`],
  [
    "css",
    `<style>@import url(${c}/import.css); body{background:url(${c}/bg.png)} @font-face{font-family:X;src:url(${c}/font)} p{font-family:X}</style>` +
      `<div style="background-image:url(${c}/inline.png)">styled</div><link rel="stylesheet" href="${c}/link.css"><p>text</p>`,
  ],
  [
    "embedded",
    `<iframe src="${c}/frame"></iframe><object data="${c}/object"></object><embed src="${c}/embed">` +
      `<video poster="${c}/poster.png"></video><img srcset="${c}/srcset.png 2x"><base href="${c}/"><img src="rel.png">`,
  ],
];

describe("the reader and the message window against the real core", { skip }, () => {
  let host;
  let browser;
  let served;
  let pictures;
  let page;
  let seeded;
  let saveDir;
  const ids = {};

  const call = (cmd, args) => host.call(cmd, args);
  const row = (subject) => page.locator(".list-row", { has: page.locator(".subject", { hasText: subject }) });
  const body = (p = page) => p.frameLocator("iframe.mail-body");
  // The page's own faults, not the frame's policy at work: blocked pictures, and the test's
  // init scripts that Chromium also offers the sandboxed frame.
  const faults = (p) =>
    p.problems.filter(
      (t) => !/^console: Loading the image .* violates the following Content Security Policy/.test(t) &&
        !t.startsWith("console: Blocked script execution in 'about:srcdoc'"),
    );
  const newest = (shell, prefix) => shell.windows.filter((w) => w.label.startsWith(prefix)).at(-1);
  async function open(subject) {
    await row(subject).click();
    await page.locator(`.reader[data-message-id="${ids[subject]}"]`).waitFor();
    await body().locator("body").waitFor();
  }

  before(async () => {
    pictures = await countingServer();
    const c = pictures.base;
    saveDir = await mkdtemp(path.join(os.tmpdir(), "qs-saved-"));
    host = await startHost(binary);
    const messages = [
      {
        subject: "Spring sale",
        from: "Shop News <News@Shop.example>",
        cc: "Bea <bea@example.org>",
        html:
          `<p>Hello</p><img alt="banner" src="${c}/sale.png">` +
          `<p><a href="https://login.evil.example/account">https://www.shop.example/account</a></p>` +
          `<p><a href="https://www.shop.example/">our shop</a></p>` +
          `<p><a href="mailto:sales%40shop.example?subject=Question">write to us</a></p>` +
          `<p style="margin-top:900px">end</p>`,
        attach: [["report.pdf", "application/pdf", PDF], ["photo.png", "image/png", PNG]],
      },
      { subject: "More news", from: "Shop News <news@shop.example>", html: `<p>Again</p><img src="${c}/again.png">` },
      { subject: "Quiet one", from: "Carl <carl@example.net>", to: "", html: "<p>Nothing remote.</p>" },
      ...hostile(c).map(([name, html]) => ({ subject: `Hostile ${name}`, from: "Mallory <m@evil.example>", html })),
    ];
    seeded = await call("plugin:test|seed", {
      accounts: [{ id: 1, name: "Work", email: "me@work.example" }],
      folders: [
        { account: 1, path: "INBOX", role: "inbox" },
        { account: 1, path: "Trash", role: "trash" },
        { account: 1, path: "Kept", role: "", local: true },
      ],
      messages: [
        ...messages.map((m, i) => ({ account: 1, folder: "INBOX", raw: htmlMessage(m), date: 1_900_000_000 - i * 60, seen: true })),
        { account: 1, folder: "Kept", raw: htmlMessage({ subject: "Kept here", from: "Dora <dora@home.example>", html: "<p>local</p>" }), date: 1_800_000_000, seen: false },
        { account: 1, folder: "INBOX", raw: htmlMessage({ subject: "Unread news", from: "Shop News <news@shop.example>", html: "<p>x</p>" }), date: 1_700_000_000, seen: false },
      ],
    });
    [...messages.map((m) => m.subject), "Kept here", "Unread news"].forEach((s, i) => (ids[s] = seeded.messages[i]));
    // The recovery key counts as saved, so its reminder stays away from these tests.
    await call("recovery_saved");
    served = await serveDirectory(dist);
    browser = await openBrowser(host);
    page = await browser.openWindow("main", `${served.url}index.html`);
    page.requests = [];
    // Requests that went out and were answered (the policy's refusals never leave the page).
    page.on("requestfinished", (r) => page.requests.push(r.url()));
    await row("Spring sale").waitFor();
  });

  after(async () => {
    await browser?.close();
    await served?.close();
    await host?.stop();
    await pictures?.close();
    if (saveDir) await rm(saveDir, { recursive: true, force: true });
  });

  test("the body shows in a sandboxed frame under its own policy, with web pictures held back", async () => {
    await open("Spring sale");
    const frame = page.locator("iframe.mail-body");
    assert.equal(await frame.getAttribute("sandbox"), "allow-same-origin");
    assert.equal(await frame.getAttribute("title"), "Message");
    const doc = await frame.getAttribute("srcdoc");
    assert.match(doc, /<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'; font-src data: 'self';">/);
    await body().getByText("Hello").waitFor();
    // The frame is as tall as its body; the reader scrolls, not the frame.
    assert.ok((await frame.evaluate((f) => f.getBoundingClientRect().height)) > 900);

    // The head: sender, recipients with "me", the account chip.
    const reader = page.locator(".reader");
    assert.equal(await reader.locator(".reader-from-name").textContent(), "Shop News");
    assert.equal(await reader.locator(".reader-from-addr").textContent(), "News@Shop.example");
    assert.equal(await reader.locator(".reader-to").textContent(), "to me, Bea");
    assert.equal(await reader.locator(".reader-to").getAttribute("title"), "To: Me <me@work.example>\nCc: Bea <bea@example.org>");
    assert.equal(await reader.locator(".avatar").textContent(), "SN");
    await reader.locator(".account-chip", { hasText: "Work" }).waitFor();

    const banner = page.locator(".pictures-banner");
    await banner.getByText("Pictures hosted on the web are hidden, so the sender cannot tell that you opened this message.").waitFor();
    assert.equal(await banner.getByRole("button", { name: "Always show pictures" }).getAttribute("title"), "Always show pictures in mail from News@Shop.example");
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(pictures.hits, [], "no request for the picture before Show pictures");

    await banner.getByRole("button", { name: "Show pictures", exact: true }).click();
    await banner.waitFor({ state: "detached" });
    await until("the picture loaded", () => pictures.hits.includes("/sale.png"));
    assert.match(await frame.getAttribute("srcdoc"), /img-src data: cid: https: http:;/);
    assert.equal(await body().locator("img").evaluate((i) => i.complete && i.naturalWidth), 1);

    // The choice is for this message only.
    await open("More news");
    await page.locator(".pictures-banner").waitFor();
    await open("Spring sale");
    await page.locator(".pictures-banner").waitFor();
    assert.deepEqual(pictures.hits, ["/sale.png"]);
  });

  test("the link tip names a different domain, and links open outside the frame", async () => {
    await open("Spring sale");
    await body().getByText("https://www.shop.example/account").hover();
    const tip = page.locator(".link-tip");
    await tip.waitFor();
    assert.equal(await tip.getAttribute("class"), "link-tip odd");
    assert.equal(
      await tip.locator(".link-tip-warning").textContent(),
      "Goes to evil.example, not shop.example where this was sent from",
    );
    assert.equal(await tip.locator(".link-tip-target").textContent(), "https://login.evil.example/account");
    // Below the link, inside the window.
    const linkBox = await body().getByText("https://www.shop.example/account").boundingBox();
    const tipBox = await tip.boundingBox();
    assert.ok(Math.abs(tipBox.x - Math.max(8, linkBox.x)) < 1 && tipBox.y >= linkBox.y + linkBox.height, JSON.stringify({ linkBox, tipBox }));

    await body().getByText("our shop").hover();
    await until("a plain tip", async () => (await tip.getAttribute("class")) === "link-tip");
    assert.equal(await tip.textContent(), "https://www.shop.example/");
    await body().getByText("write to us").hover();
    await until("the mail address", async () => (await tip.textContent()) === "sales@shop.example?subject=Question");
    await body().getByText("Hello").hover();
    await tip.waitFor({ state: "detached" });

    // A web link goes to the system's browser; the frame stays on the message.
    await body().getByText("https://www.shop.example/account").click();
    await until("opened", async () => (await call("plugin:test|opened")).links.length === 1);
    assert.deepEqual((await call("plugin:test|opened")).links, ["https://login.evil.example/account"]);
    await body().getByText("Hello").waitFor();

    // A mail link opens a composer addressed to the address before "?".
    await body().getByText("write to us").click();
    const compose = await until("a compose window", async () => newest(await host.shell(), "compose-"));
    assert.equal(compose.url, "index.html?view=compose&mode=new&account=1&to=sales@shop.example");

    // Ctrl+R with the focus in the body replies to the message, in the reading pane.
    await body().getByText("Hello").click();
    await page.keyboard.press("Control+r");
    const head = page.locator(".reading-pane .composer-head");
    await head.getByText("Reply", { exact: true }).waitFor();
    await head.getByTitle("Close").click();
    await page.locator(`.reader[data-message-id="${ids["Spring sale"]}"]`).waitFor();
    assert.deepEqual(faults(page), []);
  });

  test("attachments open and save through the core", async () => {
    await open("Spring sale");
    const tiles = page.locator(".attachment");
    assert.deepEqual(await tiles.evaluateAll((els) => els.map((e) => e.getAttribute("title"))), ["Open report.pdf", "Open photo.png"]);
    assert.equal(await tiles.nth(0).locator(".attachment-size").textContent(), `${PDF.length} B`);
    await tiles.nth(0).click();
    await until("staged and opened", async () => (await call("plugin:test|opened")).files.length === 1);
    const [staged] = (await call("plugin:test|opened")).files;
    assert.match(staged, new RegExp(`/staging/open/${ids["Spring sale"]}-0/report\\.pdf$`));
    assert.equal(await readFile(staged, "utf8"), PDF);

    const target = path.join(saveDir, "copy.png");
    await call("plugin:test|dialogs", { save: target });
    await tiles.nth(1).getByTitle("Save as…").click();
    await until("saved", async () => (await readFile(target).catch(() => null))?.equals(PNG));
    const { asked } = await call("plugin:test|dialogs");
    assert.match(asked.at(-1), /^save main \| .* \| photo\.png \| $/);
    // Saving did not also open it.
    assert.equal((await call("plugin:test|opened")).files.length, 1);

    // A refusal reaches the toast: nothing chosen is no error, but a missing message is.
    await call("plugin:test|dialogs", { save: null });
    await tiles.nth(1).getByTitle("Save as…").click();
    await until("asked again", async () => (await call("plugin:test|dialogs")).asked.length === 2);
    assert.equal(await page.locator(".toast").count(), 0);
  });

  test("Always show pictures remembers the sender in lower case", async () => {
    await open("More news");
    await page.locator(".pictures-banner").getByRole("button", { name: "Always show pictures" }).click();
    await page.locator(".pictures-banner").waitFor({ state: "detached" });
    await until("saved", async () => (await call("get_settings")).remote_senders === "news@shop.example");
    await until("its picture", () => pictures.hits.includes("/again.png"));
    // Another message from the same sender shows its pictures at once.
    await open("Spring sale");
    assert.equal(await page.locator(".pictures-banner").count(), 0);
    assert.match(await page.locator("iframe.mail-body").getAttribute("srcdoc"), /img-src data: cid: https: http:;/);
    await open("Quiet one");
    assert.equal(await page.locator(".reader-to").textContent(), "to undisclosed recipients");
    assert.equal(await page.locator(".pictures-banner").count(), 0);
  });

  test("hostile bodies run no script and fetch nothing", async () => {
    const before = pictures.hits.length;
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      d.dismiss();
    });
    const pageOrigin = new URL(served.url).origin;
    page.requests.length = 0;
    for (const [name] of hostile(pictures.base)) {
      await open(`Hostile ${name}`);
      const frame = body();
      // What the sanitiser left of the bait is clicked or hovered as a reader would.
      for (const [what, act] of [["text=click me", "click"], ["button", "click"], ["text=hover", "hover"]]) {
        const el = frame.locator(what);
        if (await el.count()) await el.first()[act]({ timeout: 2000 }).catch(() => {});
      }
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await page.evaluate(() => window.__pwned ?? null), null, name);
    }
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(pictures.hits.slice(before), [], "requests to the counting server");
    assert.deepEqual(page.requests.filter((u) => !u.startsWith(pageOrigin) && !u.startsWith("data:")), []);
    assert.deepEqual(dialogs, []);
    assert.deepEqual((await call("plugin:test|opened")).links, ["https://login.evil.example/account"]);
    // The page is still the program's page.
    assert.equal(new URL(page.url()).origin, pageOrigin);
  });

  test("the message window: its own window, title, actions, and the question before deleting for good", async () => {
    await open("Spring sale");
    await page.getByTitle("Open in a separate window").click();
    let win = await until("a message window", async () => newest(await host.shell(), "message-"));
    assert.equal(win.url, `index.html?view=message&id=${ids["Spring sale"]}`);
    const mw = await browser.openWindow(win.label, win.url, { size: win });
    await mw.locator(".reader").waitFor();
    await until("titled", async () => newest(await host.shell(), "message-").title === "Spring sale - Quillstork");
    assert.equal(await mw.locator(".title-bar-text").textContent(), "Spring sale");
    assert.equal(await mw.getByTitle("Open in a separate window").count(), 0);
    await body(mw).getByText("Hello").waitFor();
    // The sender's pictures always show (the rule of the previous test), here too.
    assert.equal(await mw.locator(".pictures-banner").count(), 0);

    // The star changes at once and in the store.
    await mw.getByTitle("Add star").click();
    await mw.getByTitle("Remove star").waitFor();
    await until("starred", async () => (await call("get_message", { id: ids["Spring sale"] })).flagged);

    // Links and attachments work as in the reading pane.
    await body(mw).getByText("our shop").click();
    await until("opened", async () => (await call("plugin:test|opened")).links.at(-1) === "https://www.shop.example/");

    // "Mark as unread" marks it and closes the window.
    await mw.getByTitle("More").click();
    await mw.getByRole("menuitem", { name: "Mark as unread" }).click();
    await until("closed", async () => !newest(await host.shell(), "message-").open);
    assert.equal((await call("get_message", { id: ids["Spring sale"] })).seen, false);
    assert.deepEqual(faults(mw), []);
    await mw.close();

    // A message kept only on this computer: opening marks it read; Delete asks first.
    await call("open_message_window", { id: ids["Kept here"] });
    win = newest(await host.shell(), "message-");
    const kept = await browser.openWindow(win.label, win.url, { size: win });
    await kept.locator(".reader").waitFor();
    await until("seen", async () => (await call("get_message", { id: ids["Kept here"] })).seen);
    await kept.getByTitle("More").click();
    assert.deepEqual(await kept.getByRole("menuitem").allTextContents(), [
      "Reply to all", "Mark as unread", "Archive", "Mark as spam", "Delete",
    ]);
    await kept.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = kept.getByRole("dialog", { name: "Delete this message for good?" });
    await dialog.getByText("They are kept only on this computer").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(newest(await host.shell(), "message-").open, true);
    await kept.getByTitle("More").click();
    await kept.getByRole("menuitem", { name: "Delete" }).click();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await until("closed", async () => !newest(await host.shell(), "message-").open);
    assert.ok(newest(await host.shell(), "message-").ops.includes("destroy"));
    await assert.rejects(call("get_message", { id: ids["Kept here"] }));
    await kept.close();

    // A server message leaves for the Bin without a question.
    await call("open_message_window", { id: ids["Unread news"] });
    win = newest(await host.shell(), "message-");
    const server = await browser.openWindow(win.label, win.url, { size: win });
    await server.locator(".reader").waitFor();
    await server.getByTitle("More").click();
    await server.getByRole("menuitem", { name: "Delete" }).click();
    await until("closed", async () => !newest(await host.shell(), "message-").open);
    // It waits in the Bin for the server's copy, even without a Message-ID.
    assert.equal((await call("get_message", { id: ids["Unread news"] })).folder_role, "trash");
    await server.close();

    // A message that cannot be loaded shows why in place of the reader.
    await call("open_message_window", { id: 999_999 });
    win = newest(await host.shell(), "message-");
    const missing = await browser.openWindow(win.label, win.url, { size: win });
    const note = missing.locator(".message-window-note");
    await until("an error", async () => (await note.textContent()) !== "Opening…");
    assert.notEqual(await note.textContent(), "");
    await missing.close();
  });
});
