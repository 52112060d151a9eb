// The page of a window "message-…": one message, read by its id from the URL.

import { TitleBar } from "../../components/TitleBar.jsx";
import { destroy } from "../../window_ops.js";

export function MessageWindow({ id }) {
  return (
    <div class="single-window" data-message-id={id ?? ""}>
      <TitleBar title="Quillstork" onClose={() => destroy().catch(() => {})} />
      <main class="single-window-body reader-surface" />
    </div>
  );
}
