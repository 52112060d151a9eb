// The reading pane of the main window: the open message, or a hint when none is open. The
// message is shown plainly (head, star, actions, the sanitised body in a sandboxed frame that
// runs nothing); the full reader with attachments and pictures takes this place when it exists.

import { Icon } from "../../components/Icon.jsx";
import { LogoMark } from "../../components/Logo.jsx";
import { formatCount, fullDate } from "../../format.js";

export const PANE_TEXT = Object.freeze({
  none: "Select a message to read it",
  selected: (n) => `${formatCount(n)} messages selected`,
  more: "More",
  popout: "Open in new window",
  reply: "Reply",
  star: "Add star",
  unstar: "Remove star",
});

const person = (a) => (a.name ? `${a.name} <${a.addr}>` : a.addr);

export function ReadingPane({ detail, selected, onStar, onReply, onPopout, onMore }) {
  if (!detail) {
    return (
      <div class="reading-pane empty">
        <LogoMark size={72} class="faded" />
        <p>{selected > 1 ? PANE_TEXT.selected(selected) : PANE_TEXT.none}</p>
      </div>
    );
  }
  return (
    <article class="reading-pane reader" data-message-id={detail.id}>
      <header class="reader-head">
        <h2 class="reader-subject selectable">{detail.subject || "(no subject)"}</h2>
        <div class="reader-tools">
          <button type="button" class="icon-btn" title={detail.flagged ? PANE_TEXT.unstar : PANE_TEXT.star} onClick={onStar}>
            <Icon name="star" size={18} fill={detail.flagged} class={detail.flagged ? "starred" : undefined} />
          </button>
          <button type="button" class="icon-btn" title={PANE_TEXT.reply} onClick={onReply}>
            <Icon name="reply" size={18} />
          </button>
          <button type="button" class="icon-btn" title={PANE_TEXT.popout} onClick={onPopout}>
            <Icon name="popout" size={18} />
          </button>
          <button type="button" class="icon-btn" title={PANE_TEXT.more} onClick={(e) => onMore(e.currentTarget)}>
            <Icon name="more" size={18} />
          </button>
        </div>
        <div class="reader-from selectable">{detail.from.map(person).join(", ")}</div>
        {detail.to.length > 0 && <div class="reader-to selectable">To: {detail.to.map(person).join(", ")}</div>}
        <div class="reader-date">{fullDate(detail.date)}</div>
      </header>
      <iframe class="reader-body" title={detail.subject} sandbox="" srcdoc={detail.html} />
    </article>
  );
}
