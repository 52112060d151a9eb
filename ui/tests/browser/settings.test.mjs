// The settings dialog and the unlock window in Debian's Chromium against the real core. The
// headless host runs with a real Dovecot and SMTP servers (implicit TLS and STARTTLS) for one user,
// so an account is added through the form with the live sign-in tests; a seeded account with one
// message kept on this computer is removed with its local mail kept. The unlock window runs on a
// data directory whose store key the keyring lost. Needs the headless host and `npm run build`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import net from "node:net";
import { serveDirectory } from "../../scripts/serve.mjs";
import { hostBinary, openBrowser, startHost } from "./support/host.mjs";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");
const binary = hostBinary();
const skip = binary ? false : "no headless host built (set QS_HEADLESS_HOST or build build/test)";

const USER = "ann@localhost";
const PASSWORD = "pw1";
const SEED = {
  accounts: [{ id: 1, name: "Home", email: "home@example.org" }],
  folders: [
    { account: 1, path: "INBOX", role: "inbox" },
    { account: 1, path: "Kept", role: "", local: true },
  ],
  messages: [
    { account: 1, folder: "INBOX", from: "Zoe <zoe@example.com>", subject: "On the server", date: 1_900_000_000 },
    { account: 1, folder: "Kept", from: "Dora <dora@example.com>", subject: "Only here", date: 1_800_000_000 },
  ],
};

const until = async (what, fn, ms = 20_000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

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

const callOn = (host, label) => async (cmd, args = {}) => {
  const answer = JSON.parse(await host.invokeText(label, cmd, JSON.stringify(args)));
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};

describe("the settings dialog against the real core", { skip }, () => {
  let host;
  let browser;
  let served;
  let page;
  let call;
  let scratch;

  const dialog = () => page.getByRole("dialog", { name: "Settings" });
  const pane = () => dialog().locator(".settings-pane");
  const field = (label) => pane().getByLabel(label, { exact: true });
  const card = (name) => pane().locator(".account-card", { has: page.locator("strong", { hasText: name }) });

  before(async () => {
    scratch = await mkdtemp(path.join(os.tmpdir(), "qs-settings-"));
    host = await startHost(binary, ["--mail-user", `${USER}:${PASSWORD}`]);
    call = callOn(host, "main");
    await call("plugin:test|seed", SEED);
    // The reminder would cover the dialog: the key counts as saved from the start.
    await call("recovery_saved");
    served = await serveDirectory(dist);
    browser = await openBrowser(host);
    page = await browser.openWindow("main", `${served.url}index.html`);
    await page.locator(".list-row").first().waitFor();
  });

  after(async () => {
    await browser?.close();
    await served?.close();
    await host?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test("Settings opens from the sidebar with its three panes", async () => {
    await page.locator(".sidebar").getByText("Settings", { exact: true }).click();
    await dialog().waitFor();
    assert.deepEqual(await dialog().locator(".settings-nav-item").allTextContents(), [
      "Accounts", "General", "Other computers",
    ]);
    assert.equal(await pane().locator("h3").first().textContent(), "Mail accounts");
    assert.match(await card("Home").locator(".hint").textContent(), /^home@example\.org · 127\.0\.0\.1$/);
    // Escape leaves it open.
    await page.keyboard.press("Escape");
    assert.equal(await dialog().count(), 1);
    await dialog().getByRole("button", { name: "Other computers" }).click();
    await pane().getByText("Let Quillstork Remote on other computers use this mail").waitFor();
    await dialog().getByRole("button", { name: "Accounts" }).click();
  });

  test("leaving the address fills the servers from a preset or from the domain", async () => {
    await pane().getByRole("button", { name: "Add account" }).click();
    assert.equal(await pane().locator("h3").textContent(), "Add an account");
    const add = pane().locator("button[type=submit]");
    assert.equal(await add.isDisabled(), true);

    await field("Email address").fill("someone@GMail.com");
    await field("Password").focus();
    await pane().locator(".note", { hasText: "Gmail needs an app password" }).waitFor();
    await pane().getByText("Server details are filled in from your address.").waitFor();
    assert.equal(await field("Account label in Quillstork").inputValue(), "Gmail");
    await pane().getByRole("button", { name: "Show server settings" }).click();
    assert.equal(await pane().locator('[name="imap_host"]').inputValue(), "imap.gmail.com");
    assert.equal(await pane().locator('[name="smtp_port"]').inputValue(), "465");
    assert.equal(await field("Sign-in name (usually your email address)").inputValue(), "someone@GMail.com");
    await pane().getByRole("button", { name: "Cancel" }).click();

    // Microsoft: only the note, no servers.
    await pane().getByRole("button", { name: "Add account" }).click();
    await field("Email address").fill("bo@outlook.com");
    await field("Password").focus();
    await pane().locator(".note", { hasText: "Microsoft accounts need Sign in with Microsoft" }).waitFor();
    await pane().getByRole("button", { name: "Show server settings" }).click();
    assert.equal(await pane().locator('[name="imap_host"]').inputValue(), "");
    await pane().getByRole("button", { name: "Cancel" }).click();

    // No preset: guessed names, shown at once; ports follow the security unless typed.
    await pane().getByRole("button", { name: "Add account" }).click();
    await field("Email address").fill(USER);
    await field("Password").focus();
    assert.equal(await pane().locator('[name="imap_host"]').inputValue(), "imap.localhost");
    assert.equal(await pane().locator('[name="smtp_host"]').inputValue(), "smtp.localhost");
    assert.equal(await field("Account label in Quillstork").inputValue(), "Localhost");
    assert.equal(await pane().locator(".note").count(), 0);
    const imapSecurity = pane().locator('[name="imap_security"]');
    const imapPort = pane().locator('[name="imap_port"]');
    await imapSecurity.selectOption({ label: "STARTTLS" });
    assert.equal(await imapPort.inputValue(), "143");
    await imapSecurity.selectOption({ label: "SSL/TLS" });
    assert.equal(await imapPort.inputValue(), "993");
    await imapPort.fill("1993");
    await imapSecurity.selectOption("starttls");
    assert.equal(await imapPort.inputValue(), "1993");
    // What is typed stays as typed; the check before saving names it.
    await imapPort.fill("x");
    assert.equal(await imapPort.inputValue(), "x");
    await imapPort.fill("1993");
    await pane().locator('[name="smtp_security"]').selectOption("starttls");
    assert.equal(await pane().locator('[name="smtp_port"]').inputValue(), "587");
    await pane().getByText("The certificate the server shows now is remembered, and a different one is refused later.").waitFor();
  });

  test("an unfinished form comes back when Settings opens again", async () => {
    await dialog().getByTitle("Close").click();
    await dialog().waitFor({ state: "detached" });
    await page.locator(".sidebar").getByText("Settings", { exact: true }).click();
    assert.equal(await field("Email address").inputValue(), USER);
    assert.equal(await pane().locator('[name="smtp_port"]').inputValue(), "587");
  });

  test("the form holds still while servers are typed, and typing replaces a filled-in label", async () => {
    const top = (name) => pane().locator(`[name="${name}"]`).evaluate((e) => e.getBoundingClientRect().top);
    const smtpTop = await top("smtp_host");
    await pane().locator('[name="imap_host"]').click();
    await page.keyboard.press("End");
    await page.keyboard.type("x");
    assert.equal(await pane().locator('[name="imap_host"]').inputValue(), "imap.localhostx");
    assert.equal(await top("smtp_host"), smtpTop);
    // The label filled in from the domain is replaced, not joined; one typed by hand is not selected.
    const label = field("Account label in Quillstork");
    await label.click();
    await page.keyboard.type("Test");
    assert.equal(await label.inputValue(), "Test");
    await pane().locator('[name="smtp_host"]').click();
    await label.click();
    await page.keyboard.type("s");
    assert.equal(await label.inputValue(), "Tests");
    await label.fill("Localhost");
    // Fields keep clear of the pane's right edge, where a scroll bar may be drawn over them.
    const paneRight = await pane().evaluate((e) => e.getBoundingClientRect().right);
    for (const name of ["password", "name", "smtp_port"]) {
      const right = await pane().locator(`[name="${name}"]`).evaluate((e) => e.getBoundingClientRect().right);
      assert.ok(paneRight - right >= 12, `${name} ends ${paneRight - right} px from the edge`);
    }
  });

  test("a wrong password shows the server's refusal and keeps the form", async () => {
    const { mail } = host;
    await pane().locator('[name="imap_host"]').fill("localhost");
    await pane().locator('[name="imap_security"]').selectOption("tls");
    await pane().locator('[name="imap_port"]').fill(String(mail.imap_tls));
    await pane().locator('[name="smtp_host"]').fill("localhost");
    await pane().locator('[name="smtp_port"]').fill(String(mail.smtp_starttls));
    await field("Password").fill("wrong");
    await field("Your name, as recipients see it").fill("Ann");
    await pane().getByRole("button", { name: "Add account" }).click();
    const error = pane().locator(".form-error");
    await error.waitFor();
    assert.match(await error.textContent(), /^Incoming mail \(IMAP\): sign-in failed: /);
    // Below the fold of the form, the refusal is brought into view.
    assert.equal(await error.getAttribute("role"), "alert");
    const box = await pane().evaluate((e) => e.getBoundingClientRect());
    const at = await error.evaluate((e) => e.getBoundingClientRect());
    assert.ok(at.top >= box.top - 1 && at.bottom <= box.bottom + 1, `the error lies at ${at.top}..${at.bottom}, the pane ${box.top}..${box.bottom}`);
    assert.equal(await pane().getByRole("button", { name: "Add account" }).isDisabled(), false);
    assert.equal((await call("get_accounts")).length, 1);
  });

  test("the right password passes the live sign-in tests and adds the account", async () => {
    await field("Password").fill(PASSWORD);
    await pane().getByRole("button", { name: "Add account" }).click();
    await card("Localhost").waitFor({ timeout: 60_000 });
    assert.equal(await card("Localhost").locator(".hint").textContent(), `${USER} · localhost`);
    const saved = (await call("get_accounts")).find((a) => a.email === USER);
    assert.deepEqual(
      [saved.username, saved.imap_port, saved.imap_security, saved.smtp_port, saved.smtp_security, saved.display_name],
      [USER, host.mail.imap_tls, "tls", host.mail.smtp_starttls, "starttls", "Ann"],
    );
    // The sidebar now lists both accounts.
    await page.locator(".sidebar").getByText("All accounts").waitFor();
  });

  test("editing keeps the saved password when the field stays empty", async () => {
    await card("Localhost").getByRole("button", { name: "Edit" }).click();
    assert.equal(await pane().locator("h3").textContent(), "Edit Localhost");
    await pane().getByText("Password (leave empty to keep the saved one)").waitFor();
    assert.equal(await field("Password (leave empty to keep the saved one)").inputValue(), "");
    await field("Account label in Quillstork").fill("Lab");
    await pane().getByRole("button", { name: "Save changes" }).click();
    await card("Lab").waitFor({ timeout: 60_000 });
  });

  test("removing an account with mail on this computer can keep it as an archive", async () => {
    const home = card("Home");
    await home.getByRole("button", { name: "Remove" }).click();
    await home.getByText('1 message is kept only on this computer, in "On this computer" folders.').waitFor();
    await home.getByRole("button", { name: "Keep those as an archive" }).click();
    await home.locator(".tag", { hasText: "Archive" }).waitFor();
    assert.equal(
      await home.locator(".hint").textContent(),
      "home@example.org · kept on this computer only, not connected to a mail server",
    );
    assert.equal(await home.getByRole("button", { name: "Edit" }).count(), 0);
    const account = (await call("get_accounts")).find((a) => a.id === 1);
    assert.equal(account.archive, true);
    const kept = (await call("get_folders")).filter((f) => f.account_id === 1);
    assert.deepEqual(kept.map((f) => [f.name, f.local, f.total]), [["Kept", true, 1]]);

    // An archive goes for good; an account without local mail is simply removed.
    await home.getByRole("button", { name: "Remove" }).click();
    await home.getByText("Delete this archive for good?").waitFor();
    await home.getByRole("button", { name: "Delete" }).click();
    await home.waitFor({ state: "detached" });
    const lab = card("Lab");
    await lab.getByRole("button", { name: "Remove" }).click();
    await lab.getByText("Remove from this computer?").waitFor();
    await lab.getByRole("button", { name: "Keep" }).click();
    await lab.getByRole("button", { name: "Edit" }).waitFor();
    assert.equal((await call("get_accounts")).length, 1);
  });

  test("Other computers gives the Linux hint and shows a refused port where it can be seen", async () => {
    const port = await freePort();
    await call("remote_configure", { enabled: true, port, lanOnly: true });
    try {
      await dialog().getByRole("button", { name: "Other computers" }).click();
      await pane().getByText(`If a firewall runs on this computer, it must allow incoming TCP connections on port ${port}.`).waitFor();
      assert.equal(await pane().getByText("may ask", { exact: false }).count(), 0);
      assert.equal(await pane().getByText("Windows", { exact: false }).count(), 0);
      await pane().getByLabel("Port", { exact: true }).fill("80");
      await pane().getByRole("button", { name: "Change port" }).click();
      const alert = pane().getByRole("alert");
      await alert.getByText("Choose a port number from 1024 to 65535").waitFor();
      const box = await pane().evaluate((e) => e.getBoundingClientRect());
      const at = await alert.evaluate((e) => e.getBoundingClientRect());
      assert.ok(at.top >= box.top - 1 && at.bottom <= box.bottom + 1, `the error lies at ${at.top}..${at.bottom}, the pane ${box.top}..${box.bottom}`);
      assert.equal((await call("remote_status")).port, port);
      // Typing in the field takes the refusal away.
      await pane().getByLabel("Port", { exact: true }).fill("8080");
      await alert.waitFor({ state: "detached" });
    } finally {
      await call("remote_configure", { enabled: false, port, lanOnly: true });
      await dialog().getByRole("button", { name: "Accounts" }).click();
    }
  });

  test("General writes its settings at once and shows the storage and encryption", async () => {
    await dialog().getByRole("button", { name: "General" }).click();
    const attachments = pane().getByLabel(/Also search inside attachments/);
    assert.equal(await attachments.isChecked(), false);
    await attachments.check();
    await until("index_attachments saved", async () => (await call("get_settings")).index_attachments === "1");
    const pictures = pane().getByLabel(/Hide pictures hosted on the web until I ask/);
    assert.equal(await pictures.isChecked(), true);
    await pictures.uncheck();
    await until("block_remote saved", async () => (await call("get_settings")).block_remote === "0");
    const settings = await call("get_settings");
    assert.equal(await pane().locator(".data-dir").textContent(), settings.data_dir);
    await pane().getByText("Passwords are kept in the system keyring.").waitFor();
    assert.match(await pane().locator(".encryption-status").textContent(), /^Encrypted\. Your mail, the search index/);
    await pane().getByText("Your recovery key is saved. Showing it again asks for your account password first.").waitFor();
    // The archive button of the one account with a folder kept on this computer.
    await pane().getByRole("button", { name: "Export mail…" }).waitFor();
  });

  test("the recovery key dialog saves the key to the file chosen", async () => {
    const file = path.join(scratch, "Quillstork recovery key.txt");
    await call("plugin:test|dialogs", { save: file });
    await pane().getByRole("button", { name: "Show recovery key" }).click();
    const key = page.getByRole("dialog", { name: "Your recovery key" });
    const code = (await key.locator(".recovery-code").textContent()).trim();
    assert.match(code, /^([A-Z0-9]{4}-){6}[A-Z0-9]{4}$/);
    const lines = await key.locator(".recovery-code").evaluate((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    assert.equal(lines, 1);
    await key.getByRole("button", { name: "Save to a file" }).click();
    await key.getByText("Saved. Keep the file somewhere other than this computer, such as a USB stick.").waitFor();
    assert.ok((await readFile(file, "utf8")).includes(code));
    await key.locator(".dialog-foot").getByRole("button", { name: "Close" }).click();
    await key.waitFor({ state: "detached" });
    await page.screenshot({ path: path.join(os.tmpdir(), "quillstork-settings-general.png") });
    assert.deepEqual(page.problems, []);
  });
});

describe("the unlock window after the keyring lost the store key", { skip }, () => {
  let dir;
  let host;
  let browser;
  let served;
  let code;

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), "qs-unlock-"));
    // A first start makes the store and its keys in one private keyring ...
    const first = await startHost(binary, ["--data-dir", dir]);
    code = await callOn(first, "main")("recovery_show");
    await first.stop();
    // ... and the next start runs in another one, where the store key is missing.
    host = await startHost(binary, ["--data-dir", dir]);
    served = await serveDirectory(dist);
    browser = await openBrowser(host);
  });

  after(async () => {
    await browser?.close();
    await served?.close();
    await host?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  const window = async (label) => (await host.shell()).windows.filter((w) => w.label === label).at(-1);

  test("a recovery key typed in lower case unlocks and the main window follows", async () => {
    const unlock = await window("unlock");
    assert.equal(unlock?.open, true);
    assert.equal(await window("main"), undefined);
    const page = await browser.openWindow("unlock", unlock.url, { size: { width: 560, height: 620 } });
    await page.getByRole("heading", { name: "Unlock your mail" }).waitFor();
    const key = page.getByPlaceholder("XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX");
    assert.equal(await key.evaluate((e) => e === document.activeElement), true);
    await page.screenshot({ path: path.join(os.tmpdir(), "quillstork-unlock-browser.png") });

    // The start-again question, and back.
    await page.getByRole("button", { name: "I don't have the recovery key" }).click();
    await page.getByRole("heading", { name: "Start again without the key?" }).waitFor();
    await page.getByText('They are moved to a folder named "Locked mail, set aside…"', { exact: false }).waitFor();
    await page.getByRole("button", { name: "Back" }).click();

    // A wrong key is refused with the core's sentence; the field can be used again.
    await key.fill("aaaa-bbbb-cccc-dddd-eeee-ffff-gggg");
    assert.equal(await key.inputValue(), "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG");
    await page.getByRole("button", { name: "Unlock" }).click();
    const error = page.locator(".unlock-form .error-text");
    await error.waitFor();
    assert.notEqual((await error.textContent()).trim(), "");
    assert.equal((await window("unlock")).open, true);

    // Typing again takes the refusal away: it spoke of the key typed before.
    await key.press("Backspace");
    await error.waitFor({ state: "detached" });
    await key.fill("");
    await key.pressSequentially(code.toLowerCase());
    assert.equal(await key.inputValue(), code);
    await page.getByRole("button", { name: "Unlock" }).click();
    await until("the unlock window closed", async () => (await window("unlock")).open === false, 60_000);
    assert.equal((await window("main"))?.open, true);
    assert.deepEqual(page.problems, []);
  });
});
