// The page of a window "compose-…": a composer for mode, id, accountId, to and stash from the URL.

import { TitleBar } from "../../components/TitleBar.jsx";

export function ComposeWindow({ mode }) {
  return (
    <div class="single-window" data-compose-mode={mode}>
      <TitleBar title="New message" />
      <main class="single-window-body reader-surface" />
    </div>
  );
}
