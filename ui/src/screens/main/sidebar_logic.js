// What the sidebar shows, as pure functions of the accounts, folders, view and sync statuses.

import { ACCOUNT_COLOURS } from "../../constants.js";
import { ROLE_ORDER } from "../../folders.js";
import { formatCount } from "../../format.js";

export const SIDEBAR_TEXT = Object.freeze({
  accounts: "Accounts",
  allAccounts: "All accounts",
  folders: "Folders",
  projects: "Projects",
  onThisComputer: "On this computer",
  onThisComputerTitle: "Folders kept only in Quillstork on this computer, not on the mail server",
  collapse: "Collapse",
  expand: "Expand",
  newFolder: "New folder",
  newLocalFolder: "New folder on this computer",
  mailSync: "Mail Sync",
  nominal: "All systems nominal",
  syncHint: "Click to check for new mail now (F5)",
  settings: "Settings",
});

// The folders of the view's account, or all of them when the view covers every account.
export function foldersInScope(folders, view) {
  return view.account_id == null ? folders : folders.filter((f) => f.account_id === view.account_id);
}

// Role items in order: inbox and starred always, the others when a folder has the role; inbox
// counts unread mail, drafts its messages.
export function roleItems(scoped) {
  const items = [];
  for (const role of ROLE_ORDER) {
    const withRole = scoped.filter((f) => f.role === role);
    if (role !== "inbox" && role !== "starred" && withRole.length === 0) continue;
    let count = 0;
    if (role === "inbox") count = withRole.reduce((n, f) => n + (f.unread || 0), 0);
    if (role === "drafts") count = withRole.reduce((n, f) => n + (f.total || 0), 0);
    items.push({ role, count, folders: withRole });
  }
  return items;
}

// Unread mail in an account's inbox folders.
export function accountUnread(folders, accountId) {
  return folders.filter((f) => f.account_id === accountId && f.role === "inbox").reduce((n, f) => n + (f.unread || 0), 0);
}

// The sync box: the first error, else the first account syncing, else all is well. Only
// statuses of known accounts count.
export function syncLine(statuses, accounts) {
  const names = new Map(accounts.map((a) => [a.id, a.name]));
  const known = Object.values(statuses).filter((s) => names.has(s.account_id));
  const failed = known.find((s) => s.state === "error");
  if (failed) return { state: "error", text: `${names.get(failed.account_id)}: ${failed.text}` };
  const busy = known.find((s) => s.state === "syncing");
  if (busy) {
    const text = `Syncing ${names.get(busy.account_id)}` + (busy.text ? ` · ${busy.text}` : "");
    return { state: "syncing", text };
  }
  return { state: "idle", text: SIDEBAR_TEXT.nominal };
}

// A drop target's key: "r:" and a role, or "f:" and a folder id.
export const roleKey = (role) => `r:${role}`;
export const folderKey = (id) => `f:${id}`;

// The message ids a drop carries, or null when its data is no JSON list of ids.
export function droppedIds(text) {
  try {
    const ids = JSON.parse(text);
    if (!Array.isArray(ids) || !ids.every((x) => Number.isSafeInteger(x))) return null;
    return ids;
  } catch {
    return null;
  }
}

// How a role item takes a drop: a folder to move to, a role, or nothing.
export function roleDrop(item) {
  if (item.role === "inbox") return item.folders.length === 1 ? { folderId: item.folders[0].id } : null;
  if (item.role === "archive" || item.role === "junk" || item.role === "trash") return { role: item.role };
  return null;
}

// Title of the delete confirmation and its text ("message" for one).
export function deleteFolderTexts(folder, leaf) {
  const n = folder.total || 0;
  const messages = `${formatCount(n)} ${n === 1 ? "message" : "messages"}`;
  const text = folder.local
    ? `The folder, any folders inside it, and the ${messages} in it will be deleted. They are kept only on this ` +
      "computer, so they cannot be downloaded again. This cannot be undone."
    : `The folder and the ${messages} in it will be deleted from the mail server. This cannot be undone.`;
  return { title: `Delete "${leaf}"?`, text };
}

export function newFolderTitle(local, parent) {
  if (local) return parent ? "New subfolder on this computer" : "New folder on this computer";
  return parent ? "New subfolder" : "New folder";
}

export const newFolderLabel = (local) =>
  local ? "Folder name (kept only in Quillstork on this computer, not on the mail server)" : "Folder name";

// An account's colour: its own, else one of the palette by its place in the list.
export const accountColour = (account, i) => account?.color || ACCOUNT_COLOURS[i % ACCOUNT_COLOURS.length];
