// Loading the message list, without a page: the first rows of a view or a search (with a row to
// bring into view), the next page, the coalesced refresh after changes, and flags shown at once and
// put back when the core refuses them. Takes the core's `call`, the timers and the stores, so node
// tests can run it against a fake core. Answers that arrive after a newer load are dropped.

import { errorText } from "../../errors.js";
import { coalescer } from "./coalesce.js";
import { PAGE_SIZE, POSITION_LIMIT, requestView, SEARCH_LIMIT } from "./list_logic.js";

export const REFRESH_MS = 200;
// One reload never asks for more rows than the core answers at once.
export const MAX_RELOAD = 25_000;

// `query`: the query the rows answer ("" for a view's list), so that the window never shows them
// under another query's head; `failed`: why that query has no rows, when it failed.
export const NO_ROWS = Object.freeze({ rows: [], total: 0, unread: 0, searchInfo: null, keep: null, query: "", failed: null });

// The query as rows are tagged with it: a blank one lists the view.
export const answeredQuery = (q) => (q.trim() === "" ? "" : q);

const ignore = () => {};

// `list`: the store of {rows, total, unread, searchInfo, keep}, with the `merge` reducer;
// `sel`: the selection store (a flag change updates the shown detail);
// `read()`: the window's {view, query, sort, folders} as they are now;
// `reloadLists()`: fetches accounts and folders; `showError(e)`: the toast.
export function createListOps({ call, timers = globalThis, list, sel, read, reloadLists, showError, refreshMs = REFRESH_MS }) {
  let loadSeq = 0;
  let loadingMore = false;

  // The rows of a view (or a search) from the top; `keepRow` {id, offset} is brought into view.
  async function load(v, q, limit, keepRow, { sortOverride, foldersNow, quiet } = {}) {
    const seq = ++loadSeq;
    loadingMore = false;
    const stale = () => seq !== loadSeq;
    if (q.trim() !== "") {
      try {
        const a = await call("search_messages", { query: q, limit: SEARCH_LIMIT });
        if (stale()) return;
        list.dispatch({
          rows: a.rows, total: a.total, searchInfo: { total: a.total, micros: a.micros }, keep: keepRow ?? null, query: q,
          failed: null,
        });
      } catch (e) {
        // The query has no rows, and says why where its rows would be.
        if (!stale()) list.dispatch({ rows: [], total: 0, unread: 0, searchInfo: null, keep: null, query: q, failed: errorText(e) });
      }
      return;
    }
    try {
      const rv = requestView(v, sortOverride ?? read().sort, foldersNow ?? read().folders);
      let page = await call("list_messages", { view: rv, offset: 0, limit });
      if (stale()) return;
      if (keepRow && page.rows.length < page.total && !page.rows.some((r) => r.id === keepRow.id)) {
        const pos = await call("view_position", { view: rv, id: keepRow.id, field: null, prefix: null });
        if (stale()) return;
        if (pos && pos[0] < POSITION_LIMIT) {
          page = await call("list_messages", { view: rv, offset: 0, limit: pos[0] + PAGE_SIZE });
          if (stale()) return;
        }
      }
      list.dispatch({ rows: page.rows, total: page.total, unread: page.unread, searchInfo: null, keep: keepRow ?? null, query: "", failed: null });
    } catch (e) {
      if (stale()) return;
      // A search's rows must not stay under the view's head.
      if (list.get().query !== "") list.dispatch({ ...NO_ROWS, failed: errorText(e) });
      if (!quiet) showError(e);
    }
  }

  // The reload after a change: the rows the user had, up to MAX_RELOAD in one answer; rows loaded
  // beyond that stay until the next view change rather than vanishing.
  async function reloadRows() {
    const { view: v, query: q, sort, folders } = read();
    if (q.trim() !== "") return load(v, q, SEARCH_LIMIT, null);
    const had = list.get().query === "" ? list.get().rows : [];
    const seq = ++loadSeq;
    loadingMore = false;
    const limit = Math.min(MAX_RELOAD, Math.max(PAGE_SIZE, had.length));
    try {
      const page = await call("list_messages", { view: requestView(v, sort, folders), offset: 0, limit });
      if (seq !== loadSeq) return;
      let rows = page.rows;
      if (had.length > limit) {
        const ids = new Set(rows.map((r) => r.id));
        rows = rows.concat(had.slice(limit).filter((r) => !ids.has(r.id)));
      }
      list.dispatch({ rows, total: page.total, unread: page.unread, query: "", failed: null });
    } catch (e) {
      if (seq === loadSeq) showError(e);
    }
  }

  // One refresh at a time: requests while one runs make one more when it ends, so a burst of
  // change events never stacks reloads of many rows on the core.
  let running = false;
  let again = false;
  const refresher = coalescer(
    async () => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      try {
        await Promise.all([reloadLists().catch(ignore), reloadRows()]);
      } finally {
        running = false;
        if (again) {
          again = false;
          refresher.request();
        }
      }
    },
    refreshMs,
    timers,
  );

  async function nextPage() {
    const { query: q, view: v, sort, folders } = read();
    const { rows: had, total, query: answered } = list.get();
    if (loadingMore || q.trim() !== "" || answered !== "" || had.length >= total) return;
    loadingMore = true;
    const seq = loadSeq;
    try {
      const page = await call("list_messages", { view: requestView(v, sort, folders), offset: had.length, limit: PAGE_SIZE });
      if (seq !== loadSeq) return;
      list.dispatch((s) => {
        const ids = new Set(s.rows.map((r) => r.id));
        return { rows: s.rows.concat(page.rows.filter((r) => !ids.has(r.id))), total: page.total };
      });
    } catch (e) {
      if (seq === loadSeq) showError(e);
    } finally {
      if (seq === loadSeq) loadingMore = false;
    }
  }

  const withFlag = (rows, values, flag) => rows.map((r) => (values.has(r.id) ? { ...r, [flag]: values.get(r.id) } : r));

  // Shown at once; a refusal puts the values back that the rows and the detail had.
  async function setFlag(flag, value, ids) {
    if (ids.length === 0) return;
    const before = new Map(list.get().rows.filter((r) => ids.includes(r.id)).map((r) => [r.id, r[flag]]));
    const detail = sel.get().detail;
    const detailBefore = detail && ids.includes(detail.id) ? detail[flag] : undefined;
    list.dispatch((s) => ({ rows: withFlag(s.rows, new Map(ids.map((id) => [id, value])), flag) }));
    sel.dispatch({ type: "flag", ids, flag, value });
    try {
      await call("set_flag", { ids, flag, value });
      refresher.request();
    } catch (e) {
      list.dispatch((s) => ({ rows: withFlag(s.rows, before, flag) }));
      if (detailBefore !== undefined) sel.dispatch({ type: "flag", ids: [detail.id], flag, value: detailBefore });
      showError(e);
    }
  }

  return {
    load,
    reloadRows,
    nextPage,
    setFlag,
    refresh: () => refresher.request(),
    cancelRefresh: () => refresher.cancel(),
  };
}
