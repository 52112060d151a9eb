// The reading pane of the main window: the open message in the reader, or a hint when none is open.

import { LogoMark } from "../../components/Logo.jsx";
import { formatCount } from "../../format.js";
import { Reader } from "../reader/Reader.jsx";

export const PANE_TEXT = Object.freeze({
  none: "Select a message to read it",
  selected: (n) => `${formatCount(n)} messages selected`,
});

export function ReadingPane({ detail, selected, ...reader }) {
  if (!detail) {
    return (
      <div class="reading-pane empty">
        <LogoMark size={72} class="faded" />
        <p>{selected > 1 ? PANE_TEXT.selected(selected) : PANE_TEXT.none}</p>
      </div>
    );
  }
  return (
    <div class="reading-pane" data-message-id={detail.id}>
      <Reader key={detail.id} detail={detail} {...reader} />
    </div>
  );
}
