// The "run, show Working…, close on success, show the error on failure" behaviour shared by the
// prompt and the confirmation dialogs.

import { useState } from "preact/hooks";
import { errorText } from "../errors.js";

export function useWorking(onClose) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  async function work(task) {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await task();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
      return;
    }
    setBusy(false);
    onClose?.();
  }
  return { busy, error, work };
}
