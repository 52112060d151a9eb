// The page's road to the core through the program's `__QS__`: commands, events and the window's
// own operations, against a stand-in that records what the page asked for.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { callCommand, onEvent } from "../../src/bridge.js";
import { close, destroy, minimize, onCloseRequested, onDragDrop, setTitle } from "../../src/window_ops.js";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A stand-in bridge whose `listen` and window subscriptions answer only when `release()` is called,
// as the program's do after a round trip.
function fakeShell() {
  const calls = [];
  const handlers = new Map();
  const pending = [];
  const later = (value) => new Promise((resolve) => pending.push(() => resolve(value)));
  const shell = {
    calls,
    handlers,
    release: () => pending.splice(0).forEach((go) => go()),
    emit: (name, payload) => handlers.get(name)?.forEach((h) => h({ event: name, payload })),
    invoke(cmd, args) {
      calls.push([cmd, args]);
      if (cmd === "fails") return Promise.reject(shell.rejection);
      return Promise.resolve({ answered: cmd });
    },
    listen(name, handler) {
      calls.push(["listen", name]);
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(handler);
      return later(() => handlers.get(name).delete(handler));
    },
    window: {
      label: "compose-1a2b3c4d-5",
      minimize: () => calls.push(["minimize"]),
      setTitle: (t) => calls.push(["setTitle", t]),
      close: () => calls.push(["close"]),
      destroy: () => calls.push(["destroy"]),
      onCloseRequested(fn) {
        handlers.set("close", new Set([fn]));
        return () => handlers.delete("close");
      },
      onDragDrop(fn) {
        handlers.set("drop", new Set([fn]));
        return later(() => handlers.delete("drop"));
      },
    },
  };
  return shell;
}

let qs;
beforeEach(() => {
  qs = fakeShell();
  globalThis.__QS__ = qs;
});

test("commands go to the program with their arguments", async () => {
  assert.deepEqual(await callCommand("get_message", { id: 5 }), { answered: "get_message" });
  await callCommand("get_folders");
  assert.deepEqual(qs.calls, [["get_message", { id: 5 }], ["get_folders", {}]]);
});

test("a rejection reaches the caller unchanged", async () => {
  for (const value of ["That is not available", { message: "x" }, 7]) {
    qs.rejection = value;
    await assert.rejects(callCommand("fails", {}), (e) => e === value);
  }
});

test("events deliver their payload until the subscription ends", async () => {
  const seen = [];
  const end = onEvent("mail-changed", (p) => seen.push(p));
  await settle();
  qs.release();
  await settle();
  qs.emit("mail-changed", { account_id: 3 });
  qs.emit("folders-changed", { account_id: 4 });
  end();
  qs.emit("mail-changed", { account_id: 5 });
  assert.deepEqual(seen, [{ account_id: 3 }]);
  assert.equal(qs.handlers.get("mail-changed").size, 0, "the program's subscription is gone");
});

test("ending a subscription before it is made ends it once it is", async () => {
  const seen = [];
  const end = onEvent("sync-status", (p) => seen.push(p));
  await settle();
  end();
  qs.emit("sync-status", { account_id: 1 });
  qs.release();
  await settle();
  qs.emit("sync-status", { account_id: 2 });
  assert.deepEqual(seen, []);
  assert.equal(qs.handlers.get("sync-status").size, 0);
});

test("window operations reach the window", async () => {
  await minimize();
  await setTitle("Re: Lunch - Quillstork");
  await close();
  await destroy();
  assert.deepEqual(qs.calls, [["minimize"], ["setTitle", "Re: Lunch - Quillstork"], ["close"], ["destroy"]]);

  let prevented = false;
  onCloseRequested((e) => e.preventDefault());
  await settle();
  [...qs.handlers.get("close")][0]({ preventDefault: () => (prevented = true) });
  assert.ok(prevented, "a close request can be refused");

  const drops = [];
  const end = onDragDrop((p) => drops.push(p));
  await settle();
  qs.emit("drop", { type: "drop", paths: ["/tmp/a.pdf"] });
  end();
  qs.emit("drop", { type: "drop", paths: ["/tmp/b.pdf"] });
  qs.release();
  await settle();
  assert.deepEqual(drops, [{ type: "drop", paths: ["/tmp/a.pdf"] }]);
  assert.equal(qs.handlers.has("drop"), false, "ended once the program answered");
});

test("outside the program events do nothing and closing closes the browser window", async () => {
  delete globalThis.__QS__;
  let closed = 0;
  globalThis.close = () => closed++;
  try {
    const end = onEvent("mail-changed", () => assert.fail("no events outside the program"));
    end();
    await minimize();
    await close();
    await destroy();
    assert.equal(closed, 2);
    onCloseRequested(() => {})();
  } finally {
    delete globalThis.close;
  }
});
