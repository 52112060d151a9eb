// Asks for the backup's password twice, then for the file; the job then shows in the job panel.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { Dialog } from "../../components/Dialog.jsx";
import { KEEP_OPEN, useWorking } from "../../components/useWorking.js";
import { TEXT } from "../../texts.js";
import { backupPasswordAcceptable, backupPasswordNote } from "./jobs.js";

export const BACKUP_TEXT = Object.freeze({
  title: "Back up",
  first: "Password for the backup",
  second: "The same password again",
  hint:
    "Without this password the backup can't be opened, by anyone, including you. It is not the recovery key.",
  start: "Choose where and back up",
});

export function BackupDialog({ onClose }) {
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const { busy, error, work } = useWorking(onClose);
  const note = backupPasswordNote(first, second);
  const firstField = useRef(null);
  // Keys typed as soon as the dialog shows go into its first field.
  useLayoutEffect(() => firstField.current?.focus(), []);
  // true: the job started and shows in the panel; false: the file dialog was cancelled.
  const start = () =>
    work(async () => ((await callCommand("backup_create", { password: first })) ? undefined : KEEP_OPEN));
  return (
    <Dialog
      title={BACKUP_TEXT.title}
      onClose={onClose}
      error={error}
      foot={
        <>
          <button type="button" class="btn" onClick={onClose}>
            {TEXT.cancel}
          </button>
          <button type="submit" form="backup-form" class="btn primary" disabled={busy || !backupPasswordAcceptable(first, second)}>
            {BACKUP_TEXT.start}
          </button>
        </>
      }
    >
      <p class="hint">
        Saves what can't be downloaded again into one file: every folder "On this computer" with its mail, your
        accounts (without their passwords) and settings. Mail on your email provider's servers is not included; it
        downloads again by itself. Restore the file on any computer with Quillstork.
      </p>
      <form
        id="backup-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy && backupPasswordAcceptable(first, second)) start();
        }}
      >
        <label class="field">
          <span class="field-label">{BACKUP_TEXT.first}</span>
          <input
            ref={firstField}
            class="input"
            type="password"
            autocomplete="new-password"
            value={first}
            onInput={(e) => setFirst(e.currentTarget.value)}
          />
        </label>
        <label class="field">
          <span class="field-label">{BACKUP_TEXT.second}</span>
          <input class="input" type="password" autocomplete="new-password" value={second} onInput={(e) => setSecond(e.currentTarget.value)} />
        </label>
      </form>
      <p class="hint">{BACKUP_TEXT.hint}</p>
      {note && <p class="note">{note}</p>}
    </Dialog>
  );
}
