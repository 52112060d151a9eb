// The "run, show Working…, close on success, show the error on failure" behaviour shared by the
// prompt and the confirmation dialogs.

import { useState } from "preact/hooks";
import { errorText } from "../errors.js";

// A task that resolves with this leaves the dialog open (the user cancelled a file dialog).
export const KEEP_OPEN = Symbol("keep open");

export function useWorking(onClose) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  async function work(task) {
    if (busy) return;
    setBusy(true);
    setError("");
    let outcome;
    try {
      outcome = await task();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
      return;
    }
    setBusy(false);
    if (outcome !== KEEP_OPEN) onClose?.();
  }
  return { busy, error, work };
}
