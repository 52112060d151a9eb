// Chooses a backup file, then restores it with its password; the job then shows in the job panel.

import { useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { Dialog } from "../../components/Dialog.jsx";
import { KEEP_OPEN, useWorking } from "../../components/useWorking.js";
import { Icon } from "../../components/Icon.jsx";
import { TEXT } from "../../texts.js";

export const RESTORE_TEXT = Object.freeze({
  title: "Restore a backup",
  choose: "Choose the backup file",
  chooseAnother: "Choose another file",
  password: "The backup's password",
  restore: "Restore",
});

export function RestoreDialog({ onClose }) {
  const [file, setFile] = useState(null);
  const [password, setPassword] = useState("");
  const { busy, error, work } = useWorking(onClose);
  const pick = () =>
    work(async () => {
      const name = await callCommand("backup_pick");
      if (name != null) setFile(name);
      return KEEP_OPEN;
    });
  const restore = () => file && password !== "" && work(() => callCommand("backup_restore", { password }));
  return (
    <Dialog
      title={RESTORE_TEXT.title}
      onClose={onClose}
      error={error}
      foot={
        <>
          <button type="button" class="btn" onClick={onClose}>
            {TEXT.cancel}
          </button>
          <button type="button" class="btn primary" disabled={busy || !file || password === ""} onClick={restore}>
            {RESTORE_TEXT.restore}
          </button>
        </>
      }
    >
      <p class="hint">
        The backup's folders "On this computer" and their mail are added to this Quillstork, and its accounts are
        added if they are not here already. Nothing here is removed. Accounts that are new here need their password
        typed again.
      </p>
      <div class="field-row">
        <button type="button" class="btn" onClick={pick}>
          <Icon name="file" size={16} /> {file ? RESTORE_TEXT.chooseAnother : RESTORE_TEXT.choose}
        </button>
        {file && <span class="file-name">{file}</span>}
      </div>
      {file && (
        <label class="field">
          <span class="field-label">{RESTORE_TEXT.password}</span>
          <input
            class="input"
            type="password"
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
            onKeyDown={(e) => e.key === "Enter" && password !== "" && restore()}
          />
        </label>
      )}
    </Dialog>
  );
}
