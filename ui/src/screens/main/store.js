// A piece of window state whose newest value can be read at once: `dispatch` runs the reducer on
// the spot and then asks the component to draw, so operations that await answers read what is true
// now rather than what the last drawing saw.

import { useRef, useState } from "preact/hooks";

export function createStore(reducer, initial, onChange = () => {}) {
  let state = initial;
  return {
    get: () => state,
    dispatch(action) {
      const next = reducer(state, action);
      if (next !== state) {
        state = next;
        onChange(state);
      }
    },
  };
}

// Object patches merged into the state (a function of the state may give the patch).
export const merge = (state, patch) => {
  const p = typeof patch === "function" ? patch(state) : patch;
  for (const k in p) if (p[k] !== state[k]) return { ...state, ...p };
  return state;
};

export function useStore(reducer, initial) {
  const [, draw] = useState(0);
  const store = useRef(null);
  if (!store.current) store.current = createStore(reducer, initial, () => draw((n) => n + 1));
  return store.current;
}
