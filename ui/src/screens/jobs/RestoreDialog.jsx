// Chooses a backup file, then restores it with its password; the job then shows in the job panel.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { Dialog } from "../../components/Dialog.jsx";
import { KEEP_OPEN, useWorking } from "../../components/useWorking.js";
import { Icon } from "../../components/Icon.jsx";
import { TEXT } from "../../texts.js";
import { awaitJob, dismissJob } from "./job_status.js";
import { JOB_TEXT } from "./jobs.js";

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
  const passwordField = useRef(null);
  // Once a file is chosen, the password is what comes next.
  useLayoutEffect(() => passwordField.current?.focus(), [file != null]);
  // After a refusal the password is typed again.
  useEffect(() => {
    if (error) passwordField.current?.select();
  }, [error]);
  const pick = () =>
    work(async () => {
      const name = await callCommand("backup_pick");
      if (name != null) setFile(name);
      return KEEP_OPEN;
    });
  // The password is checked by the job, after the command answered: the dialog stays, with its
  // file, until the job has read past the check (its first messages) or ended. A refusal shows
  // here rather than in the job panel, so the password can be typed again.
  const restore = () =>
    file &&
    password !== "" &&
    work(async () => {
      const outcome = awaitJob((s) => s.kind === "restore" && (s.finished || Boolean(s.text)));
      try {
        await callCommand("backup_restore", { password });
      } catch (e) {
        outcome.cancel();
        throw e;
      }
      const s = await outcome.promise;
      if (s.finished && s.error != null && s.error !== JOB_TEXT.cancelled) {
        dismissJob();
        throw s.error;
      }
    });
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
          <button type="submit" form="restore-form" class="btn primary" disabled={busy || !file || password === ""}>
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
        <form
          id="restore-form"
          onSubmit={(e) => {
            e.preventDefault();
            restore();
          }}
        >
          <label class="field">
            <span class="field-label">{RESTORE_TEXT.password}</span>
            <input
              class="input"
              type="password"
              ref={passwordField}
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          </label>
        </form>
      )}
    </Dialog>
  );
}
