// The 46 px title bar of the message and compose windows: the mark, a title, and the window buttons.
// Its empty parts move the window.

import { LogoMark } from "./Logo.jsx";
import { WindowControls } from "./WindowControls.jsx";

export function TitleBar({ title, onClose }) {
  return (
    <header class="title-bar" data-drag-region>
      <LogoMark size={24} />
      <span class="title-bar-text" data-drag-region>
        {title}
      </span>
      <WindowControls onClose={onClose} />
    </header>
  );
}
