// The recovery key with its ways out: save to a file, print, copy, and "I've saved it". `first`
// marks the main window's reminder, whose way out is "Remind me later".

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { Dialog } from "../../components/Dialog.jsx";
import { errorText } from "../../errors.js";
import { PLATFORM_TEXT } from "../../platform_texts.js";
import { RECOVERY_TEXT as T } from "./texts.js";

// A press the user gave before the dialog was on screen (the event's own time says when) was meant
// for what lay under it: the reminder's buttons do nothing with it. Noted as the dialog is
// committed, before anything can reach it.
function useEarlyPress(on) {
  const shownAt = useRef(Infinity);
  const early = useRef(false);
  useLayoutEffect(() => {
    if (!on) return undefined;
    const frame = requestAnimationFrame(() => setTimeout(() => (shownAt.current = performance.now())));
    const note = (e) => (early.current = e.timeStamp < shownAt.current);
    window.addEventListener("pointerdown", note, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("pointerdown", note, true);
    };
  }, [on]);
  return (e) => on && (early.current || e.timeStamp < shownAt.current);
}

export function RecoveryKeyDialog({ code, first = false, onSaved, onClose }) {
  const [hint, setHint] = useState(null);
  const [busy, setBusy] = useState(false);
  const isEarly = useEarlyPress(first);
  const late = (fn) => (e) => !isEarly(e) && fn?.(e);

  async function attempt(task) {
    try {
      await task();
    } catch (e) {
      setHint({ text: errorText(e), error: true });
    }
  }

  const saveFile = () =>
    attempt(async () => {
      if (await callCommand("recovery_save_file")) setHint({ text: T.saved });
    });
  const copy = () =>
    attempt(async () => {
      await navigator.clipboard.writeText(code);
      setHint({ text: T.copied });
    });
  async function savedIt() {
    if (busy) return;
    setBusy(true);
    try {
      await callCommand("recovery_saved");
    } catch (e) {
      setHint({ text: errorText(e), error: true });
      setBusy(false);
      return;
    }
    setBusy(false);
    onSaved?.();
  }

  const foot = (
    <div class="dialog-buttons">
      <button type="button" class="btn" onClick={late(onClose)}>
        {first ? T.remindLater : T.close}
      </button>
      <button type="button" class="btn primary" disabled={busy} onClick={late(savedIt)}>
        {T.savedIt}
      </button>
    </div>
  );
  return (
    <Dialog title={T.title} onClose={late(onClose)} foot={foot}>
      <p class="dialog-text">{PLATFORM_TEXT.recoveryKeyIntro}</p>
      <p class="code recovery-code">{code}</p>
      <div class="button-row">
        <button type="button" class="btn" onClick={late(saveFile)}>
          {T.saveFile}
        </button>
        <button type="button" class="btn" onClick={late(() => window.print())}>
          {T.print}
        </button>
        <button type="button" class="btn" onClick={late(copy)}>
          {T.copy}
        </button>
      </div>
      {hint && <p class={hint.error ? "hint error-text recovery-hint" : "hint recovery-hint"}>{hint.text}</p>}
      <div class="print-sheet">
        <h1>{T.printHeading}</h1>
        <p class="print-code">{code}</p>
        <p>{PLATFORM_TEXT.recoveryKeyPrintNote}</p>
      </div>
    </Dialog>
  );
}
