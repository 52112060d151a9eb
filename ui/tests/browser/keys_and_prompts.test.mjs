// The keyboard path through a composer, Escape and double clicks, and the recovery-key reminder,
// in Debian's Chromium against the real core (the headless host over a seeded store whose key is
// not yet marked saved). Needs the headless host and `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serveDirectory } from "../../scripts/serve.mjs";
import { hostBinary, openBrowser, startHost, until } from "./support/host.mjs";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");
const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";

const SEED = {
  accounts: [{ id: 1, name: "Work", email: "me@work.example" }],
  folders: [
    { account: 1, path: "INBOX", role: "inbox" },
    { account: 1, path: "Drafts", role: "drafts" },
    { account: 1, path: "Kept", role: "", local: true },
  ],
  messages: [
    { account: 1, folder: "INBOX", from: "Ann Bauer <ann@example.org>", subject: "Budget numbers", date: 1_900_000_000 },
    { account: 1, folder: "Kept", from: "Dora <dora@home.example>", subject: "Only here", date: 1_700_000_000 },
  ],
};

describe("keys, double clicks and prompts against the real core", { skip }, () => {
  let host;
  let browser;
  let served;
  let seeded;
  // The commands the pages asked for, in order.
  const asked = [];

  const call = (cmd, args) => host.call(cmd, args);
  const windowRecord = async (label) => (await host.shell()).windows.find((w) => w.label === label);
  const field = (page, label) => page.getByLabel(label, { exact: true });
  const focused = (page) =>
    page.evaluate(() => {
      const e = document.activeElement;
      if (e.classList.contains("compose-editor")) return "text";
      return e.closest("label")?.querySelector("span")?.textContent ?? e.tagName;
    });
  const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));

  async function composeWindow(args = {}) {
    const known = (await host.shell()).windows.length;
    await call("open_compose", { mode: "new", id: null, accountId: 1, to: null, stash: null, ...args });
    const w = await until("a compose window", async () => (await host.shell()).windows[known]);
    const page = await browser.openWindow(w.label, `${served.url}${w.url}`, { size: { width: 800, height: 740 } });
    page.label = w.label;
    await until("ready", async () => !(await page.getByTitle("Send (Ctrl+Enter)").isDisabled()));
    return page;
  }
  const closed = (page) => until("closed", async () => (await windowRecord(page.label))?.open === false);

  before(async () => {
    host = await startHost(binary);
    seeded = await call("plugin:test|seed", SEED);
    const invokeText = host.invokeText;
    host.invokeText = (label, cmd, argsText) => {
      asked.push(cmd);
      return invokeText(label, cmd, argsText);
    };
    served = await serveDirectory(dist);
    browser = await openBrowser(host);
  });

  after(async () => {
    await browser?.close();
    await served?.close();
    await host?.stop();
  });

  test("Tab goes from To to Subject to the text, past the Cc/Bcc switch and the tools", async () => {
    const page = await composeWindow();
    assert.equal(await focused(page), "To");
    await page.keyboard.type("carl@example.net");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Subject");
    await page.keyboard.type("Plans for Friday");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "text");
    await page.keyboard.type("Bring the drawings.");
    assert.equal(await field(page, "To").inputValue(), "carl@example.net");
    assert.equal(await field(page, "Subject").inputValue(), "Plans for Friday");
    assert.equal(await page.locator(".compose-editor").textContent(), "Bring the drawings.");

    // The switch, clicked, shows Cc and Bcc and hands the typing to Cc; Tab then runs Cc, Bcc, Subject.
    await page.getByRole("button", { name: "Cc / Bcc" }).click();
    assert.equal(await focused(page), "Cc");
    await page.keyboard.type("erik@example.net");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Bcc");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Subject");
    assert.equal(await field(page, "Cc").inputValue(), "erik@example.net");
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test("Escape closes an untouched compose window, and asks in one with changes", async () => {
    const untouched = await composeWindow();
    // A field clicked is not a change.
    await field(untouched, "Subject").click();
    await untouched.keyboard.press("Escape");
    await closed(untouched);
    await untouched.close();

    const page = await composeWindow();
    await page.keyboard.type("carl@example.net");
    await field(page, "Subject").click();
    await page.keyboard.press("Escape");
    const question = page.getByRole("dialog", { name: "Save this message as a draft?" });
    await question.waitFor();
    // Escape again leaves the question, and the window stays with what was typed.
    await page.keyboard.press("Escape");
    await question.waitFor({ state: "detached" });
    assert.equal((await windowRecord(page.label)).open, true);
    assert.equal(await field(page, "To").inputValue(), "carl@example.net");
    await page.keyboard.press("Escape");
    await question.getByRole("button", { name: "Don't save" }).click();
    await closed(page);
    await page.close();
  });

  test("a click given before the reminder was on screen does nothing in it", async () => {
    // The key is not saved yet: the reminder comes once the window is quiet.
    const page = await browser.openWindow("main", `${served.url}index.html`);
    const reminder = page.getByRole("dialog", { name: "Your recovery key" });
    await reminder.waitFor({ timeout: 30_000 });
    const later = reminder.getByRole("button", { name: "Remind me later" });
    const box = await later.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    // The press and release as the window receives them late: their own time is before the dialog.
    const cdp = await page.context().newCDPSession(page);
    const before = Date.now() / 1000 - 20;
    for (const [type, t] of [["mousePressed", before], ["mouseReleased", before + 0.05]])
      await cdp.send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1, timestamp: t });
    await settle(page);
    assert.equal(await reminder.count(), 1, "the early click closed the reminder");
    await later.click();
    await reminder.waitFor({ state: "detached" });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test("the reminder waits until the user is quiet, and the banner follows the saved key", async () => {
    // A stopped fake clock: the reminder's quiet time passes only as the test lets it. (A clock
    // only installed runs on with real time, and on a busy machine the seconds between two steps
    // of the test were quiet enough for the reminder.)
    const page = await browser.openWindow("main", `${served.url}index.html`, {
      beforeLoad: (p) => p.clock.pauseAt(Date.now()),
    });
    try {
      const reminder = page.getByRole("dialog", { name: "Your recovery key" });
      const tick = async () => {
        await page.clock.runFor(50);
        return true;
      };
      // While the test waits for the page, its user is at work: however many ticks a busy machine
      // takes, no quiet time gathers before the test means it to.
      let moves = 0;
      const working = async () => {
        await page.mouse.move(700, 300 + (moves++ % 20));
        return tick();
      };
      await until("the inbox", async () => (await working()) && (await page.locator(".list-row").count()) === 1);
      const kept = page.locator(`[data-folder-id="${seeded.folders["1/Kept"]}"]`);
      await kept.click();
      const note = page.locator(".local-note");
      await until("the local folder's note", async () => (await working()) && (await note.count()) === 1);
      assert.match(await note.textContent(), /Save your recovery key/);

      // Someone who keeps working never gets the reminder over their work.
      for (let i = 0; i < 4; i++) {
        await page.clock.runFor(2000);
        await page.mouse.move(700, 300 + 10 * i);
      }
      assert.equal(await reminder.count(), 0);
      await until("the reminder", async () => {
        await page.clock.runFor(500);
        return (await reminder.count()) === 1;
      });
      await reminder.getByRole("button", { name: "I've saved it" }).click();
      await until("the reminder gone", async () => (await tick()) && (await reminder.count()) === 0);
      await until("the note for a saved key", async () => (await tick()) && !/Save your recovery key/.test(await note.textContent()));
      assert.equal(
        await note.textContent(),
        "Kept only on this computer, not on the mail server. Your recovery key can unlock it if the system is reinstalled.",
      );
      assert.deepEqual(page.problems, []);
    } finally {
      // The clock is the whole browser's: later pages need it running.
      await page.clock.resume();
    }
    await page.close();
  });

  test("a double click on the compose button opens one compose window", async () => {
    const page = await browser.openWindow("main", `${served.url}index.html`);
    await page.locator(".list-row").first().waitFor();
    const compose = page.getByTitle("New message (Ctrl+N)");
    const opened = () => asked.filter((c) => c === "open_compose").length;
    const before = opened();
    await compose.dblclick();
    await until("a compose window", async () => opened() > before);
    // A single click after it asks once more: by then every click of the double click has asked.
    await compose.click();
    await until("a second compose window", async () => opened() >= before + 2);
    assert.equal(opened(), before + 2);
    await page.close();
  });
});
