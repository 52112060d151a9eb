// The message list's pure rules: columns and sort as settings, the view sent to the core, the
// rows as displayed, selection, the rows that follow a move, type-ahead texts and the head's counts.
// No component state here, so the rules can be tested without a page.

import { folderLabel, roleLabel } from "../../folders.js";
import { formatCount, formatSize, listDate } from "../../format.js";

export const COLUMNS = Object.freeze([
  { key: "status", label: "Unread marker", header: null, track: "20px" },
  { key: "star", label: "Star", header: null, track: "24px" },
  { key: "from", label: "From / To", header: "From", track: "minmax(100px, 1.3fr)", sort: "from" },
  { key: "subject", label: "Subject", header: "Subject", track: "minmax(130px, 2.4fr)", sort: "subject" },
  { key: "preview", label: "Preview", header: "Preview", track: "minmax(40px, 2fr)" },
  { key: "folder", label: "Folder", header: "Folder", track: "84px" },
  { key: "account", label: "Account", header: "Account", track: "84px" },
  { key: "attach", label: "Attachment marker", header: null, track: "22px" },
  { key: "date", label: "Date", header: "Date", track: "76px", sort: "date", right: true },
  { key: "size", label: "Size", header: "Size", track: "62px", sort: "size", right: true },
]);
export const COLUMN_BY_KEY = Object.freeze(Object.fromEntries(COLUMNS.map((c) => [c.key, c])));
export const DEFAULT_COLUMNS = Object.freeze(["status", "from", "subject", "preview", "folder", "attach", "date"]);
export const DEFAULT_SORT = Object.freeze({ key: "date", desc: true });
const SORT_KEYS = ["from", "subject", "date", "size"];

export const PAGE_SIZE = 200;
export const SEARCH_LIMIT = 400;
export const POSITION_LIMIT = 20_000;
export const SEARCH_DELAY_MS = 70;
export const NEXT_PAGE_PX = 600;
export const TYPE_AHEAD_RESET_MS = 3000;
export const TYPE_AHEAD_OPEN_MS = 500;
export const ROW_HEIGHT = 38;

export const LIST_TEXT = Object.freeze({
  search: "Search ",
  allMail: "— all mail",
  allAccounts: "All accounts",
  chooseAccount: "Choose account",
  chooseColumns: "Choose columns and their order",
  folder: "Folder",
  starred: "Starred",
  noMessages: "No messages here.",
  tryFewer: "Try fewer words, or from:, to:, subject: or file: to narrow a word.",
  loadingMore: "Loading more…",
  searchingNow: "Searching…",
  searchFailed: "The search did not run",
  noSubject: "(no subject)",
  noRecipient: "(no recipient)",
  unknownSender: "(unknown sender)",
  draft: "Draft",
  to: "To: ",
  addStar: "Add star",
  removeStar: "Remove star",
});

// `columns` setting: known keys, each once; nothing left means the defaults.
export function readColumns(text) {
  const keys = [];
  for (const part of String(text ?? "").split(",")) {
    const key = part.trim();
    if (COLUMN_BY_KEY[key] && !keys.includes(key)) keys.push(key);
  }
  return keys.length ? keys : [...DEFAULT_COLUMNS];
}

// `sort` setting: "key:desc" or "key:asc"; any direction but "asc" is descending.
export function readSort(text) {
  const [key, dir] = String(text ?? "").split(":");
  if (!SORT_KEYS.includes(key)) return { ...DEFAULT_SORT };
  return { key, desc: dir !== "asc" };
}

export const writeSort = (sort) => `${sort.key}:${sort.desc ? "desc" : "asc"}`;

export const gridTemplate = (columns) => columns.map((k) => COLUMN_BY_KEY[k].track).join(" ");

// The role whose rows name recipients rather than senders ("sent", "drafts"), from the view.
export function viewRole(view, folders) {
  if (!view) return "";
  if (view.kind === "role") return view.role ?? "";
  if (view.kind === "folder") return folders.find((f) => f.id === view.folder_id)?.role ?? "";
  return "";
}
export const isOutgoingRole = (role) => role === "sent" || role === "drafts";

// The view with its sort, as list_messages and view_position take it.
export function requestView(view, sort, folders) {
  const key = sort.key === "from" && isOutgoingRole(viewRole(view, folders)) ? "to" : sort.key;
  return {
    account_id: view.account_id ?? null,
    kind: view.kind,
    role: view.kind === "role" ? view.role : null,
    folder_id: view.kind === "folder" ? view.folder_id : null,
    sort: key,
    desc: sort.desc,
  };
}

const loose = new Intl.Collator(undefined, { sensitivity: "base" });

// Rows as shown: the loaded order, except that search answers sort in the page by any sort but
// newest first (ties newest first).
export function displayedRows(rows, searching, sort) {
  if (!searching || (sort.key === "date" && sort.desc)) return rows;
  const dir = sort.desc ? -1 : 1;
  const cmp = {
    date: (a, b) => a.date - b.date,
    size: (a, b) => a.size - b.size,
    from: (a, b) => loose.compare(a.from_name || a.from_addr, b.from_name || b.from_addr),
    subject: (a, b) => loose.compare(a.subject, b.subject),
  }[sort.key];
  return [...rows].sort((a, b) => dir * cmp(a, b) || b.date - a.date);
}

// A header click: the same key reverses, another starts in its own direction.
export function nextSort(sort, key) {
  if (sort.key === key) return { key, desc: !sort.desc };
  return { key, desc: key === "date" || key === "size" };
}

// The sender text of a row and its title.
export function whoText(row) {
  if (isOutgoingRole(row.folder_role)) {
    const to = stripAngles(row.to_text);
    if (to) return { text: LIST_TEXT.to + to, title: row.to_text };
    return { text: row.draft ? LIST_TEXT.draft : LIST_TEXT.noRecipient, title: row.to_text };
  }
  return { text: row.from_name || row.from_addr || LIST_TEXT.unknownSender, title: row.from_addr };
}

// Recipients without their parts in angle brackets (and the white space before them).
export const stripAngles = (text) => String(text ?? "").replace(/\s*<[^>]*>/g, "").trim();

// The selection after a click with the modifiers held.
export function clickSelection({ selection, current, anchor, displayed }, id, { shift, ctrl }) {
  if (shift && anchor != null) {
    const a = displayed.findIndex((r) => r.id === anchor);
    const b = displayed.findIndex((r) => r.id === id);
    if (a >= 0 && b >= 0) {
      const [lo, hi] = a < b ? [a, b] : [b, a];
      return { selection: new Set(displayed.slice(lo, hi + 1).map((r) => r.id)), anchor, open: false };
    }
  }
  if (ctrl) {
    const next = new Set(selection);
    if (next.size === 0 && current != null) next.add(current);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { selection: next, anchor: id, open: false };
  }
  return { selection: new Set([id]), anchor: id, open: true };
}

// The ids that actions work on: the selection, else the current message.
export function targetsOf(selection, current) {
  if (selection.size > 0) return [...selection];
  return current != null ? [current] : [];
}

// After a move: the row to open next (first displayed row after the moved ones, else the nearest
// before), the rows left and the total.
export function afterRemoval(displayed, rows, total, ids) {
  const gone = new Set(ids);
  let last = -1;
  displayed.forEach((r, i) => gone.has(r.id) && (last = i));
  let next = null;
  for (let i = last + 1; i < displayed.length && next == null; i++) if (!gone.has(displayed[i].id)) next = displayed[i].id;
  for (let i = last - 1; i >= 0 && next == null; i--) if (!gone.has(displayed[i].id)) next = displayed[i].id;
  const left = rows.filter((r) => !gone.has(r.id));
  return { next, rows: left, total: Math.max(0, total - gone.size) };
}

// The text a row offers type-ahead in a column, normalised for comparing.
export function typeAheadText(row, column, { folders, accounts }) {
  let text;
  switch (column) {
    case "from":
      text = isOutgoingRole(row.folder_role) ? stripAngles(row.to_text) : row.from_name || row.from_addr;
      break;
    case "subject":
      text = row.subject;
      break;
    case "preview":
      text = row.preview;
      break;
    case "folder":
      text = rowFolderLabel(row, folders);
      break;
    case "account":
      text = accounts.find((a) => a.id === row.account_id)?.name;
      break;
    case "date":
      text = listDate(row.date);
      break;
    case "size":
      text = formatSize(row.size);
      break;
    default:
      text = "";
  }
  return normaliseTyped(text);
}
export const normaliseTyped = (text) => String(text ?? "").replace(/^["'\s]+/u, "").toLowerCase();

export function rowFolderLabel(row, folders) {
  const folder = folders.find((f) => f.id === row.folder_id);
  if (folder) return folderLabel(folder);
  return row.folder_role ? roleLabel(row.folder_role) : row.folder_name;
}

// The column type-ahead reads: the clicked one when it is shown and holds text, else the sort key.
export function typeAheadColumn(clicked, columns, sort) {
  if (clicked && columns.includes(clicked) && !["status", "star", "attach"].includes(clicked)) return clicked;
  return sort.key;
}

// "{} results · {}" for a search, else the selection or the view's counts.
// While a query waits for its answer, or after it failed, that is what the head says.
export function headInfo({ searching, pending, failed, searchInfo, selected, unread, total }) {
  if (pending) return searching ? LIST_TEXT.searchingNow : "";
  if (failed) return searching ? LIST_TEXT.searchFailed : "";
  if (searchInfo) {
    const us = searchInfo.micros;
    const time = us < 1000 ? "under 1 ms" : `${Math.round(us / 1000)} ms`;
    return `${formatCount(searchInfo.total)} ${searchInfo.total === 1 ? "result" : "results"} · ${time}`;
  }
  if (selected > 1) return `${formatCount(selected)} selected`;
  if (unread > 0) return `${formatCount(unread)} unread`;
  return `${formatCount(total)} ${total === 1 ? "message" : "messages"}`;
}

// The line under the rows, or "".
export function footText({ ready, pending, failed, rows, total, query, searchTotal }) {
  const q = query.trim();
  if (pending) return "";
  if (failed) return failed;
  if (ready && rows === 0) return q ? `Nothing matches “${q}”.` : LIST_TEXT.noMessages;
  if (!q && rows > 0 && rows < total) return LIST_TEXT.loadingMore;
  if (q && searchTotal > rows) {
    return `Showing the newest ${formatCount(rows)} of ${formatCount(searchTotal)} — add a word to narrow it down.`;
  }
  return "";
}

// The title of the list head for a view.
export function viewTitle(view, folders) {
  if (view.kind === "starred") return LIST_TEXT.starred;
  if (view.kind === "folder") {
    const f = folders.find((x) => x.id === view.folder_id);
    return f ? folderLabel(f) : LIST_TEXT.folder;
  }
  return roleLabel(view.role);
}

// The column picker's two lists while it is open. Each column stays in the list it was in when the
// picker opened (its box ticked or not), so a tick never moves a row away from under the pointer;
// a column unticked from the shown ones keeps its place there. `opened`: {shown, hidden} key lists.
export function pickerSections(columns, opened) {
  const on = new Set(columns);
  const shown = columns.filter((k) => opened.shown.includes(k));
  opened.shown.forEach((k, i) => {
    if (!on.has(k)) shown.splice(Math.min(i, shown.length), 0, k);
  });
  const row = (key) => ({ key, on: on.has(key), at: columns.indexOf(key) });
  return { shown: shown.map(row), hidden: opened.hidden.map(row) };
}
