// The preview mock: answers the page's commands from the sample mailbox, in memory, so that screens
// can be worked on in a plain browser. Windows open as browser windows with the same query, and the
// draft stash lives in the browser's local storage. Commands it does not know answer null.

import { ACCOUNTS, FOLDERS, sampleMessages } from "./sample.js";

const STASH_PREFIX = "quillstork-preview-mock:stash:";

const state = {
  accounts: structuredClone(ACCOUNTS),
  folders: structuredClone(FOLDERS),
  messages: sampleMessages(),
  settings: { layout: "side", block_remote: "1", remote_senders: "", reply_window: "0", index_attachments: "0",
    data_dir: "/home/you/.local/share/Quillstork", encryption: "on" },
  nextFolderId: 100,
};

const folderById = (id) => state.folders.find((f) => f.id === id);
const recipients = (list) => list.map((a) => (a.name ? `${a.name} <${a.addr}>` : a.addr)).join(", ");

function row(m, snippet = null) {
  const f = folderById(m.folder_id);
  return {
    id: m.id, account_id: m.account_id, folder_id: m.folder_id, folder_name: f?.name ?? "",
    folder_role: f?.role ?? "", from_name: m.from[0]?.name ?? "", from_addr: m.from[0]?.addr ?? "",
    to_text: recipients(m.to), subject: m.subject, preview: m.text.slice(0, 200), date: m.date,
    seen: m.seen, flagged: m.flagged, answered: m.answered, draft: m.draft,
    has_attach: m.attachments.length > 0, size: 2400 + m.text.length * 3 + m.attachments.reduce((s, a) => s + a.size, 0),
    snippet,
  };
}

function inView(m, view) {
  const f = folderById(m.folder_id);
  if (!f || (view.account_id != null && m.account_id !== view.account_id)) return false;
  if (view.kind === "folder") return m.folder_id === view.folder_id;
  if (view.kind === "starred") return m.flagged && f.role !== "trash" && f.role !== "junk";
  return f.role === view.role;
}

const SORT_KEYS = {
  from: (r) => (r.from_name || r.from_addr).toLowerCase(),
  to: (r) => r.to_text.toLowerCase(),
  subject: (r) => r.subject.toLowerCase(),
  size: (r) => r.size,
};

function sortedRows(view) {
  const rows = state.messages.filter((m) => inView(m, view)).map((m) => row(m));
  const key = SORT_KEYS[view.sort];
  const dir = view.desc === false ? 1 : -1;
  rows.sort((a, b) => {
    if (key) {
      const x = key(a);
      const y = key(b);
      if (x !== y) return (x < y ? -1 : 1) * dir;
    } else if (a.date !== b.date) {
      return (a.date - b.date) * dir;
    }
    return b.id - a.id;
  });
  return rows;
}

function withCounts(f) {
  const inside = state.messages.filter((m) => m.folder_id === f.id);
  return { ...f, total: inside.length, unread: inside.filter((m) => !m.seen).length };
}

function html(m) {
  const esc = (s) => s.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
  const picture = m.has_remote ? '<p><img src="https://pictures.example/banner.png" alt=""></p>' : "";
  return `<p>${esc(m.text)}</p>${picture}<p>— ${esc(m.from[0]?.name || m.from[0]?.addr || "")}</p>`;
}

function detail(m) {
  const f = folderById(m.folder_id);
  return {
    id: m.id, account_id: m.account_id, folder_id: m.folder_id, folder_role: f?.role ?? "",
    subject: m.subject, from: m.from, to: m.to, cc: m.cc, date: m.date, html: html(m),
    has_remote: m.has_remote, attachments: m.attachments, seen: m.seen, flagged: m.flagged, draft: m.draft,
  };
}

function message(id) {
  const m = state.messages.find((x) => x.id === id);
  if (!m) throw "That message is no longer available";
  return m;
}

function openWindow(query) {
  globalThis.open?.(`${location.pathname}?${query}`, "_blank", "width=860,height=760");
  return null;
}

const query = (params) =>
  Object.entries(params)
    .filter(([, v]) => v != null)
    .map(([k, v]) => `${k}=${encodeURIComponent(v)}`)
    .join("&");

const COMMANDS = {
  get_accounts: () => state.accounts,
  get_folders: () => state.folders.map(withCounts),
  get_settings: () => ({ ...state.settings }),
  set_setting: ({ key, value }) => {
    state.settings[key] = value;
    return null;
  },
  get_sync_status: () => state.accounts.map((a) => ({ account_id: a.id, state: "idle", text: "" })),
  list_messages: ({ view, offset = 0, limit = 200 }) => {
    const rows = sortedRows(view);
    return { rows: rows.slice(offset, offset + limit), total: rows.length, unread: rows.filter((r) => !r.seen).length };
  },
  search_messages: ({ query: q = "", limit = 400 }) => {
    const words = q.toLowerCase().split(/\s+/).filter(Boolean);
    const hits = state.messages
      .filter((m) => words.every((w) => `${m.subject} ${m.text} ${recipients(m.from)}`.toLowerCase().includes(w)))
      .sort((a, b) => b.date - a.date);
    const rows = hits.slice(0, limit).map((m) => {
      const at = m.text.toLowerCase().indexOf(words[0] ?? "");
      const snippet = at < 0 ? m.text.slice(0, 80)
        : `${m.text.slice(Math.max(0, at - 30), at)}\u0001${m.text.slice(at, at + words[0].length)}\u0002${m.text.slice(at + words[0].length, at + 60)}`;
      return row(m, snippet);
    });
    return { rows, total: hits.length, micros: 420 };
  },
  view_position: ({ view, id }) => {
    const at = sortedRows(view).findIndex((r) => r.id === id);
    return at < 0 ? null : [at, id];
  },
  get_message: ({ id }) => detail(message(id)),
  set_flag: ({ ids, flag, value }) => {
    for (const id of ids) message(id)[flag] = value;
    return null;
  },
  move_messages: ({ ids, folderId }) => {
    if (!folderById(folderId)) throw "That folder is no longer available";
    for (const id of ids) message(id).folder_id = folderId;
    return null;
  },
  move_to_role: ({ ids, role }) => {
    for (const id of ids) {
      const m = message(id);
      const target = state.folders.find((f) => f.account_id === m.account_id && f.role === role);
      if (target) m.folder_id = target.id;
    }
    return null;
  },
  create_folder: ({ accountId, name, parentId, local }) => {
    const parent = parentId == null ? null : folderById(parentId);
    const full = parent ? `${parent.name}/${name.trim()}` : name.trim();
    if (!full) throw "Give the folder a name";
    const f = { id: state.nextFolderId++, account_id: accountId, path: full, name: full, delim: "/", role: "",
      selectable: true, unread: 0, total: 0, local: Boolean(local) };
    state.folders.push(f);
    return f;
  },
  rename_folder: ({ folderId, name }) => {
    const f = folderById(folderId);
    const at = f.name.lastIndexOf("/");
    f.name = at < 0 ? name : `${f.name.slice(0, at + 1)}${name}`;
    return null;
  },
  delete_folder: ({ folderId }) => {
    state.folders = state.folders.filter((f) => f.id !== folderId);
    state.messages = state.messages.filter((m) => m.folder_id !== folderId);
    return null;
  },
  suggest_contacts: ({ q }) => {
    const seen = new Map();
    for (const m of state.messages) {
      for (const a of [...m.from, ...m.to, ...m.cc]) {
        if (`${a.name} ${a.addr}`.toLowerCase().includes(q.toLowerCase())) seen.set(a.addr, a);
      }
    }
    return [...seen.values()].slice(0, 8);
  },
  open_compose: ({ mode, id, accountId, to, stash }) =>
    openWindow(query({ view: "compose", mode, id, account: accountId, to, stash })),
  open_message_window: ({ id }) => openWindow(query({ view: "message", id })),
  stash_put: ({ value }) => {
    const key = Math.random().toString(36).slice(2, 12);
    globalThis.localStorage?.setItem(STASH_PREFIX + key, JSON.stringify(value));
    return key;
  },
  stash_take: ({ key }) => {
    const text = globalThis.localStorage?.getItem(STASH_PREFIX + key);
    globalThis.localStorage?.removeItem(STASH_PREFIX + key);
    return text ? JSON.parse(text) : null;
  },
  compose_prepare: ({ mode, id, accountId, to }) => {
    const empty = { account_id: accountId ?? state.accounts[0]?.id ?? null, to: to ?? "", cc: "", bcc: "",
      subject: "", html: "", attachments: [], in_reply_to: null, references: null, reply_to_id: null, draft_id: null };
    if (mode === "new" || id == null) return empty;
    const m = message(id);
    const quote = `<div><br></div><blockquote>${html(m)}</blockquote>`;
    if (mode === "draft") return { ...empty, account_id: m.account_id, to: recipients(m.to), subject: m.subject, html: html(m), draft_id: m.id };
    if (mode === "forward") return { ...empty, account_id: m.account_id, subject: `Fwd: ${m.subject}`, html: quote };
    return { ...empty, account_id: m.account_id, to: recipients(m.from),
      cc: mode === "reply_all" ? recipients(m.cc) : "", subject: m.subject.startsWith("Re:") ? m.subject : `Re: ${m.subject}`,
      html: quote, reply_to_id: m.id };
  },
};

export async function mockCall(name, args) {
  const command = COMMANDS[name];
  return command ? command(args ?? {}) : null;
}
