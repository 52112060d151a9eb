// The host's side of an inline composer without a page: when a compose request opens one, leaving
// it before a switch, and the hand-over of its draft to a compose window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inlineComposer, leaveComposer, opensInline, popOutDraft } from "../../src/screens/compose/inline_host.js";

test("which compose requests open inline", () => {
  const cases = [
    ["a reply", "reply", 7, {}, true],
    ["a forward with the setting off", "forward", 7, { reply_window: "0" }, true],
    ["a draft", "draft", 7, {}, true],
    ["a new message never", "new", null, {}, false],
    ["a new message with an id neither", "new", 7, {}, false],
    ["no message", "reply", null, {}, false],
    ["replies in a window", "reply_all", 7, { reply_window: "1" }, false],
    ["settings not read yet", "reply", 7, undefined, true],
  ];
  for (const [name, mode, id, settings, inline] of cases) assert.equal(opensInline(mode, id, settings), inline, name);
  assert.deepEqual(inlineComposer("reply", 7, 123), {
    key: 123,
    args: { mode: "reply", id: 7, accountId: null, to: null, stash: null },
  });
});

// A composer's api as the Composer gives it: dirty or not, and a save that succeeds or fails.
function composerApi(dirty, saves) {
  const calls = [];
  return {
    calls,
    isDirty: () => dirty,
    save: async () => {
      calls.push("save");
      return saves;
    },
  };
}

test("leaving the composer before a switch", async () => {
  const cases = [
    ["no composer", false, null, { go: true, saved: false }, []],
    ["a composer not yet drawn", true, null, { go: true, saved: false }, []],
    ["nothing typed", true, composerApi(false, true), { go: true, saved: false }, []],
    ["unsaved text is saved", true, composerApi(true, true), { go: true, saved: true }, ["save"]],
    ["a failed save stays", true, composerApi(true, false), { go: false, saved: false }, ["save"]],
  ];
  for (const [name, open, api, want, calls] of cases) {
    assert.deepEqual(await leaveComposer(open, api), want, name);
    if (api) assert.deepEqual(api.calls, calls, name);
  }
});

test("a popped-out draft goes through the stash", async () => {
  const draft = { account_id: 1, subject: "Half written" };
  const calls = [];
  const call = async (cmd, args) => {
    calls.push([cmd, args]);
    return cmd === "stash_put" ? "k1" : null;
  };
  await popOutDraft(call, draft);
  assert.deepEqual(calls, [
    ["stash_put", { value: draft }],
    ["open_compose", { mode: "stash", id: null, accountId: null, to: null, stash: "k1" }],
  ]);
  // A refused stash opens no window.
  calls.length = 0;
  const refusing = async (cmd, args) => {
    calls.push([cmd, args]);
    throw "No room";
  };
  await assert.rejects(popOutDraft(refusing, draft), (e) => e === "No room");
  assert.deepEqual(calls.map((c) => c[0]), ["stash_put"]);
});
