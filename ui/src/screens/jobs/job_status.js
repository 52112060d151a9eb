// The one background job as every panel of the page sees it: asked with `job_status` once and
// followed through "job-progress" for the life of the page, so the sidebar, Settings and the
// welcome screen show the same job and closing it in one place closes it everywhere.

import { useEffect, useState } from "preact/hooks";
import { callCommand, onEvent } from "../../bridge.js";

let status = null;
let started = false;
const watchers = new Set();
// Callers waiting for what a job reports next (awaitJob).
const waiters = new Set();

function publish(next) {
  status = next;
  for (const w of watchers) w(status);
}

function start() {
  if (started) return;
  started = true;
  let heard = false;
  onEvent("job-progress", (s) => {
    heard = true;
    publish(s ?? null);
    for (const w of [...waiters]) w(s);
  });
  callCommand("job_status").then(
    (s) => !heard && s && publish(s),
    () => {},
  );
}

// Hides the finished job at once; the core forgets it too (errors ignored).
export function dismissJob() {
  publish(null);
  callCommand("job_dismiss").catch(() => {});
}

export function useJobStatus() {
  const [shown, setShown] = useState(status);
  useEffect(() => {
    start();
    watchers.add(setShown);
    setShown(status);
    return () => watchers.delete(setShown);
  }, []);
  return shown;
}

// The first status a "job-progress" event brings from now on that `settles` accepts. Made before
// the command that starts the job, so an event that overtakes the command's answer still counts.
export function awaitJob(settles) {
  start();
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  const waiter = (s) => {
    if (!s || !settles(s)) return;
    waiters.delete(waiter);
    resolve(s);
  };
  waiters.add(waiter);
  return { promise, cancel: () => waiters.delete(waiter) };
}
