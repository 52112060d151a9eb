// One short message at a time at the bottom of the window. Each text disappears 6 seconds after
// it was shown (unless `stay`), and a new text replaces the current one.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";

export const TOAST_MS = 6000;

let shown = 0;

export function useToast() {
  const [toast, setToast] = useState(null);
  const show = useCallback((text) => setToast({ text: String(text), n: ++shown }), []);
  const hide = useCallback(() => setToast(null), []);
  return { toast, show, hide };
}

export function Toast({ toast, onHide, stay = false }) {
  const hide = useRef(onHide);
  hide.current = onHide;
  useEffect(() => {
    if (!toast || stay) return undefined;
    const timer = setTimeout(() => hide.current(), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast, stay]);
  if (!toast) return null;
  return (
    <div class="toast" role="status" aria-live="polite">
      {toast.text}
    </div>
  );
}
