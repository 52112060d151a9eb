// An error sentence that the user must see: marked as an alert and scrolled into view whenever it
// appears or changes, so a button whose refusal lands below the fold does not seem to do nothing.
// `again` changes when the same sentence is given once more.

import { useEffect, useRef } from "preact/hooks";

export function AlertText({ class: cls, text, again }) {
  const el = useRef(null);
  useEffect(() => {
    if (text) el.current?.scrollIntoView({ block: "nearest" });
  }, [text, again]);
  if (!text) return null;
  return (
    <p ref={el} class={cls} role="alert">
      {text}
    </p>
  );
}
