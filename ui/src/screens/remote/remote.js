// What the "Other computers" pane says and decides, as pure functions: its texts, the port rule,
// the time since a computer was seen, and the lines of a computer and of a failed sign-in.

export const REMOTE_TEXT = Object.freeze({
  heading: "Other computers",
  enable: "Let Quillstork Remote on other computers use this mail",
  enableHint:
    "They sign in with an account's email password and see only the accounts they sign in to. The mail stays on this computer, so Quillstork must be running here (it can sit in the tray).",
  addressLabel: "Address to enter in Quillstork Remote",
  noAddress: "this computer's address",
  port: " · port ",
  alsoHas: ". If that does not work, this computer also has:",
  fingerprintLabel: "Certificate fingerprint (check it matches the first time a computer connects)",
  starting: "Starting…",
  lanOnly: "Only this network and VPNs",
  lanOnlyHint:
    "Turn off only if you know why you need it. Reaching this computer from the internet is safer through a VPN such as Tailscale or WireGuard, which this setting allows.",
  portField: "Port",
  changePort: "Change port",
  devicesHeading: "Connected computers",
  noDevices: "None yet.",
  unnamed: "Unnamed computer",
  connected: "connected",
  lastSeen: "last seen ",
  remembered: " · remembered",
  disconnect: "Disconnect",
  disconnectHint:
    "Disconnect signs a computer out and forgets it, so it needs the password again. Changing an account's password does the same for that account.",
  failuresHeading: "Recent failed sign-ins",
  from: " from ",
  failuresHint: "After 5 wrong passwords, sign-ins from that address or for that account are paused, for longer each time.",
  certificateHeading: "Certificate",
  newCertificate: "Make a new certificate…",
  newCertificateQuestion: "Every computer will be signed out and must check the new fingerprint.",
  makeNew: "Make a new one",
  keep: "Keep",
  choosePort: "Choose a port number from 1024 to 65535",
  notAvailable: "Not available in this preview.",
  justNow: "just now",
});

export const POLL_MS = 5000;
export const SHOWN_FAILURES = 8;

// The port field as a port number, or null unless it is a whole number from 1024 to 65535.
export function parsePort(text) {
  const t = String(text ?? "").trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1024 && n <= 65535 ? n : null;
}

// How long ago a Unix time was, from `nowSeconds`.
export function timeAgo(unixSeconds, nowSeconds = Date.now() / 1000, locale = undefined) {
  const s = Math.max(0, nowSeconds - unixSeconds);
  if (s < 90) return REMOTE_TEXT.justNow;
  if (s < 3600) return `${Math.round(s / 60)} minutes ago`;
  if (s < 172800) {
    const h = Math.round(s / 3600);
    return h === 1 ? "1 hour ago" : `${h} hours ago`;
  }
  return new Date(unixSeconds * 1000).toLocaleDateString(locale);
}

// "ann@example.org · connected · 192.168.1.5 · remembered"
export function deviceLine(device, nowSeconds, locale) {
  const seen = device.connected ? REMOTE_TEXT.connected : REMOTE_TEXT.lastSeen + timeAgo(device.last_seen, nowSeconds, locale);
  return `${(device.accounts ?? []).join(", ")} · ${seen} · ${device.address}${device.remembered ? REMOTE_TEXT.remembered : ""}`;
}

export function failureLine(failure, nowSeconds, locale) {
  return `${failure.email}${REMOTE_TEXT.from}${failure.addr}, ${timeAgo(failure.at, nowSeconds, locale)}`;
}

// The small line under the address: the first adapter's name and the other addresses.
export function otherAddressesLine(addresses) {
  if (!addresses || addresses.length < 2) return null;
  const others = addresses.slice(1).map((a) => `${a.address} (${a.name})`).join(", ");
  return `${addresses[0].name}${REMOTE_TEXT.alsoHas} ${others}`;
}

// The arguments of remote_configure, or null when the port field refuses them. Turning the server
// off never depends on the field: it sends the port the status shows.
export function configureArgs(enabled, lanOnly, portText, status) {
  if (!enabled) return { enabled, port: status?.port ?? 47900, lanOnly };
  const port = parsePort(portText);
  return port === null ? null : { enabled, port, lanOnly };
}
