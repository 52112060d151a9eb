// Smaller bits of the frame: where popups land, which targets keep the browser's menu, the icon
// set, and the list of senders whose pictures always show.
import { test } from "node:test";
import assert from "node:assert/strict";
import { allowsNativeMenu } from "../../src/context_menu.js";
import { ICONS } from "../../src/icons.js";
import { placeInside } from "../../src/placement.js";
import { readRemoteSenders } from "../../src/settings.js";

test("popups stay 8 px inside the window", () => {
  const cases = [
    ["fits where asked", [100, 50, 200, 120, 1000, 800], { left: 100, top: 50 }],
    ["past the right edge", [950, 50, 200, 120, 1000, 800], { left: 792, top: 50 }],
    ["past the bottom", [100, 760, 200, 120, 1000, 800], { left: 100, top: 672 }],
    ["above and left of the window", [-20, -5, 200, 120, 1000, 800], { left: 8, top: 8 }],
    ["bigger than the window keeps its top-left corner inside", [300, 300, 600, 500, 400, 300], { left: 8, top: 8 }],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(placeInside(...args), want, name);
});

// Just enough of an element for the check.
const el = (tagName, { type, editable = false, parent = null } = {}) => ({
  tagName,
  isContentEditable: editable,
  parentElement: parent,
  getAttribute: (name) => (name === "type" ? type ?? null : null),
});

test("the browser's menu shows only for editing", () => {
  const editor = el("DIV", { editable: true });
  const cases = [
    ["plain text", el("SPAN", { parent: el("DIV") }), false],
    ["a text field", el("INPUT"), true],
    ["a text field with its type", el("INPUT", { type: "text" }), true],
    ["a search field", el("INPUT", { type: "Search" }), true],
    ["an email field", el("INPUT", { type: "email" }), true],
    ["a password field", el("INPUT", { type: "password" }), true],
    ["a check box", el("INPUT", { type: "checkbox" }), false],
    ["a button input", el("INPUT", { type: "button" }), false],
    ["a text area", el("TEXTAREA"), true],
    ["the editor", editor, true],
    ["inside the editor", el("B", { editable: true, parent: editor }), true],
    ["a button", el("BUTTON", { parent: el("DIV") }), false],
    ["no target", null, false],
  ];
  for (const [name, target, want] of cases) assert.equal(allowsNativeMenu(target), want, name);
});

test("every icon name has a drawing", () => {
  const names = [
    "edit", "archive", "trash", "folder", "star", "search", "columns", "rows", "inbox", "file", "send", "spam",
    "settings", "reply", "replyAll", "forward", "more", "clip", "download", "chevDown", "chevUp", "x", "minus",
    "square", "plus", "mail", "mailOpen", "refresh", "image", "link", "list", "listOl", "indent", "outdent",
    "eraser", "check", "printer", "copy", "lock", "popout", "cols", "arrowUp", "arrowDown", "arrowLeft",
    "arrowRight", "alert", "monitor", "users",
  ];
  for (const name of names) {
    assert.ok(Array.isArray(ICONS[name]) && ICONS[name].length > 0, name);
    for (const d of ICONS[name]) assert.match(d, /^M[-\d.\s,a-zA-Z]+$/, `${name} path`);
  }
});

test("senders whose pictures always show", () => {
  const cases = [
    ["missing", undefined, []],
    ["empty", "", []],
    ["one address", "ada@x.example", ["ada@x.example"]],
    ["lines trimmed and lowered", " Ada@X.example \n\njonas@y.example\n  \n", ["ada@x.example", "jonas@y.example"]],
    ["carriage returns are blanks", "a@x.example\r\nb@y.example", ["a@x.example", "b@y.example"]],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(readRemoteSenders(text), want, name);
});
