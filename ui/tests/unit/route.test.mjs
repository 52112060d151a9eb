// Which page a window shows, from the query of its URL.
import { test } from "node:test";
import assert from "node:assert/strict";
import { parseRoute } from "../../src/route.js";

const compose = (args) => ({ view: "compose", args: { mode: "new", id: null, accountId: null, to: null, stash: null, ...args } });

test("routes", () => {
  const cases = [
    ["no query", "", { view: "main", args: {} }],
    ["unknown view", "?view=settings", { view: "main", args: {} }],
    ["view in another case", "?view=Compose", { view: "main", args: {} }],
    ["empty view", "?view=", { view: "main", args: {} }],
    ["unlock", "?view=unlock", { view: "unlock", args: {} }],
    ["message", "?view=message&id=42", { view: "message", args: { id: 42 } }],
    ["message with a negative id", "?view=message&id=-3", { view: "message", args: { id: -3 } }],
    ["message without id", "?view=message", { view: "message", args: { id: null } }],
    ["message with a word for an id", "?view=message&id=abc", { view: "message", args: { id: null } }],
    ["compose, mode only", "?view=compose&mode=new", compose({})],
    ["compose, mode missing", "?view=compose", compose({})],
    ["compose reply", "?view=compose&mode=reply&id=42&account=3", compose({ mode: "reply", id: 42, accountId: 3 })],
    ["compose, empty numbers", "?view=compose&mode=new&id=&account=", compose({})],
    [
      "compose to an address with a name",
      "?view=compose&mode=new&to=Ada%20Lindqvist%20%3Cada@x.example%3E",
      compose({ to: "Ada Lindqvist <ada@x.example>" }),
    ],
    ["compose, a plus sign encoded", "?view=compose&mode=new&to=a%2Bb@x.example", compose({ to: "a+b@x.example" })],
    ["compose, accented text", "?view=compose&mode=new&to=%C3%A9@x.example", compose({ to: "é@x.example" })],
    ["compose from the stash", "?view=compose&mode=stash&stash=k3y-1", compose({ mode: "stash", stash: "k3y-1" })],
    ["compose, empty to stays text", "?view=compose&mode=new&to=", compose({ to: "" })],
  ];
  for (const [name, search, want] of cases) assert.deepEqual(parseRoute(search), want, name);
});
