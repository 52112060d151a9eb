// The three window buttons of a page's own title bar. `onClose` replaces the plain close (the
// compose window asks its composer first).

import { Icon } from "./Icon.jsx";
import { TEXT } from "../texts.js";
import { close, minimize, toggleMaximize } from "../window_ops.js";

const ignore = () => {};

export function WindowControls({ onClose }) {
  return (
    <div class="window-controls">
      <button type="button" class="wc-btn" title={TEXT.minimise} onClick={() => minimize().catch(ignore)}>
        <Icon name="minus" size={16} />
      </button>
      <button type="button" class="wc-btn" title={TEXT.maximise} onClick={() => toggleMaximize().catch(ignore)}>
        <Icon name="square" size={14} />
      </button>
      <button
        type="button"
        class="wc-btn wc-close"
        title={TEXT.close}
        onClick={() => (onClose ? onClose() : close().catch(ignore))}
      >
        <Icon name="x" size={16} />
      </button>
    </div>
  );
}
