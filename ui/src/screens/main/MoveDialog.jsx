// "Move to folder": picks a selectable folder of one account, found by typing part of its name.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { Dialog } from "../../components/Dialog.jsx";
import { Icon } from "../../components/Icon.jsx";
import { folderLabel, ROLE_ICONS } from "../../folders.js";
import { moveChoices } from "./window_logic.js";

export const MOVE_TEXT = Object.freeze({
  title: "Move to folder",
  account: "Account",
  find: "Find a folder",
  none: "No folder matches.",
  local: " · on this computer",
});

export function MoveDialog({ accounts, folders, accountId, onPick, onClose }) {
  const [account, setAccount] = useState(accountId);
  const [text, setText] = useState("");
  const input = useRef(null);
  useLayoutEffect(() => input.current?.focus(), []);
  const list = moveChoices(folders, account, text);
  return (
    <Dialog title={MOVE_TEXT.title} onClose={onClose}>
      {accounts.length > 1 && (
        <label class="field">
          <span class="field-label">{MOVE_TEXT.account}</span>
          <select class="input" value={account} onChange={(e) => setAccount(Number(e.currentTarget.value))}>
            {accounts.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <input
        ref={input}
        class="input"
        type="text"
        placeholder={MOVE_TEXT.find}
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && list.length) {
            e.preventDefault();
            onPick(list[0].id);
          }
        }}
      />
      <div class="move-list" role="listbox">
        {list.map((f, i) => (
          <button
            type="button"
            key={f.id}
            role="option"
            class={text.trim() && i === 0 ? "move-item first" : "move-item"}
            onClick={() => onPick(f.id)}
          >
            <Icon name={f.local ? "monitor" : ROLE_ICONS[f.role] ?? "folder"} size={16} />
            <span>{f.role ? folderLabel(f) : f.name}</span>
            {f.local && <span class="muted">{MOVE_TEXT.local}</span>}
          </button>
        ))}
        {list.length === 0 && <p class="hint">{MOVE_TEXT.none}</p>}
      </div>
    </Dialog>
  );
}
