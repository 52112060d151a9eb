import { test } from "node:test";
import assert from "node:assert/strict";
import {
  backupPasswordAcceptable,
  backupPasswordNote,
  jobPercent,
  jobRunningText,
  jobSummary,
} from "../../src/screens/jobs/jobs.js";

const done = (kind, result, error = null) => ({ kind, done: 1, total: 1, text: "", finished: true, error, result });

test("finished jobs read as one sentence each", () => {
  const cases = [
    [done("export", { messages: 1200, folders: 1, folder: "/home/a/Quillstork export 2025-03-09", missing: 0 }),
      "Exported 1,200 messages from 1 folder to /home/a/Quillstork export 2025-03-09."],
    [done("export", { messages: 1, folders: 2, folder: "/x", missing: 3 }),
      "Exported 1 message from 2 folders to /x. 3 messages could not be read."],
    [done("backup", { messages: 5, folders: 1, accounts: 1, file: "/b.quillstork-backup", skipped: 0 }),
      "Backed up 5 messages from 1 folder on this computer, and 1 account, to /b.quillstork-backup."],
    [done("backup", { messages: 1500, folders: 3, accounts: 2, file: "/b.quillstork-backup", skipped: 2 }),
      "Backed up 1,500 messages from 3 folders on this computer, and 2 accounts, to /b.quillstork-backup. " +
        "2 messages deleted while it ran were left out."],
    [done("restore", { messages: 3, already_here: 0, need_password: [] }), "Restored 3 messages."],
    [done("restore", { messages: 1, already_here: 2, need_password: ["Work", "Home"] }),
      "Restored 1 message (2 were already here). Add the password for Work, Home in Settings → Accounts → Edit."],
    [done("import", { messages: 312, folder: "Archive/2019", already_here: 4, unreadable: ["notes.txt"] }),
      "Imported 312 messages into Archive › 2019 (4 were already there). Could not read: notes.txt."],
    [done("import", null, "Cancelled"), "Import cancelled."],
    [done("backup", null, "That folder no longer exists"), "Backup failed: That folder no longer exists"],
  ];
  for (const [status, sentence] of cases) assert.equal(jobSummary(status, "en-GB"), sentence);
});

test("the bar and the running words", () => {
  assert.equal(jobPercent({ done: 0, total: 0 }), 0);
  assert.equal(jobPercent({ done: 1, total: 3 }), 33);
  assert.equal(jobPercent({ done: 5, total: 3 }), 100);
  assert.equal(jobRunningText({ kind: "export", text: "Inbox" }), "Exporting… Inbox");
  assert.equal(jobRunningText({ kind: "restore", text: "20 messages" }), "Restoring… 20 messages");
});

test("backup password rules", () => {
  const cases = [
    ["", "", "", false],
    ["1234567", "", "At least 8 characters.", false],
    ["ééééééé", "ééééééé", "At least 8 characters.", false],
    ["12345678", "", "", false],
    ["12345678", "1234567", "The two passwords are different.", false],
    ["12345678", "12345678", "", true],
    ["😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀", "", true],
  ];
  for (const [a, b, note, ok] of cases) {
    assert.equal(backupPasswordNote(a, b), note, `${a}|${b}`);
    assert.equal(backupPasswordAcceptable(a, b), ok, `${a}|${b}`);
  }
});
