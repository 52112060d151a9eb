// The "Other computers" pane's rules: the port field, the time since a computer was seen, and the
// arguments of turning remote access on and off.

import { test } from "node:test";
import assert from "node:assert/strict";
import { configureArgs, deviceLine, otherAddressesLine, parsePort, timeAgo } from "../../src/screens/remote/remote.js";

test("the port field takes whole numbers from 1024 to 65535 only", () => {
  const cases = [
    ["1024", 1024], ["65535", 65535], [" 8080 ", 8080],
    ["80", null], ["1023", null], ["65536", null], ["8080.5", null], ["-1", null], ["", null], ["abc", null], ["1e4", null],
  ];
  for (const [text, want] of cases) assert.equal(parsePort(text), want, text);
});

test("time ago: just now, minutes, hours with one hour in the singular, then the date", () => {
  const now = 1_800_000_000;
  const cases = [
    [0, "just now"], [89, "just now"], [90, "2 minutes ago"], [100, "2 minutes ago"], [3599, "60 minutes ago"],
    [3600, "1 hour ago"], [5399, "1 hour ago"], [5400, "2 hours ago"], [172799, "48 hours ago"],
    [-30, "just now"],
  ];
  for (const [ago, want] of cases) assert.equal(timeAgo(now - ago, now), want, String(ago));
  assert.equal(timeAgo(now - 2 * 86400, now, "en-GB"), new Date((now - 2 * 86400) * 1000).toLocaleDateString("en-GB"));
});

test("turning remote access off never depends on the port field", () => {
  const status = { port: 47900, lan_only: true };
  assert.deepEqual(configureArgs(false, true, "80", status), { enabled: false, port: 47900, lanOnly: true });
  assert.deepEqual(configureArgs(false, false, "not a port", status), { enabled: false, port: 47900, lanOnly: false });
  assert.equal(configureArgs(true, true, "80", status), null);
  assert.deepEqual(configureArgs(true, false, "50123", status), { enabled: true, port: 50123, lanOnly: false });
});

test("a computer's line and the other addresses", () => {
  const now = 1_800_000_000;
  const d = { accounts: ["a@x.org", "b@x.org"], connected: false, last_seen: now - 100, address: "10.0.0.7", remembered: true };
  assert.equal(deviceLine(d, now), "a@x.org, b@x.org · last seen 2 minutes ago · 10.0.0.7 · remembered");
  assert.equal(deviceLine({ ...d, connected: true, remembered: false }, now), "a@x.org, b@x.org · connected · 10.0.0.7");
  assert.equal(otherAddressesLine([{ address: "192.168.1.20", name: "eth0" }]), null);
  assert.equal(
    otherAddressesLine([{ address: "192.168.1.20", name: "eth0" }, { address: "100.101.5.7", name: "tailscale0" }]),
    "eth0. If that does not work, this computer also has: 100.101.5.7 (tailscale0)",
  );
});
