// One address row (To, Cc, Bcc) with contact suggestions for the address being typed. Answers that
// arrive after a newer request was made are dropped; a list still on screen for earlier letters is
// never taken by a key (a slow answer must not put the wrong person in the field).

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { currentToken, takeSuggestion, wantsSuggestions } from "./compose_logic.js";

const HIDE_AFTER_BLUR_MS = 150;

export function AddressField({ label, value, onChange, focus = false, children }) {
  const input = useRef(null);
  const asked = useRef(0);
  const listFor = useRef("");
  const [list, setList] = useState([]);
  const [hi, setHi] = useState(0);

  // Before paint: keys typed straight after the Cc / Bcc click must land here, not in the text.
  useLayoutEffect(() => {
    if (focus) input.current?.focus();
  }, [focus]);

  function onInput(e) {
    const v = e.currentTarget.value;
    onChange(v);
    const token = currentToken(v);
    const n = ++asked.current;
    if (!wantsSuggestions(token)) {
      setList([]);
      return;
    }
    callCommand("suggest_contacts", { q: token }).then(
      (found) => {
        if (n !== asked.current) return;
        listFor.current = token;
        setList(Array.isArray(found) ? found : []);
        setHi(0);
      },
      () => {
        if (n === asked.current) setList([]);
      },
    );
  }

  // Closed by the user: an answer still on its way must not open the list again.
  function close() {
    asked.current++;
    setList([]);
  }

  function take(contact) {
    const v = takeSuggestion(input.current?.value ?? value, contact);
    onChange(v);
    close();
    const el = input.current;
    if (el) {
      el.value = v;
      el.focus();
      el.setSelectionRange(v.length, v.length);
    }
  }

  function onKeyDown(e) {
    if (list.length === 0 || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setHi((h) => Math.min(list.length - 1, Math.max(0, h + step)));
    } else if ((e.key === "Enter" || e.key === "Tab") && listFor.current === currentToken(e.currentTarget.value)) {
      e.preventDefault();
      take(list[Math.min(hi, list.length - 1)]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  }

  return (
    <div class="compose-row address-row">
      <label class="compose-label">
        <span>{label}</span>
        <input
          ref={input}
          class="compose-input"
          type="text"
          spellcheck={false}
          autocomplete="off"
          value={value}
          onInput={onInput}
          onKeyDown={onKeyDown}
          onBlur={() => setTimeout(close, HIDE_AFTER_BLUR_MS)}
        />
      </label>
      {children}
      {list.length > 0 && (
        <ul class="suggestions" role="listbox" aria-label={label}>
          {list.map((c, i) => (
            <li
              key={`${c.addr}|${c.name}`}
              role="option"
              aria-selected={i === hi}
              class={i === hi ? "suggestion on" : "suggestion"}
              onMouseDown={(e) => {
                e.preventDefault();
                take(c);
              }}
            >
              <span class="suggestion-name">{c.name || c.addr}</span>
              {c.name && c.name !== c.addr && <span class="suggestion-addr">{c.addr}</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
