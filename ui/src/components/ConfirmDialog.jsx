// Asks before `run()`; its OK button can be marked dangerous.

import { Dialog } from "./Dialog.jsx";
import { useWorking } from "./useWorking.js";
import { TEXT } from "../texts.js";

export function ConfirmDialog({ title, text, ok, run, onClose, danger = false }) {
  const { busy, error, work } = useWorking(onClose);
  const foot = (
    <div class="dialog-buttons">
      <button type="button" class="btn" onClick={onClose}>
        {TEXT.cancel}
      </button>
      <button type="button" class={danger ? "btn danger" : "btn primary"} disabled={busy} onClick={() => work(run)}>
        {busy ? TEXT.working : ok}
      </button>
    </div>
  );
  return (
    <Dialog title={title} onClose={onClose} error={error} foot={foot}>
      <p class="dialog-text">{text}</p>
    </Dialog>
  );
}
