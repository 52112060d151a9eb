// The main window's rules without a page: shortcuts, refresh coalescing, the splitter, the sidebar's
// items, counts, sync line and drops, and the move dialog's folders.
import { test } from "node:test";
import assert from "node:assert/strict";
import { coalescer } from "../../src/screens/main/coalesce.js";
import {
  accountUnread, deleteFolderTexts, droppedIds, newFolderTitle, roleDrop, roleItems, syncLine,
} from "../../src/screens/main/sidebar_logic.js";
import { keyAction, moveChoices, splitSize } from "../../src/screens/main/window_logic.js";

const idle = { menu: false, picker: false, dialog: null, query: "", current: 7, inList: false, editing: false };
const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

test("keyboard shortcuts", () => {
  const cases = [
    ["Ctrl+K always", key("k", { ctrlKey: true }), { ...idle, dialog: "settings", editing: true }, "search", true],
    ["Cmd+K too", key("K", { metaKey: true }), idle, "search", true],
    ["Escape closes the menu first", key("Escape"), { ...idle, menu: true, picker: true, dialog: "move" }, "closeMenu", undefined],
    ["then the column picker", key("Escape"), { ...idle, picker: true, dialog: "move" }, "closePicker", undefined],
    ["then a dialog", key("Escape"), { ...idle, dialog: "move", query: "x" }, "closeDialog", undefined],
    ["never Settings", key("Escape"), { ...idle, dialog: "settings", query: "x" }, null],
    ["then the search", key("Escape"), { ...idle, query: "x", editing: true }, "clearSearch", undefined],
    ["Escape with nothing to close", key("Escape"), idle, null],
    ["other keys wait for an open dialog", key("Delete"), { ...idle, dialog: "confirm" }, null],
    ["and for a menu", key("n", { ctrlKey: true }), { ...idle, menu: true }, null],
    ["Ctrl+N even while typing", key("n", { ctrlKey: true }), { ...idle, editing: true }, "compose", true],
    ["Delete not while typing", key("Delete"), { ...idle, editing: true }, null],
    ["Delete", key("Delete"), idle, "delete", true],
    ["type-ahead in the list", key("a"), { ...idle, inList: true }, "type", undefined],
    ["letters outside the list", key("a"), idle, null],
    ["Ctrl+R needs a message", key("r", { ctrlKey: true }), { ...idle, current: null }, null],
    ["Ctrl+Shift+R", key("R", { ctrlKey: true, shiftKey: true }), idle, "reply", true],
    ["Ctrl+A in the list selects", key("a", { ctrlKey: true }), { ...idle, inList: true }, "selectAll", true],
    ["arrows", key("ArrowDown"), idle, "down", true],
    ["F5", key("F5"), idle, "sync", true],
  ];
  for (const [name, e, s, run, prevent] of cases) {
    const got = keyAction(e, s);
    assert.equal(got ? got.run : null, run, name);
    if (got) assert.equal(got.prevent, prevent, name);
  }
});

test("change requests within the refresh delay join one refresh", () => {
  let now = 0;
  const timers = [];
  const fake = {
    setTimeout: (fn, ms) => timers.push({ fn, at: now + ms }) - 1,
    clearTimeout: (i) => (timers[i].fn = null),
  };
  const advance = (ms) => {
    now += ms;
    for (const t of timers) if (t.fn && t.at <= now) [t.fn, t.fn = null][0]();
  };
  let runs = 0;
  const c = coalescer(() => runs++, 200, fake);
  // A storm: a request every 10 ms for a second.
  for (let i = 0; i < 100; i++) {
    c.request();
    advance(10);
  }
  assert.equal(runs, 5);
  c.request();
  c.cancel();
  advance(1000);
  assert.equal(runs, 5, "a cancelled refresh does not run");
});

test("the splitter never makes the list narrower than 300 px or lower than 120 px", () => {
  const cases = [
    ["side, room enough", "side", 600, 50, { width: 1340, height: 880 }, 650],
    ["side, capped by the window", "side", 600, 400, { width: 1340, height: 880 }, 748],
    ["side, narrow window: the lower bound wins", "side", 600, 100, { width: 800, height: 880 }, 300],
    ["side, dragged far left", "side", 600, -500, { width: 1340, height: 880 }, 300],
    ["stack, capped", "stack", 300, 900, { width: 1340, height: 880 }, 608],
    ["stack, low window", "stack", 300, 0, { width: 1340, height: 300 }, 120],
  ];
  for (const [name, layout, start, moved, win, want] of cases) assert.equal(splitSize(layout, start, moved, win), want, name);
});

test("sidebar role items, counts and drops", () => {
  const folders = [
    { id: 1, account_id: 1, role: "inbox", unread: 3, total: 10 },
    { id: 2, account_id: 2, role: "inbox", unread: 4, total: 4 },
    { id: 3, account_id: 1, role: "drafts", unread: 1, total: 2 },
    { id: 4, account_id: 1, role: "trash", unread: 5, total: 5 },
  ];
  const items = roleItems(folders);
  assert.deepEqual(items.map((i) => [i.role, i.count]), [["inbox", 7], ["starred", 0], ["drafts", 2], ["trash", 0]]);
  assert.equal(roleDrop(items[0]), null, "two inboxes in scope take no drop");
  assert.deepEqual(roleDrop(roleItems(folders.filter((f) => f.account_id === 1))[0]), { folderId: 1 });
  assert.deepEqual(roleDrop(items[3]), { role: "trash" });
  assert.equal(roleDrop(items[1]), null, "starred");
  assert.equal(roleDrop(items[2]), null, "drafts");
  assert.equal(accountUnread(folders, 1), 3);
  const drops = [["[1,2]", [1, 2]], ["[]", []], ["{\"a\":1}", null], ["[1,\"x\"]", null], ["nope", null]];
  for (const [text, want] of drops) assert.deepEqual(droppedIds(text), want, text);
});

test("the sync line", () => {
  const accounts = [{ id: 1, name: "Work" }, { id: 2, name: "Home" }];
  const cases = [
    ["nothing reported", {}, "idle", "All systems nominal"],
    ["syncing with text", { 2: { account_id: 2, state: "syncing", text: "INBOX" } }, "syncing", "Syncing Home · INBOX"],
    ["syncing without text", { 1: { account_id: 1, state: "syncing", text: "" } }, "syncing", "Syncing Work"],
    [
      "an error wins",
      { 1: { account_id: 1, state: "syncing", text: "" }, 2: { account_id: 2, state: "error", text: "Sign-in failed" } },
      "error",
      "Home: Sign-in failed",
    ],
    ["unknown accounts do not count", { 9: { account_id: 9, state: "error", text: "x" } }, "idle", "All systems nominal"],
  ];
  for (const [name, statuses, state, text] of cases) assert.deepEqual(syncLine(statuses, accounts), { state, text }, name);
});

test("folder prompts and the delete confirmation", () => {
  assert.equal(newFolderTitle(true, { id: 1 }), "New subfolder on this computer");
  assert.equal(newFolderTitle(true, null), "New folder on this computer");
  assert.equal(newFolderTitle(false, { id: 1 }), "New subfolder");
  assert.equal(newFolderTitle(false, null), "New folder");
  const local = deleteFolderTexts({ local: true, total: 1 }, "Tax");
  assert.equal(local.title, 'Delete "Tax"?');
  assert.match(local.text, /^The folder, any folders inside it, and the 1 message in it will be deleted\. /);
  assert.equal(
    deleteFolderTexts({ local: false, total: 1200 }, "Old").text,
    "The folder and the 1,200 messages in it will be deleted from the mail server. This cannot be undone.",
  );
});

test("the move dialog lists one account's selectable folders in role order", () => {
  const folders = [
    { id: 1, account_id: 1, name: "Zeta", role: "", selectable: true },
    { id: 2, account_id: 1, name: "Trash", role: "trash", selectable: true },
    { id: 3, account_id: 1, name: "INBOX", role: "inbox", selectable: true },
    { id: 4, account_id: 1, name: "Alpha", role: "", selectable: true },
    { id: 5, account_id: 1, name: "Hidden", role: "", selectable: false },
    { id: 6, account_id: 2, name: "INBOX", role: "inbox", selectable: true },
  ];
  const ids = (list) => list.map((f) => f.id);
  assert.deepEqual(ids(moveChoices(folders, 1, "")), [3, 2, 4, 1]);
  assert.deepEqual(ids(moveChoices(folders, 1, "bin")), [2], "by its label");
  assert.deepEqual(ids(moveChoices(folders, 1, "TRA")), [2], "by its name");
  assert.deepEqual(ids(moveChoices(folders, 2, "")), [6]);
  assert.deepEqual(ids(moveChoices(folders, 1, "nothing")), []);
});
