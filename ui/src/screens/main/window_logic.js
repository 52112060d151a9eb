// The main window's rules that need no page: which action a key press asks for (and whether the
// web view's own handling is suppressed), the splitter's bounds and the move dialog's folders.

import { SIDEBAR_WIDTH, TOPBAR_HEIGHT } from "../../constants.js";
import { folderLabel, ROLE_ORDER } from "../../folders.js";

// `s`: {menu, picker, dialog (its kind or null), query, current, inList, editing}.
export function keyAction(e, s) {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key;
  if (ctrl && !e.altKey && key.toLowerCase() === "k") return { run: "search", prevent: true };
  if (key === "Escape") {
    if (s.menu) return { run: "closeMenu" };
    if (s.picker) return { run: "closePicker" };
    if (s.dialog && s.dialog !== "settings") return { run: "closeDialog" };
    if (!s.dialog && s.query) return { run: "clearSearch" };
    return null;
  }
  if (s.dialog || s.menu) return null;
  if (ctrl && !e.altKey && key.toLowerCase() === "n") return { run: "compose", prevent: true };
  if (s.editing) return null;
  if (key.length === 1 && !ctrl && !e.altKey && s.inList) {
    return { run: "type" };
  }
  if (ctrl && !e.altKey && key.toLowerCase() === "r") return s.current != null ? { run: "reply", prevent: true } : null;
  if (ctrl && !e.altKey && key.toLowerCase() === "a") return { run: "selectAll", prevent: true };
  if (key === "Delete") return { run: "delete", prevent: true };
  if (key === "ArrowDown") return { run: "down", prevent: true };
  if (key === "ArrowUp") return { run: "up", prevent: true };
  if (key === "F5") return { run: "sync", prevent: true };
  return null;
}

// Splitter bounds: the list keeps at least 300 px (side) or 120 px (stack); the lower bound wins.
export function splitSize(layout, start, moved, win) {
  if (layout === "side") return Math.max(300, Math.min(start + moved, win.width - SIDEBAR_WIDTH - 340));
  return Math.max(120, Math.min(start + moved, win.height - TOPBAR_HEIGHT - 200));
}

const rank = (f) => {
  const i = ROLE_ORDER.indexOf(f.role);
  return i < 0 ? ROLE_ORDER.length : i;
};

// The folders the move dialog offers for an account, in role order then by name, filtered by the
// typed text against label and name.
export function moveChoices(folders, accountId, text) {
  const t = text.trim().toLowerCase();
  return folders
    .filter((f) => f.account_id === accountId && f.selectable)
    .filter((f) => !t || folderLabel(f).toLowerCase().includes(t) || String(f.name).toLowerCase().includes(t))
    .sort((a, b) => rank(a) - rank(b) || String(a.name).localeCompare(String(b.name)));
}
