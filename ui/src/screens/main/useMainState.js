// The state of the main window and of its message list, and the operations on it: start, refresh
// after change events, views, loading and paging, selection, opening messages, type-ahead and the
// actions on messages. Operations read the newest state through `live`, so the one `ops` object
// never changes and rows need not redraw when a handler would have.
// Runs on the page's one thread; answers that arrive after a newer request are dropped by sequence.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { callCommand, onEvent } from "../../bridge.js";
import { errorText } from "../../errors.js";
import { inlineComposer, leaveComposer, opensInline, popOutDraft } from "../compose/inline_host.js";
import { coalescer } from "./coalesce.js";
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
  SEARCH_LIMIT,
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

export const REFRESH_MS = 200;
// One reload never asks for more rows than the core answers at once.
export const MAX_RELOAD = 25_000;
export const MAIN_TEXT = Object.freeze({
  savedToDrafts: "Your message was saved to Drafts.",
});

const ignore = () => {};
const INBOX_ALL = Object.freeze({ account_id: null, kind: "role", role: "inbox" });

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

  const [rows, setRows] = useState([]);
  const [total, setTotal] = useState(0);
  const [unread, setUnread] = useState(0);
  const [searchInfo, setSearchInfo] = useState(null);
  const [selection, setSelection] = useState(() => new Set());
  const [current, setCurrent] = useState(null);
  const [detail, setDetail] = useState(null);
  const [anchor, setAnchor] = useState(null);
  const [columns, setColumnsState] = useState([...DEFAULT_COLUMNS]);
  const [sort, setSortState] = useState({ ...DEFAULT_SORT });
  const [keep, setKeep] = useState(null);
  const [typeColumn, setTypeColumn] = useState(null);
  const [showPictures, setShowPictures] = useState(false);
  const [inline, setInline] = useState(null);

  const searching = query.trim() !== "";
  const displayed = useMemo(() => displayedRows(rows, searching, sort), [rows, searching, sort]);

  const live = useRef({});
  Object.assign(live.current, {
    accounts, folders, view, query, settings, statuses, dialog, rows, total, unread, selection, current, detail,
    anchor, columns, sort, displayed, typeColumn, searching, ready, inline,
  });

  // Mutable bits that are no state to draw: sequences, timers, the list element.
  const refs = useRef({
    loadSeq: 0,
    loadingMore: false,
    typed: { text: "", at: 0, seq: 0 },
    openTimer: 0,
    searchTimer: 0,
    list: null, // {scrollTop(), setScrollTop(n), height(), rowOffset(id), scrollToRow(id, how)}
    composer: { current: null }, // the inline composer's api (Composer's apiRef)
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

    // Loads the rows of a view (or a search) from the top; `keep` names a row to bring into view.
    async function load(v, q, limit, keepRow, { sortOverride, foldersNow, quiet } = {}) {
      const seq = ++refs.loadSeq;
      refs.loadingMore = false;
      const stale = () => seq !== refs.loadSeq;
      try {
        if (q.trim() !== "") {
          const a = await callCommand("search_messages", { query: q, limit: SEARCH_LIMIT });
          if (stale()) return;
          setRows(a.rows);
          setTotal(a.total);
          setSearchInfo({ total: a.total, micros: a.micros });
          setKeep(keepRow ?? null);
          return;
        }
        const rv = requestView(v, sortOverride ?? L().sort, foldersNow ?? L().folders);
        let page = await callCommand("list_messages", { view: rv, offset: 0, limit });
        if (stale()) return;
        if (keepRow && page.rows.length < page.total && !page.rows.some((r) => r.id === keepRow.id)) {
          const pos = await callCommand("view_position", { view: rv, id: keepRow.id, field: null, prefix: null });
          if (stale()) return;
          if (pos && pos[0] < POSITION_LIMIT) {
            page = await callCommand("list_messages", { view: rv, offset: 0, limit: pos[0] + PAGE_SIZE });
            if (stale()) return;
          }
        }
        setRows(page.rows);
        setTotal(page.total);
        setUnread(page.unread);
        setSearchInfo(null);
        setKeep(keepRow ?? null);
      } catch (e) {
        if (!stale() && !quiet) showError(e);
      }
    }

    // The reload after a change: the rows the user had, up to MAX_RELOAD in one answer; rows
    // loaded beyond that stay until the next view change rather than vanishing.
    async function reloadRows() {
      const { view: v, query: q, rows: had } = L();
      if (q.trim() !== "") return load(v, q, SEARCH_LIMIT, null);
      const seq = ++refs.loadSeq;
      refs.loadingMore = false;
      const limit = Math.min(MAX_RELOAD, Math.max(PAGE_SIZE, had.length));
      try {
        const page = await callCommand("list_messages", {
          view: requestView(v, L().sort, L().folders),
          offset: 0,
          limit,
        });
        if (seq !== refs.loadSeq) return;
        let next = page.rows;
        if (had.length > limit) {
          const ids = new Set(next.map((r) => r.id));
          next = next.concat(had.slice(limit).filter((r) => !ids.has(r.id)));
        }
        setRows(next);
        setTotal(page.total);
        setUnread(page.unread);
      } catch (e) {
        if (seq === refs.loadSeq) showError(e);
      }
    }

    // One refresh at a time: requests while one runs make one more when it ends, so a burst of
    // change events never stacks reloads of many rows on the core.
    let running = false;
    let again = false;
    const refresher = coalescer(async () => {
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
    }, REFRESH_MS);
    const refresh = () => refresher.request();

    async function nextPage() {
      const { query: q, rows: had, total: t, view: v } = L();
      if (refs.loadingMore || q.trim() !== "" || had.length >= t) return;
      refs.loadingMore = true;
      const seq = refs.loadSeq;
      try {
        const page = await callCommand("list_messages", {
          view: requestView(v, L().sort, L().folders),
          offset: had.length,
          limit: PAGE_SIZE,
        });
        if (seq !== refs.loadSeq) return;
        setRows((old) => {
          const ids = new Set(old.map((r) => r.id));
          return old.concat(page.rows.filter((r) => !ids.has(r.id)));
        });
        setTotal(page.total);
      } catch (e) {
        if (seq === refs.loadSeq) showError(e);
      } finally {
        if (seq === refs.loadSeq) refs.loadingMore = false;
      }
    }

    function clearMessage() {
      setSelection(new Set());
      setCurrent(null);
      setDetail(null);
      setAnchor(null);
    }

    function showInline(next) {
      setInline(next);
      L().inline = next;
      if (!next) refs.composer.current = null;
    }

    // Before the reading pane shows something else: false when the composer's text could not be
    // saved (it shows why) and the window should stay.
    async function closeInline() {
      const out = await leaveComposer(L().inline != null, refs.composer.current);
      if (!out.go) return false;
      if (out.saved) {
        showText(MAIN_TEXT.savedToDrafts);
        refresh();
      }
      showInline(null);
      return true;
    }

    async function setView(v) {
      if (L().inline && !(await closeInline())) return;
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
      if (L().inline && !(await closeInline())) return;
      setCurrent(id);
      L().current = id;
      setShowPictures(false);
      try {
        const d = await callCommand("get_message", { id });
        if (L().current !== id) return;
        setDetail(d);
        L().detail = d;
        if (!d.seen) setFlag("seen", true, [id]);
      } catch (e) {
        showError(e);
      }
    }

    function select(ids, anchorId, openId) {
      setSelection(new Set(ids));
      setAnchor(anchorId);
      if (openId != null) openMessage(openId);
    }

    function clickRow(id, e, pointerColumn) {
      setTypeColumn(pointerColumn ?? L().typeColumn);
      refs.typed.text = "";
      const s = L();
      const out = clickSelection(s, id, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
      setSelection(out.selection);
      setAnchor(out.anchor);
      if (out.open) openMessage(id);
    }

    function selectAll() {
      setSelection(new Set(L().displayed.map((r) => r.id)));
    }

    function step(delta) {
      const { displayed: d, current: cur } = L();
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
      const anchorId = s.current ?? (s.selection.size ? [...s.selection][0] : null);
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

    function selectTyped(id) {
      setSelection(new Set([id]));
      setAnchor(id);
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
      if (s.searching || s.rows.length >= s.total || (column !== "from" && column !== "subject")) return true;
      const rv = requestView(s.view, s.sort, s.folders);
      const field = column === "from" && isOutgoingRole(viewRole(s.view, s.folders)) ? "to" : column;
      try {
        const pos = await callCommand("view_position", { view: rv, id: null, field, prefix: t.text });
        if (!pos || seq !== t.seq || pos[0] >= POSITION_LIMIT) return true;
        await load(s.view, "", Math.max(L().rows.length, pos[0] + PAGE_SIZE), { id: pos[1], offset: null });
        if (seq === t.seq) selectTyped(pos[1]);
      } catch (e) {
        showError(e);
      }
      return true;
    }

    // Actions on messages.
    const targets = () => targetsOf(L().selection, L().current);

    async function setFlag(flag, value, ids = targets()) {
      if (ids.length === 0) return;
      const set = new Set(ids);
      // Shown at once; a refusal puts the stored values back.
      const before = new Map(L().rows.filter((r) => set.has(r.id)).map((r) => [r.id, r[flag]]));
      const detailBefore = L().detail && set.has(L().detail.id) ? L().detail[flag] : undefined;
      setRows((old) => old.map((r) => (set.has(r.id) ? { ...r, [flag]: value } : r)));
      setDetail((d) => (d && set.has(d.id) ? { ...d, [flag]: value } : d));
      try {
        await callCommand("set_flag", { ids, flag, value });
        refresh();
      } catch (e) {
        setRows((old) => old.map((r) => (before.has(r.id) ? { ...r, [flag]: before.get(r.id) } : r)));
        setDetail((d) => (d && set.has(d.id) && detailBefore !== undefined ? { ...d, [flag]: detailBefore } : d));
        showError(e);
      }
    }

    function removeAndSelectNext(ids) {
      const s = L();
      const out = afterRemoval(s.displayed, s.rows, s.total, ids);
      setRows(out.rows);
      setTotal(out.total);
      if (out.next != null) select([out.next], out.next, out.next);
      else clearMessage();
    }

    function isLocal(id) {
      const s = L();
      const row = s.rows.find((r) => r.id === id);
      const folderId = row ? row.folder_id : s.detail?.id === id ? s.detail.folder_id : null;
      return folderId != null && Boolean(s.folders.find((f) => f.id === folderId)?.local);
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
      const s = L();
      const row = s.rows.find((r) => r.id === ids[0]);
      const accountId = row ? row.account_id : s.detail?.account_id;
      if (accountId == null) return;
      setDialog({ kind: "move", ids, accountId });
    }

    // Commands whose only answer the window shows is a refusal, in the toast.
    const toToast = (promise) => promise.then(ignore, showError);

    async function openCompose(mode, id = null, to = null) {
      const s = L();
      if (opensInline(mode, id, s.settings)) {
        if (s.inline && !(await closeInline())) return;
        if (L().current !== id) select([id], id, id);
        showInline(inlineComposer(mode, id));
        return;
      }
      let accountId = null;
      if (mode === "new") {
        accountId = s.view.account_id ?? s.detail?.account_id ?? s.accounts[0]?.id ?? null;
      }
      return toToast(callCommand("open_compose", { mode, id, accountId, to, stash: null }));
    }

    // The composer is gone (sent, discarded, closed): the message it answered may have changed or,
    // for a draft, be gone too.
    async function inlineClosed() {
      showInline(null);
      refresh();
      const id = L().current;
      if (id == null) return;
      try {
        const d = await callCommand("get_message", { id });
        if (L().current !== id) return;
        setDetail(d);
        L().detail = d;
      } catch {
        if (L().current === id) clearMessage();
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
      const [lists, got, sync] = await Promise.allSettled([
        reloadLists(),
        callCommand("get_settings"),
        callCommand("get_sync_status"),
      ]);
      const firstError = [lists, got, sync].find((r) => r.status === "rejected");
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
      const accs = lists.status === "fulfilled" ? lists.value.accounts : [];
      const folds = lists.status === "fulfilled" ? lists.value.folders : [];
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
      start, refresh, refresher, reloadLists, load, nextPage, setView, setViewAccount, changeQuery, openMessage,
      clickRow, selectAll, step, typeAheadFresh, changeSort, headerClick, setColumns, typeAhead, setFlag, moveToRole, moveToFolder,
      openMoveDialog, openCompose, openWindow, doubleClick, syncNow, saveSetting, showError, clearMessage, targets,
      setStatuses, closeInline, inlineClosed, inlinePoppedOut,
    };
    // The ops read everything through `live` and `refs`; they are made once.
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
      ops.refresher.cancel();
    };
  }, []);

  return {
    accounts, folders, view, query, settings, setSettings, statuses, ready, dialog, setDialog, menu, setMenu,
    toast, setToast, picker, setPicker, rows, total, unread, searchInfo, selection, current, detail, anchor, columns,
    sort, keep, setKeep, typeColumn, displayed, searching, showPictures, setShowPictures, inline, refs, ops,
  };
}
