// A subscription whose end function arrives later, possibly as a promise: ending it before that
// function is known ends it as soon as it is.

export function subscription(made) {
  let end = null;
  let ended = false;
  Promise.resolve(made).then(
    (fn) => {
      if (typeof fn !== "function") return;
      if (ended) fn();
      else end = fn;
    },
    () => {},
  );
  return {
    get ended() {
      return ended;
    },
    end() {
      if (ended) return;
      ended = true;
      if (end) end();
    },
  };
}
