// The reader's rules without a page: the body frame's document and policy, links in the body, the
// link tip's domains, text and place, the recipients line, the picture rule, and the message
// window's title and menu.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  frameCsp, frameDocument, frameHeight, linkAction, linkDomain, picturesShown, recipientsLine, recipientsTitle,
  registrableDomain, tipPlacement, tipTarget, tipWarning, withRemoteSender,
} from "../../src/screens/reader/reader_logic.js";
import { messageMenu, windowTitle } from "../../src/screens/message/message_logic.js";

test("registrable domains", () => {
  const cases = [
    ["Mail.Example.COM.", "example.com"],
    ["example.com", "example.com"],
    ["localhost", "localhost"],
    ["a.b.example.org", "example.org"],
    ["shop.example.co.uk", "example.co.uk"],
    ["a.b.example.co.uk", "example.co.uk"],
    ["www.bank.com.au", "bank.com.au"],
    ["x.example.gv.at", "example.gv.at"],
    ["x.example.co.com", "co.com"], // the last label is not two letters
    ["x.example.xy.uk", "xy.uk"], // "xy" is not a known second level
    ["192.168.1.20", "192.168.1.20"],
    ["[::1]", "[::1]"],
  ];
  for (const [host, want] of cases) assert.equal(registrableDomain(host), want, host);
});

test("the link tip warns when a link leads away from the sender's domain", () => {
  const cases = [
    // [href, sender, warning]
    ["https://login.paypa1.example/x", "service@paypal.com", { link: "paypa1.example", sender: "paypal.com" }],
    ["https://www.paypal.com/x", "service@mail.paypal.com", null],
    ["HTTP://Shop.Example.co.uk/a", "news@mail.news.example.co.uk", null],
    ["http://evil.example/", "a@mail.news.example.co.uk", { link: "evil.example", sender: "example.co.uk" }],
    ["https://user@evil.example:8443/", "a@good.example", { link: "evil.example", sender: "good.example" }],
    ["mailto:x@evil.example", "a@good.example", null],
    ["/relative", "a@good.example", null],
    ["https://evil.example/", "no address", null],
    ["https://evil.example/", "", null],
  ];
  for (const [href, sender, want] of cases) assert.deepEqual(tipWarning(href, sender), want, href);
  assert.equal(linkDomain("https://"), null);
});

test("what the tip says a link leads to", () => {
  assert.equal(tipTarget("mailto:ann%40example.org?subject=Hi%20there"), "ann@example.org?subject=Hi there");
  assert.equal(tipTarget("MAILTO:bad%zz@example.org"), "bad%zz@example.org");
  assert.equal(tipTarget("https://example.org/a b"), "https://example.org/a b");
  assert.equal(tipTarget(""), "(empty link)");
});

test("clicks on links: mail links open a composer, web links the browser, others nothing", () => {
  const cases = [
    ["mailto:ann@example.org?cc=x@example.org&subject=Hi", { kind: "compose", to: "ann@example.org" }],
    ["MailTo:J%C3%BCrgen%20%3Cj%40example.de%3E", { kind: "compose", to: "Jürgen <j@example.de>" }],
    ["mailto:100%@example.org", { kind: "compose", to: "100%@example.org" }],
    ["https://example.org/", { kind: "external", url: "https://example.org/" }],
    ["HTTP://example.org", { kind: "external", url: "HTTP://example.org" }],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["#top", null],
    ["", null],
    [null, null],
  ];
  for (const [href, want] of cases) assert.deepEqual(linkAction(href), want, String(href));
});

test("the tip sits below the link, above it near the bottom, and inside the window", () => {
  const view = { width: 800, height: 600 };
  const tip = { width: 200, height: 50 };
  const cases = [
    [{ left: 100, top: 100, right: 150, bottom: 116 }, { left: 100, top: 122 }],
    [{ left: 700, top: 100, right: 760, bottom: 116 }, { left: 592, top: 122 }],
    [{ left: -30, top: 100, right: 10, bottom: 116 }, { left: 8, top: 122 }],
    [{ left: 100, top: 540, right: 150, bottom: 556 }, { left: 100, top: 484 }],
    [{ left: 100, top: 20, right: 150, bottom: 560 }, { left: 100, top: 8 }],
  ];
  for (const [box, want] of cases) assert.deepEqual(tipPlacement(box, tip, view), want, JSON.stringify(box));
});

test("the body frame's document holds the policy first and the html as received", () => {
  assert.equal(frameCsp(false), "default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'; font-src data: 'self';");
  assert.equal(
    frameCsp(true),
    "default-src 'none'; img-src data: cid: https: http:; style-src 'unsafe-inline'; font-src data: 'self';",
  );
  const doc = frameDocument('<p>Hi <img src="https://x.example/p.png"></p>', false, "@font-face{font-family:F}");
  assert.ok(doc.startsWith("<!doctype html>"));
  const csp = doc.indexOf("Content-Security-Policy");
  assert.ok(csp > 0 && csp < doc.indexOf("<style>") && csp < doc.indexOf("<base"), "the policy comes first");
  assert.ok(doc.includes(`content="${frameCsp(false)}"`));
  assert.ok(doc.includes('<base target="_blank">'));
  assert.ok(doc.includes("@font-face{font-family:F}"));
  assert.ok(doc.endsWith('<body><p>Hi <img src="https://x.example/p.png"></p></body></html>'));
  assert.ok(frameDocument("", true).includes(frameCsp(true)));
});

test("the frame's height follows its body", () => {
  assert.equal(frameHeight(10, false), 60);
  assert.equal(frameHeight(300.2, false), 305);
  assert.equal(frameHeight(300, true), 318);
});

test("the recipients line and its title", () => {
  const ann = { name: "Ann", addr: "ann@example.org" };
  const me = { name: "Me Myself", addr: "Me@Work.example" };
  const bare = { name: "", addr: "bob@example.org" };
  const cases = [
    [{ to: [ann, me], cc: [bare] }, "me@work.example", "to Ann, me, bob@example.org", "To: Ann <ann@example.org>, Me Myself <Me@Work.example>\nCc: bob@example.org"],
    [{ to: [], cc: [bare] }, "", "to bob@example.org", "Cc: bob@example.org"],
    [{ to: [], cc: [] }, "me@work.example", "to undisclosed recipients", ""],
  ];
  for (const [detail, email, line, title] of cases) {
    assert.equal(recipientsLine(detail, email), line);
    assert.equal(recipientsTitle(detail), title);
  }
});

test("when web pictures load", () => {
  const detail = { from: [{ name: "News", addr: "News@Shop.example" }] };
  const cases = [
    [false, {}, false],
    [false, { block_remote: "1" }, false],
    [true, { block_remote: "1" }, true],
    [false, { block_remote: "0" }, true],
    [false, { remote_senders: "a@b.example\n  news@shop.example \n" }, true],
    [false, { remote_senders: "shop.example" }, false],
  ];
  for (const [choice, settings, want] of cases) assert.equal(picturesShown(choice, settings, detail), want, JSON.stringify(settings));
  assert.equal(picturesShown(false, { remote_senders: "" }, { from: [] }), false);
  assert.equal(withRemoteSender("", "News@Shop.example"), "news@shop.example");
  assert.equal(withRemoteSender("a@b.example\n\n", "C@D.example"), "a@b.example\nc@d.example");
  assert.equal(withRemoteSender("c@d.example", "C@D.example"), "c@d.example");
});

test("the message window's title and menu", () => {
  assert.equal(windowTitle("Plans"), "Plans - Quillstork");
  assert.equal(windowTitle(""), "(no subject) - Quillstork");
  const calls = [];
  const act = { compose: (m) => calls.push(m), markUnread: () => calls.push("unread"), toRole: (r) => calls.push(r) };
  const labels = (items) => items.map((i) => i.label ?? "—");
  const inbox = messageMenu({ folder_role: "inbox" }, act);
  assert.deepEqual(labels(inbox), ["Reply to all", "Mark as unread", "—", "Archive", "Mark as spam", "Delete"]);
  assert.deepEqual(labels(messageMenu({ folder_role: "trash" }, act)).at(-1), "Delete forever");
  for (const item of inbox) item.run?.();
  assert.deepEqual(calls, ["reply_all", "unread", "archive", "junk", "trash"]);
  assert.equal(inbox.at(-1).danger, true);
});
