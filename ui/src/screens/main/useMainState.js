// The state of the main window and of its message list, and the operations on it: start, refresh
// after change events, views, selection, opening messages, type-ahead and the actions on messages.
// The window's own state is returned at the top, the parts as `list`, `sel` and `composer`.
// Three parts hold their own state: the list's rows (loaded by list_ops.js), the selection (a pure
// reducer, selection.js) and the inline composer. Their stores give the newest state at once; the
// rest of the window's state is read by the operations through `live`, a copy made at each drawing,
// so the one `ops` object never changes and rows need not redraw when a handler would have.
// Runs on the page's one thread; answers that arrive after a newer request are dropped.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { callCommand, onEvent } from "../../bridge.js";
import { errorText } from "../../errors.js";
import { inlineComposer, leaveComposer, opensInline, popOutDraft } from "../compose/inline_host.js";
import { deleteForGood } from "./menus.js";
import {
  afterRemoval,
  clickSelection,
  displayedRows,
  nextSort,
  normaliseTyped,
  PAGE_SIZE,
  POSITION_LIMIT,
  readColumns,
  readSort,
  requestView,
  SEARCH_DELAY_MS,
  targetsOf,
  TYPE_AHEAD_OPEN_MS,
  TYPE_AHEAD_RESET_MS,
  typeAheadColumn,
  typeAheadText,
  viewRole,
  writeSort,
  DEFAULT_COLUMNS,
  DEFAULT_SORT,
  isOutgoingRole,
} from "./list_logic.js";
import { answeredQuery, createListOps, NO_ROWS } from "./list_ops.js";
import { NO_SELECTION, selectionReducer } from "./selection.js";
import { merge, useStore } from "./store.js";

export { MAX_RELOAD, REFRESH_MS } from "./list_ops.js";
export const MAIN_TEXT = Object.freeze({
  savedToDrafts: "Your message was saved to Drafts.",
});

const ignore = () => {};
const INBOX_ALL = Object.freeze({ account_id: null, kind: "role", role: "inbox" });

// The list's part: its rows and counts (a store list_ops.js writes), columns, sort and the column
// type-ahead reads.
function useListState() {
  const store = useStore(merge, NO_ROWS);
  const [columns, setColumnsState] = useState([...DEFAULT_COLUMNS]);
  const [sort, setSortState] = useState({ ...DEFAULT_SORT });
  const [typeColumn, setTypeColumn] = useState(null);
  return { store, columns, setColumnsState, sort, setSortState, typeColumn, setTypeColumn };
}

// The inline composer's part: the one in the reading pane, or null, and its api (Composer's apiRef).
function useInlineComposer() {
  const inline = useStore((_, next) => next, null);
  const api = useRef(null);
  return { inline, api };
}

export function useMainState() {
  const [accounts, setAccounts] = useState([]);
  const [folders, setFolders] = useState([]);
  const [view, setViewState] = useState(INBOX_ALL);
  const [query, setQuery] = useState("");
  const [settings, setSettings] = useState({});
  const [statuses, setStatuses] = useState({});
  const [ready, setReady] = useState(false);
  const [dialog, setDialog] = useState(null);
  const [menu, setMenu] = useState(null);
  const [toast, setToast] = useState(null);
  const [picker, setPicker] = useState(null);
  const [showPictures, setShowPictures] = useState(false);

  const listPart = useListState();
  const { columns, sort, typeColumn, setColumnsState, setSortState, setTypeColumn } = listPart;
  const listStore = listPart.store;
  const sel = useStore(selectionReducer, NO_SELECTION);
  const composer = useInlineComposer();

  const loaded = listStore.get();
  const { selection, current, detail, anchor } = sel.get();
  const inline = composer.inline.get();
  const searching = query.trim() !== "";
  // Rows show only under the query they answer; until its answer comes the list waits, empty.
  const pending = loaded.query !== answeredQuery(query);
  const { rows, total, unread, searchInfo, keep, failed } = pending ? { ...NO_ROWS, keep: loaded.keep } : loaded;
  const displayed = useMemo(() => displayedRows(rows, searching, sort), [rows, searching, sort]);

  // The window's other state as last drawn, for the operations; written only here.
  const live = useRef({});
  Object.assign(live.current, {
    accounts, folders, view, query, settings, statuses, dialog, columns, sort, displayed, typeColumn, searching, ready,
  });

  // Mutable bits that are no state to draw: type-ahead, timers, the list element.
  const refs = useRef({
    typed: { text: "", at: 0, seq: 0 },
    openTimer: 0,
    searchTimer: 0,
    list: null, // {scrollTop(), setScrollTop(n), height(), rowOffset(id), scrollToRow(id, how)}
  }).current;

  const ops = useMemo(() => {
    const L = () => live.current;
    const showText = (text) => setToast({ text, n: Date.now() + Math.random() });
    const showError = (e) => showText(errorText(e));

    async function reloadLists() {
      const [a, f] = await Promise.all([callCommand("get_accounts"), callCommand("get_folders")]);
      setAccounts(a ?? []);
      setFolders(f ?? []);
      return { accounts: a ?? [], folders: f ?? [] };
    }

    const lists = createListOps({
      call: callCommand,
      list: listStore,
      sel,
      read: () => ({ view: L().view, query: L().query, sort: L().sort, folders: L().folders }),
      reloadLists,
      showError,
    });
    const { load, refresh, nextPage } = lists;

    const clearMessage = () => sel.dispatch({ type: "clear" });

    function showInline(next) {
      composer.inline.dispatch(next);
      if (!next) composer.api.current = null;
    }

    // Before the reading pane shows something else: false when the composer's text could not be
    // saved (it shows why) and the window should stay.
    async function closeInline() {
      const out = await leaveComposer(composer.inline.get() != null, composer.api.current);
      if (!out.go) return false;
      if (out.saved) {
        showText(MAIN_TEXT.savedToDrafts);
        refresh();
      }
      showInline(null);
      return true;
    }

    async function setView(v) {
      if (composer.inline.get() && !(await closeInline())) return;
      if (L().query !== "") setQuery("");
      clearTimeout(refs.searchTimer);
      setViewState(v);
      clearMessage();
      refs.list?.setScrollTop(0);
      load(v, "", PAGE_SIZE, null);
    }

    function setViewAccount(accountId) {
      const v = L().view;
      if (v.kind === "folder") setView({ account_id: accountId, kind: "role", role: "inbox" });
      else setView({ ...v, account_id: accountId });
    }

    function changeQuery(q) {
      setQuery(q);
      clearTimeout(refs.searchTimer);
      const go = () => {
        refs.list?.setScrollTop(0);
        load(L().view, q, PAGE_SIZE, null);
      };
      if (q.trim() === "") go();
      else refs.searchTimer = setTimeout(go, SEARCH_DELAY_MS);
    }

    async function openMessage(id) {
      if (composer.inline.get() && !(await closeInline())) return;
      sel.dispatch({ type: "open", id });
      setShowPictures(false);
      try {
        const d = await callCommand("get_message", { id });
        if (sel.get().current !== id) return;
        sel.dispatch({ type: "detail", id, detail: d });
        if (!d.seen) setFlag("seen", true, [id]);
      } catch (e) {
        showError(e);
      }
    }

    function select(ids, anchorId, openId) {
      sel.dispatch({ type: "select", ids, anchor: anchorId });
      if (openId != null) openMessage(openId);
    }

    function clickRow(id, e, pointerColumn) {
      setTypeColumn(pointerColumn ?? L().typeColumn);
      refs.typed.text = "";
      const out = clickSelection({ ...sel.get(), displayed: L().displayed }, id, {
        shift: e.shiftKey,
        ctrl: e.ctrlKey || e.metaKey,
      });
      sel.dispatch({ type: "select", ids: out.selection, anchor: out.anchor });
      if (out.open) openMessage(id);
    }

    function selectAll() {
      sel.dispatch({ type: "select", ids: L().displayed.map((r) => r.id), anchor: sel.get().anchor });
    }

    function step(delta) {
      const d = L().displayed;
      const cur = sel.get().current;
      if (d.length === 0) return;
      const at = d.findIndex((r) => r.id === cur);
      const i = at < 0 ? 0 : Math.max(0, Math.min(d.length - 1, at + delta));
      const id = d[i].id;
      if (id === cur) return;
      select([id], id, id);
      refs.list?.scrollToRow(id, "nearest");
    }

    function changeSort(next) {
      const s = L();
      const { current: cur, selection: chosen } = sel.get();
      const anchorId = cur ?? (chosen.size ? [...chosen][0] : null);
      let keepRow = null;
      if (anchorId != null) keepRow = { id: anchorId, offset: refs.list?.rowOffset(anchorId) ?? null };
      else refs.list?.setScrollTop(0);
      setSortState(next);
      callCommand("set_setting", { key: "sort", value: writeSort(next) }).catch(ignore);
      if (s.searching) setKeep(keepRow);
      else load(s.view, "", PAGE_SIZE, keepRow, { sortOverride: next });
    }

    function headerClick(key, sortable) {
      setTypeColumn(key);
      refs.typed.text = "";
      if (sortable) changeSort(nextSort(L().sort, key));
    }

    function setColumns(list) {
      const next = list.length ? list : [...DEFAULT_COLUMNS];
      setColumnsState(next);
      callCommand("set_setting", { key: "columns", value: next.join(",") }).catch(ignore);
    }

    function setKeep(keepRow) {
      listStore.dispatch({ keep: keepRow });
    }

    function selectTyped(id) {
      sel.dispatch({ type: "select", ids: [id], anchor: id });
      refs.list?.scrollToRow(id, "center");
      clearTimeout(refs.openTimer);
      refs.openTimer = setTimeout(() => openMessage(id), TYPE_AHEAD_OPEN_MS);
    }

    const typeAheadFresh = () => refs.typed.text === "" || Date.now() - refs.typed.at > TYPE_AHEAD_RESET_MS;

    // A character typed with the focus in the list; false when it was not used.
    async function typeAhead(ch) {
      const t = refs.typed;
      const now = Date.now();
      if (now - t.at > TYPE_AHEAD_RESET_MS) t.text = "";
      if (t.text === "" && ch === " ") return false;
      t.text += ch.toLowerCase();
      t.at = now;
      const seq = ++t.seq;
      const s = L();
      const column = typeAheadColumn(s.typeColumn, s.columns, s.sort);
      const typed = normaliseTyped(t.text);
      const ctx = { folders: s.folders, accounts: s.accounts };
      const hit = s.displayed.find((r) => typeAheadText(r, column, ctx).startsWith(typed));
      if (hit) {
        selectTyped(hit.id);
        return true;
      }
      const loaded = listStore.get();
      if (s.searching || loaded.rows.length >= loaded.total || (column !== "from" && column !== "subject")) return true;
      const rv = requestView(s.view, s.sort, s.folders);
      const field = column === "from" && isOutgoingRole(viewRole(s.view, s.folders)) ? "to" : column;
      try {
        const pos = await callCommand("view_position", { view: rv, id: null, field, prefix: t.text });
        if (!pos || seq !== t.seq || pos[0] >= POSITION_LIMIT) return true;
        await load(s.view, "", Math.max(listStore.get().rows.length, pos[0] + PAGE_SIZE), { id: pos[1], offset: null });
        if (seq === t.seq) selectTyped(pos[1]);
      } catch (e) {
        showError(e);
      }
      return true;
    }

    // Actions on messages.
    const targets = () => targetsOf(sel.get().selection, sel.get().current);
    const setFlag = (flag, value, ids = targets()) => lists.setFlag(flag, value, ids);

    function removeAndSelectNext(ids) {
      const loaded = listStore.get();
      const out = afterRemoval(L().displayed, loaded.rows, loaded.total, ids);
      listStore.dispatch({ rows: out.rows, total: out.total });
      if (out.next != null) select([out.next], out.next, out.next);
      else clearMessage();
    }

    function isLocal(id) {
      const row = listStore.get().rows.find((r) => r.id === id);
      const d = sel.get().detail;
      const folderId = row ? row.folder_id : d?.id === id ? d.folder_id : null;
      return folderId != null && Boolean(L().folders.find((f) => f.id === folderId)?.local);
    }

    async function moveToRole(role, ids = targets(), confirmed = false) {
      if (ids.length === 0) return;
      if (role === "trash" && !confirmed) {
        const local = ids.filter(isLocal).length;
        if (local > 0) {
          setDialog({
            kind: "confirm",
            ...deleteForGood(local),
            // The move reports its own error; the dialog closes either way.
            run: () => moveToRole(role, ids, true),
          });
          return;
        }
      }
      await move(ids, "move_to_role", { ids, role });
    }

    async function moveToFolder(folderId, ids = targets()) {
      if (ids.length === 0) return;
      await move(ids, "move_messages", { ids, folderId });
    }

    // A move that succeeded takes its rows away; one that failed leaves them.
    async function move(ids, cmd, args) {
      try {
        await callCommand(cmd, args);
        removeAndSelectNext(ids);
        refresh();
      } catch (e) {
        showError(e);
      }
    }

    function openMoveDialog(ids = targets()) {
      if (ids.length === 0) return;
      const row = listStore.get().rows.find((r) => r.id === ids[0]);
      const accountId = row ? row.account_id : sel.get().detail?.account_id;
      if (accountId == null) return;
      setDialog({ kind: "move", ids, accountId });
    }

    // Commands whose only answer the window shows is a refusal, in the toast.
    const toToast = (promise) => promise.then(ignore, showError);

    async function openCompose(mode, id = null, to = null) {
      const s = L();
      if (opensInline(mode, id, s.settings)) {
        if (composer.inline.get() && !(await closeInline())) return;
        if (sel.get().current !== id) select([id], id, id);
        showInline(inlineComposer(mode, id));
        return;
      }
      let accountId = null;
      if (mode === "new") {
        accountId = s.view.account_id ?? sel.get().detail?.account_id ?? s.accounts[0]?.id ?? null;
      }
      return toToast(callCommand("open_compose", { mode, id, accountId, to, stash: null }));
    }

    // The composer is gone (sent, discarded, closed): the message it answered may have changed or,
    // for a draft, be gone too.
    async function inlineClosed() {
      showInline(null);
      refresh();
      const id = sel.get().current;
      if (id == null) return;
      try {
        const d = await callCommand("get_message", { id });
        sel.dispatch({ type: "detail", id, detail: d });
      } catch {
        if (sel.get().current === id) clearMessage();
      }
    }

    // A refused hand-over keeps the composer, and its text, where it is.
    async function inlinePoppedOut(draft) {
      try {
        await popOutDraft(callCommand, draft);
      } catch (e) {
        showError(e);
        return;
      }
      showInline(null);
    }

    const openWindow = (id) => toToast(callCommand("open_message_window", { id }));
    const syncNow = () => toToast(callCommand("sync_now"));

    function doubleClick(row) {
      if (row.draft) openCompose("draft", row.id);
      else openWindow(row.id);
    }

    function saveSetting(key, value) {
      setSettings((old) => ({ ...old, [key]: value }));
      return callCommand("set_setting", { key, value });
    }

    async function start() {
      // The first page of the default view goes out with the other start calls, so the list can
      // show before they answer; the only account's inbox or a stored sort load again after.
      const first = load(INBOX_ALL, "", PAGE_SIZE, null, { sortOverride: DEFAULT_SORT, foldersNow: [] });
      const [listsGot, got, sync] = await Promise.allSettled([
        reloadLists(),
        callCommand("get_settings"),
        callCommand("get_sync_status"),
      ]);
      const firstError = [listsGot, got, sync].find((r) => r.status === "rejected");
      const s = got.status === "fulfilled" ? got.value ?? {} : {};
      setSettings(s);
      const cols = readColumns(s.columns);
      const srt = readSort(s.sort);
      setColumnsState(cols);
      setSortState(srt);
      if (sync.status === "fulfilled") {
        const byId = {};
        for (const st of sync.value ?? []) byId[st.account_id] = st;
        setStatuses(byId);
      }
      const accs = listsGot.status === "fulfilled" ? listsGot.value.accounts : [];
      const folds = listsGot.status === "fulfilled" ? listsGot.value.folders : [];
      const v = accs.length === 1 ? { account_id: accs[0].id, kind: "role", role: "inbox" } : INBOX_ALL;
      setViewState(v);
      if (v !== INBOX_ALL || srt.key !== DEFAULT_SORT.key || srt.desc !== DEFAULT_SORT.desc) {
        await load(v, "", PAGE_SIZE, null, { sortOverride: srt, foldersNow: folds });
      } else {
        await first;
      }
      setReady(true);
      if (firstError) showError(firstError.reason);
    }

    return {
      start, refresh, cancelRefresh: lists.cancelRefresh, reloadLists, load, nextPage, setView, setViewAccount,
      changeQuery, openMessage, clickRow, selectAll, step, typeAheadFresh, changeSort, headerClick, setColumns,
      typeAhead, setFlag, moveToRole, moveToFolder, openMoveDialog, openCompose, openWindow, doubleClick, syncNow,
      saveSetting, showError, clearMessage, targets, setStatuses, setKeep, closeInline, inlineClosed,
      inlinePoppedOut,
    };
    // The ops read everything through the stores, `live` and `refs`; they are made once.
  }, []);

  // Start once, before the first paint, so the core answers while the page lays itself out.
  useLayoutEffect(() => {
    ops.start();
  }, []);
  // Follow the change events for the life of the page.
  useEffect(() => {
    const ends = [
      onEvent("mail-changed", () => ops.refresh()),
      onEvent("folders-changed", () => ops.refresh()),
      onEvent("sync-status", (p) => p && ops.setStatuses((old) => ({ ...old, [p.account_id]: p }))),
    ];
    return () => {
      ends.forEach((end) => end());
      ops.cancelRefresh();
    };
  }, []);

  // The window's own state at the top, and one object for each part.
  return {
    accounts, folders, view, settings, setSettings, statuses, ready, dialog, setDialog, menu, setMenu, toast, setToast,
    picker, setPicker, refs, ops,
    list: {
      rows, total, unread, searchInfo, keep, setKeep: ops.setKeep, columns, sort, typeColumn, displayed, query,
      searching, pending, failed,
    },
    sel: { selection, current, detail, anchor, showPictures, setShowPictures },
    composer: { inline, apiRef: composer.api },
  };
}
