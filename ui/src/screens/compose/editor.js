// The composer's body: editable content and the web view's own rich-text editing commands. Every
// insertion is made of nodes (elements, attributes, text), never of markup text.

import { linkElement } from "./compose_logic.js";

// Formatting as elements, paragraphs as div elements.
export function setUpEditor() {
  document.execCommand("styleWithCSS", false, false);
  document.execCommand("defaultParagraphSeparator", false, "div");
}

// The selection's range when it lies inside `editor`, else null.
export function rangeIn(editor) {
  const sel = document.getSelection();
  if (!editor || !sel || sel.rangeCount === 0) return null;
  const r = sel.getRangeAt(0);
  return editor.contains(r.commonAncestorContainer) ? r.cloneRange() : null;
}

// Focuses the editor with `range` selected, or with the caret where it was (at the end when the
// selection was elsewhere).
export function focusWith(editor, range) {
  editor.focus();
  const sel = document.getSelection();
  let r = range;
  if (!r) {
    if (rangeIn(editor)) return;
    r = document.createRange();
    r.selectNodeContents(editor);
    r.collapse(false);
  }
  sel.removeAllRanges();
  sel.addRange(r);
}

export function caretAtStart(editor) {
  const r = document.createRange();
  r.setStart(editor, 0);
  r.collapse(true);
  focusWith(editor, r);
}

// Puts `node` at the selection (replacing what is selected) and the caret after it.
function insertNode(editor, node) {
  const r = rangeIn(editor);
  if (!r) {
    editor.appendChild(node);
  } else {
    r.deleteContents();
    r.insertNode(node);
  }
  const after = document.createRange();
  after.setStartAfter(node);
  after.collapse(true);
  const sel = document.getSelection();
  sel.removeAllRanges();
  sel.addRange(after);
}

export function insertPicture(editor, dataUrl) {
  const img = document.createElement("img");
  img.setAttribute("src", dataUrl);
  insertNode(editor, img);
}

// A link to `url` over the selection, or, with an empty selection, a new link showing the url.
export function insertLink(editor, url) {
  const r = rangeIn(editor);
  if (r && !r.collapsed) document.execCommand("createLink", false, url);
  else insertNode(editor, linkElement(document, url));
}

export const isPictureFile = (f) => String(f?.type ?? "").startsWith("image/");

export function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(file);
  });
}
