// The message list's rules: settings read back, the view asked for, rows as displayed, selection,
// the row opened after a move, type-ahead texts and the head's texts.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  afterRemoval, clickSelection, DEFAULT_COLUMNS, displayedRows, footText, headInfo, nextSort, pickerSections, readColumns, readSort,
  requestView, typeAheadColumn, typeAheadText, whoText, writeSort,
} from "../../src/screens/main/list_logic.js";

test("columns and sort read from their settings", () => {
  const columns = [
    ["unset", undefined, DEFAULT_COLUMNS],
    ["emptied", "", DEFAULT_COLUMNS],
    ["only unknown keys", "colour,,x", DEFAULT_COLUMNS],
    ["unknown and repeated keys dropped", "date, from,bogus,date,size", ["date", "from", "size"]],
  ];
  for (const [name, text, want] of columns) assert.deepEqual(readColumns(text), [...want], name);
  const sorts = [
    ["unset", undefined, { key: "date", desc: true }],
    ["ascending subject", "subject:asc", { key: "subject", desc: false }],
    ["any other direction is descending", "size:up", { key: "size", desc: true }],
    ["key that cannot sort", "preview:asc", { key: "date", desc: true }],
    ["\"to\" is the list's own choice, never stored", "to:asc", { key: "date", desc: true }],
  ];
  for (const [name, text, want] of sorts) assert.deepEqual(readSort(text), want, name);
  assert.equal(writeSort({ key: "from", desc: false }), "from:asc");
});

test("the view sent to the core sorts sent and drafts views by recipient", () => {
  const folders = [{ id: 5, role: "sent" }, { id: 6, role: "" }];
  const from = { key: "from", desc: false };
  const cases = [
    ["sent role", { account_id: 1, kind: "role", role: "sent" }, from, "to"],
    ["drafts role", { account_id: null, kind: "role", role: "drafts" }, from, "to"],
    ["folder with the sent role", { account_id: 1, kind: "folder", folder_id: 5 }, from, "to"],
    ["plain folder", { account_id: 1, kind: "folder", folder_id: 6 }, from, "from"],
    ["starred has no role", { account_id: null, kind: "starred" }, from, "from"],
    ["sent by date", { account_id: 1, kind: "role", role: "sent" }, { key: "date", desc: true }, "date"],
  ];
  for (const [name, view, sort, want] of cases) assert.equal(requestView(view, sort, folders).sort, want, name);
  assert.deepEqual(requestView({ account_id: 2, kind: "folder", folder_id: 6 }, { key: "size", desc: true }, folders), {
    account_id: 2, kind: "folder", role: null, folder_id: 6, sort: "size", desc: true,
  });
});

test("search answers sort in the page, ties newest first; lists keep the core's order", () => {
  const rows = [
    { id: 1, date: 10, size: 5, from_name: "Émile", from_addr: "e@x", subject: "b" },
    { id: 2, date: 30, size: 9, from_name: "", from_addr: "adam@x", subject: "B" },
    { id: 3, date: 20, size: 5, from_name: "zoe", from_addr: "z@x", subject: "a" },
  ];
  const ids = (r) => r.map((x) => x.id);
  assert.equal(displayedRows(rows, false, { key: "size", desc: true }), rows);
  assert.equal(displayedRows(rows, true, { key: "date", desc: true }), rows);
  const cases = [
    ["oldest first", { key: "date", desc: false }, [1, 3, 2]],
    ["largest first, equal sizes newest first", { key: "size", desc: true }, [2, 3, 1]],
    ["sender without accents or case, address when no name", { key: "from", desc: false }, [2, 1, 3]],
    ["subject ignoring case, ties newest first", { key: "subject", desc: false }, [3, 2, 1]],
  ];
  for (const [name, sort, want] of cases) assert.deepEqual(ids(displayedRows(rows, true, sort)), want, name);
  assert.deepEqual(nextSort({ key: "date", desc: true }, "date"), { key: "date", desc: false });
  assert.deepEqual(nextSort({ key: "date", desc: true }, "subject"), { key: "subject", desc: false });
  assert.deepEqual(nextSort({ key: "from", desc: false }, "size"), { key: "size", desc: true });
});

test("selection by click, Shift and Ctrl", () => {
  const displayed = [1, 2, 3, 4, 5].map((id) => ({ id }));
  const base = { selection: new Set(), current: null, anchor: null, displayed };
  const sel = (out) => [...out.selection].sort();
  const cases = [
    ["plain click opens the row", base, 3, {}, [3], 3, true],
    ["shift extends from the anchor", { ...base, anchor: 2, selection: new Set([2]) }, 4, { shift: true }, [2, 3, 4], 2, false],
    ["shift upwards", { ...base, anchor: 4 }, 1, { shift: true }, [1, 2, 3, 4], 4, false],
    ["shift without an anchor is a click", base, 2, { shift: true }, [2], 2, true],
    ["ctrl adds the current message first", { ...base, current: 1 }, 3, { ctrl: true }, [1, 3], 3, false],
    ["ctrl removes a selected row", { ...base, selection: new Set([1, 3]) }, 3, { ctrl: true }, [1], 3, false],
  ];
  for (const [name, state, id, mods, want, anchor, open] of cases) {
    const out = clickSelection(state, id, mods);
    assert.deepEqual(sel(out), want, name);
    assert.equal(out.anchor, anchor, name);
    assert.equal(out.open, open, name);
  }
});

test("after a move the next row opens: after the moved rows, else before them", () => {
  const rows = [1, 2, 3, 4, 5].map((id) => ({ id }));
  const cases = [
    ["middle row", [3], 4],
    ["last row selects the one before it", [5], 4],
    ["rows around", [2, 4], 5],
    ["the only rows", [1, 2, 3, 4, 5], null],
    ["the tail", [4, 5], 3],
  ];
  for (const [name, ids, next] of cases) {
    const out = afterRemoval(rows, rows, 10, ids);
    assert.equal(out.next, next, name);
    assert.equal(out.rows.length, 5 - ids.length, name);
    assert.equal(out.total, 10 - ids.length, name);
  }
  assert.equal(afterRemoval(rows, rows, 1, [1, 2]).total, 0, "never below 0");
});

test("sender texts and type-ahead texts", () => {
  const inbox = { folder_role: "inbox", from_name: "", from_addr: "ann@x.org", to_text: "" };
  const sent = { folder_role: "sent", to_text: "Bob <bob@x.org>, carl@y.org", draft: false };
  const cases = [
    ["address when no name", inbox, "ann@x.org"],
    ["unknown sender", { ...inbox, from_addr: "" }, "(unknown sender)"],
    ["recipients without the bracketed parts", sent, "To: Bob, carl@y.org"],
    ["draft without recipients", { ...sent, to_text: "", draft: true }, "Draft"],
    ["sent without recipients", { ...sent, to_text: "" }, "(no recipient)"],
  ];
  for (const [name, row, want] of cases) assert.equal(whoText(row).text, want, name);
  const ctx = { folders: [{ id: 4, role: "", name: "A/Receipts", delim: "/" }], accounts: [{ id: 1, name: "Work" }] };
  const row = { ...inbox, from_name: "\"'Zed", subject: "  Hi", folder_id: 4, account_id: 1, size: 2048 };
  assert.equal(typeAheadText(row, "from", ctx), "zed");
  assert.equal(typeAheadText(row, "subject", ctx), "hi");
  assert.equal(typeAheadText(row, "folder", ctx), "receipts");
  assert.equal(typeAheadText(row, "account", ctx), "work");
  assert.equal(typeAheadText(row, "size", ctx), "2.0 kb");
  assert.equal(typeAheadText(sent, "from", ctx), "bob, carl@y.org");
  assert.equal(typeAheadColumn("star", ["star", "from"], { key: "date" }), "date");
  assert.equal(typeAheadColumn("size", ["from"], { key: "subject" }), "subject", "a column not shown");
  assert.equal(typeAheadColumn("from", ["from"], { key: "date" }), "from");
});

test("the head's counts and the line under the rows", () => {
  const heads = [
    ["one result in under a millisecond", { searchInfo: { total: 1, micros: 999 } }, "1 result · under 1 ms"],
    ["results in rounded milliseconds", { searchInfo: { total: 12345, micros: 2500 } }, "12,345 results · 3 ms"],
    ["selection", { selected: 3, unread: 5, total: 9 }, "3 selected"],
    ["unread", { selected: 1, unread: 5, total: 9 }, "5 unread"],
    ["one message", { selected: 0, unread: 0, total: 1 }, "1 message"],
    ["messages", { selected: 0, unread: 0, total: 0 }, "0 messages"],
    ["a search on its way, over the last view's counts", { searching: true, pending: true, unread: 97, total: 300 }, "Searching…"],
    ["a view's rows on their way", { searching: false, pending: true, unread: 97, total: 300 }, ""],
    ["a failed search", { searching: true, failed: "database is locked", total: 0 }, "The search did not run"],
  ];
  for (const [name, args, want] of heads) assert.equal(headInfo(args), want, name);
  const feet = [
    ["empty view", { ready: true, rows: 0, total: 0, query: "", searchTotal: 0 }, "No messages here."],
    ["no match", { ready: true, rows: 0, total: 0, query: " tax ", searchTotal: 0 }, "Nothing matches “tax”."],
    ["not ready", { ready: false, rows: 0, total: 0, query: "", searchTotal: 0 }, ""],
    ["more to load", { ready: true, rows: 200, total: 900, query: "", searchTotal: 0 }, "Loading more…"],
    ["all loaded", { ready: true, rows: 900, total: 900, query: "", searchTotal: 0 }, ""],
    [
      "search capped",
      { ready: true, rows: 400, total: 400, query: "a", searchTotal: 5000 },
      "Showing the newest 400 of 5,000 — add a word to narrow it down.",
    ],
    ["a search on its way", { ready: true, pending: true, rows: 0, total: 0, query: "tax", searchTotal: 0 }, ""],
    ["a failed search says why", { ready: true, failed: "database is locked", rows: 0, total: 0, query: "tax", searchTotal: 0 }, "database is locked"],
  ];
  for (const [name, args, want] of feet) assert.equal(footText(args), want, name);
});

test("the column picker keeps every row in its place while it is open", () => {
  const opened = { shown: ["from", "subject", "date"], hidden: ["status", "size"] };
  const keys = (rows) => rows.map((r) => `${r.key}${r.on ? "+" : "-"}`);
  const cases = [
    ["as opened", ["from", "subject", "date"], ["from+", "subject+", "date+"], ["status-", "size-"]],
    ["a hidden column ticked stays below", ["from", "subject", "date", "size"], ["from+", "subject+", "date+"], ["status-", "size+"]],
    ["an unticked column keeps its row", ["from", "date"], ["from+", "subject-", "date+"], ["status-", "size-"]],
    ["the first one unticked", ["subject", "date"], ["from-", "subject+", "date+"], ["status-", "size-"]],
    ["moved columns show in their new order", ["date", "from", "subject"], ["date+", "from+", "subject+"], ["status-", "size-"]],
  ];
  for (const [name, columns, shown, hidden] of cases) {
    const got = pickerSections(columns, opened);
    assert.deepEqual([keys(got.shown), keys(got.hidden)], [shown, hidden], name);
  }
  // Move buttons act on the column's place in the list shown, -1 when it is not shown.
  assert.deepEqual(pickerSections(["from", "date", "size"], opened).shown.map((r) => r.at), [0, -1, 1]);
});
