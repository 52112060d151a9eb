// The browser's own context menu is for editing only: it stays over text fields and editable
// content and is suppressed everywhere else.

const TEXT_INPUTS = new Set(["", "text", "search", "email", "password", "url", "tel", "number"]);

export function allowsNativeMenu(target) {
  for (let el = target; el; el = el.parentElement) {
    if (el.isContentEditable) return true;
    const tag = el.tagName;
    if (tag === "TEXTAREA") return true;
    if (tag === "INPUT") return TEXT_INPUTS.has((el.getAttribute("type") || "").toLowerCase());
  }
  return false;
}

export function installContextMenuGuard(doc) {
  doc.addEventListener("contextmenu", (e) => {
    const target = e.target && e.target.nodeType === 1 ? e.target : e.target?.parentElement;
    if (!allowsNativeMenu(target)) e.preventDefault();
  });
}
