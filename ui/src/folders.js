// Role labels, folder labels and the folder tree of the sidebar.

import { ROLE_LABELS } from "./texts.js";

export const ROLE_ORDER = Object.freeze(["inbox", "starred", "drafts", "sent", "archive", "junk", "trash"]);

// The icon drawn for each role.
export const ROLE_ICONS = Object.freeze({
  inbox: "inbox",
  starred: "star",
  drafts: "file",
  sent: "send",
  archive: "archive",
  junk: "spam",
  trash: "trash",
});

export function roleLabel(role) {
  return Object.hasOwn(ROLE_LABELS, role) ? ROLE_LABELS[role] : role;
}

// The part of a folder's full name after its last delimiter; the whole name without one.
export function leafName(name, delim) {
  const text = String(name ?? "");
  if (!delim) return text;
  const at = text.lastIndexOf(delim);
  return at < 0 ? text : text.slice(at + delim.length);
}

export function folderLabel(folder) {
  return folder.role ? roleLabel(folder.role) : leafName(folder.name, folder.delim);
}

const byNameLoosely = new Intl.Collator(undefined, { sensitivity: "base" });

// The folders without a role whose local flag equals `local`, of one account (or of all when
// `accountId` is null), each with its leaf name and its depth: how many of its ancestors are
// themselves among these folders of the same account.
export function folderTree(folders, accountId, local) {
  const chosen = folders.filter(
    (f) => !f.role && Boolean(f.local) === Boolean(local) && (accountId == null || f.account_id === accountId),
  );
  const names = new Set(chosen.map((f) => `${f.account_id}\u0000${f.name}`));
  const tree = chosen.map((f) => {
    let depth = 0;
    if (f.delim) {
      const parts = String(f.name).split(f.delim);
      for (let n = 1; n < parts.length; n++) {
        if (names.has(`${f.account_id}\u0000${parts.slice(0, n).join(f.delim)}`)) depth++;
      }
    }
    return { ...f, leaf: leafName(f.name, f.delim), depth };
  });
  return tree.sort((a, b) => a.account_id - b.account_id || byNameLoosely.compare(a.name, b.name));
}
