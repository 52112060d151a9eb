// The reading pane of the main window: an inline composer when one is open, else the open message
// in the reader, or a hint when none is open.

import { LogoMark } from "../../components/Logo.jsx";
import { formatCount } from "../../format.js";
import { Composer } from "../compose/Composer.jsx";
import { Reader } from "../reader/Reader.jsx";

export const PANE_TEXT = Object.freeze({
  none: "Select a message to read it",
  selected: (n) => `${formatCount(n)} messages selected`,
});

// `composer`: {key, args, apiRef, onClosed, onPopOut} or null.
export function ReadingPane({ composer, detail, selected, ...reader }) {
  if (composer) {
    const { key, args, ...host } = composer;
    return (
      <div class="reading-pane composing">
        <Composer key={key} {...args} inline {...host} />
      </div>
    );
  }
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
