// The tip under a link in the body: where it leads, with a warning first when it leads to another
// domain than the one the mail was sent from.

import { useLayoutEffect, useRef } from "preact/hooks";
import { Icon } from "../../components/Icon.jsx";
import { READER_TEXT, tipPlacement, tipTarget, tipWarning } from "./reader_logic.js";

export function LinkTip({ href, box, senderAddr }) {
  const tip = useRef(null);
  const warning = tipWarning(href, senderAddr);
  useLayoutEffect(() => {
    const el = tip.current;
    if (!el) return;
    const { left, top } = tipPlacement(
      box,
      { width: el.offsetWidth, height: el.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
    );
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
    el.style.visibility = "visible";
  }, [href, box]);
  return (
    <div ref={tip} class={warning ? "link-tip odd" : "link-tip"} role="tooltip">
      {warning && (
        <div class="link-tip-warning">
          <Icon name="alert" size={16} />
          <span>
            {READER_TEXT.goesTo}
            <b>{warning.link}</b>
            {READER_TEXT.not}
            <b>{warning.sender}</b>
            {READER_TEXT.sentFrom}
          </span>
        </div>
      )}
      <div class="link-tip-target">{tipTarget(href)}</div>
    </div>
  );
}
