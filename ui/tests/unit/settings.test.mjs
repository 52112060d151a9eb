// The account form's rules, the removal questions and the encryption status texts.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  canSave,
  changeSecurity,
  leaveEmail,
  newAccountForm,
  portProblem,
  portValue,
  removalQuestion,
} from "../../src/screens/settings/account_form.js";
import { keptLocallyText } from "../../src/screens/settings/texts.js";
import { encryptionHint, failedText } from "../../src/screens/unlock/texts.js";

const form = (patch = {}) => ({ ...newAccountForm(0), ...patch });

test("a new form takes the next colour and the TLS ports", () => {
  assert.equal(newAccountForm(0).color, "#f26a1b");
  assert.equal(newAccountForm(9).color, "#4e8f6e");
  const f = newAccountForm(2);
  assert.deepEqual([f.id, f.imap_port, f.imap_security, f.smtp_port, f.smtp_security], [null, 993, "tls", 465, "tls"]);
});

test("leaving the e-mail field fills what the domain tells", () => {
  const cases = [
    ["a known provider sets all six server fields and its note", form({ email: " Ann@GMail.com " }),
      { imap_host: "imap.gmail.com", imap_port: 993, smtp_host: "smtp.gmail.com", smtp_port: 465, smtp_security: "tls",
        username: "Ann@GMail.com", name: "Gmail" }, /^Gmail needs an app password/, false],
    ["iCloud sends over STARTTLS on 587", form({ email: "a@me.com" }),
      { smtp_host: "smtp.mail.me.com", smtp_port: 587, smtp_security: "starttls", name: "Me" }, /^iCloud needs/, false],
    ["Microsoft: only the note", form({ email: "bo@outlook.com", imap_host: "" }),
      { imap_host: "", smtp_host: "", imap_port: 993, name: "Outlook" }, /^Microsoft accounts need/, false],
    ["an unknown domain guesses the servers and shows them", form({ email: "me@mail.example.org" }),
      { imap_host: "imap.mail.example.org", smtp_host: "smtp.mail.example.org", name: "Mail" }, null, true],
    ["names typed before stay", form({ email: "me@example.org", imap_host: "mx.example.org", name: "Work", username: "me" }),
      { imap_host: "mx.example.org", smtp_host: "smtp.example.org", name: "Work", username: "me" }, null, true],
  ];
  for (const [name, input, want, note, show] of cases) {
    const out = leaveEmail(input);
    for (const [k, v] of Object.entries(want)) assert.equal(out.form[k], v, `${name}: ${k}`);
    if (note) assert.match(out.note, note, name);
    else assert.equal(out.note, null, name);
    assert.equal(out.showServers, show, name);
  }
  for (const email of ["", "ann", "ann@", "ann@  "]) assert.equal(leaveEmail(form({ email })), null, email);
});

test("a port follows its security only while it is the old default", () => {
  const cases = [
    ["IMAP 993 becomes 143", form(), "imap", "starttls", 143],
    ["IMAP back to 993", form({ imap_security: "starttls", imap_port: 143 }), "imap", "tls", 993],
    ["SMTP 465 becomes 587", form(), "smtp", "starttls", 587],
    ["a custom IMAP port stays", form({ imap_port: 1993 }), "imap", "starttls", 1993],
    ["a custom SMTP port stays", form({ smtp_port: 2525 }), "smtp", "starttls", 2525],
  ];
  for (const [name, f, side, security, port] of cases) {
    const out = changeSecurity(f, side, security);
    assert.equal(out[`${side}_security`], security, name);
    assert.equal(out[`${side}_port`], port, name);
  }
});

test("a port field keeps what was typed, and only whole numbers from 1 to 65535 pass the check", () => {
  for (const [text, want] of [["993", 993], [" 143 ", 143], ["", ""], ["abc", "abc"], ["12x", "12x"], ["-1", "-1"]]) {
    assert.equal(portValue(text), want, text);
  }
  const imap = "Incoming mail (IMAP): choose a port number from 1 to 65535.";
  const smtp = "Outgoing mail (SMTP): choose a port number from 1 to 65535.";
  const cases = [
    ["both good", 1, 65535, null],
    ["zero", 0, 465, { field: "imap_port", text: imap }],
    ["too large", 993, 99999, { field: "smtp_port", text: smtp }],
    ["letters", portValue("abc"), 465, { field: "imap_port", text: imap }],
    ["empty", 993, portValue(""), { field: "smtp_port", text: smtp }],
    ["a fraction", 993.5, 465, { field: "imap_port", text: imap }],
  ];
  for (const [name, imap_port, smtp_port, want] of cases) {
    assert.deepEqual(portProblem(form({ imap_port, smtp_port })), want, name);
  }
});

test("saving needs an address, and a password for a new account", () => {
  assert.equal(canSave(form({ email: "a@b.c", password: "pw" }), false), true);
  assert.equal(canSave(form({ email: "a@b.c", password: "pw" }), true), false);
  assert.equal(canSave(form({ email: "  ", password: "pw" }), false), false);
  assert.equal(canSave(form({ email: "a@b.c" }), false), false);
  assert.equal(canSave(form({ email: "a@b.c", id: 4 }), false), true);
});

test("removal asks about local mail only when there is some", () => {
  const folders = [
    { account_id: 1, local: true, total: 1 },
    { account_id: 1, local: false, total: 50 },
    { account_id: 2, local: true, total: 0 },
    { account_id: 3, local: true, total: 1200 },
    { account_id: 3, local: true, total: 34 },
  ];
  assert.deepEqual(removalQuestion({ id: 1 }, folders), { kind: "keep", count: 1 });
  assert.deepEqual(removalQuestion({ id: 2 }, folders), { kind: "remove", count: 0 });
  assert.deepEqual(removalQuestion({ id: 3, archive: true }, folders), { kind: "archive", count: 0 });
  assert.equal(keptLocallyText(1), '1 message is kept only on this computer, in "On this computer" folders.');
  assert.equal(keptLocallyText(1234), '1,234 messages are kept only on this computer, in "On this computer" folders.');
});

test("the encryption status reads as a sentence", () => {
  const older = "Encrypted. Mail stored by an older Quillstork is being encrypted in the background";
  const cases = [
    ["on", /^Encrypted\. Your mail, the search index and settings on this computer are encrypted with a key kept in the system keyring/],
    ["on (2 files could not be encrypted; they are tried again next time)",
      `${older}: 2 files could not be encrypted; they are tried again next time`],
    ["encrypting 40%", `${older} (40%)`],
    ["on, catching up", `${older}.`],
    ["off: the key file is damaged", "Not fully encrypted: the key file is damaged"],
    ["off:", "Not fully encrypted: "],
  ];
  for (const [status, want] of cases) {
    const { bold, rest } = encryptionHint(status);
    if (want instanceof RegExp) assert.match(bold + rest, want, status);
    else assert.equal(bold + rest, want, status);
  }
  assert.equal(failedText("failed:   database is locked"), "database is locked");
});
