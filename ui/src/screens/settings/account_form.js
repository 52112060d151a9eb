// The account form's rules that need no page: a new form, a form for an existing account, the
// provider presets by e-mail domain, what leaving the e-mail field fills in, ports that follow the
// security choice, the save button's state, and the removal question of an account card.

import { ACCOUNT_COLOURS } from "../../constants.js";

export const DEFAULT_PORTS = Object.freeze({
  imap: Object.freeze({ tls: 993, starttls: 143 }),
  smtp: Object.freeze({ tls: 465, starttls: 587 }),
});

const tlsBoth = (imap, smtp) => ({
  imap_host: imap, imap_port: 993, imap_security: "tls", smtp_host: smtp, smtp_port: 465, smtp_security: "tls",
});

const GMAIL = Object.freeze({
  ...tlsBoth("imap.gmail.com", "smtp.gmail.com"),
  note: "Gmail needs an app password for now (Google Account → Security → App passwords). Sign in with Google is planned.",
});
const ICLOUD = Object.freeze({
  imap_host: "imap.mail.me.com", imap_port: 993, imap_security: "tls",
  smtp_host: "smtp.mail.me.com", smtp_port: 587, smtp_security: "starttls",
  note: "iCloud needs an app-specific password (account.apple.com → Sign-In and Security → App-Specific Passwords).",
});
const YAHOO = Object.freeze({
  ...tlsBoth("imap.mail.yahoo.com", "smtp.mail.yahoo.com"),
  note: "Yahoo needs an app password (Account security → Generate app password).",
});
const FASTMAIL = Object.freeze({
  ...tlsBoth("imap.fastmail.com", "smtp.fastmail.com"),
  note: "Fastmail needs an app password (Settings → Privacy & Security → App passwords).",
});
// No server names: the account form fills nothing for these.
const MICROSOFT = Object.freeze({
  imap_host: null, imap_port: null, imap_security: null, smtp_host: null, smtp_port: null, smtp_security: null,
  note: "Microsoft accounts need Sign in with Microsoft, which is planned but not available yet.",
});

// Known providers by the lower-case domain of the address.
export const ACCOUNT_PRESETS = Object.freeze({
  "gmail.com": GMAIL,
  "googlemail.com": GMAIL,
  "icloud.com": ICLOUD,
  "me.com": ICLOUD,
  "yahoo.com": YAHOO,
  "fastmail.com": FASTMAIL,
  "outlook.com": MICROSOFT,
  "hotmail.com": MICROSOFT,
  "live.com": MICROSOFT,
});

export function newAccountForm(accountCount) {
  return {
    id: null,
    name: "",
    email: "",
    display_name: "",
    color: ACCOUNT_COLOURS[accountCount % ACCOUNT_COLOURS.length],
    username: "",
    imap_host: "",
    imap_port: DEFAULT_PORTS.imap.tls,
    imap_security: "tls",
    smtp_host: "",
    smtp_port: DEFAULT_PORTS.smtp.tls,
    smtp_security: "tls",
    accept_invalid_certs: false,
    password: "",
  };
}

// The stored account with an empty password; its other members travel along unchanged.
export function editAccountForm(account) {
  return { ...account, password: "" };
}

// The lower-case domain of an address, or "" when it has none.
export function emailDomain(email) {
  const at = String(email).lastIndexOf("@");
  return at < 0 ? "" : String(email).slice(at + 1).trim().toLowerCase();
}

// Leaving the e-mail field of a new account. Answers {form, note, showServers}: the form with what
// could be filled in, the preset's note (null without one), and whether the server fields must show
// because no preset knew the domain. Null when the address has no domain (nothing changes).
export function leaveEmail(form) {
  const domain = emailDomain(form.email);
  if (domain === "") return null;
  const preset = ACCOUNT_PRESETS[domain] ?? null;
  const next = { ...form };
  if (next.username === "") next.username = form.email.trim();
  if (next.name === "") {
    const label = domain.split(".")[0];
    next.name = label.charAt(0).toUpperCase() + label.slice(1);
  }
  let showServers = false;
  if (preset && preset.imap_host) {
    for (const key of ["imap_host", "imap_port", "imap_security", "smtp_host", "smtp_port", "smtp_security"]) {
      next[key] = preset[key];
    }
  } else if (!preset) {
    if (next.imap_host === "") next.imap_host = `imap.${domain}`;
    if (next.smtp_host === "") next.smtp_host = `smtp.${domain}`;
    showServers = true;
  }
  return { form: next, note: preset ? preset.note : null, showServers };
}

// The text fields that leaving the e-mail field filled in: the keys whose values differ.
export function filledKeys(before, after) {
  return Object.keys(after).filter((key) => typeof after[key] === "string" && after[key] !== before[key]);
}

// A new security for "imap" or "smtp": the port follows when it still is the old security's default.
export function changeSecurity(form, side, security) {
  const portKey = `${side}_port`;
  const securityKey = `${side}_security`;
  const defaults = DEFAULT_PORTS[side];
  const next = { ...form, [securityKey]: security };
  if (form[portKey] === defaults[form[securityKey]] && security in defaults) next[portKey] = defaults[security];
  return next;
}

// A port field's text as the form keeps it: a number when it is all digits, else the text itself,
// so that what was typed stays in the field and the check before saving can name it.
export function portValue(text) {
  const t = String(text).trim();
  return /^[0-9]+$/.test(t) ? Number(t) : String(text);
}

const PORT_SIDES = Object.freeze([
  ["imap_port", "Incoming mail (IMAP)"],
  ["smtp_port", "Outgoing mail (SMTP)"],
]);

// The first port that is not a whole number from 1 to 65535, as {field, text}; null when both are.
export function portProblem(form) {
  for (const [field, side] of PORT_SIDES) {
    const port = form[field];
    if (!Number.isInteger(port) || port < 1 || port > 65535) {
      return { field, text: `${side}: choose a port number from 1 to 65535.` };
    }
  }
  return null;
}

export function canSave(form, saving) {
  if (saving || form.email.trim() === "") return false;
  return form.id != null || form.password !== "";
}

// Messages in the account's folders kept on this computer.
export function localMessageCount(account, folders) {
  let n = 0;
  for (const f of folders) if (f.account_id === account.id && f.local) n += f.total ?? 0;
  return n;
}

// Which question "Remove" asks: "keep" offers to keep the local mail as an archive, "archive"
// deletes an archive account, "remove" removes an account without local mail.
export function removalQuestion(account, folders) {
  if (account.archive) return { kind: "archive", count: 0 };
  const count = localMessageCount(account, folders);
  return count > 0 ? { kind: "keep", count } : { kind: "remove", count: 0 };
}
