// Requests that arrive while one is pending join it: `request()` starts a timer of `ms` only when
// none runs, and `run` is called once when it fires. `timers` can be given for tests.

export function coalescer(run, ms, timers = globalThis) {
  let pending = null;
  return {
    request() {
      if (pending !== null) return;
      pending = timers.setTimeout(() => {
        pending = null;
        run();
      }, ms);
    },
    cancel() {
      if (pending !== null) timers.clearTimeout(pending);
      pending = null;
    },
    get pending() {
      return pending !== null;
    },
  };
}
