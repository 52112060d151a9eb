// The page of the window "unlock". It may not use the window operations: it ends the program
// with the command `quit_app` instead.

import { Logo } from "../../components/Logo.jsx";

export function UnlockWindow() {
  return (
    <div class="unlock-window reader-surface">
      <header class="unlock-bar" data-drag-region />
      <div class="unlock-body">
        <Logo height={44} />
      </div>
    </div>
  );
}
