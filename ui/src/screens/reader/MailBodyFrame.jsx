// The message body in a frame of its own: a document built from the sanitised html under a policy
// that lets nothing load but inline styles, the page's fonts and (when shown) web pictures; the
// frame is sandboxed with same-origin access only, so no script runs, no form submits and nothing
// navigates, while the page can still read its size and its links. Link clicks are cancelled and
// reported; the link under the pointer is reported for the tip; keys go on to the page's window.

import { useEffect, useMemo, useRef } from "preact/hooks";
import { frameDocument, frameHeight, READER_TEXT } from "./reader_logic.js";

let fontFaceText = null;

// The page's own @font-face rules (the build gives them absolute asset URLs), read once.
function pageFontFaces() {
  if (fontFaceText !== null) return fontFaceText;
  const rules = [];
  for (const sheet of Array.from(document.styleSheets)) {
    let list;
    try {
      list = sheet.cssRules;
    } catch {
      continue;
    }
    for (const rule of Array.from(list)) {
      if (rule.type === CSSRule.FONT_FACE_RULE && /Finlandica Variable/.test(rule.cssText)) rules.push(rule.cssText);
    }
  }
  fontFaceText = rules.join("\n");
  return fontFaceText;
}

const closestLink = (target) => {
  const el = target && target.nodeType === 1 ? target : target?.parentElement;
  return el?.closest ? el.closest("a") : null;
};

export function MailBodyFrame({ html, showPictures, onLink, onHover }) {
  const frame = useRef(null);
  const handlers = useRef({});
  handlers.current = { onLink, onHover };
  const doc = useMemo(() => frameDocument(html, showPictures, pageFontFaces()), [html, showPictures]);

  useEffect(() => {
    const el = frame.current;
    let observer = null;
    const fit = () => {
      const d = el.contentDocument;
      if (!d?.body) return;
      const wider = d.documentElement.scrollWidth > el.clientWidth;
      el.style.height = `${frameHeight(d.body.scrollHeight, wider)}px`;
    };
    const onLoad = () => {
      observer?.disconnect();
      const d = el.contentDocument;
      if (!d?.body) return;
      fit();
      observer = new ResizeObserver(fit);
      observer.observe(d.body);
      d.addEventListener(
        "click",
        (e) => {
          const a = closestLink(e.target);
          if (!a) return;
          e.preventDefault();
          handlers.current.onLink?.(a.getAttribute("href") ?? "");
        },
        true,
      );
      d.addEventListener("mouseover", (e) => {
        const a = closestLink(e.target);
        const href = a?.getAttribute("href");
        if (!a || href === null) return handlers.current.onHover?.(null);
        const f = el.getBoundingClientRect();
        const r = a.getBoundingClientRect();
        handlers.current.onHover?.({
          href,
          box: { left: f.left + r.left, top: f.top + r.top, right: f.left + r.right, bottom: f.top + r.bottom },
        });
      });
      d.documentElement.addEventListener("mouseleave", () => handlers.current.onHover?.(null));
      // The window's shortcuts keep working while the body has the focus.
      d.addEventListener("keydown", (e) => {
        const again = new KeyboardEvent("keydown", {
          key: e.key,
          ctrlKey: e.ctrlKey,
          shiftKey: e.shiftKey,
          metaKey: e.metaKey,
          bubbles: true,
          cancelable: true,
        });
        if (!window.dispatchEvent(again)) e.preventDefault();
      });
    };
    el.addEventListener("load", onLoad);
    // The first document may have loaded before this ran.
    if (el.contentDocument?.URL === "about:srcdoc" && el.contentDocument.readyState === "complete") onLoad();
    return () => {
      el.removeEventListener("load", onLoad);
      observer?.disconnect();
    };
  }, []);

  return <iframe ref={frame} class="mail-body" title={READER_TEXT.frameTitle} sandbox="allow-same-origin" srcdoc={doc} />;
}
