// The one background job as every panel of the page sees it: asked with `job_status` once and
// followed through "job-progress" for the life of the page, so the sidebar, Settings and the
// welcome screen show the same job and closing it in one place closes it everywhere.

import { useEffect, useState } from "preact/hooks";
import { callCommand, onEvent } from "../../bridge.js";

let status = null;
let started = false;
const watchers = new Set();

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
