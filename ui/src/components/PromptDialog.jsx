// Asks for one line of text; `run(text)` gets the trimmed text and may reject with an error value.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { Dialog } from "./Dialog.jsx";
import { useWorking } from "./useWorking.js";
import { TEXT } from "../texts.js";

export function PromptDialog({ title, label, value = "", ok, run, onClose }) {
  const [text, setText] = useState(value);
  const { busy, error, work } = useWorking(onClose);
  const input = useRef(null);
  useLayoutEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const blank = text.trim() === "";
  function submit(e) {
    e.preventDefault();
    if (blank || busy) return;
    work(() => run(text.trim()));
  }
  const foot = (
    <div class="dialog-buttons">
      <button type="button" class="btn" onClick={onClose}>
        {TEXT.cancel}
      </button>
      <button type="submit" form="prompt-form" class="btn primary" disabled={blank || busy}>
        {busy ? TEXT.working : ok}
      </button>
    </div>
  );
  return (
    <Dialog title={title} onClose={onClose} error={error} foot={foot}>
      <form id="prompt-form" class="field" onSubmit={submit}>
        <label class="field-label" for="prompt-input">
          {label}
        </label>
        <input
          id="prompt-input"
          ref={input}
          class="input"
          type="text"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
      </form>
    </Dialog>
  );
}
