// The main window's state without a page: the selection reducer, and the list's loading, paging,
// refresh and flag changes against a fake core whose answers the test releases in any order, with
// timers the test fires.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createListOps, NO_ROWS, REFRESH_MS } from "../../src/screens/main/list_ops.js";
import { NO_SELECTION, selectionReducer } from "../../src/screens/main/selection.js";
import { createStore, merge } from "../../src/screens/main/store.js";

test("the selection reducer", () => {
  const detail = { id: 7, seen: false, flagged: false };
  const shown = { selection: new Set([7, 8]), current: 7, detail, anchor: 8 };
  const run = (state, ...actions) => actions.reduce(selectionReducer, state);
  const cases = [
    ["clear", run(shown, { type: "clear" }), NO_SELECTION],
    ["select keeps what is shown", run(shown, { type: "select", ids: [9], anchor: 9 }), { ...shown, selection: new Set([9]), anchor: 9 }],
    ["open keeps the old detail until the new one", run(shown, { type: "open", id: 9 }), { ...shown, current: 9 }],
    ["a detail for the current message", run(shown, { type: "open", id: 9 }, { type: "detail", id: 9, detail: { id: 9 } }),
      { ...shown, current: 9, detail: { id: 9 } }],
    ["a late detail of another message is dropped", run(shown, { type: "open", id: 9 }, { type: "detail", id: 7, detail: { id: 7, x: 1 } }),
      { ...shown, current: 9 }],
    ["a flag of the shown message", run(shown, { type: "flag", ids: [8, 7], flag: "seen", value: true }),
      { ...shown, detail: { ...detail, seen: true } }],
    ["a flag of other messages", run(shown, { type: "flag", ids: [8], flag: "seen", value: true }), shown],
    ["a flag with nothing shown", run(NO_SELECTION, { type: "flag", ids: [7], flag: "seen", value: true }), NO_SELECTION],
  ];
  for (const [name, got, want] of cases) assert.deepEqual(got, want, name);
  // Actions that change nothing give the same object, so nothing redraws.
  assert.equal(selectionReducer(shown, { type: "open", id: 7 }), shown);
  assert.equal(selectionReducer(shown, { type: "flag", ids: [7], flag: "seen", value: false }), shown);
});

// A fake core: every call waits until the test answers it (or refuses it).
function fakeCore() {
  const calls = [];
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      calls.push({ cmd, args, resolve, reject });
    });
  const tick = () => new Promise((r) => setImmediate(r));
  return {
    calls,
    call,
    // Answers the oldest (or newest) unanswered call of `cmd` and lets the page's code run on.
    async answer(cmd, value, { refuse = false, newest = false } = {}) {
      await tick();
      const open = calls.map((c, i) => (c.cmd === cmd && !c.done ? i : -1)).filter((i) => i >= 0);
      const i = open.length ? (newest ? open.at(-1) : open[0]) : -1;
      assert.ok(i >= 0, `no call of ${cmd} waits; calls: ${calls.map((c) => c.cmd)}`);
      calls[i].done = true;
      if (refuse) calls[i].reject(value);
      else calls[i].resolve(value);
      await tick();
      return calls[i].args;
    },
    waiting: () => calls.filter((c) => !c.done).map((c) => c.cmd),
  };
}

function fakeTimers() {
  const pending = new Map();
  let next = 1;
  return {
    setTimeout(fn, ms) {
      pending.set(next, { fn, ms });
      return next++;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    delays: () => [...pending.values()].map((t) => t.ms),
    fireAll() {
      const due = [...pending.values()];
      pending.clear();
      for (const t of due) t.fn();
    },
  };
}

const VIEW = { account_id: null, kind: "role", role: "inbox" };
const SORT = { key: "date", desc: true };
const row = (id, extra = {}) => ({ id, seen: true, flagged: false, ...extra });
const page = (ids, total = ids.length, unread = 0) => ({ rows: ids.map((id) => row(id)), total, unread });

function setup({ query = "", rows = [], total = rows.length, detail = null } = {}) {
  const core = fakeCore();
  const timers = fakeTimers();
  const list = createStore(merge, { ...NO_ROWS, rows, total });
  const sel = createStore(selectionReducer, { ...NO_SELECTION, current: detail?.id ?? null, detail });
  const errors = [];
  let listsReloaded = 0;
  const state = { view: VIEW, query, sort: SORT, folders: [] };
  const ops = createListOps({
    call: core.call,
    timers,
    list,
    sel,
    read: () => state,
    reloadLists: async () => {
      listsReloaded++;
    },
    showError: (e) => errors.push(e),
  });
  return { core, timers, list, sel, errors, ops, state, lists: () => listsReloaded };
}

test("a load answered after a newer one is dropped, and its error too", async () => {
  const { core, list, errors, ops } = setup();
  const first = ops.load(VIEW, "", 200, null);
  const second = ops.load({ ...VIEW, role: "sent" }, "", 200, null);
  assert.equal((await core.answer("list_messages", page([2, 3], 5, 1), { newest: true })).view.role, "sent");
  await core.answer("list_messages", null, { refuse: true });
  await Promise.all([first, second]);
  assert.deepEqual(list.get().rows.map((r) => r.id), [2, 3]);
  assert.deepEqual([list.get().total, list.get().unread], [5, 1]);
  assert.deepEqual(errors, []);
  // The newest load's own refusal goes to the toast and leaves the rows.
  const third = ops.load(VIEW, "", 200, null);
  await core.answer("list_messages", "The store is busy", { refuse: true });
  await third;
  assert.deepEqual(errors, ["The store is busy"]);
  assert.deepEqual(list.get().rows.map((r) => r.id), [2, 3]);
});

test("a kept row beyond the first page loads the rows down to it", async () => {
  const { core, list, ops } = setup();
  const done = ops.load(VIEW, "", 200, { id: 900, offset: 40 });
  await core.answer("list_messages", page([1, 2], 1000));
  assert.deepEqual(await core.answer("view_position", [450, 900]), { view: { account_id: null, kind: "role", role: "inbox", folder_id: null, sort: "date", desc: true }, id: 900, field: null, prefix: null });
  const args = await core.answer("list_messages", page([1, 2, 900], 1000));
  await done;
  assert.equal(args.limit, 650);
  assert.deepEqual(list.get().keep, { id: 900, offset: 40 });
  // Beyond 20,000 the first page stays and the list goes to the top.
  const far = ops.load(VIEW, "", 200, { id: 901, offset: null });
  await core.answer("list_messages", page([1, 2], 30_000));
  await core.answer("view_position", [25_000, 901]);
  await far;
  assert.deepEqual(core.waiting(), []);
  assert.deepEqual(list.get().rows.map((r) => r.id), [1, 2]);
});

test("the next page appends what is new, once at a time, and not after a newer load", async () => {
  const { core, list, ops, state } = setup({ rows: [row(1), row(2)], total: 4 });
  const more = ops.nextPage();
  ops.nextPage(); // while one runs: nothing more asked
  assert.deepEqual(core.waiting(), ["list_messages"]);
  assert.equal((await core.answer("list_messages", page([2, 3], 5))).offset, 2);
  await more;
  assert.deepEqual(list.get().rows.map((r) => r.id), [1, 2, 3]);
  assert.equal(list.get().total, 5);

  // A load while the page is on its way wins.
  const stale = ops.nextPage();
  const fresh = ops.load(VIEW, "", 200, null);
  await core.answer("list_messages", page([4, 5], 5));
  await core.answer("list_messages", page([9], 1));
  await Promise.all([stale, fresh]);
  assert.deepEqual(list.get().rows.map((r) => r.id), [9]);

  // Nothing when all rows are loaded, or while searching.
  await ops.nextPage();
  state.query = "x";
  list.dispatch({ total: 50 });
  await ops.nextPage();
  assert.deepEqual(core.waiting(), []);
});

test("refreshes coalesce into one, and one more when asked while running", async () => {
  const { core, timers, list, ops, lists } = setup({ rows: Array.from({ length: 250 }, (_, i) => row(i)), total: 300 });
  ops.refresh();
  ops.refresh();
  assert.deepEqual(timers.delays(), [REFRESH_MS]);
  timers.fireAll();
  // While it runs, requests make exactly one more after it.
  ops.refresh();
  timers.fireAll();
  ops.refresh();
  timers.fireAll();
  assert.deepEqual(core.waiting(), ["list_messages"]);
  // The reload asks for the rows already loaded.
  assert.equal((await core.answer("list_messages", page([5, 6], 300))).limit, 250);
  assert.deepEqual(list.get().rows.map((r) => r.id), [5, 6]);
  assert.deepEqual(timers.delays(), [REFRESH_MS]);
  timers.fireAll();
  await core.answer("list_messages", page([7], 300));
  assert.deepEqual(core.waiting(), []);
  assert.equal(lists(), 2);
  // Cancelled with the page, nothing runs.
  ops.refresh();
  ops.cancelRefresh();
  assert.deepEqual(timers.delays(), []);
});

test("a flag shows at once, and a refusal puts back what rows and detail had", async () => {
  const detail = { id: 1, seen: false };
  const { core, timers, list, sel, errors, ops } = setup({ rows: [row(1, { seen: false }), row(2)], detail });
  const refused = ops.setFlag("seen", true, [1, 2]);
  assert.deepEqual(list.get().rows.map((r) => r.seen), [true, true]);
  assert.equal(sel.get().detail.seen, true);
  assert.deepEqual(await core.answer("set_flag", "The server refused", { refuse: true }), { ids: [1, 2], flag: "seen", value: true });
  await refused;
  assert.deepEqual(list.get().rows.map((r) => r.seen), [false, true]);
  assert.equal(sel.get().detail.seen, false);
  assert.deepEqual(errors, ["The server refused"]);
  assert.deepEqual(timers.delays(), []);

  // Accepted: it stays and a refresh follows.
  const accepted = ops.setFlag("flagged", true, [2]);
  await core.answer("set_flag", null);
  await accepted;
  assert.deepEqual(list.get().rows.map((r) => r.flagged), [false, true]);
  assert.deepEqual(timers.delays(), [REFRESH_MS]);
});

test("a search answer sets the search counts and a plain list clears them", async () => {
  const { core, list, ops } = setup();
  const found = ops.load(VIEW, "invoice", 200, null);
  assert.deepEqual(await core.answer("search_messages", { rows: [row(4)], total: 900, micros: 1500 }), { query: "invoice", limit: 400 });
  await found;
  assert.deepEqual(list.get().searchInfo, { total: 900, micros: 1500 });
  const plain = ops.load(VIEW, " ", 200, null);
  await core.answer("list_messages", page([1]));
  await plain;
  assert.equal(list.get().searchInfo, null);
});

test("rows carry the query they answer; a refused search has none and keeps its reason", async () => {
  const { core, list, errors, ops } = setup({ rows: [row(1), row(2)], total: 2 });
  assert.equal(list.get().query, "");
  // A long search still running while the query is replaced: only the newest answer lands.
  const long = ops.load(VIEW, "x".repeat(10_000), 200, null);
  const short = ops.load(VIEW, "tax", 200, null);
  await core.answer("search_messages", { rows: [row(7)], total: 1, micros: 10 }, { newest: true });
  await core.answer("search_messages", { rows: [row(8)], total: 1, micros: 9_000_000 });
  await Promise.all([long, short]);
  assert.deepEqual([list.get().query, list.get().rows.map((r) => r.id)], ["tax", [7]]);

  const refused = ops.load(VIEW, "tax ", 200, null);
  await core.answer("search_messages", "That search is too long", { refuse: true });
  await refused;
  assert.deepEqual([list.get().query, list.get().rows, list.get().failed], ["tax ", [], "That search is too long"]);
  assert.deepEqual(errors, []);

  // Back to the view: its rows, tagged as a list; a view refusal then leaves no search rows behind.
  const back = ops.load(VIEW, "", 200, null);
  await core.answer("list_messages", page([1, 2]));
  await back;
  assert.deepEqual([list.get().query, list.get().failed, list.get().rows.length], ["", null, 2]);
  const found = ops.load(VIEW, "tax", 200, null);
  await core.answer("search_messages", { rows: [row(7)], total: 1, micros: 10 });
  await found;
  const cleared = ops.load(VIEW, "", 200, null);
  await core.answer("list_messages", "The store is busy", { refuse: true });
  await cleared;
  assert.deepEqual([list.get().query, list.get().rows], ["", []]);
  assert.deepEqual(errors, ["The store is busy"]);
  // No next page is asked from the offset of a search's rows.
  list.dispatch({ rows: [row(7)], total: 9, query: "tax" });
  await ops.nextPage();
  assert.deepEqual(core.waiting(), []);
});
