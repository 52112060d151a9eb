// The "Other computers" pane of the settings dialog: turns remote access on or off, shows the address
// and fingerprint another computer needs, sets the port and network filter, lists the computers and
// failed sign-ins, signs computers out and makes a new certificate. Asks for the status every 5 s
// while it is shown.

import { useEffect, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { AlertText } from "../../components/AlertText.jsx";
import { errorText } from "../../errors.js";
import { firewallHint } from "../../platform_texts.js";
import {
  configureArgs,
  deviceLine,
  failureLine,
  otherAddressesLine,
  POLL_MS,
  REMOTE_TEXT,
  SHOWN_FAILURES,
} from "./remote.js";

export function OtherComputersPane() {
  const [status, setStatus] = useState(null);
  const [portText, setPortText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [asking, setAsking] = useState(false);
  const [refusals, setRefusals] = useState(0);

  const take = (s) => {
    setStatus(s);
    if (s) setPortText((old) => (old === "" ? String(s.port) : old));
  };

  useEffect(() => {
    let live = true;
    const poll = () =>
      callCommand("remote_status")
        .then((s) => live && take(s))
        .catch((e) => live && setError(errorText(e)));
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const act = async (name, args) => {
    setBusy(true);
    setError(null);
    try {
      take(await callCommand(name, args));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const configure = (enabled, lanOnly) => {
    const args = configureArgs(enabled, lanOnly, portText, status);
    if (!args) {
      setError(REMOTE_TEXT.choosePort);
      setRefusals((n) => n + 1);
      return;
    }
    act("remote_configure", args);
  };

  if (!status) {
    return (
      <section class="settings-section remote-pane">
        <p class="hint">{error ?? REMOTE_TEXT.notAvailable}</p>
      </section>
    );
  }
  const now = Date.now() / 1000;
  const first = status.addresses?.[0];
  const others = otherAddressesLine(status.addresses);
  const failures = (status.failures ?? []).slice(0, SHOWN_FAILURES);
  return (
    <section class="settings-section remote-pane">
      <h3>{REMOTE_TEXT.heading}</h3>
      <label class="check">
        <input
          type="checkbox"
          checked={status.enabled}
          disabled={busy}
          onChange={(e) => configure(e.currentTarget.checked, status.lan_only)}
        />
        {REMOTE_TEXT.enable}
      </label>
      <p class="hint">{REMOTE_TEXT.enableHint}</p>
      {status.enabled && (
        <>
          {status.running ? (
            <div class="remote-address selectable">
              <div>{REMOTE_TEXT.addressLabel}</div>
              <div>
                <b>{first ? first.address : REMOTE_TEXT.noAddress}</b>
                <span class="dim">
                  {REMOTE_TEXT.port}
                  {status.port}
                </span>
              </div>
              {others && <p class="hint">{others}</p>}
              <div>{REMOTE_TEXT.fingerprintLabel}</div>
              <code class="remote-fingerprint">{status.fingerprint}</code>
            </div>
          ) : (
            <p class="note">{status.error ?? REMOTE_TEXT.starting}</p>
          )}
          <label class="check">
            <input
              type="checkbox"
              checked={status.lan_only}
              disabled={busy}
              onChange={(e) => configure(true, e.currentTarget.checked)}
            />
            {REMOTE_TEXT.lanOnly}
          </label>
          <p class="hint">{REMOTE_TEXT.lanOnlyHint}</p>
          <div class="button-row">
            <label>
              {REMOTE_TEXT.portField}{" "}
              <input
                class="input"
                type="number"
                min="1024"
                max="65535"
                style="width: 140px"
                value={portText}
                onInput={(e) => {
                  setPortText(e.currentTarget.value);
                  // The refusal spoke of the number as it was.
                  setError((old) => (old === REMOTE_TEXT.choosePort ? null : old));
                }}
              />
            </label>
            <button
              type="button"
              class="btn"
              disabled={busy || portText === String(status.port)}
              onClick={() => configure(true, status.lan_only)}
            >
              {REMOTE_TEXT.changePort}
            </button>
          </div>
          <p class="hint">{firewallHint(status.port)}</p>

          <h4>{REMOTE_TEXT.devicesHeading}</h4>
          {status.devices.length === 0 ? (
            <p class="hint">{REMOTE_TEXT.noDevices}</p>
          ) : (
            status.devices.map((d) => (
              <div class="remote-device" key={d.device_id}>
                <span class={d.connected ? "dot on" : "dot"} />
                <div>
                  <b>{d.name || REMOTE_TEXT.unnamed}</b>
                  <div class="hint">{deviceLine(d, now)}</div>
                </div>
                <button
                  type="button"
                  class="btn danger"
                  disabled={busy}
                  onClick={() => act("remote_disconnect", { deviceId: d.device_id })}
                >
                  {REMOTE_TEXT.disconnect}
                </button>
              </div>
            ))
          )}
          <p class="hint">{REMOTE_TEXT.disconnectHint}</p>

          {failures.length > 0 && (
            <>
              <h4>{REMOTE_TEXT.failuresHeading}</h4>
              {failures.map((f, i) => (
                <div class="remote-failure" key={i}>
                  {failureLine(f, now)}
                </div>
              ))}
              <p class="hint">{REMOTE_TEXT.failuresHint}</p>
            </>
          )}

          <h4>{REMOTE_TEXT.certificateHeading}</h4>
          {asking ? (
            <div>
              <p>{REMOTE_TEXT.newCertificateQuestion}</p>
              <div class="button-row">
                <button
                  type="button"
                  class="btn danger"
                  onClick={() => {
                    setAsking(false);
                    act("remote_new_certificate");
                  }}
                >
                  {REMOTE_TEXT.makeNew}
                </button>
                <button type="button" class="btn" onClick={() => setAsking(false)}>
                  {REMOTE_TEXT.keep}
                </button>
              </div>
            </div>
          ) : (
            <button type="button" class="btn" disabled={busy} onClick={() => setAsking(true)}>
              {REMOTE_TEXT.newCertificate}
            </button>
          )}
        </>
      )}
      <AlertText class="note" text={error} again={refusals} />
    </section>
  );
}
