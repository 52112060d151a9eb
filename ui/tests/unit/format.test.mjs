// Sizes, dates, counts, initials and escaping. Dates run in a fixed zone that changes to and from
// daylight-saving time, and in a fixed locale.
process.env.TZ = "Europe/Berlin";

import { test } from "node:test";
import assert from "node:assert/strict";
import { escapeHtml, formatCount, formatSize, fullDate, initials, listDate, snippetHtml } from "../../src/format.js";

const locale = "en-GB";
const at = (y, mo, d, h = 0, mi = 0) => Math.floor(new Date(y, mo - 1, d, h, mi).getTime() / 1000);
const nowAt = (y, mo, d, h, mi = 0) => new Date(y, mo - 1, d, h, mi);

test("sizes", () => {
  const cases = [
    ["zero", 0, "0 B"],
    ["largest in bytes", 1023, "1023 B"],
    ["first kilobyte", 1024, "1.0 KB"],
    ["one decimal below 10 KB", 1536, "1.5 KB"],
    ["last with a decimal", 10239, "10.0 KB"],
    ["no decimal from 10 KB", 10240, "10 KB"],
    ["rounded whole KB", 500 * 1024 + 700, "501 KB"],
    ["largest in KB", 1048575, "1024 KB"],
    ["first megabyte", 1048576, "1.0 MB"],
    ["megabytes keep a decimal", 25 * 1048576 + 300000, "25.3 MB"],
    ["missing size", null, "0 B"],
  ];
  for (const [name, bytes, want] of cases) assert.equal(formatSize(bytes), want, name);
});

test("list dates", () => {
  const now = nowAt(2024, 6, 12, 15, 30); // a Wednesday
  const cases = [
    ["no date", 0, ""],
    ["earlier today", at(2024, 6, 12, 9, 5), "09:05"],
    ["just after midnight", at(2024, 6, 12, 0, 4), "00:04"],
    ["later today", at(2024, 6, 12, 23, 59), "23:59"],
    ["in the future: its date, not a bare time", at(2024, 6, 14, 8, 0), "14 Jun"],
    ["in a later year", at(2025, 2, 1, 8, 0), "01/02/2025"],
    ["yesterday, late", at(2024, 6, 11, 23, 59), "Yesterday"],
    ["yesterday, early", at(2024, 6, 11, 0, 0), "Yesterday"],
    ["two days ago", at(2024, 6, 10, 12, 0), "Mon"],
    ["six days ago", at(2024, 6, 6, 12, 0), "Thu"],
    ["a week ago", at(2024, 6, 5, 12, 0), "5 Jun"],
    ["new year's day", at(2024, 1, 1, 0, 0), "1 Jan"],
    ["last year", at(2023, 12, 31, 23, 0), "31/12/2023"],
  ];
  for (const [name, seconds, want] of cases) assert.equal(listDate(seconds, { now, locale }), want, name);
});

test("days are counted between midnights across daylight-saving changes", () => {
  const cases = [
    // The night of 31 March 2024 is one hour short; of 27 October 2024 one hour long.
    ["short night, yesterday", nowAt(2024, 4, 1, 10), at(2024, 3, 31, 1), "Yesterday"],
    ["short night, a week back", nowAt(2024, 4, 3, 10), at(2024, 3, 27, 12), "27 Mar"],
    ["long night, yesterday", nowAt(2024, 10, 28, 0, 30), at(2024, 10, 27, 23), "Yesterday"],
    ["long night, two days", nowAt(2024, 10, 28, 9), at(2024, 10, 26, 12), "Sat"],
    ["long night, today", nowAt(2024, 10, 27, 23, 30), at(2024, 10, 27, 0, 30), "00:30"],
  ];
  for (const [name, now, seconds, want] of cases) assert.equal(listDate(seconds, { now, locale }), want, name);
});

test("full dates", () => {
  const now = nowAt(2024, 6, 12, 15, 30);
  const cases = [
    ["no date", 0, ""],
    ["today", at(2024, 6, 12, 7, 45), "Today at 07:45"],
    ["yesterday", at(2024, 6, 11, 18, 2), "Yesterday at 18:02"],
    ["this week", at(2024, 6, 10, 9, 0), "Mon, 10 Jun 2024 at 09:00"],
    ["last year", at(2023, 2, 3, 21, 15), "Fri, 3 Feb 2023 at 21:15"],
    ["tomorrow", at(2024, 6, 13, 8, 0), "Thu, 13 Jun 2024 at 08:00"],
  ];
  for (const [name, seconds, want] of cases) assert.equal(fullDate(seconds, { now, locale }), want, name);
});

test("counts use the locale's grouping", () => {
  assert.equal(formatCount(1234567, "en-GB"), "1,234,567");
  assert.equal(formatCount(1234567, "de-DE"), "1.234.567");
  assert.equal(formatCount(999, "en-GB"), "999");
});

test("initials", () => {
  const cases = [
    ["two names", "Ada Lindqvist", "AL"],
    ["three names take the first two", "Maria de Ojala", "MD"],
    ["one name, two letters", "jonas", "JO"],
    ["one letter", "x", "X"],
    ["address", "jonas.berg@northwind.example", "JB"],
    ["address with one local part before @", "help@service.example", "HS"],
    ["quoted name with brackets", '"Berg, Jonas" <jonas@x.example>', "BJ"],
    ["apostrophes removed", "O'Neil", "ON"],
    ["underscores and hyphens split", "anna-liisa_korhonen", "AL"],
    ["surrounding blanks", "   lena   ", "LE"],
    ["nothing", "", "?"],
    ["only separators", " @._- ", "?"],
    ["only brackets and quotes", '<"\'>', "?"],
    ["missing", null, "?"],
    ["letters beyond the basic plane", "𝒜da", "𝒜D"],
    ["accented", "élodie durand", "ÉD"],
  ];
  for (const [name, text, want] of cases) assert.equal(initials(text), want, name);
});

test("escaping and search snippets", () => {
  assert.equal(escapeHtml(`<a href="x">Tom & Jerry</a>`), "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&lt;/a&gt;");
  assert.equal(escapeHtml("it's"), "it's");
  const cases = [
    ["one match", "the \u0001harbour\u0002 bridge", "the <mark>harbour</mark> bridge"],
    ["markup in a match stays text", "\u0001<b>\u0002 & co", "<mark>&lt;b&gt;</mark> &amp; co"],
    ["several matches", "\u0001a\u0002…\u0001b\u0002", "<mark>a</mark>…<mark>b</mark>"],
    ["no markers", "plain", "plain"],
  ];
  for (const [name, snippet, want] of cases) assert.equal(snippetHtml(snippet), want, name);
});
