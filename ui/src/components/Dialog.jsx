// A dialog over the whole window. The overlay does not close it: only its close button (or the
// owner) does. `error` shows in red in the first cell of the foot, before the `foot` buttons.
// Drawn at the end of the page's body, so a dialog opened from inside a scrolling pane (Settings)
// lies above that pane's scroll bar instead of under it.

import { createPortal } from "preact/compat";
import { Icon } from "./Icon.jsx";
import { TEXT } from "../texts.js";

export function Dialog({ title, wide = false, onClose, error, foot, children }) {
  return createPortal(
    <div class="overlay">
      <div class={wide ? "dialog wide" : "dialog"} role="dialog" aria-modal="true" aria-label={title}>
        <div class="dialog-head">
          <h2 class="dialog-title">{title}</h2>
          <button type="button" class="icon-btn" title={TEXT.close} onClick={onClose}>
            <Icon name="x" size={18} />
          </button>
        </div>
        <div class="dialog-body">{children}</div>
        {(error || foot) && (
          <div class="dialog-foot">
            <div class="dialog-error" role="alert">
              {error}
            </div>
            {foot}
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
