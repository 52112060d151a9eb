// The page of the window "main": top bar, sidebar, message list and reading pane.
// For now the frame only: the grid with its top bar and window buttons.

import { Logo } from "../../components/Logo.jsx";
import { WindowControls } from "../../components/WindowControls.jsx";
import { JobPanel } from "../jobs/JobPanel.jsx";

export function MainWindow() {
  return (
    <div class="main-window">
      <header class="top-bar" data-drag-region>
        <Logo height={30} />
        <div class="top-bar-fill" data-drag-region />
        <WindowControls />
      </header>
      <nav class="sidebar" aria-label="Folders">
        <JobPanel />
      </nav>
      <main class="main-content" />
    </div>
  );
}
