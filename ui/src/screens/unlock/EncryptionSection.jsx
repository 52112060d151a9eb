// "Encryption" in Settings, General: the status, whether the recovery key is saved, and showing or
// replacing the key. A dismissed confirmation ("cancelled") shows nothing.

import { useEffect, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { AlertText } from "../../components/AlertText.jsx";
import { Dialog } from "../../components/Dialog.jsx";
import { CANCELLED, errorText } from "../../errors.js";
import { PLATFORM_TEXT } from "../../platform_texts.js";
import { TEXT } from "../../texts.js";
import { RecoveryKeyDialog } from "./RecoveryKeyDialog.jsx";
import { encryptionHint, RECOVERY_TEXT as T } from "./texts.js";

export function EncryptionSection({ status: settingStatus }) {
  const [recovery, setRecovery] = useState(null);
  const [error, setError] = useState("");
  const [code, setCode] = useState(null);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);

  async function ask() {
    try {
      setRecovery(await callCommand("recovery_status"));
    } catch (e) {
      setError(errorText(e));
    }
  }
  useEffect(() => {
    ask();
  }, []);

  // Shows the key a command answers; a refusal shows as the hint unless the user cancelled.
  async function showFrom(cmd) {
    setError("");
    try {
      setCode(await callCommand(cmd));
      return true;
    } catch (e) {
      const text = errorText(e);
      if (text !== CANCELLED) setError(text);
      return false;
    }
  }

  async function makeNew() {
    setBusy(true);
    await showFrom("recovery_new");
    setBusy(false);
    setAsking(false);
    ask();
  }

  const { bold, rest } = encryptionHint(recovery?.status || settingStatus || "on");
  return (
    <div class="encryption-section">
      <h4 class="settings-subhead">{T.encryption}</h4>
      <p class="hint encryption-status">
        <strong>{bold}</strong>
        {rest}
      </p>
      {recovery?.exists && !recovery.saved && <p class="note">{PLATFORM_TEXT.recoveryKeyNotSaved}</p>}
      {recovery?.exists && recovery.saved && <p class="hint">{PLATFORM_TEXT.recoveryKeySaved}</p>}
      <div class="button-row">
        <button type="button" class="btn" onClick={() => showFrom("recovery_show")}>
          {T.show}
        </button>
        <button type="button" class="btn" onClick={() => setAsking(true)}>
          {T.makeNew}
        </button>
      </div>
      <AlertText class="hint error-text" text={error} />
      {asking && (
        <Dialog
          title={T.makeNewTitle}
          onClose={() => setAsking(false)}
          foot={
            <div class="dialog-buttons">
              <button type="button" class="btn" onClick={() => setAsking(false)}>
                {TEXT.cancel}
              </button>
              <button type="button" class="btn primary" disabled={busy} onClick={makeNew}>
                {T.makeNewOk}
              </button>
            </div>
          }
        >
          <p class="dialog-text">{T.makeNewText}</p>
        </Dialog>
      )}
      {code && (
        <RecoveryKeyDialog
          code={code}
          onClose={() => setCode(null)}
          onSaved={() => {
            setCode(null);
            ask();
          }}
        />
      )}
    </div>
  );
}
