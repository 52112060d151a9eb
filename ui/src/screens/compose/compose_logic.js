// The composer's rules without a page: address tokens and suggestions, link texts, the draft
// handed to the core, attachments, titles and notes.

export const COMPOSE_TEXT = Object.freeze({
  newMessage: "New message",
  reply: "Reply",
  forward: "Forward",
  draft: "Draft",
  windowSuffix: " - Quillstork",
  from: "From",
  to: "To",
  cc: "Cc",
  bcc: "Bcc",
  subject: "Subject",
  ccBcc: "Cc / Bcc",
  popOut: "Open in a separate window",
  close: "Close",
  send: "Send",
  sendTitle: "Send (Ctrl+Enter)",
  sending: "Sending…",
  save: "Save draft",
  saveTitle: "Save draft (Ctrl+S)",
  saving: "Saving…",
  attach: "Attach",
  attachTitle: "Attach files",
  discard: "Discard",
  discardTitle: "Discard this message",
  remove: "Remove",
  savedAt: "Draft saved at ",
  noAccount: "Choose an account to send from.",
  noRecipient: "Add at least one recipient.",
  badScheme: "Links must start with https://, http:// or mailto:",
  closeTitle: "Save this message as a draft?",
  closeText: "It has changes that have not been saved.",
  keepWriting: "Keep writing",
  dontSave: "Don't save",
  textSize: "Text size",
  bold: "Bold (Ctrl+B)",
  italic: "Italic (Ctrl+I)",
  underline: "Underline (Ctrl+U)",
  bullets: "Bulleted list",
  numbers: "Numbered list",
  indent: "Indent more",
  outdent: "Indent less",
  link: "Insert link",
  picture: "Insert picture into the message",
  clear: "Remove formatting",
  addLink: "Add link",
});

// The four text sizes of the size choice, as the editor's font size steps.
export const FONT_SIZES = Object.freeze([
  ["Small", "2"],
  ["Normal", "3"],
  ["Large", "4"],
  ["Huge", "6"],
]);

export const EMPTY_BODY = "<div><br></div>";
export const LINK_START = "https://";

// ---- Address fields -------------------------------------------------------------------------------

// The index of the last "," or ";" that separates addresses, or -1. Separators inside a quoted name
// ("Bauer, Ann") do not count, so a half-typed quoted name is still one token.
export function lastSeparator(value) {
  let last = -1;
  let quoted = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (quoted && c === "\\") i++;
    else if (c === '"') quoted = !quoted;
    else if (!quoted && (c === "," || c === ";")) last = i;
  }
  return last;
}

// The address being typed: the text after the last separator, trimmed.
export function currentToken(value) {
  return value.slice(lastSeparator(value) + 1).trim();
}

// Suggestions are asked for a token of at least two characters that is not a finished address.
export function wantsSuggestions(token) {
  return token.length >= 2 && !token.includes(">");
}

const SPECIALS = /[()<>[\]:;@\\,."]/;

// A display name as it may stand before an address: in double quotes, with \ and " escaped, when
// it holds any character that has a meaning in an address.
export function quoteName(name) {
  if (!SPECIALS.test(name)) return name;
  return `"${name.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

// A suggestion {name, addr} as written into a field.
export function formatContact({ name, addr }) {
  return name && name !== addr ? `${quoteName(name)} <${addr}>` : addr;
}

// The field's text after taking a suggestion: what stood before the token (up to its separator,
// trailing blanks removed), a space when that is not empty, the contact, and ", " for the next one.
export function takeSuggestion(value, contact) {
  const before = value.slice(0, lastSeparator(value) + 1).trimEnd();
  return `${before}${before ? " " : ""}${formatContact(contact)}, `;
}

export const hasRecipient = (d) => [d.to, d.cc, d.bcc].some((t) => String(t ?? "").trim() !== "");

// ---- Links ----------------------------------------------------------------------------------------

const KNOWN_SCHEME = /^(https?:\/\/|mailto:)/i;
const ANY_SCHEME = /^[a-z0-9+.-]+:/i;

// What the link field's text becomes: null (nothing to do), {error} or {url}. A text without a
// scheme is a web address; the known schemes stay as typed (a mailto: is never decoded here).
export function linkTarget(text) {
  const t = String(text ?? "").trim();
  if (t === "" || t === LINK_START) return null;
  if (KNOWN_SCHEME.test(t)) return { url: t };
  if (ANY_SCHEME.test(t)) return { error: COMPOSE_TEXT.badScheme };
  return { url: LINK_START + t };
}

// A link element for an empty selection, built as nodes: the target in the href attribute (double
// quotes written as %22) and the text as a text node, so no text typed into the field is ever read
// as markup.
export function linkElement(doc, url) {
  const a = doc.createElement("a");
  a.setAttribute("href", url.replaceAll('"', "%22"));
  a.appendChild(doc.createTextNode(url));
  return a;
}

// ---- The draft ------------------------------------------------------------------------------------

// Attachments after adding `added`: a path already attached (or twice in `added`) is kept once.
export function mergeAttachments(current, added) {
  const seen = new Set(current.map((a) => a.path));
  const out = [...current];
  for (const a of added ?? []) {
    if (!a || seen.has(a.path)) continue;
    seen.add(a.path);
    out.push({ path: a.path, name: a.name, size: a.size });
  }
  return out;
}

// The DraftInput the core reads from the composer's state.
export function draftInput(s, html) {
  return {
    account_id: s.accountId,
    to: s.to,
    cc: s.cc,
    bcc: s.bcc,
    subject: s.subject,
    html: html ?? "",
    attachments: s.attachments.map(({ path, name, size }) => ({ path, name, size })),
    in_reply_to: s.refs.in_reply_to ?? null,
    references: s.refs.references ?? null,
    reply_to_id: s.refs.reply_to_id ?? null,
    draft_id: s.draftId ?? null,
  };
}

// The mode compose_prepare is asked for: a stash key that gave nothing starts a new message.
export const prepareMode = (mode) => (mode === "stash" ? "new" : mode || "new");

// The caret goes into the text (above a quote) when the message already has its recipients.
export const caretInBody = (mode, draft) => mode === "draft" || mode === "stash" || String(draft?.to ?? "").trim() !== "";

// The address field that takes the focus as the composer shows.
export const focusTo = (mode) => mode === "new" || mode === "forward";

export function inlineTitle(mode) {
  if (mode === "reply" || mode === "reply_all") return COMPOSE_TEXT.reply;
  if (mode === "forward") return COMPOSE_TEXT.forward;
  if (mode === "draft") return COMPOSE_TEXT.draft;
  return COMPOSE_TEXT.newMessage;
}

export const subjectTitle = (subject) => String(subject ?? "").trim() || COMPOSE_TEXT.newMessage;
export const windowTitle = (subject) => subjectTitle(subject) + COMPOSE_TEXT.windowSuffix;

const two = (n) => String(n).padStart(2, "0");
export const savedNote = (date) => `${COMPOSE_TEXT.savedAt}${two(date.getHours())}:${two(date.getMinutes())}`;

// "Name <email> — Account", or "email — Account" without a display name.
export function accountLabel(a) {
  return a.display_name ? `${a.display_name} <${a.email}> — ${a.name}` : `${a.email} — ${a.name}`;
}

// Where the link field opens for the button's box: 6 px below it, never further right than the
// window's width minus 400 px.
export function linkFieldPlace(box, windowWidth) {
  return { left: Math.max(0, Math.min(box.left, windowWidth - 400)), top: box.bottom + 6 };
}
