// The reader's pure rules: the document the body frame shows and its content-security policy, what
// a click on a link in the body does, the link tip's domains, target and place, the recipients
// line, and when web pictures may load. No DOM here, so node's tests can run every rule.

import { readRemoteSenders } from "../../settings.js";

export const READER_TEXT = Object.freeze({
  noSubject: "(no subject)",
  addStar: "Add star",
  removeStar: "Remove star",
  reply: "Reply (Ctrl+R)",
  forward: "Forward",
  popout: "Open in a separate window",
  more: "More",
  to: "to ",
  undisclosed: "undisclosed recipients",
  me: "me",
  draft: "This is a draft that has not been sent.",
  continueWriting: "Continue writing",
  picturesHidden: "Pictures hosted on the web are hidden, so the sender cannot tell that you opened this message.",
  showPictures: "Show pictures",
  alwaysShow: "Always show pictures",
  alwaysShowTitle: (addr) => `Always show pictures in mail from ${addr}`,
  open: (name) => `Open ${name}`,
  saveAs: "Save as…",
  frameTitle: "Message",
  goesTo: "Goes to ",
  not: ", not ",
  sentFrom: " where this was sent from",
  emptyLink: "(empty link)",
});

// --- The body frame ---------------------------------------------------------------------------

export function frameCsp(showPictures) {
  const img = showPictures ? "data: cid: https: http:" : "data: cid:";
  return `default-src 'none'; img-src ${img}; style-src 'unsafe-inline'; font-src data: 'self';`;
}

const FRAME_STYLE = [
  "html{overflow-y:hidden}",
  'body{margin:0;padding:0 2px 2px 0;font:15px/1.6 "Finlandica Variable","Segoe UI Variable Text","Segoe UI",system-ui,sans-serif;' +
    "color:#1f1c19;overflow-wrap:anywhere;background:transparent}",
  "img{max-width:100%;height:auto}",
  "a{color:#b2501a}",
  "blockquote{margin:0 0 0 .8ex;border-left:2px solid #d8cfc4;padding-left:1.2ex}",
  "pre{white-space:pre-wrap}",
  "table{max-width:100%}",
].join("\n");

// The whole document of the frame. `fontFaces` is the page's own @font-face text; the policy comes
// first so nothing in the head fetches before it holds. The body is the sanitised html as received.
export function frameDocument(html, showPictures, fontFaces = "") {
  return (
    "<!doctype html><html><head><meta charset=\"utf-8\">" +
    `<meta http-equiv="Content-Security-Policy" content="${frameCsp(showPictures)}">` +
    '<base target="_blank">' +
    `<style>${fontFaces}\n${FRAME_STYLE}</style></head><body>${html ?? ""}</body></html>`
  );
}

// The frame's height for its body: never below 60 px, with room for a horizontal scroll bar when
// the document is wider than the frame.
export function frameHeight(scrollHeight, wider) {
  return Math.max(60, Math.ceil(scrollHeight) + (wider ? 18 : 4));
}

// --- Links in the body ------------------------------------------------------------------------

const startsWith = (text, prefix) => text.slice(0, prefix.length).toLowerCase() === prefix;

// Percent-decoded, or the text itself when an escape is malformed.
export function percentDecode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// The address of a mailto: link: the text after "mailto:" up to the first "?", decoded.
export function mailtoRecipient(href) {
  const rest = href.slice("mailto:".length);
  const q = rest.indexOf("?");
  return percentDecode(q < 0 ? rest : rest.slice(0, q));
}

export const isWebLink = (href) => startsWith(href, "http://") || startsWith(href, "https://");

// What a click on a link does: open a composer to the address, open the web page in the system's
// browser, or nothing.
export function linkAction(href) {
  const h = String(href ?? "");
  if (startsWith(h, "mailto:")) return { kind: "compose", to: mailtoRecipient(h) };
  if (isWebLink(h)) return { kind: "external", url: h };
  return null;
}

// --- The link tip -----------------------------------------------------------------------------

const SECOND_LEVEL = new Set(["co", "com", "org", "net", "ac", "gov", "edu", "ltd", "plc", "me", "sch", "nhs", "ne", "or", "go", "gv"]);

export function registrableDomain(host) {
  let h = String(host).toLowerCase();
  if (h.endsWith(".")) h = h.slice(0, -1);
  if (/^[0-9.]*$/.test(h) || h.includes(":")) return h;
  const labels = h.split(".");
  if (labels.length <= 2) return h;
  const last = labels[labels.length - 1];
  const before = labels[labels.length - 2];
  if (/^[a-z]{2}$/.test(last) && SECOND_LEVEL.has(before)) return labels.slice(-3).join(".");
  return labels.slice(-2).join(".");
}

// The registrable domain of a web link's host, or null.
export function linkDomain(href) {
  const h = String(href ?? "");
  if (!isWebLink(h)) return null;
  let host;
  try {
    host = new URL(h).hostname;
  } catch {
    return null;
  }
  return host ? registrableDomain(host) : null;
}

export function senderDomain(addr) {
  const a = String(addr ?? "");
  const at = a.lastIndexOf("@");
  if (at < 0 || at === a.length - 1) return null;
  return registrableDomain(a.slice(at + 1));
}

// {link, sender} when the link leads to another domain than the one the mail came from, else null.
export function tipWarning(href, senderAddr) {
  const link = linkDomain(href);
  const sender = senderDomain(senderAddr);
  return link && sender && link !== sender ? { link, sender } : null;
}

export function tipTarget(href) {
  const h = String(href ?? "");
  if (startsWith(h, "mailto:")) return percentDecode(h.slice("mailto:".length));
  return h === "" ? READER_TEXT.emptyLink : h;
}

const MARGIN = 8;
const GAP = 6;

// Where the tip goes for a link box (window coordinates): at the link's left edge, 6 px below it,
// or above it when it would end too near the window's bottom; always 8 px inside the window.
export function tipPlacement(box, tip, view) {
  const left = Math.max(MARGIN, Math.min(box.left, view.width - tip.width - MARGIN));
  let top = box.bottom + GAP;
  if (top + tip.height > view.height - MARGIN) top = Math.max(MARGIN, box.top - GAP - tip.height);
  return { left, top };
}

// --- The head ---------------------------------------------------------------------------------

const person = (m) => (m.name ? `${m.name} <${m.addr}>` : m.addr);

// "to " and the recipients, "me" for the account's own address.
export function recipientsLine(detail, accountEmail) {
  const mine = String(accountEmail ?? "").toLowerCase();
  const all = [...(detail.to ?? []), ...(detail.cc ?? [])];
  if (all.length === 0) return READER_TEXT.to + READER_TEXT.undisclosed;
  const names = all.map((m) => (mine !== "" && String(m.addr).toLowerCase() === mine ? READER_TEXT.me : m.name || m.addr));
  return READER_TEXT.to + names.join(", ");
}

export function recipientsTitle(detail) {
  const lines = [];
  if (detail.to?.length) lines.push(`To: ${detail.to.map(person).join(", ")}`);
  if (detail.cc?.length) lines.push(`Cc: ${detail.cc.map(person).join(", ")}`);
  return lines.join("\n");
}

export const sender = (detail) => detail?.from?.[0] ?? null;

// --- Web pictures -----------------------------------------------------------------------------

// Whether the message's web pictures load: the user's choice for this message, pictures allowed
// everywhere, or a sender whose pictures always load.
export function picturesShown(choice, settings, detail) {
  if (choice || settings?.block_remote === "0") return true;
  const addr = sender(detail)?.addr;
  return Boolean(addr) && readRemoteSenders(settings?.remote_senders).includes(String(addr).toLowerCase());
}

// The setting `remote_senders` with one more address, in lower case.
export function withRemoteSender(text, addr) {
  const list = readRemoteSenders(text);
  const a = String(addr).trim().toLowerCase();
  if (!list.includes(a)) list.push(a);
  return list.join("\n");
}
