// The composer's rules without a page: address tokens, quoting and suggestions, link texts, the
// draft handed to the core, attachments and titles.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  COMPOSE_TEXT, accountLabel, caretInBody, currentToken, draftInput, formatContact, hasRecipient, linkElement,
  linkFieldPlace, linkTarget, mergeAttachments, prepareMode, quoteName, savedNote, takeSuggestion,
  wantsSuggestions, windowTitle,
} from "../../src/screens/compose/compose_logic.js";

test("the token being typed and whether it asks for suggestions", () => {
  const cases = [
    ["empty", "", "", false],
    ["one letter asks nothing", "a", "a", false],
    ["two letters ask", "an", "an", true],
    ["after a comma", "ann@x.org, bo", "bo", true],
    ["after a semicolon, trimmed", "ann@x.org;  bo ", "bo", true],
    ["the last separator counts", "a@x, b@y; ca", "ca", true],
    ["a finished address asks nothing", "Ann <ann@x.org>", "Ann <ann@x.org>", false],
    ["a comma inside a quoted name does not separate", '"Bauer, An', '"Bauer, An', true],
    ["after a quoted name with a comma", '"Bauer, Ann" <ann@x.org>, jo', "jo", true],
    ["an escaped quote stays inside the name", '"a\\", b" <x@y>, zo', "zo", true],
    ["one letter after a separator", "ann@x.org, b", "b", false],
  ];
  for (const [name, value, token, asks] of cases) {
    assert.equal(currentToken(value), token, name);
    assert.equal(wantsSuggestions(currentToken(value)), asks, name);
  }
});

test("names are quoted when they hold a character with a meaning in an address", () => {
  const cases = [
    ["plain", "Ann Bauer", "Ann Bauer"],
    ["accents stay plain", "Chloé Dubois", "Chloé Dubois"],
    ["comma", "Bauer, Ann", '"Bauer, Ann"'],
    ["full stop", "Ann B. Bauer", '"Ann B. Bauer"'],
    ["at sign", "ann@home", '"ann@home"'],
    ["brackets and parentheses", "Ann (work) [x] <y>", '"Ann (work) [x] <y>"'],
    ["colon and semicolon", "Team: a; b", '"Team: a; b"'],
    ["double quote escaped", 'Ann "the boss"', '"Ann \\"the boss\\""'],
    ["reverse solidus escaped", "Ann\\Bauer", '"Ann\\\\Bauer"'],
  ];
  for (const [name, input, want] of cases) assert.equal(quoteName(input), want, name);
});

test("taking a suggestion", () => {
  const ann = { name: "Ann Bauer", addr: "ann@x.org" };
  const cases = [
    ["first address", "an", ann, "Ann Bauer <ann@x.org>, "],
    ["after another", "bo@y.org,  an", ann, "bo@y.org, Ann Bauer <ann@x.org>, "],
    ["after a semicolon", "bo@y.org; an", ann, "bo@y.org; Ann Bauer <ann@x.org>, "],
    ["no name", "an", { name: "", addr: "ann@x.org" }, "ann@x.org, "],
    ["name equal to the address", "an", { name: "ann@x.org", addr: "ann@x.org" }, "ann@x.org, "],
    ["name with a comma in quotes", "ba", { name: "Bauer, Ann", addr: "ann@x.org" }, '"Bauer, Ann" <ann@x.org>, '],
    ["a half-typed quoted name is replaced whole", 'x@y, "Bauer, A', { name: "Bauer, Ann", addr: "ann@x.org" }, 'x@y, "Bauer, Ann" <ann@x.org>, '],
  ];
  for (const [name, value, contact, want] of cases) assert.equal(takeSuggestion(value, contact), want, name);
  assert.equal(formatContact({ name: "Ann", addr: "a@x" }), "Ann <a@x>");
});

test("link texts", () => {
  const cases = [
    ["empty", "  ", null],
    ["the start alone", " https:// ", null],
    ["no scheme gets https", "example.com/a b", { url: "https://example.com/a b" }],
    ["https stays", "https://example.com", { url: "https://example.com" }],
    ["http in capitals stays", "HTTP://EXAMPLE.COM", { url: "HTTP://EXAMPLE.COM" }],
    ["mailto stays as typed", "mailto:ann@x.org?subject=Hi", { url: "mailto:ann@x.org?subject=Hi" }],
    ["a malformed mailto stays as typed", "mailto:ann%zz@x.org%", { url: "mailto:ann%zz@x.org%" }],
    ["ftp refused", "ftp://files.example", { error: COMPOSE_TEXT.badScheme }],
    ["javascript refused", "JavaScript:alert(1)", { error: COMPOSE_TEXT.badScheme }],
    ["data refused", "data:text/html,x", { error: COMPOSE_TEXT.badScheme }],
    ["a port reads as a scheme", "localhost:8080", { error: COMPOSE_TEXT.badScheme }],
    ["a path is not a scheme", "example.com/a:b", { url: "https://example.com/a:b" }],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(linkTarget(text), want, name);
});

test("a link is made of nodes: the text stays text", () => {
  const made = [];
  const doc = {
    createElement: (tag) => {
      const el = { tag, attrs: {}, children: [], setAttribute: (k, v) => (el.attrs[k] = v), appendChild: (c) => el.children.push(c) };
      made.push(el);
      return el;
    },
    createTextNode: (text) => ({ text }),
  };
  const url = 'https://x.org/"><img src=x onerror=alert(1)>';
  const a = linkElement(doc, url);
  assert.equal(a.tag, "a");
  assert.deepEqual(a.attrs, { href: "https://x.org/%22><img src=x onerror=alert(1)>" });
  assert.deepEqual(a.children, [{ text: url }]);
  assert.equal(made.length, 1);
});

test("the draft handed to the core", () => {
  const s = {
    accountId: 3, to: "a@x", cc: "", bcc: "b@y", subject: "Hi",
    attachments: [{ path: "/t/a.pdf", name: "a.pdf", size: 10, extra: 1 }],
    refs: { in_reply_to: "<m@x>", references: "<r@x> <m@x>", reply_to_id: 9 }, draftId: null,
  };
  assert.deepEqual(draftInput(s, "<div>x</div>"), {
    account_id: 3, to: "a@x", cc: "", bcc: "b@y", subject: "Hi", html: "<div>x</div>",
    attachments: [{ path: "/t/a.pdf", name: "a.pdf", size: 10 }],
    in_reply_to: "<m@x>", references: "<r@x> <m@x>", reply_to_id: 9, draft_id: null,
  });
  assert.deepEqual(draftInput({ ...s, refs: {}, draftId: 4 }, undefined).draft_id, 4);
  assert.equal(draftInput({ ...s, refs: {} }, undefined).html, "");
  assert.equal(hasRecipient({ to: " ", cc: "", bcc: "\t" }), false);
  assert.equal(hasRecipient({ to: "", cc: "", bcc: "x@y" }), true);
});

test("attachments keep one chip per path", () => {
  const a = { path: "/t/a", name: "a", size: 1 };
  const b = { path: "/t/b", name: "b", size: 2 };
  assert.deepEqual(mergeAttachments([a], [a, b, b]), [a, b]);
  assert.deepEqual(mergeAttachments([], null), []);
});

test("opening, titles and notes", () => {
  assert.equal(prepareMode("stash"), "new");
  assert.equal(prepareMode("reply_all"), "reply_all");
  assert.equal(caretInBody("reply", { to: "a@x" }), true);
  assert.equal(caretInBody("forward", { to: "" }), false);
  assert.equal(caretInBody("draft", { to: "" }), true);
  assert.equal(caretInBody("stash", null), true);
  assert.equal(windowTitle("  Lunch  "), "Lunch - Quillstork");
  assert.equal(windowTitle(" "), "New message - Quillstork");
  assert.equal(savedNote(new Date(2026, 0, 2, 7, 5)), "Draft saved at 07:05");
  assert.equal(accountLabel({ display_name: "Ann", email: "a@x", name: "Work" }), "Ann <a@x> — Work");
  assert.equal(accountLabel({ display_name: "", email: "a@x", name: "Work" }), "a@x — Work");
  assert.deepEqual(linkFieldPlace({ left: 900, bottom: 100 }, 1000), { left: 600, top: 106 });
  assert.deepEqual(linkFieldPlace({ left: 40, bottom: 10 }, 1000), { left: 40, top: 16 });
});
