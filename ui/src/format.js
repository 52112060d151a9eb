// Shared formatting: sizes, dates, counts, initials and HTML escaping. Dates and counts follow the
// system's locale; `locale` and `now` can be given so that results are reproducible.

import { TEXT } from "./texts.js";

const KB = 1024;
const MB = 1024 * 1024;

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < KB) return `${n} B`;
  if (n < MB) return `${(n / KB).toFixed(n < 10 * KB ? 1 : 0)} KB`;
  return `${(n / MB).toFixed(1)} MB`;
}

// Formatters are costly to build and a list formats hundreds of dates, so they are kept.
const formatters = new Map();
function dateFormat(locale, options) {
  const key = `${locale ?? ""}|${JSON.stringify(options)}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

const TIME = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
const WEEKDAY = { weekday: "short" };
const DAY_MONTH = { day: "numeric", month: "short" };
const NUMERIC_DATE = { day: "numeric", month: "numeric", year: "numeric" };
const FULL_DAY = { weekday: "short", day: "numeric", month: "short", year: "numeric" };

function localMidnight(d) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Whole days from the date's local midnight to today's; rounded, since a day across a change of
// daylight-saving time is 23 or 25 hours long.
export function daysAgo(date, now) {
  return Math.round((localMidnight(now) - localMidnight(date)) / 86_400_000);
}

export function formatTime(date, locale) {
  return dateFormat(locale, TIME).format(date);
}

// The date column of a message list; `seconds` is Unix time, 0 shows nothing.
export function listDate(seconds, { now = new Date(), locale } = {}) {
  if (!seconds) return "";
  const date = new Date(seconds * 1000);
  const d = daysAgo(date, now);
  // A date still to come shows the date itself: a bare time would read as today.
  if (d === 0) return formatTime(date, locale);
  if (d === 1) return TEXT.yesterday;
  if (d < 0) {
    if (date.getFullYear() === now.getFullYear()) return dateFormat(locale, DAY_MONTH).format(date);
    return dateFormat(locale, NUMERIC_DATE).format(date);
  }
  if (d < 7) return dateFormat(locale, WEEKDAY).format(date);
  if (date.getFullYear() === now.getFullYear()) return dateFormat(locale, DAY_MONTH).format(date);
  return dateFormat(locale, NUMERIC_DATE).format(date);
}

// The date in the head of the reading view.
export function fullDate(seconds, { now = new Date(), locale } = {}) {
  if (!seconds) return "";
  const date = new Date(seconds * 1000);
  const d = daysAgo(date, now);
  const time = formatTime(date, locale);
  if (d === 0) return TEXT.todayAt + time;
  if (d === 1) return TEXT.yesterdayAt + time;
  return dateFormat(locale, FULL_DAY).format(date) + TEXT.at + time;
}

const numberFormats = new Map();
export function formatCount(n, locale) {
  let f = numberFormats.get(locale ?? "");
  if (!f) {
    f = new Intl.NumberFormat(locale);
    numberFormats.set(locale ?? "", f);
  }
  return f.format(n);
}

// Avatar letters from a name or an address.
export function initials(text) {
  const parts = String(text ?? "")
    .replace(/[<>"']/g, "")
    .trim()
    .split(/[\s@._-]+/u)
    .filter((p) => p !== "");
  if (parts.length === 0) return "?";
  if (parts.length === 1) return Array.from(parts[0]).slice(0, 2).join("").toUpperCase();
  return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase();
}

const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
export function escapeHtml(text) {
  return String(text ?? "").replace(/[&<>"]/g, (c) => ENTITIES[c]);
}

// A search snippet as HTML: escaped first, then its markers U+0001 and U+0002 become a highlight.
export function snippetHtml(snippet) {
  return escapeHtml(snippet).replaceAll("\u0001", "<mark>").replaceAll("\u0002", "</mark>");
}
